/*
 * Opens device connections by three methods and then logs in on the resulting socket: a direct
 * connection, NAT traversal through an installable factory, and a relay that may redirect.
 * timed_connect races a connect against a strand timer and delivers only the first of the two
 * outcomes. login_exchange_t sends the login message and reads the answer under its own time
 * limit. The connect managers start the attempts, either in parallel (connect2_device_t) or one
 * after another (connect_device_t), and hand each outcome to authenticate_t as a record.
 * authenticate_t handles records one at a time on its strand, logs in where needed and asks a
 * connect policy whether the caller should see each result.
 */
#include "videokit_device/connect.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "videokit_device/login_message.h"
#include "videokit_device/protocol.h"
#include "videokit_device/settings.h"
#include "videokit_runtime/xml.h"

// ----- strand timer -----

strand_timer_t::strand_timer_t() { timer_.x_new_instance(); }

// Cancels any pending wait before the timer instance is released.
strand_timer_t::~strand_timer_t() {
    timer_->cancel();
    timer_.release();
}

// The callback is bound to the given strand, so f runs serialized with other work posted there.
void strand_timer_t::start(int32_t ms, const net::strand_t& strand, std::function<void()> f) {
    bas::callback<void()> cb(std::move(f));
    cb.set_strand(strand.get());
    timer_->wait(ms, cb.get_handle());
}

void strand_timer_t::cancel() { timer_->cancel(); }

// ----- timed connect -----

namespace {

// State shared by the timer callback and the connect callback of one timed_connect. Each holds it
// through a shared_ptr, so it lives until both have let go, and its destructor then closes the
// connector.
struct timed_connect_state {
    std::mutex m;
    bool done = false;
    std::function<void(int, retained<socket_r>)> fn;
    net::strand_t strand = net::make_strand();
    strand_timer_t timer;
    connector_r conn;

    ~timed_connect_state() {
        if (conn) {
            conn->close();
            conn.release();
        }
    }
    // True for the first outcome only; that one is delivered.
    bool finish(int error, retained<socket_r> s) {
        // fn is taken out under the lock and called after the lock is released, so the callback
        // never runs with m held; a second caller finds done set and returns false.
        std::function<void(int, retained<socket_r>)> f;
        {
            std::lock_guard lock(m);
            if (done) return false;
            done = true;
            f = std::move(fn);
        }
        if (f) f(error, std::move(s));
        return true;
    }
};

}  // namespace

// Connects to host:port and delivers either (0, socket) or (error, empty socket) through done. If
// ms passes first, done receives kit_status_connect_timeout and the socket is closed to abandon
// the connection in progress.
void timed_connect(const std::string& host, uint16_t port, int32_t ms,
                   std::function<void(int, retained<socket_r>)> done) {
    auto st = std::make_shared<timed_connect_state>();
    st->fn = std::move(done);
    socket_r raw;
    raw.x_new_instance();
    // Both callbacks capture sock, so the socket lives until both have been released.
    retained<socket_r> sock(raw);
    raw.release();  // `sock` keeps the socket
    st->conn.x_new_instance();
    // The timeout counts only if no connect outcome has finished first.
    st->timer.start(ms, st->strand, [st, sock] {
        if (st->finish(kit_status_connect_timeout, {})) sock->close_socket();
    });
    bas::callback<void(int, socket_r)> cb([st, sock](int error, socket_r) {
        // The timer holds the state until it expires or is cancelled on its strand.
        net::post(st->strand, [st] { st->timer.cancel(); });
        // On error the delivered socket is empty, so the caller only ever receives a connected
        // socket.
        if (st->finish(error, error ? retained<socket_r>() : sock)) return;
        if (!error) sock->close_socket();  // too late: the time limit has reported
    });
    socket_r target = sock.get();
    st->conn->connect(target, host.c_str(), port, cb.get_handle());
}

// ----- login exchange -----

namespace {

// Sends the login on a connected socket and reads the answer, within the
// login time limit (the socket is closed when it passes, which ends the pending
// step). done(status, socket, body): 0 and the reply body (the default reply for
// a bare header); 0x40900103 refused; 0x40900105 an empty or over-long answer;
// or the socket's error number. On every failure the socket is closed.
class login_exchange_t : public std::enable_shared_from_this<login_exchange_t> {
public:
    using done_fn = std::function<void(int, retained<socket_r>, const std::string&)>;

    // The exchange is created in a shared_ptr before start() because step() calls
    // shared_from_this. After that it lives only through the pending callbacks that hold it.
    static void run(retained<socket_r> socket, const net::strand_t& strand, const auth_info_t& credentials,
                    const char* default_reply, done_fn done) {
        auto x = std::make_shared<login_exchange_t>();
        x->socket_ = std::move(socket);
        x->strand_ = strand;
        x->default_reply_ = default_reply;
        x->done_ = std::move(done);
        x->start(credentials);
    }

    // Also wipes whatever is left of the login bytes if the exchange ends before the send
    // completes.
    ~login_exchange_t() { wipe_secret(send_.data(), send_.size()); }

private:
    template <class F>
    bas::callback<void(int, int)> step(F f) {
        auto self = shared_from_this();
        bas::callback<void(int, int)> cb([self, f](int e, int n) { f(*self, e, n); });
        cb.set_strand(strand_.get());
        return cb;
    }

    void start(const auth_info_t& credentials) {
        // Binds the socket's completions to the exchange's strand before any send or receive
        // starts.
        socket_->set_strand(strand_.get());
        std::string text = build_login_message(credentials);
        // The header carries the login code and the text length. transfer() is applied before its
        // bytes are copied, just as it is applied to the received header in on_header.
        authenticate::zr_protocol_header_t h{device_code::login, static_cast<uint32_t>(text.size()), 0};
        h.transfer();
        // send_ holds the header bytes followed by the text, so both go out in one send. The
        // separate text copy is wiped once it has been appended.
        send_.assign(reinterpret_cast<const char*>(&h), sizeof h);
        send_ += text;
        wipe_secret(text.data(), text.size());
        // The limit closes the socket only while the login is unfinished: an
        // expiry queued just before the answer came runs after the finish and
        // must leave the logged-in socket alone. The flag outlives the exchange.
        std::shared_ptr<const bool> finished = finished_;
        retained<socket_r> s = socket_;
        // The lambda holds no pointer to the exchange; when the limit passes it only closes s, and
        // the pending send or receive then reaches finish with an error.
        timer_.start(static_cast<int32_t>(device_settings().login_timeout_ms), strand_, [finished, s] {
            if (*finished) return;
            std::fputs("Authenticate Timout!\n", stdout);
            s->close_socket();
        });
        auto cb = step([](login_exchange_t& x, int e, int) {
            // The login bytes are wiped as soon as the send completes, whether it succeeded or
            // not.
            wipe_secret(x.send_.data(), x.send_.size());
            if (e) return x.finish(e);
            // Reads the fixed-size header first, because the body length is only known once
            // on_header has decoded it.
            x.socket_->recv(x.head_, sizeof x.head_, x.step([](login_exchange_t& y, int e2, int) {
                                                            if (e2) return y.finish(e2);
                                                            y.on_header();
                                                        }).get_handle());
        });
        socket_->send(send_.data(), static_cast<uint32_t>(send_.size()), cb.get_handle());
    }

    void on_header() {
        authenticate::zr_protocol_header_t h;
        std::memcpy(&h, head_, sizeof h);
        h.transfer();
        // A nonzero status from check_login_reply_header ends the login with that value, and
        // finish closes the socket.
        if (uint32_t status = check_login_reply_header(h)) return finish(static_cast<int>(status));
        // A header with no body delivers the default reply in place of one.
        if (h.length == 0) return finish(0, default_reply_);
        // Allocates one byte more than the length, all zero, so the body stays NUL-terminated
        // after the read; for example, a length of 80 gives 81 bytes with body_[80] still zero.
        body_.assign(h.length + 1, '\0');
        socket_->recv(body_.data(), h.length, step([](login_exchange_t& x, int e, int) {
                                                   if (e) return x.finish(e);
                                                   // A body whose first byte is NUL counts as an empty
                                                   // answer.
                                                   if (x.body_[0] == '\0') return x.finish(kit_status_login_failed);
                                                   x.finish(0, x.body_.data());
                                               }).get_handle());
    }

    // Later calls return at the flag. A success first calls the optional login_answer_read hook,
    // and a failure closes the socket. done_ is moved out, so it is called once and then released.
    void finish(int status, const char* body = nullptr) {
        if (*finished_) return;
        if (status == 0) {
            if (auto answer_read = device_settings().login_answer_read) answer_read();
        }
        *finished_ = true;
        timer_.cancel();
        if (status) socket_->close_socket();
        done_fn f = std::move(done_);
        // The body string is built from NUL-terminated text, so it stops at the first NUL byte; a
        // failure passes an empty socket and an empty body.
        f(status, status ? retained<socket_r>() : socket_, body ? std::string(body) : std::string());
    }

    retained<socket_r> socket_;
    net::strand_t strand_;
    const char* default_reply_ = nullptr;
    done_fn done_;
    std::string send_;
    char head_[12] = {};
    std::vector<char> body_;
    strand_timer_t timer_;
    std::shared_ptr<bool> finished_ = std::make_shared<bool>(false);  // strand
};

// This reply is delivered when a relay's answer header has no body. It has no redirect element, so
// relay_connect_t::i_on_login reports such a login as a success.
const char* default_relay_reply() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?> \t\t\t\t\t\t\t  <Message> \t\t\t\t\t\t\t  "
           "<UserName>\"xxx\"</UserName> \t\t\t\t\t\t\t  <UserType>0</UserType> \t\t\t\t\t\t\t  "
           "<Ver>\"1.0\"</Ver> \t\t\t\t\t\t\t  </Message>";
}

std::string entry_address(const address_entry_t& e) {
    // The address field may lack a terminator; strnlen bounds the copy to the array, so a full
    // field yields all of its bytes.
    return std::string(e.address, strnlen(e.address, sizeof e.address));
}

}  // namespace

// ----- direct attempt -----

void direct_connect_t::connect(const address_entry_t& first, const address_entry_t& second,
                               attempt_result_fn result) {
    // Each given entry is tried at once, with its own connect_timeout_ms limit. result_ and
    // expected_ are set under the lock before any attempt starts, because an outcome can arrive on
    // another thread while the loop is still running.
    const int32_t ms = static_cast<int32_t>(device_settings().connect_timeout_ms);
    {
        std::lock_guard lock(m_);
        result_ = std::move(result);
        expected_ = (first.given() ? 1 : 0) + (second.given() ? 1 : 0);
    }
    // If neither entry is given, no attempt starts and result_ is never called.
    for (const address_entry_t* e : {&first, &second}) {
        if (!e->given()) continue;
        // Each attempt holds its own reference to this object until its outcome has been handled.
        auto self = shared_from_this();
        timed_connect(entry_address(*e), e->port, ms,
                      [self](int error, retained<socket_r> s) { self->i_on_connect(error, std::move(s)); });
    }
}

// Reports the first success at once. Failures are reported only when every expected outcome is in
// and none succeeded, and then with the last failure's error. With both entries given: first fails
// (1 of 2, silent), second fails (2 of 2, reported); or first succeeds (reported), second fails
// (dropped because succeeded_ is set).
void direct_connect_t::i_on_connect(int error, retained<socket_r> socket) {
    attempt_result_fn report;
    {
        std::lock_guard lock(m_);
        ++received_;
        if (error == 0 && succeeded_) {
            socket->close_socket();  // a later success is discarded
            return;
        }
        if (error == 0) {
            succeeded_ = true;
        } else if (received_ != expected_ || succeeded_) {
            return;
        }
        // result_ is moved out under the lock, so it is called at most once and outside the lock.
        report = std::move(result_);
    }
    // need_login is 1 because a direct socket still has to log in.
    if (report) report(error, error ? retained<socket_r>() : std::move(socket), connect_type_direct, 1, nullptr);
}

// ----- traversal attempt -----

namespace {

// Guards the factory; every read and every swap of it takes this lock.
std::mutex& nat_factory_mutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: a connection on a kit thread may still start its
// traversal attempt while exit() destroys the statics.
nat_traversal_factory_t& nat_factory() {
    static auto* f = new nat_traversal_factory_t;
    return *f;
}
// Counts the live nat_connect_t objects; a traversal is only counted as possible while this stays
// below max_alive.
std::atomic<int64_t> nat_alive{0};

}  // namespace

// Installs f and returns the factory it replaces. An empty f turns traversal off, because
// nat_factory_set then returns false.
nat_traversal_factory_t set_nat_traversal_factory(nat_traversal_factory_t f) {
    std::lock_guard lock(nat_factory_mutex());
    std::swap(nat_factory(), f);
    return f;
}

static bool nat_factory_set() {
    std::lock_guard lock(nat_factory_mutex());
    return static_cast<bool>(nat_factory());
}

// The factory is copied under the lock and called after the lock is released, so the lock is not
// held while the strategy is built; with no factory installed the result is null.
static std::shared_ptr<nat_traversal_i> make_nat_traversal() {
    nat_traversal_factory_t f;
    {
        std::lock_guard lock(nat_factory_mutex());
        f = nat_factory();
    }
    return f ? f() : nullptr;
}

nat_connect_t::nat_connect_t(std::shared_ptr<nat_traversal_i> strategy) : strategy_(std::move(strategy)) {
    nat_alive.fetch_add(1);
}
nat_connect_t::~nat_connect_t() { nat_alive.fetch_sub(1); }
int64_t nat_connect_t::alive_count() { return nat_alive.load(); }

void nat_connect_t::connect(const connect_info_t& info, attempt_result_fn result) {
    socket_r raw;
    raw.x_new_instance();
    retained<socket_r> target(raw);
    raw.release();
    // Without a strategy the failure is reported at once, on the caller's thread.
    if (!strategy_) {
        result(kit_status_login_failed, {}, connect_type_traversal, 1, nullptr);
        return;
    }
    // The attempt stays alive until the traversal has answered.
    auto self = shared_from_this();
    // The traversal gets the new socket as its target, both NAT entries, the relay entry, the
    // policy and the serial read within its array.
    strategy_->connect(target, info.nat_1, info.nat_2, info.relay, info.policy,
                       std::string(info.sn, strnlen(info.sn, sizeof info.sn)),
                       [self, result](int error, retained<socket_r> s) {
                           // Only a successful outcome carries a socket; need_login is 1.
                           result(error, error ? retained<socket_r>() : std::move(s), connect_type_traversal, 1,
                                  nullptr);
                       });
}

// ----- relay attempt -----

relay_connect_t::relay_connect_t() : strand_(net::make_strand()) {}
relay_connect_t::~relay_connect_t() = default;

void relay_connect_t::connect(const address_entry_t& relay, const auth_info_t* credentials,
                              attempt_result_fn result) {
    // A null pointer leaves credentials_ as it was. The work then moves onto strand_, where every
    // later step runs, so hops_, redirects_ and reported_ take no lock.
    if (credentials) credentials_ = *credentials;
    result_ = std::move(result);
    auto self = shared_from_this();
    std::string address = entry_address(relay);
    uint16_t port = relay.port;
    net::post(strand_, [self, address, port] { self->i_connect(address, port); });
}

void relay_connect_t::i_connect(const std::string& address, uint16_t port) {
    // Counts every connection, the first included; i_check_next_redirect compares the count with
    // the cap.
    ++hops_;
    auto self = shared_from_this();
    timed_connect(address, port, static_cast<int32_t>(device_settings().connect_timeout_ms),
                  [self](int error, retained<socket_r> s) {
                      // The outcome is posted back onto strand_, and the attempt is kept alive
                      // through self.
                      net::post(self->strand_, [self, error, s] { self->i_on_connect(error, s); });
                  });
}

void relay_connect_t::i_on_connect(int error, retained<socket_r> socket) {
    // A failed connection moves on to the next queued redirect target, if there is one.
    if (error) return i_fail(error);
    auto self = shared_from_this();
    // Logs in on the relay socket, with the default relay reply used when the answer has no body.
    login_exchange_t::run(std::move(socket), strand_, credentials_, default_relay_reply(),
                          [self](int status, retained<socket_r> s, const std::string& body) {
                              self->i_on_login(status, std::move(s), body);
                          });
}

void relay_connect_t::i_on_login(int status, retained<socket_r> socket, const std::string& body) {
    // A refused or empty relay login is reported without an error of its own;
    // the login object turns it into a failed login.
    if (status == kit_status_login_refused || status == kit_status_login_failed) return i_fail(0);
    if (status) return i_fail(status);
    CXml x;
    (void)x.decode(body.c_str());
    std::string addr, addr_local;
    int port = 0, port_local = 0;
    bool has_addr = false, has_local = false;
    CXml root = x.get_root();
    // Only a redirect element under the root is read. Its addr, addr_local, port and port_local
    // children are each optional, and a port that is missing stays 0.
    if (root.first_child("redirect")) {
        CXml r = root;
        auto read = [&](const char* name, std::string& text, bool& has) {
            CXml c = r;
            if (!c.first_child(name)) return;
            kit_text t(c.get_string());
            text = t ? t.get() : "";
            has = true;
        };
        auto read_int = [&](const char* name, int& v) {
            CXml c = r;
            if (c.first_child(name)) v = c.get_int(0);
        };
        read("addr", addr, has_addr);
        read("addr_local", addr_local, has_local);
        read_int("port", port);
        read_int("port_local", port_local);
    }
    // With no address, the relay's reply is the result: the socket is reported with the body and
    // need_login 0, and any leftover redirect targets are dropped.
    if (!has_addr && !has_local) {
        redirects_.clear();
        return i_report(0, std::move(socket), body.c_str());
    }
    socket->close_socket();  // the redirecting server's connection is not used further
    // A port is usable only within 1..65535; a target with port 0 or 70000, for example, is
    // skipped.
    auto valid_port = [](int p) { return p > 0 && p <= 0xFFFF; };
    // When the same address and port are given twice, the target is queued only once. Otherwise
    // addr is queued before addr_local and so is tried first.
    if (has_addr && has_local && addr == addr_local && port == port_local) {
        if (valid_port(port)) redirects_.push_back({addr, static_cast<uint16_t>(port)});
    } else {
        if (has_addr && valid_port(port)) redirects_.push_back({addr, static_cast<uint16_t>(port)});
        if (has_local && valid_port(port_local)) redirects_.push_back({addr_local, static_cast<uint16_t>(port_local)});
    }
    // A redirect with no usable target ends the attempt as a failed login.
    if (!i_check_next_redirect()) i_report(kit_status_login_failed, {}, nullptr);
}

void relay_connect_t::i_fail(int error) {
    if (!i_check_next_redirect()) i_report(error, {}, nullptr);
}

// Starts the next queued target and returns true, or returns false when none is left or the cap is
// reached. With max_relay_redirects 3: the first connection sets hops_ to 1 and each redirect adds
// one; at hops_ 3 one more is still allowed, and the check at 4 stops, so at most 4 connections
// are made.
bool relay_connect_t::i_check_next_redirect() {
    if (redirects_.empty()) return false;
    // Redirections are capped so that a loop of servers cannot go on forever.
    if (hops_ > static_cast<int>(device_settings().max_relay_redirects)) {
        redirects_.clear();
        return false;
    }
    redirect_info_t next = redirects_.front();
    redirects_.pop_front();
    i_connect(next.address, next.port);
    return true;
}

void relay_connect_t::i_report(int error, retained<socket_r> socket, const char* reply) {
    // Reports once only. result_ is moved out, and need_login is 0 because the relay login has
    // already run.
    if (reported_) return;
    reported_ = true;
    attempt_result_fn f = std::move(result_);
    if (f) f(error, std::move(socket), connect_type_relay, 0, reply);
}

// ----- connect managers -----

void connect_manager_t::set_connect_info(const connect_info_t& info) {
    request_ = info;
    // Bit 1 is direct, bit 2 traversal and bit 4 relay. A clear bit turns its method off, but a
    // set bit never turns one back on.
    if (!(info.method_mask & 1)) direct_enabled_ = false;
    if (!(info.method_mask & 2)) traversal_enabled_ = false;
    if (!(info.method_mask & 4)) relay_enabled_ = false;
}

bool connect2_device_t::i_traversal_given() const {
    // Traversal counts only while a factory is installed and fewer than max_alive traversal
    // attempts are alive.
    return traversal_enabled_ && request_.nat_1.given() && nat_connect_t::alive_count() < nat_connect_t::max_alive &&
           nat_factory_set();
}

int connect2_device_t::get_should_ret() {
    // Counts the methods that connect would start when all three are allowed; authenticate uses
    // this count as the number of outcomes to expect.
    return (i_direct_given() ? 1 : 0) + (i_relay_given() ? 1 : 0) + (i_traversal_given() ? 1 : 0);
}

void connect2_device_t::connect(record_fn result, const auth_info_t& credentials, bool relay_allowed,
                                bool direct_allowed, bool traversal_allowed) {
    {
        std::lock_guard lock(m_);
        result_ = std::move(result);
    }
    auto self = shared_from_this();
    attempt_result_fn on_result = [self](int error, retained<socket_r> s, int type, int need_login,
                                         const char* reply) {
        self->i_on_connect(error, std::move(s), type, need_login, reply);
    };
    const bool direct = direct_allowed && i_direct_given();
    const bool relay = relay_allowed && i_relay_given();
    const bool traversal = traversal_allowed && i_traversal_given();
    {
        std::lock_guard lock(m_);
        // pending_ is set before any attempt starts, so an early outcome cannot bring it to zero
        // too soon. With nothing to start, the callback is released and nothing is delivered.
        pending_ = (direct ? 1 : 0) + (relay ? 1 : 0) + (traversal ? 1 : 0);
        if (pending_ == 0) result_ = nullptr;
    }
    // Each attempt object is kept alive only by its own pending callbacks. All of them report
    // through on_result, which holds this manager.
    if (direct) std::make_shared<direct_connect_t>()->connect(request_.direct_1, request_.direct_2, on_result);
    if (relay) std::make_shared<relay_connect_t>()->connect(request_.relay, &credentials, on_result);
    if (traversal) std::make_shared<nat_connect_t>(make_nat_traversal())->connect(request_, on_result);
}

void connect2_device_t::i_on_connect(int error, retained<socket_r> socket, int type, int need_login,
                                     const char* reply) {
    // An outcome of an unknown type is dropped without a record.
    if (type < connect_type_direct || type > connect_type_relay) return;
    auto record = std::make_unique<authenticate::zr_sock_info_t>();
    record->set_sock_info(error, socket.get(), type, need_login, reply);
    record_fn f;
    {
        std::lock_guard lock(m_);
        // The receiver usually owns this manager: after the last result the
        // callback is let go, so that neither keeps the other alive.
        f = --pending_ <= 0 ? std::move(result_) : result_;
    }
    // The receiver is called outside the lock.
    if (f) f(std::move(record));
}

connect_device_t::connect_device_t() : strand_(net::make_strand()) {}

int connect_device_t::get_should_ret() {
    // This manager delivers a single outcome and never uses the relay, so the count is 1 when
    // either direct or traversal could be tried, otherwise 0.
    const bool direct = direct_enabled_ && request_.direct_1.given() && !i_traversal_only();
    const bool traversal = traversal_enabled_ && request_.nat_1.given() && !i_direct_only() && nat_factory_set();
    return direct || traversal ? 1 : 0;
}

void connect_device_t::connect(record_fn result, const auth_info_t&, bool, bool, bool) {
    // Credentials and the allowed flags are ignored; the choice is made on strand_, where every
    // later step runs.
    result_ = std::move(result);
    auto self = shared_from_this();
    net::post(strand_, [self] {
        // Direct goes first when it is possible; otherwise traversal runs, and it reports a
        // timeout itself when it cannot.
        if (self->direct_enabled_ && self->request_.direct_1.given() && !self->i_traversal_only())
            self->i_try_direct();
        else
            self->i_try_traversal();
    });
}

void connect_device_t::i_try_direct() {
    // generation_ tags this try. An outcome whose tag no longer matches, because another try has
    // started or a result has been reported, is ignored.
    const uint64_t gen = ++generation_;
    auto self = shared_from_this();
    timed_connect(entry_address(request_.direct_1), request_.direct_1.port,
                  static_cast<int32_t>(device_settings().single_try_ms), [self, gen](int error, retained<socket_r> s) {
                      net::post(self->strand_, [self, gen, error, s] {
                          if (gen != self->generation_) return;
                          const bool fallback = !self->i_direct_only() && self->traversal_enabled_ &&
                                                self->request_.nat_1.given() && nat_factory_set();
                          // Only a timeout moves on to traversal; any other direct error, or a
                          // success, is reported as it is.
                          if (error == kit_status_connect_timeout && fallback) return self->i_try_traversal();
                          self->i_report(error, s, connect_type_direct);
                      });
                  });
}

void connect_device_t::i_try_traversal() {
    const uint64_t gen = ++generation_;
    // The strategy is kept in traversal_, so it outlives this call while its connect is pending.
    traversal_ = make_nat_traversal();
    if (!traversal_ || !request_.nat_1.given() || i_direct_only())
        return i_report(kit_status_connect_timeout, {}, connect_type_traversal);
    auto self = shared_from_this();
    // The try gets its own single_try_ms limit; when it expires, a timeout is reported unless a
    // newer try or a report has moved generation_ on.
    timer_.start(static_cast<int32_t>(device_settings().single_try_ms), strand_, [self, gen] {
        if (gen == self->generation_) self->i_report(kit_status_connect_timeout, {}, connect_type_traversal);
    });
    socket_r raw;
    raw.x_new_instance();
    retained<socket_r> target(raw);
    raw.release();
    traversal_->connect(target, request_.nat_1, request_.nat_2, request_.relay, request_.policy,
                        std::string(request_.sn, strnlen(request_.sn, sizeof request_.sn)),
                        [self, gen](int error, retained<socket_r> s) {
                            net::post(self->strand_, [self, gen, error, s] {
                                if (gen != self->generation_ || self->reported_) {
                                    if (s && !error) s->close_socket();  // late: its try already ended
                                    return;
                                }
                                self->i_report(error, error ? retained<socket_r>() : s, connect_type_traversal);
                            });
                        });
}

void connect_device_t::i_report(int error, retained<socket_r> socket, int type) {
    if (reported_) return;
    reported_ = true;
    // Advancing generation_ makes any outcome or timer still pending for this try return without
    // effect.
    ++generation_;
    timer_.cancel();
    auto record = std::make_unique<authenticate::zr_sock_info_t>();
    // need_login is 1 for both direct and traversal sockets.
    record->set_sock_info(error, socket.get(), type, 1);
    record_fn f = std::move(result_);
    if (f) f(std::move(record));
}

std::shared_ptr<connect_manager_t> new_connect_manager(int kind) {
    // Kind 0 tries the methods one after another and kind 1 runs them in parallel. Any other kind
    // gives null, which authenticate answers with a failed login.
    if (kind == 0) return std::make_shared<connect_device_t>();
    if (kind == 1) return std::make_shared<connect2_device_t>();
    return nullptr;
}

// ----- login -----

authenticate_t::authenticate_t() : strand_(net::make_strand()) {}
authenticate_t::~authenticate_t() = default;

void authenticate_t::authenticate(const auth_info_t& credentials, const connect_info_t& info, result_t result,
                                  std::shared_ptr<connect_manager_t> manager) {
    credentials_ = credentials;
    // A manager passed in is used as it is; otherwise one is made from info.manager_kind.
    manager_ = manager ? std::move(manager) : new_connect_manager(info.manager_kind);
    if (manager_) manager_->set_connect_info(info);
    // The number of outcomes to expect; it is handed to the policy so it can tell when all of them
    // are in.
    expected_ = manager_ ? manager_->get_should_ret() : 0;
    more_may_follow_ = 1;
    if (expected_ <= 0) {
        // Nothing will be delivered: answer at once rather than leave the caller waiting.
        more_may_follow_ = 0;
        result(kit_status_login_failed, {}, 0, 0, 0);
        return;
    }
    // Policy 3 selects relay-first; any other value selects the default policy.
    if (info.policy == 3)
        policy_ = std::make_unique<relay_first_connect_policy_t>();
    else
        policy_ = std::make_unique<default_connect_policy_t>();
    policy_->set_should_ret(expected_);
    auto self = shared_from_this();
    // The caller's result is kept in a shared_ptr so that every record can carry the same
    // callback.
    auto cb = std::make_shared<result_t>(std::move(result));
    manager_->connect(
        [self, cb](std::unique_ptr<authenticate::zr_sock_info_t> record) {
            // Attaches the caller's callback to the record; i_report later calls it through
            // current_.
            record->set_sock_info(*record, *cb);
            std::shared_ptr<authenticate::zr_sock_info_t> held(std::move(record));
            // Records arrive on the attempts' threads and are posted onto strand_, so they are
            // handled one at a time in arrival order.
            net::post(self->strand_, [self, held] { self->i_on_connect(held); });
        },
        credentials_, true, true, true);
}

void authenticate_t::i_on_connect(std::shared_ptr<authenticate::zr_sock_info_t> record) {
    // The received count goes up when a record arrives, even if that record must wait in the queue
    // behind the one being logged in.
    policy_->set_ret_count(++received_);
    if (current_) {
        queue_.push_back(std::move(record));
        return;
    }
    current_ = std::move(record);
    i_on_connect_ex();
}

void authenticate_t::i_on_connect_ex() {
    if (!current_) return;
    // A failed connection ends as a failed login, whatever its error was.
    if (current_->error) return i_end(kit_status_login_failed);
    if (current_->need_login) {
        auto self = shared_from_this();
        // The exchange reports to i_on_login, which always finishes this record and moves on to
        // the next.
        login_exchange_t::run(current_->socket, strand_, credentials_, default_login_reply(),
                              [self](int status, retained<socket_r> s, const std::string& body) {
                                  self->i_on_login(status, std::move(s), body);
                              });
        return;
    }
    // The relay has logged in already and handed over its reply.
    if (current_->reply.empty()) {
        if (current_->socket) current_->socket->close_socket();
        return i_end(kit_status_login_failed);
    }
    i_on_login(0, current_->socket, current_->reply);
}

void authenticate_t::check_next_sock_info() {
    // Drops the finished record and starts the next queued one. With an empty queue, the next
    // record to arrive starts at once in i_on_connect.
    current_.reset();
    if (queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    i_on_connect_ex();
}

void authenticate_t::i_on_login(int status, retained<socket_r> socket, const std::string& body) {
    // A refusal is passed on as a refusal; every other login error becomes a failed login.
    if (status) return i_end(status == kit_status_login_refused ? kit_status_login_refused : kit_status_login_failed);
    login_result_t r = parse_login_reply(body.c_str(), body.size());
    // A nonzero status parsed from the reply closes the socket and ends the record with that
    // status.
    if (r.status) {
        socket->close_socket();
        return i_end(static_cast<int>(r.status));
    }
    // The success is recorded before the decision, so the policy already sees it when judging this
    // and any later outcome.
    policy_->set_status(current_->type, true);
    // should_callback may clear more_may_follow_, and i_report passes that value to the caller.
    if (policy_->should_callback(0, current_->type, &more_may_follow_))
        i_report(0, std::move(socket), r.version);
    else
        socket->close_socket();  // nobody will use it
    check_next_sock_info();
}

void authenticate_t::i_end(int code) {
    // Records the failure for this method and reports it only when the policy says so; either way
    // the next record follows.
    policy_->set_status(current_->type, false);
    if (policy_->should_callback(code, current_->type, &more_may_follow_)) i_report(code, {}, 0);
    check_next_sock_info();
}

void authenticate_t::i_report(int error, retained<socket_r> socket, int version) {
    // Delivers through the callback carried by the record, together with the current
    // more_may_follow_ and the method type.
    current_->callback(error, std::move(socket), version, more_may_follow_, current_->type);
}
