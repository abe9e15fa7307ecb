// Sockets, connector and acceptor on loopback. The peer side is plain POSIX
// sockets, independent of the kit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "videokit_runtime/net.h"
#include "videokit_runtime/strand.h"
#include "videokit_runtime/timer.h"

namespace {

using rt_test::wait_for;

// A loopback listener of our own.
struct raw_listener {
    // Stays -1 until the socket is made.
    int fd = -1;
    uint16_t port = 0;
    // Binds loopback port 0 so the system picks a free port, then reads that port back with
    // getsockname. A backlog of 0 is used further down to fill the accept queue.
    explicit raw_listener(int backlog = 8) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, backlog);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~raw_listener() { ::close(fd); }
    // Blocks until a connection is queued and ignores the peer's address.
    int accept_one() { return ::accept(fd, nullptr, nullptr); }
};

int raw_connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{1, 0};  // a connect that the peer never answers gives up
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // On failure the descriptor is closed, so -1 never leaves one open.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until n bytes have arrived or the peer closes or fails. The result may be shorter on an
// early close, or longer if one recv brings extra bytes.
std::string raw_read_all(int fd, size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        ssize_t k = ::recv(fd, buf, sizeof buf, 0);
        if (k <= 0) break;
        out.append(buf, static_cast<size_t>(k));
    }
    return out;
}

// A connected kit socket (connector result) and the peer's descriptor.
struct pair_fixture {
    // Declared first, so its port is known before the constructor connects.
    raw_listener listener;
    connector_r conn;
    socket_r sock;
    int peer = -1;

    // Starts the asynchronous connect, then blocks in accept until that connect reaches the queue.
    // Only then does it wait for the connector's callback and expect success.
    pair_fixture() {
        conn.x_new_instance();
        sock.x_new_instance();
        bas::TAsynWaiter<void(int, socket_r)> w;
        conn->connect(sock, "127.0.0.1", listener.port, bas::callback<void(int, socket_r)>(w));
        peer = listener.accept_one();
        EXPECT_EQ(w.wait(5000), 0);
        EXPECT_EQ(w.v1(), 0);
    }
    // Closes the peer first, closes the kit socket before dropping the handle, and closes the
    // connector before releasing it.
    ~pair_fixture() {
        if (peer >= 0) ::close(peer);
        sock->close_socket();
        sock.release();
        conn->close();
        conn.release();
    }
};

// Collects hook calls made on pool threads. count and every push take m.
struct result_log {
    std::mutex m;
    std::vector<std::pair<int, int>> results;
    std::vector<int> errors;
    size_t count() {
        std::lock_guard lock(m);
        return results.size();
    }
};

TEST(Error, PlatformNumbersMapToTheKitNumbers) {
    namespace e = boost::asio::error;
    struct row {
        boost::system::error_code ec;
        int expect;
    };
    const row rows[] = {
        {{}, 0},
        {e::eof, 2},
        {e::operation_aborted, 89},
        {e::connection_refused, 61},
        {e::timed_out, 60},
        {e::connection_reset, 54},
        {e::not_connected, 57},
        {e::network_unreachable, 51},
        {e::host_unreachable, 65},
        {e::broken_pipe, 32},
        {e::bad_descriptor, 9},
    };
    // Checks kit_net_error row by row and prints the platform message for any row that fails.
    for (const auto& r : rows) EXPECT_EQ(kit_net_error(r.ec), r.expect) << r.ec.message();
}

TEST(Socket, ExactLengthReadAcrossByteSplitWrites) {
    pair_fixture f;
    char buf[16] = {};
    bas::TAsynWaiter<void(int, int)> w;
    f.sock->recv(buf, sizeof buf, bas::callback<void(int, int)>(w));
    const char* text = "0123456789abcdef";
    // The peer sends one byte at a time, so the 16-byte receive must keep gathering and complete
    // once with 16.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(::send(f.peer, text + i, 1, 0), 1);
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.v1(), 0);
    EXPECT_EQ(w.v2(), 16);
    EXPECT_EQ(std::string(buf, 16), text);
    // The connector set TCP_NODELAY.
    int nd = 0;
    socklen_t len = sizeof nd;
    ASSERT_EQ(::getsockopt(socket_native_handle(f.sock), IPPROTO_TCP, TCP_NODELAY, &nd, &len), 0);
    EXPECT_NE(nd, 0);
    char addr[8];
    uint16_t port = 0;
    f.sock->get_peer_addr(addr, sizeof addr, &port);  // "127.0.0.1" cut to fit
    EXPECT_STREQ(addr, "127.0.0");
    EXPECT_EQ(port, f.listener.port);
}

TEST(Socket, ZeroLengthReceiveCompletesAtOnce) {
    pair_fixture f;
    char buf[1];
    bas::TAsynWaiter<void(int, int)> w;
    // A receive of zero bytes completes with (0, 0) without any data from the peer.
    f.sock->recv(buf, 0, bas::callback<void(int, int)>(w));
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.v1(), 0);
    EXPECT_EQ(w.v2(), 0);
}

TEST(Socket, PeerCloseReportsEndOfStreamWithTheBytesThatCame) {
    pair_fixture f;
    result_log log;
    bas::TAsynWaiter<void(int)> err;
    f.sock->on_error() = bas::callback<void(int)>(err);
    bas::callback<void(int, int)> hook([&](int e, int n) {
        std::lock_guard lock(log.m);
        log.results.emplace_back(e, n);
    });
    // The per-call waiter passed to recv gets the result, and this hook must stay silent.
    f.sock->on_recv() = hook;  // a per-call callback takes precedence
    char buf[16];
    bas::TAsynWaiter<void(int, int)> w;
    f.sock->recv(buf, sizeof buf, bas::callback<void(int, int)>(w));
    ASSERT_EQ(::send(f.peer, "0123456789", 10, 0), 10);
    ::close(f.peer);
    f.peer = -1;
    ASSERT_EQ(w.wait(5000), 0);
    // The 10 bytes that came are reported with 2, the kit number the mapping table gives end of
    // stream. The error hook receives the same number.
    EXPECT_EQ(w.v1(), 2);
    EXPECT_EQ(w.v2(), 10);
    ASSERT_EQ(err.wait(5000), 0);
    EXPECT_EQ(err.v1(), 2);
    EXPECT_EQ(log.count(), 0u);
    // Clears the error hook before its waiter goes out of scope.
    f.sock->on_error() = bas::callback<void(int)>();
    err.cancel();
}

TEST(Socket, ClosingWithPendingReadGivesCancelled) {
    pair_fixture f;
    bas::TAsynWaiter<void(int)> err;
    f.sock->on_error() = bas::callback<void(int)>(err);
    result_log log;
    bas::callback<void(int, int)> hook([&](int e, int n) {
        std::lock_guard lock(log.m);
        log.results.emplace_back(e, n);
    });
    f.sock->on_recv() = hook;
    char buf[4];
    // A null per-call callback sends the completion to the on_recv hook. Closing then aborts the
    // read with 89, the number mapped from operation_aborted, and zero bytes.
    f.sock->recv(buf, sizeof buf, nullptr);  // delivered to the hook
    f.sock->close_socket();
    ASSERT_TRUE(wait_for([&] { return log.count() == 1; }));
    EXPECT_EQ(log.results[0], std::make_pair(89, 0));
    ASSERT_EQ(err.wait(5000), 0);
    EXPECT_EQ(err.v1(), 89);
    f.sock->on_error() = bas::callback<void(int)>();
}

std::atomic<int> g_piece_frees{0};
// Free callback of each piece. The test counts its calls to show each piece is freed once.
void count_piece_free(void*) { ++g_piece_frees; }

TEST(Socket, NestedChainGoesOutInOneGatheredWriteAndIsReleasedOnce) {
    pair_fixture f;
    g_piece_frees = 0;
    // Static, so the memory outlives the asynchronous send and the free callbacks that refer to
    // it.
    static char header[12], body[40], tail[5];
    std::memset(header, 'H', sizeof header);
    std::memset(body, 'B', sizeof body);
    std::memset(tail, 'T', sizeof tail);
    buffer* nested = buffer::create();
    nested->append_ptr_ex(body, 40, 0, &count_piece_free, body);
    buffer* outer = buffer::create();
    outer->append_ptr_ex(header, 12, 0, &count_piece_free, header);
    outer->append_buf(nested);
    outer->append_ptr_ex(tail, 5, 0, &count_piece_free, tail);
    nested->release();  // the outer buffer holds it now
    bas::TAsynWaiter<void(int, int)> w;
    f.sock->send_buffer(outer, bas::callback<void(int, int)>(w));
    outer->release();  // the socket holds it until the completion
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.v1(), 0);
    // Arithmetic: 12 + 40 + 5 = 57 bytes from three pieces, one of them inside the nested buffer,
    // reported in a single completion.
    EXPECT_EQ(w.v2(), 57);  // one completion for every piece
    EXPECT_EQ(raw_read_all(f.peer, 57), std::string(12, 'H') + std::string(40, 'B') + std::string(5, 'T'));
    ASSERT_TRUE(wait_for([] { return g_piece_frees.load() == 3; }));

    // An empty buffer still completes, with (0, 0). The socket then drops its reference, so the
    // count returns to 1 and the last release returns 0.
    buffer* empty = buffer::create();
    bas::TAsynWaiter<void(int, int)> w2;
    f.sock->send_buffer(empty, bas::callback<void(int, int)>(w2));
    ASSERT_EQ(w2.wait(5000), 0);
    EXPECT_EQ(w2.v1(), 0);
    EXPECT_EQ(w2.v2(), 0);
    // The socket gives its reference back right after the delivery.
    ASSERT_TRUE(wait_for([&] { return empty->count.load() == 1; }));
    EXPECT_EQ(empty->release(), 0);
}

// The socket object was never connected. recv_some reports 9, the number mapped from
// bad_descriptor.
TEST(Socket, OperationsOnAnObjectWithoutConnection) {
    socket_r s;
    ASSERT_TRUE(s.x_new_instance());
    char buf[4];
    bas::TAsynWaiter<void(int, int)> w;
    s->recv_some(buf, sizeof buf, bas::callback<void(int, int)>(w));
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.v1(), 9);
    char addr[32] = "x";
    uint16_t port = 7;
    s->get_peer_addr(addr, sizeof addr, &port);
    EXPECT_STREQ(addr, "0.0.0.0");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(s->write("ab", 2), 0u);
    s.release();
}

TEST(Socket, AttachAdoptsADescriptorOnce) {
    raw_listener l;
    int client = raw_connect(l.port);
    int server = l.accept_one();
    ASSERT_GE(server, 0);
    socket_r s;
    ASSERT_TRUE(s.x_new_instance());
    s->attach_socket(server);
    int other = raw_connect(l.port);
    int other_srv = l.accept_one();
    // The second descriptor is neither adopted nor closed. The send on other_srv further down
    // proves it is still open.
    s->attach_socket(other_srv);  // already holds one: untouched
    EXPECT_EQ(socket_native_handle(s), server);
    char buf[3];
    bas::TAsynWaiter<void(int, int)> w;
    s->recv(buf, 3, bas::callback<void(int, int)>(w));
    ASSERT_EQ(::send(client, "xyz", 3, 0), 3);
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.v2(), 3);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    EXPECT_EQ(::send(other_srv, "k", 1, 0), 1);  // still ours and open
    s->close_socket();
    s.release();
    ::close(client);
    ::close(other);
    ::close(other_srv);
}

// The test thread is not a pool worker, so the name is resolved at once and the callback runs
// before connect returns, with an empty socket handle.
TEST(Connector, UnresolvableNameIsReportedBeforeConnectReturns) {
    connector_r c;
    ASSERT_TRUE(c.x_new_instance());
    socket_r s;
    ASSERT_TRUE(s.x_new_instance());
    bool delivered = false;
    int err = 0;
    bool empty_socket = false;
    bas::callback<void(int, socket_r)> cb([&](int e, socket_r r) {
        delivered = true;
        err = e;
        empty_socket = !r;
    });
    c->connect(s, "no-such-host.invalid", 80, cb);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(err, 0x40900105);
    EXPECT_TRUE(empty_socket);
    socket_r none;  // no socket object: refused at once, nothing dereferenced
    delivered = false;
    // An empty socket handle is refused at once with 9.
    c->connect(none, "127.0.0.1", 80, cb);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(err, 9);
    s.release();
    c->close();
    c.release();
}

TEST(Connector, RefusedIsDeliveredOnceWithTheCallersSocket) {
    uint16_t port;
    {
        raw_listener l;
        port = l.port;
    }  // nothing listens there now
    connector_r c;
    ASSERT_TRUE(c.x_new_instance());
    socket_r s;
    ASSERT_TRUE(s.x_new_instance());
    std::atomic<int> calls{0};
    std::atomic<int> err{0};
    std::atomic<void*> got{nullptr};
    bas::callback<void(int, socket_r)> cb([&](int e, socket_r r) {
        err = e;
        got = r.x_self();
        ++calls;
    });
    c->connect(s, "127.0.0.1", port, cb);
    ASSERT_TRUE(wait_for([&] { return calls.load() == 1; }));
    EXPECT_EQ(err.load(), 61);
    // The refusal still hands back the caller's own socket object.
    EXPECT_EQ(got.load(), s.x_self());
    // The blocking form answers the same number.
    s->close_socket();
    EXPECT_EQ(c->connect_il(s, "127.0.0.1", port), 61);
    // A name is resolved and then connected to the same way; the closed
    // socket object is reopened for the new attempt.
    s->close_socket();
    c->connect(s, "localhost", port, cb);
    ASSERT_TRUE(wait_for([&] { return calls.load() == 2; }));
    EXPECT_EQ(err.load(), 61);
    // The pause gives any extra delivery time to show up, and exactly two must have come.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), 2);
    s.release();
    c->close();
    c.release();
}

// Run from a job on a strand, connect resolves on the pool without blocking the worker. The
// callback therefore comes after connect returns.
TEST(Connector, OnAWorkerTheNameIsResolvedAsynchronously) {
    uint16_t port;
    {
        raw_listener l;
        port = l.port;
    }
    connector_r c;
    ASSERT_TRUE(c.x_new_instance());
    socket_r s;
    ASSERT_TRUE(s.x_new_instance());
    std::atomic<bool> returned{false}, delivered_before_return{false};
    bas::TAsynWaiter<void(int, socket_r)> w;
    bas::callback<void(int, socket_r)> result(w);
    strand_r st;
    ASSERT_TRUE(st.x_new_instance());
    bas::callback<void()> job([&] {
        EXPECT_TRUE(kit_on_worker_thread());
        // result is captured by copy, so the inner callback holds its own copy of the waiter's
        // callback.
        bas::callback<void(int, socket_r)> cb([&, result](int e, socket_r r) {
            delivered_before_return = !returned.load();
            result(e, r);
        });
        c->connect(s, "localhost", port, cb);
        returned = true;
    });
    job.set_strand(st);
    job();
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.v1(), 61);
    EXPECT_FALSE(delivered_before_return.load());
    job.release();
    st.release();
    s.release();
    c->close();
    c.release();
}

TEST(Connector, CallersTimeoutClosesTheSocketAndTheAttemptEndsCancelled) {
    // A listener whose accept queue is full drops further SYNs: the connect hangs.
    raw_listener l(0);
    std::vector<int> fillers;
    fillers.push_back(raw_connect(l.port));
    connector_r c;
    ASSERT_TRUE(c.x_new_instance());
    socket_r s;
    ASSERT_TRUE(s.x_new_instance());
    bas::TAsynWaiter<void(int, socket_r)> w;
    c->connect(s, "127.0.0.1", l.port, bas::callback<void(int, socket_r)>(w));
    // The caller's own time limit, as the connection attempts arm it.
    timer_r t;
    ASSERT_TRUE(t.x_new_instance());
    // The timer's callback captures its own copy of the handle. After 50 ms it closes the socket,
    // which ends the pending attempt with 89.
    socket_r target = s;
    t->wait(50, bas::callback<void()>([target] { target->close_socket(); }));
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.v1(), 89);
    t.release();
    s.release();
    c->close();
    c.release();
    for (int fd : fillers) ::close(fd);
}

TEST(Acceptor, AcceptsAndHandsOverSocketsUntilStopped) {
    acceptor_r a;
    ASSERT_TRUE(a.x_new_instance());
    strand_r st;
    ASSERT_TRUE(st.x_new_instance());
    a->open(st);
    // With no address and port 0, start fails.
    EXPECT_FALSE(a->start(nullptr, 0));
    raw_listener probe;  // find a free port
    const uint16_t port = probe.port;
    ::close(probe.fd);
    probe.fd = -1;
    ASSERT_TRUE(a->start("127.0.0.1", port));
    std::mutex m;
    std::vector<socket_r> accepted;
    // The hook runs on st and retains each accepted socket, because the handle it receives is not
    // kept for it.
    bas::callback<void(socket_r)> hook([&](socket_r s) {
        s.retain();  // the hook keeps its own reference
        std::lock_guard lock(m);
        accepted.push_back(s);
    });
    hook.set_strand(st);
    a->on_accept() = hook;
    int client = raw_connect(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(m);
        return accepted.size() == 1;
    }));
    char buf[4];
    bas::TAsynWaiter<void(int, int)> w;
    accepted[0]->recv(buf, 4, bas::callback<void(int, int)>(w));
    ASSERT_EQ(::send(client, "ping", 4, 0), 4);
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(std::string(buf, 4), "ping");
    a->stop();
    // After stop the port refuses connections, so raw_connect returns -1.
    EXPECT_EQ(raw_connect(port), -1);  // nothing listens any more
    ::close(client);
    for (auto& s : accepted) s.release();
    a->close();
    a.release();
    hook.release();
    st.release();
}

// ----- UDP -----

TEST(Udp, SendAndReceiveOnLoopback) {
    udp_socket_r rx, tx;
    ASSERT_TRUE(rx.x_new_instance());
    ASSERT_TRUE(tx.x_new_instance());
    rx->open_udp("127.0.0.1", 0);
    // rx was opened on port 0, so the system chose the port. getsockname reads it back.
    int fd = udp_socket_native_handle(rx);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t port = ntohs(a.sin_port);

    // Before any creating operation: (1, 0).
    bas::TAsynWaiter<void(int, int)> early;
    // tx has no socket yet, so send_to reports 1.
    tx->send_to("127.0.0.1", port, "x", 1, bas::callback<void(int, int)>(early));
    ASSERT_EQ(early.wait(5000), 0);
    EXPECT_EQ(early.v1(), 1);

    // With no address and port 0, tx is opened on any address and a port the system chooses.
    tx->open_udp(nullptr, 0);
    char buf[64] = {};
    bas::TAsynWaiter<void(char*, int, int)> got;
    rx->recv_from(buf, sizeof buf, bas::callback<void(char*, int, int)>(got));
    bas::TAsynWaiter<void(int, int)> sent;
    tx->send_to("127.0.0.1", port, "hello", 5, bas::callback<void(int, int)>(sent));
    ASSERT_EQ(sent.wait(5000), 0);
    EXPECT_EQ(sent.v1(), 0);
    EXPECT_EQ(sent.v2(), 5);
    ASSERT_EQ(got.wait(5000), 0);
    EXPECT_STREQ(got.v1(), "127.0.0.1");  // sender without its port
    EXPECT_EQ(got.v2(), 0);
    EXPECT_EQ(got.v<2>(), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // The sender text is allocated for the callback, and the receiver frees it with kit::mem_free.
    kit::mem_free(got.v1());

    // A name is resolved first.
    bas::TAsynWaiter<void(int, int)> byname;
    tx->send_to("localhost", port, "hi", 2, bas::callback<void(int, int)>(byname));
    ASSERT_EQ(byname.wait(5000), 0);
    EXPECT_EQ(byname.v1(), 0);
    bas::TAsynWaiter<void(int, int)> unknown;
    tx->send_to("no-such-host.invalid", port, "hi", 2, bas::callback<void(int, int)>(unknown));
    ASSERT_EQ(unknown.wait(5000), 0);
    EXPECT_EQ(unknown.v1(), 0x40900105);

    // Reopening on the port in use works: the first socket is closed first.
    rx->open_udp("127.0.0.1", port);
    EXPECT_GE(udp_socket_native_handle(rx), 0);

    // Closing with a pending receive.
    bas::TAsynWaiter<void(char*, int, int)> cancelled;
    rx->recv_from(buf, sizeof buf, bas::callback<void(char*, int, int)>(cancelled));
    rx->close_udp();
    ASSERT_EQ(cancelled.wait(5000), 0);
    EXPECT_STREQ(cancelled.v1(), "0.0.0.0");
    EXPECT_EQ(cancelled.v2(), 89);
    kit::mem_free(cancelled.v1());

    // The join fails on localhost and leaves rx with no socket, so its handle is -1 and the leave
    // fails too.
    EXPECT_FALSE(rx->join_multicast("localhost", port, "239.255.244.244"));
    EXPECT_EQ(udp_socket_native_handle(rx), -1);
    EXPECT_FALSE(rx->leave_multicast("239.255.244.244"));
    rx.release();
    tx.release();
}

// Multicast and broadcast need a network namespace of our own (root only).
TEST(Udp, MulticastAndBroadcastInANamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: multicast and broadcast need a network namespace";
    bool ns_ok = false;
    std::string failure;
    // Sockets belong to the namespace of the thread that creates them: this
    // thread moves to a fresh namespace and makes every socket there.
    std::thread t([&] {
        // unshare moves only this thread into a new network namespace, so every socket below must
        // be made on it.
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = "unshare failed";
            return;
        }
        if (std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo "
                        "&& ip addr add 10.201.0.1/24 brd 10.201.0.255 dev lo") != 0) {
            failure = "namespace set-up failed";
            return;
        }
        ns_ok = true;
        udp_socket_r rx, tx, brx, btx;
        rx.x_new_instance();
        tx.x_new_instance();
        brx.x_new_instance();
        btx.x_new_instance();
        // Binds any address on port 22001 and joins the group, so a send to the group on that port
        // reaches rx.
        EXPECT_TRUE(rx->join_multicast("0.0.0.0", 22001, "239.255.244.245"));
        tx->open_udp(nullptr, 0);
        char buf[32] = {};
        bas::TAsynWaiter<void(char*, int, int)> got;
        rx->recv_from(buf, sizeof buf, bas::callback<void(char*, int, int)>(got));
        bas::TAsynWaiter<void(int, int)> sent;
        tx->send_to("239.255.244.245", 22001, "search", 6, bas::callback<void(int, int)>(sent));
        EXPECT_EQ(sent.wait(5000), 0);
        EXPECT_EQ(sent.v1(), 0);
        EXPECT_EQ(got.wait(5000), 0);
        EXPECT_EQ(got.v2(), 0);
        EXPECT_EQ(std::string(buf, 6), "search");
        kit::mem_free(got.v1());
        EXPECT_TRUE(rx->leave_multicast("239.255.244.245"));

        EXPECT_TRUE(brx->set_broadcast("0.0.0.0", 21000));
        // 0x10000 is 65536, whose low 16 bits are 0.
        EXPECT_TRUE(btx->set_broadcast("10.201.0.1", 0x10000));  // low 16 bits: any port
        char bbuf[32] = {};
        bas::TAsynWaiter<void(char*, int, int)> bgot;
        brx->recv_from(bbuf, sizeof bbuf, bas::callback<void(char*, int, int)>(bgot));
        bas::TAsynWaiter<void(int, int)> bsent;
        btx->send_to("10.201.0.255", 21000, "bcast", 5, bas::callback<void(int, int)>(bsent));
        EXPECT_EQ(bsent.wait(5000), 0);
        EXPECT_EQ(bsent.v1(), 0);
        EXPECT_EQ(bgot.wait(5000), 0);
        EXPECT_EQ(std::string(bbuf, 5), "bcast");
        // The broadcast is reported as coming from the address btx was bound to.
        EXPECT_STREQ(bgot.v1(), "10.201.0.1");
        kit::mem_free(bgot.v1());
        // Each socket is closed before its handle is released.
        for (auto* s : {&rx, &tx, &brx, &btx}) {
            (*s)->close_udp();
            s->release();
        }
    });
    t.join();
    // A failed namespace set-up counts as a skip, not a failure, and carries the reason recorded
    // inside the thread.
    if (!ns_ok) GTEST_SKIP() << "no network namespace here: " << failure;
}

}  // namespace
