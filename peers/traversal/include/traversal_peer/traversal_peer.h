// Simulated traversal server with a scripted camera side, for tests and the
// demo. It speaks the 384-byte traversal records with its own encoder and
// parser, listens on a port P and on P+2 (loopback by default), and logs every
// record it receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace traversal_peer {

struct address {
    std::string ip;
    uint16_t port = 0;  // host order
};

enum class server_mode {
    normal,                    // PREDICT, PREDICT, NOTIFY -> REGISTER + CTRLLED-INFO
    fail_after_notify,         // NOTIFY -> failure record
    silent_after_first_predict,// the second PREDICT is never answered
    register_then_silent,      // NOTIFY -> REGISTER only
    fixed_mapped_ports,        // PREDICT responses report mapped_port1 / mapped_port2
};

enum class camera_mode {
    listen_predicted,  // the camera listens where the kit's connects go
    connect_to_kit,    // the camera connects to the kit's predicted address (kit accepts)
    upnp,              // the camera listens on its UPnP mapping; the kit sends its serial there
    stranger_first,    // a stranger (127.0.0.2) connects first, then the camera
    unreachable,       // nothing answers anywhere
    // No listener on the camera side: the camera waits until the kit's SYN to
    // its port has gone out, then connects from that port back to where the
    // SYN came from, so both ends open at once. The kit's SYN must not reach
    // the camera's port (the test drops it, for instance with nftables), or the
    // camera's stack refuses it. Watching for the SYN needs a packet socket
    // (root).
    simultaneous_open,
};

struct script {
    std::string constant = "PVNS";  // transaction-id constant, shared with the kit's setting
    std::string bind_ip = "127.0.0.1";
    server_mode mode = server_mode::normal;
    camera_mode camera = camera_mode::listen_predicted;
    int16_t camera_delta = 0;  // predict_delta the camera reports
    uint32_t camera_policy = 5;
    uint16_t mapped_port1 = 0, mapped_port2 = 0;  // for fixed_mapped_ports
    // The camera's address reported in CTRLLED-INFO (empty: bind_ip), for a
    // camera behind a NAT whose outer address differs from the server's.
    std::string camera_ip = {};
    // The camera's own port for simultaneous_open (0: any free one).
    uint16_t camera_port = 0;
    // The network namespace (a name under /run/netns) the camera's sockets are
    // made in; empty: the server's.
    std::string camera_netns = {};
    // When set, the camera hands the winning connection's bytes both ways to
    // this TCP address instead of echoing them (a real camera behind it).
    address forward_to = {};
    // NOTIFY-CONTROLLED is answered with REGISTER-NATSERV first (the server
    // registered the kit), or without it.
    bool send_register = true;
    // CTRLLED-INFO goes out this long after NOTIFY-CONTROLLED.
    uint32_t ctrlled_delay_ms = 0;
    // The agreed start of the traversal, on the server's clock: this long after
    // CTRLLED-INFO goes out.
    uint32_t start_after_ms = 0;
};

// One received record, decoded by the peer.
struct record {
    uint16_t type = 0;
    uint16_t server_port = 0;  // the peer's port it came in on
    address from;              // the kit's address as seen by the peer
    std::string serial;
    bool tsx_ok = false;
    address local, predict, relay_server, relay, upnp;
    int16_t predict_delta = 0;
    uint32_t policy = 0, time_path = 0, constant_field = 0;
    uint32_t status = 0, own_delta = 0, peer_delta = 0, elapsed = 0;
    std::string text1, text2;
    bool has_time = false;
    int64_t time_ms = 0;  // the kit's clock in the time attribute
};

// What the camera side saw of the start of the traversal (system clock ms).
struct start_timing {
    int64_t start_ms = 0;            // the agreed start sent in CTRLLED-INFO
    int64_t predict_latency_ms = 0;  // second PREDICT: arrival less the kit's own time in it
    int64_t first_contact_ms = 0;    // the kit's first connection reached the camera (0: none yet)
};

class server {
public:
    explicit server(script s = {});
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    uint16_t port() const;
    std::vector<record> log() const;
    // Waits (bounded) until pred holds over the log.
    bool wait_for(const std::function<bool(const std::vector<record>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // What the camera side received on its winning connection (echoed back).
    std::string camera_received() const;
    // The serial bytes a UPnP connect delivered (up to 32).
    std::string camera_upnp_serial() const;
    bool stranger_was_closed() const;
    // simultaneous_open: where the kit's SYN to the camera came from (empty
    // until seen). camera_connected: the camera's own connect to the kit
    // completed (simultaneous_open, connect_to_kit); it may complete just after
    // the kit's side does, so it waits up to `limit` for it.
    address camera_syn_from() const;
    bool camera_connected(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    start_timing timing() const;
    // Every way a record from the kit broke the record format, one line each.
    std::vector<std::string> violations() const;

    struct impl;

private:
    std::unique_ptr<impl> p_;
};

// The 12-byte transaction id of a serial under a 4-character constant.
std::string transaction_id(const std::string& serial, const std::string& constant);

// The violations of every server of the process since the last call (a test
// fixture checks this is empty after each test), then forgotten.
std::vector<std::string> take_violations();

}  // namespace traversal_peer
