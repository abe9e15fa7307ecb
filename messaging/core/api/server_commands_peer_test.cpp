// One scenario per server topic against the simulated service: the payload the service received
// (read with its own classes), the listener's one result and the store effect.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "messaging/core_util.h"
#include "messaging/server_commands.h"
#include "peers_messaging/messaging_peer.h"
#include "qmtp.pb.h"
#include "peer_fixture.h"

using namespace Corvane;
using namespace pavo_test;
namespace pm = peers::messaging;

namespace {

// Parses a logged packet's payload as message type M. A parse failure is recorded as a non-fatal
// test failure, but the message is still returned so the checks that follow run and report as
// well.
template <class M>
M decode(const pm::LoggedPacket& p) {
    M m;
    EXPECT_TRUE(m.ParseFromArray(p.payload.data(), static_cast<int>(p.payload.size())));
    return m;
}

// Builds a scripted service answer that carries the serialized message and a status, which
// defaults to 0.
template <class M>
pm::QueryAnswer answer(const M& m, uint16_t status = 0) {
    pm::QueryAnswer a;
    a.status = status;
    a.payload = m.SerializeAsString();
    return a;
}

// Builds an answer with only a status and an empty payload. The "group sync without an answer"
// case uses it to check that an empty success counts as changed, and the refusal case uses it to
// pass a non-zero status through.
pm::QueryAnswer statusOnly(uint16_t status) {
    pm::QueryAnswer a;
    a.status = status;
    return a;
}

// Zero-fills the record first so every unused byte is zero. snprintf then copies id and name with
// a terminating null, silently cutting anything longer than the fixed field.
CGroupRecord group(const char* id, const char* name) {
    CGroupRecord g{};
    std::snprintf(g.groupId, sizeof g.groupId, "%s", id);
    std::snprintf(g.groupName, sizeof g.groupName, "%s", name);
    return g;
}

// One scripted scenario. The answers are installed before call runs and reset after the checks.
// Each entry in topics is awaited in the packet log from the count taken before the call. request
// receives those packets in topics order. op and code must match the one recorded result. result
// and store are optional and skipped when null.
struct TopicCase {
    const char* name;
    std::vector<std::pair<std::string, pm::QueryAnswer>> answers;  // scripted per topic
    std::function<void(Recorder*)> call;
    std::vector<std::string> topics;  // the queries the service must see, in order
    // Checks of the first request's payload, the listener's result and the store.
    std::function<void(const std::vector<pm::LoggedPacket>&)> request;
    // Name of the listener callback that must fire exactly once, compared as text with the
    // recorded result's op.
    const char* op;
    int code;
    std::function<void(const Result&, Recorder&)> result;
    std::function<void()> store;
};

// Each test starts the simulated peer fresh and runs signed in as alice. The peer knows one other
// user, u2, and two accounts, mp1 and mc1.
class ServerCommandsPeerTest : public PeerCoreFixture {
protected:
    void SetUp() override {
        pm::PeerSettings settings;
        settings.tokens = {{"tok-alice", "alice"}};
        settings.users = {{"u2", {"Teacher Li", "http://x/p.png"}}};
        // In the cases, the account whose first field is "mp" is followed with type 8 over
        // "mpFollow". The one whose first field is "mc" uses type 7 over "mcFollow".
        settings.accounts = {{"mp", "mp1", "School news", "", ""}, {"mc", "mc1", "Canteen", "", "{\"menu\":1}"}};
        StartWith(settings);
        // Connecting needs the peer started by StartWith, so the order of these two calls matters.
        ConnectAs("tok-alice");
    }
};

// The cases run in order against one service and one store, so later cases rely on earlier ones.
// "evict from discussion" needs d9 from "create discussion", "quit group" removes the g2 that
// "join group" added, the push and quiet-hours queries read what the preceding set calls stored,
// and "quit chat room again" follows "quit chat room". Reordering them breaks those expectations.
TEST_F(ServerCommandsPeerTest, EveryTopicSendsItsPayloadReportsOnceAndStoresItsEffect) {
    // Answers to "uGcmpr": result 1 is used for the case where the list changed and "pGrps"
    // follows; result 0 is used for the case that stops there.
    GroupHashOutput changed;
    changed.set_result(1);
    GroupHashOutput same;
    same.set_result(0);
    // The "crDiz" answer carries the new discussion id in its starttime field. "d9" becomes the
    // "invtDiz" target and the OnSuccess text. noId leaves that field empty, which ends in
    // kImParameterInvalid with no invitation sent.
    AddUnpushPeriodInput newDiscussion;
    newDiscussion.set_starttime("d9");
    AddUnpushPeriodInput noId;
    // Answer for "dizInf" about d7. The store check expects the first ten user ids joined with
    // newlines as memberIds, and the channel name as discussionName.
    ChannelInfoOutput info;
    info.add_firsttenuserids("alice");
    info.add_firsttenuserids("u2");
    info.set_channelid("d7");
    info.set_channelname("Class trip");
    info.set_type(2);
    info.set_adminuserid("alice");
    info.set_openstatus(1);
    // Blacklist answer with an empty entry between "a" and "b". The "blacklist" case expects
    // "a\nb", so the empty id is dropped from the joined text.
    ChannelInvitationInput black;
    black.add_users("a");
    black.add_users("");
    black.add_users("b");

    // These are static so the capture-less lambdas in the cases can use them directly.
    static const CGroupRecord kGroups[] = {group("g2", "Two"), group("g10", "Ten")};
    // Member records carry only ids; their names are left empty.
    static const CGroupRecord kMembers[] = {group("u2", ""), group("u3", "")};
    static const CGroupRecord kOtherGroup = group("g7", "Seven");

    const std::vector<TopicCase> cases = {
        {"group sync unchanged", {{"uGcmpr", answer(same)}}, [](Recorder* r) { im_sync_groups(kGroups, 2, r); },
         {"uGcmpr"},
         [](const auto& p) {
             // The unchanged sync sends one "uGcmpr" whose userid is the signed-in user and whose
             // username is the md5 hex of the group ids sorted and concatenated: "g10" and "g2"
             // give "g10g2".
             auto m = decode<GetUserInfoOutput>(p[0]);
             EXPECT_EQ(m.userid(), "alice");
             EXPECT_EQ(m.username(), md5Hex("g10g2"));  // byte order: g10 before g2
         },
         "OnComplete", 0, nullptr, [] { EXPECT_FALSE(CStorage::Instance().GroupExists("g2", 3, true)); }},
        {"group sync changed", {{"uGcmpr", answer(changed)}}, [](Recorder* r) { im_sync_groups(kGroups, 2, r); },
         {"uGcmpr", "pGrps"},
         [](const auto& p) {
             // p[1] is the "pGrps" packet. Its entries come out in the same sorted order, g10
             // first, with the group id in the userid field and the group name in the username
             // field.
             auto m = decode<GroupInput>(p[1]);
             ASSERT_EQ(m.groupinfo_size(), 2);
             EXPECT_EQ(m.groupinfo(0).userid(), "g10");
             EXPECT_EQ(m.groupinfo(1).username(), "Two");
         },
         "OnComplete", 0, nullptr, [] { EXPECT_TRUE(CStorage::Instance().GroupExists("g2", 3, true)); }},
        {"join group", {}, [](Recorder* r) { im_join_group(&kGroups[0], 1, r); }, {"joinGrp"},
         [](const auto& p) {
             // The group id travels as the packet target, and the payload holds one groupinfo for
             // the single group passed.
             EXPECT_EQ(p[0].target, "g2");
             EXPECT_EQ(decode<GroupInput>(p[0]).groupinfo_size(), 1);
         },
         "OnComplete", 0, nullptr, [] { EXPECT_TRUE(CStorage::Instance().GroupExists("g2", 3, true)); }},
        {"quit group", {}, [](Recorder* r) { im_quit_group(&kGroups[0], 1, r); }, {"exitGrp"},
         [](const auto& p) {
             EXPECT_EQ(p[0].target, "g2");
             // Quitting sends an empty payload, so only the target names the group.
             EXPECT_TRUE(p[0].payload.empty());
         },
         "OnComplete", 0, nullptr, [] { EXPECT_FALSE(CStorage::Instance().GroupExists("g2", 3, true)); }},
        {"quit a group never joined", {}, [](Recorder* r) { im_quit_group(&kOtherGroup, 1, r); }, {"exitGrp"}, nullptr,
         "OnComplete", 1, nullptr, nullptr},
        // A success without any answer says nothing about the list: it counts as changed.
        {"group sync without an answer", {{"uGcmpr", statusOnly(0)}},
         [](Recorder* r) { im_sync_groups(kGroups, 2, r); }, {"uGcmpr", "pGrps"},
         [](const auto& p) { EXPECT_EQ(decode<GroupInput>(p[1]).groupinfo_size(), 2); }, "OnComplete", 0, nullptr,
         [] { EXPECT_TRUE(CStorage::Instance().GroupExists("g2", 3, true)); }},
        {"create discussion", {{"crDiz", answer(newDiscussion)}},
         [](Recorder* r) { im_create_discussion("Trip", kMembers, 2, r); }, {"crDiz", "invtDiz"},
         [](const auto& p) {
             // The discussion name goes in the starttime field of "crDiz". The invitation lists
             // only the two members passed and not alice.
             EXPECT_EQ(decode<AddUnpushPeriodInput>(p[0]).starttime(), "Trip");
             EXPECT_EQ(p[1].target, "d9");
             EXPECT_EQ(decode<ChannelInvitationInput>(p[1]).users_size(), 2);
         },
         "OnSuccess", 0, [](const Result& r, Recorder&) { EXPECT_EQ(r.text, "d9"); },
         [] {
             CDiscussionRecord d;
             ASSERT_TRUE(im_get_local_discussion("d9", 2, &d));
             // The stored member list puts the signed-in user first, then the invited members,
             // separated by newlines.
             EXPECT_STREQ(d.memberIds.data, "alice\nu2\nu3");
         }},
        {"evict from discussion", {}, [](Recorder* r) { im_remove_member_from_discussion("d9", "u3", r); },
         {"evctDiz"},
         [](const auto& p) {
             EXPECT_EQ(p[0].target, "d9");
             // The evicted member's id travels in the starttime field, and the discussion id
             // travels as the target.
             EXPECT_EQ(decode<AddUnpushPeriodInput>(p[0]).starttime(), "u3");
         },
         "OnComplete", 0, nullptr,
         [] {
             CDiscussionRecord d;
             ASSERT_TRUE(im_get_local_discussion("d9", 2, &d));
             // After the eviction u3 is gone from the stored list of d9.
             EXPECT_STREQ(d.memberIds.data, "alice\nu2");
         }},
        {"create discussion without id", {{"crDiz", answer(noId)}},
         [](Recorder* r) { im_create_discussion("Trip", kMembers, 2, r); }, {"crDiz"}, nullptr, "OnError",
         kImParameterInvalid, nullptr, nullptr},
        {"discussion info", {{"dizInf", answer(info)}}, [](Recorder* r) { im_get_discussion("d7", 2, r); },
         {"dizInf"}, [](const auto& p) { EXPECT_EQ(p[0].target, "d7"); }, "OnSuccess", 0, nullptr,
         [] {
             // The "dizInf" answer is written to the store as a discussion of type 2, which
             // im_get_local_discussion reads back.
             CDiscussionRecord d;
             ASSERT_TRUE(im_get_local_discussion("d7", 2, &d));
             EXPECT_STREQ(d.discussionName.data, "Class trip");
             EXPECT_STREQ(d.memberIds.data, "alice\nu2");
         }},
        {"rename discussion", {}, [](Recorder* r) { im_set_discussion_name("d7", "New", r); }, {"rename"},
         [](const auto& p) { EXPECT_EQ(decode<AddUnpushPeriodInput>(p[0]).starttime(), "New"); }, "OnComplete", 0,
         nullptr, nullptr},
        {"invite status", {}, [](Recorder* r) { im_set_discussion_invite_status("d7", 1, r); }, {"pdOpen"},
         [](const auto& p) { EXPECT_EQ(decode<ChannelInfosInput>(p[0]).page(), 1); }, "OnComplete", 0, nullptr,
         nullptr},
        {"block push", {}, [](Recorder* r) { im_set_conversation_notification_status("u2", 1, 1, r); }, {"blkPPush"},
         [](const auto& p) { EXPECT_EQ(decode<AddUnpushPeriodInput>(p[0]).starttime(), "u2"); }, "OnComplete", 0,
         [](const Result&, Recorder& r) { EXPECT_EQ(r.lastValue, 100); }, nullptr},
        {"query push, blocked", {}, [](Recorder* r) { im_get_conversation_notification_status("u2", 1, r); },
         {"qryPPush"}, [](const auto& p) { EXPECT_EQ(decode<AddUnpushPeriodInput>(p[0]).starttime(), "u2"); },
         "OnComplete", 0, [](const Result&, Recorder& r) { EXPECT_EQ(r.lastValue, 100); }, nullptr},
        {"unblock push", {}, [](Recorder* r) { im_set_conversation_notification_status("u2", 1, 0, r); },
         {"unblkPPush"}, [](const auto& p) { EXPECT_EQ(decode<AddUnpushPeriodInput>(p[0]).starttime(), "u2"); },
         "OnComplete", 0, [](const Result&, Recorder& r) { EXPECT_EQ(r.lastValue, 0); }, nullptr},
        {"query push, not blocked", {}, [](Recorder* r) { im_get_conversation_notification_status("u2", 1, r); },
         {"qryPPush"}, nullptr, "OnComplete", 0, [](const Result&, Recorder& r) { EXPECT_EQ(r.lastValue, 0); },
         nullptr},
        {"query push of a group, blocked", {{"qryDPush", statusOnly(1)}},
         [](Recorder* r) { im_get_conversation_notification_status("g2", 3, r); }, {"qryDPush"}, nullptr,
         "OnComplete", 0, [](const Result&, Recorder& r) { EXPECT_EQ(r.lastValue, 100); }, nullptr},
        {"blacklist status, listed", {{"blackStat", statusOnly(1)}},
         [](Recorder* r) { im_get_blacklist_status("u2", r); }, {"blackStat"},
         [](const auto& p) { EXPECT_EQ(p[0].target, "alice"); }, "OnComplete", 0,
         [](const Result&, Recorder& r) { EXPECT_EQ(r.lastValue, 101); }, nullptr},
        {"blacklist", {{"getBlack", answer(black)}}, [](Recorder* r) { im_get_blacklist(r); }, {"getBlack"}, nullptr,
         "OnSuccess", 0, [](const Result& r, Recorder&) { EXPECT_EQ(r.text, "a\nb"); }, nullptr},
        {"user info", {}, [](Recorder* r) { im_get_user_info("u2", r); }, {"userInf"},
         [](const auto& p) {
             // The user id travels as the target; the payload's page field is 1 for this request.
             EXPECT_EQ(p[0].target, "u2");
             EXPECT_EQ(decode<ChannelInfosInput>(p[0]).page(), 1);
         },
         "OnSuccess", 0, [](const Result& r, Recorder&) { EXPECT_EQ(r.text, "u2"); },
         [] { EXPECT_TRUE(CStorage::Instance().UserExists("u2", 1, true)); }},
        {"unknown user", {}, [](Recorder* r) { im_get_user_info("nobody", r); }, {"userInf"}, nullptr, "OnError", 1,
         nullptr, [] { EXPECT_FALSE(CStorage::Instance().UserExists("nobody", 1, true)); }},
        {"set quiet hours", {}, [](Recorder* r) { im_set_notification_quiet_hours("22:00:00", 60, r); },
         {"addUnpush"},
         [](const auto& p) {
             // The start time and the period are passed through as given, in the starttime and
             // period fields.
             auto m = decode<AddUnpushPeriodInput>(p[0]);
             EXPECT_EQ(m.starttime(), "22:00:00");
             EXPECT_EQ(m.period(), 60);
         },
         "OnComplete", 0, nullptr, nullptr},
        {"quiet hours", {}, [](Recorder* r) { im_get_notification_quiet_hours(r); }, {"qryUnpush"}, nullptr,
         "OnSuccess", 0, [](const Result& r, Recorder&) { EXPECT_EQ(r.text, "22:00:00"); }, nullptr},
        {"remove quiet hours", {}, [](Recorder* r) { im_remove_notification_quiet_hours(r); }, {"delUnpush"},
         [](const auto& p) { EXPECT_EQ(decode<QueryUnpushPeriodOutput>(p[0]).isunpush(), 0); }, "OnComplete", 0,
         nullptr, nullptr},
        {"quiet hours removed", {}, [](Recorder* r) { im_get_notification_quiet_hours(r); }, {"qryUnpush"}, nullptr,
         "OnSuccess", 0, [](const Result& r, Recorder&) { EXPECT_EQ(r.text, ""); }, nullptr},
        {"join missing chat room", {}, [](Recorder* r) { im_join_exist_chat_room("room1", 4, 20, r); }, {"joinChrmR"},
         nullptr, "OnComplete", 1, nullptr, nullptr},
        {"join chat room", {}, [](Recorder* r) { im_join_chat_room("room1", 4, 10, r, 0); }, {"joinChrm", "chrmPull"},
         [](const auto& p) {
             // Joining sends "joinChrm" and then a "chrmPull" for the same room. The pull count is
             // the third argument passed, 10.
             EXPECT_EQ(p[0].target, "room1");
             EXPECT_EQ(p[1].target, "room1");
             EXPECT_EQ(decode<ChrmPullMsg>(p[1]).count(), 10);
         },
         "OnComplete", 0, nullptr, nullptr},
        {"join existing chat room", {}, [](Recorder* r) { im_join_exist_chat_room("room1", 4, 20, r); },
         {"joinChrmR", "chrmPull"},
         [](const auto& p) {
             EXPECT_EQ(p[0].target, "room1");
             // Joining an existing room sends "joinChrmR" instead. Its pull count is the 20 passed
             // here, whereas "join missing chat room" before the room was joined got code 1.
             EXPECT_EQ(decode<ChrmPullMsg>(p[1]).count(), 20);
         },
         "OnComplete", 0, nullptr, nullptr},
        {"chat room info", {}, [](Recorder* r) { im_get_chat_room_info("room1", 10, 2, r); },
         {"queryChrmI"},
         [](const auto& p) {
             // The last two numeric arguments, 10 and 2, map to the page and number fields.
             auto m = decode<ChannelInfosInput>(p[0]);
             EXPECT_EQ(m.page(), 10);
             EXPECT_EQ(m.number(), 2);
         },
         "OnSuccess", 0, nullptr, nullptr},
        {"quit chat room", {}, [](Recorder* r) { im_quit_chat_room("room1", 4, r); }, {"exitChrm"},
         [](const auto& p) { EXPECT_EQ(p[0].target, "room1"); }, "OnComplete", 0, nullptr,
         [] {
             // Quitting resets the room's latest time to 0 and removes its local conversation.
             EXPECT_EQ(CClientCore::Instance().ChatRoomLatestTime("room1"), 0);
             CConversationRecord c;
             EXPECT_FALSE(im_get_conversation("room1", 4, &c));
         }},
        {"quit chat room again", {}, [](Recorder* r) { im_quit_chat_room("room1", 4, r); }, {"exitChrm"}, nullptr,
         "OnComplete", 1, nullptr, nullptr},
        {"follow account", {},
         [](Recorder* r) { im_subscribe_public_service("mp1", 8, 1, r); }, {"mpFollow"}, nullptr, "OnComplete", 0,
         nullptr,
         [] {
             // Following stores a profile whose name comes from the peer's account settings,
             // "School news".
             CPublicServiceRecord p;
             ASSERT_TRUE(im_get_public_service_profile("mp1", 8, &p));
             EXPECT_STREQ(p.name.data, "School news");
         }},
        {"unfollow account", {}, [](Recorder* r) { im_subscribe_public_service("mp1", 8, 0, r); }, {"mpUnFollow"},
         [](const auto& p) { EXPECT_EQ(decode<AddUnpushPeriodInput>(p[0]).starttime(), "mp1"); }, "OnComplete", 0,
         nullptr,
         [] {
             CPublicServiceRecord p;
             // Unfollowing removes the local profile, so the lookup fails.
             EXPECT_FALSE(im_get_public_service_profile("mp1", 8, &p));
         }},
        {"follow service", {}, [](Recorder* r) { im_subscribe_public_service("mc1", 7, 1, r); }, {"mcFollow"}, nullptr,
         "OnComplete", 0, nullptr,
         [] {
             CPublicServiceRecord p;
             ASSERT_TRUE(im_get_public_service_profile("mc1", 7, &p));
             EXPECT_STREQ(p.name.data, "Canteen");
         }},
        {"unfollow service", {}, [](Recorder* r) { im_subscribe_public_service("mc1", 7, 0, r); }, {"mcUnFollow"},
         nullptr, "OnComplete", 0, nullptr,
         [] {
             CPublicServiceRecord p;
             EXPECT_FALSE(im_get_public_service_profile("mc1", 7, &p));
         }},
        {"search accounts", {}, [](Recorder* r) { im_search_public_service("can", 0, 0, r); }, {"schMp"},
         [](const auto& p) {
             // With both numeric arguments 0, the request still carries 15 in the nothing field,
             // and the search text goes in info.
             auto m = decode<DownUserExtendOutput>(p[0]);
             EXPECT_EQ(m.nothing(), 15);
             EXPECT_EQ(m.info(), "can");
         },
         "OnSuccess", 0, nullptr, nullptr},
        {"upload user data", {}, [](Recorder* r) { im_sync_user_data("{\"a\":1}", r); }, {"SuExtend"},
         [](const auto& p) { EXPECT_EQ(decode<AddUnpushPeriodInput>(p[0]).starttime(), "{\"a\":1}"); },
         "OnComplete", 0, nullptr, nullptr},
        {"user data", {}, [](Recorder* r) { im_get_user_data(r); }, {"GuExtend"}, nullptr, "OnSuccess", 0,
         [](const Result& r, Recorder&) { EXPECT_EQ(r.text, "{\"a\":1}"); }, nullptr},
        {"upload user info", {}, [](Recorder* r) { im_upload_user_info("Mum", "{}", 1, r); }, {"upUExt"},
         [](const auto& p) { EXPECT_EQ(decode<GetUserInfoOutput>(p[0]).userid(), "Mum"); }, "OnComplete", 0,
         [](const Result& r, Recorder&) { EXPECT_EQ(r.text.rfind("USERTOKEN-", 0), 0u) << r.text; }, nullptr},
        {"single sign-on token", {}, [](Recorder* r) { im_upload_user_info("school-portal", "", 0, r); }, {"ssoToken"},
         [](const auto& p) { EXPECT_EQ(decode<AddUnpushPeriodInput>(p[0]).starttime(), "school-portal"); },
         "OnComplete", 0, [](const Result& r, Recorder&) { EXPECT_EQ(r.text.rfind("SSO-alice-", 0), 0u) << r.text; },
         nullptr},
        {"server refusal passes through", {{"quitDiz", statusOnly(20406)}},
         [](Recorder* r) { im_quit_discussion("d7", r); }, {"quitDiz"}, nullptr, "OnComplete", 20406, nullptr,
         nullptr},
    };
    // SCOPED_TRACE adds the case name to every failure raised inside this iteration.
    for (const TopicCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers are installed before the call so the first query already sees them.
        for (const auto& [topic, a] : c.answers) peer_->set_query_answer(topic, a);
        // Topics such as "userInf", "qryPPush" and "exitChrm" repeat across cases. Searching only
        // from this count keeps a case from matching an earlier case's packet.
        const std::size_t from = peer_->packet_count();
        Recorder r;
        c.call(&r);
        // The loop waits for at least one result but checks for exactly one only after the packets
        // are collected, so a second report arriving meanwhile fails the size check.
        ASSERT_TRUE(waitFor([&] { return r.count() >= 1; }));
        std::vector<pm::LoggedPacket> sent;
        for (const std::string& topic : c.topics) {
            // Every topic search starts at the same from, so the order in topics is not itself
            // checked here.
            auto p = peer_->wait_for_packet([&](const pm::LoggedPacket& l) { return l.topic == topic; }, from);
            // A fatal failure here ends the whole test and skips the remaining cases, since later
            // cases depend on this one.
            ASSERT_TRUE(p) << topic;
            sent.push_back(*p);
        }
        auto results = r.results();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].op, c.op);
        EXPECT_EQ(results[0].code, c.code);
        if (c.request) c.request(sent);
        if (c.result) c.result(results[0], r);
        if (c.store) c.store();
        // Resets each scripted topic to a default answer so the script does not carry into later
        // cases on the same topic.
        for (const auto& [topic, a] : c.answers) peer_->set_query_answer(topic, {});
    }
    // "crDiz" without an id started no invitation: one "invtDiz" in all.
    int invitations = 0;
    // This counts over the whole log; each comparison adds 0 or 1.
    for (auto& p : peer_->packets()) invitations += p.topic == "invtDiz";
    EXPECT_EQ(invitations, 1);
}

}  // namespace

namespace {

// The service answers from what it keeps: the blacklist, the group list and discussions change
// with the user's own requests.
TEST_F(ServerCommandsPeerTest, ServiceStateFollowsTheUsersRequests) {
    // Uses a fresh Recorder per call. The wait is EXPECT rather than ASSERT, so on a timeout it
    // returns an empty Result, whose fields then fail the caller's comparisons.
    auto run = [](const std::function<void(Recorder*)>& call) {
        Recorder r;
        call(&r);
        EXPECT_TRUE(waitFor([&] { return r.count() == 1; }));
        return r.results().empty() ? Result{} : r.results()[0];
    };
    // The blacklist is kept by the service: adding u2 makes both the status query and the list
    // reflect it, and removing it undoes both.
    EXPECT_EQ(run([](Recorder* r) { im_add_to_blacklist("u2", r); }).code, 0);
    {
        Recorder r;
        im_get_blacklist_status("u2", &r);
        ASSERT_TRUE(waitFor([&] { return r.count() == 1; }));
        EXPECT_EQ(r.lastValue, 101);
    }
    EXPECT_EQ(run([](Recorder* r) { im_get_blacklist(r); }).text, "u2");
    EXPECT_EQ(run([](Recorder* r) { im_remove_from_blacklist("u2", r); }).code, 0);
    {
        Recorder r;
        im_get_blacklist_status("u2", &r);
        ASSERT_TRUE(waitFor([&] { return r.count() == 1; }));
        // After the removal the status query still succeeds, with code 0 and value 0.
        EXPECT_EQ(r.results()[0].code, 0);
        EXPECT_EQ(r.lastValue, 0);
    }

    // The second synchronisation of the same groups is found unchanged: no "pGrps".
    static const CGroupRecord kGroups[] = {group("g2", "Two"), group("g10", "Ten")};
    // Counts every "pGrps" in this test's log.
    auto pGrps = [&] {
        int n = 0;
        for (auto& p : peer_->packets()) n += p.topic == "pGrps";
        return n;
    };
    // The first sync finds the list changed and sends "pGrps". The second sends the same ids, so
    // the comparison matches and the count stays at 1.
    EXPECT_EQ(run([](Recorder* r) { im_sync_groups(kGroups, 2, r); }).code, 0);
    EXPECT_EQ(pGrps(), 1);
    EXPECT_EQ(run([](Recorder* r) { im_sync_groups(kGroups, 2, r); }).code, 0);
    EXPECT_EQ(pGrps(), 1);

    // A discussion made, renamed and read back.
    static const CGroupRecord kMembers[] = {group("u2", ""), group("u3", "")};
    // The new discussion id is taken from the OnSuccess text. The later lambdas capture it by
    // reference, which holds because run calls them before returning.
    const Result made = run([](Recorder* r) { im_create_discussion("Trip", kMembers, 2, r); });
    ASSERT_EQ(made.op, "OnSuccess");
    const std::string id = made.text;
    EXPECT_EQ(run([&](Recorder* r) { im_set_discussion_name(id.c_str(), "Zoo trip", r); }).code, 0);
    EXPECT_EQ(run([&](Recorder* r) { im_remove_member_from_discussion(id.c_str(), "u3", r); }).code, 0);
    EXPECT_EQ(run([&](Recorder* r) { im_get_discussion(id.c_str(), 2, r); }).op, "OnSuccess");
    CDiscussionRecord d;
    // The local record shows both the rename and the eviction applied after creation.
    ASSERT_TRUE(im_get_local_discussion(id.c_str(), 2, &d));
    EXPECT_STREQ(d.discussionName.data, "Zoo trip");
    EXPECT_STREQ(d.memberIds.data, "alice\nu2");

    // The account list pulled again holds what the user follows, also what the local store lost.
    EXPECT_EQ(run([](Recorder* r) { im_subscribe_public_service("mp1", 8, 1, r); }).code, 0);
    // Removes mp1's local data so its profile lookup fails before the pull.
    CStorage::Instance().DeleteConversationData("mp1", 8, true);
    CPublicServiceRecord account;
    ASSERT_FALSE(im_get_public_service_profile("mp1", 8, &account));
    const std::size_t from = peer_->packet_count();
    pullAccounts();
    // The pull request's payload must parse as GetQNupTokenOutput.
    auto pull = peer_->wait_for_packet([](const pm::LoggedPacket& p) { return p.topic == "pullMp"; }, from);
    ASSERT_TRUE(pull);
    GetQNupTokenOutput asked;
    EXPECT_TRUE(asked.ParseFromArray(pull->payload.data(), static_cast<int>(pull->payload.size())));
    // The pulled list restores the profile from the service's own record of what alice follows.
    ASSERT_TRUE(waitFor([&] { return im_get_public_service_profile("mp1", 8, &account); }));
    EXPECT_STREQ(account.name.data, "School news");
}

// A chat-room pull whose messages cannot be stored leaves the room's latest time where it was and
// is sent again once the room has been quiet; what the second pull brings is stored and moves it.
TEST_F(ServerCommandsPeerTest, AChatRoomPullThatCannotBeStoredIsPulledAgain) {
    CClientCore& core = CClientCore::Instance();
    // Freezes the core clock at the current time t, so the worker cycles below run at known
    // offsets from t.
    const double t = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    core.SetClock([t] { return t; });
    HistoryMessagesOuput history;
    // Two messages get consecutive datatime values, first and first + 1. The later one is the
    // value latestTime must reach.
    const std::int64_t first = 1700000000000;
    for (int i = 0; i < 2; ++i) {
        DownStreamMessage* m = history.add_list();
        m->set_fromuserid("u2");
        m->set_type(4);
        m->set_groupid("room9");
        m->set_classname("QX:TxtMsg");
        m->set_content("{\"content\":\"hi\"}");
        m->set_datatime(first + i);
        m->set_status(0x30);
        m->set_msgid("ROOM-" + std::to_string(i));
    }
    peer_->set_query_answer("chrmPull", answer(history));
    auto stored = [](const char* uid) { return CStorage::Instance().MessageUIdExists(uid); };
    auto state = [&] {
        CClientCore::ChatRoom room;
        EXPECT_TRUE(core.ChatRoomState("room9", room));
        return room;
    };
    // Waits until every answer to requests sent so far has been handled.
    auto settle = [] {
        // A fatal failure inside this lambda returns only from the lambda, not from the test.
        Recorder barrier;
        im_get_remote_history_messages("nobody", 1, 0, 1, &barrier);
        ASSERT_TRUE(waitFor([&] { return barrier.count() == 1; }));
    };
    auto isPull = [](const pm::LoggedPacket& p) { return p.topic == "chrmPull"; };

    // A temporary trigger aborts every insert into QXT_MESSAGE, so storing the pulled messages
    // fails.
    ASSERT_TRUE(CStorage::Instance().Execute(
        "CREATE TEMP TRIGGER fail_writes BEFORE INSERT ON QXT_MESSAGE BEGIN SELECT RAISE(ABORT,'disk'); END", true));
    Recorder joined;
    im_join_chat_room("room9", 4, 10, &joined, 0);
    ASSERT_TRUE(peer_->wait_for_packet(isPull));
    settle();
    EXPECT_FALSE(stored("ROOM-0"));
    // The failed store leaves latestTime at 0 and the room still marked as pulling.
    EXPECT_EQ(state().latestTime, 0);
    EXPECT_TRUE(state().pulling);

    // Dropping the trigger lets the repeated pull store its messages.
    ASSERT_TRUE(CStorage::Instance().Execute("DROP TRIGGER fail_writes", true));
    const std::size_t from = peer_->packet_count();
    core.RunWorkerCycle(t + 2);  // not quiet long enough yet
    core.RunWorkerCycle(t + 4);
    auto again = peer_->wait_for_packet(isPull, from);
    ASSERT_TRUE(again);
    // The resent pull starts from synctime 0 because latestTime never moved.
    EXPECT_EQ(decode<ChrmPullMsg>(*again).synctime(), 0);
    settle();
    EXPECT_TRUE(stored("ROOM-0"));
    EXPECT_TRUE(stored("ROOM-1"));
    // latestTime advances to the largest datatime stored, first + 1, and the pulling flag clears.
    EXPECT_EQ(state().latestTime, first + 1);
    EXPECT_FALSE(state().pulling);
    int pulls = 0;
    for (const auto& p : peer_->packets()) pulls += isPull(p);
    // Exactly two pulls over the whole log: the one from joining and one resend. An extra pull
    // from the t + 2 cycle would make three.
    EXPECT_EQ(pulls, 2);
}

// Requests still waiting when the core is reset or the line drops end once each, with an error.
TEST_F(ServerCommandsPeerTest, WaitingCommandsCompleteOnceOnDropAndOnReset) {
    pm::SessionFaults f;
    // With acks held back, requests stay waiting for an answer that never comes.
    f.hold_acks = true;
    peer_->set_faults(f);
    Recorder dropped, droppedInfo;
    im_quit_discussion("d1", &dropped);
    im_get_user_info("u2", &droppedInfo);
    // Waiting for "userInf", the second request sent, makes sure both requests are out before the
    // drop.
    ASSERT_TRUE(peer_->wait_for_packet([](const pm::LoggedPacket& p) { return p.topic == "userInf"; }));
    ASSERT_TRUE(peer_->drop_user("alice"));
    // Both waiting requests complete once with an error when alice's line is dropped.
    ASSERT_TRUE(waitFor([&] { return dropped.count() == 1 && droppedInfo.count() == 1; }));
    EXPECT_NE(dropped.results()[0].code, 0);
    EXPECT_EQ(droppedInfo.results()[0].op, "OnError");

    // Faults are cleared only for the reconnect and then set again, so the message send below also
    // waits.
    peer_->set_faults({});
    ConnectAs("tok-alice");
    peer_->set_faults(f);
    Recorder reset;
    // The message is saved locally first, and its id is what im_send_message sends and what is
    // checked afterwards.
    const std::int64_t id = im_save_message("bob", 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0);
    im_send_message("bob", 1, 3, "QX:TxtMsg", "{}", "", "", id, &reset);
    ASSERT_TRUE(peer_->wait_for_packet([](const pm::LoggedPacket& p) { return p.topic == "ppMsgP"; }));
    CClientCore::Instance().Reset();
    ASSERT_EQ(reset.count(), 1u);  // completed before Reset returned
    // Reset ends the waiting send with code 30003.
    EXPECT_EQ(reset.results()[0].code, 30003);
    CMessageRecord m;
    ASSERT_TRUE(CStorage::Instance().GetMessage(id, m));
    EXPECT_EQ(m.sentStatus, 20);  // marked failed
    // With faults cleared, no request reports a second time: every recorder still holds exactly
    // one result.
    peer_->set_faults({});
    EXPECT_EQ(dropped.count(), 1u);
    EXPECT_EQ(droppedInfo.count(), 1u);
    EXPECT_EQ(reset.count(), 1u);
}

}  // namespace
