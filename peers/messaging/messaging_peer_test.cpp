// The messaging peer driven by a small raw-socket client: the session
// exchanges, every fault switch as it shows on the wire, and the navigation
// endpoint.
#include "peers_messaging/messaging_peer.h"
#include "qmtp.pb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>
#include <optional>
#include <string>
#include <thread>

using namespace peers::messaging;
using namespace std::chrono_literals;

namespace {

// Each RawClient read waits at most this long, so a missing answer fails the test instead of
// hanging it.
constexpr int kWaitMs = 5000;  // bound of every wait for bytes
// Acknowledgements are checked against kFixedTimeMs / 1000 seconds and kFixedTimeMs % 1000
// milliseconds.
constexpr int64_t kFixedTimeMs = 1700000000123;

// Blocking connect to the loopback port. Returns -1 when nothing listens, which is how the last
// test checks that a stopped peer refuses connections.
int connect_to(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Blocking loopback client with bounded reads.
class RawClient {
public:
    RawClient(uint16_t port, const ScrambleTable& table) : fd_(connect_to(port)), reader_(table) {}
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Requires the whole buffer to go out in one call. The ASSERT returns only from this helper,
    // not from the test.
    void send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

    // Up to max bytes; empty on end of stream or when nothing came in time.
    Bytes read_some(size_t max = 65536) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) return {};
        Bytes b(max);
        ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n <= 0) {
            eof_ = n == 0;
            return {};
        }
        b.resize(static_cast<size_t>(n));
        return b;
    }

    // Frames already buffered in the reader are returned before any more bytes are read, so
    // several frames arriving in one read come back one per call. Returns nullopt on a reader
    // error, end of stream or timeout.
    std::optional<Frame> next_frame() {
        Frame f;
        for (;;) {
            auto r = reader_.next(f);
            if (r == FrameReader::Result::kFrame) return f;
            if (r == FrameReader::Result::kError) return std::nullopt;
            Bytes b = read_some();
            if (b.empty()) return std::nullopt;
            reader_.feed(b);
        }
    }

    // Everything until the peer closes (bounded).
    Bytes read_to_eof() {
        Bytes all;
        while (!eof_) {
            Bytes b = read_some();
            if (b.empty()) break;
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }
    bool eof() const { return eof_; }

    // Ends the line at once: the service gets a reset, and a write of its fails.
    void reset() {
        linger off{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    FrameReader reader_;
    bool eof_ = false;
};

// The password carries the token, which is what the peer uses to accept or refuse the CONNECT.
ConnectFields connect_fields(const std::string& token) {
    ConnectFields f;
    f.client_id = "device-token-1";
    f.will_topic = "com.pavo.parents";
    f.will_message = "iOS-Apple|Model_1|10.3|WIFI|Carrier-2.4.8";
    f.user_name = "app-key-1";
    f.password = token;
    return f;
}

class PeerTest : public ::testing::Test {
protected:
    // The second token contains '+' and '/' so the navigation test can check URL decoding. Time is
    // fixed so acknowledgement dates are exact, and upload_server is fixed so the navigation XML
    // is predictable. The client uses the peer's own scramble table.
    void SetUp() override {
        PeerSettings s;
        s.tokens = {{"token-1", "user-1"}, {"token+2/x", "user-2"}};
        s.fixed_time_ms = kFixedTimeMs;
        s.upload_server = "127.0.0.1:9";
        peer_ = std::make_unique<MessagingPeer>(s);
        ASSERT_TRUE(peer_->start()) << peer_->error();
        table_ = peer_->scramble_table();
    }

    // The peer again, with user-1 only, pushing messages straight to a connected client.
    void restart_pushing_directly() {
        PeerSettings s;
        s.tokens = {{"token-1", "user-1"}};
        s.fixed_time_ms = kFixedTimeMs;
        s.push_direct = true;
        peer_ = std::make_unique<MessagingPeer>(s);
        ASSERT_TRUE(peer_->start()) << peer_->error();
        table_ = peer_->scramble_table();
    }

    std::unique_ptr<RawClient> client() {
        auto c = std::make_unique<RawClient>(peer_->session_port(), table_);
        EXPECT_TRUE(c->ok());
        return c;
    }

    // A client that sent CONNECT with the good token and got CONNACK 0.
    std::unique_ptr<RawClient> connected() {
        auto c = client();
        c->send(build_connect(connect_fields("token-1"), table_));
        auto f = c->next_frame();
        EXPECT_TRUE(f && f->type == kConnack && BodyReader(f->body).u16() == 0);
        return c;
    }

    Bytes request(int type, int qos, uint16_t id, const std::string& topic, const std::string& target = "",
                  const std::string& payload = "") {
        return build_request(type, qos, id, topic, target, payload, table_);
    }

    std::unique_ptr<MessagingPeer> peer_;
    ScrambleTable table_{};
};

// Gives 0xFFFF when the body has fewer than two bytes, so a missing field fails the comparison.
uint16_t first_u16(const Frame& f) { return BodyReader(f.body).u16().value_or(0xFFFF); }

}  // namespace

TEST_F(PeerTest, ConnectWithFixtureTokenIsAcceptedAndLogged) {
    auto c = client();
    c->send(build_connect(connect_fields("token-1"), table_));
    auto f = c->next_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, kConnack);
    BodyReader r(f->body);
    EXPECT_EQ(r.u16(), 0);
    EXPECT_EQ(r.str(), "user-1");
    EXPECT_EQ(r.remaining(), 0u);

    auto p = peer_->wait_for_type(kConnect);
    ASSERT_TRUE(p && p->connect);
    // The first session of a fresh peer gets id 1, since ids start at 1.
    EXPECT_EQ(p->connection, 1u);
    EXPECT_EQ(p->header, 0x14);
    EXPECT_EQ(p->connect->flags, 0xE4);
    EXPECT_EQ(p->connect->keep_alive, 10);
    EXPECT_EQ(p->connect->client_id, "device-token-1");
    EXPECT_EQ(p->connect->will_topic, "com.pavo.parents");
    EXPECT_EQ(p->connect->user_name, "app-key-1");
    EXPECT_EQ(p->connect->password, "token-1");
    EXPECT_TRUE(peer_->wait_for_event([](const PeerEvent& e) { return e.kind == PeerEvent::kConnackSent && e.text == "0"; }));
}

// All cases share one peer and open a new connection each. A forced value of -1 leaves the code to
// the token and protocol checks.
TEST_F(PeerTest, ConnackCodes) {
    struct Case {
        const char* name;
        std::string token;
        int forced;
        std::string protocol;
        int expect;
    };
    const Case cases[] = {
        {"unknown token", "nobody", -1, "Corvnt", 4},
        {"empty token", "", -1, "Corvnt", 4},
        {"wrong protocol name", "token-1", -1, "Other!", 1},
        {"forced 1", "token-1", 1, "Corvnt", 1}, {"forced 2", "token-1", 2, "Corvnt", 2},
        {"forced 3", "token-1", 3, "Corvnt", 3}, {"forced 4", "token-1", 4, "Corvnt", 4},
        {"forced 5", "token-1", 5, "Corvnt", 5}, {"redirect", "token-1", 6, "Corvnt", 6},
        {"forced 7", "token-1", 7, "Corvnt", 7}, {"forced 8", "token-1", 8, "Corvnt", 8},
        {"forced 9", "token-1", 9, "Corvnt", 9}, {"above 9", "token-1", 10, "Corvnt", 10},
    };
    for (const auto& cs : cases) {
        SessionFaults f;
        f.connack_code = cs.forced;
        peer_->set_faults(f);
        auto c = client();
        ConnectFields cf = connect_fields(cs.token);
        cf.protocol = cs.protocol;
        c->send(build_connect(cf, table_));
        auto fr = c->next_frame();
        ASSERT_TRUE(fr) << cs.name;
        EXPECT_EQ(fr->type, kConnack) << cs.name;
        EXPECT_EQ(fr->body.size(), 2u) << cs.name << ": a refusal carries no user id";
        EXPECT_EQ(first_u16(*fr), cs.expect) << cs.name;
        // A refused session answers no requests.
        c->send(request(kQuery, 1, 1, "pullMsg"));
        c->send(build_pingreq());
        auto next = c->next_frame();
        ASSERT_TRUE(next) << cs.name;
        EXPECT_EQ(next->type, kPingResp) << cs.name;
    }
}

TEST_F(PeerTest, CountedRedirectsThenTheUsualAnswer) {
    SessionFaults f;
    f.redirects = 2;
    peer_->set_faults(f);
    // Each connect uses up one of the two redirects: two answers of 6, then the usual 0, after
    // which the counter reads 0.
    for (int expect : {6, 6, 0, 0}) {
        auto c = client();
        c->send(build_connect(connect_fields("token-1"), table_));
        auto fr = c->next_frame();
        ASSERT_TRUE(fr);
        EXPECT_EQ(first_u16(*fr), expect);
    }
    EXPECT_EQ(peer_->faults().redirects, 0);
}

TEST_F(PeerTest, WithheldConnackLeavesOnlyLaterAnswers) {
    SessionFaults f;
    f.withhold_connack = true;
    peer_->set_faults(f);
    auto c = client();
    c->send(build_connect(connect_fields("token-1"), table_));
    c->send(build_pingreq());
    auto fr = c->next_frame();
    ASSERT_TRUE(fr);
    // The PINGRESP comes first because no CONNACK was written.
    EXPECT_EQ(fr->type, kPingResp);  // a CONNACK would have come first
    EXPECT_TRUE(peer_->wait_for_type(kConnect));
}

TEST_F(PeerTest, DisconnectAfterConnack) {
    for (uint16_t reason : {1, 2}) {
        SessionFaults f;
        f.disconnect_after_connack = reason;
        peer_->set_faults(f);
        auto c = connected();
        auto fr = c->next_frame();
        ASSERT_TRUE(fr);
        // The DISCONNECT frame follows the CONNACK and carries the configured reason as its first
        // u16.
        EXPECT_EQ(fr->header, 0xE0);
        EXPECT_EQ(first_u16(*fr), reason);
    }
}

TEST_F(PeerTest, PingAndWithheldPingresp) {
    auto c = connected();
    c->send(build_pingreq());
    auto fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->header, 0xD0);
    EXPECT_TRUE(fr->body.empty());

    SessionFaults f;
    f.withhold_pingresp = true;
    peer_->set_faults(f);
    c->send(build_pingreq());
    c->send(request(kQuery, 1, 3, "pullMsg"));
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kQueryAck);
    // Log entries from index 2 on skip the CONNECT and the first ping, which finds the second,
    // unanswered ping.
    EXPECT_EQ(peer_->wait_for_packet([](const LoggedPacket& p) { return p.type == kPingReq; }, 2)->header, 0xC0);
}

// A PUBACK body holds the id, the seconds, the status and the milliseconds, followed by a uid only
// when the status is 0. ppMsgN is set to answer 7.
TEST_F(PeerTest, PublishIsAcknowledgedWithDateStatusAndUid) {
    peer_->set_publish_status("ppMsgN", 7);
    auto c = connected();
    size_t from = peer_->packet_count();
    c->send(request(kPublish, 1, 1, "ppMsgP", "user-2", "{\"content\":\"hi\"}"));
    auto fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->header, 0x40);
    BodyReader r(fr->body);
    EXPECT_EQ(r.u16(), 1);
    EXPECT_EQ(r.u32(), kFixedTimeMs / 1000);
    EXPECT_EQ(r.u16(), 0);
    EXPECT_EQ(r.u16(), kFixedTimeMs % 1000);
    auto uid = r.str();
    ASSERT_TRUE(uid);
    EXPECT_FALSE(uid->empty());

    auto p = peer_->wait_for_type(kPublish, from);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->topic, "ppMsgP");
    EXPECT_EQ(p->target, "user-2");
    EXPECT_EQ(p->id, 1);
    EXPECT_EQ(std::string(p->payload.begin(), p->payload.end()), "{\"content\":\"hi\"}");
    EXPECT_TRUE(p->digest_ok);

    // A refused publish: the status, no uid.
    c->send(request(kPublish, 1, 2, "ppMsgN", "user-2", "x"));
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    BodyReader r2(fr->body);
    EXPECT_EQ(r2.u16(), 2);
    r2.u32();
    EXPECT_EQ(r2.u16(), 7);
    r2.u16();
    EXPECT_EQ(r2.remaining(), 0u);

    // A status message (qos 0) gets no acknowledgement.
    c->send(request(kPublish, 0, 3, "ppMsgS", "user-2", "typing"));
    c->send(build_pingreq());
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kPingResp);
}

TEST_F(PeerTest, QueryIsAnsweredAndConfirmed) {
    // The third value shows up as the qos bits of the answer's header: 1 gives 0x62 here, and 0
    // gives 0x60 below.
    peer_->set_query_answer("userInf", {0, std::string("\x0a\x02u9", 4), 1});
    peer_->set_query_answer("joinGrp", {3, "", 0});
    auto c = connected();
    c->send(request(kQuery, 1, 4, "userInf", "user-9", "q"));
    auto fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->header, 0x62);
    BodyReader r(fr->body);
    EXPECT_EQ(r.u16(), 4);
    EXPECT_EQ(r.u32(), kFixedTimeMs / 1000);
    EXPECT_EQ(r.u16(), 0);
    EXPECT_EQ(r.rest(), Bytes({0x0a, 0x02, 'u', '9'}));
    c->send(build_simple(kQueryCon, 4, table_));
    auto con = peer_->wait_for_type(kQueryCon);
    ASSERT_TRUE(con);
    EXPECT_EQ(con->id, 4);
    EXPECT_EQ(con->header, 0x70);

    // Configured status and qos 0; an unconfigured topic answers 0 with no payload.
    c->send(request(kQuery, 1, 5, "joinGrp", "g1"));
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->header, 0x60);
    BodyReader r2(fr->body);
    // Skips the id (2 bytes) and the seconds (4 bytes) to reach the status.
    r2.skip(6);
    EXPECT_EQ(r2.u16(), 3);
    c->send(request(kQuery, 1, 6, "pullMsg"));
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    // An unconfigured topic answers with only the id, seconds and status: 2 + 4 + 2 = 8 bytes.
    EXPECT_EQ(fr->body.size(), 8u);
}

// A message delivered while nobody is connected stays unacknowledged and is pushed right after the
// next CONNACK. A pullMsg sync leaves it out until the client acknowledges the push.
TEST_F(PeerTest, DirectPushKeepsMessagesForTheNextConnectionAndOutOfSyncAnswers) {
    ASSERT_NO_FATAL_FAILURE(restart_pushing_directly());
    PeerMessage m;
    m.from = "user-2";
    m.classname = "QX:TxtMsg";
    m.content = "{\"content\":\"while away\"}";
    const PeerMessage away = peer_->deliver("user-1", m);  // nobody is connected
    EXPECT_EQ(peer_->unacknowledged("user-1"), 1u);

    // Pushed right after the CONNACK.
    auto c = connected();
    auto push = c->next_frame();
    ASSERT_TRUE(push);
    EXPECT_EQ(push->type, kPublish);
    BodyReader r(push->body);
    // Skips the 8-byte digest and the u32 to reach the topic, the sender, the id and the protobuf
    // payload.
    r.skip(8);
    r.u32();
    EXPECT_EQ(r.str(), "s_msg");
    EXPECT_EQ(r.str(), "user-2");
    const uint16_t id = r.u16().value_or(0);
    const Bytes payload = r.rest();
    DownStreamMessage d;
    ASSERT_TRUE(d.ParseFromArray(payload.data(), static_cast<int>(payload.size())));
    EXPECT_EQ(d.msgid(), away.msg_id);

    // Left out of a synchronisation while its push waits for the acknowledgement; in it after.
    SyncRequestMsg req;
    req.set_synctime(0);
    auto pulled = [&](uint16_t requestId) {
        c->send(request(kQuery, 1, requestId, "pullMsg", "", req.SerializeAsString()));
        auto fr = c->next_frame();
        EXPECT_TRUE(fr && fr->type == kQueryAck);
        if (!fr) return -1;
        BodyReader answer(fr->body);
        answer.skip(8);
        const Bytes rest = answer.rest();
        HistoryMessagesOuput out;
        EXPECT_TRUE(out.ParseFromArray(rest.data(), static_cast<int>(rest.size())));
        return out.list_size();
    };
    EXPECT_EQ(pulled(1), 0);
    c->send(build_client_puback(id, table_));
    // The acknowledgement is handled on the peer thread, so the count is polled for up to 500 × 10
    // ms.
    for (int i = 0; i < 500 && peer_->unacknowledged("user-1") != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(peer_->unacknowledged("user-1"), 0u);
    EXPECT_EQ(pulled(2), 1);
}

// A backlog pushed on connect while another thread delivers the same ids again: every push
// carries one whole version of its message, every id goes out, and the waiting entries are
// never read while they change (the thread sanitizer watches the two threads).
TEST_F(PeerTest, BacklogPushedWhileItsIdsAreDeliveredAgain) {
    ASSERT_NO_FATAL_FAILURE(restart_pushing_directly());
    // Enough waiting entries that the backlog push and the second thread's deliveries overlap in
    // time.
    constexpr int kWaiting = 400;
    auto version = [](int i, const char* which) {
        PeerMessage m;
        m.from = "user-2";
        m.classname = "QX:TxtMsg";
        m.msg_id = "W-" + std::to_string(i);
        m.content = std::string("{\"content\":\"") + which + " " + std::to_string(i) + "\"}";
        return m;
    };
    for (int i = 0; i < kWaiting; ++i) peer_->deliver("user-1", version(i, "first"));
    ASSERT_EQ(peer_->unacknowledged("user-1"), size_t(kWaiting));

    // The same ids again, newest first, from this thread while the connection takes its backlog.
    auto c = client();
    std::atomic<bool> go{false};
    std::thread again([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = kWaiting - 1; i >= 0; --i) peer_->deliver("user-1", version(i, "again"));
    });
    go = true;
    c->send(build_connect(connect_fields("token-1"), table_));
    again.join();
    ASSERT_TRUE(peer_->wait_for_event([](const PeerEvent& e) { return e.kind == PeerEvent::kConnackSent; }));
    // Queued behind the backlog and every push the deliveries made: the end of what is to be read.
    ASSERT_TRUE(peer_->publish("end", "", 1, "", 0));

    auto f = c->next_frame();
    ASSERT_TRUE(f && f->type == kConnack && BodyReader(f->body).u16() == 0);
    std::set<std::string> seen;
    int pushes = 0;
    for (;;) {
        f = c->next_frame();
        ASSERT_TRUE(f) << "the pushes stopped after " << pushes;
        ASSERT_EQ(f->type, kPublish);
        BodyReader r(f->body);
        r.skip(8);
        r.u32();
        const auto topic = r.str();
        if (topic == "end") break;
        ASSERT_EQ(topic, "s_msg");
        EXPECT_EQ(r.str(), "user-2");
        r.u16();
        const Bytes payload = r.rest();
        DownStreamMessage d;
        ASSERT_TRUE(d.ParseFromArray(payload.data(), static_cast<int>(payload.size())));
        // Ids are "W-" followed by the number, so substr(2) gives the number that both content
        // versions contain.
        const std::string n = d.msgid().substr(2);
        EXPECT_TRUE(d.content() == "{\"content\":\"first " + n + "\"}" || d.content() == "{\"content\":\"again " + n + "\"}")
            << d.msgid() << " carried " << d.content();
        seen.insert(d.msgid());
        ++pushes;
    }
    EXPECT_EQ(seen.size(), size_t(kWaiting));
    // A redelivery can push an id a second time, so the pushes may outnumber the ids.
    EXPECT_GE(pushes, kWaiting);
    // The client acknowledges nothing, so every id is still waiting.
    EXPECT_EQ(peer_->unacknowledged("user-1"), size_t(kWaiting));
}

TEST_F(PeerTest, RequestWithWrongDigestIsLoggedAsSuch) {
    auto c = connected();
    // The digest field is set to fixed characters instead of the computed digest, so the peer logs
    // the packet with digest_ok false.
    Bytes body = BodyWriter().raw("00000000").str("pullMsg").str("").u16(1).raw("abcdefghij").take();
    c->send(frame(header_byte(kQuery, 1), body, table_));
    auto p = peer_->wait_for_type(kQuery);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->digest, "00000000");
    EXPECT_FALSE(p->digest_ok);
}

TEST_F(PeerTest, AcknowledgementFaults) {
    auto c = connected();
    uint16_t id = 10;

    // Held until released: a later ping is answered first.
    SessionFaults f;
    f.hold_acks = true;
    peer_->set_faults(f);
    c->send(request(kPublish, 1, ++id, "ppMsgP", "u"));
    c->send(build_pingreq());
    auto fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kPingResp);
    ASSERT_TRUE(peer_->wait_for_packet([&](const LoggedPacket& p) { return p.type == kPingReq; }));
    peer_->set_faults({});
    // Faults are cleared first so the released acknowledgement is not held again. Exactly one was
    // waiting.
    EXPECT_EQ(peer_->release_acks(), 1u);
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kPuback);
    EXPECT_EQ(first_u16(*fr), id);

    // Late: the ping sent after the request overtakes the acknowledgement.
    f = {};
    // 150 ms is long enough for the ping sent after the request to be answered first.
    f.ack_delay_ms = 150;
    peer_->set_faults(f);
    c->send(request(kQuery, 1, ++id, "pullMsg"));
    c->send(build_pingreq());
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kPingResp);
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kQueryAck);
    EXPECT_EQ(first_u16(*fr), id);

    // Twice.
    f = {};
    f.ack_twice = true;
    peer_->set_faults(f);
    c->send(request(kPublish, 1, ++id, "ppMsgP", "u"));
    for (int i = 0; i < 2; ++i) {
        fr = c->next_frame();
        ASSERT_TRUE(fr);
        EXPECT_EQ(fr->type, kPuback);
        EXPECT_EQ(first_u16(*fr), id);
    }

    // Unknown id.
    f = {};
    f.ack_unknown_id = true;
    peer_->set_faults(f);
    c->send(request(kQuery, 1, ++id, "pullMsg"));
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kQueryAck);
    // With ack_unknown_id, the answer's id differs from the request's. The ping that follows shows
    // that no second answer came.
    EXPECT_NE(first_u16(*fr), id);
    c->send(build_pingreq());
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kPingResp);  // and nothing else came
}

TEST_F(PeerTest, SplitBytesWritesEachByteAlone) {
    auto c = connected();
    peer_->set_query_answer("pullMsg", {0, std::string(40, 'p'), 1});
    SessionFaults f;
    f.split_bytes = true;
    peer_->set_faults(f);
    uint64_t before = peer_->send_calls();
    c->send(request(kQuery, 1, 1, "pullMsg"));
    auto fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kQueryAck);
    // A 40-byte payload plus the 8-byte id, seconds and status gives 48.
    EXPECT_EQ(fr->body.size(), 48u);
    // The 3 bytes are the header, the check byte and one length byte, since 48 fits in one. With
    // every byte sent on its own, that makes at least 51 send calls.
    EXPECT_GE(peer_->send_calls() - before, 3u + 48u);  // header, check, length, body: one call each
}

TEST_F(PeerTest, PacedSplitBytesArriveInSeveralReads) {
    auto c = connected();
    SessionFaults f;
    f.split_bytes = true;
    f.split_interval_ms = 100;
    peer_->set_faults(f);
    c->send(build_pingreq());
    // At most 3 bytes, the size of a PINGRESP frame: header, check byte and length.
    Bytes got = c->read_some(3);
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), 3u);  // one byte per 100 ms: the first read cannot hold all three
    // An unsplit answer queued now keeps its place behind the paced bytes.
    peer_->set_faults({});
    c->send(request(kQuery, 1, 1, "pullMsg"));
    while (got.size() < 3) {
        Bytes b = c->read_some(3 - got.size());
        ASSERT_FALSE(b.empty());
        got.insert(got.end(), b.begin(), b.end());
    }
    // The header D0, its check byte D0 ^ 00 and a length of 0.
    EXPECT_EQ(to_hex(got), "d0 d0 00");
    auto fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kQueryAck);
}

TEST_F(PeerTest, CorruptCheckByte) {
    auto c = connected();
    SessionFaults f;
    f.corrupt_check_byte = true;
    peer_->set_faults(f);
    c->send(build_pingreq());
    Bytes b = c->read_some();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], 0xD0);
    EXPECT_NE(b[1], 0xD0);  // PINGRESP's check byte is D0 ^ 00
    EXPECT_EQ(b[2], 0x00);
}

TEST_F(PeerTest, AnnouncedOversizedLength) {
    auto c = connected();
    SessionFaults f;
    // 16 MiB + 1 = 16777217 in 7-bit groups is 1 + 8 × 128³, written low group first with
    // continuation bits as 81 80 80 08.
    f.announce_length = (16u << 20) + 1;
    peer_->set_faults(f);
    c->send(request(kQuery, 1, 1, "pullMsg"));
    Bytes b = c->read_some();
    ASSERT_GE(b.size(), 6u);
    EXPECT_EQ(b[0], 0x62);
    EXPECT_EQ(to_hex(Bytes(b.begin() + 2, b.begin() + 6)), "81 80 80 08");
    EXPECT_EQ(b[1], 0x62 ^ 0x81 ^ 0x80 ^ 0x80 ^ 0x08);  // consistent: only the size is wrong
}

TEST_F(PeerTest, CloseMidBody) {
    auto c = connected();
    peer_->set_query_answer("pullMsg", {0, std::string(100, 'p'), 1});
    SessionFaults f;
    f.close_mid_body = true;
    peer_->set_faults(f);
    c->send(request(kQuery, 1, 1, "pullMsg"));
    Bytes b = c->read_to_eof();
    EXPECT_TRUE(c->eof());
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b[0], 0x62);
    // 108 is the 100-byte payload plus the 8-byte id, seconds and status.
    EXPECT_EQ(b[2], 108);          // announces the whole body
    // The three frame bytes plus half of the 108-byte body, 54, arrive before the close.
    EXPECT_EQ(b.size(), 3u + 54u); // but half of it came
}

TEST_F(PeerTest, ServerActions) {
    auto c = connected();

    ASSERT_TRUE(peer_->publish("s_msg", "", 77, "payload", 1, false));
    auto fr = c->next_frame();
    ASSERT_TRUE(fr);
    // 0x32 is a PUBLISH with qos 1, and 0x3A below is the same with the dup bit 0x08 set.
    EXPECT_EQ(fr->header, 0x32);
    BodyReader r(fr->body);
    r.skip(8);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.str(), "s_msg");
    EXPECT_FALSE(r.str());  // empty target
    EXPECT_EQ(r.u16(), 77);
    EXPECT_EQ(r.rest(), Bytes({'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
    c->send(build_client_puback(77, table_));
    auto ack = peer_->wait_for_type(kPuback);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->id, 77);
    EXPECT_EQ(ack->header, 0x40);

    ASSERT_TRUE(peer_->publish("ppMsgP", "user-1", 78, "own", 1, true));
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->header, 0x3A);  // dup set

    ASSERT_TRUE(peer_->send_puback({78, 1700000001, 0, 5, "UID-78", true}));
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    // The dup flag of the ServerPuback shows up as 0x08 on the PUBACK header 0x40.
    EXPECT_EQ(fr->header, 0x48);
    BodyReader pr(fr->body);
    EXPECT_EQ(pr.u16(), 78);
    EXPECT_EQ(pr.u32(), 1700000001u);
    EXPECT_EQ(pr.u16(), 0);
    EXPECT_EQ(pr.u16(), 5);
    EXPECT_EQ(pr.str(), "UID-78");

    for (uint16_t reason : {1, 2}) {
        ASSERT_TRUE(peer_->send_disconnect(reason));
        fr = c->next_frame();
        ASSERT_TRUE(fr);
        EXPECT_EQ(fr->type, kDisconnect);
        EXPECT_EQ(first_u16(*fr), reason);
    }

    // A type-15 frame with check byte F0 ^ 00 and length 0.
    ASSERT_TRUE(peer_->send_raw({0xF0, 0xF0, 0x00}));
    fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, 15);

    ASSERT_TRUE(peer_->close_session());
    c->read_to_eof();
    EXPECT_TRUE(c->eof());
    // After close_session, newest_session skips the closing connection, so no session is left to
    // receive this.
    EXPECT_FALSE(peer_->send_disconnect(1));  // no open session left
}

// A client says goodbye and resets the line while the service is answering its request: the
// answer cannot be written, and the goodbye, which came after the request was read, is still read
// and logged before the service closes the line.
TEST_F(PeerTest, AGoodbyeThatCameWhileARequestWasAnsweredIsReadWhenTheAnswerFails) {
    auto c = connected();
    const size_t from = peer_->packet_count();
    std::atomic<int> held{0};
    // On the peer's thread, between reading the publish and answering it.
    peer_->set_message_observer([&](const std::string&, const PeerMessage&) {
        ++held;
        c->send(build_simple(kDisconnect, 4, table_));
        c->reset();
    });
    UpStreamMessage up;
    up.set_classname("QX:TxtMsg");
    up.set_content("{\"content\":\"hi\"}");
    c->send(request(kPublish, 1, 1, "ppMsgP", "user-2", up.SerializeAsString()));
    auto bye = peer_->wait_for_type(kDisconnect, from);
    peer_->set_message_observer(nullptr);
    ASSERT_EQ(held.load(), 1);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->id, 4);
    EXPECT_FALSE(bye->malformed);
}

TEST_F(PeerTest, ClientProtocolErrorsCloseTheLine) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error_part;
    };
    Bytes bad_check = build_pingreq();
    // Zeroing the check byte makes it disagree with the XOR of the header and length bytes.
    bad_check[1] = 0x00;
    // The second case announces 16 MiB + 1 with a correct check byte. The third keeps the
    // continuation bit set on four length bytes, so a fifth is needed.
    const Case cases[] = {
        {"check byte", bad_check, "check byte"},
        {"length over the maximum", {0x30, 0x30 ^ 0x81 ^ 0x80 ^ 0x80 ^ 0x08, 0x81, 0x80, 0x80, 0x08}, "maximum"},
        {"five length bytes", {0x30, 0x30 ^ 0x01, 0x80, 0x80, 0x80, 0x80, 0x01}, "4 bytes"},
    };
    for (const auto& cs : cases) {
        auto c = connected();
        c->send(cs.bytes);
        c->read_to_eof();
        EXPECT_TRUE(c->eof()) << cs.name;
        EXPECT_TRUE(peer_->wait_for_event([&](const PeerEvent& e) {
            return e.kind == PeerEvent::kProtocolError && e.text.find(cs.error_part) != std::string::npos;
        })) << cs.name;
    }
}

// A query sent before CONNECT is logged but not answered, so the first frame is the CONNACK.
TEST_F(PeerTest, RequestsBeforeConnackAreNotAnswered) {
    auto c = client();
    c->send(request(kQuery, 1, 1, "pullMsg"));
    c->send(build_connect(connect_fields("token-1"), table_));
    auto fr = c->next_frame();
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->type, kConnack);
    EXPECT_EQ(peer_->wait_for_type(kQuery)->id, 1);  // logged all the same
}

// ---- navigation ----

namespace {

struct HttpAnswer {
    int status = 0;
    std::string head;
    std::string body;
    std::string raw;
};

// Percent-encodes every byte of the token except letters, digits and -_.!~*'(), then sends a POST
// with Connection: close and reads until the peer closes. status stays 0 and head and body stay
// empty when the answer does not start with "HTTP/" or has no blank line.
HttpAnswer navi_post(uint16_t port, const std::string& token, const std::string& path = "/navi.xml") {
    std::string encoded;
    for (unsigned char ch : token) {
        if (std::isalnum(ch) || std::string("-_.!~*'()").find(static_cast<char>(ch)) != std::string::npos) {
            encoded += static_cast<char>(ch);
        } else {
            // Four bytes: '%', two hex digits and the terminator.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", ch);
            encoded += buf;
        }
    }
    std::string body = "token=" + encoded + "&v=2.4.8";
    std::string req = "POST " + path +
                      " HTTP/1.1\r\nHost: navi.local\r\nConnection: close\r\nAccept: text/html, text/xml, */*;\r\n"
                      "User-Agent: Corvane\r\nContent-Length: " +
                      std::to_string(body.size()) +
                      "\r\nContent-type: application/x-www-form-urlencoded\r\nappId: app-key-1\r\n\r\n" + body;
    RawClient c(port, ScrambleTable{});
    EXPECT_TRUE(c.ok());
    c.send(Bytes(req.begin(), req.end()));
    Bytes all = c.read_to_eof();
    EXPECT_TRUE(c.eof());
    HttpAnswer a;
    a.raw.assign(all.begin(), all.end());
    size_t split = a.raw.find("\r\n\r\n");
    if (a.raw.rfind("HTTP/", 0) == 0 && split != std::string::npos) {
        a.status = std::atoi(a.raw.c_str() + a.raw.find(' ') + 1);
        a.head = a.raw.substr(0, split);
        a.body = a.raw.substr(split + 4);
    }
    return a;
}

// Reads a hex size line, then that many bytes, then skips the CRLF after them. A zero-size chunk
// ends the body, and a missing line end gives "<bad chunking>".
std::string dechunk(const std::string& s) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t eol = s.find("\r\n", pos);
        if (eol == std::string::npos) return "<bad chunking>";
        size_t n = std::stoul(s.substr(pos, eol - pos), nullptr, 16);
        if (n == 0) return out;
        out += s.substr(eol + 2, n);
        pos = eol + 2 + n + 2;
    }
}

}  // namespace

TEST_F(PeerTest, NaviAnswersKnownTokenWithTheSessionServer) {
    HttpAnswer a = navi_post(peer_->navi_port(), "token+2/x");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.head.find("Content-Length: " + std::to_string(a.body.size())), std::string::npos);
    EXPECT_EQ(a.body, peer_->navi_xml());
    std::string server = "<server>127.0.0.1:" + std::to_string(peer_->session_port()) + "</server>";
    EXPECT_NE(a.body.find(server), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("<uploadServer>127.0.0.1:9</uploadServer>"), std::string::npos);
    EXPECT_NE(a.body.find("<navi>"), std::string::npos);
    // "</navi>" is 7 characters, so the answer ends exactly where the document does.
    EXPECT_EQ(a.body.size() - a.body.find("</navi>"), 7u);  // the document ends the answer

    ASSERT_TRUE(peer_->wait_for_navi_requests(1));
    NaviRequest r = peer_->navi_requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/navi.xml");
    EXPECT_EQ(r.token, "token+2/x");  // sent as token%2B2%2Fx
    EXPECT_EQ(r.body, "token=token%2B2%2Fx&v=2.4.8");
    EXPECT_EQ(r.version, "2.4.8");
    // Header names are looked up in lower case.
    EXPECT_EQ(r.headers["appid"], "app-key-1");
    EXPECT_EQ(r.headers["user-agent"], "Corvane");
}

TEST_F(PeerTest, NaviRefusalsAndFaults) {
    struct Case {
        const char* name;
        NaviFaults faults;
        std::string token;
        std::string path;
        int status;
        std::string body_part;  // empty: the body must be empty
    };
    NaviFaults chunked;
    chunked.chunked = true;
    NaviFaults status_500;
    status_500.status = 500;
    NaviFaults forbidden_403;
    forbidden_403.status = 403;
    forbidden_403.body = "<navi><code>403</code></navi>";
    NaviFaults status_401;
    status_401.status = 401;
    NaviFaults no_server;
    no_server.body = "<navi><uploadServer>x:1</uploadServer></navi>";
    // An unknown token gets status 403 with code 401 in the body. Each forced status keeps or
    // replaces the body as its case states.
    const Case cases[] = {
        {"unknown token", {}, "nobody", "/navi.xml", 403, "<code>401</code>"},
        {"wrong path", {}, "token-1", "/other", 404, ""},
        {"chunked", chunked, "token-1", "/navi.xml", 200, "<server>"},
        {"status 500", status_500, "token-1", "/navi.xml", 500, ""},
        {"403 with code 403", forbidden_403, "token-1", "/navi.xml", 403, "<code>403</code>"},
        {"401", status_401, "token-1", "/navi.xml", 401, "<code>403</code>"},
        {"no server", no_server, "token-1", "/navi.xml", 200, "<uploadServer>x:1</uploadServer>"},
    };
    for (const auto& cs : cases) {
        peer_->set_navi_faults(cs.faults);
        HttpAnswer a = navi_post(peer_->navi_port(), cs.token, cs.path);
        EXPECT_EQ(a.status, cs.status) << cs.name;
        std::string body = cs.faults.chunked ? dechunk(a.body) : a.body;
        if (cs.faults.chunked) {
            EXPECT_NE(a.head.find("Transfer-Encoding: chunked"), std::string::npos) << cs.name;
            EXPECT_EQ(body, peer_->navi_xml()) << cs.name;
        }
        if (cs.body_part.empty()) {
            EXPECT_EQ(body, "") << cs.name;
        } else {
            EXPECT_NE(body.find(cs.body_part), std::string::npos) << cs.name << ": " << body;
        }
    }

    NaviFaults silent;
    silent.close_without_answer = true;
    peer_->set_navi_faults(silent);
    HttpAnswer a = navi_post(peer_->navi_port(), "token-1");
    EXPECT_EQ(a.raw, "");
    // Every case above was logged, plus the one closed without an answer.
    EXPECT_TRUE(peer_->wait_for_navi_requests(std::size(cases) + 1));
}

// Default settings bind port 0, so the four listeners get four distinct non-zero ports. After
// stop, the listener is closed and the loop has ended, so connecting fails and send_disconnect
// returns false.
TEST(MessagingPeer, PeersGetDistinctFreePortsAndStopCleanly) {
    MessagingPeer a, b;
    ASSERT_TRUE(a.start()) << a.error();
    ASSERT_TRUE(b.start()) << b.error();
    std::set<uint16_t> ports{a.navi_port(), a.session_port(), b.navi_port(), b.session_port()};
    EXPECT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports.count(0), 0u);
    a.stop();
    EXPECT_EQ(connect_to(a.session_port()), -1);
    EXPECT_FALSE(a.send_disconnect(1));
    b.stop();
}
