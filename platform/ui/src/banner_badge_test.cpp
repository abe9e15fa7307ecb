#include "pavo/ui/AlertBanner.h"
#include "pavo/ui/BadgeView.h"

#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

namespace {

TEST(BadgeViewTest, SitsOnTheTopRightCornerAndHidesWhenEmpty) {
    QWidget parent;
    parent.resize(300, 300);
    auto* button = new QPushButton(&parent);
    button->setGeometry(50, 60, 100, 100);
    ui::BadgeView badge(button, QPoint(-5, 5));
    parent.show();
    EXPECT_FALSE(badge.isVisible());
    badge.setBadgeText("新");
    EXPECT_TRUE(badge.isVisible());
    EXPECT_NEAR(badge.geometry().center().x(), 150 - 5, 1);
    EXPECT_NEAR(badge.geometry().center().y(), 60 + 5, 1);
    button->move(10, 10);
    EXPECT_NEAR(badge.geometry().center().x(), 110 - 5, 1);
    badge.setBadgeText("");
    EXPECT_FALSE(badge.isVisible());
}

TEST(AlertBannerTest, StaysForItsTimeThenGoesAndATapHidesIt) {
    pavo::ScopedVirtualClock clock;
    ui::AlertBanner::clearShownLog();
    QWidget window;
    window.resize(375, 667);
    window.show();
    auto* banner = new ui::AlertBanner(&window, "您有新的通知", "您收到新的校园公告");
    banner->show();
    EXPECT_EQ(ui::AlertBanner::shownLog(), QStringList{"您有新的通知|您收到新的校园公告"});
    EXPECT_EQ(ui::AlertBanner::banners().size(), 1);
    clock->advance(2.29);
    EXPECT_TRUE(banner->isShowing());
    clock->advance(0.02 + 0.3);
    EXPECT_TRUE(ui::AlertBanner::banners().isEmpty());

    auto* second = new ui::AlertBanner(&window, "t", "s");
    second->show();
    QTest::mouseClick(second, Qt::LeftButton);
    clock->advance(0.3);
    EXPECT_TRUE(ui::AlertBanner::banners().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SystemSoundTest, PlaysAreLogged) {
    ui::SystemSound::clearPlayedLog();
    ui::SystemSound::play(4095);
    ui::SystemSound::play(1007);
    EXPECT_EQ(ui::SystemSound::playedLog(), (QList<int>{4095, 1007}));
}

}  // namespace
