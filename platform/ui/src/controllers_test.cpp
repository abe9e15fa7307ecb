/*
 * Tests view controller life cycles, navigation stacks, storyboard segues, the window's root and
 * orientation handling, and the progress HUD. Screen subclasses append "name:event" lines to one
 * shared list, so each test clears it and compares the exact order of load and appearance calls.
 * Window tests rely on the window being fixed at 375 × 667 in portrait and transposed for
 * landscape, with the root and overlay views kept at the window's full rect. The HUD tests use the
 * virtual clock for delayed hides.
 */
#include "pavo/ui/NavigationController.h"
#include "pavo/ui/ProgressHud.h"
#include "pavo/ui/Storyboard.h"
#include "pavo/ui/Window.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <QStringList>

namespace {

// A function-local static, so every Screen writes to the same list; tests clear it before the
// steps they check.
QStringList& events() {
    static QStringList e;
    return e;
}

class Screen : public ui::ViewController {
public:
    explicit Screen(QString name = QStringLiteral("s")) : name_(std::move(name)) {}
    QString name_;
    QString received;

protected:
    void viewDidLoad() override { events() << name_ + ":load"; }
    void viewWillAppear(bool) override { events() << name_ + ":willAppear"; }
    void viewDidAppear(bool) override { events() << name_ + ":didAppear"; }
    void viewWillDisappear(bool) override { events() << name_ + ":willDisappear"; }
    void viewDidDisappear(bool) override { events() << name_ + ":didDisappear"; }
};

class First : public Screen {
public:
    First() : Screen(QStringLiteral("first")) {}
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override {
        events() << QStringLiteral("prepare:") + segue.identifier();
        // The sender travels as std::any; this segue is only performed with a QString, which
        // any_cast needs exactly.
        if (auto next = segue.destination<Screen>()) next->received = std::any_cast<QString>(sender);
    }
};
class Second : public Screen {
public:
    Second() : Screen(QStringLiteral("second")) {}
};

TEST(ViewControllerTest, ViewLoadsOnceOnFirstUse) {
    events().clear();
    auto s = std::make_shared<Screen>();
    EXPECT_FALSE(s->isViewLoaded());
    QWidget* v = s->view();
    EXPECT_EQ(v, s->view());
    // view() builds the widget on its first call and returns the same one afterwards; viewDidLoad
    // runs once.
    EXPECT_EQ(events(), QStringList{"s:load"});
}

TEST(NavigationTest, PushAndPopDriveTheLifeCycleInOrder) {
    ui::Window window;
    auto root = std::make_shared<First>();
    auto nav = std::make_shared<ui::NavigationController>(root);
    events().clear();
    window.setRootViewController(nav);
    // Setting the root loads the stack's top screen and runs both of its appearance callbacks.
    EXPECT_EQ(events(), (QStringList{"first:load", "first:willAppear", "first:didAppear"}));

    events().clear();
    auto second = std::make_shared<Second>();
    nav->pushViewController(second, true);
    // On a push the new screen loads, and both will-calls run before either did-call.
    EXPECT_EQ(events(), (QStringList{"first:willDisappear", "second:load", "second:willAppear",
                                     "first:didDisappear", "second:didAppear"}));
    EXPECT_EQ(second->navigationController(), nav.get());
    EXPECT_TRUE(nav->isBackButtonShown());

    events().clear();
    nav->tapBack();
    // Popping follows the same pattern in reverse, with no load, since first is already loaded.
    EXPECT_EQ(events(), (QStringList{"second:willDisappear", "first:willAppear", "second:didDisappear",
                                     "first:didAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_FALSE(nav->isBackButtonShown());
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);  // the root stays
}

TEST(NavigationTest, PopToViewControllerSkipsTheMiddleScreens) {
    ui::Window window;
    auto root = std::make_shared<First>();
    auto nav = std::make_shared<ui::NavigationController>(root);
    window.setRootViewController(nav);
    auto a = std::make_shared<Screen>(QStringLiteral("a"));
    auto b = std::make_shared<Screen>(QStringLiteral("b"));
    nav->pushViewController(a, false);
    nav->pushViewController(b, false);
    events().clear();
    // Only the screens that change visibility get callbacks: b was showing and a was not, so a
    // gets none, yet it is still popped and loses its navigation controller.
    auto popped = nav->popToViewController(root.get(), false);
    ASSERT_EQ(popped.size(), 2u);
    EXPECT_EQ(events(), (QStringList{"b:willDisappear", "first:willAppear", "b:didDisappear", "first:didAppear"}));
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_EQ(a->navigationController(), nullptr);
}

TEST(NavigationTest, BarShowsTheTopTitleAndFollowsChanges) {
    ui::Window window;
    auto root = std::make_shared<First>();
    root->setTitle(QStringLiteral("登录账号"));
    auto nav = std::make_shared<ui::NavigationController>(root);
    window.setRootViewController(nav);
    EXPECT_EQ(nav->barTitle(), QStringLiteral("登录账号"));
    // A later setTitle on the shown screen updates the bar without a push.
    root->setTitle(QStringLiteral("新标题"));
    EXPECT_EQ(nav->barTitle(), QStringLiteral("新标题"));
}

TEST(StoryboardTest, SeguesAreLookedUpBySourceClassAndPrepared) {
    // The table registers, under "Nav", a navigation controller with First at its root, and a push
    // segue from First to Second.
    ui::Storyboard::registerTable("T", [](ui::Storyboard& sb) {
        sb.navigation<First>("Nav");
        sb.push<First, Second>("segue.next");
    });
    ui::Window window;
    auto board = ui::Storyboard::storyboardWithName("T");
    ASSERT_TRUE(board);
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(board->instantiateViewControllerWithIdentifier("Nav"));
    ASSERT_TRUE(nav);
    window.setRootViewController(nav);
    auto first = nav->topViewController();
    events().clear();
    // prepareForSegue runs before the push and gets the string as its sender, which First copies
    // into Second.
    EXPECT_TRUE(first->performSegueWithIdentifier("segue.next", QStringLiteral("13800000000")));
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto second = std::dynamic_pointer_cast<Second>(nav->topViewController());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->received, "13800000000");
    EXPECT_EQ(events().first(), "prepare:segue.next");
    // The destination came from the same interface file.
    EXPECT_EQ(second->storyboard(), board);

    pavo::LogCapture log;
    // Segues are keyed by source class, so Second cannot perform First's segue; an unknown
    // identifier is written to the log.
    EXPECT_FALSE(second->performSegueWithIdentifier("segue.next"));  // not from this class
    EXPECT_FALSE(first->performSegueWithIdentifier("segue.unknown"));
    EXPECT_TRUE(log.contains("segue.unknown"));
    EXPECT_EQ(board->instantiateViewControllerWithIdentifier("Nope"), nullptr);
    EXPECT_EQ(ui::Storyboard::storyboardWithName("Missing"), nullptr);
}

TEST(WindowTest, ReplacingTheRootReplacesTheWholeStack) {
    ui::Window window;
    auto nav = std::make_shared<ui::NavigationController>(std::make_shared<First>());
    window.setRootViewController(nav);
    nav->pushViewController(std::make_shared<Second>(), false);
    std::weak_ptr<ui::ViewController> weakNav = nav;
    // Once the test's own pointer is dropped, the expired weak pointer shows that the replaced
    // root was released.
    nav.reset();
    events().clear();
    window.setRootViewController(std::make_shared<Screen>(QStringLiteral("other")));
    EXPECT_TRUE(weakNav.expired());
    // The old stack's visible screen, second, is told it disappears.
    EXPECT_TRUE(events().contains("second:willDisappear"));
    EXPECT_TRUE(events().contains("other:didAppear"));
    // A portrait root leaves the window at its fixed 375 × 667.
    EXPECT_EQ(window.size(), QSize(375, 667));
}

TEST(WindowTest, PresentedScreenCoversTheWindowAndDismisses) {
    ui::Window window;
    window.makeKeyAndVisible();
    auto root = std::make_shared<First>();
    window.setRootViewController(root);
    auto modal = std::make_shared<Second>();
    events().clear();
    root->presentViewController(modal, true);
    EXPECT_EQ(root->presentedViewController(), modal);
    // The presented view is laid over the whole window.
    EXPECT_EQ(modal->view()->geometry(), window.rect());
    EXPECT_TRUE(events().contains("second:didAppear"));
    EXPECT_TRUE(events().contains("first:didDisappear"));
    modal->dismissViewControllerAnimated(true);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(root->isVisible());
    EXPECT_FALSE(modal->isVisible());
}

// A screen shown only in landscape; it notes its view's size as it appears.
class Landscape : public Screen {
public:
    Landscape() : Screen(QStringLiteral("landscape")) {}
    // Offers no portrait, so presenting it or setting it as root turns the window.
    ui::InterfaceOrientationMask supportedInterfaceOrientations() const override { return ui::kLandscapeOrientations; }
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override {
        return ui::InterfaceOrientation::LandscapeRight;
    }
    QSize sizeOnAppearing;

protected:
    // Records the size while appearing, to check that the window turned before the callbacks.
    void viewWillAppear(bool) override { sizeOnAppearing = view()->size(); }
};

TEST(WindowTest, ALandscapeScreenTurnsTheWindowUntilItIsDismissed) {
    ui::Window window;
    window.makeKeyAndVisible();
    auto root = std::make_shared<First>();
    window.setRootViewController(root);
    auto portrait = std::make_shared<Second>();
    root->presentViewController(portrait, false);
    // A presented screen that allows portrait leaves the window as it is.
    EXPECT_EQ(window.interfaceOrientation(), ui::InterfaceOrientation::Portrait);
    portrait->dismissViewControllerAnimated(false);

    auto landscape = std::make_shared<Landscape>();
    root->presentViewController(landscape, false);
    EXPECT_EQ(window.interfaceOrientation(), ui::InterfaceOrientation::LandscapeRight);
    // LandscapeRight swaps the sides, so 375 × 667 becomes 667 × 375, and the root view underneath
    // is resized with it.
    EXPECT_EQ(window.size(), QSize(667, 375));
    EXPECT_EQ(landscape->sizeOnAppearing, QSize(667, 375));
    EXPECT_EQ(landscape->view()->geometry(), QRect(0, 0, 667, 375));
    EXPECT_EQ(root->view()->size(), QSize(667, 375));

    landscape->dismissViewControllerAnimated(false);
    EXPECT_EQ(window.interfaceOrientation(), ui::InterfaceOrientation::Portrait);
    EXPECT_EQ(window.size(), QSize(375, 667));
    EXPECT_EQ(root->view()->geometry(), QRect(0, 0, 375, 667));
}

// A new root (the sign-in screens after the session expired) takes the
// window from whatever was shown over the old one: a landscape player
// presented from inside a navigation stack, and a screen that player
// presented in turn. Everything presented goes away, told it disappears,
// and the window turns back to what the new root supports.
TEST(WindowTest, ANewRootDismissesWhatWasPresentedAndTurnsTheWindowBack) {
    ui::Window window;
    window.makeKeyAndVisible();
    auto first = std::make_shared<First>();
    auto nav = std::make_shared<ui::NavigationController>(first);
    window.setRootViewController(nav);
    auto player = std::make_shared<Landscape>();
    // player is presented from inside the stack and presents sheet in turn, giving two levels to
    // dismiss.
    first->presentViewController(player, false);
    auto sheet = std::make_shared<Landscape>();
    // Renamed so its events can be told apart; player keeps the name landscape.
    sheet->name_ = QStringLiteral("sheet");
    player->presentViewController(sheet, false);
    ASSERT_EQ(window.size(), QSize(667, 375));

    events().clear();
    auto signIn = std::make_shared<Screen>(QStringLiteral("signIn"));
    window.setRootViewController(signIn);

    EXPECT_EQ(window.interfaceOrientation(), ui::InterfaceOrientation::Portrait);
    EXPECT_EQ(window.size(), QSize(375, 667));
    EXPECT_EQ(signIn->view()->geometry(), QRect(0, 0, 375, 667));
    EXPECT_EQ(first->presentedViewController(), nullptr);
    EXPECT_EQ(player->presentedViewController(), nullptr);
    for (const auto& gone : {player, sheet}) {
        SCOPED_TRACE(gone->name_.toStdString());
        EXPECT_FALSE(gone->isVisible());
        EXPECT_FALSE(gone->view()->isVisible());
        // Under its default name, player's line reads landscape:didDisappear.
        EXPECT_TRUE(events().contains(gone->name_ + ":didDisappear"));
    }
    // The sheet on top went first.
    EXPECT_LT(events().indexOf("sheet:didDisappear"), events().indexOf("landscape:didDisappear"));
    EXPECT_TRUE(signIn->isVisible());
    // Nothing of the old screens is left over the new root.
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == signIn->view()) continue;
        // Any other direct child of the window, such as an overlay the presented screens added,
        // must be hidden.
        EXPECT_FALSE(child->isVisible()) << child->metaObject()->className();
    }

    // A root that shows only in landscape turns the window its way.
    auto landscapeRoot = std::make_shared<Landscape>();
    window.setRootViewController(landscapeRoot);
    EXPECT_EQ(window.interfaceOrientation(), ui::InterfaceOrientation::LandscapeRight);
    // The window was already landscape when the new root's view appeared.
    EXPECT_EQ(landscapeRoot->sizeOnAppearing, QSize(667, 375));
    window.setRootViewController(signIn);
    EXPECT_EQ(window.size(), QSize(375, 667));
}

TEST(ProgressHudTest, DelayedHideRunsOnTheRunLoopAndCanBeCancelled) {
    pavo::ScopedVirtualClock clock;
    ui::Window window;
    auto* hud = new ui::ProgressHud(&window);
    hud->setMode(ui::ProgressHud::Mode::Text);
    hud->setLabelText("title");
    hud->setDetailsLabelText("message");
    hud->show(true);
    // hide(true, 1.0) schedules the hide one second ahead on the main run loop; 0.99 s is before
    // it and 1.01 s is after.
    hud->hide(true, 1.0);
    EXPECT_TRUE(hud->isShown());
    EXPECT_EQ(hud->geometry(), window.rect());  // covers the window
    clock->advance(0.99);
    EXPECT_TRUE(hud->isShown());
    clock->advance(0.02);
    EXPECT_FALSE(hud->isShown());

    hud->show(true);
    hud->hide(true, 1.0);
    // cancelPerforms drops the pending hide scheduled for hud, so it stays shown and keeps its
    // details text.
    pavo::RunLoop::main().cancelPerforms(hud);
    clock->advance(5);
    EXPECT_TRUE(hud->isShown());
    EXPECT_EQ(hud->detailsLabelText(), "message");
}

TEST(ProgressHudTest, ShownOverlaySwallowsTaps) {
    ui::Window window;
    window.makeKeyAndVisible();
    auto* button = new QPushButton("tap", &window);
    button->setGeometry(100, 300, 100, 40);
    button->show();
    int taps = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++taps; });
    auto* hud = new ui::ProgressHud(&window);
    hud->show(false);
    // childAt picks the topmost widget under the point: the HUD covers the window and takes the
    // tap, and once it is hidden the button gets it.
    QTest::mouseClick(window.childAt(QPoint(150, 320)), Qt::LeftButton);
    EXPECT_EQ(taps, 0);
    hud->hide(false);
    QTest::mouseClick(window.childAt(QPoint(150, 320)), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

}  // namespace
