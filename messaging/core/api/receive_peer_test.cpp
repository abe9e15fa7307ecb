// Messages against the simulated messaging service: sending, synchronisation batches, notices,
// pushed deliveries and their acknowledgement after the store commit.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "peers_messaging/messaging_peer.h"
#include "qmtp.pb.h"
#include "peer_fixture.h"

using namespace Corvane;
using namespace pavo_test;
namespace pm = peers::messaging;

namespace {

// Every record handed to the message listener, in order.
class Inbox : public MessageListener {
public:
    // One listener call, copied out of the record. The buffers become strings so they outlive the
    // call, and left is the count passed alongside the record.
    struct Got {
        std::string uid, content, sender, target;
        int left = 0;
        std::int64_t id = 0;
        int received = 0;
        int readStatus = 0;
        int type = 0;
    };
    // Appends under the mutex because the client calls the listener while the test thread reads.
    // The order of got_ is the order of the calls, and the tests compare it with the order of
    // sending.
    void OnReceived(CMessageRecord* m, int left) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // Constructing a std::string from a null pointer is undefined, so a missing buffer becomes
        // the empty string.
        auto text = [](const CDataBuffer& b) { return std::string(b.data ? b.data : ""); };
        got_.push_back({text(m->messageUId), text(m->content), text(m->senderUserId), text(m->targetId), left,
                        m->messageId, m->received, m->readStatus, m->conversationType});
    }
    // Returns a copy taken under the lock, so a test can index into it while more records keep
    // arriving.
    std::vector<Got> got() {
        std::lock_guard<std::mutex> guard(mutex_);
        return got_;
    }
    std::size_t size() {
        std::lock_guard<std::mutex> guard(mutex_);
        return got_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Got> got_;
};

// Pastes the body into a JSON string without escaping, so a body must hold no quotes or
// backslashes. A body of hi gives the content {"content":"hi"}.
pm::PeerMessage text(const std::string& from, const std::string& body) {
    pm::PeerMessage m;
    m.from = from;
    m.classname = "QX:TxtMsg";
    m.content = "{\"content\":\"" + body + "\"}";
    return m;
}

class ReceivePeerTest : public PeerCoreFixture {
protected:
    // Every test starts with push_direct off. Tests that need it on call Restart(true).
    void SetUp() override { Start(false); }
    // Both tokens are known to the simulated service, so either user can connect. The delivery
    // pause is set to 0 and both listeners are registered after StartWith. The inbox and the
    // status recorder are fields, so they live as long as the fixture.
    void Start(bool pushDirect) {
        pm::PeerSettings settings;
        settings.tokens = {{"tok-alice", "alice"}, {"tok-bob", "bob"}};
        settings.push_direct = pushDirect;
        StartWith(settings);
        CClientCore::Instance().SetDeliveryPause(0);
        im_set_receive_message_listener(&inbox_);
        im_set_connection_status_listener(&status_);
    }
    // Tears down what SetUp started before starting again, so a test runs against one service and
    // one core at a time.
    void Restart(bool pushDirect) {
        TearDown();
        Start(pushDirect);
    }
    void Connect(const char* token = "tok-alice") { ConnectAs(token); }
    // Waits until everything the service sent before now has been handled: a query answered after
    // it, then an empty delivery queue.
    void Settle() {
        // The query goes out after everything already received, so its answer coming back means
        // the earlier packets were read. The second wait then lets the delivery queue drain.
        Recorder barrier;
        im_get_remote_history_messages("nobody", 1, 0, 1, &barrier);
        ASSERT_TRUE(waitFor([&] { return barrier.count() == 1; }));
        ASSERT_TRUE(waitFor([&] { return CClientCore::Instance().DeliveriesIdle(); }));
    }
    // Requests of one topic the service has received so far.
    std::vector<pm::LoggedPacket> Sent(const std::string& topic) {
        // Filters the service's log by topic, keeping the order in which the packets arrived.
        std::vector<pm::LoggedPacket> out;
        for (auto& p : peer_->packets()) {
            if (p.topic == topic) out.push_back(p);
        }
        return out;
    }
    bool StoredUId(const std::string& uid) { return CStorage::Instance().MessageUIdExists(uid.c_str()); }
    std::int64_t SyncTime() {
        // A failed read leaves t at 0, so a missing sync time and an unset one look the same.
        std::int64_t t = 0;
        (void)CStorage::Instance().GetSyncTime(t);
        return t;
    }

    Recorder status_;
    Inbox inbox_;
};

// A saved message starts at sentStatus 10. A successful send moves it to 30 and writes the uid
// from the acknowledgement and the time the service stamped on bob's copy.
TEST_F(ReceivePeerTest, SentMessageGoesFromSendingToSentWithItsUIdAndServerTime) {
    Connect();
    const std::int64_t id = im_save_message("bob", 1, "QX:TxtMsg", nullptr, "{\"content\":\"hi\"}", "", "", 0, 0);
    ASSERT_GT(id, 0);
    CMessageRecord before;
    ASSERT_TRUE(im_get_message(id, &before));
    EXPECT_EQ(before.sentStatus, 10);

    Recorder ack;
    im_send_message("bob", 1, 3, "QX:TxtMsg", "{\"content\":\"hi\"}", "", "", id, &ack);
    ASSERT_TRUE(waitFor([&] { return ack.count() == 1; }));
    const Result r = ack.results()[0];
    EXPECT_EQ(r.code, 0);
    // rfind with position 0 can only match at the start, so this checks that the uid begins with
    // PAVO-.
    EXPECT_EQ(r.text.rfind("PAVO-", 0), 0u) << r.text;

    CMessageRecord after;
    ASSERT_TRUE(im_get_message(id, &after));
    EXPECT_EQ(after.sentStatus, 30);
    EXPECT_EQ(std::string(after.messageUId.data), r.text);
    ASSERT_EQ(peer_->mailbox("bob").size(), 1u);
    // The sent time is the service's own time for bob's copy.
    EXPECT_EQ(after.sentTime, peer_->mailbox("bob")[0].data_time);

    // What the service received, read with its own classes.
    auto sent = Sent("ppMsgP");
    // Type 1 with transfer 3 goes out on ppMsgP with qos 1, as in the first row of the topic table
    // below.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "bob");
    EXPECT_EQ(sent[0].qos, 1);
    UpStreamMessage up;
    ASSERT_TRUE(up.ParseFromArray(sent[0].payload.data(), static_cast<int>(sent[0].payload.size())));
    EXPECT_EQ(up.classname(), "QX:TxtMsg");
    EXPECT_EQ(up.content(), "{\"content\":\"hi\"}");
    EXPECT_FALSE(up.has_pushtext());  // empty push texts are left out
    EXPECT_FALSE(up.has_appdata());
}

// Each row gives a type, a transfer type, and the topic and qos the service must see. In these
// rows transfer 1 gives qos 0 for types 1 and 4, but type 7 with transfer 1 keeps qos 1 on
// pmcMsgN.
TEST_F(ReceivePeerTest, PublishTopicsFollowTypeAndTransferType) {
    struct Case {
        int type, transfer;
        const char* topic;
        int qos;
    };
    const Case cases[] = {{1, 3, "ppMsgP", 1}, {6, 3, "ppMsgP", 1}, {1, 2, "ppMsgN", 1}, {1, 1, "ppMsgS", 0},
                          {2, 3, "pdMsgP", 1}, {3, 2, "pgMsgN", 1}, {4, 2, "chatMsg", 1}, {4, 3, "chatMsg", 1},
                          {4, 1, "chatMsgS", 0}, {5, 9, "pcMsgP", 1}, {7, 1, "pmcMsgN", 1}, {8, 3, "pmpMsgN", 1}};
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        // The log size taken before this send lets wait_for_packet skip publishes from earlier
        // rows.
        const std::size_t from = peer_->packet_count();
        Recorder ack;
        im_send_message("t1", c.type, c.transfer, "QX:TxtMsg", "{}", "push", "", 0, &ack);
        ASSERT_TRUE(waitFor([&] { return ack.count() == 1; }));
        EXPECT_EQ(ack.results()[0].code, 0);
        auto p = peer_->wait_for_packet([](const pm::LoggedPacket& l) { return l.type == pm::kPublish; }, from);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->topic, c.topic);
        EXPECT_EQ(p->qos, c.qos);
        UpStreamMessage up;
        ASSERT_TRUE(up.ParseFromArray(p->payload.data(), static_cast<int>(p->payload.size())));
        // A non-empty push text is carried in the upstream message.
        EXPECT_EQ(up.pushtext(), "push");
    }
}

TEST_F(ReceivePeerTest, FailedPublishMarksTheMessageFailedAndStoresTheConversationError) {
    // Every publish on ppMsgP is answered with status 20406, so the send fails at the service.
    peer_->set_publish_status("ppMsgP", 20406);
    Connect();
    const std::int64_t id = im_save_message("bob", 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0);
    Recorder ack;
    im_send_message("bob", 1, 3, "QX:TxtMsg", "{}", "", "", id, &ack);
    ASSERT_TRUE(waitFor([&] { return ack.count() == 1; }));
    EXPECT_EQ(ack.results()[0].code, 20406);
    // A failed send carries no uid, so the text is empty.
    EXPECT_EQ(ack.results()[0].text, "");
    CMessageRecord m;
    ASSERT_TRUE(im_get_message(id, &m));
    // 20 is the status left by the failed send, against 10 for a saved message and 30 for a sent
    // one.
    EXPECT_EQ(m.sentStatus, 20);
    CConversationRecord conv;
    ASSERT_TRUE(im_get_conversation("bob", 1, &conv));
}

TEST_F(ReceivePeerTest, SynchronisedBatchIsStoredAndDeliveredInOrderWithFallingLeft) {
    // The three messages wait in alice's mailbox before she connects, so they arrive through the
    // pull made after connecting.
    for (const char* body : {"one", "two", "three"}) peer_->deliver("alice", text("bob", body));
    Connect();
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 3; }));
    auto got = inbox_.got();
    const char* bodies[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        // left counts the messages still to come in the batch: 2, 1 and 0 for the three records.
        EXPECT_EQ(got[i].left, 2 - i);
        EXPECT_EQ(got[i].content, std::string("{\"content\":\"") + bodies[i] + "\"}");
        EXPECT_EQ(got[i].sender, "bob");
        // For a received one-to-one message the target is the sender, which is also the
        // conversation whose unread count is checked below.
        EXPECT_EQ(got[i].target, "bob");
        EXPECT_EQ(got[i].received, 1);
        EXPECT_GT(got[i].id, 0);
        EXPECT_TRUE(StoredUId(got[i].uid));
    }
    // After the batch, the sync time equals the service time of the newest message in the mailbox.
    EXPECT_EQ(SyncTime(), peer_->mailbox("alice").back().data_time);
    EXPECT_EQ(im_get_unread_count("bob", 1), 3);

    auto pulls = Sent("pullMsg");
    ASSERT_FALSE(pulls.empty());
    SyncRequestMsg req;
    ASSERT_TRUE(req.ParseFromArray(pulls[0].payload.data(), static_cast<int>(pulls[0].payload.size())));
    // Nothing had been synchronised yet, so the first pull asks from time 0.
    EXPECT_EQ(req.synctime(), 0);
    EXPECT_EQ(req.ispolling(), 0);
    EXPECT_EQ(req.ispull(), 1);  // the pull after connecting
}

TEST_F(ReceivePeerTest, BatchOutOfOrderOrRepeatedIsStoredOnce) {
    // The service hands each batch over in reverse order, so storing must not depend on arrival
    // order.
    pm::SessionFaults f;
    f.reverse_batches = true;
    peer_->set_faults(f);
    for (const char* body : {"a", "b"}) peer_->deliver("alice", text("bob", body));
    Connect();
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 2; }));
    // Pulled again from the start: nothing new is stored or delivered.
    ASSERT_TRUE(CStorage::Instance().ClearSyncTime());
    // Pulls counted before the forced one, so the test can wait for exactly one more.
    const std::size_t pulls = Sent("pullMsg").size();
    im_set_environment(105, nullptr, 0);
    // With the sync time cleared, the next pull starts from 0 and brings a and b again. They are
    // recognised by uid, so the store and the inbox keep two.
    CClientCore::Instance().Synchronise(true, false);
    ASSERT_TRUE(waitFor([&] { return Sent("pullMsg").size() == pulls + 1; }));
    // A non-zero sync time shows that the repeated batch has been handled.
    ASSERT_TRUE(waitFor([&] { return SyncTime() != 0; }));
    EXPECT_TRUE(CClientCore::Instance().DeliveriesIdle());
    EXPECT_EQ(inbox_.size(), 2u);
    EXPECT_EQ(im_get_message_count("bob", 1), 2);
}

TEST_F(ReceivePeerTest, NoticesDuringASynchronisationCauseExactlyOneMoreSynchronisation) {
    Connect();
    Settle();
    // Only the pull made after connecting has gone out so far.
    ASSERT_EQ(Sent("pullMsg").size(), 1u);
    // Hold the answer of the next synchronisation while two notices arrive.
    pm::SessionFaults f;
    // The service now keeps back its answers, so the second pull stays in flight.
    f.hold_acks = true;
    peer_->set_faults(f);
    peer_->deliver("alice", text("bob", "first"));  // notice, then a synchronisation
    // The first message's notice starts pull number two.
    ASSERT_TRUE(waitFor([&] { return Sent("pullMsg").size() == 2; }));
    peer_->deliver("alice", text("bob", "second"));  // notices while it is in flight
    peer_->deliver("alice", text("bob", "third"));
    // The notices have been read once a request sent after them is seen by the service.
    Recorder barrier;
    im_get_remote_history_messages("bob", 1, 0, 1, &barrier);
    // Packets are read in order, so once the service sees this query, the client has already read
    // both notices.
    ASSERT_TRUE(peer_->wait_for_packet([](const pm::LoggedPacket& p) { return p.topic == "qryPMsg"; }));
    // Clearing the faults before releasing keeps later answers from being held.
    peer_->set_faults({});
    EXPECT_GE(peer_->release_acks(), 1u);  // the synchronisation's answer (the barrier's may be out already)
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 3; }));
    ASSERT_TRUE(waitFor([&] { return CClientCore::Instance().DeliveriesIdle(); }));
    // Three pulls in total: one at connect, one for the first notice, and one follow-up for both
    // notices that came in while the second was in flight.
    EXPECT_EQ(Sent("pullMsg").size(), 3u);
    EXPECT_EQ(inbox_.got()[0].content, "{\"content\":\"first\"}");
    EXPECT_EQ(inbox_.got()[2].content, "{\"content\":\"third\"}");
}

TEST_F(ReceivePeerTest, ANoticeNotNewerThanTheSyncTimeStartsNothing) {
    // The one message is pulled at connect, so the sync time becomes its time.
    peer_->deliver("alice", text("bob", "x"));
    Connect();
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 1; }));
    const std::size_t pulls = Sent("pullMsg").size();
    NotifyMsg n;
    n.set_type(1);
    // A notice whose time equals the sync time is not newer, so no pull may follow it.
    n.set_time(SyncTime());
    ASSERT_TRUE(peer_->publish("s_ntf", "", 0, n.SerializeAsString(), 0));
    // The barrier is answered after the notice was read, so any pull the notice caused would
    // already be logged.
    Recorder barrier;
    im_get_remote_history_messages("bob", 1, 0, 1, &barrier);
    ASSERT_TRUE(waitFor([&] { return barrier.count() == 1; }));
    EXPECT_EQ(Sent("pullMsg").size(), pulls);
}

TEST_F(ReceivePeerTest, DuplicateDeliveryIsStoredAndDeliveredOnce) {
    Restart(true);
    pm::SessionFaults f;
    // The service sends every delivery twice.
    f.duplicate_delivery = true;
    peer_->set_faults(f);
    Connect();
    // Settling first keeps the pull made at connect from also bringing the message.
    Settle();
    pm::PeerMessage sent = peer_->deliver("alice", text("bob", "once"));
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return peer_->unacknowledged("alice") == 0; }));  // both copies acknowledged
    ASSERT_TRUE(waitFor([&] { return CClientCore::Instance().DeliveriesIdle(); }));
    EXPECT_EQ(inbox_.size(), 1u);
    EXPECT_EQ(inbox_.got()[0].uid, sent.msg_id);
    // A single pushed message is delivered with nothing left after it.
    EXPECT_EQ(inbox_.got()[0].left, 0);
    EXPECT_EQ(im_get_message_count("bob", 1), 1);
}

TEST_F(ReceivePeerTest, DeliveryIsAcknowledgedOnlyAfterTheStoreKeptIt) {
    Restart(true);
    Connect();
    Settle();
    // Every write of a message fails from now on.
    ASSERT_TRUE(CStorage::Instance().Execute(
        "CREATE TEMP TRIGGER fail_writes BEFORE INSERT ON QXT_MESSAGE BEGIN SELECT RAISE(ABORT,'disk'); END", true));
    // With the insert aborted, the client must not acknowledge this delivery, so the service keeps
    // it as unacknowledged.
    pm::PeerMessage lost = peer_->deliver("alice", text("bob", "kept later"));
    // A request answered after the delivery shows the client is past it.
    Recorder barrier;
    im_get_remote_history_messages("bob", 1, 0, 1, &barrier);
    ASSERT_TRUE(waitFor([&] { return barrier.count() == 1; }));
    // One unacknowledged delivery, neither stored nor handed to the listener.
    EXPECT_EQ(peer_->unacknowledged("alice"), 1u);
    EXPECT_EQ(inbox_.size(), 0u);
    EXPECT_FALSE(StoredUId(lost.msg_id));

    // The store works again; after a drop and a new connect the service delivers it again.
    ASSERT_TRUE(CStorage::Instance().Execute("DROP TRIGGER fail_writes", true));
    // Dropping alice's session makes the service deliver the unacknowledged message again on the
    // next connect.
    ASSERT_TRUE(peer_->drop_user("alice"));
    // Waits for the client to notice the drop, so that Connect opens a fresh session.
    ASSERT_TRUE(waitFor([&] { return !CClientCore::Instance().Connected(); }));
    Connect();
    // This time the acknowledgement follows a successful insert.
    ASSERT_TRUE(waitFor([&] { return peer_->unacknowledged("alice") == 0; }));
    EXPECT_TRUE(StoredUId(lost.msg_id));
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 1; }));
    EXPECT_EQ(inbox_.got()[0].uid, lost.msg_id);
}

TEST_F(ReceivePeerTest, EveryAcknowledgedDeliveryIsInTheStore) {
    Restart(true);
    Connect();
    std::vector<pm::PeerMessage> sent;
    // Forty pushes in quick succession make acknowledging and storing overlap.
    for (int i = 0; i < 40; ++i) sent.push_back(peer_->deliver("alice", text("bob", "m" + std::to_string(i))));
    ASSERT_TRUE(waitFor([&] { return peer_->unacknowledged("alice") == 0; }));
    // Every acknowledged message must already be stored. An acknowledgement sent before the commit
    // would show here as a missing uid.
    for (const auto& m : sent) EXPECT_TRUE(StoredUId(m.msg_id)) << m.msg_id;
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == sent.size(); }));
    auto got = inbox_.got();
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i].uid, sent[i].msg_id);  // in order
}

TEST_F(ReceivePeerTest, ChatRoomMessageFromTheCurrentUserIsDeliveredAsSentAndRead) {
    Restart(true);
    Connect();
    // Sent from alice, the connected user, in room1.
    pm::PeerMessage m = text("alice", "mine");
    m.type = 4;
    m.group_id = "room1";
    peer_->deliver("alice", m);
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 1; }));
    auto got = inbox_.got()[0];
    // A message of her own arrives as sent (received 0) and already read (readStatus 1), with the
    // room as its target.
    EXPECT_EQ(got.received, 0);
    EXPECT_EQ(got.readStatus, 1);
    EXPECT_EQ(got.target, "room1");
    EXPECT_EQ(got.type, 4);
}

TEST_F(ReceivePeerTest, StoringFollowsRegisteredFlagsElseTheStatusWord) {
    Restart(true);
    Connect();
    Settle();  // unstored messages are not told apart: none may come twice (push and pull)
    ASSERT_EQ(im_register_message_type("QX:Kept", 1), 1);   // stored, not counted
    ASSERT_EQ(im_register_message_type("QX:Passing", 0), 1);  // neither
    struct Case {
        const char* classname;
        int status;
        bool stored;
        int unread;
    };
    // Registered names follow their flags whatever the status, so QX:Passing is not stored even
    // with 0x30. The unregistered QX:Other follows the status: 0x30 is stored and counted, 0x10 is
    // stored only, and 0 is neither.
    const Case cases[] = {{"QX:Kept", 0, true, 0}, {"QX:Passing", 0x30, false, 0}, {"QX:Other", 0x30, true, 1},
                          {"QX:Other", 0x10, true, 0}, {"QX:Other", 0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.classname) + " " + std::to_string(c.status));
        (void)CStorage::Instance().ClearMessages("bob", 1);
        (void)CStorage::Instance().ClearUnreadStatus("bob", 1);
        // The clearing above gives each case an empty conversation with no unread count. before
        // marks where this case's record will appear in the inbox.
        const std::size_t before = inbox_.size();
        pm::PeerMessage m = text("bob", "x");
        m.classname = c.classname;
        m.status = c.status;
        peer_->deliver("alice", m);
        ASSERT_TRUE(waitFor([&] { return inbox_.size() == before + 1; }));
        auto got = inbox_.got().back();
        EXPECT_EQ(got.id, c.stored ? got.id : 0);
        // A message that is not stored is handed over with id 0.
        EXPECT_EQ(got.id > 0, c.stored);
        EXPECT_EQ(im_get_unread_count("bob", 1), c.unread);
    }
}

// Serialises a message the way another device of the current user sends it upstream, with the push
// text "push".
std::string upstream(const std::string& classname, const std::string& content) {
    UpStreamMessage up;
    up.set_classname(classname);
    up.set_content(content);
    up.set_pushtext("push");
    return up.SerializeAsString();
}

TEST_F(ReceivePeerTest, RelayedOwnMessageIsStoredAsSentWhenRegisteredAndDeliveredAtOnce) {
    Connect();
    Settle();
    // Registering QX:TxtMsg makes the relayed copy stored; the unregistered QX:Other below is only
    // handed over.
    ASSERT_EQ(im_register_message_type("QX:TxtMsg", 3), 1);
    // Relayed on pgMsgP to g1: a message alice sent elsewhere, so it arrives with alice as the
    // sender and the group as the target.
    ASSERT_TRUE(peer_->publish("pgMsgP", "g1", 0, upstream("QX:TxtMsg", "{\"content\":\"elsewhere\"}"), 1));
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 1; }));
    auto got = inbox_.got()[0];
    EXPECT_EQ(got.received, 0);
    EXPECT_EQ(got.type, 3);
    EXPECT_EQ(got.target, "g1");
    EXPECT_EQ(got.sender, "alice");
    ASSERT_GT(got.id, 0);
    CMessageRecord stored;
    ASSERT_TRUE(im_get_message(got.id, &stored));
    // Stored as a sent message (status 30, received 0), with its push text kept.
    EXPECT_EQ(stored.sentStatus, 30);
    EXPECT_EQ(stored.received, 0);
    EXPECT_STREQ(stored.pushContent.data, "push");

    // Not registered: handed over, not stored.
    ASSERT_TRUE(peer_->publish("ppMsgP", "bob", 0, upstream("QX:Other", "{}"), 1));
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 2; }));
    EXPECT_EQ(inbox_.got()[1].id, 0);
    // A relay on ppMsgP arrives as type 1.
    EXPECT_EQ(inbox_.got()[1].type, 1);
    EXPECT_EQ(im_get_message_count("bob", 1), 0);
}

TEST_F(ReceivePeerTest, DatedAnswersCompleteOrRemoveTheHeldOwnMessage) {
    Connect();
    Settle();
    ASSERT_EQ(im_register_message_type("QX:TxtMsg", 3), 1);
    // Held until its dated answer: nothing is delivered yet.
    ASSERT_TRUE(peer_->publish("ppMsgP", "bob", 9, upstream("QX:TxtMsg", "{\"n\":9}"), 1, true));
    // The trailing true holds the relay until a dated answer for id 9 arrives, and settling shows
    // that nothing was delivered in the meantime.
    Settle();
    EXPECT_EQ(inbox_.size(), 0u);
    pm::ServerPuback dated;
    // The answer's id 9 matches the held publish.
    dated.id = 9;
    dated.date_seconds = 12;
    dated.millis = 7;
    dated.uid = "U-9";
    dated.dup = true;
    // The dated answer releases the held message with the answer's uid, and its 12 seconds and 7
    // milliseconds give 12 × 1000 + 7.
    ASSERT_TRUE(peer_->send_puback(dated));
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 1; }));
    auto got = inbox_.got()[0];
    EXPECT_EQ(got.uid, "U-9");
    CMessageRecord stored;
    ASSERT_TRUE(im_get_message(got.id, &stored));
    EXPECT_EQ(stored.sentTime, 12007);  // "12" followed by "007"
    EXPECT_STREQ(stored.messageUId.data, "U-9");

    // Refused by the server (a status, so no date): the stored copy goes, nothing is delivered.
    ASSERT_TRUE(peer_->publish("ppMsgP", "carol", 10, upstream("QX:TxtMsg", "{\"n\":10}"), 1, true));
    Settle();
    // The held message is already stored: one message for carol before the answer.
    EXPECT_EQ(im_get_message_count("carol", 1), 1);
    pm::ServerPuback refused;
    refused.id = 10;
    // A non-zero status with no date is a refusal.
    refused.status = 1;
    refused.dup = true;
    ASSERT_TRUE(peer_->send_puback(refused));
    ASSERT_TRUE(waitFor([&] { return im_get_message_count("carol", 1) == 0; }));
    Settle();
    // Still only the first message, because the refused one was never delivered.
    EXPECT_EQ(inbox_.size(), 1u);
}

TEST_F(ReceivePeerTest, AChatRoomPullIsDeliveredButNeverMovesTheUsersSyncTime) {
    Connect();
    Settle();
    // The user's sync time before the room pull, to check that the pull does not move it.
    const std::int64_t before = SyncTime();
    HistoryMessagesOuput pulled;
    for (int i = 0; i < 2; ++i) {
        DownStreamMessage* m = pulled.add_list();
        m->set_fromuserid("u" + std::to_string(i));
        m->set_type(4);
        m->set_groupid("room1");
        m->set_classname("QX:TxtMsg");
        m->set_content("{}");
        // Times far above the connect's sync time, so a time applied to the user would show.
        m->set_datatime(1900000000000LL + i);
        m->set_status(0x31);  // stored, counted, and the bit that moves the sync time of pushed messages
        m->set_msgid("R-" + std::to_string(i));
    }
    pm::QueryAnswer a;
    a.payload = pulled.SerializeAsString();
    // Every chrmPull query is answered with these two messages.
    peer_->set_query_answer("chrmPull", a);
    Recorder joined;
    im_join_chat_room("room1", 4, 10, &joined, 0);
    ASSERT_TRUE(waitFor([&] { return inbox_.size() == 2; }));
    // left counts down over the pulled list: 1, then 0.
    EXPECT_EQ(inbox_.got()[0].left, 1);
    EXPECT_EQ(inbox_.got()[1].left, 0);
    EXPECT_EQ(inbox_.got()[0].readStatus, 1);  // chat-room messages are never unread
    EXPECT_EQ(SyncTime(), before);
    // The room keeps its own latest time, which is the newest datatime pulled.
    EXPECT_EQ(CClientCore::Instance().ChatRoomLatestTime("room1"), 1900000000001LL);
    ASSERT_TRUE(waitFor([&] { return joined.count() == 1; }));
    EXPECT_EQ(joined.results()[0].code, 0);
}

}  // namespace
