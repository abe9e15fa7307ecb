// The connection layer against the simulated messaging service on loopback: navigation and its
// caches, CONNECT/CONNACK, pings, requests and their acknowledgements, and every fault switch of
// the service. Timers run on a virtual clock; the loop waits a few real milliseconds per cycle.
#include "messaging/connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "messaging/core_util.h"
#include "messaging/navigation.h"
#include "messaging/net_settings.h"
#include "peers_messaging/messaging_peer.h"
#include "qmtp.pb.h"

namespace pm = peers::messaging;
using namespace Corvane;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kPeerTimeMs = 1700000000123;

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A one-shot callback that records what it gets and fails on a second completion.
class Recorder : public ICallback {
public:
    int OnData(const char* data, std::size_t length) override {
        std::lock_guard<std::mutex> lock(m_);
        data_.push_back(std::string(data, length));
        return 0;
    }
    void OnText(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_);
        texts_.push_back(text);
    }
    void OnAck(int status, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_);
        ++acks_;
        EXPECT_EQ(acks_, 1) << "second completion " << status << " " << text;
        status_ = status;
        text_ = text;
        thread_ = std::this_thread::get_id();
    }
    bool done() const {
        std::lock_guard<std::mutex> lock(m_);
        return acks_ > 0;
    }
    bool wait(std::chrono::milliseconds limit = 5s) const { return waitUntil([&] { return done(); }, limit); }
    int acks() const { std::lock_guard<std::mutex> lock(m_); return acks_; }
    int status() const { std::lock_guard<std::mutex> lock(m_); return status_; }
    std::string text() const { std::lock_guard<std::mutex> lock(m_); return text_; }
    std::vector<std::string> data() const { std::lock_guard<std::mutex> lock(m_); return data_; }
    std::vector<std::string> texts() const { std::lock_guard<std::mutex> lock(m_); return texts_; }
    std::thread::id thread() const { std::lock_guard<std::mutex> lock(m_); return thread_; }

private:
    mutable std::mutex m_;
    int acks_ = 0;
    int status_ = -1;
    std::string text_;
    std::vector<std::string> data_;
    std::vector<std::string> texts_;
    std::thread::id thread_;
};

struct Received {
    std::string topic, target;
    int qos = 0;
    std::string payload;
    bool hasPayload = false;
    QmtpPacketInfo info;
};

class Listener : public IConnectionListener {
public:
    void OnStatus(int code, const std::string& text) override {
        std::function<void(int)> then;
        {
            std::lock_guard<std::mutex> lock(m_);
            statuses_.emplace_back(code, text);
            then = onStatus_;
        }
        if (then) then(code);
    }
    // Runs after each status report, on the connection's thread.
    void setOnStatus(std::function<void(int)> then) {
        std::lock_guard<std::mutex> lock(m_);
        onStatus_ = std::move(then);
    }
    bool OnReceive(const std::string& topic, const std::string& targetId, int qos, const std::uint8_t* payload,
                   std::size_t length, const QmtpPacketInfo& info) override {
        std::lock_guard<std::mutex> lock(m_);
        Received r{topic, targetId, qos, payload ? std::string(reinterpret_cast<const char*>(payload), length) : "",
                   payload != nullptr, info};
        received_.push_back(r);
        return keep_;
    }
    // The publishes of one read, with the number of acknowledgements the service had received
    // at that moment; a message whose payload is the refused one is not kept.
    void OnReceiveBatch(std::vector<ReceivedPublish>& batch) override {
        std::function<std::size_t()> ackCount;
        std::string refused;
        std::function<void()> beforeBatch;
        {
            std::lock_guard<std::mutex> lock(m_);
            ackCount = ackCount_;
            refused = refused_;
            beforeBatch = std::exchange(beforeBatch_, nullptr);
        }
        if (beforeBatch) beforeBatch();
        const std::size_t acked = ackCount ? ackCount() : 0;
        {
            std::lock_guard<std::mutex> lock(m_);
            batches_.push_back(batch.size());
            acksAtBatch_.push_back(acked);
        }
        IConnectionListener::OnReceiveBatch(batch);
        for (ReceivedPublish& p : batch) {
            if (!refused.empty() && std::string(reinterpret_cast<const char*>(p.payload), p.length) == refused) {
                p.keep = false;
            }
        }
    }
    void setRefused(const std::string& payload, std::function<std::size_t()> ackCount) {
        std::lock_guard<std::mutex> lock(m_);
        refused_ = payload;
        ackCount_ = std::move(ackCount);
    }
    // Runs once, on the connection's thread, before the next batch is counted.
    void setBeforeBatch(std::function<void()> then) {
        std::lock_guard<std::mutex> lock(m_);
        beforeBatch_ = std::move(then);
    }
    std::vector<std::size_t> batches() const { std::lock_guard<std::mutex> lock(m_); return batches_; }
    std::vector<std::size_t> acksAtBatch() const { std::lock_guard<std::mutex> lock(m_); return acksAtBatch_; }
    // What OnReceive answers: false refuses the acknowledgement.
    void setKeep(bool keep) {
        std::lock_guard<std::mutex> lock(m_);
        keep_ = keep;
    }
    void OnNaviData(const std::string& xml) override {
        std::lock_guard<std::mutex> lock(m_);
        navi_.push_back(xml);
    }
    std::vector<std::pair<int, std::string>> statuses() const { std::lock_guard<std::mutex> lock(m_); return statuses_; }
    std::vector<Received> received() const { std::lock_guard<std::mutex> lock(m_); return received_; }
    std::vector<std::string> navi() const { std::lock_guard<std::mutex> lock(m_); return navi_; }
    bool hasStatus(int code) const {
        for (auto& [c, t] : statuses()) {
            if (c == code) return true;
        }
        return false;
    }
    std::string statusText(int code) const {
        for (auto& [c, t] : statuses()) {
            if (c == code) return t;
        }
        return "<none>";
    }

private:
    mutable std::mutex m_;
    std::vector<std::pair<int, std::string>> statuses_;
    bool keep_ = true;
    std::string refused_;
    std::function<std::size_t()> ackCount_;
    std::function<void(int)> onStatus_;
    std::vector<std::size_t> batches_, acksAtBatch_;
    std::function<void()> beforeBatch_;
    std::vector<Received> received_;
    std::vector<std::string> navi_;
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        pm::PeerSettings ps;
        ps.tokens["tok+1/x"] = "user-1";
        ps.fixed_time_ms = kPeerTimeMs;
        peer = std::make_unique<pm::MessagingPeer>(ps);
        ASSERT_TRUE(peer->start()) << peer->error();
        clock = std::make_shared<VirtualNetClock>();
        setNetClock(clock);
        NetSettings s;
        s.naviHost = "127.0.0.1";
        s.naviPort = peer->navi_port();
        s.naviTimeoutMs = 3000;
        s.selectTimeoutMs = 5;
        s.largeAckSelectMs = 1;
        s.replaceWaitMs = 0;
        s.redirectWaitMs = 0;
        s.unansweredWaitMs = 0;
        setNetSettings(s);
        char tmpl[] = "/tmp/msgnet-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        cacheDir = tmpl;
        layer = std::make_unique<ConnectionLayer>();
        layer->SetListener(&listener);
        layer->SetDeviceInfo("Apple", "iPhone7-2", "10.3", "wifi", "carrier");
    }
    void TearDown() override {
        layer.reset();
        peer->stop();
        setNetClock(nullptr);
        setNetSettings(NetSettings{});
        std::string cmd = "rm -rf '" + cacheDir + "'";
        (void)std::system(cmd.c_str());
    }

    ConnectParams params(const std::string& token = "tok+1/x") {
        ConnectParams p;
        p.bundleId = "com.example.kids";
        p.cacheDir = cacheDir;
        p.deviceToken = "";
        p.appKey = "app-key";
        p.token = token;
        return p;
    }
    // Connects and waits for the acceptance.
    void connect() {
        Recorder& r = rec();
        layer->Start(params(), &r);
        ASSERT_TRUE(r.wait());
        ASSERT_EQ(r.status(), 0) << r.text();
        ASSERT_TRUE(waitUntil([&] { return layer->Connected(); }));
    }
    // Callbacks live as long as the fixture, so a failed check never leaves one dangling.
    Recorder& rec() { return recorders.emplace_back(); }
    // Advances the virtual clock a second at a time until pred holds.
    bool advanceUntil(const std::function<bool()>& pred, int maxSeconds = 60) {
        for (int i = 0; i < maxSeconds; ++i) {
            if (pred()) return true;
            clock->AdvanceSeconds(1);
            std::this_thread::sleep_for(6ms);
        }
        return pred();
    }
    std::size_t countType(int type) {
        std::size_t n = 0;
        for (auto& p : peer->packets()) n += p.type == type;
        return n;
    }

    std::unique_ptr<pm::MessagingPeer> peer;
    std::shared_ptr<VirtualNetClock> clock;
    std::string cacheDir;
    Listener listener;
    std::deque<Recorder> recorders;
    std::unique_ptr<ConnectionLayer> layer;
};

TEST_F(ConnectionTest, ConnectNavigatesSendsConnectAndIsAccepted) {
    Recorder& r = rec();
    layer->Start(params(), &r);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.text(), "0");
    EXPECT_EQ(r.data(), std::vector<std::string>{"user-1"});
    EXPECT_NE(r.thread(), std::this_thread::get_id());

    ASSERT_EQ(peer->navi_requests().size(), 1u);
    const pm::NaviRequest nav = peer->navi_requests()[0];
    EXPECT_EQ(nav.token, "tok+1/x");
    EXPECT_NE(nav.body.find("token=tok%2B1%2Fx&v=2.4.8"), std::string::npos) << nav.body;
    EXPECT_EQ(nav.headers.at("appid"), "app-key");
    EXPECT_EQ(nav.headers.at("user-agent"), "Corvane");
    ASSERT_EQ(listener.navi().size(), 1u);
    EXPECT_NE(listener.navi()[0].find("<server>"), std::string::npos);

    auto connect = peer->wait_for_type(pm::kConnect);
    ASSERT_TRUE(connect && connect->connect);
    EXPECT_EQ(connect->header, 0x14);
    EXPECT_EQ(connect->connect->flags, 0xE4);
    EXPECT_EQ(connect->connect->keep_alive, 10);
    EXPECT_EQ(connect->connect->client_id, "Corvanecid");
    EXPECT_EQ(connect->connect->will_topic, "com.example.kids");
    EXPECT_EQ(connect->connect->will_message, "iOS-Apple|iPhone7_2|10.3|wifi|carrier-2.4.8");
    EXPECT_EQ(connect->connect->user_name, "app-key");
    EXPECT_EQ(connect->connect->password, "tok+1/x");

    // The answer cache: owner-only, with a digest of the token and never the token.
    struct stat st{};
    ASSERT_EQ(::stat((cacheDir + "/navcache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    std::ifstream in(cacheDir + "/navcache");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("tok+1/x"), std::string::npos);
    EXPECT_EQ(text.str().rfind("app-key\n" + md5Hex(std::string("tok+1/x")) + "\n", 0), 0u) << text.str();
}

TEST_F(ConnectionTest, NavigationCacheIsUsedUntilItExpires) {
    connect();
    layer->Stop(kDisconnectNormal);
    ASSERT_TRUE(peer->wait_for_type(pm::kDisconnect));
    EXPECT_EQ(peer->wait_for_type(pm::kDisconnect)->id, 2);
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));

    clock->AdvanceSeconds(7200 - 1);  // the cache stamp has whole seconds
    connect();
    EXPECT_EQ(peer->navi_requests().size(), 1u);  // from the cache
    EXPECT_EQ(listener.navi().size(), 1u);         // no hand-off after a cache hit
    layer->Stop(kDisconnectNormal);
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));

    clock->AdvanceSeconds(2);
    connect();
    EXPECT_EQ(peer->navi_requests().size(), 2u);
    EXPECT_EQ(listener.navi().size(), 2u);
}

TEST_F(ConnectionTest, CacheStampFarInThePastIsStale) {
    connect();
    layer->Stop(kDisconnectNormal);
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));

    // A damaged cache file whose stamp lies so far back that its age overflows.
    const std::string path = cacheDir + "/navcache";
    std::string text;
    {
        std::ifstream in(path);
        std::stringstream t;
        t << in.rdbuf();
        text = t.str();
    }
    const std::size_t n1 = text.find('\n');
    const std::size_t n2 = text.find('\n', n1 + 1);
    const std::size_t n3 = text.find('\n', n2 + 1);
    ASSERT_NE(n3, std::string::npos);
    text.replace(n2 + 1, n3 - n2 - 1, "9223372036854775808");  // reads back as the lowest 64-bit value
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
    }
    connect();
    EXPECT_EQ(peer->navi_requests().size(), 2u);  // asked again, not taken as fresh
}

TEST_F(ConnectionTest, StaleCacheRescuesAnUnreachableEndpoint) {
    connect();
    layer->Stop(kDisconnectNormal);
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));
    clock->AdvanceSeconds(3 * 3600);
    NetSettings s = netSettings();
    s.naviPort = 1;  // nothing listens there
    setNetSettings(s);
    connect();
    EXPECT_EQ(peer->navi_requests().size(), 1u);
}

TEST_F(ConnectionTest, HostAddressCacheIsRenewedAndRetriedOnce) {
    NetSettings s = netSettings();
    s.naviHost = "localhost";
    setNetSettings(s);
    connect();
    const std::string hostFile = cacheDir + "/localhost";
    auto readText = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream t;
        t << in.rdbuf();
        return t.str();
    };
    const std::string now = std::to_string(netCacheTimestamp(clock->NowSeconds()));
    EXPECT_EQ(readText(hostFile), now + "\n127.0.0.1");
    layer->Stop(kDisconnectNormal);
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));

    // A cached address that no longer answers is resolved again and tried once more.
    ::unlink((cacheDir + "/navcache").c_str());
    {
        std::ofstream out(hostFile);
        out << now << "\n127.0.0.2";
    }
    connect();
    EXPECT_EQ(peer->navi_requests().size(), 2u);
    EXPECT_EQ(readText(hostFile), now + "\n127.0.0.1");
    layer->Stop(kDisconnectNormal);
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));

    // A cache for another token is ignored and replaced.
    ConnectParams other = params();
    other.token = "other";
    peer->add_token("other", "user-3");
    clock->AdvanceSeconds(3);
    Recorder& r = rec();
    layer->Start(other, &r);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(peer->navi_requests().size(), 3u);
    EXPECT_NE(readText(cacheDir + "/navcache").find(md5Hex(std::string("other"))), std::string::npos);
}

TEST_F(ConnectionTest, ConnackRefusalsReachTheConnectCallback) {
    struct Case {
        int code;
        int expected;
        const char* text;
    };
    const Case cases[] = {
        {1, 31001, "version is incorrect"}, {2, 31002, "id reject"},       {3, 31003, "server unavaliable"},
        {4, 31004, "token incorrect."},     {5, 31005, "not authorized"},  {7, 31007, "package name is invalid"},
        {8, 31008, "APP is blocked or deleted"}, {9, 31009, "current user is blocked"},
    };
    for (const Case& c : cases) {
        pm::SessionFaults f;
        f.connack_code = c.code;
        peer->set_faults(f);
        ConnectionLayer l;
        l.SetListener(&listener);
        Recorder& r = rec();
        l.Start(params(), &r);
        ASSERT_TRUE(r.wait()) << c.code;
        EXPECT_EQ(r.status(), c.expected);
        EXPECT_EQ(r.text(), c.text);
        EXPECT_FALSE(l.Connected());
    }
}

TEST_F(ConnectionTest, ConnackAboveNineIsIgnoredAndTimesOut) {
    pm::SessionFaults f;
    f.connack_code = 10;
    peer->set_faults(f);
    Recorder& r = rec();
    layer->Start(params(), &r);
    ASSERT_TRUE(peer->wait_for_event([](const pm::PeerEvent& e) { return e.kind == pm::PeerEvent::kConnackSent; }));
    ASSERT_TRUE(advanceUntil([&] { return r.done(); }));
    EXPECT_EQ(r.status(), 31000);
    EXPECT_EQ(r.text(), "connect ack timeout");
}

TEST_F(ConnectionTest, RedirectsAreRetriedFiveTimesThenGiveUp) {
    pm::SessionFaults f;
    f.connack_code = 6;
    peer->set_faults(f);
    Recorder& r = rec();
    layer->Start(params(), &r);
    ASSERT_TRUE(r.wait(10s));
    EXPECT_EQ(r.status(), 31003);
    EXPECT_EQ(r.text(), "server unavaliable");
    EXPECT_EQ(countType(pm::kConnect), 6u);
    EXPECT_EQ(peer->navi_requests().size(), 6u);  // the redirect drops the answer cache
}

TEST_F(ConnectionTest, RedirectThenAcceptance) {
    pm::SessionFaults f;
    f.redirects = 5;  // the last retry is accepted
    peer->set_faults(f);
    Recorder& r = rec();
    layer->Start(params(), &r);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.data(), std::vector<std::string>{"user-1"});
    EXPECT_EQ(countType(pm::kConnect), 6u);
    EXPECT_EQ(peer->navi_requests().size(), 6u);
}

TEST_F(ConnectionTest, RefusedServerFailsTheConnectAndDropsTheAnswerCache) {
    pm::PeerSettings ps;
    ps.tokens["tok+1/x"] = "user-1";
    ps.server = "127.0.0.1:1";  // nothing listens there
    pm::MessagingPeer badNavi(ps);
    ASSERT_TRUE(badNavi.start());
    NetSettings s = netSettings();
    s.naviPort = badNavi.navi_port();
    setNetSettings(s);
    Recorder& r = rec();
    layer->Start(params(), &r);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.status(), 30002);
    EXPECT_EQ(r.text(), "connect failed.");
    EXPECT_NE(::access((cacheDir + "/navcache").c_str(), F_OK), 0);
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));
    layer->Shutdown();
    badNavi.stop();
}

TEST_F(ConnectionTest, WithheldConnackTimesOut) {
    pm::SessionFaults f;
    f.withhold_connack = true;
    peer->set_faults(f);
    Recorder& r = rec();
    layer->Start(params(), &r);
    ASSERT_TRUE(peer->wait_for_type(pm::kConnect));
    ASSERT_TRUE(advanceUntil([&] { return r.done(); }));
    EXPECT_EQ(r.status(), 31000);
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));
}

TEST_F(ConnectionTest, StopBeforeTheAnswerCompletesTheConnectOnce) {
    pm::SessionFaults f;
    f.withhold_connack = true;
    peer->set_faults(f);
    Recorder& r = rec();
    layer->Start(params(), &r);
    ASSERT_TRUE(peer->wait_for_type(pm::kConnect));
    layer->Stop(kDisconnectNormal);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.status(), 30001);
    EXPECT_EQ(r.text(), "net unavailable.");
}

TEST_F(ConnectionTest, SecondConnectWithinTwoSecondsStartsNothing) {
    connect();
    Recorder& again = rec();
    layer->Start(params(), &again);
    ASSERT_TRUE(again.done());  // at once, on the caller's thread
    EXPECT_EQ(again.status(), 0);
    // Answered with the user of the session it keeps, as the session tags what it hands over.
    EXPECT_EQ(again.data(), std::vector<std::string>{"user-1"});
    EXPECT_EQ(peer->session_connections(), 1u);

    clock->AdvanceSeconds(3);
    Recorder& third = rec();
    layer->Start(params(), &third);
    ASSERT_TRUE(third.wait());
    EXPECT_EQ(third.status(), 0);
    auto d = peer->wait_for_type(pm::kDisconnect);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, 3);  // the older connection was replaced
    EXPECT_EQ(peer->session_connections(), 2u);
}

// Only a connect with the same token is a repeat: another token (another user, or the same
// user's refreshed token) replaces the connection however soon it comes.
TEST_F(ConnectionTest, AConnectWithAnotherTokenWithinTwoSecondsReplacesTheConnection) {
    peer->add_token("tok-2", "user-2");
    connect();
    Recorder& other = rec();
    layer->Start(params("tok-2"), &other);
    ASSERT_TRUE(other.wait());
    EXPECT_EQ(other.status(), 0);
    EXPECT_EQ(other.data(), std::vector<std::string>{"user-2"});
    auto d = peer->wait_for_type(pm::kDisconnect);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, 3);
    EXPECT_EQ(peer->session_connections(), 2u);
}

// A repeat of a connect that is not answered yet takes over its answer; the connect before is
// answered as stopped, and nothing is started.
TEST_F(ConnectionTest, ARepeatBeforeTheAnswerTakesOverTheAnswer) {
    pm::SessionFaults f;
    f.withhold_connack = true;
    peer->set_faults(f);
    Recorder& first = rec();
    layer->Start(params(), &first);
    ASSERT_TRUE(peer->wait_for_type(pm::kConnect));
    Recorder& again = rec();
    layer->Start(params(), &again);
    ASSERT_TRUE(first.done());  // at once
    EXPECT_EQ(first.status(), 30001);
    EXPECT_FALSE(again.done());
    // The CONNACK, when it comes (here at its time-out), answers the repeat.
    ASSERT_TRUE(advanceUntil([&] { return again.done(); }));
    EXPECT_EQ(again.status(), 31000);
    EXPECT_EQ(first.acks(), 1);
    EXPECT_EQ(peer->session_connections(), 1u);
}

TEST_F(ConnectionTest, NavigationFailures) {
    struct Case {
        const char* name;
        pm::NaviFaults faults;
        std::string token;
        int expected;
    };
    pm::NaviFaults s500;
    s500.status = 500;
    pm::NaviFaults noServer;
    noServer.body = "<navi><uploadServer>1.2.3.4:80</uploadServer></navi>";
    pm::NaviFaults chunked;
    chunked.chunked = true;
    pm::NaviFaults closes;
    closes.close_without_answer = true;
    const Case cases[] = {
        {"unknown token: 403 with code 401", {}, "nobody", 31004},
        {"empty token", {}, "", 31004},
        {"status 500", s500, "tok+1/x", 30007},
        {"no server", noServer, "tok+1/x", 30008},
        {"closed without answer (not HTTP)", closes, "tok+1/x", 30007},
        {"chunked answer", chunked, "tok+1/x", 0},
    };
    for (const Case& c : cases) {
        peer->set_navi_faults(c.faults);
        ConnectionLayer l;
        Recorder& r = rec();
        ConnectParams p = params(c.token);
        p.cacheDir = "";
        l.Start(p, &r);
        ASSERT_TRUE(r.wait()) << c.name;
        EXPECT_EQ(r.status(), c.expected) << c.name;
        if (c.expected) {
            EXPECT_EQ(r.text(), "navi:get server info error.") << c.name;
        }
    }
}

TEST_F(ConnectionTest, UnreachableEndpointWithoutCacheFails) {
    NetSettings s = netSettings();
    s.naviPort = 1;
    setNetSettings(s);
    Recorder& r = rec();
    layer->Start(params(), &r);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.status(), 30005);
}

TEST_F(ConnectionTest, PingRoundTripAndMissingAnswer) {
    connect();
    clock->AdvanceSeconds(180);
    auto ping = peer->wait_for_type(pm::kPingReq);
    ASSERT_TRUE(ping);
    EXPECT_EQ(pm::to_hex(pm::Bytes{ping->header}), "c0");
    // A request answered after the PINGRESP proves that the client has read the PINGRESP.
    Recorder& barrier = rec();
    layer->Publish("ppMsgP", "u", 1, "x", 1, &barrier);
    ASSERT_TRUE(barrier.wait());
    // Answered: 25 more seconds give no complaint.
    for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_for(4ms);
        clock->AdvanceSeconds(1);
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(listener.hasStatus(30013));

    pm::SessionFaults f;
    f.withhold_pingresp = true;
    peer->set_faults(f);
    std::size_t before = peer->packet_count();
    layer->SetEnvironment(kEnvPingNow);
    ASSERT_TRUE(peer->wait_for_type(pm::kPingReq, before));
    ASSERT_TRUE(advanceUntil([&] { return listener.hasStatus(30013); }));
    EXPECT_EQ(listener.statusText(30013), "ping no response.");
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));
}

TEST_F(ConnectionTest, PublishAndQueryAreAcknowledged) {
    pm::QueryAnswer answer;
    answer.payload = "answer-bytes";
    peer->set_query_answer("pullMsg", answer);
    connect();

    Recorder& pub = rec();
    layer->Publish("ppMsgP", "user-2", 1, "hello", 5, &pub);
    ASSERT_TRUE(pub.wait());
    EXPECT_EQ(pub.status(), 0);
    EXPECT_EQ(pub.text(), "1700000000123");  // seconds then three digits of milliseconds
    EXPECT_EQ(pub.texts(), std::vector<std::string>{"PAVO-1"});
    auto p = peer->wait_for_type(pm::kPublish);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, 1);  // the first request of a session
    EXPECT_TRUE(p->digest_ok);
    EXPECT_EQ(p->topic, "ppMsgP");
    EXPECT_EQ(p->target, "user-2");

    Recorder& query = rec();
    layer->Query("pullMsg", "", 1, "q", 1, &query);
    ASSERT_TRUE(query.wait());
    EXPECT_EQ(query.status(), 0);
    EXPECT_EQ(query.text(), "1700000000");
    EXPECT_EQ(query.data(), std::vector<std::string>{"answer-bytes"});
    auto con = peer->wait_for_type(pm::kQueryCon);
    ASSERT_TRUE(con);
    EXPECT_EQ(con->id, 2);

    // A QUERYACK with qos 0 and an empty answer: no QUERYCON, no data.
    pm::QueryAnswer quiet;
    quiet.qos = 0;
    quiet.status = 7;
    peer->set_query_answer("qryUnpush", quiet);
    Recorder& q0 = rec();
    layer->Query("qryUnpush", "", 1, "", 0, &q0);
    ASSERT_TRUE(q0.wait());
    EXPECT_EQ(q0.status(), 7);
    EXPECT_TRUE(q0.data().empty());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(countType(pm::kQueryCon), 1u);

    // A status message completes once written; the service does not acknowledge it.
    Recorder& status = rec();
    std::size_t before = peer->packet_count();
    layer->Publish("ppMsgS", "user-2", 0, "typing", 6, &status);
    EXPECT_TRUE(status.done());
    EXPECT_EQ(status.status(), 0);
    auto s = peer->wait_for_type(pm::kPublish, before);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->qos, 0);
}

TEST_F(ConnectionTest, IdenticalPendingQueriesShareOneRequest) {
    connect();
    pm::SessionFaults f;
    f.hold_acks = true;
    peer->set_faults(f);
    pm::QueryAnswer answer;
    answer.payload = "info";
    peer->set_query_answer("userInf", answer);
    Recorder& a = rec();
    Recorder& b = rec();
    layer->Query("userInf", "user-9", 1, "x", 1, &a);
    layer->Query("userInf", "user-9", 1, "x", 1, &b);
    ASSERT_TRUE(waitUntil([&] { return countType(pm::kQuery) == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(countType(pm::kQuery), 1u);
    EXPECT_EQ(peer->release_acks(), 1u);
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(b.wait());
    EXPECT_EQ(a.data(), std::vector<std::string>{"info"});
    EXPECT_EQ(b.data(), std::vector<std::string>{"info"});
}

TEST_F(ConnectionTest, RequestsWithoutASession) {
    Recorder& none = rec();
    layer->Publish("ppMsgP", "u", 1, "x", 1, &none);
    ASSERT_TRUE(none.done());
    EXPECT_EQ(none.status(), 30001);
    EXPECT_EQ(none.text(), "");
    EXPECT_TRUE(listener.hasStatus(30001));

    pm::SessionFaults f;
    f.withhold_connack = true;
    peer->set_faults(f);
    Recorder& connectCb = rec();
    layer->Start(params(), &connectCb);
    ASSERT_TRUE(peer->wait_for_type(pm::kConnect));
    Recorder& early = rec();
    layer->Query("pullMsg", "", 1, "x", 1, &early);
    ASSERT_TRUE(early.done());
    EXPECT_EQ(early.status(), 30002);
    EXPECT_EQ(early.text(), "net unavailable.");
    EXPECT_EQ(listener.statusText(30002), "net unavailable");

    layer->Stop(kDisconnectNormal);
    Recorder& stopping = rec();
    layer->Publish("ppMsgP", "u", 1, "x", 1, &stopping);
    ASSERT_TRUE(stopping.done());
    EXPECT_TRUE(stopping.status() == 30001);
    ASSERT_TRUE(connectCb.wait());
}

TEST_F(ConnectionTest, AcknowledgementFaults) {
    connect();
    {
        pm::SessionFaults f;
        f.ack_twice = true;
        peer->set_faults(f);
        Recorder& r = rec();
        layer->Publish("ppMsgP", "u", 1, "x", 1, &r);
        ASSERT_TRUE(r.wait());
        std::size_t before = peer->packet_count();
        Recorder& next = rec();  // the line still works after the duplicate
        layer->Publish("ppMsgP", "u", 1, "y", 1, &next);
        ASSERT_TRUE(next.wait());
        EXPECT_GT(peer->packet_count(), before);
        EXPECT_EQ(r.acks(), 1);
    }
    {
        pm::SessionFaults f;
        f.ack_unknown_id = true;
        peer->set_faults(f);
        Recorder& r = rec();
        std::size_t before = peer->packet_count();
        layer->Publish("ppMsgP", "u", 1, "x", 1, &r);
        ASSERT_TRUE(peer->wait_for_type(pm::kPublish, before));
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(r.done());
        ASSERT_TRUE(advanceUntil([&] { return r.done(); }));
        EXPECT_EQ(r.status(), 30003);
        EXPECT_EQ(r.text(), "response timeout");
        EXPECT_TRUE(peer->wait_for_type(pm::kPingReq, before));  // a ping follows the time-out
    }
    {
        pm::SessionFaults f;
        f.hold_acks = true;
        peer->set_faults(f);
        Recorder& r = rec();
        std::size_t before = peer->packet_count();
        layer->Publish("ppMsgP", "u", 1, "late", 4, &r);
        ASSERT_TRUE(peer->wait_for_type(pm::kPublish, before));
        ASSERT_TRUE(advanceUntil([&] { return r.done(); }));
        EXPECT_EQ(r.status(), 30003);
        EXPECT_EQ(peer->release_acks(), 1u);  // the late answer finds nobody
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(r.acks(), 1);
    }
}

TEST_F(ConnectionTest, ServerPublishIsAcknowledgedAndDelivered) {
    connect();
    ASSERT_TRUE(peer->publish("s_msg", "user-2", 77, "body", 1, false));
    ASSERT_TRUE(waitUntil([&] { return listener.received().size() == 1; }));
    auto ack = peer->wait_for_type(pm::kPuback);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->id, 77);
    Received got = listener.received()[0];
    EXPECT_EQ(got.topic, "s_msg");
    EXPECT_EQ(got.target, "user-2");
    EXPECT_EQ(got.payload, "body");
    EXPECT_EQ(got.info.messageId, 77);

    // With the dup bit: delivered, not acknowledged. A dated answer goes to the receive function.
    std::size_t before = peer->packet_count();
    ASSERT_TRUE(peer->publish("s_msg", "user-2", 78, "again", 1, true));
    pm::ServerPuback dated;
    dated.id = 5;
    dated.date_seconds = 1700000001;
    dated.millis = 7;
    dated.uid = "UID-5";
    dated.dup = true;
    ASSERT_TRUE(peer->send_puback(dated));
    ASSERT_TRUE(waitUntil([&] { return listener.received().size() == 3; }));
    Received d = listener.received()[2];
    EXPECT_FALSE(d.hasPayload);
    EXPECT_EQ(d.info.date, 1700000001);
    EXPECT_EQ(d.info.milliseconds, 7);
    EXPECT_EQ(d.info.text, "UID-5");
    std::this_thread::sleep_for(20ms);
    std::size_t acks = 0;
    auto packets = peer->packets();
    for (std::size_t i = before; i < packets.size(); ++i) acks += packets[i].type == pm::kPuback;
    EXPECT_EQ(acks, 0u);

    // An empty payload is acknowledged but not delivered; qos 0 is delivered but not acknowledged.
    before = peer->packet_count();
    ASSERT_TRUE(peer->publish("s_msg", "user-2", 90, "", 1, false));
    auto emptyAck = peer->wait_for_type(pm::kPuback, before);
    ASSERT_TRUE(emptyAck);
    EXPECT_EQ(emptyAck->id, 90);
    ASSERT_TRUE(peer->publish("s_ntf", "", 91, "n", 0, false));
    ASSERT_TRUE(waitUntil([&] { return listener.received().size() == 4; }));
    EXPECT_EQ(listener.received()[3].topic, "s_ntf");
    std::this_thread::sleep_for(20ms);
    packets = peer->packets();
    acks = 0;
    for (std::size_t i = before; i < packets.size(); ++i) acks += packets[i].type == pm::kPuback;
    EXPECT_EQ(acks, 1u);
}

TEST_F(ConnectionTest, SplitBytesStillMakeWholePackets) {
    pm::SessionFaults f;
    f.split_bytes = true;
    peer->set_faults(f);
    pm::QueryAnswer answer;
    answer.payload = std::string(3000, 'z');
    peer->set_query_answer("pullMsg", answer);
    connect();
    Recorder& q = rec();
    layer->Query("pullMsg", "", 1, "x", 1, &q);
    ASSERT_TRUE(q.wait());
    EXPECT_EQ(q.status(), 0);
    ASSERT_EQ(q.data().size(), 1u);
    EXPECT_EQ(q.data()[0], std::string(3000, 'z'));
}

TEST_F(ConnectionTest, SlowLargeAnswerIsNotTimedOut) {
    connect();
    pm::SessionFaults f;
    f.split_bytes = true;
    f.split_interval_ms = 1;
    peer->set_faults(f);
    pm::QueryAnswer answer;
    answer.payload = std::string(200, 'w');
    peer->set_query_answer("pullMsg", answer);
    Recorder& q = rec();
    std::uint64_t sends = peer->send_calls();
    layer->Query("pullMsg", "", 1, "x", 1, &q);
    // Once the head of the answer is out, time runs far past the request time-out while the rest
    // trickles in.
    ASSERT_TRUE(waitUntil([&] { return peer->send_calls() >= sends + 12; }));
    std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 60 && !q.done(); ++i) {
        std::this_thread::sleep_for(2ms);
        clock->AdvanceSeconds(1);
    }
    ASSERT_TRUE(q.wait());
    EXPECT_EQ(q.status(), 0);
}

TEST_F(ConnectionTest, BrokenFramingFromTheServer) {
    struct Case {
        const char* name;
        pm::SessionFaults faults;
        int expected;
    };
    pm::SessionFaults corrupt;
    corrupt.corrupt_check_byte = true;
    pm::SessionFaults oversized;
    oversized.announce_length = (16u << 20) + 1;
    pm::SessionFaults midBody;
    midBody.close_mid_body = true;
    const Case cases[] = {
        {"corrupt check byte: the CONNACK is discarded", corrupt, 31000},
        {"oversized length: the line is lost", oversized, 30011},
        {"close mid-body", midBody, 30011},
    };
    for (const Case& c : cases) {
        peer->set_faults(c.faults);
        ConnectionLayer l;
        Recorder& r = rec();
        l.Start(params(), &r);
        ASSERT_TRUE(advanceUntil([&] { return r.done(); })) << c.name;
        EXPECT_EQ(r.status(), c.expected) << c.name;
    }
}

TEST_F(ConnectionTest, ServerDisconnectAndLineLoss) {
    for (int reason : {1, 2}) {
        pm::SessionFaults f;
        f.disconnect_after_connack = reason;
        peer->set_faults(f);
        Listener own;
        ConnectionLayer l;
        l.SetListener(&own);
        Recorder& r = rec();
        l.Start(params(), &r);
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r.status(), 0);
        int code = reason == 1 ? 31010 : 31011;
        ASSERT_TRUE(waitUntil([&] { return own.hasStatus(code); })) << reason;
        EXPECT_EQ(own.statusText(code), reason == 1 ? "server disconnect kick" : "server disconnect exception");
    }
    peer->set_faults({});
    connect();
    ASSERT_TRUE(peer->close_session());
    ASSERT_TRUE(waitUntil([&] { return listener.hasStatus(30011); }));
    EXPECT_EQ(listener.statusText(30011), "socket disconnect.");
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));
}

TEST_F(ConnectionTest, AConnectRightAfterTheLineWasLostStartsANewConnection) {
    connect();
    // The application connects again as soon as it hears of the loss, within two seconds of the
    // first connect and while the lost connection is still ending: that connection is no longer
    // one to keep.
    Recorder& again = rec();
    std::atomic<bool> hadConnection{true};
    listener.setOnStatus([&](int code) {
        if (code != 30011) return;
        hadConnection = layer->HasConnection();
        layer->Start(params(), &again);
    });
    ASSERT_TRUE(peer->close_session());
    ASSERT_TRUE(again.wait());
    listener.setOnStatus(nullptr);
    EXPECT_FALSE(hadConnection);  // over, from the moment it was reported
    EXPECT_EQ(again.status(), 0);
    EXPECT_EQ(again.data(), std::vector<std::string>{"user-1"});  // answered by a new session
    EXPECT_EQ(peer->session_connections(), 2u);
    EXPECT_TRUE(waitUntil([&] { return layer->Connected(); }));
}

TEST_F(ConnectionTest, ShutdownCompletesWaitingRequests) {
    connect();
    pm::SessionFaults f;
    f.hold_acks = true;
    peer->set_faults(f);
    Recorder& r = rec();
    layer->Publish("ppMsgP", "u", 1, "x", 1, &r);
    ASSERT_TRUE(peer->wait_for_type(pm::kPublish));
    layer->Shutdown();
    EXPECT_TRUE(r.done());
    EXPECT_EQ(r.status(), 30003);
    EXPECT_FALSE(layer->HasConnection());
}

// The service held in its message observer from the next message on: it reads nothing more until
// let go, at the latest when this goes, so that its thread can stop.
class HeldService {
public:
    explicit HeldService(pm::MessagingPeer& peer) : peer_(peer) {
        peer_.set_message_observer([this](const std::string&, const pm::PeerMessage&) {
            std::unique_lock<std::mutex> lock(m_);
            held_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return go_; });
        });
    }
    ~HeldService() {
        letGo();
        peer_.set_message_observer(nullptr);
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, 5s, [&] { return held_; });
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(m_);
        go_ = true;
        cv_.notify_all();
    }

private:
    pm::MessagingPeer& peer_;
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, go_ = false;
};

// Holds the service on a first message, publishes a message far larger than the socket buffers
// take while the service does not read, and signs out: the goodbye waits in the client's queue
// behind the message's bytes. `from` is the service's packet count before the sign-out.
void signOutBehindALargeMessage(ConnectionLayer& layer, pm::MessagingPeer& peer, HeldService& held,
                                std::deque<Recorder>& recorders, std::size_t& from) {
    UpStreamMessage up;
    up.set_classname("QX:TxtMsg");
    up.set_content("{}");
    const std::string first = up.SerializeAsString();
    layer.Publish("ppMsgP", "user-2", 1, first.data(), first.size(), &recorders.emplace_back());
    ASSERT_TRUE(held.waitHeld());
    const std::string large(12u << 20, '\0');
    layer.Publish("upLarge", "user-2", 1, large.data(), large.size(), &recorders.emplace_back());
    from = peer.packet_count();
    layer.Stop(kDisconnectNormal);
}

// A sign-out while a long message is still being written: its goodbye waits in the client's queue
// behind the message's bytes, and still reaches the service before the line closes. The service
// reads nothing meanwhile (held in its message observer), so the kernel's buffers are full when
// the sign-out comes.
TEST_F(ConnectionTest, ASignOutBehindBytesStillBeingWrittenStillSaysGoodbye) {
    connect();
    HeldService held(*peer);
    std::size_t from = 0;
    ASSERT_NO_FATAL_FAILURE(signOutBehindALargeMessage(*layer, *peer, held, recorders, from));
    // The service reads again as soon as the sign-out is made: the closing of the line has far
    // more left to write than the kernel takes at once, whenever it starts.
    held.letGo();
    // Reading, unscrambling and checking the message's 12 MB takes the service seconds under the
    // thread sanitizer with the machine busy: the goodbye is waited for longer than a packet is.
    auto bye = peer->wait_for_type(pm::kDisconnect, from, 30s);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->id, kDisconnectNormal);
    EXPECT_FALSE(bye->malformed);
}

// The same sign-out to a service that reads nothing more: the line stays open for the goodbye no
// longer than closingWriteMs of the layer's clock, and then closes without it.
TEST_F(ConnectionTest, ASignOutToAServiceThatReadsNothingEndsWithinItsWait) {
    connect();
    HeldService held(*peer);
    std::size_t from = 0;
    ASSERT_NO_FATAL_FAILURE(signOutBehindALargeMessage(*layer, *peer, held, recorders, from));
    // The clock moves on by the whole wait until the connection has ended (a call then finds
    // none); the service is held all the while.
    ASSERT_TRUE(waitUntil([&] {
        clock->Advance(netSettings().closingWriteMs);
        layer->SetEnvironment(kEnvForeground);
        return listener.hasStatus(kCodeNoConnection);
    }));
    held.letGo();
    ASSERT_TRUE(peer->wait_for_event([](const pm::PeerEvent& e) { return e.kind == pm::PeerEvent::kClosed; }));
    const std::vector<pm::LoggedPacket> packets = peer->packets();
    for (std::size_t i = from; i < packets.size(); ++i) EXPECT_NE(packets[i].type, pm::kDisconnect) << i;
}

TEST_F(ConnectionTest, EnvironmentWithoutConnectionAndBackgroundTimeOver) {
    layer->SetEnvironment(kEnvForeground);
    EXPECT_TRUE(listener.hasStatus(30001));
    connect();
    layer->SetEnvironment(kEnvBackgroundTimeOver);
    auto d = peer->wait_for_type(pm::kDisconnect);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, 2);
    ASSERT_TRUE(waitUntil([&] { return !layer->HasConnection(); }));

    // Network lost: requests fail at once until a new connection.
    clock->AdvanceSeconds(3);
    connect();
    layer->SetEnvironment(kEnvNetworkLost);
    Recorder& lost = rec();
    layer->Publish("ppMsgP", "u", 1, "x", 1, &lost);
    ASSERT_TRUE(lost.done());
    EXPECT_EQ(lost.status(), 30002);
    EXPECT_EQ(lost.text(), "net unavailable.");
}

// A completion that sends the next request from the connection thread (as an application retrying
// in its error handler does) must not deadlock; timed-out entries are completed outside the locks.
TEST_F(ConnectionTest, CompletionsMaySendAgain) {
    connect();
    struct Chain : ICallback {
        ConnectionLayer* layer;
        Recorder* next;
        std::atomic<int> acks{0};
        void OnAck(int, const std::string&) override {
            if (acks++ == 0) layer->Publish("ppMsgP", "u", 1, "second", 6, next);
        }
    };
    Recorder& second = rec();
    Chain first;
    first.layer = layer.get();
    first.next = &second;
    layer->Publish("ppMsgP", "u", 1, "first", 5, &first);
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(second.status(), 0);

    pm::SessionFaults f;
    f.hold_acks = true;
    peer->set_faults(f);
    Recorder& third = rec();
    Chain timedOut;
    timedOut.layer = layer.get();
    timedOut.next = &third;
    std::size_t before = peer->packet_count();
    layer->Publish("ppMsgP", "u", 1, "late", 4, &timedOut);
    ASSERT_TRUE(peer->wait_for_type(pm::kPublish, before));
    ASSERT_TRUE(advanceUntil([&] { return timedOut.acks.load() == 1; }));
    ASSERT_TRUE(peer->wait_for_packet(
        [](const pm::LoggedPacket& p) {
            return p.type == pm::kPublish && std::string(p.payload.begin(), p.payload.end()) == "second";
        },
        before));
    ASSERT_TRUE(waitUntil([&] { return peer->release_acks() > 0 || third.done(); }));
    ASSERT_TRUE(third.wait());
    EXPECT_EQ(third.status(), 0);
    EXPECT_EQ(timedOut.acks.load(), 1);
    layer->Shutdown();
}

TEST_F(ConnectionTest, ConcurrentSendersEachGetTheirOwnAnswer) {
    connect();
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<Recorder*> all;
    for (int i = 0; i < kThreads * kEach; ++i) all.push_back(&rec());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string body = "m" + std::to_string(t * kEach + i);
                if (i % 2) {
                    layer->Publish("ppMsgP", "u", 1, body.data(), body.size(), all[t * kEach + i]);
                } else {
                    layer->Query("qryPMsg", "", 1, body.data(), body.size(), all[t * kEach + i]);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (Recorder* r : all) {
        ASSERT_TRUE(r->wait());
        EXPECT_EQ(r->status(), 0);
    }
    std::set<std::uint16_t> ids;
    for (const auto& p : peer->packets()) {
        if (p.type == pm::kPublish || p.type == pm::kQuery) {
            EXPECT_TRUE(p.digest_ok);
            ids.insert(p.id);
        }
    }
    EXPECT_EQ(ids.size(), std::size_t(kThreads * kEach));  // every request got its own id
}

// ---- Navigation pieces ----------------------------------------------------------------------------------

TEST(Navigation, PercentEncoding) {
    EXPECT_EQ(naviPercentEncode("aZ09-_.!~*'()"), "aZ09-_.!~*'()");
    EXPECT_EQ(naviPercentEncode("a+b/c=d e"), "a%2Bb%2Fc%3Dd%20e");
    EXPECT_EQ(naviPercentEncode(std::string("\xff\x00", 2)), "%FF%00");
}

TEST(Navigation, AnswerReading) {
    struct Case {
        const char* name;
        std::string answer;
        int status;
        std::string xml;
        std::string code;
    };
    const Case cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\n\r\n<x><navi><server>h:1</server></navi>", 200, "<navi><server>h:1</server></navi>", ""},
        {"unterminated", "HTTP/1.1 200 OK\r\n\r\n<navi><server>h:1", 200, "<navi><server>h:1", ""},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n<navi\r\n9\r\n>a</navi>\r\n0\r\n\r\n", 200,
         "<navi>a</navi>", ""},
        {"chunked but empty falls back",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n<navi>b</navi>", 200, "<navi>b</navi>", ""},
        {"refusal", "HTTP/1.1 403 Forbidden\r\n\r\n<navi><code>401</code></navi>", 403, "", "401"},
        {"not http", "SMTP ready", 0, "", ""},
    };
    for (const Case& c : cases) {
        NaviAnswer a = naviReadAnswer(c.answer);
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.xml, c.xml) << c.name;
        EXPECT_EQ(a.code, c.code) << c.name;
    }
    EXPECT_EQ(naviDechunk("ffffffff\r\nab"), "ab");  // an announced size past the end keeps what came
}

TEST(Navigation, XmlServerFields) {
    NaviTarget t;
    EXPECT_EQ(naviParseXml("<navi><server> 10.0.0.1:8080 </server><uploadServer>up.example:81</uploadServer></navi>", t), 0);
    EXPECT_EQ(t.host, "10.0.0.1");
    EXPECT_EQ(t.port, 8080);
    EXPECT_EQ(t.uploadHost, "up.example");
    EXPECT_EQ(t.uploadPort, 81);
    NaviTarget bare;
    EXPECT_EQ(naviParseXml("<navi><server>host-only</server></navi>", bare), 0);
    EXPECT_EQ(bare.port, 0);
    NaviTarget none;
    EXPECT_EQ(naviParseXml("<navi><server>  </server></navi>", none), 30008);
    EXPECT_EQ(naviParseXml("", none), 30008);
}

TEST(Navigation, DeviceDescription) {
    EXPECT_EQ(connectionDeviceDescription("Apple", "iPhone7-2", "10-3", "wifi", "a-b"), "Apple|iPhone7_2|10_3|wifi|a_b");
}

}  // namespace

TEST_F(ConnectionTest, PublishTheReceiverDidNotKeepIsNotAcknowledged) {
    connect();
    listener.setKeep(false);
    ASSERT_TRUE(peer->publish("s_msg", "user-2", 80, "body", 1, false));
    ASSERT_TRUE(waitUntil([&] { return listener.received().size() == 1; }));
    // A request answered afterwards shows the client is past the PUBLISH.
    Recorder& barrier = rec();
    layer->Publish("ppMsgP", "u", 1, "x", 1, &barrier);
    ASSERT_TRUE(barrier.wait());
    for (auto& p : peer->packets()) EXPECT_FALSE(p.type == pm::kPuback && p.id == 80);

    // Delivered again and kept this time: acknowledged.
    listener.setKeep(true);
    std::size_t before = peer->packet_count();
    ASSERT_TRUE(peer->publish("s_msg", "user-2", 80, "body", 1, false));
    auto ack = peer->wait_for_type(pm::kPuback, before);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->id, 80);
}

TEST_F(ConnectionTest, UnansweredPingIsResentAfterItsOwnSpacing) {
    NetSettings s = netSettings();
    s.pingResendSeconds = 4;
    s.requestTimeoutSeconds = 31;
    setNetSettings(s);
    connect();
    pm::SessionFaults f;
    f.withhold_pingresp = true;
    peer->set_faults(f);
    std::size_t before = peer->packet_count();
    layer->SetEnvironment(kEnvPingNow);
    auto first = peer->wait_for_type(pm::kPingReq, before);
    ASSERT_TRUE(first);
    clock->AdvanceSeconds(4);
    std::size_t after = peer->packet_count();
    layer->SetEnvironment(kEnvPingNow);
    // Four seconds later, well inside the request time-out, the ping goes out again.
    EXPECT_TRUE(peer->wait_for_type(pm::kPingReq, after));
}

TEST_F(ConnectionTest, PublishesOfOneReadAreHandedOverTogetherAndAcknowledgedAfterwards) {
    connect();
    auto pubacks = [this] {
        std::size_t n = 0;
        for (auto& p : peer->packets()) n += p.type == pm::kPuback;
        return n;
    };
    listener.setRefused("two", pubacks);
    // Three messages with a ping answer among them in one write: one read of the client.
    pm::Bytes bytes;
    const std::pair<std::uint16_t, const char*> messages[] = {{101, "one"}, {102, "two"}, {103, "three"}};
    for (auto [id, body] : messages) {
        pm::Bytes p = pm::build_server_publish("s_msg", "user-2", id, body, 1, false, peer->scramble_table());
        bytes.insert(bytes.end(), p.begin(), p.end());
        if (id == 101) {
            pm::Bytes pong = pm::build_pingresp();
            bytes.insert(bytes.end(), pong.begin(), pong.end());
        }
    }
    ASSERT_TRUE(peer->send_raw(bytes));
    ASSERT_TRUE(waitUntil([&] { return listener.received().size() == 3; }));
    EXPECT_EQ(listener.batches(), std::vector<std::size_t>{3});
    EXPECT_EQ(listener.acksAtBatch(), std::vector<std::size_t>{0});  // nothing acknowledged before

    // The kept two are acknowledged; the refused one is not.
    ASSERT_TRUE(waitUntil([&] { return pubacks() == 2; }));
    Recorder& barrier = rec();
    layer->Publish("ppMsgP", "u", 1, "x", 1, &barrier);
    ASSERT_TRUE(barrier.wait());
    std::set<std::uint16_t> acked;
    for (auto& p : peer->packets()) {
        if (p.type == pm::kPuback) acked.insert(p.id);
    }
    EXPECT_EQ(acked, (std::set<std::uint16_t>{101, 103}));
}

TEST_F(ConnectionTest, BytesAlreadyWaitingBeyondOneBufferAreHandedOverInOneBatch) {
    connect();
    // The connection thread is held in the first batch while the service writes a backlog of
    // about 50 KiB behind it (more than two reads of the usual 20 KiB buffer): when the thread
    // reads again, all of it is waiting.
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> holding = entered->get_future();
    std::promise<void> written;
    std::shared_future<void> release = written.get_future().share();
    listener.setBeforeBatch([entered, release] {
        entered->set_value();
        release.wait();
    });
    ASSERT_TRUE(peer->send_raw(pm::build_server_publish("s_msg", "user-2", 1, "first", 1, false, peer->scramble_table())));
    ASSERT_EQ(holding.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    constexpr int kBacklog = 330;
    const std::string body(120, 'm');
    pm::Bytes bytes;
    for (int i = 0; i < kBacklog; ++i) {
        pm::Bytes p = pm::build_server_publish("s_msg", "user-2", static_cast<std::uint16_t>(2 + i), body, 1, false,
                                               peer->scramble_table());
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    ASSERT_GT(bytes.size(), std::size_t{2 * 20480});
    ASSERT_LT(bytes.size(), std::size_t{64 * 1024});  // one read at most
    ASSERT_TRUE(peer->send_raw(bytes));
    written.set_value();
    ASSERT_TRUE(waitUntil([&] { return listener.received().size() == 1 + kBacklog; }));
    EXPECT_EQ(listener.batches(), (std::vector<std::size_t>{1, kBacklog}));
}

TEST_F(ConnectionTest, TimeSpentHandlingABatchIsNoSilenceOfTheServer) {
    connect();
    // A ping the service does not answer is waiting.
    pm::SessionFaults f;
    f.withhold_pingresp = true;
    peer->set_faults(f);
    const std::size_t before = peer->packet_count();
    layer->SetEnvironment(kEnvPingNow);
    ASSERT_TRUE(peer->wait_for_type(pm::kPingReq, before));
    // Handling the next message takes longer than the ping time-out (a long backlog to store).
    const int timeout = netSettings().pingTimeoutSeconds;
    listener.setBeforeBatch([this, timeout] { clock->AdvanceSeconds(timeout + 5); });
    ASSERT_TRUE(peer->send_raw(pm::build_server_publish("s_msg", "user-2", 7, "long", 1, false, peer->scramble_table())));
    ASSERT_TRUE(waitUntil([&] { return listener.received().size() == 1; }));
    // The line was heard until the message was handled: a message sent now still arrives.
    ASSERT_TRUE(peer->send_raw(pm::build_server_publish("s_msg", "user-2", 8, "next", 1, false, peer->scramble_table())));
    ASSERT_TRUE(waitUntil([&] { return listener.received().size() == 2 || listener.hasStatus(30013); }));
    EXPECT_FALSE(listener.hasStatus(30013));
    EXPECT_EQ(listener.received().size(), 2u);
}
