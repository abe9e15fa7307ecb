// Catching up with pushed messages: what one read of the socket delivered is stored in one
// transaction and acknowledged after it, and a long backlog keeps the line up although the answer
// to a ping waits behind it.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/net_settings.h"
#include "peer_fixture.h"
#include "peers_messaging/messaging_peer.h"
#include "qmtp.pb.h"

using namespace Corvane;
using namespace pavo_test;
namespace pm = peers::messaging;

namespace {

// A limit for waits on work of thousands of messages, which a sanitizer slows down.
constexpr std::chrono::seconds kLongWork{120};

// A connection clock that moves only as the client hands received messages over, 20 ms per
// message: session time passes in step with the client's own work, whatever the load of the
// machine. (Counting the packets the service receives instead would charge the client's
// acknowledgements whenever the service gets round to reading them, so a busy service would
// make a long silence out of a line that never stopped delivering.)
class HandledClock : public INetClock {
public:
    explicit HandledClock(const std::atomic<int>& handled) : handled_(handled) {}
    std::int64_t NowMillis() override { return kStart + 20 * static_cast<std::int64_t>(handled_.load()) + slept_.load(); }
    void SleepMillis(std::int64_t millis, const std::atomic<bool>*) override { slept_ += millis; }

private:
    static constexpr std::int64_t kStart = 1700000000000LL;
    const std::atomic<int>& handled_;
    std::atomic<std::int64_t> slept_{0};
};

class Inbox : public MessageListener {
public:
    void OnReceived(CMessageRecord*, int left) override {
        ++count;
        if (left > 0) ++withMoreToCome;
    }
    std::atomic<int> count{0};
    std::atomic<int> withMoreToCome{0};
};

pm::PeerMessage text(const std::string& body) {
    pm::PeerMessage m;
    m.from = "bob";
    m.classname = "QX:TxtMsg";
    m.content = "{\"content\":\"" + body + "\"}";
    return m;
}

std::string pushed(const std::string& uid, const std::string& body, std::int64_t time, int status = 0x30) {
    DownStreamMessage d;
    d.set_fromuserid("bob");
    d.set_type(1);
    d.set_classname("QX:TxtMsg");
    d.set_content("{\"content\":\"" + body + "\"}");
    d.set_datatime(time);
    d.set_status(status);
    d.set_msgid(uid);
    return d.SerializeAsString();
}

// One read of pushed messages (views of `payloads`, which must outlive the batch).
template <std::size_t N>
std::vector<ReceivedPublish> pushes(const std::string (&payloads)[N]) {
    std::vector<ReceivedPublish> batch(N);
    for (std::size_t i = 0; i < N; ++i) {
        batch[i].topic = "s_msg";
        batch[i].targetId = "bob";
        batch[i].qos = 1;
        batch[i].info.userId = "alice";  // received by alice's session
        batch[i].payload = reinterpret_cast<const std::uint8_t*>(payloads[i].data());
        batch[i].length = payloads[i].size();
    }
    return batch;
}

class CatchUpPeerTest : public PeerCoreFixture {
protected:
    void SetUp() override {
        pm::PeerSettings settings;
        settings.tokens = {{"tok-alice", "alice"}};
        settings.push_direct = true;
        StartWith(settings);
        CClientCore::Instance().SetDeliveryPause(0);
        im_set_receive_message_listener(&inbox_);
        im_set_connection_status_listener(&status_);
    }
    void TearDown() override {
        PeerCoreFixture::TearDown();
        setNetClock(nullptr);
    }
    bool Reported(int code) {
        for (const Result& r : status_.results()) {
            if (r.code == code) return true;
        }
        return false;
    }

    Inbox inbox_;
    Recorder status_;
};

TEST_F(CatchUpPeerTest, ALongBacklogIsStoredOnceWithoutDroppingTheLine) {
    constexpr int kMessages = 3000;
    for (int i = 0; i < kMessages; ++i) peer_->deliver("alice", text("waiting " + std::to_string(i)));
    ASSERT_EQ(peer_->unacknowledged("alice"), static_cast<std::size_t>(kMessages));

    // A ping after 5 s of session time (250 messages): its answer comes after the backlog, which
    // takes about a minute of session time to go through.
    setNetClock(std::make_shared<HandledClock>(inbox_.count));
    NetSettings s = netSettings();
    s.pingIntervalSeconds = 5;
    s.requestTimeoutSeconds = 3600;
    setNetSettings(s);
    ConnectAs("tok-alice");

    ASSERT_TRUE(waitFor([&] { return peer_->unacknowledged("alice") == 0 || Reported(30013); }, kLongWork));
    ASSERT_FALSE(Reported(30013)) << "the line was dropped: ping no response";
    EXPECT_EQ(peer_->unacknowledged("alice"), 0u);
    EXPECT_EQ(peer_->session_connections(), 1u);
    EXPECT_TRUE(CClientCore::Instance().Connected());
    EXPECT_EQ(im_get_message_count("bob", 1), kMessages);
    ASSERT_TRUE(waitFor([&] { return inbox_.count == kMessages; }, kLongWork));
    // Delivered in batches: within a read, "left" counts the messages still to come.
    EXPECT_GT(inbox_.withMoreToCome, 0);
    std::size_t pings = 0;
    for (const auto& p : peer_->packets()) pings += p.type == pm::kPingReq;
    EXPECT_GE(pings, 1u);
}

TEST_F(CatchUpPeerTest, MessagesOfOneReadAreKeptTogetherOrNotAtAll) {
    ConnectAs("tok-alice");
    ASSERT_TRUE(CStorage::Instance().Execute(
        "CREATE TEMP TRIGGER refuse_bad BEFORE INSERT ON QXT_MESSAGE WHEN NEW.content LIKE '%bad%' "
        "BEGIN SELECT RAISE(ABORT,'disk'); END",
        true));
    const std::string payloads[] = {pushed("U-1", "good", 1900000000001LL), pushed("U-2", "bad", 1900000000002LL),
                                    pushed("U-3", "good too", 1900000000003LL)};
    std::vector<ReceivedPublish> batch = pushes(payloads);
    CClientCore::Instance().ReceiveBatch(batch);
    for (const auto& p : batch) EXPECT_FALSE(p.keep);
    EXPECT_EQ(im_get_message_count("bob", 1), 0);

    ASSERT_TRUE(CStorage::Instance().Execute("DROP TRIGGER refuse_bad", true));
    for (auto& p : batch) p.keep = false;
    CClientCore::Instance().ReceiveBatch(batch);
    for (const auto& p : batch) EXPECT_TRUE(p.keep);
    EXPECT_EQ(im_get_message_count("bob", 1), 3);
    ASSERT_TRUE(waitFor([&] { return inbox_.count == 3; }));
}

TEST_F(CatchUpPeerTest, APushedMessageMarkedForItMovesTheSynchronisationTime) {
    ConnectAs("tok-alice");
    // Past the synchronisation of the connect: a request sent after it is answered.
    Recorder settled;
    im_get_remote_history_messages("bob", 1, 0, 1, &settled);
    ASSERT_TRUE(waitFor([&] { return settled.count() == 1; }));
    pm::PeerMessage m = text("marked");
    m.status = 0x31;
    const pm::PeerMessage sent = peer_->deliver("alice", m);
    ASSERT_TRUE(waitFor([&] { return peer_->unacknowledged("alice") == 0; }));
    std::int64_t syncTime = 0;
    ASSERT_TRUE(CStorage::Instance().GetSyncTime(syncTime));
    EXPECT_EQ(syncTime, sent.data_time);
    EXPECT_EQ(im_get_message_count("bob", 1), 1);
}

TEST_F(CatchUpPeerTest, ANoticeAfterMessagesOfTheSameReadSeesThemCommitted) {
    ConnectAs("tok-alice");
    // The synchronisation of the connect is over once a request sent after it is answered.
    Recorder settled;
    im_get_remote_history_messages("bob", 1, 0, 1, &settled);
    ASSERT_TRUE(waitFor([&] { return settled.count() == 1; }));
    std::size_t pulls = 0;
    for (const auto& p : peer_->packets()) pulls += p.topic == "pullMsg";
    // A pushed message that moves the synchronisation time, then a notice of that very time: the
    // notice finds the time stored and starts no synchronisation.
    const std::string message = pushed("U-7", "moves the time", 1900000000007LL, 0x31);
    NotifyMsg notice;
    notice.set_type(1);
    notice.set_time(1900000000007LL);
    const std::string noticeBytes = notice.SerializeAsString();
    std::vector<ReceivedPublish> batch(2);
    batch[0].topic = "s_msg";
    batch[0].qos = 1;
    batch[0].info.userId = "alice";
    batch[0].payload = reinterpret_cast<const std::uint8_t*>(message.data());
    batch[0].length = message.size();
    batch[1].topic = "s_ntf";
    batch[1].payload = reinterpret_cast<const std::uint8_t*>(noticeBytes.data());
    batch[1].length = noticeBytes.size();
    CClientCore::Instance().ReceiveBatch(batch);
    EXPECT_TRUE(batch[0].keep);
    std::int64_t syncTime = 0;
    ASSERT_TRUE(CStorage::Instance().GetSyncTime(syncTime));
    EXPECT_EQ(syncTime, 1900000000007LL);
    // A request answered now shows that no synchronisation went out before it.
    Recorder barrier;
    im_get_remote_history_messages("bob", 1, 0, 1, &barrier);
    ASSERT_TRUE(waitFor([&] { return barrier.count() == 1; }));
    std::size_t after = 0;
    for (const auto& p : peer_->packets()) after += p.topic == "pullMsg";
    EXPECT_EQ(after, pulls);
}

// Every message of a read is decoded on its own: nothing of one (a group, a UId, a direction) carries
// over to the next, an absent field reads as empty, an unknown one is skipped, and a payload that
// does not decode is let go without taking the others with it.
TEST_F(CatchUpPeerTest, EachMessageOfOneReadIsReadOnItsOwn) {
    struct Kept : MessageListener {
        void OnReceived(CMessageRecord* r, int) override {
            auto text = [](const CDataBuffer& b) { return b.data ? std::string(b.data, b.length) : std::string(); };
            std::lock_guard<std::mutex> guard(mutex);
            rows.push_back({text(r->targetId), text(r->senderUserId), text(r->objectName), text(r->content),
                            text(r->messageUId), std::to_string(r->conversationType)});
        }
        std::mutex mutex;
        std::vector<std::vector<std::string>> rows;
    } kept;
    ConnectAs("tok-alice");
    im_set_receive_message_listener(&kept);

    DownStreamMessage full;
    full.set_fromuserid("bob");
    full.set_type(3);
    full.set_groupid("g-1");
    full.set_classname("QX:TxtMsg");
    full.set_content("first");
    full.set_datatime(1900000000001LL);
    full.set_status(0x30);
    full.set_msgid("U-1");
    full.set_direction(1);  // sent by the user on another device
    DownStreamMessage bare;  // no group, content, UId or direction
    bare.set_fromuserid("carol");
    bare.set_type(1);
    bare.set_classname("QX:TxtMsg");
    bare.set_datatime(1900000000002LL);
    bare.set_status(0x30);
    const std::string unknownField = std::string("\x98\x06\x01", 3);  // field 99, varint 1
    const std::string payloads[] = {full.SerializeAsString(), bare.SerializeAsString() + unknownField,
                                    std::string("\x0a\x05" "ab", 4)};
    std::vector<ReceivedPublish> batch = pushes(payloads);
    CClientCore::Instance().ReceiveBatch(batch);
    for (const auto& p : batch) EXPECT_TRUE(p.keep);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(kept.mutex);
        return kept.rows.size() == 2;
    }));
    im_set_receive_message_listener(&inbox_);  // the fixture's again: `kept` ends with the test
    EXPECT_EQ(kept.rows[0], (std::vector<std::string>{"g-1", "alice", "QX:TxtMsg", "first", "U-1", "3"}));
    EXPECT_EQ(kept.rows[1], (std::vector<std::string>{"carol", "carol", "QX:TxtMsg", "", "", "1"}));
    EXPECT_EQ(im_get_message_count("g-1", 3), 1);
    EXPECT_EQ(im_get_message_count("carol", 1), 1);
}

}  // namespace
