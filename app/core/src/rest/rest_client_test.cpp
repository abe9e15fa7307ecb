// The REST client against the local kindergarten peer over HTTPS on loopback.
#include <gtest/gtest.h>

#if PAVO_HAVE_KINDERGARTEN_PEER

#include "pavo/appcore/CSLatestBuildApi.h"
#include "pavo/appcore/CSPavoPreferences.h"
#include "pavo/appcore/CSPavoSchoolDayRecords.h"
#include "pavo/appcore/WFHttpClient.h"
#include "pavo/appcore/WFOfferRecords.h"
#include "pavo/appcore/WFIMTokenData.h"
#include "rest/CSQtHttpTransport.h"

#include "peers_kindergarten/kindergarten_peer.h"
#include "peers_kindergarten/test_ca.h"
#include "peers_kindergarten/testing/TestPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <thread>

namespace kg = peers::kindergarten;

namespace {

// Runs the Qt event loop until `condition` holds or the time is up.
template <class F>
bool waitFor(F condition, int timeoutMs = 10000) {
    // qWaitFor keeps processing events while it polls, so replies delivered through the event loop
    // can arrive during the wait. It returns false when the time runs out.
    return QTest::qWaitFor(condition, timeoutMs);
}

// Answers the client's host queries with whatever the test put in its fields, and records sign-in
// redirects and alerts instead of acting on them.
struct TestHost : WFHttpClientHost {
    // login and relationship start empty; signIn fills both.
    std::shared_ptr<CSPavoLoginInfo> login;
    std::shared_ptr<CSPavoRelationshipInfo> relationship;
    QString channelId, userId;
    // Counts the client's requests to return to sign-in. Tests wait on it where no callback will
    // ever come.
    int gotoLoginCount = 0;
    QStringList alerts;

    std::shared_ptr<CSPavoLoginInfo> loginInfo() const override { return login; }
    std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const override { return relationship; }
    QString pushChannelId() const override { return channelId; }
    QString pushUserId() const override { return userId; }
    void gotoLoginProcess() override { ++gotoLoginCount; }
    void alert(const QString& text) override { alerts << text; }
};

// The outcome of one request.
struct Outcome {
    // The callbacks set succeeded or failed, so done() tells whether either ran. Tests that expect
    // no callback check that done() stays false.
    bool succeeded = false;
    bool failed = false;
    QVariant reply;
    WFHttpError error;
    WFRequestOperationPtr operation;
    bool done() const { return succeeded || failed; }
    // The lambdas capture this, so the Outcome must stay alive until its request has finished or
    // been dropped.
    WFHttpSuccess onSuccess() {
        return [this](const WFRequestOperationPtr& op, const QVariant& r) {
            succeeded = true;
            operation = op;
            reply = r;
        };
    }
    WFHttpFailure onFailure() {
        return [this](const WFRequestOperationPtr& op, const WFHttpError& e) {
            failed = true;
            operation = op;
            error = e;
        };
    }
};

// Fills a kg::Fault field by field. The tests pass std::nullopt for the parts they do not set, as
// in the pure delays used for timeouts and cancellation.
kg::Fault fault(std::optional<int> status, std::optional<std::string> body,
                std::optional<std::string> contentType = std::nullopt, int delayMs = 0) {
    kg::Fault f;
    f.status = status;
    f.body = std::move(body);
    f.contentType = std::move(contentType);
    f.delay = std::chrono::milliseconds(delayMs);
    return f;
}

// A body that is not a JSON object gives an empty QJsonObject, so a comparison with an expected
// body fails instead of crashing.
QJsonObject parseObject(const std::string& body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

class PeerFixture : public ::testing::Test {
protected:
    // Each test gets a fresh peer and a fresh client, so faults, logged requests and cookies never
    // carry over between tests.
    void SetUp() override {
        kg::PeerSettings s;
        s.threadsPerHost = 2;
        s.requireClientHeaders = true;
        peer = kg::testing::startPeer(s);
        school = peer->schoolId();
        host = std::make_shared<TestHost>();
        // The client trusts the peer's test CA through extraCaFile. Tests that need another trust
        // setup build their own client with makeClient.
        client = makeClient(QString::fromStdString(kg::testing::caPath()));
    }
    void TearDown() override {
        // The client goes first, while the peer it talks to is still running.
        client.reset();
        peer.reset();
    }

    std::unique_ptr<WFHttpClient> makeClient(const QString& caFile, double timeout = 10.0) {
        WFHttpClientSettings s = WFHttpClientSettings::defaults();
        // Each kg::Host gets its own base URL, so the peer's per-host logs show which host a
        // request reached.
        s.serviceBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Service)));
        s.uploadBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Upload)));
        s.downloadBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Download)));
        s.lookupBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Lookup)));
        s.distributionBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Distribution)));
        s.extraCaFile = caFile;
        // The golden test expects this value in the versioncode header of service requests.
        s.versionCode = "2.8.0";
        s.timeoutSeconds = timeout;
        return std::make_unique<WFHttpClient>(s, host);
    }

    // Signs in the paid demo parent (the session cookie lands in the jar) and
    // installs the login and the relationship of her first child.
    void signIn() {
        Outcome o;
        // The demo account's phone and password must match the peer's data.
        client->reqLogin("13800000001", "pavo1001", o.onSuccess(), o.onFailure());
        ASSERT_TRUE(waitFor([&] { return o.done(); }));
        ASSERT_TRUE(o.succeeded) << o.error.localizedDescription.toStdString();
        // error_code 0 is the peer's success marker in the body; the HTTP layer alone would accept
        // any JSON reply.
        ASSERT_EQ(o.reply.toMap().value("error_code").toInt(), 0);
        // The login and the relationship are built by hand to match the peer's demo data, so later
        // requests carry ids the peer knows, such as parent p1001 and child c2001.
        host->login = std::make_shared<CSPavoLoginInfo>();
        host->login->setAccountName("13800000001");
        host->login->setAccessToken("demo-token-13800000001");
        host->login->setSchoolId(school);
        // "paid" matches the paid demo parent signed in above.
        host->login->setMemberStatus("paid");
        auto parent = std::make_shared<CSPavoParentInfo>();
        parent->setParentId("p1001");
        parent->setSchoolId(school);
        parent->setName("王丽");
        parent->setPhone("13800000001");
        parent->setPortrait("https://m/p.jpg");
        parent->setGender(1);
        parent->setBirthday("1986-04-12");
        parent->setTimestamp(1400000000.0);
        parent->setMemberStatus(1);
        parent->setStatus(1);
        auto child = std::make_shared<CSPavoChildInfo>();
        child->setChildId("c2001");
        child->setName("王小宝");
        child->setNick("小宝");
        child->setBirthday("2022-03-20");
        child->setGender(1);
        child->setPortrait("https://m/c.jpg");
        child->setClassId(11);
        child->setClassName("小一班");
        host->relationship = std::make_shared<CSPavoRelationshipInfo>();
        host->relationship->setParent(parent);
        host->relationship->setChild(child);
        host->relationship->setCard("0001234501");
        host->relationship->setRelationship("妈妈");
        host->relationship->setUid(3001);
        // The log is cleared so that tests count only their own requests, not the sign-in.
        peer->clearLog();
    }

    // Starts a request and pumps events until a callback fires. A timeout is recorded as a test
    // failure, but the Outcome is still returned with done() false.
    Outcome run(const std::function<WFRequestOperationPtr(WFHttpClient&, WFHttpSuccess, WFHttpFailure)>& call) {
        Outcome o;
        // The callbacks point at o, which stays alive here until waitFor returns.
        call(*client, o.onSuccess(), o.onFailure());
        EXPECT_TRUE(waitFor([&] { return o.done(); }));
        return o;
    }

    std::unique_ptr<kg::KindergartenPeer> peer;
    std::shared_ptr<TestHost> host;
    std::unique_ptr<WFHttpClient> client;
    qint64 school = 0;
};

using Call = std::function<WFRequestOperationPtr(WFHttpClient&, WFHttpSuccess, WFHttpFailure)>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One row per client operation: the call, the host it must reach, and the exact method, raw path,
// query and JSON body the peer must log.
struct Golden {
    const char* name;
    Call call;
    kg::Host host;
    const char* method;
    std::string rawPath;
    // The decoded query items in the order the peer logged them; the comparison is exact, so the
    // order counts.
    Pairs query;
    // The JSON body; a null value means no body at all.
    QJsonValue body;
    QStringList volatileKeys = {};  // body keys whose value changes (checked to be integers)
    // false for rows whose reply the peer refuses; their request is still checked in full.
    bool expectSuccess = true;
};

// Runs each row against the signed-in client and compares what the peer logged. The request's
// shape is checked even for rows expected to fail.
TEST_F(PeerFixture, EveryOperationSendsTheGoldenRequest) {
    signIn();
    const QString s = QString::number(school);
    // The school id as text, used to build the expected paths.
    const std::string sp = std::to_string(school);
    // Push ids are set so the bind row sends them; the unbind row shows they are still sent empty
    // there.
    host->channelId = "ch-1";
    host->userId = "user-1";
    // The news record only needs its id, 7001, which the mark-read and read-status rows put in
    // their paths.
    CSPavoNewsInfo news;
    news.setNewsId(7001);
    // The activity is built from a map so the enrollment rows have activity 4101, agent 60 and
    // contractor 4001 for their paths and bodies.
    auto activity = WFActivityData::instanceWithDictionary(
        QVariantMap{{"id", 4101}, {"agent_id", 60}, {"contractor_id", 4001}, {"title", "x"}});
    ASSERT_TRUE(activity);
    // The signed-in parent's record as JSON, which the mark-read row must send.
    const QJsonObject parentBody{{"school_id", school},        {"name", "王丽"},        {"phone", "13800000001"},
                                 {"portrait", "https://m/p.jpg"}, {"gender", 1},          {"birthday", "1986-04-12"},
                                 {"parent_id", "p1001"},       {"timestamp", 1400000000.0}, {"member_status", 1},
                                 {"status", 1}};
    // The card rows send only the parent's phone, the child's id and the uid, plus the
    // relationship text that withRel adds.
    const QJsonObject cardParts{{"parent", QJsonObject{{"phone", "13800000001"}}},
                                {"child", QJsonObject{{"child_id", "c2001"}}},
                                {"id", 3001}};
    // Copies cardParts and adds the relationship text; the odd-card row expects an empty one.
    auto withRel = [&](const char* rel) {
        QJsonObject o = cardParts;
        o.insert("relationship", rel);
        return o;
    };
    // 500 ms past a whole second shows that the history query sends milliseconds: it must appear
    // as from=1400000000500.
    const QDateTime historyFrom = QDateTime::fromMSecsSinceEpoch(1400000000500);

    // Rows marked false still check their request: the odd card id is refused, and the demo parent
    // is already enrolled.
    std::vector<Golden> table = {
        {"check phone", [](WFHttpClient& c, auto ok, auto ko) { return c.reqCheckPhoneNum("13800000001", ok, ko); },
         kg::Host::Service, "POST", "/checkphonenum.do", {}, QJsonObject{{"phonenum", "13800000001"}}},
        {"sms code", [](WFHttpClient& c, auto ok, auto ko) { return c.reqGetSmsCode("13900000009", ok, ko); },
         kg::Host::Service, "GET", "/ws/verify/phone/13900000009", {}, QJsonValue()},
        {"bind phone", [](WFHttpClient& c, auto ok, auto ko) { return c.reqBindPhone("13900000009", "246810", ok, ko); },
         kg::Host::Service, "POST", "/ws/verify/phone/13900000009", {},
         QJsonObject{{"phone", "13900000009"}, {"code", "246810"}}},
        {"reset", [](WFHttpClient& c, auto ok, auto ko) { return c.reqResetPswd("13800000002", "246810", "pw2", ok, ko); },
         kg::Host::Service, "POST", "/resetpwd.do", {},
         QJsonObject{{"account_name", "13800000002"}, {"authcode", "246810"}, {"new_password", "pw2"}}},
        {"feedback", [](WFHttpClient& c, auto ok, auto ko) { return c.reqSendFeedback("13800000001", "好", ok, ko); },
         kg::Host::Service, "POST", "/feedback", {},
         QJsonObject{{"phone", "13800000001"}, {"content", "好"}, {"source", "ios_parent"}}},
        {"family", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetFamilyRelationship("13800000001", school, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/relationship", {{"parent", "13800000001"}}, QJsonValue()},
        {"child family", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetChildRelationship("c2001", school, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/relationship", {{"child", "c2001"}}, QJsonValue()},
        {"update child",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqUpdateChildInfo(*host->relationship->child(), school, ok, ko); },
         kg::Host::Service, "POST", "/kindergarten/" + sp + "/child/c2001", {},
         QJsonObject{{"name", "王小宝"}, {"nick", "小宝"}, {"birthday", "2022-03-20"}, {"gender", 1},
                     {"portrait", "https://m/c.jpg"}, {"class_id", 11}, {"child_id", "c2001"}, {"class_name", "小一班"}}},
        {"update parent",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqUpdateParentInfo(*host->relationship->parent(), school, ok, ko); },
         kg::Host::Service, "POST", "/kindergarten/" + sp + "/parent", {},
         QJsonObject{{"parent_id", "p1001"}, {"school_id", school}, {"name", "王丽"}, {"phone", "13800000001"},
                     {"portrait", "https://m/p.jpg"}, {"gender", 1}, {"birthday", "1986-04-12"}}},
        {"bind card", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqBindCardOfKindergarten(school, "0001234501", ok, ko); },
         kg::Host::Service, "POST", "/kindergarten/" + sp + "/relationship/0001234501", {}, withRel("妈妈")},
        {"update card, odd card text",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqUpdateCard("a/b?c#..%", QString(), school, ok, ko); },
         kg::Host::Service, "POST", "/kindergarten/" + sp + "/relationship/a%2Fb%3Fc%23..%25", {}, withRel(""),
         {}, false},
        {"update card, no card yet",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqUpdateCard(QString(), "外婆", school, ok, ko); },
         kg::Host::Service, "POST", "/kindergarten/" + sp + "/relationship/", {}, withRel("外婆")},
        {"invite code", [](WFHttpClient& c, auto ok, auto ko) { return c.reqGetInviteCodeWithHost("13800000001", "13700000099", ok, ko); },
         kg::Host::Service, "POST", "/api/v5/invitation_code/13800000001", {},
         QJsonObject{{"host", "13800000001"}, {"invitee", "13700000099"}}},
        {"invitation",
         [=, this](WFHttpClient& c, auto ok, auto ko) {
             // The expected from block differs from parentBody: gender 0, an empty birthday,
             // timestamp 1400000.0, and company, created_at and id present.
             return c.reqCreateInvitationOfKindergarten(school, "13700000099", "李四", "爷爷", "135790", ok, ko);
         },
         kg::Host::Service, "POST", "/api/v5/kindergarten/" + sp + "/invitation", {},
         QJsonObject{{"from", QJsonObject{{"parent_id", "p1001"}, {"school_id", school}, {"name", "王丽"},
                                          {"phone", "13800000001"}, {"portrait", "https://m/p.jpg"}, {"gender", 0},
                                          {"birthday", ""}, {"timestamp", 1400000.0}, {"member_status", 1},
                                          {"status", 1}, {"company", ""}, {"created_at", 0}, {"id", 0}}},
                     {"to", QJsonObject{{"phone", "13700000099"}, {"name", "李四"}, {"relationship", "爷爷"}}},
                     {"code", QJsonObject{{"phone", "13700000099"}, {"code", "135790"}}}}},
        {"news, no bounds", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetNewsOfKindergarten(school, 0, -1, -1, -1, ok, ko); },
         kg::Host::Service, "GET", "/api/v2/kindergarten/" + sp + "/news", {{"tag", "1"}}, QJsonValue()},
        {"news, bounds",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetNewsOfKindergarten(school, 5, -1, 1400000000000, 20, ok, ko); },
         kg::Host::Service, "GET", "/api/v2/kindergarten/" + sp + "/news",
         {{"class_id", "5"}, {"to", "1400000000000"}, {"most", "20"}, {"tag", "1"}}, QJsonValue()},
        {"mark read", [=, this, &news](WFHttpClient& c, auto ok, auto ko) { return c.reqMarkAsRead(news, *host->relationship->parent(), ok, ko); },
         kg::Host::Service, "POST", "/api/v2/kindergarten/" + sp + "/news/7001/reader", {}, parentBody},
        {"read status",
         [=, this, &news](WFHttpClient& c, auto ok, auto ko) { return c.reqQueryReadStatusOf(news, *host->relationship->parent(), ok, ko); },
         kg::Host::Service, "GET", "/api/v2/kindergarten/" + sp + "/news/7001/reader/p1001", {}, QJsonValue()},
        {"cookbook", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetCookbooksOfKindergarten(school, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/cookbook", {}, QJsonValue()},
        {"assignments",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetAssignmentsOfKindergarten(school, 11, 1, 8005, 25, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/assignment",
         {{"class_id", "11"}, {"from", "1"}, {"to", "8005"}, {"most", "25"}}, QJsonValue()},
        {"schedule", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetSchedulesOfKindergarten(school, 11, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/class/11/schedule", {}, QJsonValue()},
        {"school", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetSchoolInfoOfKindergarten(school, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/detail", {}, QJsonValue()},
        {"card swipes",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetCheckInOutLogOfChild(*host->relationship->child(), school, 1.5, -1, 10, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/child/c2001/dailylog", {{"from", "1500"}, {"most", "10"}},
         QJsonValue()},
        {"assessments",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetAssessesOfChild(*host->relationship->child(), school, -1, -1, 1, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/child/c2001/assess", {{"most", "1"}}, QJsonValue()},
        {"bus", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetBusLocationOfKindergarten(school, "c2002", ok, ko); },
         kg::Host::Service, "GET", "/api/v2/kindergarten/" + sp + "/last_bus_location/c2002", {}, QJsonValue()},
        {"config", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetConfigOfKindergarten(school, ok, ko); },
         kg::Host::Service, "GET", "/api/v2/school_config/" + sp, {}, QJsonValue()},
        {"history list",
         [=, this](WFHttpClient& c, auto ok, auto ko) {
             // With no upper bound, only from goes into the query.
             return c.reqGetHistoryListOfKindergarten(school, "c2001", historyFrom, std::nullopt, ok, ko);
         },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/history/c2001/record", {{"from", "1400000000500"}}, QJsonValue()},
        {"post history",
         [=, this](WFHttpClient& c, auto ok, auto ko) {
             // Empty content is still sent as "". The expected body has only the two image entries
             // under medium and no video entry.
             return c.reqPostHistoryOfKindergarten(school, "c2001", QString(), {"https://m/1.jpg", "https://m/2.jpg"},
                                                   "https://m/v.mp4", ok, ko);
         },
         kg::Host::Service, "POST", "/kindergarten/" + sp + "/history/c2001/record", {},
         QJsonObject{{"topic", "c2001"}, {"content", ""},
                     {"medium", QJsonArray{QJsonObject{{"url", "https://m/1.jpg"}, {"type", "image"}},
                                           QJsonObject{{"url", "https://m/2.jpg"}, {"type", "image"}}}},
                     {"sender", QJsonObject{{"id", "p1001"}, {"type", "p"}}}}},
        {"post history, nothing",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqPostHistoryOfKindergarten(school, "c2001", "文字", {}, "", ok, ko); },
         kg::Host::Service, "POST", "/kindergarten/" + sp + "/history/c2001/record", {},
         QJsonObject{{"topic", "c2001"}, {"content", "文字"}, {"medium", QJsonArray{}},
                     {"sender", QJsonObject{{"id", "p1001"}, {"type", "p"}}}}},
        {"delete history",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqDeleteHistoryOfKindergarten(school, "c2001", 9103, ok, ko); },
         kg::Host::Service, "DELETE", "/kindergarten/" + sp + "/history/c2001/record/9103", {}, QJsonValue()},
        {"share token",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetShareTokenOfKindergarten(school, "c2001", 9101, ok, ko); },
         kg::Host::Service, "POST", "/api/v3/kindergarten/" + sp + "/history/c2001/record/9101/share", {}, QJsonValue()},
        {"upload token", [](WFHttpClient& c, auto ok, auto ko) { return c.reqGetUploadTokenWithKey("a b/c.jpg", ok, ko); },
         kg::Host::Service, "GET", "/ws/fileToken", {{"bucket", "wrenfold"}, {"key", "a b/c.jpg"}}, QJsonValue()},
        {"teachers, school", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetTeachersOfKindergarten(school, 0, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/employee", {}, QJsonValue()},
        {"teachers, class", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetTeachersOfKindergarten(school, 3, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/class/3/manager", {}, QJsonValue()},
        {"relationships, school", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetRelationshipsOfKindergarten(school, 0, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/relationship", {}, QJsonValue()},
        {"relationships, class", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetRelationshipsOfKindergarten(school, 11, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/relationship", {{"class_id", "11"}}, QJsonValue()},
        {"employees", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetEmployeeListOfKindergarten(school, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/employee", {}, QJsonValue()},
        {"classes", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetClassesOfKindergarten(school, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/class", {}, QJsonValue()},
        {"join group", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqIMJoinGroupOfKindergarten(school, 11, ok, ko); },
         kg::Host::Service, "POST", "/api/v7/kindergarten/" + sp + "/class_im_group/11/user", {}, QJsonObject{}},
        {"video member", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetVideoMemberOfKindergarten(school, "p1001", ok, ko); },
         kg::Host::Service, "GET", "/api/v1/kindergarten/" + sp + "/video_member/p1001", {}, QJsonValue()},
        {"default video member", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetDefaultVideoMemberOfKindergarten(school, ok, ko); },
         kg::Host::Service, "GET", "/api/v1/kindergarten/" + sp + "/video_member/default", {}, QJsonValue()},
        {"video members", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetVideoMemberListOfKindergarten(school, ok, ko); },
         kg::Host::Service, "GET", "/api/v1/kindergarten/" + sp + "/video_member", {}, QJsonValue()},
        {"topic messages", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetTopicMsgsOfKindergarten(school, -1, -1, 1, ok, ko); },
         kg::Host::Service, "GET", "/kindergarten/" + sp + "/session/c2001/record", {{"most", "1"}}, QJsonValue()},
        {"send topic message",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqSendTopicMsg("你好", QString(), QString(), school, 5, ok, ko); },
         kg::Host::Service, "POST", "/kindergarten/" + sp + "/session/c2001/record", {{"retrieve_recent_from", "5"}},
         QJsonObject{{"topic", "c2001"}, {"content", "你好"}, {"media", QJsonObject{{"url", ""}, {"type", ""}}},
                     {"sender", QJsonObject{{"id", "p1001"}, {"type", "p"}}}},
         {"timestamp"}},
        {"delete topic message", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqDeleteTopicMsgsOfKindergarten(school, 6001, ok, ko); },
         kg::Host::Service, "DELETE", "/kindergarten/" + sp + "/session/c2001/record/6001", {}, QJsonValue()},
        {"send chat message",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqSendChatingMsg("hi", "img/a.jpg", school, -1, ok, ko); },
         kg::Host::Service, "POST", "/kindergarten/" + sp + "/conversation/13800000001", {},
         QJsonObject{{"phone", "13800000001"}, {"content", "hi"},
                     {"image", QString::fromStdString(peer->baseUrl(kg::Host::Service)) + "/img/a.jpg"}, {"sender", ""}},
         {"timestamp"}},
        {"activities", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetActivityListOfKindergarten(school, -1, -1, -1, ok, ko); },
         kg::Host::Service, "GET", "/api/v4/kindergarten/" + sp + "/activity", {}, QJsonValue()},
        {"contractors",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetContractorListOfKindergarten(school, -1, 0, -1, 10, ok, ko); },
         kg::Host::Service, "GET", "/api/v4/kindergarten/" + sp + "/contractor", {{"from", "0"}, {"most", "10"}}, QJsonValue()},
        {"contractor activities",
         [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetActivityListOfKindergarten(school, 4001, -1, -1, 5, ok, ko); },
         kg::Host::Service, "GET", "/api/v4/kindergarten/" + sp + "/contractor/4001/activity", {{"most", "5"}}, QJsonValue()},
        {"enrollment", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqGetEnrollmentOfKindergarten(school, *activity, ok, ko); },
         kg::Host::Service, "GET", "/api/v4/kindergarten/" + sp + "/activity/4101/parent/p1001/enrollment", {}, QJsonValue()},
        {"enroll", [=, this](WFHttpClient& c, auto ok, auto ko) { return c.reqPostEnrollmentOfKindergarten(school, *activity, ok, ko); },
         kg::Host::Service, "POST", "/api/v4/kindergarten/" + sp + "/activity/4101/enrollment", {},
         QJsonObject{{"agent_id", 60}, {"activity_id", 4101}, {"school_id", school}, {"parent_id", "p1001"},
                     {"contact", "13800000001"}, {"name", "王丽"}},
         {}, false /* already enrolled in the demo data */},
        {"store lookup", [](WFHttpClient& c, auto ok, auto ko) { return c.reqCheckITunesUpdates("1000000001", ok, ko); },
         kg::Host::Lookup, "POST", "/lookup", {}, QJsonObject{{"id", "1000000001"}}},
        {"bind", [](WFHttpClient& c, auto ok, auto ko) { return c.reqReceiveBindInfo("13800000001", ok, ko); },
         kg::Host::Service, "POST", "/api/v1/binding", {},
         QJsonObject{{"phonenum", "13800000001"}, {"user_id", "user-1"}, {"channel_id", "ch-1"},
                     {"access_token", "demo-token-13800000001"}, {"device_type", "ios"}}},
        {"unbind", [](WFHttpClient& c, auto ok, auto ko) { return c.reqUnbindWithSuccess(ok, ko); },
         kg::Host::Service, "POST", "/api/v1/binding", {},
         QJsonObject{{"phonenum", "13800000001"}, {"user_id", ""}, {"channel_id", ""},
                     {"access_token", "demo-token-13800000001"}, {"device_type", "ios"}}},
        {"change password", [](WFHttpClient& c, auto ok, auto ko) { return c.reqChangePassword("newpw1", "pavo1001", ok, ko); },
         kg::Host::Service, "POST", "/changepwd.do", {},
         QJsonObject{{"account_name", "13800000001"}, {"old_password", "pavo1001"}, {"new_password", "newpw1"}}},
    };

    // Each row starts with an empty log, so exactly one logged request on the row's host shows one
    // request and no retry.
    for (const Golden& g : table) {
        SCOPED_TRACE(g.name);
        peer->clearLog();
        // run waits up to the default 10 s; a row that never answers fails there and again on
        // done().
        Outcome o = run(g.call);
        ASSERT_TRUE(o.done());
        if (g.expectSuccess) {
            EXPECT_TRUE(o.succeeded) << o.error.localizedDescription.toStdString();
        }
        // No row may be answered as an expired session, so the count must stay 0 through the whole
        // table.
        EXPECT_EQ(host->gotoLoginCount, 0);
        // requests(g.host) lists only that host, so a lookup row also shows that nothing went to
        // the service host.
        auto logged = peer->requests(g.host);
        ASSERT_EQ(logged.size(), 1u);
        const kg::LoggedRequest& r = logged.front();
        EXPECT_EQ(r.method, g.method);
        EXPECT_EQ(r.rawPath, g.rawPath);
        EXPECT_EQ(r.queryItems, g.query);
        // A null body means no body at all, and a POST without a body must also carry no
        // Content-Type header, as in the share-token row.
        if (g.body.isNull()) {
            EXPECT_TRUE(r.body.empty()) << r.body;
            EXPECT_FALSE(r.hasHeader("Content-Type") && r.method == "POST") << r.header("Content-Type");
        } else {
            // A JSON body must be labelled exactly "application/json", with no charset parameter.
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            QJsonObject sent = parseObject(r.body);
            // Volatile keys must be numbers above 1400000000000 and are then removed, so the rest
            // of the body can be compared exactly.
            for (const QString& key : g.volatileKeys) {
                EXPECT_TRUE(sent.value(key).isDouble()) << key.toStdString();
                EXPECT_GT(sent.value(key).toInteger(), 1400000000000LL);
                sent.remove(key);
            }
            // Whole objects are compared, so an extra or a missing key fails just like a wrong
            // value.
            EXPECT_EQ(sent, g.body.toObject()) << r.body;
        }
        // Only service requests carry versioncode and source; the lookup host must get neither.
        if (g.host == kg::Host::Service) {
            EXPECT_EQ(r.header("versioncode"), "2.8.0");
            EXPECT_EQ(r.header("source"), "ios");
        } else {
            EXPECT_FALSE(r.hasHeader("versioncode"));
            EXPECT_FALSE(r.hasHeader("source"));
        }
    }
}

// The push ids go out as a pair: unless both channel and user id are set, both are sent empty. The
// access token comes from the login when there is one and is empty otherwise.
TEST_F(PeerFixture, BindingSendsBothPushIdsOrNeither) {
    struct Case {
        QString channel, user;
        bool withToken;
        QJsonObject expected;
    } cases[] = {
        {"", "", true, QJsonObject{{"user_id", ""}, {"channel_id", ""}, {"access_token", "demo-token-13900000003"}}},
        {"ch", "", true, QJsonObject{{"user_id", ""}, {"channel_id", ""}, {"access_token", "demo-token-13900000003"}}},
        {"", "u", false, QJsonObject{{"user_id", ""}, {"channel_id", ""}, {"access_token", ""}}},
        {"ch", "u", false, QJsonObject{{"user_id", "u"}, {"channel_id", "ch"}, {"access_token", ""}}},
    };
    for (const Case& c : cases) {
        host->channelId = c.channel;
        host->userId = c.user;
        // The login is reset each round, so a case without withToken really has no login.
        host->login.reset();
        if (c.withToken) {
            host->login = std::make_shared<CSPavoLoginInfo>();
            host->login->setAccessToken("demo-token-13900000003");
        }
        peer->clearLog();
        // The operation run returns is ignored; only the body logged by the peer matters here.
        run([](WFHttpClient& cl, auto ok, auto ko) { return cl.reqReceiveBindInfo("13900000003", ok, ko); });
        QJsonObject expected = c.expected;
        expected.insert("phonenum", "13900000003");
        expected.insert("device_type", "ios");
        EXPECT_EQ(parseObject(peer->lastRequest(kg::Host::Service)->body), expected);
    }
    // The release always sends empty push ids and the signed-in account.
    host->channelId = "ch";
    // Unbind ignores the push ids set here and takes phonenum from the login's account name. The
    // token is empty because this login has none.
    host->userId = "u";
    host->login = std::make_shared<CSPavoLoginInfo>();
    host->login->setAccountName("13900000003");
    run([](WFHttpClient& cl, auto ok, auto ko) { return cl.reqUnbindWithSuccess(ok, ko); });
    EXPECT_EQ(parseObject(peer->lastRequest(kg::Host::Service)->body),
              (QJsonObject{{"phonenum", "13900000003"}, {"user_id", ""}, {"channel_id", ""}, {"access_token", ""},
                           {"device_type", "ios"}}));
}

// An id of 2^53 + 1, which a double cannot represent, must come back exact. Null members of maps
// are removed at every depth.
TEST_F(PeerFixture, RepliesArriveParsedWithNestedNullsRemovedAndBigIdsExact) {
    signIn();
    // text/plain with a charset parameter is accepted, so this body is parsed as JSON.
    peer->setFault(kg::Host::Service, "GET", "/kindergarten/" + std::to_string(school) + "/cookbook",
                   fault(200,
                             R"([{"id": 9007199254740993, "a": null, "b": {"c": null, "d": [{"e": null, "f": 1}, null]}}])",
                             "text/plain; charset=utf-8"));
    Outcome o = run([&](WFHttpClient& c, auto ok, auto ko) { return c.reqGetCookbooksOfKindergarten(school, ok, ko); });
    ASSERT_TRUE(o.succeeded) << o.error.localizedDescription.toStdString();
    const QVariantMap item = o.reply.toList().value(0).toMap();
    // Going through a double would give 9007199254740992 here instead.
    EXPECT_EQ(item.value("id").toLongLong(), 9007199254740993LL);
    EXPECT_FALSE(item.contains("a"));
    const QVariantMap b = item.value("b").toMap();
    EXPECT_FALSE(b.contains("c"));
    const QVariantList d = b.value("d").toList();
    // The list keeps both entries: its null element is not dropped, only null map members are.
    ASSERT_EQ(d.size(), 2);
    EXPECT_EQ(d[0].toMap(), (QVariantMap{{"f", 1}}));
}

// Every bad reply must reach onFailure with the operation still giving the HTTP status and the raw
// body, and none may count as an expired session.
TEST_F(PeerFixture, BadRepliesReachTheFailureCallback) {
    signIn();
    const std::string path = "/kindergarten/" + std::to_string(school) + "/detail";
    struct Case {
        const char* name;
        kg::Fault fault;
        qint64 code;
        int status;
    } cases[] = {
        {"html", fault(200, "{\"a\":1}", "text/html"), -1016, 200},
        {"not json", fault(200, "{oops", "application/json"), 3840, 200},
        {"empty", fault(200, "", "application/json"), 3840, 200},
        {"scalar", fault(200, "42", "application/json"), 3840, 200},
        {"server error", fault(500, "{\"error_code\":9,\"error_msg\":\"坏了\"}", std::nullopt), -1011, 500},
        {"not found", fault(404, "{\"error_code\":1}", std::nullopt), -1011, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case puts its own fault on the same school-detail GET before running it.
        peer->setFault(kg::Host::Service, "GET", path, c.fault);
        Outcome o = run([&](WFHttpClient& cl, auto ok, auto ko) { return cl.reqGetSchoolInfoOfKindergarten(school, ok, ko); });
        ASSERT_TRUE(o.failed);
        // The codes follow judgeDocument: -1016 for text/html, 3840 for bad, empty or scalar JSON,
        // and -1011 for any status outside 200–299, whatever the body.
        EXPECT_EQ(o.error.code, c.code);
        EXPECT_FALSE(o.error.localizedDescription.isEmpty());
        EXPECT_EQ(o.operation->statusCode(), c.status);
        // The operation keeps the exact body even on failure. A fault without a body compares as
        // "".
        EXPECT_EQ(o.operation->responseData().toStdString(), c.fault.body.value_or(""));
    }
    EXPECT_EQ(host->gotoLoginCount, 0);
}

TEST_F(PeerFixture, SlowReplyTimesOut) {
    // Signed in under the usual limit, so a slow (sanitizer) build's handshake
    // and sign-in are not timed; only the slow request has the short one.
    signIn();
    // The transport is a child QObject of the client, so its timeout can be shortened after
    // sign-in.
    CSQtHttpTransport* transport = client->findChild<CSQtHttpTransport*>();
    ASSERT_NE(transport, nullptr);
    transport->setTimeoutSeconds(1.5);
    // The wildcard path delays every kindergarten GET by 4 s, past the 1.5 s limit.
    peer->setFault(kg::Host::Service, "GET", "/kindergarten/*", fault(std::nullopt, std::nullopt, std::nullopt, 4000));
    Outcome o = run([&](WFHttpClient& c, auto ok, auto ko) { return c.reqGetClassesOfKindergarten(school, ok, ko); });
    ASSERT_TRUE(o.failed);
    // -1001 is transportError's timeout code.
    EXPECT_EQ(o.error.code, -1001);
}

// After expiry the client asks the host for sign-in once, shows one alert, and runs neither
// callback of the request.
TEST_F(PeerFixture, SessionExpiryReturnsToSignInAndRunsNoCallback) {
    signIn();
    // The session from signIn becomes invalid, so the next service request is answered 401.
    peer->expireSessions();
    Outcome o;
    client->reqGetNewsOfKindergarten(school, 0, -1, -1, -1, o.onSuccess(), o.onFailure());
    ASSERT_TRUE(waitFor([&] { return host->gotoLoginCount == 1; }));
    // One more event pass gives a late callback a chance to run before done() is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(o.done());
    EXPECT_EQ(host->alerts, QStringList{"会话已经过期，请重新登录。"});
    // The 401 shows up in the peer's log, so the request was sent and refused, not stopped in the
    // client.
    EXPECT_EQ(peer->lastRequest(kg::Host::Service)->status, 401);

    // A fresh client has no session cookie either: the service refuses it.
    client = makeClient(QString::fromStdString(kg::testing::caPath()));
    // The same Outcome is reused; it must still be untouched after the second redirect.
    client->reqGetClassesOfKindergarten(school, o.onSuccess(), o.onFailure());
    ASSERT_TRUE(waitFor([&] { return host->gotoLoginCount == 2; }));
    EXPECT_FALSE(o.done());
}

// Binding with only an access token starts a session, and the cookie it sets goes with the next
// request without any signIn.
TEST_F(PeerFixture, SessionCookieFromBindingRidesWithLaterRequests) {
    host->login = std::make_shared<CSPavoLoginInfo>();
    host->login->setAccessToken("demo-token-13900000003");
    Outcome bind = run([](WFHttpClient& c, auto ok, auto ko) { return c.reqReceiveBindInfo("13900000003", ok, ko); });
    ASSERT_TRUE(bind.succeeded);
    // "free" shows that the reply came from the peer's account for this phone.
    EXPECT_EQ(bind.reply.toMap().value("member_status").toString(), "free");
    Outcome news = run([&](WFHttpClient& c, auto ok, auto ko) { return c.reqGetNewsOfKindergarten(school, 0, -1, -1, 1, ok, ko); });
    ASSERT_TRUE(news.succeeded);
    EXPECT_TRUE(peer->lastRequest(kg::Host::Service)->hasSession);
}

// An upload first fetches a token from the service, then posts a multipart form to the upload host
// whose parts must come in the order file, key, token.
TEST_F(PeerFixture, UploadChainSendsFileKeyTokenInOrder) {
    signIn();
    static const char kJpeg[] = "\xff\xd8\xff\xe0 not really a picture";
    // sizeof counts the terminating NUL, so 1 is subtracted to keep the bytes exactly as written.
    const QByteArray jpeg(kJpeg, sizeof kJpeg - 1);
    Outcome o = run([&](WFHttpClient& c, auto ok, auto ko) {
        return c.reqUploadToQiniu(jpeg, "history_img/1001/topic_c2001/1-2.jpg", "image/jpeg", ok, ko);
    });
    ASSERT_TRUE(o.succeeded) << o.error.localizedDescription.toStdString();
    // The success value is the upload host's reply, which names the stored object by its key.
    EXPECT_EQ(o.reply.toMap().value("name").toString(), "history_img/1001/topic_c2001/1-2.jpg");
    auto upload = peer->lastRequest(kg::Host::Upload);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->partNames(), (std::vector<std::string>{"file", "key", "token"}));
    EXPECT_EQ(upload->parts[0].filename, "history_img/1001/topic_c2001/1-2.jpg");
    EXPECT_EQ(upload->parts[0].contentType, "image/jpeg");
    // Upload requests carry no service headers, like the lookup row of the golden test.
    EXPECT_FALSE(upload->hasHeader("versioncode"));
    // The peer stores the bytes it received; they must equal the input byte for byte.
    EXPECT_EQ(peer->storedObject("history_img/1001/topic_c2001/1-2.jpg"), jpeg.toStdString());

    // A video with no type still sends the file part under its key.
    Outcome video = run([&](WFHttpClient& c, auto ok, auto ko) {
        // The file part's filename is the key and its value the raw bytes, both checked below
        // through parts[0].
        return c.reqUploadToQiniu("mp4 bytes", "history_video/1001/topic_c2001/1-3.mp4", "", ok, ko);
    });
    ASSERT_TRUE(video.succeeded);
    upload = peer->lastRequest(kg::Host::Upload);
    EXPECT_EQ(upload->parts[0].filename, "history_video/1001/topic_c2001/1-3.mp4");
    EXPECT_EQ(upload->parts[0].value, "mp4 bytes");
}

// Three failure routes of the upload chain: a token reply with a null token, a 401 from the upload
// host, and a 401 on the token request.
TEST_F(PeerFixture, UploadFailures) {
    signIn();
    // A token reply without a token: CSKit -8888 with the token request's operation, no upload.
    peer->setFault(kg::Host::Service, "GET", "/ws/fileToken", fault(200, "{\"error_code\":0,\"token\":null}"));
    WFRequestOperationPtr returned;
    Outcome o;
    // The returned operation is kept so that the failure's operation can be compared with it.
    returned = client->reqUploadToQiniu("x", "k.jpg", "image/jpeg", o.onSuccess(), o.onFailure());
    ASSERT_TRUE(waitFor([&] { return o.done(); }));
    ASSERT_TRUE(o.failed);
    EXPECT_EQ(o.error.domain, "CSKit");
    EXPECT_EQ(o.error.code, -8888);
    EXPECT_EQ(o.error.localizedDescription, "Invalid Token.");
    EXPECT_EQ(o.operation, returned);
    // No upload request is logged: the chain stopped after the token reply.
    EXPECT_TRUE(peer->requests(kg::Host::Upload).empty());
    // Normal replies come back before the next case.
    peer->clearFaults();

    // 401 from the upload host is an ordinary failure.
    peer->setFault(kg::Host::Upload, "POST", "/", fault(401, "{\"error\":\"bad token\"}"));
    Outcome denied = run([&](WFHttpClient& c, auto ok, auto ko) { return c.reqUploadToQiniu("x", "k.jpg", "image/jpeg", ok, ko); });
    ASSERT_TRUE(denied.failed);
    EXPECT_EQ(denied.operation->statusCode(), 401);
    // This failure comes from the upload request, an operation different from the one the first
    // case returned.
    EXPECT_NE(denied.operation, returned);
    EXPECT_EQ(host->gotoLoginCount, 0);

    // 401 on the token request returns to sign-in instead.
    peer->expireSessions();
    Outcome expired;
    client->reqUploadToQiniu("x", "k.jpg", "image/jpeg", expired.onSuccess(), expired.onFailure());
    ASSERT_TRUE(waitFor([&] { return host->gotoLoginCount == 1; }));
    // As with other expired sessions, no callback runs.
    EXPECT_FALSE(expired.done());
}

// With a CA that did not sign the peer's certificate, and with no extra CA file, every host must
// refuse the peer with -1202. The peer must log no request at all.
TEST_F(PeerFixture, PeerWithoutTheConfiguredCaIsRefusedEverywhere) {
    QTemporaryDir other;
    const kg::CaFiles otherCa = kg::makeTestCa(other.path().toStdString(), "Some Other CA");
    for (const QString& caFile : {QString::fromStdString(otherCa.certPath), QString()}) {
        client = makeClient(caFile);
        // One call for each kind of host: service sign-in, upload and lookup.
        std::vector<Call> calls = {
            [](WFHttpClient& c, auto ok, auto ko) { return c.reqLogin("13800000001", "pavo1001", ok, ko); },
            [](WFHttpClient& c, auto ok, auto ko) { return c.reqUploadQiniuWithData("x", "t", "k", "", ok, ko); },
            [](WFHttpClient& c, auto ok, auto ko) { return c.reqCheckITunesUpdates("1000000001", ok, ko); },
        };
        for (const Call& call : calls) {
            Outcome o = run(call);
            ASSERT_TRUE(o.failed);
            EXPECT_EQ(o.error.code, -1202);
        }
        // The latest-build query reports through its own info-and-error callback, so it is checked
        // apart from the calls above.
        std::shared_ptr<LatestBuildInfoData> info;
        std::optional<WFHttpError> error;
        bool done = false;
        CSLatestBuildApi::getLatestAppInfo(*client, "pavonest", "pavo-dist-token", [&](auto i, auto e) {
            info = i;
            error = e;
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; }));
        EXPECT_FALSE(info);
        // Here too the failure comes back as an error with no record.
        EXPECT_TRUE(error);
    }
    // requests() with no host covers every host; an empty log means no exchange reached HTTP.
    EXPECT_TRUE(peer->requests().empty());
}

// A certificate signed by the trusted CA but issued for other.example must still be refused, so
// the host name is checked as well as the chain.
TEST_F(PeerFixture, CertificateForAnotherHostNameIsRefused) {
    QTemporaryDir named;
    const kg::ServerCertFiles otherName =
        kg::issueServerCert(kg::testing::testCa(), named.path().toStdString(), {"other.example"}, "named");
    kg::PeerSettings s;
    s.certPath = otherName.certPath;
    s.keyPath = otherName.keyPath;
    s.threadsPerHost = 1;
    // Replacing peer destroys the fixture's peer; the client is rebuilt below to point at the new
    // peer's addresses.
    peer = std::make_unique<kg::KindergartenPeer>(s);
    // start is called by hand because this peer is built directly rather than through startPeer.
    peer->start();
    client = makeClient(QString::fromStdString(kg::testing::caPath()));
    Outcome o = run([](WFHttpClient& c, auto ok, auto ko) { return c.reqLogin("13800000001", "pavo1001", ok, ko); });
    ASSERT_TRUE(o.failed);
    EXPECT_EQ(o.error.code, -1202);
    EXPECT_TRUE(peer->requests().empty());
}

// The first lookup asks the service, and a second one for the same sender is answered from the
// cache before the call returns. An unknown sender type sends nothing, and a failed lookup adds
// nothing to the cache.
TEST_F(PeerFixture, SenderProfilesAreCachedAfterSuccessOnly) {
    signIn();
    CSPavoSenderInfo teacher;
    teacher.setSenderId("t5001");
    teacher.setType("t");
    int calls = 0;
    CSPavoSenderProfile got;
    auto first = client->reqGetSenderProfileOfKindergarten(school, teacher, [&](const CSPavoSenderProfile& p) {
        ++calls;
        got = p;
    });
    // An operation is returned, so a request went out.
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    ASSERT_TRUE(got.employee);
    EXPECT_EQ(got.employee->name(), "陈静");
    auto second = client->reqGetSenderProfileOfKindergarten(school, teacher, [&](const CSPavoSenderProfile&) { ++calls; });
    // A null operation means no request was made; the callback has already run synchronously.
    EXPECT_FALSE(second);
    EXPECT_EQ(calls, 2);  // answered before returning
    // Only one service request in total shows that the second lookup used the cache.
    EXPECT_EQ(peer->requests(kg::Host::Service).size(), 1u);

    CSPavoSenderInfo odd;
    odd.setSenderId("x1");
    odd.setType("x");
    // Sender type "x" gets no operation and, as the count below shows, no callback.
    EXPECT_FALSE(client->reqGetSenderProfileOfKindergarten(school, odd, [&](const CSPavoSenderProfile&) { ++calls; }));
    CSPavoSenderInfo missing;
    missing.setSenderId("p-none");
    missing.setType("p");
    // The type is "p", so a request is made, but the peer has no such parent and the lookup fails.
    ASSERT_TRUE(client->reqGetSenderProfileOfKindergarten(school, missing, [&](const CSPavoSenderProfile&) { ++calls; }));
    // The wait is on the peer's side because the failed lookup runs no callback to wait for.
    ASSERT_TRUE(peer->waitForRequests([](const kg::LoggedRequest& r) { return r.path.find("p-none") != std::string::npos; }, 1,
                                      std::chrono::seconds(5)));
    // Twenty short event passes give a late callback the chance to run before the count is
    // checked.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(calls, 2);
    // Only the teacher's profile is cached; the failed p-none lookup left nothing behind.
    EXPECT_EQ(client->cachedSenderProfileCount(), 1);
}

// Guards stop a call before any request: without a login the password change answers through
// onFailure, and without a current child the topic call returns null and calls neither callback.
TEST_F(PeerFixture, GuardsSendNothing) {
    // No signed-in account: the password change fails without a request.
    Outcome o = run([](WFHttpClient& c, auto ok, auto ko) { return c.reqChangePassword("a", "b", ok, ko); });
    EXPECT_TRUE(o.failed);
    // No current child: no topic messages, no callback.
    int called = 0;
    auto op = client->reqGetTopicMsgsOfKindergarten(school, -1, -1, 1, [&](auto, auto) { ++called; }, [&](auto, auto) { ++called; });
    // A null operation and, after an event pass, no callback at all.
    EXPECT_FALSE(op);
    QCoreApplication::processEvents();
    EXPECT_EQ(called, 0);
    // The peer's log is empty for both guards, so neither reached the network.
    EXPECT_TRUE(peer->requests().empty());
}

// A request started from a plain std::thread still runs its callback on the application's main
// thread, and only after the starting call has returned.
TEST_F(PeerFixture, CallbacksComeOnTheMainThreadAfterTheCallReturns) {
    signIn();
    QThread* callbackThread = nullptr;
    bool done = false;
    bool returned = false;
    bool returnedFirst = false;
    WFRequestOperationPtr op;
    std::thread worker([&] {
        op = client->reqGetActivityListOfKindergarten(school, -1, -1, -1, [&](auto, auto) {
            callbackThread = QThread::currentThread();
            returnedFirst = returned;
            done = true;
        }, nullptr);
        returned = true;
    });
    // Joining before waiting means returned is already true when the event loop delivers the
    // reply.
    worker.join();
    ASSERT_TRUE(op);
    ASSERT_TRUE(waitFor([&] { return done; }));
    // The callback's thread is compared with the application's thread, not the worker's.
    EXPECT_EQ(callbackThread, QCoreApplication::instance()->thread());
    EXPECT_TRUE(returnedFirst);
}

// Cancelling during a reply delayed by 2 s must call onFailure exactly once, with -999, and never
// onSuccess.
TEST_F(PeerFixture, CancelledRequestReportsAFailureOnce) {
    signIn();
    peer->setFault(kg::Host::Service, "GET", "/kindergarten/*", fault(std::nullopt, std::nullopt, std::nullopt, 2000));
    int failures = 0, successes = 0;
    auto op = client->reqGetClassesOfKindergarten(school, [&](auto, auto) { ++successes; }, [&](auto, auto e) {
        ++failures;
        // -999 is transportError's code for a cancelled request.
        EXPECT_EQ(e.code, -999);
    });
    // cancel() runs right after the call returns, before any event is processed, and isCancelled
    // is true at once.
    op->cancel();
    EXPECT_TRUE(op->isCancelled());
    ASSERT_TRUE(waitFor([&] { return failures == 1; }));
    EXPECT_EQ(successes, 0);
}

// A good token gives a record, and a wrong token gives an error. A sparse body gives a record
// whose missing fields are null. An HTML body fails with the parse code 3840, not with -1016 as
// the service calls would.
TEST_F(PeerFixture, LatestBuildQuery) {
    struct Result {
        bool done = false;
        std::shared_ptr<LatestBuildInfoData> info;
        std::optional<WFHttpError> error;
    };
    auto query = [&](const QString& token) {
        auto r = std::make_shared<Result>();
        CSLatestBuildApi::getLatestAppInfo(*client, "pavonest", token, [r](auto i, auto e) {
            r->info = i;
            r->error = e;
            r->done = true;
        });
        EXPECT_TRUE(waitFor([&] { return r->done; }));
        return r;
    };
    auto ok = query("pavo-dist-token");
    ASSERT_TRUE(ok->info);
    EXPECT_EQ(ok->info->version(), "29");
    EXPECT_EQ(ok->info->versionShort(), "2.9.0");
    ASSERT_TRUE(ok->info->binary());
    // fsize is an integer byte count, here 31457280 (30 MiB).
    EXPECT_EQ(ok->info->binary()->fsize(), 31457280);

    // The token holds & and =, so it must reach the peer as one query value rather than split into
    // two parameters.
    auto denied = query("wrong&token=1");  // an error body is no record
    EXPECT_FALSE(denied->info);
    ASSERT_TRUE(denied->error);
    EXPECT_EQ(peer->lastRequest(kg::Host::Distribution)->queryValue("api_token"), "wrong&token=1");

    peer->setFault(kg::Host::Distribution, "GET", "/apps/latest/pavonest", fault(200, R"({"version": 12, "binary": {"fsize": 3000}})"));
    auto sparse = query("pavo-dist-token");
    ASSERT_TRUE(sparse->info);
    // A numeric version, 12, is read back as the string "12".
    EXPECT_EQ(sparse->info->version(), "12");
    EXPECT_EQ(sparse->info->binary()->fsize(), 3000);
    // Fields missing from the body read as null strings, not as empty ones.
    EXPECT_TRUE(sparse->info->name().isNull());
    EXPECT_TRUE(sparse->info->installUrl().isNull());

    peer->setFault(kg::Host::Distribution, "GET", "/apps/latest/pavonest", fault(200, "<html>busy</html>", "text/html"));
    auto html = query("pavo-dist-token");
    EXPECT_FALSE(html->info);
    ASSERT_TRUE(html->error);
    EXPECT_EQ(html->error->code, 3840);
}

// A segment whose encoding holds "%1A".."%1F" is sent as it is, and the
// placeholders after it still get their own values.
TEST_F(PeerFixture, EncodedSegmentsAreNeverReadAsPlaceholders) {
    signIn();
    const std::string sp = std::to_string(school);
    // Both ends of the range named above: 0x1a and 0x1f encode to %1A and %1F.
    for (const char16_t control : {u'\x1a', u'\x1f'}) {
        const QString childId = QStringLiteral("c") + QChar(control) + QStringLiteral("9");
        const std::string encoded = control == u'\x1a' ? "c%1A9" : "c%1F9";
        peer->clearLog();
        Outcome o = run([&](WFHttpClient& c, auto ok, auto ko) {
            return c.reqDeleteHistoryOfKindergarten(school, childId, 77, ok, ko);
        });
        ASSERT_TRUE(o.done());
        auto logged = peer->requests(kg::Host::Service);
        ASSERT_EQ(logged.size(), 1u);
        // The path keeps the encoded id and still gets 77 for the record, so nothing inside the
        // encoding was read as a placeholder.
        EXPECT_EQ(logged.front().rawPath, "/kindergarten/" + sp + "/history/" + encoded + "/record/77");
    }
}

// fillPath percent-encodes each segment and puts segment N in place of %N exactly once, so %2
// inside a segment is not substituted again. A placeholder without a segment stays as written.
TEST(RestPath, EveryPlaceholderFilledOnceFromItsOwnSegment) {
    struct Case {
        QString format;
        QStringList segments;
        QString out;
    } cases[] = {
        {"/a/%1/b/%2/c/%3", {"x\x1a", "y", "7"}, "/a/x%1A/b/y/c/7"},
        {"/a/%1/b/%2", {"%2", "%1"}, "/a/%252/b/%251"},
        {"/a/%2/b/%1", {"one", "two"}, "/a/two/b/one"},
        {"/a/%1", {"a b/c"}, "/a/a%20b%2Fc"},
        {"/a/%1", {".."}, "/a/%2E%2E"},
        {"/%1/%2", {"甲", "+"}, "/%E7%94%B2/+"},
        {"/a/%1/%3", {"x"}, "/a/x/%3"},
    };
    // Traced: "/a/%1/%3" with the single segment "x" gives "/a/x/%3", "%2" becomes "%252", and
    // ".." becomes "%2E%2E".
    for (const Case& c : cases) {
        EXPECT_EQ(WFHttpClient::fillPath(c.format, c.segments), c.out) << c.format.toStdString();
    }
}

// urlFromPath keeps absolute http and https URLs, lowering the scheme, and joins anything else to
// the service base with one slash. Other schemes, such as file or javascript, are treated as
// relative paths.
TEST_F(PeerFixture, UrlFromPath) {
    // The service host's base URL, to which relative paths are joined.
    const QString base = QString::fromStdString(peer->baseUrl(kg::Host::Service));
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {"", ""},
        {"https://cdn.example/a/b.jpg?x=1", "https://cdn.example/a/b.jpg?x=1"},
        {"HTTP://cdn.example/p.png", "http://cdn.example/p.png"},
        {"photos/a.jpg", base + "/photos/a.jpg"},
        {"/photos/a.jpg", base + "/photos/a.jpg"},
        {"httpdocs/a.jpg", base + "/httpdocs/a.jpg"},
        {"javascript:alert(1)", base + "/javascript:alert(1)"},
        {"file:///etc/passwd", base + "/file:///etc/passwd"},
    };
    for (const Case& c : cases) {
        // toString is compared as exact text, including the lowered scheme and the single slash
        // between base and path.
        EXPECT_EQ(client->urlFromPath(c.in).toString(), c.out) << c.in.toStdString();
    }
    // An empty path gives an empty URL, not the service base.
    EXPECT_TRUE(client->urlFromPath("").isEmpty());
}

}  // namespace

#else

// Builds without the peer still register one skipped test.
TEST(RestClient, NeedsTheKindergartenPeer) { GTEST_SKIP() << "built without peers/kindergarten"; }

#endif
