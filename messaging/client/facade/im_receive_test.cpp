// The receive path: records from the core's thread become messages for the
// delegate, with read receipts and discussion notices applied on the way.
#include "facade_test_support.h"

#include "qx/text_contents.h"

#include <atomic>

namespace qx::test {
namespace {

// Records one delegate call: its arguments plus the id of the thread that made the call. The tests
// use that id to check which thread delivers.
struct Received {
    std::shared_ptr<QXMessage> message;
    int left;
    std::any object;
    std::thread::id thread;
};

// Records every call under the mutex. received returns a copy, so the test can inspect it while
// deliveries continue.
struct ReceiveRecorder : QXIMClientReceiveMessageDelegate {
    void onReceived(std::shared_ptr<QXMessage> message, int left, const std::any& object) override {
        std::lock_guard lock(mutex);
        got.push_back({std::move(message), left, object, std::this_thread::get_id()});
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mutex);
        return got;
    }
    // Mutable so that the const received can lock it.
    mutable std::mutex mutex;
    std::vector<Received> got;
};

class ReceiveTest : public FacadeTest {
protected:
    void SetUp() override {
        FacadeTest::SetUp();
        // The client is connected before the delegate is installed. The object "chat" comes back
        // as the third argument of every call.
        connected();
        client_->setReceiveMessageDelegate(delegate_, std::string("chat"));
    }
    // Hands a record to the fake core's message listener on its connection thread, the way the
    // core does. The tests read the delegate right after deliver returns, so they rely on the call
    // having finished by then.
    void deliver(const CMessageRecord& record, int left = 0) {
        auto* listener = fake().messageListener();
        ASSERT_NE(listener, nullptr);
        // The const_cast is needed because OnReceived takes a mutable pointer, while callers pass
        // const records.
        fake().onConnectionThread([&] { listener->OnReceived(const_cast<CMessageRecord*>(&record), left); });
    }
    // Builds an incoming record with fixed values: id 7, UId uid-1, sent time 1000 and received
    // time 2000. A null objectName or content leaves that field unset, which is how the no-name
    // case below is built.
    static CMessageRecord record(const char* objectName, const char* content, int type = 1, const char* target = "peer",
                                 const char* sender = "peer") {
        CMessageRecord r;
        if (objectName) r.objectName.SetString(objectName);
        if (content) r.content.SetString(content);
        r.conversationType = type;
        r.targetId.SetString(target);
        r.senderUserId.SetString(sender);
        r.messageUId.SetString("uid-1");
        r.messageId = 7;
        // received = 1 makes the record incoming. Setting it to 0 turns it into a message sent
        // from another device, with direction 1.
        r.received = 1;
        r.sentTime = 1000;
        r.receivedTime = 2000;
        return r;
    }
    std::shared_ptr<ReceiveRecorder> delegate_ = std::make_shared<ReceiveRecorder>();
};

TEST_F(ReceiveTest, RecordBecomesAMessageOnTheCoresThread) {
    auto r = record("QX:TxtMsg", R"({"content":"hello"})");
    r.readStatus = 1;
    r.sentStatus = 30;
    deliver(r, 3);
    const auto got = delegate_->received();
    ASSERT_EQ(got.size(), 1u);
    const auto& m = *got[0].message;
    EXPECT_EQ(got[0].left, 3);
    // The object given to setReceiveMessageDelegate is passed back unchanged with each message.
    EXPECT_EQ(std::any_cast<std::string>(got[0].object), "chat");
    // The delegate runs on the core's connection thread. Nothing moves the call to another thread
    // first.
    EXPECT_EQ(got[0].thread, fake().connectionThreadId());
    EXPECT_EQ(m.messageDirection, 2u);
    EXPECT_EQ(m.messageId, 7);
    EXPECT_EQ(m.targetId, OptString(QStringLiteral("peer")));
    EXPECT_EQ(m.senderUserId, OptString(QStringLiteral("peer")));
    EXPECT_EQ(m.receivedStatus, 1u);
    EXPECT_EQ(m.sentStatus, 30u);
    EXPECT_EQ(m.sentTime, 1000);
    EXPECT_EQ(m.receivedTime, 2000);
    // A record without extra still yields an empty string, not a missing value.
    EXPECT_EQ(m.extra, OptString(QString()));
    EXPECT_EQ(m.messageUId, OptString(QStringLiteral("uid-1")));
    auto text = std::dynamic_pointer_cast<QXTextMessage>(m.content);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->content(), OptString(QStringLiteral("hello")));
}

TEST_F(ReceiveTest, ContentCasesByObjectName) {
    // Sent by this user on another device.
    auto own = record("QX:TxtMsg", R"({"content":"x"})");
    own.received = 0;
    deliver(own);
    // No object name: a plain content holding the bytes.
    deliver(record(nullptr, R"({"a":1})"));
    // A name nobody registered: no content at all.
    deliver(record("QX:NoSuchThing", "{}"));
    const auto got = delegate_->received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message->messageDirection, 1u);
    ASSERT_TRUE(got[1].message->content);
    // The raw bytes are kept exactly as they arrived.
    EXPECT_EQ(got[1].message->content->rawJSONData(), OptData(QByteArray(R"({"a":1})")));
    // An unregistered name still delivers the message, but with a null content.
    EXPECT_FALSE(got[2].message->content);
}

class TestStatusContent : public QXMessageContent {
    // A content class whose persistence flag is STATUS only, used to check how status messages are
    // delivered.
    QX_CONTENT_CLASS(TestStatusContent, "QX:TestSts", MessagePersistent_STATUS)
};

TEST_F(ReceiveTest, StatusContentHasNoUId) {
    // Registering the class is what makes the name QX:TestSts decode to TestStatusContent instead
    // of no content.
    client_->registerMessageType(QXContentClass::of<TestStatusContent>());
    deliver(record("QX:TestSts", "{}"));
    deliver(record("QX:TxtMsg", R"({"content":"x"})"));
    const auto got = delegate_->received();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(std::dynamic_pointer_cast<TestStatusContent>(got[0].message->content));
    // The status message arrives without a UId, while an identical text record keeps uid-1.
    EXPECT_FALSE(got[0].message->messageUId);
    EXPECT_EQ(got[1].message->messageUId, OptString(QStringLiteral("uid-1")));
}

// Read receipts: who may mark this user's messages read.
struct ReceiptCase {
    const char* name;
    int conversationType;
    const char* target;
    const char* sender;
    // The type field written into the receipt body; only type 1 is applied.
    int receiptType;
    // When true, the background notification is posted before delivery.
    bool background;
    // The expected outcome: one store call and one dispatch notification when true, none of either
    // when false.
    bool applied;
};

class ReadReceiptTest : public ReceiveTest, public ::testing::WithParamInterface<ReceiptCase> {};

TEST_P(ReadReceiptTest, AppliedOnlyFromThePeerOfAPrivateChatInTheForeground) {
    const auto& c = GetParam();
    QVariantMap info;
    int posts = 0;
    // Captures the userInfo of the dispatch notification, so its fields can be checked against the
    // case.
    center_.addObserver(nullptr, kQXLibDispatchReadReceiptNotification, [&](const pavo::Notification& n) {
        ++posts;
        info = n.userInfo;
    });
    if (c.background) post(kQXApplicationDidEnterBackgroundNotification);
    const std::string body = R"({"lastMessageSendTime":1234567890123,"type":)" + std::to_string(c.receiptType) + "}";
    deliver(record("QX:ReadNtf", body.c_str(), c.conversationType, c.target, c.sender));
    EXPECT_EQ(fake().count("im_set_messages_read_receipt"), c.applied ? 1u : 0u);
    EXPECT_EQ(posts, c.applied ? 1 : 0);
    if (c.applied) {
        EXPECT_EQ(fake().last("im_set_messages_read_receipt")->args,
                  (std::vector<std::string>{c.target, std::to_string(c.conversationType), "1234567890123"}));
        EXPECT_EQ(info.value(QStringLiteral("cType")).toInt(), c.conversationType);
        EXPECT_EQ(info.value(QStringLiteral("messageTime")).toLongLong(), 1234567890123);
        EXPECT_EQ(info.value(QStringLiteral("tId")).toString(), QString::fromUtf8(c.target));
    }
    // Whether or not the receipt is applied, the message itself still reaches the delegate.
    EXPECT_EQ(delegate_->received().size(), 1u) << "the receipt still reaches the delegate";
}

void PrintTo(const ReceiptCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadReceiptTest,
    ::testing::Values(ReceiptCase{"fromPeer", 1, "peer", "peer", 1, false, true},
                      ReceiptCase{"inBackground", 1, "peer", "peer", 1, true, false},
                      ReceiptCase{"otherType", 1, "peer", "peer", 2, false, false},
                      ReceiptCase{"groupMember", 3, "class-1", "parent-9", 1, false, false},
                      ReceiptCase{"discussionMember", 2, "d1", "parent-9", 1, false, false},
                      ReceiptCase{"privateButNotThePeer", 1, "peer", "someone", 1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Discussion notices: the stored discussion follows the server's copy.
struct NoticeCase {
    const char* name;
    int type;
    // Spliced into the JSON body. In the source, "u2\\nu3" becomes a JSON \n escape that separates
    // two member ids.
    const char* extension;
    bool fetchSucceeds;
    // The name the fetched record reports; a rename is applied only if it equals extension.
    const char* fetchedName;
    // The newline-separated member list the fetched record reports; only ids absent from it are
    // removed.
    const char* fetchedMembers;
    const char* renamedTo;  // nullptr: no rename
    const char* removed;    // nullptr: no removal
};

class DiscussionNoticeTest : public ReceiveTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(DiscussionNoticeTest, StoreEditedOnlyAsTheFetchConfirms) {
    const auto& c = GetParam();
    int reloads = 0;
    center_.addObserver(nullptr, kQXNeedReloadDiscussionListNotification, [&](const pavo::Notification&) { ++reloads; });
    // The notice names u1 as operator and carries the extension that the case supplies.
    const std::string body = R"({"type":)" + std::to_string(c.type) + R"(,"operator":"u1","extension":")" +
                             c.extension + R"("})";
    deliver(record("QX:DizNtf", body.c_str(), 2, "d1", "u1"));
    // The fetch is made on another thread, as checked below, so the test waits for it to be
    // recorded.
    ASSERT_TRUE(fake().waitFor("im_get_discussion"));
    auto fetch = fake().last("im_get_discussion");
    EXPECT_EQ(fetch->args, (std::vector<std::string>{"d1", "2"}));
    EXPECT_NE(fetch->thread, fake().connectionThreadId());
    // The fetch is answered on the connection thread, either with error 30003 or with a record
    // built from the case.
    fake().onConnectionThread([&] {
        auto* l = fetch->as<Corvane::DiscussionInfoListener>();
        if (!c.fetchSucceeds) return l->OnError(30003);
        CDiscussionRecord r;
        r.discussionId.SetString("d1");
        r.discussionName.SetString(c.fetchedName);
        r.memberIds.SetString(c.fetchedMembers);
        l->OnSuccess(&r);
    });
    // A reload is posted only when the fetch succeeds, whatever the notice type.
    EXPECT_EQ(reloads, c.fetchSucceeds ? 1 : 0);
    auto rename = fake().last("im_set_local_discussion_name");
    // A rename is stored only when the fetched name matches the notice. "Hacked" against "Trip"
    // stores nothing.
    EXPECT_EQ(rename.has_value(), c.renamedTo != nullptr);
    if (rename && c.renamedTo) {
        EXPECT_EQ(rename->args[1], c.renamedTo);
    }
    auto removal = fake().last("im_remove_local_discussion_members");
    // Only ids the fetch no longer lists are removed. For u2 and u3 against members u1 and u3,
    // only u2 is removed. If u2 is still listed, nothing is removed.
    EXPECT_EQ(fake().count("im_remove_local_discussion_members"), c.removed ? 1u : 0u);
    if (removal && c.removed) {
        EXPECT_EQ(removal->args[1], c.removed);
    }
    EXPECT_EQ(delegate_->received().size(), 1u);
}

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscussionNoticeTest,
    ::testing::Values(NoticeCase{"renameConfirmed", 3, "Trip", true, "Trip", "u1", "Trip", nullptr},
                      NoticeCase{"renameNotConfirmed", 3, "Hacked", true, "Trip", "u1", nullptr, nullptr},
                      NoticeCase{"renameFetchFailed", 3, "Trip", false, "", "", nullptr, nullptr},
                      NoticeCase{"removalConfirmed", 4, "u2\\nu3", true, "Trip", "u1\nu3", nullptr, "u2"},
                      NoticeCase{"removalDenied", 4, "u2", true, "Trip", "u1\nu2", nullptr, nullptr},
                      NoticeCase{"otherTypeOnlyFetches", 1, "u5", true, "Trip", "u1", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, WithoutADelegateTheReceiptStillApplies) {
    // With the delegate gone, the default record still meets every condition for a receipt:
    // private, from the peer, type 1, in the foreground.
    delegate_.reset();
    deliver(record("QX:ReadNtf", R"({"lastMessageSendTime":5,"type":1})"));
    EXPECT_EQ(fake().count("im_set_messages_read_receipt"), 1u);
}

// The application swaps and drops delegates on its thread while messages
// arrive on the core's: no delegate is called after it is gone.
TEST_F(ReceiveTest, ReplacingTheDelegateWhileMessagesArrive) {
    struct Counting : QXIMClientReceiveMessageDelegate {
        void onReceived(std::shared_ptr<QXMessage>, int, const std::any&) override { calls.fetch_add(1); }
        std::atomic<int> calls{0};
    };
    auto* listener = fake().messageListener();
    ASSERT_NE(listener, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // Plays the core: it calls the listener directly in a tight loop, without going through
    // deliver.
    std::thread core([&] {
        auto r = record("QX:TxtMsg", R"({"content":"x"})");
        while (!stop) {
            listener->OnReceived(&r, 0);
            ++sent;
        }
    });
    int swaps = 0;
    // Stops after 2000 deliveries or 20000 swaps, whichever comes first.
    while (sent < 2000 && swaps < 20000) {
        auto d = std::make_shared<Counting>();
        client_->setReceiveMessageDelegate(d, swaps);
        ++swaps;
        // Drops the test's only handle to this delegate while deliveries may still be in flight.
        d.reset();  // dropped while the core may be delivering to it
    }
    stop = true;
    // The thread is joined before the final delegate is installed, so no stray delivery can be
    // counted against it.
    core.join();
    auto last = std::make_shared<Counting>();
    client_->setReceiveMessageDelegate(last, std::any());
    auto r = record("QX:TxtMsg", R"({"content":"y"})");
    deliver(r);
    // Exactly one call shows that the final delegate sees only the message delivered after it was
    // installed.
    EXPECT_EQ(last->calls.load(), 1);
}

}  // namespace
}  // namespace qx::test
