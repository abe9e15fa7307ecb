/*
 * Builds the signed-in application that the home screen tests run against. The constructor points
 * the app's home folder, preferences and object cache into the temporary directory, and swaps the
 * image network and HTTP client for in-process fakes. It then launches the test delegate and
 * installs login, parent, child and relationship records on its engine. Last, it registers the
 * "Main" table of home screens and shows an empty window, which show<T>() fills. The destructor
 * undoes the process-wide settings, detaching the root screen before the window and tables go.
 */
#include "testing/HomeTestFixture.h"

#include "pavo/home/CSHomeStoryboard.h"

#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoPreferences.h>
#include <pavo/appcore/testing/IdleServices.h>

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/RunLoop.h>
#include <pavo/foundation/UserDefaults.h>

#include <pavo/ui/ImageView.h>
#include <pavo/ui/ObjectCache.h>

namespace hometest {

// The animated flag is ignored, and `shown` only turns false once the main run loop reaches the
// delay, so a test reading the overlay before then still sees it shown.
void TestOverlay::hideAfterDelay(bool, double delay) {
    pavo::RunLoop::main().performAfterDelay(delay, this, [this] { shown = false; });
}

// Ten keys are always set, with school 93 matching the fixture's login and the content built as a
// fixed prefix plus the title; image and tags are added only when non-empty, so newsJson(1, 5,
// "A", 0) has neither key.
QVariantMap newsJson(qint64 id, qint64 classId, const QString& title, qint64 timestampMs, bool feedback,
                     const QString& image, const QStringList& tags) {
    QVariantMap m{{"news_id", id},          {"school_id", 93},        {"class_id", classId},
                  {"title", title},         {"content", "内容" + title}, {"timestamp", timestampMs},
                  {"published", true},      {"notice_type", 2},       {"publisher_id", "t1"},
                  {"feedback_required", feedback}};
    if (!image.isEmpty()) m.insert("image", image);
    if (!tags.isEmpty()) m.insert("tags", tags);
    return m;
}

HomeFixture::HomeFixture() {
    // Set first so anything the app writes, and the preferences and cache built below, land in the
    // per-test temporary directory.
    pavo::AppPaths::setHome(home.path());
    ui::ImageView::setNetwork(&images);
    // Drops calls recorded by an earlier test, so each test sees only its own.
    apptest::calls().clear();
    auto services = pavo::testing::makeIdleServices();
    // Statistics go to the fixture's recorder and HTTP to a client over the `requests` transport,
    // so every request waits for the test to answer it.
    services->statistics = stats;
    CSPavoPreferences::setDefaultPreferences(std::make_shared<CSPavoPreferences>(
        std::make_shared<pavo::UserDefaults>(home.path() + "/defaults.json")));
    services->httpClient = pavo::testing::makeClient(requests);
    ui::ObjectCache::setSharedCache(std::make_shared<ui::ObjectCache>(home.path() + "/cache"));

    // engine() reads `app`, so nothing below may use the engine before the delegate exists and has
    // launched.
    app = std::make_unique<TestAppDelegate>(services);
    app->applicationDidFinishLaunchingWithOptions({});
    // The module update checks are the badge tests' own business.
    engine()->setUpdateCheck([](CSPavoEngine*, qint64) {});
    // overlay() dereferences app->overlay, which only TestAppDelegate::makeOverlay sets; the hud
    // is created here, before any test reads it.
    app->createHudIfNeeded();

    // School 93 here, on the parent and in newsJson agree; the child is in class 5.
    auto login = std::make_shared<CSPavoLoginInfo>();
    login->setSchoolId(93);
    login->setSchoolName("阳光幼儿园");
    login->setUsername("王芳");
    login->setAccountName("13800000000");
    login->setMemberStatus("paid");
    engine()->setLoginInfo(login);
    auto parent = std::make_shared<CSPavoParentInfo>();
    parent->setParentId("p1");
    parent->setSchoolId(93);
    parent->setName("王芳");
    auto child = std::make_shared<CSPavoChildInfo>();
    child->setChildId("c7");
    child->setNick("小明");
    child->setClassId(5);
    child->setClassName("大一班");
    auto relationship = std::make_shared<CSPavoRelationshipInfo>();
    relationship->setParent(parent);
    relationship->setChild(child);
    relationship->setUid(5);
    engine()->setCurrentRelationship(relationship);

    // The lambda captures `this` and calls homeServices() when the table is run, not at
    // registration.
    ui::Storyboard::registerTable("Main", [this](ui::Storyboard& sb) { registerHomeScreens(sb, homeServices()); });
    storyboard = ui::Storyboard::storyboardWithName("Main");
    window = std::make_unique<ui::Window>();
    window->show();
}

HomeFixture::~HomeFixture() {
    // Detaching the root first releases the screens while the window still exists; nav.reset then
    // drops the fixture's own reference.
    if (window) window->setRootViewController(nullptr);
    nav.reset();
    window.reset();
    storyboard.reset();
    // The registered lambda holds `this`, which dies with the fixture, so the tables are cleared
    // before the delegate goes.
    ui::Storyboard::clearTables();
    app.reset();
    // Process-wide hooks are reset so no later test sees this fixture's cache, preferences, folder
    // or image network.
    ui::ObjectCache::setSharedCache(nullptr);
    CSPavoPreferences::setDefaultPreferences(nullptr);
    pavo::AppPaths::setHome(QString());
    ui::ImageView::setNetwork(nullptr);
}

// Requires a current relationship, since it is dereferenced. The copy loses its child and replaces
// the current one, so holders of the old relationship keep their child.
void HomeFixture::removeChild() {
    auto relationship = std::make_shared<CSPavoRelationshipInfo>(*engine()->currentRelationship());
    relationship->setChild(nullptr);
    engine()->setCurrentRelationship(relationship);
}

}  // namespace hometest
