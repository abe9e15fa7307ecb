// Internals of one traversal attempt: the process-wide event loop
// ("event_thread"), the links to the traversal server (`connecter`), the
// control link's steps and the traversal that races every way in.
//
// Every handler and timer of every link runs on the one event thread, so a
// connecter's state needs no lock; only `reported` is atomic, because a result
// may be raised from another thread by the owner's tests.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "videokit_nat2/xstun_msg.h"

namespace nat2 {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using clock = std::chrono::steady_clock;

// Outcome handed to the result callback.
enum trav_status_t {
    TRAV_CONNECTED = 0,
    TRAV_DEADLINE = 1,
    TRAV_FAILURE = 2,
    TRAV_RECONNECT_FAILED = 3,
    TRAV_LINK_FAILED = 4,
    TRAV_UPNP_SERIAL = 7,
};

struct connecter;
struct nat_trav;

// Result callback: (connecter, descriptor, status, user data). The descriptor
// is -1 for every status but 0; for 0 the callee owns it.
using on_result_fn = void (*)(connecter* c, int fd, int status, void* user);

struct xstun_client {
    asio::io_context io;
    on_result_fn on_result = nullptr;
    void* user = nullptr;
    std::thread::id thread_id;
};

// Makes a client and its event thread "event_thread" (and, with start_upnp,
// the UPnP module). The client lives until the process ends.
xstun_client* xstun_client_create(on_result_fn on_result, void* user, int start_upnp);

// One link to the traversal server.
struct connecter : std::enable_shared_from_this<connecter> {
    connecter(xstun_client* c, std::string n);
    ~connecter();

    std::string name;  // "CTRLING" or "REPORT"
    xstun_client* client;
    std::unique_ptr<tcp::socket> sock;
    uint32_t gen = 0;  // which socket a completion belongs to (raised with every new socket)
    tcp::endpoint server;
    tcp::endpoint local;
    uint8_t mapped[20] = {};
    asio::steady_timer deadline;
    asio::steady_timer keepalive;
    char serial[XSTUN_MAX_SERIAL + 1] = {};
    int serial_len = 0;
    xstun_peer_info own;
    xstun_peer_info peer;
    uint16_t first_mapping_port = 0;
    bool second_predict = false;
    bool registered = false;  // REGISTER-NATSERV seen: the registered bound applies
    clock::time_point connect_start, connect_done;
    int32_t clock_offset_ms = 0;
    uint32_t path_ms = 0;
    std::string relay_text = "127.0.0.1";
    uint16_t relay_port = 9768;
    int policy = 0;
    void* owner = nullptr;
    xstun_msg report{};
    xstun_msg rbuf{};
    std::deque<xstun_msg> outq;
    std::shared_ptr<nat_trav> trav;
    std::atomic<bool> reported{false};
    bool destroyed = false;

    void set_serial(const char* s);
    // The process's live connecters (for leak checks).
    static int live();
};

// Hands a result to the client's callback once; a later one closes its descriptor.
void connecter_report(const std::shared_ptr<connecter>& c, int fd, int status);
// Closes the sockets, cancels the timers and stops a running traversal.
void connecter_destroy(const std::shared_ptr<connecter>& c);
// Starts the asynchronous connect of a link made by ctrling_new or ctrling_send_report.
int connecter_start_connect(const std::shared_ptr<connecter>& c);

// The control link, with its deadline armed (event thread only, like every
// other call here). Null when the socket cannot be made.
std::shared_ptr<connecter> ctrling_new(xstun_client* client, const tcp::endpoint& server, uint32_t deadline_ms);
// The REPORT link, already connecting; it ends by itself.
std::shared_ptr<connecter> ctrling_send_report(xstun_client* client, const tcp::endpoint& server, uint32_t deadline_ms,
                                               const char* serial, const char* text1, const char* text2,
                                               int16_t own_delta, int16_t peer_delta, uint32_t elapsed_ms,
                                               uint32_t status);

// Starts the traversal from the control link's local address (CTRLLED-INFO).
void nat_trav_start(const std::shared_ptr<connecter>& c);
// Stops a traversal: every socket closed, no result.
void nat_trav_stop(const std::shared_ptr<nat_trav>& t);
int nat_trav_live();
// How a traversal was won: our connect came up (simultaneous open or the peer
// listening), our listener accepted the peer, or the connect to its UPnP mapping.
enum trav_way { TRAV_WAY_CONNECTED = 0, TRAV_WAY_ACCEPTED = 1, TRAV_WAY_UPNP = 2 };
// Traversals won that way since the process started.
int nat_trav_wins(trav_way way);

// Socket options on a raw descriptor.
int sock_set_reuse_port(int fd, int on);
int sock_set_no_delay(int fd, int on);
int sock_set_nonblock(int fd);

// The published UPnP pair ("0.0.0.0" and 0 until a mapping is confirmed).
int upnp_get_mapping(char* text, size_t size, uint16_t* port);
int upnp_set_mapping(const char* text, const char* port);
// Starts the process-wide mapping thread "upnp_proc" (run != 0); 0, or -1
// when it already runs.
int upnp_start(xstun_client* client, int run);
// Stops it: the mapping is deleted on the gateway and the listener closed.
void upnp_stop();

}  // namespace nat2
