// The session's start-up requests over the real REST client and a fake
// transport: what is sent, how replies update the engine, the session
// archive and the preferences, and which outcome the caller hears.
#include "pavo/appcore/CSPavoSessionStart.h"

#include "pavo/appcore/CSAppServices.h"
#include "pavo/appcore/CSPavoEngine.h"
#include "pavo/appcore/CSPavoReplyFields.h"
#include "pavo/appcore/WFSchoolConfigData.h"
#include "pavo/appcore/WFSessionDataModel.h"
#include "pavo/appcore/ports/MessagingPort.h"
#include "pavo/appcore/testing/FakeTransport.h"
#include "pavo/appcore/testing/IdleServices.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/UserDefaults.h>
#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>

namespace {

using pavo::testing::FakeTransport;

// Records the chat directory reloads into the shared event log.
class RecordingDataSource : public WFIMDataSource {
public:
    // Keeps a reference to the fixture's events list. The fixture destroys engine before its
    // members go, so the list outlives this source.
    explicit RecordingDataSource(QStringList& log) : log_(log) {}
    void reloadRelationships() override { log_ << "reloadRelationships"; }
    void reloadTeachers() override { log_ << "reloadTeachers"; }

private:
    QStringList& log_;
};

// Builds one relationship reply item. Passing false for withChild or withParent leaves out that
// sub-map, which makes the item incomplete; the parent is always p1 of school 93.
QVariantMap relationshipJson(qint64 uid, const QString& childId, qint64 classId, bool withChild = true,
                             bool withParent = true) {
    QVariantMap m{{"id", uid}, {"relationship", "妈妈"}};
    if (withParent) m.insert("parent", QVariantMap{{"parent_id", "p1"}, {"school_id", 93}});
    if (withChild) m.insert("child", QVariantMap{{"child_id", childId}, {"class_id", classId}});
    return m;
}

class SessionStartTest : public ::testing::Test {
protected:
    // Order matters here: home must be set before the preferences file under it, and the fake HTTP
    // client must be in services before the engine is made and setupHttpClient runs.
    SessionStartTest() {
        pavo::AppPaths::setHome(home.path());
        CSPavoPreferences::setDefaultPreferences(std::make_shared<CSPavoPreferences>(
            std::make_shared<pavo::UserDefaults>(home.path() + "/defaults.json")));
        auto services = pavo::testing::makeIdleServices();
        services->httpClient = pavo::testing::makeClient(http);
        services->imDataSource = std::make_shared<RecordingDataSource>(events);
        engine = std::make_unique<CSPavoEngine>(services);
        engine->setupPreferences();
        engine->setupHttpClient();
        auto login = std::make_shared<CSPavoLoginInfo>();
        // School 93 and this account name appear in the request paths and queries the tests check.
        login->setSchoolId(93);
        login->setAccountName("13800000000");
        engine->setLoginInfo(login);
        // Putting the engine's signal into events lets the tests check its order relative to the
        // handlers and the chat directory reloads.
        QObject::connect(engine.get(), &CSPavoEngine::currentRelationshipChanged,
                         [this](const QVariant&) { events << "currentRelationship"; });
    }
    ~SessionStartTest() override {
        // Invalidates the current session so the next test does not inherit it through
        // thisSession().
        if (auto session = WFSessionDataModel::thisSession()) session->invalidate();
        // The engine goes first, while the preferences and home it was set up with still exist.
        engine.reset();
        CSPavoPreferences::setDefaultPreferences(nullptr);
        pavo::AppPaths::setHome(QString());
    }

    CSPavoSessionStart& start() { return *engine->sessionStart(); }

    // A current session whose school configuration has class group chat on or off.
    std::shared_ptr<WFSessionDataModel> openSession(bool groupChat) {
        // The account name matches the login, so the engine sees this session as the current one.
        auto session = WFSessionDataModel::session("13800000000", "test");
        // The school configuration list carries a single schoolGroupChat entry whose value is the
        // text "true" or "false".
        session->setSchoolConfig(WFSchoolConfigData::instanceWithDictionary(QVariantMap{
            {"school_id", 93},
            {"config", QVariantList{QVariantMap{{"name", "schoolGroupChat"}, {"value", groupChat ? "true" : "false"}}}}}));
        return session;
    }

    // Loads the relationships, recording the outcome in `events`.
    void loadRelationships() {
        CSPavoSessionStart::RelationshipHandlers h;
        h.chosen = [this](const std::shared_ptr<CSPavoRelationshipInfo>& r) { events << QString("chosen %1").arg(r->uid()); };
        h.none = [this] { events << "none"; };
        h.failed = [this](const WFHttpError& e) { events << "failed " + e.localizedDescription; };
        // getRelationshipInfos returns false when nothing could be sent (see
        // NothingIsSentWithoutAClient). A failed ASSERT here only leaves this helper.
        ASSERT_TRUE(start().getRelationshipInfos(h));
    }

    // Video-member handlers that record every step in `events`.
    CSPavoSessionStart::VideoMemberHandlers recordingVideoHandlers() {
        CSPavoSessionStart::VideoMemberHandlers h;
        // Maps the demonstration flag to the word that the expected event lists use.
        auto which = [](bool demonstration) { return QString(demonstration ? "default" : "own"); };
        h.asking = [this, which](bool d) { events << "asking " + which(d); };
        h.loaded = [this, which](bool d, std::shared_ptr<CSPavoVideoMember> m) {
            // A null member is recorded as "none".
            events << "loaded " + which(d) + " " + (m ? m->account() : QString("none"));
        };
        h.failed = [this, which](bool d) { events << "failed " + which(d); };
        return h;
    }

    QTemporaryDir home;
    pavo::ScopedVirtualClock clock;
    // FakeTransport keeps every call by request name; the tests answer calls with succeed or fail
    // and find them with last, nth and count.
    std::shared_ptr<FakeTransport> http = std::make_shared<FakeTransport>();
    QStringList events;
    std::unique_ptr<CSPavoEngine> engine;
};

// The preference's stored uid picks the current relationship from those kept; when it is not among
// them, the first kept one is chosen.
TEST_F(SessionStartTest, TheStoredUidChoosesAmongCompleteRelationships) {
    struct Case {
        qint64 storedUid;
        qint64 chosen;
    };
    // 9 is stored and present; 7 is unknown and 0 means none: the first kept.
    for (const Case c : {Case{9, 9}, Case{7, 5}, Case{0, 5}}) {
        SCOPED_TRACE(c.storedUid);
        events.clear();
        // The stored uid is reset before each load, so each case starts from its own choice.
        engine->preferences()->setCurrentRelationshipUid(c.storedUid);
        loadRelationships();
        // last() is the most recent call of that name, which is this iteration's request.
        auto& call = http->last("reqGetFamilyRelationship");
        EXPECT_EQ(call.path(), "/kindergarten/93/relationship");
        // The parent query carries the login's account name.
        EXPECT_EQ(call.query("parent"), "13800000000");
        // Incomplete items come first so "the first" must skip them.
        http->succeed(call, QVariantList{relationshipJson(3, "c0", 2, false), relationshipJson(4, "c0", 2, true, false),
                                         relationshipJson(5, "c1", 3), "not a record", relationshipJson(9, "c2", 4)});
        ASSERT_TRUE(engine->currentRelationship());
        EXPECT_EQ(engine->currentRelationship()->uid(), c.chosen);
        QList<qint64> kept;
        for (const auto& r : engine->relationships()) kept << r->uid();
        EXPECT_EQ(kept, (QList<qint64>{5, 9}));
        // The choice is written back to the preferences, so the next load starts from it.
        EXPECT_EQ(engine->preferences()->currentRelationshipUid(), c.chosen);
        // The engine's observers first, then the caller, then the chat directory.
        EXPECT_EQ(events, (QStringList{"currentRelationship", QString("chosen %1").arg(c.chosen), "reloadRelationships",
                                       "reloadTeachers"}));
    }
}

// The first load chooses 5. Then a reply with only incomplete items, an empty list and an error
// map each report none: the list empties, but the current choice stays at 5.
TEST_F(SessionStartTest, NoCompleteRelationshipKeepsThePreviousChoice) {
    loadRelationships();
    http->succeed("reqGetFamilyRelationship", QVariantList{relationshipJson(5, "c1", 3)});
    events.clear();

    for (const QVariant& reply : {QVariant(QVariantList{relationshipJson(11, "c3", 4, false)}), QVariant(QVariantList{}),
                                  QVariant(QVariantMap{{"error_code", 1}})}) {
        SCOPED_TRACE(QJsonDocument::fromVariant(reply).toJson().toStdString());
        events.clear();
        loadRelationships();
        http->succeed("reqGetFamilyRelationship", reply);
        EXPECT_EQ(events, QStringList{"none"});
        // The relationship list is cleared even though the current choice is kept.
        EXPECT_TRUE(engine->relationships().isEmpty());
        ASSERT_TRUE(engine->currentRelationship());
        EXPECT_EQ(engine->currentRelationship()->uid(), 5);
    }

    events.clear();
    loadRelationships();
    // On a transport failure the failed handler receives the error's localizedDescription, and the
    // choice stays unchanged.
    http->fail("reqGetFamilyRelationship", 500, "服务器错误");
    EXPECT_EQ(events, QStringList{"failed 服务器错误"});
    EXPECT_EQ(engine->currentRelationship()->uid(), 5);
}

// With group chat on, one join request goes out per relationship's class. Only a successful join
// stores the tag made of school and class, and a stored tag stops later requests for that class.
TEST_F(SessionStartTest, EachClassGroupIsJoinedUntilItsTagIsStored) {
    auto session = openSession(true);
    const QVariantList family{relationshipJson(5, "c1", 3), relationshipJson(9, "c2", 3), relationshipJson(11, "c3", 4)};
    loadRelationships();
    http->succeed("reqGetFamilyRelationship", family);
    // Nothing is stored before a reply, so the shared class is asked twice.
    ASSERT_EQ(http->count("reqIMJoinGroupOfKindergarten"), 3u);
    EXPECT_EQ(http->nth("reqIMJoinGroupOfKindergarten", 0).path(), "/api/v7/kindergarten/93/class_im_group/3/user");
    EXPECT_EQ(http->nth("reqIMJoinGroupOfKindergarten", 0).method(), "POST");
    EXPECT_EQ(http->nth("reqIMJoinGroupOfKindergarten", 2).path(), "/api/v7/kindergarten/93/class_im_group/4/user");
    // Only the first class-3 join is answered; the second class-3 request is left pending, and the
    // class-4 join fails.
    http->succeed(http->nth("reqIMJoinGroupOfKindergarten", 0), QVariantMap{});
    http->fail(http->nth("reqIMJoinGroupOfKindergarten", 2));
    EXPECT_EQ(session->imGroupTags(), QSet<QString>{"93:3"});

    // The next load asks only for the class whose join failed.
    loadRelationships();
    http->succeed("reqGetFamilyRelationship", family);
    // One request more than before: class 3 is skipped because its tag is stored, so only class 4
    // is asked again.
    ASSERT_EQ(http->count("reqIMJoinGroupOfKindergarten"), 4u);
    EXPECT_EQ(http->last("reqIMJoinGroupOfKindergarten").path(), "/api/v7/kindergarten/93/class_im_group/4/user");
    http->succeed("reqIMJoinGroupOfKindergarten", QVariantMap{});
    EXPECT_EQ(session->imGroupTags(), (QSet<QString>{"93:3", "93:4"}));
}

TEST_F(SessionStartTest, WithGroupChatOffNoGroupIsJoined) {
    // The school configuration turns group chat off, so relationships load but no joins are sent.
    openSession(false);
    loadRelationships();
    http->succeed("reqGetFamilyRelationship", QVariantList{relationshipJson(5, "c1", 3)});
    EXPECT_EQ(engine->currentRelationship()->uid(), 5);
    EXPECT_EQ(http->count("reqIMJoinGroupOfKindergarten"), 0u);
}

// The own lookup uses the current relationship's parent id p1. Its failure leads to a
// demonstration lookup on the next turn, and each step is reported to the handlers.
TEST_F(SessionStartTest, TheOwnVideoAccountFallsBackToTheDemonstrationAccount) {
    loadRelationships();
    http->succeed("reqGetFamilyRelationship", QVariantList{relationshipJson(5, "c1", 3)});
    events.clear();

    start().reloadVideoMember(recordingVideoHandlers());
    EXPECT_EQ(http->last("reqGetVideoMemberOfKindergarten").path(), "/api/v1/kindergarten/93/video_member/p1");
    http->fail("reqGetVideoMemberOfKindergarten");
    // The demonstration account is asked on the next turn, not from inside the failure.
    EXPECT_EQ(http->count("reqGetDefaultVideoMemberOfKindergarten"), 0u);
    // advance(0) runs work that was posted for the next turn without moving time.
    clock->advance(0);
    EXPECT_EQ(http->last("reqGetDefaultVideoMemberOfKindergarten").path(), "/api/v1/kindergarten/93/video_member/default");
    http->succeed("reqGetDefaultVideoMemberOfKindergarten",
                  QVariantMap{{"id", "d1"}, {"account", "demo"}, {"password", "x"}, {"school_id", 93}});
    EXPECT_EQ(events, (QStringList{"asking own", "failed own", "asking default", "loaded default demo"}));

    // The own account found: no demonstration lookup.
    events.clear();
    start().reloadVideoMember(recordingVideoHandlers());
    // Answering the own lookup successfully must not post a demonstration lookup: the count stays
    // at the one from the first part.
    http->succeed("reqGetVideoMemberOfKindergarten", QVariantMap{{"id", "v1"}, {"account", "mine"}, {"password", "y"}});
    clock->advance(0);
    EXPECT_EQ(http->count("reqGetDefaultVideoMemberOfKindergarten"), 1u);
    EXPECT_EQ(events, (QStringList{"asking own", "loaded own mine"}));

    // Both failing ends with the demonstration account's failure.
    events.clear();
    start().reloadVideoMember(recordingVideoHandlers());
    http->fail("reqGetVideoMemberOfKindergarten");
    clock->advance(0);
    http->fail("reqGetDefaultVideoMemberOfKindergarten");
    clock->advance(0);
    EXPECT_EQ(events, (QStringList{"asking own", "failed own", "asking default", "failed default"}));
    // The count of two includes the first part's lookup, so this part sent exactly one.
    EXPECT_EQ(http->count("reqGetDefaultVideoMemberOfKindergarten"), 2u);
}

// A demonstration lookup that was posted but not yet sent is dropped when the engine is destroyed.
TEST_F(SessionStartTest, AFallbackPendingWhenTheEngineGoesIsDropped) {
    start().reloadVideoMember(recordingVideoHandlers());
    http->fail("reqGetVideoMemberOfKindergarten");
    engine.reset();
    clock->advance(0);
    EXPECT_EQ(http->count("reqGetDefaultVideoMemberOfKindergarten"), 0u);
}

// The success handler always runs, but it gets a record only when school_info is a map or a JSON
// object; in every other shape it gets null.
TEST_F(SessionStartTest, TheSchoolRecordIsReadOnlyFromASchoolInfoDictionary) {
    struct Case {
        const char* name;
        QVariant reply;
        bool record;
    };
    const QVariantMap school{{"school_id", 93}, {"name", "阳光幼儿园"}, {"phone", "010-12345678"}};
    const Case cases[] = {
        {"wrapped record", QVariantMap{{"school_info", school}}, true},
        {"wrapped JSON object", QVariantMap{{"school_info", QJsonObject::fromVariantMap(school)}}, true},
        {"no school_info", QVariantMap{{"error_code", 0}}, false},
        {"null school_info", QVariantMap{{"school_info", QVariant()}}, false},
        {"text school_info", QVariantMap{{"school_info", "阳光幼儿园"}}, false},
        {"list school_info", QVariantMap{{"school_info", QVariantList{school}}}, false},
        {"the record itself, unwrapped", school, false},
        {"a list", QVariantList{QVariantMap{{"school_info", school}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<CSPavoSchoolInfo> got;
        bool loaded = false;
        ASSERT_TRUE(start().getSchoolInfo(
            [&](std::shared_ptr<CSPavoSchoolInfo> info) {
                loaded = true;
                got = std::move(info);
            },
            [](const WFHttpError&) { ADD_FAILURE() << "no failure expected"; }));
        EXPECT_EQ(http->last("reqGetSchoolInfoOfKindergarten").path(), "/kindergarten/93/detail");
        http->succeed("reqGetSchoolInfoOfKindergarten", c.reply);
        EXPECT_TRUE(loaded);
        ASSERT_EQ(got != nullptr, c.record);
        if (got) {
            EXPECT_EQ(got->name(), "阳光幼儿园");
            EXPECT_EQ(got->phone(), "010-12345678");
        }
    }
}

TEST_F(SessionStartTest, NothingIsSentWithoutAClient) {
    // Removing the client and setting up again leaves the engine with no client.
    engine->services().httpClient.reset();
    engine->setupHttpClient();
    // Both requests report that nothing was sent, and neither handler runs.
    EXPECT_FALSE(start().getSchoolInfo([](auto) { ADD_FAILURE(); }, [](auto) { ADD_FAILURE(); }));
    EXPECT_FALSE(start().getRelationshipInfos({}));
    // A lookup that cannot be sent is reported as failed, then falls back.
    start().reloadVideoMember(recordingVideoHandlers());
    clock->advance(0);
    // The video lookup still goes through both handler steps, reporting failures instead of
    // sending.
    EXPECT_EQ(events, (QStringList{"asking own", "failed own", "asking default", "failed default"}));
    EXPECT_TRUE(http->calls.empty());
}

// The commercial switch and the callback depend on a current child and on five contractors plus
// five activities; a reload with no current child sends nothing.
TEST_F(SessionStartTest, OffersSwitchOnOnlyWithAChildAndFiveOfEach) {
    int enabled = 0;
    // Only the number of items matters here, so empty maps are enough. mid(1) below makes a list
    // of four.
    const QVariantList five{QVariantMap{}, QVariantMap{}, QVariantMap{}, QVariantMap{}, QVariantMap{}};
    // No current child: nothing asked.
    start().reloadContractorItemDataList([&] { ++enabled; });
    EXPECT_TRUE(http->calls.empty());

    loadRelationships();
    http->succeed("reqGetFamilyRelationship", QVariantList{relationshipJson(5, "c1", 3)});
    start().reloadContractorItemDataList([&] { ++enabled; });
    EXPECT_EQ(http->last("reqGetContractorListOfKindergarten").path(), "/api/v4/kindergarten/93/contractor");
    http->succeed("reqGetContractorListOfKindergarten", five);
    // Answering the contractor list leads to an activity list request, answered here with four
    // items, so the switch stays off.
    http->succeed("reqGetActivityListOfKindergarten", five.mid(1));
    EXPECT_FALSE(engine->preferences()->enabledCommercial());
    EXPECT_EQ(enabled, 0);
    start().reloadActivityItemDataList([&] { ++enabled; });
    http->succeed("reqGetActivityListOfKindergarten", five);
    EXPECT_TRUE(engine->preferences()->enabledCommercial());
    // Exactly one callback runs, when both lists have reached five.
    EXPECT_EQ(enabled, 1);
}

// uploadedName reads the "name" field from a map or a JSON object; another key or a list gives an
// empty string.
TEST(ReplyFieldsTest, UploadedNameIsTheNameField) {
    EXPECT_EQ(CSPavoReplyFields::uploadedName(QVariantMap{{"name", "child_photo/93/c1/c1_5.jpg"}}),
              "child_photo/93/c1/c1_5.jpg");
    EXPECT_EQ(CSPavoReplyFields::uploadedName(QJsonObject{{"name", "k.jpg"}}), "k.jpg");
    EXPECT_TRUE(CSPavoReplyFields::uploadedName(QVariantMap{{"key", "k.jpg"}}).isEmpty());
    EXPECT_TRUE(CSPavoReplyFields::uploadedName(QVariantList{QVariantMap{{"name", "k.jpg"}}}).isEmpty());
}

}  // namespace
