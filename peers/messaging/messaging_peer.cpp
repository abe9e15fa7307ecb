// Loop, connections and public operations of the simulated messaging service.
#include "peer_impl.h"

#include <openssl/crypto.h>

namespace peers::messaging {

namespace {

// Opens a non-blocking listening socket on host:port and writes the actually bound port to *bound,
// which is how port 0 resolves to a free port. On any failure it closes the socket, sets *error
// and returns -1.
int listen_on(const std::string& host, uint16_t port, uint16_t* bound, std::string* error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // The host must be a dotted IPv4 literal; names are not resolved.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        *error = "not an IPv4 address: " + host;
        ::close(fd);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        *error = "bind/listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *bound = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// Writing to the eventfd makes it readable, so a blocked poll in run returns. Several writes add
// up in the counter, and the single read in run clears them all.
void MessagingPeer::Impl::wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
}

// m and cv are shared by events, the packet log, task outcomes and the wait_for_* methods, so
// every change notifies all waiters and each waiter re-checks its own predicate.
void MessagingPeer::Impl::add_event(PeerEvent::Kind kind, uint64_t conn, std::string text) {
    std::lock_guard lk(m);
    events.push_back({kind, conn, std::move(text)});
    cv.notify_all();
}

// Runs fn on the loop thread and waits for it.
// Waits, without a time limit, until the loop has run the task or has ended
// without it: the task refers to the caller's stack, so the caller may return
// only when the loop will never touch it again.
bool MessagingPeer::Impl::run_on_loop(std::function<void()> fn) {
    // The outcome lives on this stack frame. The loop writes it under m, either in run_tasks or in
    // end_tasks.
    TaskOutcome outcome = TaskOutcome::pending;
    std::unique_lock lk(m);
    // Checked under the same lock that end_tasks takes, so a task can never be queued after
    // end_tasks has emptied the queue and been left waiting forever.
    if (!running || loop_ended) return false;
    tasks.push_back({std::move(fn), &outcome});
    lk.unlock();
    wake();
    lk.lock();
    cv.wait(lk, [&] { return outcome != TaskOutcome::pending; });
    return outcome == TaskOutcome::ran;
}

// A non-zero fixed_time_ms freezes the clock. For example, 1700000000123 gives {1700000000, 123},
// which is seconds and then the millisecond remainder.
std::pair<uint32_t, uint16_t> MessagingPeer::Impl::now_date() const {
    int64_t ms = settings.fixed_time_ms;
    if (ms == 0) {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    }
    return {static_cast<uint32_t>(ms / 1000), static_cast<uint16_t>(ms % 1000)};
}

// Session ids grow with each accepted session, so the highest id among live session connections is
// the most recently accepted one. Navigation connections and connections being closed are skipped.
// Returns nullptr when none is left.
Conn* MessagingPeer::Impl::newest_session() {
    Conn* best = nullptr;
    for (auto& [fd, c] : conns) {
        if (c->navi || c->dead || c->write_closing) continue;
        if (!best || c->session_id > best->session_id) best = c.get();
    }
    return best;
}

// With split and a non-zero interval, each byte gets its own paced entry, each due one interval
// after the previous one. For three bytes at 100 ms on an empty queue, the due times are now,
// now+100 and now+200. move_paced then releases whatever is already due.
void MessagingPeer::Impl::enqueue_bytes(Conn& c, Bytes bytes, bool split, int interval_ms) {
    if (c.dead || c.write_closing) return;
    if (split && interval_ms > 0) {
        auto due = c.paced.empty() ? Clock::now() : c.paced.back().first;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0 || !c.paced.empty()) due += std::chrono::milliseconds(interval_ms);
            c.paced.push_back({due, Bytes{bytes[i]}});
        }
        move_paced(c);
        return;
    }
    // Unsplit bytes collect in gathered until there are kGatherChunk of them. A shorter remainder
    // stays there and is not sent by this call.
    if (c.gathering && !split) {
        // Written a chunk at a time, so that the first bytes leave before the last are made.
        c.gathered.insert(c.gathered.end(), bytes.begin(), bytes.end());
        if (c.gathered.size() < kGatherChunk) return;
        bytes = std::exchange(c.gathered, {});
    }
    // Once paced entries exist, any later bytes take the last due time, so they leave after the
    // paced bytes and in the order they were queued.
    if (!c.paced.empty()) {  // keep the order behind paced bytes
        c.paced.push_back({c.paced.back().first, std::move(bytes)});
        return;
    }
    // Without an interval, split still puts each byte in its own out entry, so flush makes one
    // send call per byte.
    if (split) {
        for (uint8_t b : bytes) c.out.push_back(Bytes{b});
    } else {
        c.out.push_back(std::move(bytes));
    }
    flush(c);
}

// Due times in paced never decrease, so the loop can stop at the first entry that is not yet due.
// Due entries move to out in order and are then flushed.
void MessagingPeer::Impl::move_paced(Conn& c) {
    auto now = Clock::now();
    while (!c.paced.empty() && c.paced.front().first <= now) {
        c.out.push_back(std::move(c.paced.front().second));
        c.paced.pop_front();
    }
    flush(c);
}

// Sends the front of out from out_offset onward until out is empty, the socket would block, or the
// connection dies. A partial send only advances out_offset, and the rest goes on the next call.
void MessagingPeer::Impl::flush(Conn& c) {
    while (!c.out.empty() && !c.dead) {
        Bytes& front = c.out.front();
        // Counted before the call: a client that has read the bytes sees them counted.
        if (!c.navi) {
            std::lock_guard lk(m);
            // Counts attempts on session connections, including ones that end in EAGAIN or EINTR,
            // so send_calls() is at least the number of writes that reached the socket.
            ++sends;
        }
        ssize_t n = ::send(c.fd, front.data() + c.out_offset, front.size() - c.out_offset,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // An interrupted send retries the same bytes.
            if (errno == EINTR) continue;
            // Marking the failure makes the sweep in run call read_rest on this connection before
            // closing it.
            c.send_failed = true;
            close_conn(c, std::string("send failed: ") + std::strerror(errno));
            return;
        }
        c.out_offset += static_cast<size_t>(n);
        if (c.out_offset == front.size()) {
            c.out.pop_front();
            c.out_offset = 0;
        }
    }
    // Once nothing is queued or paced and a close was asked for, only the write side is shut. The
    // client sees end of stream while this side can still read what the client sends.
    if (c.out.empty() && c.paced.empty() && c.write_closing && !c.write_shut && !c.dead) {
        ::shutdown(c.fd, SHUT_WR);
        c.write_shut = true;
    }
}

// Only marks the connection. The descriptor is closed and the Conn destroyed later, in run's
// sweep, so pointers held during the current loop round stay valid. A second call does nothing,
// and navigation connections raise no event.
void MessagingPeer::Impl::close_conn(Conn& c, const std::string& why) {
    if (c.dead) return;
    c.dead = true;
    if (!c.navi) add_event(PeerEvent::kClosed, c.session_id, why);
}

// Accepts until accept4 fails. On this non-blocking listener that ends the burst once no
// connection is waiting.
void MessagingPeer::Impl::accept_all(int listen_fd, bool navi) {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->navi = navi;
        if (!navi) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            c->reader = std::make_unique<FrameReader>(settings.scramble, settings.max_packet);
            {
                std::lock_guard lk(m);
                // Ids start at 1 and are taken under m because session_connections() reads the
                // counter from other threads.
                c->session_id = ++session_count;
            }
            add_event(PeerEvent::kAccepted, c->session_id, "");
        }
        conns[fd] = std::move(c);
    }
}

// The queue is swapped out under m and the tasks run without it held. The tasks call add_event,
// which locks m, and std::mutex cannot be taken twice by the same thread.
void MessagingPeer::Impl::run_tasks() {
    std::vector<Task> todo;
    {
        std::lock_guard lk(m);
        todo.swap(tasks);
    }
    for (auto& t : todo) {
        t.fn();
        t.fn = nullptr;  // what it holds goes before its caller hears of it
        std::lock_guard lk(m);
        *t.outcome = TaskOutcome::ran;
        cv.notify_all();
    }
}

// The loop runs no task after this: those still queued are dropped unrun.
void MessagingPeer::Impl::end_tasks() {
    std::lock_guard lk(m);
    loop_ended = true;
    for (auto& t : tasks) *t.outcome = TaskOutcome::dropped;
    tasks.clear();
    cv.notify_all();
}

// Each round rebuilds the poll set: index 0 is the eventfd, 1 and 2 are the listeners, and
// order[i] matches fds[i + 3]. Connections accepted during this round are polled from the next
// round on.
void MessagingPeer::Impl::run() {
    while (running) {
        std::vector<pollfd> fds;
        fds.push_back({wake_fd, POLLIN, 0});
        fds.push_back({navi_listen, POLLIN, 0});
        fds.push_back({session_listen, POLLIN, 0});
        std::vector<Conn*> order;
        auto due = Clock::time_point::max();
        for (auto& [fd, c] : conns) {
            short ev = POLLIN;
            // POLLOUT is asked for only while bytes are queued; otherwise a writable socket would
            // make poll return at once every time.
            if (!c->out.empty()) ev |= POLLOUT;
            fds.push_back({fd, ev, 0});
            order.push_back(c.get());
            for (auto& t : c->timed) due = std::min(due, t.first);
            if (!c->paced.empty()) due = std::min(due, c->paced.front().first);
        }
        int timeout = -1;
        if (due != Clock::time_point::max()) {
            // The 1 ms added rounds up, so poll does not wake just before the due time and spin. A
            // due time already past gives 0.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count() + 1;
            timeout = static_cast<int>(std::max<int64_t>(0, ms));
        }
        int n = ::poll(fds.data(), fds.size(), timeout);
        // An interrupted poll still goes through the rest of the round, with every revents left at
        // zero.
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            // Draining the counter lets the next poll block again.
            [[maybe_unused]] auto r = ::read(wake_fd, &v, sizeof v);
        }
        // stop sets running to false and then wakes the loop, so it leaves here before running
        // tasks or touching connections.
        if (!running) break;
        run_tasks();
        if (fds[1].revents & POLLIN) accept_all(navi_listen, true);
        if (fds[2].revents & POLLIN) accept_all(session_listen, false);
        // order was captured before accept_all, so new connections, whose fds are not in this poll
        // set, are not indexed.
        for (size_t i = 0; i < order.size(); ++i) {
            Conn& c = *order[i];
            short re = fds[i + 3].revents;
            if (c.dead) continue;
            if (re & (POLLIN | POLLHUP | POLLERR)) {
                if (c.navi) {
                    read_navi(c);
                } else {
                    read_session(c);
                }
            }
            // Write readiness is used only if reading did not kill the connection.
            if (!c.dead && (re & POLLOUT)) flush(c);
        }
        for (auto& [fd, c] : conns) {
            if (!c->paced.empty() && !c->dead) move_paced(*c);
        }
        auto now = Clock::now();
        for (auto& [fd, c] : conns) {
            if (c->timed.empty() || c->dead) continue;
            std::vector<PendingPacket> ready;
            auto& t = c->timed;
            // Due entries are taken out of timed before any of them is sent, and they are sent in
            // timed's iteration order.
            for (auto it = t.begin(); it != t.end();) {
                if (it->first <= now) {
                    ready.push_back(std::move(it->second));
                    it = t.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto& p : ready) send_packet(*c, p.header, std::move(p.body));
        }
        // Dead connections are closed and erased only here, after every use in this round. A
        // session whose send failed first has its remaining input read, so a goodbye already sent
        // by the client is still logged.
        for (auto it = conns.begin(); it != conns.end();) {
            if (it->second->dead) {
                if (it->second->send_failed && !it->second->navi) read_rest(*it->second);
                ::close(it->first);
                it = conns.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Tasks are ended first so their callers are released. Connection fds are then closed here,
    // while the listeners and the eventfd are closed by stop.
    end_tasks();
    for (auto& [fd, c] : conns) ::close(fd);
    conns.clear();
}

// The tokens are copied into a separate map, which add_token and remove_token change under m.
MessagingPeer::MessagingPeer(PeerSettings settings) : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::move(settings);
    impl_->tokens = impl_->settings.tokens;
}

// Stopping joins the loop thread before Impl, which that thread uses, is destroyed.
MessagingPeer::~MessagingPeer() { stop(); }

// Does nothing while already running. The storage host starts first so its endpoint can fill an
// empty upload_server, then the two listeners and the eventfd are opened. A failure closes the
// listeners and eventfd opened before it, stores the reason in error and returns false.
bool MessagingPeer::start() {
    Impl& d = *impl_;
    if (d.running) return true;
    // The peer thread may still read packets while the process exits (a test that ends with the
    // client connected): the digest library must not be torn down under it by its exit handler.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (d.settings.storage && !d.storage) {
        d.storage = std::make_unique<StorageHost>(d.settings.storage_settings);
        if (!d.storage->start()) {
            d.error = d.storage->error();
            d.storage.reset();
            return false;
        }
        if (d.settings.upload_server.empty()) d.settings.upload_server = d.storage->endpoint();
    }
    d.navi_listen = listen_on(d.settings.host, d.settings.navi_port, &d.navi_port, &d.error);
    if (d.navi_listen < 0) return false;
    d.session_listen = listen_on(d.settings.host, d.settings.session_port, &d.session_port, &d.error);
    if (d.session_listen < 0) {
        ::close(d.navi_listen);
        d.navi_listen = -1;
        return false;
    }
    d.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wake_fd < 0) {
        d.error = std::string("eventfd: ") + std::strerror(errno);
        ::close(d.navi_listen);
        ::close(d.session_listen);
        d.navi_listen = d.session_listen = -1;
        return false;
    }
    {
        std::lock_guard lk(d.m);
        // Cleared so that a peer started again after stop accepts tasks.
        d.loop_ended = false;
    }
    d.running = true;
    // The thread holds a reference to Impl, which stays at the same address inside impl_ until the
    // destructor has joined the thread.
    d.thread = std::thread([&d] { d.run(); });
    return true;
}

StorageHost* MessagingPeer::storage() { return impl_->storage.get(); }

// The storage host is stopped even when the loop never ran. Stopping sets running to false, wakes
// the loop and joins it, and notifying afterwards lets waiters re-check. Each descriptor is set to
// -1 after closing, so a second stop or a restart never closes it twice.
void MessagingPeer::stop() {
    Impl& d = *impl_;
    if (d.storage) d.storage->stop();
    if (!d.running && !d.thread.joinable()) return;
    d.running = false;
    d.wake();
    if (d.thread.joinable()) d.thread.join();
    {
        std::lock_guard lk(d.m);
        d.cv.notify_all();
    }
    for (int* fd : {&d.navi_listen, &d.session_listen, &d.wake_fd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

const std::string& MessagingPeer::error() const { return impl_->error; }
uint16_t MessagingPeer::navi_port() const { return impl_->navi_port; }
uint16_t MessagingPeer::session_port() const { return impl_->session_port; }
// Combines the configured host text with the port actually bound, so a requested port 0 shows as
// the real one.
std::string MessagingPeer::navi_endpoint() const {
    return impl_->settings.host + ":" + std::to_string(impl_->navi_port);
}
std::string MessagingPeer::session_endpoint() const {
    return impl_->settings.host + ":" + std::to_string(impl_->session_port);
}
const ScrambleTable& MessagingPeer::scramble_table() const { return impl_->settings.scramble; }

// Token changes take m, so they can be made from any thread while the loop runs.
void MessagingPeer::add_token(const std::string& token, const std::string& user_id) {
    std::lock_guard lk(impl_->m);
    impl_->tokens[token] = user_id;
}
void MessagingPeer::remove_token(const std::string& token) {
    std::lock_guard lk(impl_->m);
    impl_->tokens.erase(token);
}

// The whole fault set is replaced. faults() returns a copy of the current value, which the loop
// may have changed since; for example, redirects reads 0 after two redirected connects.
void MessagingPeer::set_faults(const SessionFaults& faults) {
    std::lock_guard lk(impl_->m);
    impl_->faults = faults;
}
SessionFaults MessagingPeer::faults() const {
    std::lock_guard lk(impl_->m);
    return impl_->faults;
}
void MessagingPeer::set_navi_faults(const NaviFaults& faults) {
    std::lock_guard lk(impl_->m);
    impl_->navi_faults = faults;
}
void MessagingPeer::set_query_answer(const std::string& topic, const QueryAnswer& answer) {
    std::lock_guard lk(impl_->m);
    impl_->query_answers[topic] = answer;
}
void MessagingPeer::set_publish_status(const std::string& topic, uint16_t status) {
    std::lock_guard lk(impl_->m);
    impl_->publish_status[topic] = status;
}

// Runs on the loop thread against the newest session. The body is an 8-byte digest field filled by
// fill_digest_field, a zero u32, the topic, the target, the id and the payload. Returns false when
// the loop is not running or no session is open.
bool MessagingPeer::publish(const std::string& topic, const std::string& target, uint16_t id,
                            const std::string& payload, int qos, bool dup) {
    Impl& d = *impl_;
    bool ok = false;
    d.run_on_loop([&] {
        Conn* c = d.newest_session();
        if (!c) return;
        BodyWriter w;
        w.raw(Bytes(8, 0).data(), 8).u32(0).str(topic).str(target).u16(id).raw(payload);
        Bytes body = w.take();
        fill_digest_field(body);
        d.send_packet(*c, header_byte(kPublish, qos, dup), std::move(body));
        ok = true;
    });
    return ok;
}

bool MessagingPeer::send_puback(const ServerPuback& ack) {
    Impl& d = *impl_;
    bool ok = false;
    d.run_on_loop([&] {
        Conn* c = d.newest_session();
        if (!c) return;
        BodyWriter w;
        w.u16(ack.id).u32(ack.date_seconds).u16(ack.status).u16(ack.millis);
        // The uid is written only when it is non-empty, which gives the same shape as a refused
        // publish.
        if (!ack.uid.empty()) w.str(ack.uid);
        d.send_packet(*c, header_byte(kPuback, 0, ack.dup), w.take());
        ok = true;
    });
    return ok;
}

bool MessagingPeer::send_disconnect(uint16_t reason) {
    Impl& d = *impl_;
    bool ok = false;
    d.run_on_loop([&] {
        Conn* c = d.newest_session();
        if (!c) return;
        d.send_packet(*c, header_byte(kDisconnect), BodyWriter().u16(reason).take());
        ok = true;
    });
    return ok;
}

bool MessagingPeer::send_raw(const Bytes& bytes) {
    Impl& d = *impl_;
    bool ok = false;
    d.run_on_loop([&] {
        Conn* c = d.newest_session();
        if (!c) return;
        // The bytes are not framed, but they still go through enqueue_bytes, so gathering and
        // pacing apply to them.
        d.enqueue_bytes(*c, bytes, false);
        ok = true;
    });
    return ok;
}

// Records the close event itself, then marks the connection write-closing. flush shuts the write
// side once queued bytes are gone. The connection stays open for reading, but newest_session no
// longer picks it.
bool MessagingPeer::close_session() {
    Impl& d = *impl_;
    bool ok = false;
    d.run_on_loop([&] {
        Conn* c = d.newest_session();
        if (!c) return;
        d.add_event(PeerEvent::kClosed, c->session_id, "closed by the peer");
        c->write_closing = true;
        d.flush(*c);
        ok = true;
    });
    return ok;
}

// Each connection's held list is moved into a local copy before sending. The result is the number
// of packets sent, which is 0 when the loop is not running.
size_t MessagingPeer::release_acks() {
    Impl& d = *impl_;
    size_t count = 0;
    d.run_on_loop([&] {
        for (auto& [fd, c] : d.conns) {
            auto held = std::move(c->held);
            c->held.clear();
            for (auto& p : held) {
                d.send_packet(*c, p.header, std::move(p.body));
                ++count;
            }
        }
    });
    return count;
}

std::vector<LoggedPacket> MessagingPeer::packets() const {
    std::lock_guard lk(impl_->m);
    return impl_->log;
}

size_t MessagingPeer::packet_count() const {
    std::lock_guard lk(impl_->m);
    return impl_->log.size();
}

uint64_t MessagingPeer::packets_received() const {
    std::lock_guard lk(impl_->m);
    return impl_->received;
}

// On every notify the log is scanned again from index from. The first match is copied out, or
// nullopt is returned when timeout passes first.
std::optional<LoggedPacket> MessagingPeer::wait_for_packet(
    const std::function<bool(const LoggedPacket&)>& match, size_t from,
    std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->m);
    std::optional<LoggedPacket> found;
    impl_->cv.wait_for(lk, timeout, [&] {
        for (size_t i = from; i < impl_->log.size(); ++i) {
            if (match(impl_->log[i])) {
                found = impl_->log[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<LoggedPacket> MessagingPeer::wait_for_type(int type, size_t from,
                                                         std::chrono::milliseconds timeout) const {
    return wait_for_packet([type](const LoggedPacket& p) { return p.type == type; }, from, timeout);
}

std::vector<PeerEvent> MessagingPeer::events() const {
    std::lock_guard lk(impl_->m);
    return impl_->events;
}

// The match covers every event since the peer was built, not only events that arrive after this
// call.
bool MessagingPeer::wait_for_event(const std::function<bool(const PeerEvent&)>& match,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->m);
    return impl_->cv.wait_for(lk, timeout, [&] {
        return std::any_of(impl_->events.begin(), impl_->events.end(), match);
    });
}

std::vector<NaviRequest> MessagingPeer::navi_requests() const {
    std::lock_guard lk(impl_->m);
    return impl_->navi_log;
}

// True once at least count navigation requests are logged, counting from the start.
bool MessagingPeer::wait_for_navi_requests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->m);
    return impl_->cv.wait_for(lk, timeout, [&] { return impl_->navi_log.size() >= count; });
}

uint64_t MessagingPeer::session_connections() const {
    std::lock_guard lk(impl_->m);
    return impl_->session_count;
}

uint64_t MessagingPeer::send_calls() const {
    std::lock_guard lk(impl_->m);
    return impl_->sends;
}

std::string MessagingPeer::navi_xml() const {
    std::lock_guard lk(impl_->m);
    return impl_->navi_xml_locked();
}

}  // namespace peers::messaging
