// Opening a logged-in connection to a device: timed TCP connects, the direct,
// traversal and relay attempts, the parallel connect manager that runs them at
// once, and the login object that logs in on the delivered sockets one at a
// time and reports the outcomes its connection policy lets through.
//
// Threads: every attempt and the login run their completions on kit strands of
// their own; results cross between them only through callbacks, so no lock is
// held while a callback runs. Every wait is bounded by the settings' limits.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "videokit_device/command.h"
#include "videokit_device/connect_policy.h"
#include "videokit_device/records.h"
#include "videokit_runtime/net.h"
#include "videokit_runtime/timer.h"

// Status codes of the connection.
constexpr int kit_status_login_refused = 0x40900103;
constexpr int kit_status_login_failed = 0x40900105;
constexpr int kit_status_connect_timeout = 0x40900106;

// Connection types of a result.
enum : int { connect_type_direct = 1, connect_type_traversal = 2, connect_type_relay = 3 };

// (error, socket, connection type, need_login, reply text or null)
using attempt_result_fn = std::function<void(int, retained<socket_r>, int, int, const char*)>;

// One-shot kit timer whose expiry runs a function on a kit strand. Destroying
// or cancelling it drops the pending function uncalled.
class strand_timer_t {
public:
    strand_timer_t();
    ~strand_timer_t();
    strand_timer_t(const strand_timer_t&) = delete;
    strand_timer_t& operator=(const strand_timer_t&) = delete;

    // Replaces a pending wait.
    void start(int32_t ms, const net::strand_t& strand, std::function<void()> f);
    void cancel();

private:
    timer_r timer_;
};

// Connects a new kit socket to host:port. Reports exactly once: (0, socket) on
// success, (error, empty) on failure, (0x40900106, empty) when the connection is
// not made within `ms`; a connection that completes after the time limit is closed.
void timed_connect(const std::string& host, uint16_t port, int32_t ms,
                   std::function<void(int, retained<socket_r>)> done);

// Both direct addresses at once; reports once: the first success (a later
// socket is closed) or, when every given address failed, the last failure.
class direct_connect_t : public std::enable_shared_from_this<direct_connect_t> {
public:
    void connect(const address_entry_t& first, const address_entry_t& second, attempt_result_fn result);

private:
    void i_on_connect(int error, retained<socket_r> socket);

    std::mutex m_;
    int expected_ = 0;
    int received_ = 0;
    bool succeeded_ = false;
    attempt_result_fn result_;
};

// The traversal service seen by the connect manager: reaches the device behind
// its NAT and delivers the connected socket exactly once.
class nat_traversal_i {
public:
    virtual ~nat_traversal_i() = default;
    virtual void connect(retained<socket_r> target, const address_entry_t& server_1, const address_entry_t& server_2,
                         const address_entry_t& third, int32_t policy, const std::string& serial,
                         std::function<void(int, retained<socket_r>)> done) = 0;
};

// Makes the traversal service of new attempts; without one, traversal is neither
// counted nor started. Returns the previous factory.
using nat_traversal_factory_t = std::function<std::shared_ptr<nat_traversal_i>()>;
nat_traversal_factory_t set_nat_traversal_factory(nat_traversal_factory_t f);

// One traversal attempt; the live count caps how many run in the process.
class nat_connect_t : public std::enable_shared_from_this<nat_connect_t> {
public:
    static constexpr int64_t max_alive = 1023;
    explicit nat_connect_t(std::shared_ptr<nat_traversal_i> strategy);
    ~nat_connect_t();
    static int64_t alive_count();

    void connect(const connect_info_t& info, attempt_result_fn result);

private:
    std::shared_ptr<nat_traversal_i> strategy_;
};

// Connects to the relay server, logs in there and follows its redirections
// (at most the settings' limit in all); reports once with type 3 and need_login 0:
// (0, socket, reply text) on success, (error or 0, empty socket, null) on failure.
class relay_connect_t : public std::enable_shared_from_this<relay_connect_t> {
public:
    relay_connect_t();
    ~relay_connect_t();
    void connect(const address_entry_t& relay, const auth_info_t* credentials, attempt_result_fn result);
    // Connections made so far (the first one and each redirection).
    int hops() const { return hops_; }

private:
    struct redirect_info_t {
        std::string address;
        uint16_t port = 0;
    };
    void i_connect(const std::string& address, uint16_t port);
    void i_on_connect(int error, retained<socket_r> socket);
    void i_on_login(int status, retained<socket_r> socket, const std::string& body);
    void i_fail(int error);
    bool i_check_next_redirect();
    void i_report(int error, retained<socket_r> socket, const char* reply);

    net::strand_t strand_;
    auth_info_t credentials_;
    std::deque<redirect_info_t> redirects_;
    attempt_result_fn result_;
    int hops_ = 0;
    bool reported_ = false;
};

// Base of the connect managers: the request and the enabled methods.
class connect_manager_t {
public:
    virtual ~connect_manager_t() = default;
    using record_fn = std::function<void(std::unique_ptr<authenticate::zr_sock_info_t>)>;
    // Starts the allowed methods; delivers exactly get_should_ret() records.
    virtual void connect(record_fn result, const auth_info_t& credentials, bool relay_allowed, bool direct_allowed,
                         bool traversal_allowed) = 0;
    virtual int get_should_ret() = 0;

    // Copies the request; a method whose bit of method_mask is 0 is disabled.
    void set_connect_info(const connect_info_t& info);

protected:
    connect_info_t request_;
    bool direct_enabled_ = true;
    bool traversal_enabled_ = true;
    bool relay_enabled_ = true;
};

// Runs the direct, traversal and relay attempts at once.
class connect2_device_t : public connect_manager_t, public std::enable_shared_from_this<connect2_device_t> {
public:
    void connect(record_fn result, const auth_info_t& credentials, bool relay_allowed, bool direct_allowed,
                 bool traversal_allowed) override;
    int get_should_ret() override;

private:
    void i_on_connect(int error, retained<socket_r> socket, int type, int need_login, const char* reply);
    bool i_direct_given() const { return direct_enabled_ && (request_.direct_1.given() || request_.direct_2.given()); }
    bool i_relay_given() const { return relay_enabled_ && request_.relay.given(); }
    bool i_traversal_given() const;

    std::mutex m_;
    record_fn result_;
    int pending_ = 0;  // attempts whose result has not come yet
};

// One socket at a time: direct address 1, then (by policy) traversal, each try
// within the settings' single-try limit. Policies 6 and 7 try only traversal;
// 0, 0x200 and 0x400 only the direct address. Delivers one record (type 1 or 2,
// need_login 1); a try that runs out of time with no fallback left gives 0x40900106.
class connect_device_t : public connect_manager_t, public std::enable_shared_from_this<connect_device_t> {
public:
    connect_device_t();
    void connect(record_fn result, const auth_info_t& credentials, bool relay_allowed, bool direct_allowed,
                 bool traversal_allowed) override;
    int get_should_ret() override;

private:
    bool i_traversal_only() const { return request_.policy == 6 || request_.policy == 7; }
    bool i_direct_only() const {
        return request_.policy == 0 || request_.policy == 0x200 || request_.policy == 0x400;
    }
    void i_try_direct();
    void i_try_traversal();
    void i_report(int error, retained<socket_r> socket, int type);

    net::strand_t strand_;
    strand_timer_t timer_;
    std::shared_ptr<nat_traversal_i> traversal_;
    uint64_t generation_ = 0;  // strand: results of an earlier try are ignored
    bool reported_ = false;    // strand
    record_fn result_;
};

// Kind 1: the parallel manager; kind 0: the single-socket manager; else null.
std::shared_ptr<connect_manager_t> new_connect_manager(int kind);

// The login: turns one connection request into logged-in sockets, one login
// at a time, and reports each outcome the policy lets through as
// (error, socket, protocol version, more_may_follow, connection type).
class authenticate_t : public std::enable_shared_from_this<authenticate_t> {
public:
    using result_t = authenticate::zr_sock_info_t::callback_t;
    authenticate_t();
    ~authenticate_t();

    // Starts the request. A request with nothing to try (or a manager kind that
    // delivers no results) is answered at once with 0x40900105. `manager` replaces
    // the one the request's kind selects (tests).
    void authenticate(const auth_info_t& credentials, const connect_info_t& info, result_t result,
                      std::shared_ptr<connect_manager_t> manager = nullptr);

    const net::strand_t& strand() const { return strand_; }

private:
    void i_on_connect(std::shared_ptr<authenticate::zr_sock_info_t> record);
    void i_on_connect_ex();
    void check_next_sock_info();
    void i_on_login(int status, retained<socket_r> socket, const std::string& body);
    void i_end(int code);
    void i_report(int error, retained<socket_r> socket, int version);

    net::strand_t strand_;
    auth_info_t credentials_;
    std::shared_ptr<connect_manager_t> manager_;
    std::unique_ptr<connect_policy_t> policy_;
    std::deque<std::shared_ptr<authenticate::zr_sock_info_t>> queue_;  // strand
    std::shared_ptr<authenticate::zr_sock_info_t> current_;             // strand
    int32_t expected_ = 0;
    int32_t received_ = 0;
    int32_t more_may_follow_ = 1;
};
