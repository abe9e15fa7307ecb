/*
 * Drives gesture recognizers and the shared menu controller with synthetic mouse events, checking
 * what each reports and when. Time comes from a ScopedVirtualClock, so a test moves it with
 * clock->advance rather than waiting. Recognizers report through callbacks that record states and
 * locations, and a tap can be made to wait for a long press to fail. The menu controller is one
 * shared instance, so each menu test sets its own items and target before showing it.
 */
#include "pavo/ui/GestureRecognizer.h"
#include "pavo/ui/MenuController.h"
#include "pavo/ui/PopupMenu.h"

#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace {

using State = ui::GestureRecognizer::State;

// A view with a long press and a tap that waits for it, as post cells have.
struct PressView {
    QWidget view;
    ui::LongPressGestureRecognizer* longPress = nullptr;
    ui::TapGestureRecognizer* tap = nullptr;
    QList<State> longPressStates;
    QList<QPoint> taps;

    // The long press records every state it reports, and the tap records where it ended.
    // requireGestureRecognizerToFail holds the tap back until the long press fails.
    PressView() {
        view.resize(200, 100);
        view.show();
        longPress = new ui::LongPressGestureRecognizer([this](ui::GestureRecognizer* r) { longPressStates << r->state(); });
        longPress->attachTo(&view);
        tap = new ui::TapGestureRecognizer([this](ui::GestureRecognizer* r) { taps << r->locationInView(); });
        tap->attachTo(&view);
        tap->requireGestureRecognizerToFail(longPress);
    }
};

TEST(GestureTest, HoldingHalfASecondBeginsTheLongPressAndDropsTheTap) {
    pavo::ScopedVirtualClock clock;
    PressView v;
    QTest::mousePress(&v.view, Qt::LeftButton, {}, QPoint(20, 30));
    // 0.49 seconds is under the half second, so nothing has begun. 0.01 more reaches 0.5 and the
    // long press reports Began.
    clock->advance(0.49);
    EXPECT_TRUE(v.longPressStates.isEmpty());
    clock->advance(0.01);
    EXPECT_EQ(v.longPressStates, QList<State>{State::Began});
    QTest::mouseRelease(&v.view, Qt::LeftButton, {}, QPoint(20, 30));
    EXPECT_EQ(v.longPressStates, (QList<State>{State::Began, State::Ended}));
    // The long press began, so the tap that waits on its failure never fires.
    EXPECT_TRUE(v.taps.isEmpty());
}

TEST(GestureTest, AShortPressIsATapOnceTheLongPressFailed) {
    pavo::ScopedVirtualClock clock;
    PressView v;
    QTest::mousePress(&v.view, Qt::LeftButton, {}, QPoint(50, 40));
    clock->advance(0.2);
    QTest::mouseRelease(&v.view, Qt::LeftButton, {}, QPoint(51, 40));
    EXPECT_TRUE(v.longPressStates.isEmpty());
    // Released after 0.2 seconds, the long press fails and the tap is reported where the release
    // happened, x 51 rather than 50.
    EXPECT_EQ(v.taps, QList<QPoint>{QPoint(51, 40)});
    // The long press's timer is gone: time passing begins nothing.
    clock->advance(5);
    EXPECT_TRUE(v.longPressStates.isEmpty());
    EXPECT_EQ(v.longPress->state(), State::Failed);
}

TEST(GestureTest, MovingAwayFailsThePressAndTheTap) {
    pavo::ScopedVirtualClock clock;
    PressView v;
    QTest::mousePress(&v.view, Qt::LeftButton, {}, QPoint(20, 20));
    // A 40-point move with the button held fails both recognizers before the clock reaches the
    // half second.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 20), QPointF(60, 20), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&v.view, &move);
    clock->advance(1);
    QTest::mouseRelease(&v.view, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_TRUE(v.longPressStates.isEmpty());
    EXPECT_TRUE(v.taps.isEmpty());
}

TEST(GestureTest, ADisabledLongPressLetsTheTapThroughAtOnce) {
    pavo::ScopedVirtualClock clock;
    PressView v;
    v.longPress->setEnabled(false);  // someone else's post
    QTest::mousePress(&v.view, Qt::LeftButton, {}, QPoint(10, 10));
    clock->advance(2);
    QTest::mouseRelease(&v.view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(v.longPressStates.isEmpty());
    // Disabled, the long press never begins, so the tap does not wait and fires on release despite
    // the 2-second hold.
    EXPECT_EQ(v.taps.size(), 1);
}

// A post cell with its thumbnail container at (70, 50).
struct CellWithContainer {
    QWidget cell;
    QWidget* container = new QWidget(&cell);
    CellWithContainer() {
        cell.resize(300, 200);
        // 230 by 140 at (70, 50) reaches the cell's right and bottom edges.
        container->setGeometry(70, 50, 230, 140);
        cell.show();
    }
};

TEST(GestureTest, ATapOnAChildReachesTheParentsRecognizersInOrder) {
    // The tap sits on a child (the thumbnails), the long press on the cell.
    pavo::ScopedVirtualClock clock;
    CellWithContainer shown;
    QWidget& cell = shown.cell;
    QWidget* container = shown.container;
    int began = 0;
    QList<QPoint> taps;
    auto* longPress = new ui::LongPressGestureRecognizer([&](ui::GestureRecognizer* r) {
        if (r->state() == State::Began) ++began;
    });
    longPress->attachTo(&cell);
    auto* tap = new ui::TapGestureRecognizer([&](ui::GestureRecognizer* r) { taps << r->locationInView(); });
    tap->attachTo(container);
    tap->requireGestureRecognizerToFail(longPress);

    // A click without time passing fails the long press on release, so the tap fires with its
    // location in the container.
    QTest::mouseClick(container, Qt::LeftButton, {}, QPoint(5, 6));
    EXPECT_EQ(taps, QList<QPoint>{QPoint(5, 6)});
    QTest::mousePress(container, Qt::LeftButton, {}, QPoint(5, 6));
    clock->advance(0.5);
    QTest::mouseRelease(container, Qt::LeftButton, {}, QPoint(5, 6));
    // The long press on the cell sees the child's press and begins at 0.5 seconds, so this second
    // press adds no tap.
    EXPECT_EQ(began, 1);
    EXPECT_EQ(taps.size(), 1);
}

TEST(MenuControllerTest, ShowsItsItemsAtTheTargetAndRunsThePickedOne) {
    QWidget view;
    view.resize(320, 400);
    view.show();
    // The controller is shared by all menu tests, so each sets its own items and target before
    // showing it.
    auto& menu = ui::MenuController::sharedMenuController();
    int deleted = 0;
    menu.setMenuItems({{"删除", [&] { ++deleted; }}});
    menu.setTargetRect(QRect(0, 100, 320, 80), &view);
    EXPECT_FALSE(menu.isMenuVisible());
    menu.setMenuVisible(true, true);
    EXPECT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.itemTitles(), QStringList{"删除"});
    EXPECT_FALSE(menu.selectItemWithTitle("复制"));
    // Selecting an unknown title returns false and runs nothing. A known one runs its action and
    // hides the menu.
    EXPECT_TRUE(menu.selectItemWithTitle("删除"));
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(menu.isMenuVisible());
    EXPECT_FALSE(menu.selectItemWithTitle("删除"));  // gone: no second run
    EXPECT_EQ(deleted, 1);
}

TEST(MenuControllerTest, AnItemMayOpenTheNextMenu) {
    QWidget view;
    view.resize(320, 400);
    view.show();
    auto& menu = ui::MenuController::sharedMenuController();
    // The item's action replaces the items and shows the menu again. After the selection it
    // therefore stays visible with the new items.
    menu.setMenuItems({{"更多", [&] {
                            menu.setMenuItems({{"删除", [] {}}});
                            menu.setMenuVisible(true);
                        }}});
    menu.setTargetRect(QRect(0, 0, 100, 40), &view);
    menu.setMenuVisible(true);
    EXPECT_TRUE(menu.selectItemWithTitle("更多"));
    EXPECT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.itemTitles(), QStringList{"删除"});
    menu.setMenuVisible(false);
    EXPECT_FALSE(menu.isMenuVisible());
}

TEST(MenuControllerTest, TheCopyMenuPutsTheTextOnTheClipboard) {
    QWidget view;
    view.resize(320, 400);
    view.show();
    QApplication::clipboard()->setText("before");
    auto& menu = ui::MenuController::sharedMenuController();
    menu.showCopyMenu("宝宝今天学会了走路", QRect(10, 10, 100, 20), &view);
    EXPECT_EQ(menu.itemTitles(), QStringList{"复制"});
    // Showing the copy menu leaves the clipboard alone; only selecting 复制 puts the text there.
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_TRUE(menu.selectItemWithTitle("复制"));
    EXPECT_EQ(QApplication::clipboard()->text(), "宝宝今天学会了走路");
}

}  // namespace

namespace {

TEST(GestureTest, LocationsMapIntoAnotherView) {
    pavo::ScopedVirtualClock clock;
    CellWithContainer shown;
    QWidget& cell = shown.cell;
    QWidget* container = shown.container;
    QPoint inCell, inContainer;
    auto* tap = new ui::TapGestureRecognizer([&](ui::GestureRecognizer* r) {
        inCell = r->locationInView(&cell);
        inContainer = r->locationInView(container);
    });
    tap->attachTo(container);
    QTest::mouseClick(container, Qt::LeftButton, {}, QPoint(10, 20));
    EXPECT_EQ(inContainer, QPoint(10, 20));
    // The tap happened at (10, 20) in the container. Offset by the container's (70, 50), it is
    // (80, 70) in the cell.
    EXPECT_EQ(inCell, QPoint(80, 70));
}

}  // namespace
