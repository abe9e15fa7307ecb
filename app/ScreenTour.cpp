// Walks the screens offscreen and writes one PNG per screen. The screens are
// opened through their interface file and segues as a person would reach
// them. On the way it checks the look of what it shoots: one banner at a
// time, round portraits, the bus map's position button and the red
// sign-out button seen; a screen that looks wrong counts as a failure.
#include <pavo/account/AccountScreens.h>
#include <pavo/account/CommercialScreens.h>
#include <pavo/account/FamilyScreens.h>
#include <pavo/account/SettingsScreens.h>
#include <pavo/appshell/CSAppShellDelegate.h>

#include <pavo/ui/IntroPages.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/ProgressHud.h>
#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Window.h>

#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/CSPavoPreferences.h>
#include <pavo/appcore/WFHttpClient.h>
#include <pavo/home/CSPavoAssessViewController.h>
#include <pavo/home/CSPavoBusMainViewController.h>
#include <pavo/home/CSPavoCheckinLogListViewController.h>
#include <pavo/home/CSPavoCheckinViewController.h>
#include <pavo/growth/GrowthScreens.h>
#include <pavo/home/CSPavoMainViewController.h>
#include <pavo/home/CSPavoNewsViewController.h>
#include <pavo/home/CSPavoRecipeViewController.h>
#include <pavo/home/CSPavoScheduleViewController.h>
#include <pavo/ui/AlertBanner.h>
#include <pavo/ui/Button.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/PhotoBrowser.h>

#include <pavo/chat/WFChatViewSettingsViewController.h>
#include <pavo/chat/WFIMChatListViewController.h>
#include <pavo/chat/WFIMChatViewController.h>
#include <pavo/chat/WFIMGroupMembersViewController.h>
#include <pavo/chatviews/CSPublicServiceConversationScreen.h>
#include <pavo/video/CSPavoCCTVMainTableViewController.h>
#include <pavo/video/ZRPlayerView.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Reports a look check that failed; true when it held.
bool looks(bool ok, const QString& shot, const char* what) {
    // Prints the failed check to stderr under the shot's name and hands `ok` back unchanged.
    // Callers can then add `!looks(...)` to a failure count or chain it with `&&`.
    if (!ok) std::fprintf(stderr, "tour: %s looks wrong: %s\n", qPrintable(shot), what);
    return ok;
}

// Grabs the whole window into `<dir>/<name>.png` and returns false if the save failed or more than
// one banner is showing. The PNG is written even when the banner check fails, so a failed look
// still leaves a picture to inspect.
bool shoot(QWidget* window, const QString& dir, const QString& name) {
    // Pending layout and paint events run first, so the grab shows the screen's latest state
    // rather than the one before the last call.
    QApplication::processEvents();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    int banners = 0;
    // Only banners that report `isShowing()` count: each adds 1 (true) or 0. For example, two
    // banners attached but one hidden gives `banners == 1`, which passes.
    for (ui::AlertBanner* banner : ui::AlertBanner::bannersInView(window)) banners += banner->isShowing();
    // `looks` stands on the left of `&&`, so it always runs and reports stacked banners even when
    // the save already failed.
    return looks(banners <= 1, name, "banners on top of each other") && ok;
}

// The colour a button's face is drawn in on its screen, a little inside its
// left edge (grabbed through its parent: a widget grabbed alone gets a
// background its screen does not draw).
QColor faceOf(QWidget* button) {
    // A missing button or one without a parent gives a default-constructed QColor, since there is
    // nothing to grab it through.
    if (!button || !button->parentWidget()) return {};
    // `geometry()` is in the parent's coordinates, so this grabs exactly the button's rectangle as
    // the parent paints it, including whatever lies under the button.
    const QImage img = button->parentWidget()->grab(button->geometry()).toImage();
    // The sample point is `x = min(12, width/4)`, `y = height/2`. A 200×40 button is read at (12,
    // 20); a 32-pixel-wide one at (8, 16), so narrow buttons are not sampled past their face.
    return img.isNull() ? QColor() : img.pixelColor(qMin(12, img.width() / 4), img.height() / 2);
}

// A portrait counts as round when twice its corner radius reaches its shorter side, less one pixel
// of slack. A 60×60 view with radius 30 gives 60 ≥ 59 and passes; radius 20 gives 40 < 59 and
// fails. A null portrait fails.
bool isRound(const ui::ImageView* portrait) {
    return portrait && portrait->cornerRadius() * 2 >= qMin(portrait->width(), portrait->height()) - 1;
}

// Polls `done` until it returns true, letting events run for up to 20 ms between checks. It
// returns false once more than `ms` milliseconds pass. `done` is checked before the clock, so a
// condition already true returns at once. Many callers ignore the result and use it only as a
// bounded wait.
bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Taps through the intro pages that show on a first start, as a person would.
void finishIntroPages() {
    // At most three passes: finishing one set of intro pages may bring up another. A pass that
    // finds none ends the loop early.
    for (int round = 0; round < 3; ++round) {
        bool any = false;
        for (QWidget* w : QApplication::allWidgets()) {
            // Hidden intro pages are skipped, so pages already finished in an earlier pass are not
            // finished twice.
            if (auto* intro = dynamic_cast<ui::IntroPages*>(w); intro && !intro->isHidden()) {
                // `finish()` is called on each visible set in this pass before events run, so
                // several sets showing at once are all dismissed together.
                intro->finish();
                any = true;
            }
        }
        // Events run only after a pass that finished something, giving the next pass the screens
        // that finishing revealed.
        if (!any) return;
        QApplication::processEvents();
    }
}

// Returns the navigation stack's top screen as a `T`, or null when the window's root is not a
// navigation controller or the top is another type. Callers use the pointer's truth as "the screen
// opened".
template <class T>
std::shared_ptr<T> topOf(ui::Window* window) {
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    return nav ? std::dynamic_pointer_cast<T>(nav->topViewController()) : nullptr;
}

// The school-day screens, each opened from its button of the home grid and
// shot once its data has arrived (or after a few seconds).
int schoolDayTour(ui::Window* window, const std::shared_ptr<CSPavoMainViewController>& home, const QString& dir) {
    // `nav` is not checked here: `homeTour` checks it and only then calls this, and the stack is
    // back at the home screen by then.
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    int failures = 0;
    // Each visit taps the home grid button whose object name is `module_<n>` and gives `ready` up
    // to 5 s. It then waits a fixed 500 ms, shoots, runs `check`, and pops back to the home
    // screen. A missing button means no tap, so the top stays `home` and the visit counts as a
    // failure.
    auto visit = [&](qint64 module, const QString& name, const std::function<bool(ui::ViewControllerPtr)>& ready,
                     const std::function<void(ui::ViewControllerPtr)>& check = {}) {
        if (auto* button = home->view()->findChild<ui::Button*>(QStringLiteral("module_%1").arg(module))) button->tap();
        auto screen = nav->topViewController();
        // Comparing the top with `home` is how a tap that opened nothing is detected, since the
        // tap itself reports no result.
        if (screen == home) {
            std::fprintf(stderr, "tour: module %lld did not open\n", static_cast<long long>(module));
            ++failures;
            return;
        }
        // A timeout is not a failure: the screen is shot anyway, with whatever data it has by
        // then.
        waitFor([&] { return ready(screen); }, 5000);
        QElapsedTimer settle;
        settle.start();
        // The default 15 s limit is never reached, because the predicate turns true after 500 ms.
        // This is a plain fixed pause.
        waitFor([&] { return settle.elapsed() > 500; });
        failures += !shoot(window, dir, name);
        // `check` runs after the shot, so its look checks judge the same state the PNG shows.
        if (check) check(screen);
        while (nav->viewControllers().size() > 1) nav->popViewControllerAnimated(false);
    };
    visit(2, QStringLiteral("12-card-swipe-calendar"), [](ui::ViewControllerPtr s) {
        auto c = std::dynamic_pointer_cast<CSPavoCheckinViewController>(s);
        // The check-in screen counts as ready once its log list holds at least one entry.
        return c && !c->checkInOutLogInfos().isEmpty();
    });
    visit(1, QStringLiteral("13-recipes"), [](ui::ViewControllerPtr s) {
        auto c = std::dynamic_pointer_cast<CSPavoRecipeViewController>(s);
        return c && c->currentCookbookInfo();
    });
    visit(3, QStringLiteral("14-schedule"), [](ui::ViewControllerPtr s) {
        auto c = std::dynamic_pointer_cast<CSPavoScheduleViewController>(s);
        // The schedule is taken as filled once its Monday-morning label has text; an empty label
        // keeps waiting until the 5 s timeout.
        return c && !c->labMonAm->text().isEmpty();
    });
    visit(6, QStringLiteral("15-assessments"), [](ui::ViewControllerPtr s) {
        auto c = std::dynamic_pointer_cast<CSPavoAssessViewController>(s);
        return c && !c->assesses().isEmpty();
    });
    visit(
        9, QStringLiteral("16-bus-map"),
        [](ui::ViewControllerPtr s) {
            auto c = std::dynamic_pointer_cast<CSPavoBusMainViewController>(s);
            // The bus map needs its map view, a user location and a bus status other than
            // `BusUnknown` before it counts as ready.
            return c && c->mapView && c->mapView->userLocation() &&
                   c->busStatus() != CSPavoBusMainViewController::BusUnknown;
        },
        [&](ui::ViewControllerPtr s) {
            // The position button's face stands out from the map around it.
            auto c = std::dynamic_pointer_cast<CSPavoBusMainViewController>(s);
            // Lightness runs 0–255, and a pure white face has 255, so anything at 200 or above
            // counts as blending into a light map. A null screen pointer also fails the check.
            failures += !looks(c && faceOf(c->btnShowPosition).lightness() < 200, QStringLiteral("16-bus-map"),
                               "the position button is white on white");
        });
    return failures;
}

// Settings, family and the partner offers, reached from the home screen as
// a person would: each screen is shot once its requests have answered.
int accountTour(CSAppShellDelegate& delegate, const QString& dir) {
    // Expects to start with the home screen on top of a navigation stack. Each section pops back
    // down to it so the next section starts from home.
    ui::Window* window = delegate.window();
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    auto home = topOf<CSPavoMainViewController>(window);
    // Returns 1, counted as a single failure by the caller, when the window holds no navigation
    // stack with home on top.
    if (!nav || !home) return 1;
    // Shown (on the offscreen platform) so the tables lay out their rows as
    // they do on a screen.
    window->show();
    // The home screen's banners tapped away, as a person would: they would
    // cover the top rows (the portraits) of the screens below.
    ui::AlertBanner::hideAllBanners();
    // Waits up to 2 s for the banners to go. A timeout is ignored; `shoot` would then flag any
    // stacked banners.
    waitFor([&] { return ui::AlertBanner::bannersInView(window).isEmpty(); }, 2000);
    int failures = 0;
    // The wait is at least `ms`, then lasts until the progress HUD is gone or missing, capped at
    // `ms + 4000`. With the default 1500 that is 1.5 s to 5.5 s.
    auto settle = [&](int ms = 1500) {
        QElapsedTimer t;
        t.start();
        waitFor([&] { return t.elapsed() > ms && (!delegate.progressHud() || !delegate.progressHud()->isShown()); },
                ms + 4000);
    };
    // Returns whether the screen opened, not whether the PNG was written; a failed shot is only
    // counted. This lets callers guard the look checks that dereference the screen on the return
    // value.
    auto shot = [&](bool shown, const char* name) {
        if (!shown) {
            std::fprintf(stderr, "tour: %s did not open\n", name);
            // The comma expression counts the failure and then yields false as the lambda's
            // result.
            return ++failures, false;
        }
        settle();
        failures += !shoot(window, dir, QString::fromLatin1(name));
        return true;
    };
    home->performSegueWithIdentifier(QStringLiteral("segue.settings3"));
    auto settings = topOf<CSPavoSettings2ViewController>(window);
    // `settings` is dereferenced only inside this branch, which `shot` enters only when it is
    // non-null.
    if (shot(bool(settings), "17-settings")) {
        failures += !looks(isRound(settings->imgPortrait), QStringLiteral("17-settings"), "a square portrait");
        settings->performSegueWithIdentifier(QStringLiteral("segue.moresettings"));
        // The init-statement binds `panel` and tests it through `shot` in one step, so `panel` is
        // known non-null inside.
        if (auto panel = topOf<CSPavoSettingsViewController>(window); shot(bool(panel), "18-settings-panel")) {
            const QColor face = faceOf(panel->btnLogout);
            // "Red" here means red above 170 with green and blue below 110. For example, (220, 60,
            // 50) passes, while (255, 255, 255) or a grey (150, 150, 150) fails.
            failures += !looks(face.red() > 170 && face.green() < 110 && face.blue() < 110,
                               QStringLiteral("18-settings-panel"), "the sign-out button is not red");
            panel->onBtnAboutUsClicked();
            // Any failure is counted inside `shot`; the result is ignored because the pop follows
            // either way.
            shot(bool(topOf<CSPavoAboutViewController>(window)), "19-about");
            nav->popViewControllerAnimated(false);
            panel->onBtnFeedbackClicked();
            shot(bool(topOf<CSPavoFeedbackViewController>(window)), "20-feedback");
            nav->popViewControllerAnimated(false);
            panel->onBtnSelectChildClicked();
            auto select = topOf<CSPavoSelectChildViewController>(window);
            if (shot(bool(select), "21-select-child")) {
                // Only the first row of the first section is checked; no cell, or a cell of
                // another type, fails the check.
                auto* cell = dynamic_cast<CSPavoChildCell*>(select->tableview->cellForRowAtIndexPath({0, 0}));
                failures += !looks(cell && isRound(cell->imgChildPortrait), QStringLiteral("21-select-child"),
                                   "a square portrait");
            }
            // Two pops: the first removes the child picker and the second the settings panel,
            // returning to the settings screen for the next segue.
            nav->popViewControllerAnimated(false);
            nav->popViewControllerAnimated(false);
        }
        settings->performSegueWithIdentifier(QStringLiteral("segue.family"));
        if (auto family = topOf<WFFamilyTableViewController>(window)) {
            // A timeout on the relationship list is not counted; the family screen is shot with
            // whatever rows it has.
            waitFor([&] { return !family->relationships.isEmpty(); }, 5000);
            shot(true, "22-family");
            auto* cell = dynamic_cast<WFFamilyItemTableViewCell*>(family->tableView->cellForRowAtIndexPath({0, 0}));
            failures += !looks(cell && isRound(cell->imgIcon), QStringLiteral("22-family"), "a square portrait");
            family->performSegueWithIdentifier(QStringLiteral("segue.addfamily"));
            if (auto invite = topOf<WFAddFamilyViewController>(window); shot(bool(invite), "23-invitation")) {
                // The intro views are laid over the invitation screen for the share shot and
                // dismissed by tapping their background before the pop.
                invite->showIntroViews();
                shot(true, "24-share");
                if (invite->shareIntroView) invite->shareIntroView->onBtnBgClicked();
                nav->popViewControllerAnimated(false);
            }
            nav->popViewControllerAnimated(false);
        } else {
            shot(false, "22-family");
        }
        settings->performSegueWithIdentifier(QStringLiteral("segue.bindcard"));
        // The bind-card screen is left on the stack; the unwinding loop that follows removes it
        // along with everything above home.
        shot(bool(topOf<WFBindCardViewController>(window)), "25-bind-card");
    }
    while (nav->viewControllers().size() > 1) nav->popViewControllerAnimated(false);

    // The offers screens come from their own storyboard and are pushed directly, not reached
    // through a segue from home.
    auto commercial = ui::Storyboard::storyboardWithName(QStringLiteral("Commercial"));
    auto host = std::dynamic_pointer_cast<WFCommercialMainViewController>(
        commercial ? commercial->instantiateInitialViewController() : nullptr);
    if (!host) {
        shot(false, "26-offers-activities");
    } else {
        nav->pushViewController(host, false);
        auto activities = host->activityMainViewCtrl();
        // Both the waits here and the detail branches check `activities` and `merchants` for null,
        // since the host may lack either child screen.
        waitFor([&] { return activities && !activities->cellItemDataList.isEmpty(); }, 5000);
        shot(true, "26-offers-activities");
        // Tapping segment 1 switches the host to its second tab, the merchant list.
        host->segType->tapSegment(1);
        auto merchants = host->contractorMainViewCtrl();
        waitFor([&] { return merchants && !merchants->cellItemDataList.isEmpty(); }, 5000);
        shot(true, "27-offers-merchants");
        // With an empty activity list the detail is skipped without counting a failure, unlike
        // screens that did not open.
        if (activities && !activities->cellItemDataList.isEmpty()) {
            activities->showDetails(activities->cellItemDataList.first());
            shot(bool(topOf<WFActivityDetailViewController>(window)), "28-activity-detail");
            nav->popViewControllerAnimated(false);
        }
        if (merchants && !merchants->cellItemDataList.isEmpty()) {
            merchants->showDetails(merchants->cellItemDataList.first());
            auto detail = topOf<WFContractorDetailViewController>(window);
            // The merchant detail loads its own list, so that list gets up to 5 s before the shot;
            // the result of the wait is ignored.
            if (detail) waitFor([&] { return !detail->cellItemDataList.isEmpty(); }, 5000);
            shot(bool(detail), "29-merchant-detail");
        }
    }
    while (nav->viewControllers().size() > 1) nav->popViewControllerAnimated(false);
    return failures;
}

// The main road after sign-in: the grid with a badge, the notice list, one
// notice, and the card-swipe list.
int homeTour(CSAppShellDelegate& delegate, const QString& dir) {
    // Returns 1 when home is missing; otherwise it returns its own failures plus those of the
    // school-day screens.
    ui::Window* window = delegate.window();
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    auto home = topOf<CSPavoMainViewController>(window);
    if (!nav || !home) {
        std::fprintf(stderr, "tour: the home screen did not show\n");
        return 1;
    }
    int failures = 0;
    // The grid's buttons arrive with the start-up data, and the module buttons tapped below do not
    // exist before them. This waits up to the default 15 s.
    waitFor([&] { return !home->moduleButtons().isEmpty(); });
    finishIntroPages();
    // Setting two unread notices makes the badge part of the `08-home-badge` shot; without an
    // engine the grid is shot without it.
    if (auto* engine = delegate.engine()) engine->setBadgeOfNews(2);
    failures += !shoot(window, dir, QStringLiteral("08-home-badge"));

    auto openModule = [&](qint64 type) {
        if (auto* button = home->view()->findChild<ui::Button*>(QStringLiteral("module_%1").arg(type))) button->tap();
    };
    // Module 0 is the notice list, checked for by type just below.
    openModule(0);
    if (auto list = topOf<CSPavoNewsViewController>(window)) {
        waitFor([&] { return !list->newsInfoList().isEmpty(); });
        failures += !shoot(window, dir, QStringLiteral("09-notices"));
        if (!list->newsInfoList().isEmpty()) {
            list->showNewsDetails(list->newsInfoList().first());
            // Opening a notice pushes its detail, so the list leaving the top of the stack means
            // the detail is there. Up to 3 s are allowed before the fixed 800 ms pause.
            waitFor([&] { return topOf<CSPavoNewsViewController>(window) == nullptr; }, 3000);
            QElapsedTimer settle;
            settle.start();
            waitFor([&] { return settle.elapsed() > 800; });
            failures += !shoot(window, dir, QStringLiteral("10-notice-detail"));
        }
    } else {
        std::fprintf(stderr, "tour: the notice list did not open\n");
        ++failures;
    }
    while (nav->viewControllers().size() > 1) nav->popViewControllerAnimated(false);

    // The card-swipe list shows the swipes the month screen hands it: fetch
    // the child's latest ones the same way and hand them over.
    CSPavoEngine* engine = delegate.engine();
    // Each step goes through the previous step's result with a null check. A missing engine,
    // relationship, child or login leaves `swipes` empty, and that is reported at the end.
    auto relationship = engine ? engine->currentRelationship() : nullptr;
    auto child = relationship ? relationship->child() : nullptr;
    auto login = engine && engine->preferences() ? engine->preferences()->loginInfo() : nullptr;
    QList<std::shared_ptr<CSPavoCheckInOutLogInfo>> swipes;
    bool answered = false;
    if (child && login && engine->httpClient()) {
        // Both callbacks set `answered`, so the wait below ends on success and on error alike.
        // Only a success fills `swipes`.
        engine->httpClient()->schoolDay().reqGetCheckInOutLogOfChild(
            *child, login->schoolId(), -1, -1, 20,
            [&](const WFRequestOperationPtr&, const CSRecords<CSPavoCheckInOutLogInfo>& records) {
                swipes = records;
                answered = true;
            },
            [&](const WFRequestOperationPtr&, const WFHttpError&) { answered = true; });
        // Waits up to the default 15 s. An error or a timeout leaves `swipes` empty, which counts
        // one failure below.
        waitFor([&] { return answered; });
    }
    // The list is built from the storyboard by identifier and handed the swipes before it is
    // pushed, so it lays out with its rows already present.
    auto list = std::dynamic_pointer_cast<CSPavoCheckinLogListViewController>(
        ui::Storyboard::storyboardWithName(QStringLiteral("Main"))
            ->instantiateViewControllerWithIdentifier(QStringLiteral("CSPavoCheckinLogListViewController")));
    if (list && !swipes.isEmpty()) {
        list->setCheckInOutLogInfoList(swipes);
        nav->pushViewController(list, false);
        failures += !shoot(window, dir, QStringLiteral("11-card-swipes"));
    } else {
        std::fprintf(stderr, "tour: no card swipes to show\n");
        ++failures;
    }
    while (nav->viewControllers().size() > 1) nav->popViewControllerAnimated(false);
    // The school-day tour runs only after the unwinding above, so it starts from home as `visit`
    // expects.
    return failures + schoolDayTour(window, home, dir);
}

// Lets the screen settle (loads, layout) for `ms`.
void idleFor(int ms) {
    // Waits until more than `ms` milliseconds pass; the 15 s default limit in `waitFor` caps any
    // longer request.
    QElapsedTimer t;
    t.start();
    waitFor([&] { return t.elapsed() > ms; });
}

// Whether every visible message of the chat that names a portrait shows a
// picture other than the default portrait.
bool senderPortraitsShown(WFIMChatViewController& chat) {
    // Only section 0 is walked. A chat without a message view has zero rows and returns false.
    auto* table = chat.conversationMessageCollectionView();
    const int rows = table ? table->numberOfRowsInSection(0) : 0;
    bool any = false;
    for (int row = 0; row < rows; ++row) {
        auto* cell = dynamic_cast<CSMessageCell*>(table->cellForRowAtIndexPath({0, row}));
        // Cells of another type, and cells whose portrait names no image source, do not count
        // toward the result.
        if (!cell || cell->portraitImageView()->imageSource().isEmpty()) continue;
        any = true;
        // Matching cache keys mean the portrait still holds the default picture itself, so one
        // such cell fails the whole check. For example, with rows of no-source, loaded and default
        // portraits, the check stops at the third and returns false.
        if (cell->portraitImageView()->image().cacheKey() == CSChatViewsKit::defaultPortrait().cacheKey()) return false;
    }
    // False when no cell named a portrait, so the caller keeps waiting until its timeout instead
    // of shooting an empty chat.
    return any;
}

// The chat: the list from the home grid's chat module, the first class
// group's conversation after the parent wrote in it (names above the
// bubbles, the senders' portraits), its settings and its members.
int chatTour(CSAppShellDelegate& delegate, const QString& dir) {
    ui::Window* window = delegate.window();
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    auto home = topOf<CSPavoMainViewController>(window);
    if (!nav || !home) return 1;
    int failures = 0;
    // Module 5 of the home grid is the chat list; a missing button leaves home on top, and the
    // type check below catches that.
    if (auto* button = home->view()->findChild<ui::Button*>(QStringLiteral("module_5"))) button->tap();
    auto list = topOf<WFIMChatListViewController>(window);
    if (!list) {
        std::fprintf(stderr, "tour: the chat list did not open\n");
        return 1;
    }
    idleFor(800);
    failures += !shoot(window, dir, QStringLiteral("30-chat-list"));
    int group = -1;
    const auto& rows = list->conversationListDataSource();
    // Stops at the first conversation of group type; its index is also its row, since the data
    // source and the table are read in the same order.
    for (int i = 0; i < static_cast<int>(rows.size()) && group < 0; ++i)
        if (rows[i]->conversationType == CSConversationType_GROUP) group = i;
    if (group >= 0) {
        // Selecting the row pushes the conversation just as a tap would; the type check below
        // confirms it.
        list->conversationListTableView()->selectRowAtIndexPath({0, group});
        if (auto chat = topOf<WFIMChatViewController>(window)) {
            chat->sendTextMessage(QStringLiteral("老师好，明天的亲子活动几点开始？"));
            // Answers from the class arrive while we wait.
            waitFor([&] { return chat->conversationDataRepository().size() > 1; }, 4000);
            idleFor(500);
            // The senders' portraits load from the media storage.
            waitFor([&] { return senderPortraitsShown(*chat); }, 4000);
            failures += !shoot(window, dir, QStringLiteral("31-chat-group"));
            // The right navigation item opens the conversation's settings, checked for by type
            // below.
            chat->onRightNaviItemClicked();
            if (auto settings = topOf<WFChatViewSettingsViewController>(window)) {
                idleFor(800);
                failures += !shoot(window, dir, QStringLiteral("32-chat-settings"));
                // The class's teachers, with their round portraits.
                settings->performSegueWithIdentifier(QStringLiteral("segue.im.groupmembers"));
                if (auto members = topOf<WFIMGroupMembersViewController>(window)) {
                    // The member list is shot after up to 4 s even when no teachers arrived; the
                    // extra 1.5 s lets portraits load.
                    waitFor([&] { return !members->teacherList().isEmpty(); }, 4000);
                    idleFor(1500);
                    failures += !shoot(window, dir, QStringLiteral("32a-chat-members"));
                } else {
                    std::fprintf(stderr, "tour: the group members did not open\n");
                    ++failures;
                }
            } else {
                std::fprintf(stderr, "tour: the chat settings did not open\n");
                ++failures;
            }
        }
    } else {
        std::fprintf(stderr, "tour: no class group in the chat list\n");
        ++failures;
    }
    while (nav->viewControllers().size() > 1) nav->popViewControllerAnimated(false);
    return failures;
}

// The customer-service chat, from the settings' first row as a person opens
// it, after the parent wrote to it.
int customerServiceTour(CSAppShellDelegate& delegate, const QString& dir) {
    ui::Window* window = delegate.window();
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    auto home = topOf<CSPavoMainViewController>(window);
    if (!nav || !home) return 1;
    int failures = 0;
    home->performSegueWithIdentifier(QStringLiteral("segue.settings3"));
    auto settings = topOf<CSPavoSettings2ViewController>(window);
    if (settings) {
        // The row is selected through the table's delegate method, as a tap would select it, in
        // section 1 at the service row.
        settings->tableViewDidSelectRowAtIndexPath(settings->tableView,
                                                   {1, CSPavoSettings2ViewController::RowService});
    }
    auto chat = topOf<CSPublicServiceConversationScreen>(window);
    if (!chat) {
        std::fprintf(stderr, "tour: the customer-service chat did not open\n");
        failures = 1;
    } else {
        chat->sendTextMessage(QStringLiteral("您好，请问怎样给孩子绑定接送卡？"));
        waitFor([&] {
            const auto& shown = chat->conversationDataRepository();
            // The wait ends once the newest message has left the sending state, whether it was
            // sent or failed, so the shot shows its final status.
            return !shown.empty() && shown.back()->sentStatus != qx::SentStatus_SENDING;
        }, 4000);
        idleFor(600);
        failures += !shoot(window, dir, QStringLiteral("32b-customer-service"));
    }
    while (nav->viewControllers().size() > 1) nav->popViewControllerAnimated(false);
    return failures;
}

// The camera list from the home grid's live-video button, then the player of
// its first online camera, turned to landscape, once a decoded picture is on
// screen.
int cameraTour(CSAppShellDelegate& delegate, const QString& dir) {
    ui::Window* window = delegate.window();
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    auto home = topOf<CSPavoMainViewController>(window);
    if (!nav || !home) return 1;
    // Module 8 is the live-video button; the camera list may take a while to push, so up to 8 s
    // are allowed below.
    if (auto* button = home->view()->findChild<ui::Button*>(QStringLiteral("module_8"))) button->tap();
    std::shared_ptr<CSPavoCCTVMainTableViewController> list;
    // Assigning inside the predicate keeps the last lookup, so `list` holds the screen when the
    // wait ends, or null on timeout.
    waitFor([&] { return bool(list = topOf<CSPavoCCTVMainTableViewController>(window)); }, 8000);
    if (!list) {
        std::fprintf(stderr, "tour: the camera list did not open\n");
        return 1;
    }
    // An empty device list after the default 15 s still lets the list be shot; the camera search
    // below then finds no row.
    waitFor([&] { return !list->deviceList().empty(); });
    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return settle.elapsed() > 1200; });
    int failures = !shoot(window, dir, QStringLiteral("33-camera-list"));
    int row = -1;
    // Takes the first device that is both online and of type 1; its index is the table row to
    // select.
    for (size_t i = 0; i < list->deviceList().size() && row < 0; ++i)
        if (list->deviceList()[i].online && list->deviceList()[i].type == 1) row = static_cast<int>(i);
    if (row < 0) {
        std::fprintf(stderr, "tour: no online camera in the list\n");
        ++failures;
    } else {
        list->tableViewDidSelectRowAtIndexPath(list->tableView(), {0, row});
        // The player is presented modally rather than pushed, so it is found through
        // `presentedViewController`.
        if (auto player = std::dynamic_pointer_cast<ZRPlayerView>(list->presentedViewController())) {
            // Waits for five drawn frames so the shot holds a decoded picture rather than the
            // first frame or a blank one.
            waitFor([&] { return player->core()->framesDrawn() >= 5; });
            QElapsedTimer shown;
            shown.start();
            waitFor([&] { return shown.elapsed() > 500; });
            // A player with no frames is only reported, not counted. The shot is still taken, and
            // the orientation check still applies.
            if (player->core()->framesDrawn() == 0) std::fprintf(stderr, "tour: no live picture arrived\n");
            if (window->interfaceOrientation() == ui::InterfaceOrientation::Portrait) {
                std::fprintf(stderr, "tour: the player is not in landscape\n");
                ++failures;
            }
            failures += !shoot(window, dir, QStringLiteral("34-live-picture"));
            // Dismissing from the list closes the modal player before the stack is unwound.
            list->dismissViewControllerAnimated(false);
        } else {
            std::fprintf(stderr, "tour: the player did not open\n");
            ++failures;
        }
    }
    while (nav->viewControllers().size() > 1) nav->popViewControllerAnimated(false);
    return failures;
}


// The growth history: the year grid, the month with the demo photos and
// video, the post editor with two pictures and the photo browser.
int growthTour(CSAppShellDelegate& delegate, const QString& dir) {
    ui::Window* window = delegate.window();
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    auto home = topOf<CSPavoMainViewController>(window);
    if (!nav || !home) return 1;
    int failures = 0;
    // Waits at least 1.5 s, then until the progress HUD is gone, capped at 6 s.
    auto settle = [&] {
        QElapsedTimer t;
        t.start();
        waitFor([&] { return t.elapsed() > 1500 && (!delegate.progressHud() || !delegate.progressHud()->isShown()); },
                6000);
    };
    auto shot = [&](bool shown, const char* name) {
        if (!shown) {
            std::fprintf(stderr, "tour: %s did not open\n", name);
            return ++failures, false;
        }
        settle();
        failures += !shoot(window, dir, QString::fromLatin1(name));
        return true;
    };
    home->performSegueWithIdentifier(QStringLiteral("segue.history"));
    auto year = topOf<CSPavoHistoryMainViewController>(window);
    // The later steps all start from the year grid, so without it the tour stops here with its one
    // failure.
    if (!shot(bool(year), "35-growth-year")) return failures;
    // The demo's video post is six days old, its latest photos one day.
    const QDate videoDay = QDate::currentDate().addDays(-6);
    // The year is set before the month is picked so a video day in the previous year opens that
    // year's month. For example, a date six days back that falls in December of last year sets
    // last year and index 11.
    year->year = videoDay.year();
    // Grid items are months counted from 0, so February, month 2, is item 1.
    year->collectionViewDidSelectItemAtIndexPath(videoDay.month() - 1);
    auto list = topOf<CSPavoHistoryListTableViewController>(window);
    if (shot(bool(list), "36-growth-month")) {
        // A photo row's first picture opens the browser.
        for (const ui::IndexPath& path : list->tableView->indexPathsForVisibleRows()) {
            auto* row = dynamic_cast<CSPavoHistoryItemTableViewCell*>(list->tableView->cellForRowAtIndexPath(path));
            if (!row || !row->viewWithTag(CSPavoHistoryItemTableViewCell::kThumbTag) ||
                row->viewWithTag(CSPavoHistoryItemTableViewCell::kThumbTag)->isHidden())
                continue;
            // The tap lands at (10, 10) in the row's coordinates, near its top-left corner.
            row->onTap(QPoint(10, 10));
            break;
        }
        // The browser is found through its static current instance. It is dismissed right after
        // the shot so the pop below meets a plain stack.
        if (shot(ui::PhotoBrowser::current() != nullptr, "38-growth-photos")) ui::PhotoBrowser::current()->dismiss();
    }
    // Returns to the year grid, whose create button opens the editor, without unwinding to home.
    nav->popToViewController(year.get(), false);
    year->onBtnCreateNewClicked();
    if (auto editor = topOf<CSContentEditorViewController>(window); !editor) {
        shot(false, "37-growth-editor");
    } else {
        editor->textContent->setPlainText(QStringLiteral("今天在幼儿园学会了折纸飞机。"));
        for (int i = 0; i < 2; ++i) {
            // Two solid 160×160 pictures, with hues 40 and 190, stand in for chosen photos so the
            // grid shows two distinct tiles.
            QImage picture(160, 160, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(40 + i * 150, 140, 230));
            editor->imageList << picture;
        }
        // The images were appended to the list directly, so the grid is reloaded to show them
        // before the shot.
        editor->reloadGrid();
        shot(true, "37-growth-editor");
    }
    while (nav->viewControllers().size() > 1) nav->popViewControllerAnimated(false);
    return failures;
}

// The same walk through the real service: phone check, SMS code and
// binding, password sign-in, and the main screens.
int liveTour(CSAppShellDelegate& delegate, const QString& dir, const QStringList& account) {
    // `QStringList::value` returns an empty string for a missing entry, so a short account list
    // leaves blank fields rather than failing.
    const QString phone = account.value(0), password = account.value(1), smsCode = account.value(2);
    ui::Window* window = delegate.window();
    int failures = 0;
    // Counts and reports a step that did not happen, and passes `ok` through so it can guard the
    // next step.
    auto step = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "tour: %s did not happen\n", what);
            ++failures;
        }
        return ok;
    };
    auto auth = topOf<CSPavoAuthViewController>(window);
    if (!step(bool(auth), "the phone screen")) return 1;
    // The screen's view is fetched before the intro pages are searched for and the phone field is
    // filled.
    auth->view();
    finishIntroPages();
    auth->fieldMobile->setText(phone);
    failures += !shoot(window, dir, QStringLiteral("02-phone"));
    auth->btnSend->tap();
    auto verify = std::shared_ptr<CSPavoVerifyMobileViewController>();
    auto login = std::shared_ptr<CSPavoLoginViewController>();
    // The server decides whether the number needs SMS binding or goes straight to the password
    // screen. Each poll refreshes both pointers until one appears, for up to 15 s.
    waitFor([&] {
        verify = topOf<CSPavoVerifyMobileViewController>(window);
        login = topOf<CSPavoLoginViewController>(window);
        return verify || login;
    });
    if (verify) {
        verify->btnRetrySmsCode->tap();
        // The countdown starting is the sign that the SMS request went through; if it does not
        // start, a failure is counted but the code is still entered.
        step(waitFor([&] { return verify->isCounting(); }), "the SMS countdown");
        failures += !shoot(window, dir, QStringLiteral("03-sms"));
        verify->fieldSmsCode->setText(smsCode);
        verify->btnBind->tap();
        waitFor([&] { return bool(login = topOf<CSPavoLoginViewController>(window)); });
    }
    // Without the password screen nothing further can run, so the tour ends with 1 no matter what
    // it counted so far.
    if (!step(bool(login), "the password screen")) return 1;
    failures += !shoot(window, dir, QStringLiteral("04-password"));
    login->onBtnForgotPswdClicked();
    if (auto reset = topOf<CSPavoForgotPswdViewController>(window)) {
        failures += !shoot(window, dir, QStringLiteral("05-reset"));
        reset->fieldSmsCode->setText(QStringLiteral("12345"));
        reset->onBtnResetClicked();
        // Shot after submitting the code, to capture the screen's reply to it.
        failures += !shoot(window, dir, QStringLiteral("06-reset-check"));
        reset->goBack();
    }
    login->fieldPassword->setText(password);
    login->btnLogin->tap();
    // The main screens are recognised by the root's storyboard identifier changing to the main
    // navigation controller after sign-in.
    if (step(waitFor([&] { return window->rootViewController() &&
                                  window->rootViewController()->storyboardIdentifier() ==
                                      QLatin1String("CSMainNavigationController"); }),
             "the main screens")) {
        // Let the home screen's start-up requests arrive.
        QElapsedTimer settle;
        settle.start();
        // Waits at least 2.5 s, then until the HUD is gone, capped at 8 s.
        waitFor([&] { return settle.elapsed() > 2500 &&
                             (!delegate.progressHud() || !delegate.progressHud()->isShown()); }, 8000);
        finishIntroPages();
        failures += !shoot(window, dir, QStringLiteral("07-main"));
        // Each tour below unwinds to home before it returns, which is the starting point the next
        // one requires.
        failures += homeTour(delegate, dir);
        failures += accountTour(delegate, dir);
        failures += chatTour(delegate, dir);
        failures += customerServiceTour(delegate, dir);
        failures += cameraTour(delegate, dir);
        failures += growthTour(delegate, dir);
    }
    // Any number of failures collapses to exit status 1.
    return failures == 0 ? 0 : 1;
}

}  // namespace

int runScreenTour(CSAppShellDelegate& delegate, const QString& dir, const QStringList& account) {
    // Returns 2 when the output folder cannot be created or, below, the main storyboard is
    // missing, separating setup problems from failed screens (1).
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 2;
    }
    int failures = 0;
    auto main = ui::Storyboard::storyboardWithName(QStringLiteral("Main"));
    if (!main) return 2;

    // The root screen as it shows at start (its own window: its start
    // decision switches the application's window to the sign-in screens).
    {
        // The root screen lives in its own window for this block only; the window is destroyed at
        // the closing brace, before the application's window is used.
        ui::Window rootWindow;
        auto root = main->instantiateInitialViewController();
        rootWindow.setRootViewController(root);
        failures += !shoot(&rootWindow, dir, QStringLiteral("01-root"));
    }

    ui::Window* window = delegate.window();
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    // If the application window holds no navigation stack yet, the sign-in flow is started to put
    // one there.
    if (!nav) {
        delegate.gotoLoginProcess();
        nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    }
    if (!nav) {
        std::fprintf(stderr, "the sign-in screens did not open\n");
        return 1;
    }
    // With account details the walk goes through the real service instead; the root shot's result
    // is added to the live tour's 0 or 1.
    if (!account.isEmpty()) return failures + liveTour(delegate, dir, account);
    auto auth = std::dynamic_pointer_cast<CSPavoAuthViewController>(nav->topViewController());
    if (!auth) return 1;
    auth->view();
    finishIntroPages();
    // A fixed number is entered so the phone screen is shot filled in.
    auth->fieldMobile->setText(QStringLiteral("13800000001"));
    failures += !shoot(window, dir, QStringLiteral("02-phone"));

    // The segue is performed directly, so the SMS screen opens without asking the service for a
    // code.
    auth->performSegueWithIdentifier(QStringLiteral("segue.verifymobile"));
    if (auto verify = std::dynamic_pointer_cast<CSPavoVerifyMobileViewController>(nav->topViewController())) {
        // Starting the timer by hand shows the countdown that a real code request would start.
        verify->startTimer();
        failures += !shoot(window, dir, QStringLiteral("03-sms"));
        // Returns to the phone screen so the next segue starts from there.
        verify->goBack();
    }
    auth->performSegueWithIdentifier(QStringLiteral("segue.login"));
    if (auto login = std::dynamic_pointer_cast<CSPavoLoginViewController>(nav->topViewController())) {
        failures += !shoot(window, dir, QStringLiteral("04-password"));
        login->onBtnForgotPswdClicked();
        // This shot is taken whether or not the reset screen opened; it records whatever is on
        // top.
        failures += !shoot(window, dir, QStringLiteral("05-reset"));
        if (auto reset = std::dynamic_pointer_cast<CSPavoForgotPswdViewController>(nav->topViewController())) {
            reset->fieldSmsCode->setText(QStringLiteral("12345"));
            reset->onBtnResetClicked();
            failures += !shoot(window, dir, QStringLiteral("06-reset-check"));
        }
    }
    // The offline walk stops after the reset screen: without a real sign-in, the main screens are
    // never reached.
    return failures == 0 ? 0 : 1;
}
