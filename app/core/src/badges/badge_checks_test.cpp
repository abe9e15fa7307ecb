// Module badge checks end to end: the real REST client against the local
// kindergarten peer, with preferences in a temporary file.
#include <gtest/gtest.h>

#if PAVO_HAVE_KINDERGARTEN_PEER

#include "pavo/appcore/CSPavoBadges.h"
#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSPavoPreferences.h"
#include "pavo/appcore/WFHttpClient.h"

#include "peers_kindergarten/kindergarten_peer.h"
#include "peers_kindergarten/testing/TestPeer.h"

#include <pavo/foundation/UserDefaults.h>
#include <pavo/foundation/VirtualClock.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTemporaryDir>

#include <map>
#include <set>

namespace kg = peers::kindergarten;

namespace {

// Runs the Qt event loop until `condition` holds or the time is up.
template <class F>
bool waitFor(F condition, int timeoutMs = 10000) {
    // QTest::qWaitFor handles events while it polls, so main-queue posts and network replies are
    // delivered during the wait; it returns false on timeout.
    return QTest::qWaitFor(condition, timeoutMs);
}

// Supplies the login and the relationship to the client; tests swap these pointers to change who
// the requests are sent for.
struct Host : WFHttpClientHost {
    std::shared_ptr<CSPavoLoginInfo> login;
    std::shared_ptr<CSPavoRelationshipInfo> relationship;
    std::shared_ptr<CSPavoLoginInfo> loginInfo() const override { return login; }
    std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const override { return relationship; }
};

// Builds a relationship whose child has the given id and class, with a fixed parent id "p1001".
std::shared_ptr<CSPavoRelationshipInfo> relationshipOf(const QString& childId, qint64 classId) {
    auto rel = std::make_shared<CSPavoRelationshipInfo>();
    auto child = std::make_shared<CSPavoChildInfo>();
    child->setChildId(childId);
    child->setClassId(classId);
    rel->setChild(child);
    auto parent = std::make_shared<CSPavoParentInfo>();
    parent->setParentId("p1001");
    rel->setParent(parent);
    return rel;
}

kg::Fault delayed(int ms) {
    // A peer fault that only delays the reply by the given number of milliseconds.
    kg::Fault f;
    f.delay = std::chrono::milliseconds(ms);
    return f;
}

class BadgeChecksTest : public ::testing::Test {
protected:
    // The preferences file lives in a fresh temporary directory, so each test starts with no
    // stored times. The context counts raises per module instead of setting properties.
    void SetUp() override {
        kg::PeerSettings s;
        s.threadsPerHost = 2;
        // The demo data's relative times hang off the virtual clock's "now".
        s.referenceTimeMs = clock->now().toMSecsSinceEpoch();
        peer = kg::testing::startPeer(s);
        school = peer->schoolId();

        host = std::make_shared<Host>();
        WFHttpClientSettings cs = WFHttpClientSettings::defaults();
        cs.serviceBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Service)));
        cs.extraCaFile = QString::fromStdString(kg::testing::caPath());
        client = std::make_unique<WFHttpClient>(cs, host);
        prefs = std::make_unique<CSPavoPreferences>(std::make_shared<pavo::UserDefaults>(files.filePath("defaults")));

        host->login = std::make_shared<CSPavoLoginInfo>();
        host->login->setSchoolId(school);
        host->login->setMemberStatus("paid");
        host->relationship = relationshipOf("c2001", 11);
        signIn();

        CSPavoBadgeChecks::Context ctx;
        ctx.preferences = [this] { return prefs.get(); };
        ctx.loginInfo = [this] { return host->login; };
        ctx.currentRelationship = [this] { return host->relationship; };
        ctx.raiseBadge = [this](qint64 module) { ++raised[module]; };
        checks = std::make_unique<CSPavoBadgeChecks>(client.get(), ctx);
    }

    void signIn() {
        bool done = false;
        // Success and failure both end the wait; the login result is not checked. Clearing the
        // peer's log afterwards leaves only the checks' requests for the assertions.
        client->reqLogin("13800000001", "pavo1001", [&](auto, auto) { done = true; }, [&](auto, auto) { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
        peer->clearLog();
    }

    // Waits until every sent check has reached done().
    void settle() { ASSERT_TRUE(waitFor([&] { return checks->pendingChecks() == 0; })); }

    std::set<std::string> paths() const {
        std::set<std::string> out;
        for (const auto& r : peer->requests(kg::Host::Service)) out.insert(r.path);
        return out;
    }

    // The newest time in seconds among the list a GET returns.
    double newestOf(const std::string& path, const QString& key = "timestamp") {
        // Only the "news" path sends a request, for class 11. The reply's millisecond times are
        // divided by 1000, so 1500 becomes 1.5. The log is cleared so this request is not counted
        // later.
        double newest = 0;
        bool done = false;
        QVariant reply;
        auto ok = [&](auto, const QVariant& r) {
            reply = r;
            done = true;
        };
        if (path == "news") client->reqGetNewsOfKindergarten(school, 11, -1, -1, -1, ok, nullptr);
        EXPECT_TRUE(waitFor([&] { return done; }));
        for (const QVariant& item : reply.toList()) newest = std::max(newest, item.toMap().value(key).toDouble() / 1000.0);
        peer->clearLog();
        return newest;
    }

    // A fixed virtual time, with the peer's demo data placed relative to it, makes the reply times
    // repeatable.
    pavo::ScopedVirtualClock clock{QDateTime(QDate(2014, 3, 5), QTime(12, 0))};
    QTemporaryDir files;
    std::unique_ptr<kg::KindergartenPeer> peer;
    std::shared_ptr<Host> host;
    std::unique_ptr<WFHttpClient> client;
    std::unique_ptr<CSPavoPreferences> prefs;
    std::unique_ptr<CSPavoBadgeChecks> checks;
    std::map<qint64, int> raised;
    qint64 school = 0;
};

// Seven checks send seven requests. Each module is raised once and stores a positive time for
// c2001, and nothing is stored for c2002.
TEST_F(BadgeChecksTest, FirstRoundRaisesEveryModuleAndStoresTimesSecondRaisesNothing) {
    const double newestNews = newestOf("news");
    for (qint64 m = 0; m <= 6; ++m) checks->checkUpdates(m);
    settle();
    EXPECT_EQ(peer->requests(kg::Host::Service).size(), 7u);
    for (qint64 module = 0; module <= 6; ++module) {
        EXPECT_EQ(raised[module], 1) << module;
        EXPECT_GT(prefs->timestampOfModule(module, "c2001"), 0.0) << module;
    }
    // The largest time of the reply wins, in seconds.
    EXPECT_DOUBLE_EQ(prefs->timestampOfModule(0, "c2001"), newestNews);
    EXPECT_EQ(prefs->timestampOfModule(0, "c2002"), 0.0);

    // The second round finds stored times equal to the newest, and settle treats equal as nothing
    // new.
    raised.clear();
    for (qint64 m = 0; m <= 6; ++m) checks->checkUpdates(m);
    settle();
    EXPECT_TRUE(raised.empty());
}

TEST_F(BadgeChecksTest, ChildSwitchMidRequestStoresUnderTheRequestsChild) {
    // The 300 ms delay lets the child change before the reply. The time still lands under c2001
    // from the snapshot, and the query carried class 11.
    peer->setFault(kg::Host::Service, "GET", "/api/v2/kindergarten/*", delayed(300));
    checks->checkUpdatesOfNews();
    host->relationship = relationshipOf("c2002", 13);  // switched before the reply arrives
    settle();
    EXPECT_EQ(raised[0], 1);
    EXPECT_GT(prefs->timestampOfModule(0, "c2001"), 0.0);
    EXPECT_EQ(prefs->timestampOfModule(0, "c2002"), 0.0);
    // The request went out with the first child's class.
    auto sent = peer->lastRequest(kg::Host::Service);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->queryValue("class_id"), "11");
}

TEST_F(BadgeChecksTest, StoredTimeThatIsNotOlderRaisesNothing) {
    const double newestNews = newestOf("news");
    // An equal time for news and a much later one for recipes: neither raises, and the recipe time
    // is not lowered, since settle only stores newer times.
    prefs->setTimestamp(newestNews, 0, "c2001");  // equal: nothing new
    prefs->setTimestamp(4e9, 1, "c2001");         // the recipes were seen later
    checks->checkUpdatesOfNews();
    checks->checkUpdatesOfRecipe();
    settle();
    EXPECT_TRUE(raised.empty());
    EXPECT_EQ(prefs->timestampOfModule(1, "c2001"), 4e9);
}

TEST_F(BadgeChecksTest, FailuresAndBadRepliesChangeNothing) {
    // The first matching switch answers: the recipe error before the wider 500.
    kg::Fault recipeError;
    // The recipe reply's first item carries error code 3, so it is rejected despite its large
    // time. Other /kindergarten/ GETs answer 500 and go to the failure path. The /api/v2 news
    // answers as HTML; the test expects it to raise nothing too.
    recipeError.status = 200;
    recipeError.body = R"([{"error_code": 3, "timestamp": 9999999999999}])";
    peer->setFault(kg::Host::Service, "GET", "/kindergarten/" + std::to_string(school) + "/cookbook", recipeError);
    kg::Fault serverError;
    serverError.status = 500;
    serverError.body = "{}";
    peer->setFault(kg::Host::Service, "GET", "/kindergarten/*", serverError);
    kg::Fault html;
    html.contentType = "text/html";
    peer->setFault(kg::Host::Service, "GET", "/api/v2/kindergarten/*", html);
    for (qint64 m = 0; m <= 6; ++m) checks->checkUpdates(m);
    settle();
    EXPECT_TRUE(raised.empty());
    for (qint64 module = 0; module <= 6; ++module) EXPECT_EQ(prefs->timestampOfModule(module, "c2001"), 0.0);
}

TEST_F(BadgeChecksTest, ChecksThatNeedAChildSendNothingWithoutOne) {
    // An empty relationship has no child, so only the recipe check is sent. The test expects a
    // second recipe check to raise the badge again.
    host->relationship = std::make_shared<CSPavoRelationshipInfo>();
    for (qint64 m = 0; m <= 6; ++m) checks->checkUpdates(m);
    settle();
    // Only the recipes go out; the time is not stored without a child, so the badge may rise again.
    EXPECT_EQ(paths(), (std::set<std::string>{"/kindergarten/" + std::to_string(school) + "/cookbook"}));
    EXPECT_EQ(raised[1], 1);
    checks->checkUpdatesOfRecipe();
    settle();
    EXPECT_EQ(raised[1], 2);
}

TEST_F(BadgeChecksTest, TiersChooseTheChecks) {
    // Each case lists the paths expected from the modules chosen by modulesOfTier. "Paid" and the
    // empty status send nothing because the match is exact.
    const std::string s = "/kindergarten/" + std::to_string(school);
    const std::string news = "/api/v2/kindergarten/" + std::to_string(school) + "/news";
    struct Case {
        const char* tier;
        bool becomeActive;
        std::set<std::string> expected;
    } cases[] = {
        {"free", true, {news, s + "/child/c2001/dailylog"}},
        {"paid", true,
         {news, s + "/cookbook", s + "/child/c2001/dailylog", s + "/class/11/schedule", s + "/child/c2001/assess"}},
        {"free", false, {news, s + "/child/c2001/dailylog"}},
        {"paid", false,
         {news, s + "/cookbook", s + "/child/c2001/dailylog", s + "/class/11/schedule", s + "/assignment",
          s + "/session/c2001/record", s + "/child/c2001/assess"}},
        {"Paid", true, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tier) + (c.becomeActive ? " active" : " home"));
        // The log is cleared per case so each set of paths holds only that case's requests.
        peer->clearLog();
        host->login->setMemberStatus(c.tier);
        for (qint64 m : CSPavoBadgeChecks::modulesOfTier(host->login->memberStatus(), c.becomeActive))
            checks->checkUpdates(m);
        settle();
        EXPECT_EQ(paths(), c.expected);
    }
}

TEST_F(BadgeChecksTest, ContextForSetsTheOwnersBadgeProperty) {
    QObject owner;
    auto ctx = CSPavoBadgeChecks::contextFor(
        &owner, [this] { return prefs.get(); }, [this] { return host->login; }, [this] { return host->relationship; });
    // Goes through contextFor: the owner's badgeOfAssess moves from 0 to 1. badgePropertyName
    // gives "badgeOfChating" for 5 and null for 7.
    CSPavoBadgeChecks viaProperty(client.get(), ctx);
    owner.setProperty("badgeOfAssess", QVariant::fromValue<qint64>(0));
    viaProperty.checkUpdatesOfAssess();
    ASSERT_TRUE(waitFor([&] { return viaProperty.pendingChecks() == 0; }));
    EXPECT_EQ(owner.property("badgeOfAssess").toLongLong(), 1);
    EXPECT_STREQ(CSPavoBadgeChecks::badgePropertyName(5), "badgeOfChating");
    EXPECT_EQ(CSPavoBadgeChecks::badgePropertyName(7), nullptr);
}

}  // namespace

#else

// Without the peer, the suite reports a single skipped test.
TEST(BadgeChecks, NeedTheKindergartenPeer) { GTEST_SKIP() << "built without peers/kindergarten"; }

#endif
