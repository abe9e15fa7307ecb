// The select loop and the TCP socket on loopback: connect outcomes, the send queue, closing and
// removal, stale descriptors. Time-outs run on a virtual clock.
#include "messaging/socket_handler.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace Corvane;

namespace {

// A listening loopback socket; backlog 0 lets tests fill the queue so that a connect hangs.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(int backlog = 16) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        EXPECT_EQ(::listen(fd, backlog), 0);
        socklen_t len = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    int Accept() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// Counts the notifications and keeps what was received.
class Probe : public TcpSocket {
public:
    using TcpSocket::TcpSocket;
    void NotifyConnected() override { ++connected; }
    void NotifyConnectFailed() override { ++connectFailed; }
    void NotifyLineLost() override { ++lineLost; }
    void NotifyRemoved() override { ++removed; }
    void ProcessBytes(const std::uint8_t* data, std::size_t length) override {
        received.append(reinterpret_cast<const char*>(data), length);
    }
    int connected = 0, connectFailed = 0, lineLost = 0, removed = 0;
    std::string received;
};

std::string readAll(int fd, std::size_t want) {
    std::string out;
    char buf[65536];
    while (out.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<VirtualNetClock>();
        setNetClock(clock);
    }
    void TearDown() override { setNetClock(nullptr); }
    // Runs cycles until pred holds (bounded).
    bool cycleUntil(SocketHandler& h, const std::function<bool()>& pred, int cycles = 400) {
        for (int i = 0; i < cycles; ++i) {
            if (pred()) return true;
            h.RunCycle(5);
        }
        return pred();
    }
    std::shared_ptr<VirtualNetClock> clock;
};

// The listener is declared first, so it is destroyed last, after the socket and the handler.
TEST_F(SocketTest, BytesSentBeforeTheConnectGoOutInOrderAfterIt) {
    Listener server;
    SocketHandler h;
    Probe s(&h);
    // Open returns 1 when a connect is under way. Send then returns -3, yet the test later expects
    // both pieces on the wire in order, so -3 here means the bytes were kept for after the
    // connect.
    ASSERT_EQ(s.Open("127.0.0.1", server.port), 1);
    EXPECT_EQ(s.Send("first,", 6), -3);
    EXPECT_EQ(s.Send("second", 6), -3);
    h.Register(&s);
    h.Register(&s);  // registering twice registers once
    // The count must reach exactly 1. Registering twice must not produce a second connect
    // notification.
    ASSERT_TRUE(cycleUntil(h, [&] { return s.connected == 1; }));
    EXPECT_TRUE(s.Established());
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    // Twelve bytes: six from each Send, in the order they were given.
    EXPECT_EQ(readAll(peer, 12), "first,second");
    // And back.
    ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
    ASSERT_TRUE(cycleUntil(h, [&] { return s.received == "pong"; }));
    ::close(peer);
    // Closing the peer end must be noticed by the loop and reported once as a lost line, before
    // the socket is dropped.
    ASSERT_TRUE(cycleUntil(h, [&] { return s.lineLost == 1; }));
    EXPECT_TRUE(s.Lost());
    // Removal follows the loss in a later cycle, and NotifyRemoved must fire exactly once.
    ASSERT_TRUE(cycleUntil(h, [&] { return !h.IsRegistered(&s); }));
    EXPECT_EQ(s.removed, 1);
}

TEST_F(SocketTest, LargeSendsAreQueuedAndFlushedWithoutReordering) {
    Listener server;
    SocketHandler h;
    Probe s(&h);
    ASSERT_EQ(s.Open("127.0.0.1", server.port), 1);
    h.Register(&s);
    ASSERT_TRUE(cycleUntil(h, [&] { return s.connected == 1; }));
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    std::string big;
    // 200000 bytes cycling 'a' to 'z'. Twenty copies make 4,000,000 bytes, and "END" brings the
    // total to 4,000,003.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
    // More than the kernel takes at once: the rest is queued, later sends wait behind it.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(s.Send(big.data(), big.size()), 0);
    ASSERT_EQ(s.Send("END", 3), 0);
    std::string got;
    char buf[65536];
    // Each pass alternates one loop cycle with a non-blocking read. The loop stops after 100000
    // passes at most, or once all 4,000,003 bytes have arrived.
    for (int i = 0; i < 100000 && got.size() < big.size() * 20 + 3; ++i) {
        h.RunCycle(1);
        ssize_t n = ::recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(got.size(), big.size() * 20 + 3);
    EXPECT_EQ(got.substr(got.size() - 3), "END");
    // The intact first copy and the trailing "END" together show that the queued bytes left before
    // the later sends.
    EXPECT_EQ(got.compare(0, big.size(), big), 0);
    // Once everything has been delivered, nothing may be left in the send queue.
    EXPECT_EQ(s.QueuedBytes(), 0u);
    ::close(peer);
}

// A send that the kernel takes whole changes nothing the loop waits for, so it does not wake the
// loop: an idle loop then finds nothing to do.
TEST_F(SocketTest, SendTakenWholeLeavesTheIdleLoopAsleep) {
    Listener server;
    SocketHandler h;
    Probe s(&h);
    ASSERT_EQ(s.Open("127.0.0.1", server.port), 1);
    h.Register(&s);
    ASSERT_TRUE(cycleUntil(h, [&] { return s.connected == 1; }));
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    // Drain the events left over from the connect, so that the checks below start from an idle
    // loop.
    while (h.WaitOnce(0) > 0) {
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(s.Send("ping", 4), 0);
        // WaitOnce(0) must report no ready work after each send the kernel accepted whole.
        EXPECT_EQ(h.WaitOnce(0), 0) << "send " << i;
    }
    EXPECT_EQ(readAll(peer, 12), "pingpingping");
    ::close(peer);
}

TEST_F(SocketTest, RefusedConnectIsReportedAndRemoved) {
    int port;
    {
        // The listener closes at the end of this scope. That leaves a known loopback port with
        // nothing listening on it, so the connect below is refused.
        Listener gone;
        port = gone.port;
    }
    SocketHandler h;
    Probe s(&h);
    ASSERT_EQ(s.Open("127.0.0.1", port), 1);  // under way
    h.Register(&s);
    ASSERT_TRUE(cycleUntil(h, [&] { return s.connectFailed == 1; }));
    ASSERT_TRUE(cycleUntil(h, [&] { return !h.IsRegistered(&s); }));
    // A failed connect still ends in removal, with exactly one removal notification and no connect
    // notification.
    EXPECT_EQ(s.removed, 1);
    EXPECT_EQ(s.connected, 0);
}

TEST_F(SocketTest, HangingConnectTimesOutAfterSixClockSeconds) {
    // Backlog 0, so that the few filler connects below can occupy the accept queue.
    Listener server(0);
    // Fill the accept queue so that further connects are left hanging.
    std::vector<int> fillers;
    // Four non-blocking connects aimed at the small queue. Their results are not checked, because
    // some of them may stay pending.
    for (int i = 0; i < 4; ++i) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(server.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(f);
    }
    ::usleep(20000);
    SocketHandler h;
    Probe s(&h);
    ASSERT_EQ(s.Open("127.0.0.1", server.port), 1);
    h.Register(&s);
    h.RunCycle(5);
    // Some kernels accept anyway. The test is skipped then, and the fillers are closed first so no
    // descriptors leak.
    if (s.connected || s.connectFailed) {
        for (int f : fillers) ::close(f);
        GTEST_SKIP() << "the system completed the connect despite the full queue";
    }
    // Exactly five virtual seconds have passed here, and the time-out must not fire on equality.
    clock->AdvanceSeconds(5);
    for (int i = 0; i < 5; ++i) h.RunCycle(1);
    EXPECT_EQ(s.connectFailed, 0);  // 5 seconds are not more than 5
    clock->AdvanceSeconds(1);
    // The sixth second passes the limit. The failure must then be reported within 20 cycles.
    ASSERT_TRUE(cycleUntil(h, [&] { return s.connectFailed == 1; }, 20));
    // Right after the failure the socket is only marked as closing; it has not yet been removed.
    EXPECT_TRUE(s.Closing());
    for (int f : fillers) ::close(f);
}

TEST_F(SocketTest, CloseRequestedDuringACycleIsDoneInThatCycle) {
    Listener server;
    SocketHandler h;
    Probe s(&h);
    ASSERT_EQ(s.Open("127.0.0.1", server.port), 1);
    h.Register(&s);
    ASSERT_TRUE(cycleUntil(h, [&] { return s.connected == 1; }));
    // RequestClose alone changes nothing. The next cycle, even RunCycle(0), must close the
    // descriptor, unregister the socket and notify once.
    s.RequestClose();
    h.RunCycle(0);
    EXPECT_FALSE(h.IsRegistered(&s));
    EXPECT_EQ(s.Fd(), -1);
    EXPECT_EQ(s.removed, 1);
    // A further cycle must not notify the removal a second time.
    h.RunCycle(0);
    EXPECT_EQ(s.removed, 1);
}

TEST_F(SocketTest, DescriptorClosedBehindTheLoopIsDropped) {
    Listener server;
    SocketHandler h;
    Probe s(&h);
    ASSERT_EQ(s.Open("127.0.0.1", server.port), 1);
    h.Register(&s);
    ASSERT_TRUE(cycleUntil(h, [&] { return s.connected == 1; }));
    ::close(s.Fd());
    ASSERT_TRUE(cycleUntil(h, [&] { return !h.IsRegistered(&s); }, 20));
    // With nothing registered, MaxFd falls back to 0.
    EXPECT_EQ(h.MaxFd(), 0);
    EXPECT_EQ(h.RunCycle(1), 0);  // waits normally with nothing registered
}

TEST_F(SocketTest, SendOnASocketNeverOpenedIsRefused) {
    SocketHandler h;
    Probe s(&h);
    // A socket that was never opened refuses a send with -2, which is distinct from the -3 of a
    // pending connect.
    EXPECT_EQ(s.Send("x", 1), -2);
    EXPECT_EQ(s.Open("", 80), 0);
    // The .invalid top-level domain never resolves, so Open reports failure with 0, just as for an
    // empty host.
    EXPECT_EQ(s.Open("no-such-host.invalid", 80), 0);
}

}  // namespace
