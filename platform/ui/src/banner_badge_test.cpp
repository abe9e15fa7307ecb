/*
 * Tests badge placement, the alert banners' timing and their queue for each window under a virtual
 * clock, and the log of played sounds. Banner tests advance ScopedVirtualClock instead of waiting.
 * They end by sending posted DeferredDelete events, so banners that scheduled their own deletion
 * are really destroyed and any QPointer watching them reads null.
 */
#include "pavo/ui/AlertBanner.h"
#include "pavo/ui/BadgeView.h"

#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

TEST(BadgeViewTest, SitsOnTheTopRightCornerAndHidesWhenEmpty) {
    QWidget parent;
    parent.resize(300, 300);
    auto* button = new QPushButton(&parent);
    button->setGeometry(50, 60, 100, 100);
    // The offset is applied to the button's top-right corner: with the button at (50, 60) and 100
    // wide, the corner is (150, 60), so the badge's centre lands at (145, 65).
    ui::BadgeView badge(button, QPoint(-5, 5));
    parent.show();
    EXPECT_FALSE(badge.isVisible());
    badge.setBadgeText("新");
    EXPECT_TRUE(badge.isVisible());
    EXPECT_NEAR(badge.geometry().center().x(), 150 - 5, 1);
    EXPECT_NEAR(badge.geometry().center().y(), 60 + 5, 1);
    // Moving the button alone moves the badge: the corner goes to (110, 10), so the centre's x
    // becomes 105.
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
    // 2.29 s is just inside the 2.3 s a banner stays; 0.32 s more covers its 0.3 s slide out,
    // after which it has left the list.
    clock->advance(2.29);
    EXPECT_TRUE(banner->isShowing());
    clock->advance(0.02 + 0.3);
    EXPECT_TRUE(ui::AlertBanner::banners().isEmpty());

    auto* second = new ui::AlertBanner(&window, "t", "s");
    second->show();
    // A tap skips the rest of the stay; only the 0.3 s slide out is left.
    QTest::mouseClick(second, Qt::LeftButton);
    clock->advance(0.3);
    EXPECT_TRUE(ui::AlertBanner::banners().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Banners raised together over one window show one after another, each for
// its own time, never on top of each other; another window's banner does
// not wait for them.
TEST(AlertBannerTest, BannersOfOneWindowShowOneAtATimeInOrder) {
    pavo::ScopedVirtualClock clock;
    ui::AlertBanner::clearShownLog();
    QWidget window, other;
    window.resize(375, 667);
    other.resize(375, 667);
    window.show();
    other.show();
    auto* first = new ui::AlertBanner(&window, "您有新的通知", "您收到新的校园公告");
    auto* second = new ui::AlertBanner(&window, "您有新的通知", "您收到新的接送消息");
    auto* third = new ui::AlertBanner(&window, "您有新的通知", "您收到新的在园表现");
    auto* elsewhere = new ui::AlertBanner(&other, "t", "s");
    QPointer<ui::AlertBanner> watchFirst(first), watchSecond(second), watchThird(third);
    for (auto* b : {first, second, third, elsewhere}) b->show();
    const auto onScreen = [&] {
        QStringList texts;
        for (ui::AlertBanner* b : ui::AlertBanner::bannersInView(&window))
            if (b->isShowing()) texts << b->subtitle();
        return texts;
    };
    // Only the oldest banner over window is on screen; the other two wait hidden, but
    // bannersInView already counts them.
    EXPECT_EQ(onScreen(), QStringList{"您收到新的校园公告"});
    EXPECT_TRUE(second->isWaiting());
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(elsewhere->isShowing()) << "a banner of another window does not wait";
    EXPECT_EQ(ui::AlertBanner::bannersInView(&window).size(), 3);
    EXPECT_EQ(ui::AlertBanner::shownLog().size(), 4) << "every banner asked to show is logged at once";

    clock->advance(2.3 + 0.3);  // the first has slid out
    EXPECT_EQ(onScreen(), QStringList{"您收到新的接送消息"});
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->width(), window.width()) << "laid over the window like the first";
    // Another 2.6 s is the second banner's stay plus its slide out, which hands the screen to the
    // third.
    clock->advance(2.6);
    EXPECT_EQ(onScreen(), QStringList{"您收到新的在园表现"});
    // A tap hides the one shown at once; nothing is left waiting.
    QTest::mouseClick(third, Qt::LeftButton);
    clock->advance(0.3);
    EXPECT_TRUE(ui::AlertBanner::bannersInView(&window).isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Each of the three banners over window deleted itself once done.
    EXPECT_FALSE(watchFirst || watchSecond || watchThird);
}

// Hiding every banner also drops those still waiting: none shows later.
TEST(AlertBannerTest, HidingAllDropsTheWaitingOnes) {
    pavo::ScopedVirtualClock clock;
    QWidget window;
    window.resize(375, 667);
    window.show();
    auto* shown = new ui::AlertBanner(&window, "t", "1");
    auto* waiting = new ui::AlertBanner(&window, "t", "2");
    QPointer<ui::AlertBanner> watch(waiting);
    shown->show();
    waiting->show();
    ASSERT_TRUE(waiting->isWaiting());
    // The waiting banner is never made visible; after ten virtual seconds neither banner is left
    // in the list.
    ui::AlertBanner::hideAllBanners();
    EXPECT_FALSE(waiting->isVisible());
    clock->advance(10);
    EXPECT_TRUE(ui::AlertBanner::banners().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watch);
}

TEST(SystemSoundTest, PlaysAreLogged) {
    ui::SystemSound::clearPlayedLog();
    // Each play appends its id to the log, in call order.
    ui::SystemSound::play(4095);
    ui::SystemSound::play(1007);
    EXPECT_EQ(ui::SystemSound::playedLog(), (QList<int>{4095, 1007}));
}

}  // namespace
