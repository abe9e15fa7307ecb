#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/core_util.h"
#include "test_support.h"

using namespace Corvane;
using namespace pavo_test;

namespace {

class ImApiTest : public ::testing::Test, public CoreFixtureBase {
protected:
    // Connects with `token`; the server accepts and names `user`.
    void ConnectAs(const char* token, const char* user) {
        im_connect(token, &connectAck_);
        port_.Answer(0, user);
        ASSERT_TRUE(waitFor([&] { return connectAck_.count() == 1; }));
        ASSERT_EQ(connectAck_.results()[0].code, 0);
        ASSERT_EQ(connectAck_.results()[0].text, user);
        connectAck_.clear();
    }
    Recorder connectAck_;
};

// ---- refusals of the server operations ----

struct Case {
    const char* name;
    std::function<void(Recorder*)> bad;   // a null or empty argument
    std::function<void(Recorder*)> good;  // valid arguments
    const char* errorOp;                  // the operation that carries errors
    bool carriesText;
    const char* badText;
    const char* uninitText;
    // When the request cannot be carried: a code of the command's own in place of the session's
    // (0: the session's), and the text it reports (null: the session's).
    int failCode = 0;
    const char* failText = nullptr;
};

const CGroupRecord kGroup = {"g1", "Group one"};

std::vector<Case> Cases() {
    using R = Recorder*;
    const char* C = "OnComplete";
    const char* E = "OnError";
    static const char data[] = "abc";
    return {
        {"send_message", [](R r) { im_send_message("", 1, 3, "QX:TxtMsg", "{}", "", "", 1, r); },
         [](R r) { im_send_message("u2", 1, 3, "QX:TxtMsg", "{}", "", "", 1, r); }, C, true, "", "", 0, ""},
        {"send_message_no_name", [](R r) { im_send_message("u2", 1, 3, nullptr, "{}", "", "", 1, r); },
         [](R r) { im_send_message("u2", 1, 3, "QX:TxtMsg", "{}", "", "", 1, r); }, C, true, "", "", 0, ""},
        {"send_file", [](R r) { im_send_file("u2", 1, 1, data, 0, r); },
         [](R r) { im_send_file("u2", 1, 1, data, 3, r); }, C, true, "Parameter error!", "client uninitialized"},
        {"send_file_no_data", [](R r) { im_send_file("u2", 1, 1, nullptr, 3, r); },
         [](R r) { im_send_file("u2", 1, 1, data, 3, r); }, C, true, "Parameter error!", "client uninitialized"},
        {"download", [](R r) { im_download_media_file("u2", 1, 1, "", r); },
         [](R r) { im_download_media_file("u2", 1, 1, "http://h/k", r); }, C, true, "parameter invalid!",
         "client uninitialized", 30001, ""},  // no signed-in user: no cache folder to download into
        {"create_discussion", [](R r) { im_create_discussion(nullptr, &kGroup, 1, r); },
         [](R r) { im_create_discussion("talk", &kGroup, 1, r); }, E, false, "", ""},
        {"create_discussion_members", [](R r) { im_create_discussion("talk", nullptr, 2, r); },
         [](R r) { im_create_discussion("talk", &kGroup, 1, r); }, E, false, "", ""},
        {"add_member", [](R r) { im_add_member_to_discussion("", &kGroup, 1, r); },
         [](R r) { im_add_member_to_discussion("d1", &kGroup, 1, r); }, C, true, "", ""},
        {"quit_discussion", [](R r) { im_quit_discussion(nullptr, r); }, [](R r) { im_quit_discussion("d1", r); }, C,
         true, "", ""},
        {"remove_member", [](R r) { im_remove_member_from_discussion("d1", "", r); },
         [](R r) { im_remove_member_from_discussion("d1", "u3", r); }, C, true, "", ""},
        {"get_discussion", [](R r) { im_get_discussion("", 2, r); }, [](R r) { im_get_discussion("d1", 2, r); }, E,
         false, "", ""},
        {"set_discussion_name", [](R r) { im_set_discussion_name("d1", nullptr, r); },
         [](R r) { im_set_discussion_name("d1", "new", r); }, C, true, "", ""},
        {"invite_status", [](R r) { im_set_discussion_invite_status(nullptr, 1, r); },
         [](R r) { im_set_discussion_invite_status("d1", 1, r); }, C, true, "", ""},
        {"user_info", [](R r) { im_get_user_info("", r); }, [](R r) { im_get_user_info("u2", r); }, E, false, "",
         ""},
        {"add_blacklist", [](R r) { im_add_to_blacklist(nullptr, r); }, [](R r) { im_add_to_blacklist("u2", r); },
         C, true, "", ""},
        {"remove_blacklist", [](R r) { im_remove_from_blacklist("", r); },
         [](R r) { im_remove_from_blacklist("u2", r); }, C, true, "", ""},
        {"blacklist_status", [](R r) { im_get_blacklist_status("", r); },
         [](R r) { im_get_blacklist_status("u2", r); }, C, false, "", ""},
        {"blacklist", nullptr, [](R r) { im_get_blacklist(r); }, E, false, "", ""},
        {"set_notification", [](R r) { im_set_conversation_notification_status("", 1, 1, r); },
         [](R r) { im_set_conversation_notification_status("u2", 1, 1, r); }, C, false, "", ""},
        {"get_notification", [](R r) { im_get_conversation_notification_status(nullptr, 4, r); },
         [](R r) { im_get_conversation_notification_status("u2", 1, r); }, C, false, "", ""},
        {"sync_groups", [](R r) { im_sync_groups(&kGroup, 0, r); }, [](R r) { im_sync_groups(&kGroup, 1, r); }, C,
         true, "", ""},
        {"join_group", [](R r) { im_join_group(nullptr, 1, r); }, [](R r) { im_join_group(&kGroup, 1, r); }, C,
         true, "", ""},
        {"quit_group", [](R r) { im_quit_group(&kGroup, 0, r); }, [](R r) { im_quit_group(&kGroup, 1, r); }, C,
         true, "", ""},
        {"join_chat_room", [](R r) { im_join_chat_room("", 4, 10, r, 0); },
         [](R r) { im_join_chat_room("room", 4, 10, r, 0); }, C, true, "", ""},
        {"join_exist_chat_room", [](R r) { im_join_exist_chat_room(nullptr, 4, 10, r); },
         [](R r) { im_join_exist_chat_room("room", 4, 10, r); }, C, true, "", ""},
        {"quit_chat_room", [](R r) { im_quit_chat_room("", 4, r); }, [](R r) { im_quit_chat_room("room", 4, r); },
         C, true, "", ""},
        {"chat_room_info_order", [](R r) { im_get_chat_room_info("room", 10, 3, r); },
         [](R r) { im_get_chat_room_info("room", 10, 2, r); }, E, false, "", ""},
        {"chat_room_info_count", [](R r) { im_get_chat_room_info("room", -1, 0, r); },
         [](R r) { im_get_chat_room_info("room", 0, 0, r); }, E, false, "", ""},
        {"quiet_hours_0", [](R r) { im_set_notification_quiet_hours("22:00:00", 0, r); },
         [](R r) { im_set_notification_quiet_hours("22:00:00", 1, r); }, C, true, "", ""},
        {"quiet_hours_1440", [](R r) { im_set_notification_quiet_hours("22:00:00", 1440, r); },
         [](R r) { im_set_notification_quiet_hours("22:00:00", 1439, r); }, C, true, "", ""},
        {"quiet_hours_text", [](R r) { im_set_notification_quiet_hours(nullptr, 60, r); },
         [](R r) { im_set_notification_quiet_hours("22:00:00", 60, r); }, C, true, "", ""},
        {"remove_quiet_hours", nullptr, [](R r) { im_remove_notification_quiet_hours(r); }, C, true, "", ""},
        {"get_quiet_hours", nullptr, [](R r) { im_get_notification_quiet_hours(r); }, E, false, "", ""},
        {"remote_history", [](R r) { EXPECT_EQ(im_get_remote_history_messages("", 1, 0, 20, r), 0); },
         [](R r) { im_get_remote_history_messages("u2", 1, 0, 20, r); }, E, false, "", "", kImHistoryFailed},
        {"subscribe_type6", [](R r) { im_subscribe_public_service("mp1", 6, 1, r); },
         [](R r) { im_subscribe_public_service("mp1", 7, 1, r); }, C, true, "", ""},
        {"subscribe_type9", [](R r) { im_subscribe_public_service("mp1", 9, 1, r); },
         [](R r) { im_subscribe_public_service("mp1", 8, 0, r); }, C, true, "", ""},
        {"search", [](R r) { im_search_public_service("", 0, 0, r); },
         [](R r) { im_search_public_service("news", 0, 0, r); }, E, false, "", ""},
        {"sync_user_data", nullptr, [](R r) { im_sync_user_data("{}", r); }, C, true, "", ""},
        {"get_user_data", nullptr, [](R r) { im_get_user_data(r); }, E, false, "", ""},
        {"upload_user_info", nullptr, [](R r) { im_upload_user_info("me", "{}", 1, r); }, C, true, "",
         "client uninitialized"},
    };
}

// Calls `call` with a fresh recorder and checks exactly one result on this thread.
void ExpectOne(const Case& c, const std::function<void(Recorder*)>& call, int code, const char* text,
               const char* when) {
    SCOPED_TRACE(std::string(c.name) + " " + when);
    Recorder r;
    call(&r);
    auto results = r.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, code);
    EXPECT_EQ(results[0].op, c.errorOp);
    EXPECT_EQ(results[0].thread, std::this_thread::get_id());
    if (c.carriesText) {
        EXPECT_TRUE(results[0].hasText);
        EXPECT_EQ(results[0].text, text);
    }
}

TEST_F(ImApiTest, EveryServerOperationAnswersItsRefusalOnceOnTheCallersThread) {
    const auto cases = Cases();
    for (const Case& c : cases) {
        if (c.bad) ExpectOne(c, c.bad, 33003, c.badText, "bad arguments before init");
        ExpectOne(c, c.good, 33001, c.uninitText, "before init");
        c.good(nullptr);  // a null listener: nothing happens
    }
    ASSERT_NE(Init(), nullptr);
    for (const Case& c : cases) {
        if (c.bad) ExpectOne(c, c.bad, 33003, c.badText, "bad arguments after init");
        ExpectOne(c, c.good, c.failCode ? c.failCode : 30001, c.failText ? c.failText : "", "no connection");
        c.good(nullptr);
    }
    im_connect("tok", &connectAck_);  // a connection exists, not yet answered
    // Commands report the session's code with an empty text; the upload reports the session's
    // text with it.
    auto notEstablishedText = [](const Case& c) {
        if (c.failText) return c.failText;
        const std::string name = c.name;
        return name.rfind("send_file", 0) == 0 ? "net unavailable." : "";
    };
    for (const Case& c : cases) {
        ExpectOne(c, c.good, c.failCode ? c.failCode : 30002, notEstablishedText(c), "connection not established");
    }
    EXPECT_EQ(connectAck_.count(), 0u);
}

TEST_F(ImApiTest, SetUpCallsWithoutCoreOrWithNullArgumentsDoNothing) {
    Recorder listener;
    auto calls = [&] {
        im_set_device_token(nullptr);
        im_set_device_info(nullptr, nullptr, nullptr, nullptr, nullptr);
        im_set_environment(105, nullptr, 0);
        im_set_receive_message_listener(nullptr);
        im_set_connection_status_listener(nullptr);
        im_set_navi_data_listener(nullptr);
        im_disconnect(2);
        EXPECT_EQ(im_register_message_type(nullptr, 1), 0);
    };
    calls();  // no core: nothing reaches the port
    im_set_device_token("dt");
    im_set_receive_message_listener(&listener);
    im_set_connection_status_listener(&listener);
    im_set_navi_data_listener(&listener);
    EXPECT_TRUE(port_.environment().empty());
    EXPECT_TRUE(port_.stops().empty());
    EXPECT_EQ(port_.deviceInfo(), "");

    ASSERT_NE(Init(), nullptr);
    calls();  // null texts are taken as empty; the event reaches the port
    EXPECT_EQ(port_.deviceInfo(), "||||");
    EXPECT_EQ(port_.environment(), std::vector<int>{105});
    EXPECT_TRUE(port_.stops().empty());
    EXPECT_EQ(listener.count(), 0u);  // nothing was registered before init

    // The device token set after init goes into the next connect.
    im_set_device_token("device-42");
    im_connect("tok", nullptr);
    ASSERT_EQ(port_.starts().size(), 1u);
    EXPECT_EQ(port_.starts()[0].deviceToken, "device-42");
}

TEST_F(ImApiTest, ConnectRefusalsAndChatRoomNotificationStatus) {
    Recorder r;
    im_connect(nullptr, &r);
    im_connect("", &r);
    im_connect("tok", &r);
    im_connect(nullptr, nullptr);  // nothing to report to
    auto results = r.results();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].code, 33003);
    EXPECT_EQ(results[0].text, "parameter invalid");
    EXPECT_EQ(results[1].code, 33003);
    EXPECT_EQ(results[2].code, 33001);
    EXPECT_EQ(results[2].text, "client uninitialized");

    // A chat room has no notification setting: (0, 0) at once, even before initialisation.
    Recorder biz;
    im_get_conversation_notification_status("room", 4, &biz);
    im_get_conversation_notification_status("", 4, &biz);
    ASSERT_EQ(biz.count(), 2u);
    EXPECT_EQ(biz.results()[0].code, 0);
    EXPECT_EQ(biz.results()[1].code, 33003);
    EXPECT_TRUE(port_.starts().empty());
}

// ---- store-only calls: neutral values ----

TEST_F(ImApiTest, StoreCallsAnswerNeutralValuesWithoutCoreOrStoreAndForBadArguments) {
    const int types[] = {1, 3};
    std::int64_t ids[] = {1};
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        CMessageRecord m;
        CConversationRecord c;
        CDataBuffer draft;
        CDiscussionRecord d;
        CPublicServiceRecord p;
        CMessageRecord* list = nullptr;
        CConversationRecord* convs = nullptr;
        CAccountRecord* accounts = nullptr;
        int n = 0;
        std::uint32_t status = 7;
        EXPECT_EQ(im_save_message("u2", 1, "QX:TxtMsg", "me", "{}", "", "", 0, 0), -1);
        EXPECT_FALSE(im_get_message(1, &m));
        EXPECT_EQ(im_get_message_send_time(1), 0);
        EXPECT_FALSE(im_get_history_messages("u2", 1, "", -1, 20, &list, &n));
        EXPECT_FALSE(im_delete_messages(ids, 1));
        EXPECT_FALSE(im_clear_messages("u2", 1));
        EXPECT_FALSE(im_set_message_extra(1, "x"));
        EXPECT_FALSE(im_set_message_received_status(1, 1));
        EXPECT_FALSE(im_set_message_sent_status(1, 30));
        EXPECT_FALSE(im_set_message_content(1, "{}"));
        EXPECT_FALSE(im_get_conversation_list(types, 2, &convs, &n));
        EXPECT_FALSE(im_get_conversation("u2", 1, &c));
        EXPECT_FALSE(im_remove_conversation("u2", 1));
        EXPECT_FALSE(im_clear_conversations(types, 2));
        EXPECT_FALSE(im_clear_messages_unread_status("u2", 1));
        EXPECT_FALSE(im_set_conversation_to_top("u2", 1, 1));
        EXPECT_EQ(im_get_total_unread_count(), -1);
        EXPECT_EQ(im_get_unread_count("u2", 1), -1);
        EXPECT_EQ(im_get_message_count("u2", 1), -1);
        EXPECT_EQ(im_get_unread_count_by_types(types, 2), 0);
        EXPECT_FALSE(im_get_text_message_draft("u2", 1, &draft));
        EXPECT_FALSE(im_save_text_message_draft("u2", 1, "draft"));
        EXPECT_FALSE(im_get_local_discussion("d1", 2, &d));
        EXPECT_FALSE(im_set_local_discussion_name("d1", "n"));
        EXPECT_FALSE(im_remove_local_discussion_members("d1", "u3"));
        EXPECT_FALSE(im_get_local_notification_status("u2", 1, &status));
        EXPECT_EQ(status, 7u);
        EXPECT_FALSE(im_get_public_service_profile("mp1", 7, &p));
        EXPECT_FALSE(im_get_public_service_list(&accounts, &n));
        EXPECT_FALSE(im_save_pending_read_receipt("u2", 1, 5, "1"));
        EXPECT_FALSE(im_set_messages_read_receipt("u2", 1, 5));
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(convs, nullptr);
        EXPECT_EQ(accounts, nullptr);
        EXPECT_EQ(im_register_message_type("QX:TxtMsg", 3), 0);
    };
    check("no core");
    ASSERT_NE(Init(), nullptr);
    EXPECT_EQ(im_register_message_type("QX:TxtMsg", 3), 1);
    EXPECT_EQ(im_register_message_type("", 3), 0);
    CClientCore::Instance().Reset();
    ASSERT_NE(Init(), nullptr);
    {
        // Initialised, but no user known yet: the store is closed.
        SCOPED_TRACE("closed store");
        EXPECT_EQ(im_get_total_unread_count(), -1);
        EXPECT_EQ(im_get_unread_count_by_types(types, 2), 0);
        EXPECT_EQ(im_save_message("u2", 1, "QX:TxtMsg", "me", "{}", "", "", 0, 0), -1);
    }

    ConnectAs("tok", "alice");
    CMessageRecord m;
    CMessageRecord* list = nullptr;
    int n = 0;
    std::uint32_t status = 7;
    // Bad arguments with the store open.
    EXPECT_EQ(im_save_message(nullptr, 1, "QX:TxtMsg", "me", "{}", "", "", 0, 0), -1);
    EXPECT_EQ(im_save_message("", 1, "QX:TxtMsg", "me", "{}", "", "", 0, 0), -1);
    EXPECT_FALSE(im_get_message(1, nullptr));
    EXPECT_FALSE(im_get_history_messages("u2", 1, "", -1, 0, &list, &n));
    EXPECT_FALSE(im_get_history_messages(nullptr, 1, "", -1, 5, &list, &n));
    EXPECT_FALSE(im_delete_messages(nullptr, 1));
    EXPECT_FALSE(im_delete_messages(ids, 0));
    EXPECT_FALSE(im_set_message_extra(0, "x"));
    EXPECT_FALSE(im_get_conversation_list(types, 0, nullptr, &n));
    EXPECT_FALSE(im_get_conversation_list(nullptr, 2, nullptr, &n));
    EXPECT_EQ(im_get_unread_count(nullptr, 1), -1);
    EXPECT_EQ(im_get_unread_count_by_types(types, 0), -1);
    EXPECT_FALSE(im_get_local_notification_status("u2", 1, nullptr));
    EXPECT_FALSE(im_get_local_notification_status("u2", 1, &status));  // nothing stored
    EXPECT_EQ(status, 7u);
    EXPECT_FALSE(im_get_public_service_profile("mp1", 9, nullptr));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(im_get_total_unread_count(), 0);
}

// ---- a user's store through the API ----

TEST_F(ImApiTest, WritesAndReadsMessagesAndConversationsOfTheConnectedUser) {
    ASSERT_NE(Init(), nullptr);
    ConnectAs("tok-alice", "alice");
    ASSERT_TRUE(CClientCore::Instance().Connected());

    // The user's directories and store lie where the core puts them, private to the user.
    struct stat st {};
    ASSERT_EQ(::stat((docs_ + "/app1/alice/storage").c_str(), &st), 0);
    ASSERT_EQ(::stat((docs_ + "/app1/alice").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((cache_ + "/alice/Cache").c_str(), &st), 0);

    // Saved while connected: sending (10), never unread; a sent one is from the current user.
    const std::int64_t sent = im_save_message("bob", 1, "QX:TxtMsg", "mallory", "{\"content\":\"hi\"}x", "push",
                                              "data", 0, 0);
    ASSERT_GT(sent, 0);
    CMessageRecord m;
    m.messageId = -1;
    ASSERT_TRUE(im_get_message(sent, &m));
    EXPECT_EQ(m.messageId, sent);
    EXPECT_STREQ(m.senderUserId.GetData(), "alice");
    EXPECT_STREQ(m.content.GetData(), "{\"content\":\"hi\"}");
    EXPECT_STREQ(m.pushContent.GetData(), "push");
    EXPECT_EQ(m.sentStatus, 10);
    EXPECT_EQ(m.readStatus, 1);
    EXPECT_EQ(m.received, 0);
    EXPECT_GT(im_get_message_send_time(sent), 0);

    // Saved in a quick row (several share a millisecond): every one is kept.
    for (int i = 0; i < 20; ++i) ASSERT_GT(im_save_message("burst", 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0), 0);
    EXPECT_EQ(im_get_message_count("burst", 1), 20);
    ASSERT_TRUE(im_clear_messages("burst", 1));
    ASSERT_TRUE(im_remove_conversation("burst", 1));

    const std::int64_t got = im_save_message("bob", 1, "QX:TxtMsg", "bob", "{\"content\":\"yo\"}", "", "", 1, 0);
    ASSERT_GT(got, sent);
    EXPECT_EQ(im_get_unread_count("bob", 1), 0);  // saved messages never count as unread
    EXPECT_EQ(im_get_message_count("bob", 1), 2);

    ASSERT_TRUE(im_set_message_extra(got, "note"));
    ASSERT_TRUE(im_set_message_content(got, "{\"content\":\"edited\"}"));
    ASSERT_TRUE(im_set_message_sent_status(sent, 30));
    ASSERT_TRUE(im_set_message_received_status(got, 0));  // the application marks it unread
    EXPECT_EQ(im_get_unread_count("bob", 1), 1);
    const int privateOnly[] = {1};
    EXPECT_EQ(im_get_unread_count_by_types(privateOnly, 1), 1);
    EXPECT_EQ(im_get_total_unread_count(), 1);
    ASSERT_TRUE(im_clear_messages_unread_status("bob", 1));
    EXPECT_EQ(im_get_total_unread_count(), 0);

    CMessageRecord* history = nullptr;
    int n = 0;
    ASSERT_TRUE(im_get_history_messages("bob", 1, "", -1, 10, &history, &n));
    ASSERT_EQ(n, 2);
    EXPECT_EQ(history[0].messageId + history[1].messageId, sent + got);
    delete[] history;
    history = nullptr;
    ASSERT_TRUE(im_get_history_messages("bob", 1, nullptr, -1, 1, &history, &n));
    ASSERT_EQ(n, 1);
    const std::int64_t newest = history[0].messageId;
    delete[] history;
    ASSERT_TRUE(im_get_history_messages("bob", 1, "", newest, 10, &history, &n));
    ASSERT_EQ(n, 1);  // the other message, also when both share a send time
    EXPECT_NE(history[0].messageId, newest);
    delete[] history;

    // Conversations: drafts, top flag, list order.
    EXPECT_GT(im_save_message("carol", 1, "QX:TxtMsg", "carol", "{}", "", "", 1, 0), 0);
    ASSERT_TRUE(im_save_text_message_draft("bob", 1, "half a thought"));
    CDataBuffer draft;
    ASSERT_TRUE(im_get_text_message_draft("bob", 1, &draft));
    EXPECT_STREQ(draft.GetData(), "half a thought");
    ASSERT_TRUE(im_set_conversation_to_top("bob", 1, 1));
    const int types[] = {1, 2, 3};
    CConversationRecord* convs = nullptr;
    ASSERT_TRUE(im_get_conversation_list(types, 3, &convs, &n));
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(convs[0].targetId.GetData(), "bob");
    EXPECT_EQ(convs[0].isTop, 1);
    EXPECT_STREQ(convs[1].targetId.GetData(), "carol");
    delete[] convs;

    CConversationRecord c;
    ASSERT_TRUE(im_get_conversation("carol", 1, &c));
    EXPECT_STREQ(c.latestMessage.senderUserId.GetData(), "carol");
    ASSERT_TRUE(im_remove_conversation("carol", 1));
    EXPECT_FALSE(im_get_conversation("carol", 1, &c));
    EXPECT_EQ(im_get_message_count("carol", 1), 1);  // the messages stay

    ASSERT_TRUE(im_delete_messages(&got, 1));
    EXPECT_FALSE(im_get_message(got, &m));
    ASSERT_TRUE(im_clear_messages("bob", 1));
    EXPECT_EQ(im_get_message_count("bob", 1), 0);
    ASSERT_TRUE(im_clear_conversations(types, 3));
    ASSERT_TRUE(im_get_conversation_list(types, 3, &convs, &n));
    EXPECT_EQ(n, 0);
    delete[] convs;
}

TEST_F(ImApiTest, ReadReceiptsDiscussionsNotificationsAndPublicServices) {
    ASSERT_NE(Init(), nullptr);
    ConnectAs("tok-alice", "alice");
    CStorage& store = CStorage::Instance();

    const std::int64_t sent = im_save_message("bob", 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0);
    ASSERT_TRUE(store.SetMessageAck(sent, 5000, "uid-1", store.CurrentUserId()));
    ASSERT_TRUE(im_set_messages_read_receipt("bob", 1, 5000));
    CMessageRecord m;
    ASSERT_TRUE(im_get_message(sent, &m));
    EXPECT_EQ(m.sentStatus, 50);
    EXPECT_STREQ(m.messageUId.GetData(), "uid-1");
    EXPECT_TRUE(im_save_pending_read_receipt("bob", 1, 4000, "1"));

    CDiscussionRecord d;
    d.discussionName.SetString("trip");
    d.creatorId.SetString("alice");
    d.memberIds.SetString("alice\nbob\nbobby");
    store.SaveDiscussion("d1", d, 3);
    ASSERT_TRUE(im_remove_local_discussion_members("d1", "bob"));
    ASSERT_TRUE(im_set_local_discussion_name("d1", "holiday"));
    CDiscussionRecord read;
    ASSERT_TRUE(im_get_local_discussion("d1", 2, &read));
    EXPECT_STREQ(read.memberIds.GetData(), "alice\nbobby");
    EXPECT_STREQ(read.discussionName.GetData(), "holiday");

    ASSERT_TRUE(store.SetBlockPush("d1", 2, 100));
    std::uint32_t status = 0;
    ASSERT_TRUE(im_get_local_notification_status("d1", 2, &status));
    EXPECT_EQ(status, 100u);

    store.SavePublicService("mp1", 7, 10, "http://p/1.png", "News", "{\"menu\":[]}");
    CPublicServiceRecord p;
    ASSERT_TRUE(im_get_public_service_profile("mp1", 7, &p));
    EXPECT_STREQ(p.name.GetData(), "News");
    CAccountRecord* accounts = nullptr;
    int n = 0;
    ASSERT_TRUE(im_get_public_service_list(&accounts, &n));
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(accounts[0].settings.GetData(), "{\"menu\":[]}");
    delete[] accounts;

    // Pending read receipts are kept only while connected.
    im_disconnect(2);
    EXPECT_FALSE(im_save_pending_read_receipt("bob", 1, 4000, "1"));
}

// ---- connect, user switch and connection state ----

TEST_F(ImApiTest, ConnectReportsOnTheConnectionThreadAndSendingMessagesFailOnDisconnect) {
    Recorder status;
    ASSERT_NE(Init(), nullptr);
    im_set_connection_status_listener(&status);
    im_set_device_info("Apple", "iPhone7-2", "9.1", "wifi", "carrier");
    EXPECT_EQ(port_.deviceInfo(), "Apple|iPhone7-2|9.1|wifi|carrier");  // the layer replaces the "-"

    im_connect("tok-alice", &connectAck_);
    ASSERT_EQ(port_.starts().size(), 1u);
    EXPECT_EQ(port_.starts()[0].token, "tok-alice");
    EXPECT_EQ(port_.starts()[0].appKey, "app1");
    EXPECT_EQ(port_.starts()[0].bundleId, "com.example.parents");
    EXPECT_EQ(port_.starts()[0].cacheDir, cache_);
    EXPECT_EQ(connectAck_.count(), 0u);
    port_.Answer(0, "alice");
    auto results = connectAck_.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, 0);
    EXPECT_EQ(results[0].text, "alice");
    EXPECT_NE(results[0].thread, std::this_thread::get_id());
    EXPECT_EQ(CClientCore::Instance().UserId(), "alice");
    connectAck_.clear();

    const std::int64_t id = im_save_message("bob", 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0);
    CMessageRecord m;
    ASSERT_TRUE(im_get_message(id, &m));
    EXPECT_EQ(m.sentStatus, 10);

    // A drop of the session switches to not connected: sending messages become failed.
    port_.Status(30011, "socket disconnect.");
    EXPECT_FALSE(CClientCore::Instance().Connected());
    ASSERT_TRUE(im_get_message(id, &m));
    EXPECT_EQ(m.sentStatus, 20);
    EXPECT_EQ(im_save_message("bob", 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0) > 0, true);
    auto reports = status.results();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 30011);
    EXPECT_EQ(reports[0].text, "socket disconnect.");

    // Other codes only reach the listener.
    ConnectAs("tok-alice", "alice");
    port_.Status(30003, "response timeout");
    EXPECT_TRUE(CClientCore::Instance().Connected());
    port_.Status(0, "");  // ignored
    EXPECT_EQ(status.count(), 2u);

    im_disconnect(4);
    EXPECT_EQ(port_.stops(), std::vector<int>{4});
    EXPECT_FALSE(CClientCore::Instance().Connected());
    im_disconnect(2);  // no connection in use any more: nothing is stopped
    EXPECT_EQ(port_.stops().size(), 1u);

    // An environment event without a connection reaches the status listener as 30001.
    im_set_environment(103, nullptr, 0);
    EXPECT_EQ(port_.environment(), std::vector<int>{103});
    ASSERT_EQ(status.count(), 3u);
    EXPECT_EQ(status.results()[2].code, 30001);
    EXPECT_EQ(status.results()[2].text, "");
}

TEST_F(ImApiTest, ATokenSeenBeforeOpensItsUsersStoreBeforeTheServerAnswers) {
    ASSERT_NE(Init(), nullptr);
    ConnectAs("tok-alice", "alice");
    ASSERT_GT(im_save_message("bob", 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0), 0);
    ConnectAs("tok-bob", "bob");  // another user's store replaces it
    EXPECT_EQ(im_get_message_count("bob", 1), 0);
    im_disconnect(2);

    CStorage::Instance().Close();
    im_connect("tok-alice", &connectAck_);
    EXPECT_EQ(connectAck_.count(), 0u);           // not answered yet
    EXPECT_EQ(im_get_message_count("bob", 1), 1);  // but alice's store is open
    EXPECT_EQ(CStorage::Instance().CurrentUserId(), "alice");

    CStorage::Instance().Close();
    im_connect("tok-never-seen", &connectAck_);
    EXPECT_EQ(im_get_message_count("bob", 1), -1);  // closed until the server names the user
}

struct ConnectCase {
    int code;
    const char* userId;  // reported with an accepted connect
    int expectCode;
    const char* expectText;
    bool connected;
    const char* folder;  // the user's store folder under the app's folder (null: no store is open)
    bool sessionEnds;    // the connection is stopped
};

TEST_F(ImApiTest, ConnectResultsTable) {
    ASSERT_NE(Init(), nullptr);
    // A user whose folder cannot be made: a plain file is in its place.
    ASSERT_TRUE(makeDirectories(docs_ + "/app1/", 0700));
    std::system(("touch '" + docs_ + "/app1/blocked'").c_str());
    const std::string hashed = "~" + md5Hex("a/b");
    // Each row connects with a token of its own, after the row before: a row whose user has no
    // store must not go on with the store of the user before.
    const ConnectCase cases[] = {
        {31004, "", 31004, "token incorrect.", false, nullptr, false},
        {31000, "", 31000, "connect ack timeout", false, nullptr, false},
        {0, "alice", 0, "alice", true, "alice", false},
        // An acceptance that names nobody: the session stays, but no user, so nothing is filed.
        {0, "", 33002, "userId is invalid", false, nullptr, false},
        // Ids that are no plain folder name get a folder of their own.
        {0, "..", 0, "..", true, nullptr, false},
        {0, "a/b", 0, "a/b", true, hashed.c_str(), false},
        {0, "alice", 0, "alice", true, "alice", false},
        // A user without a store: not connected, the session ended, no store open (not alice's).
        {0, "blocked", 33002, "blocked", false, nullptr, true},
    };
    int row = 0;
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(std::string(c.userId) + " " + std::to_string(c.code));
        Recorder r;
        const std::size_t stops = port_.stops().size();
        const std::string token = "tok" + std::to_string(++row);
        im_connect(token.c_str(), &r);
        port_.Answer(c.code, c.userId, c.code == 31004 ? "token incorrect." : c.code ? "connect ack timeout" : "0");
        auto results = r.results();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].code, c.expectCode);
        EXPECT_EQ(results[0].text, c.expectText);
        EXPECT_EQ(CClientCore::Instance().Connected(), c.connected);
        EXPECT_EQ(port_.stops().size(), stops + (c.sessionEnds ? 1 : 0));
        if (c.folder) {
            EXPECT_EQ(CStorage::Instance().Path(), docs_ + "/app1/" + c.folder + "/storage");
            EXPECT_EQ(CStorage::Instance().CurrentUserId(), c.userId);
        }
        if (c.expectCode == 33002) {
            EXPECT_FALSE(CStorage::Instance().IsOpen());
            EXPECT_EQ(CClientCore::Instance().UserId(), "");
            EXPECT_EQ(im_get_total_unread_count(), -1);
            EXPECT_LE(im_save_message("bob", 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0), 0);
        }
        im_disconnect(2);
    }
    struct stat st {};
    EXPECT_NE(::stat((docs_ + "/app1/a").c_str(), &st), 0);  // nothing was made of a bad id
    EXPECT_NE(::stat((cache_ + "/a").c_str(), &st), 0);
    // Nothing of the rows after alice's went into her store.
    ASSERT_TRUE(CStorage::Instance().Open(docs_ + "/app1/alice/", "alice"));
    EXPECT_EQ(im_get_message_count("bob", 1), 0);
}

// A store kept under a user's own name keeps being that user's store, also for an id that begins
// with "~" (only an id in the shape of a digest folder is given another folder): the user finds the
// history and the synchronisation time of the store made before.
TEST_F(ImApiTest, AStoreKeptUnderAUsersOwnTildeNameIsFoundAgain) {
    for (const std::string& user : std::vector<std::string>{"~alice", "~", "~" + std::string(32, 'F')}) {
        SCOPED_TRACE(user);
        const std::string folder = docs_ + "/app1/" + user + "/";
        ASSERT_TRUE(makeDirectories(folder, 0700));
        ASSERT_TRUE(CStorage::Instance().Open(folder, user));
        ASSERT_GT(CStorage::Instance().InsertMessage("bob", 1, "QX:TxtMsg", "bob", "{}", nullptr, nullptr, 1, 30,
                                                     1700000000000LL, 1700000000000LL, 0, "U-kept", 0),
                  0);
        ASSERT_TRUE(CStorage::Instance().SetSyncTime(1700000000000LL));
        CStorage::Instance().Close();

        ASSERT_NE(Init(), nullptr);
        ConnectAs(("tok" + user).c_str(), user.c_str());
        EXPECT_EQ(CStorage::Instance().Path(), folder + "storage");
        EXPECT_EQ(im_get_message_count("bob", 1), 1);
        std::int64_t syncTime = 0;
        ASSERT_TRUE(CStorage::Instance().GetSyncTime(syncTime));
        EXPECT_EQ(syncTime, 1700000000000LL);
        im_disconnect(4);
        CClientCore::Instance().Reset();
        CStorage::Instance().Close();
    }
}

// Each connect names its own user: an answer without one does not reuse the last connect's user,
// unless it is the same connect again (the same token, kept by the connection layer).
TEST_F(ImApiTest, AConnectWithAnotherTokenDoesNotInheritTheLastUser) {
    ASSERT_NE(Init(), nullptr);
    ConnectAs("tok-alice", "alice");
    im_disconnect(4);
    im_connect("tok-bob", &connectAck_);
    port_.Answer(0, "");
    ASSERT_EQ(connectAck_.count(), 1u);
    EXPECT_EQ(connectAck_.results()[0].code, 33002);
    EXPECT_EQ(connectAck_.results()[0].text, "userId is invalid");
    connectAck_.clear();

    // Nor does a connect with the same token: an answer that names nobody is the failed switch
    // whatever token it answers (a repeat the connection layer keeps is answered with its
    // session's user, see the connection tests).
    ConnectAs("tok-alice", "alice");
    im_connect("tok-alice", &connectAck_);
    port_.Answer(0, "");
    ASSERT_EQ(connectAck_.count(), 1u);
    EXPECT_EQ(connectAck_.results()[0].code, 33002);
    EXPECT_EQ(connectAck_.results()[0].text, "userId is invalid");
    EXPECT_FALSE(CClientCore::Instance().Connected());
}

TEST_F(ImApiTest, WithoutAConnectListenerFailuresGoToTheStatusListener) {
    Recorder status;
    ASSERT_NE(Init(), nullptr);
    im_set_connection_status_listener(&status);
    im_connect("tok", nullptr);
    port_.Answer(31002, "", "id reject");
    ASSERT_TRUE(makeDirectories(docs_ + "/app1/", 0700));
    std::system(("touch '" + docs_ + "/app1/blocked'").c_str());  // no folder can be made for "blocked"
    im_connect("tok", nullptr);
    port_.Answer(0, "blocked");
    im_connect("tok", nullptr);
    port_.Answer(0, "");
    auto results = status.results();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].code, 31002);
    EXPECT_EQ(results[0].text, "connect exception");
    EXPECT_EQ(results[1].code, 33002);
    EXPECT_EQ(results[1].text, "connect exception");
    EXPECT_EQ(results[2].code, 33002);
    EXPECT_EQ(results[2].text, "connect exception");
}

TEST_F(ImApiTest, EachConnectReportsAtMostOnce) {
    ASSERT_NE(Init(), nullptr);
    Recorder status;
    im_set_connection_status_listener(&status);
    im_connect("tok", &connectAck_);
    port_.Answer(0, "alice");
    // A late second answer of the same connect finds no listener.
    port_.Answer(30002, "");
    EXPECT_EQ(connectAck_.count(), 1u);
}

TEST_F(ImApiTest, InitKeepsTheCoreForTheSameKeyAndResetsForAnother) {
    EXPECT_EQ(im_init_client(nullptr, "b", "", cache_.c_str(), docs_.c_str()), nullptr);
    EXPECT_EQ(im_init_client("app1", "b", "", (root_ + "/missing").c_str(), docs_.c_str()), nullptr);
    EXPECT_EQ(im_init_client("app1", "b", nullptr, cache_.c_str(), docs_.c_str()), nullptr);
    EXPECT_EQ(im_init_client("..", "b", "", cache_.c_str(), docs_.c_str()), nullptr);
    EXPECT_EQ(CClientCore::Current(), nullptr);

    Recorder listener;
    CClientCore* core = Init("app1");
    ASSERT_NE(core, nullptr);
    im_set_connection_status_listener(&listener);
    im_set_navi_data_listener(&listener);
    EXPECT_TRUE(core->WorkerRunning());
    EXPECT_EQ(Init("app1"), core);
    port_.Navi("<navi/>");
    ASSERT_EQ(listener.count(), 1u);  // listeners kept
    EXPECT_EQ(listener.results()[0].op, "OnNaviData");

    ConnectAs("tok", "alice");
    EXPECT_EQ(Init("app2"), core);  // same object, reset and initialised again
    EXPECT_EQ(core->AppKey(), "app2");
    EXPECT_TRUE(core->WorkerRunning());
    EXPECT_FALSE(core->Connected());
    EXPECT_EQ(port_.shutdowns(), 1);  // connections were stopped and joined
    port_.Navi("<navi/>");
    port_.Status(30011, "socket disconnect.");
    EXPECT_EQ(listener.count(), 1u);  // listeners dropped
    // The store stays open across the reset.
    EXPECT_EQ(im_get_message_count("bob", 1), 0);
}

}  // namespace
