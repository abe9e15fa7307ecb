// A simulated messaging service on loopback: the navigation endpoint
// ("/navi.xml") and the session server speaking the packet protocol.
//
// Tests start it in-process on free ports, read what it received from its log
// and drive its fault switches; the demo runs it as `messaging-peer`. It keeps
// its own codec (qmtp_wire.h) and never links the client library.
#pragma once

#include "peers_messaging/qmtp_wire.h"
#include "peers_messaging/storage_host.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peers::messaging {

// A user the service knows ("userInf" answers).
struct PeerUser {
    std::string name;
    std::string portrait;
};

// A public-service account users can find and follow ("mp" or "mc").
struct PeerAccount {
    std::string type = "mp";
    std::string id;
    std::string name;
    std::string portrait;
    std::string extra;
};

struct PeerSettings {
    std::string host = "127.0.0.1";
    uint16_t navi_port = 0;     // 0: a free port
    uint16_t session_port = 0;  // 0: a free port
    ScrambleTable scramble = scramble_table_from_environment();
    size_t max_packet = 16u << 20;        // largest body accepted from a client
    std::map<std::string, std::string> tokens;  // user token -> user id
    std::map<std::string, PeerUser> users;      // user id -> profile
    std::vector<PeerAccount> accounts;          // public-service accounts

    // Navigation answer. The server entry defaults to host:session_port.
    std::string server;          // empty: host:session_port
    std::string upload_server;   // empty: no uploadServer element
    std::string voip_server;     // empty: no voipServer element
    std::string location_json;   // empty: no location element

    // Date of acknowledgements in milliseconds since 1970; 0: the real clock.
    int64_t fixed_time_ms = 0;

    // Keep every received packet in the log (benchmarks turn it off; the
    // count goes on).
    bool log_packets = true;

    // How a message sent to an online user reaches it: a notice "s_ntf" that
    // makes it synchronise (false), or the message itself as "s_msg" (true),
    // delivered again on its next connection until it is acknowledged. Pushed
    // directly, a message for a user who is away waits for the next connection,
    // and a message waiting for its acknowledgement is left out of "pullMsg"
    // answers (it comes by push alone).
    bool push_direct = false;
    // Messages of one "pullMsg" answer at most (the rest come with the next).
    size_t sync_batch_limit = 100000;

    // A media-storage host started with the peer: "qnTkn" and "qnUrl" are then answered from
    // it, and the navigation answer names it as the upload server (unless upload_server is set).
    bool storage = false;
    StorageSettings storage_settings;
};

// One stored message of a user's mailbox, as the service hands it out.
struct PeerMessage {
    std::string from;
    int type = 1;
    std::string group_id;   // discussions, groups, chat rooms
    std::string classname;
    std::string content;
    int64_t data_time = 0;  // ms; 0: the service's next time
    int status = 0x30;      // store and count
    std::string msg_id;     // empty: the service's next UId
    int direction = 0;
};

// Switches read when the peer sends something; change them at any time.
struct SessionFaults {
    bool withhold_connack = false;
    int connack_code = -1;          // -1: 0 for a fixture token, else 4; 6 is the redirect
    int redirects = 0;              // the next this many CONNECTs get the redirect (6), then as above
    int disconnect_after_connack = 0;  // non-zero: DISCONNECT with this reason after CONNACK 0
    bool withhold_pingresp = false;
    bool hold_acks = false;         // PUBACK/QUERYACK kept until release_acks()
    int ack_delay_ms = 0;           // acknowledgements go out this much later
    bool ack_twice = false;         // every acknowledgement is sent twice
    bool ack_unknown_id = false;    // acknowledgements carry an id the client never used
    bool split_bytes = false;       // every packet is written one byte per send call
    int split_interval_ms = 0;      // with split_bytes: this long between two bytes
    bool corrupt_check_byte = false;  // outgoing packets carry a wrong check byte
    uint64_t announce_length = 0;   // non-zero: outgoing packets announce this length
    bool close_mid_body = false;    // the next packet with a body stops half way; the line closes

    // Service faults.
    bool duplicate_delivery = false;  // every "s_msg" goes out twice
    bool reverse_batches = false;     // "pullMsg" answers list the newest first
    bool cut_batches = false;         // a "pullMsg" is answered by closing the line
    uint32_t drop_one_in = 0;         // non-zero: each client packet closes the line with 1/N chance
    uint64_t drop_seed = 1;           // seed of those drops
};

struct NaviFaults {
    int status = 0;                     // non-zero: answer with this HTTP status
    std::optional<std::string> body;    // replaces the answer body
    bool chunked = false;               // chunked transfer encoding
    bool close_without_answer = false;  // read the request, close without a byte
};

// Per-topic answers to the client's requests.
struct QueryAnswer {
    uint16_t status = 0;
    std::string payload;
    int qos = 1;  // header qos of the QUERYACK (non-zero asks for a QUERYCON)
};

struct LoggedPacket {
    uint64_t connection = 0;  // 1 for the first session connection, then 2, ...
    uint8_t header = 0;
    int type = 0;
    bool dup = false;
    int qos = 0;
    bool retain = false;
    Bytes body;               // unscrambled
    // Read from the body when the type has them:
    uint16_t id = 0;          // PUBLISH/QUERY/PUBACK/QUERYCON id, DISCONNECT reason
    std::string topic;
    std::string target;
    Bytes payload;
    std::string digest;
    bool digest_ok = false;
    std::optional<ConnectInfo> connect;
    bool malformed = false;   // the body did not parse for its type
};

struct NaviRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string token;    // percent-decoded "token" form field
    std::string version;  // "v" form field
};

// Called on the peer thread for each message a client sends to `target` (a
// user, or a group, discussion or room id), after it was stored. It must not
// wait for the peer (hand the work to another thread).
using MessageObserver = std::function<void(const std::string& target, const PeerMessage& message)>;

struct PeerEvent {
    enum Kind { kAccepted, kClosed, kProtocolError, kConnackSent };
    Kind kind;
    uint64_t connection = 0;
    std::string text;
};

class MessagingPeer {
public:
    explicit MessagingPeer(PeerSettings settings = {});
    ~MessagingPeer();
    MessagingPeer(const MessagingPeer&) = delete;
    MessagingPeer& operator=(const MessagingPeer&) = delete;

    // Binds both ports and starts the peer thread; false with error() on failure.
    bool start();
    void stop();
    const std::string& error() const;

    uint16_t navi_port() const;
    uint16_t session_port() const;
    std::string navi_endpoint() const;     // "127.0.0.1:port"
    std::string session_endpoint() const;  // "127.0.0.1:port"
    const ScrambleTable& scramble_table() const;

    // Fixture of user tokens.
    void add_token(const std::string& token, const std::string& user_id);
    void remove_token(const std::string& token);

    // Fault switches.
    void set_faults(const SessionFaults& faults);
    SessionFaults faults() const;
    void set_navi_faults(const NaviFaults& faults);
    // Answers to requests; without an entry, status 0 and no payload.
    void set_query_answer(const std::string& topic, const QueryAnswer& answer);
    void set_publish_status(const std::string& topic, uint16_t status);

    // Actions on the newest open session connection, carried out on the peer
    // thread before they return; false when there is no open connection.
    bool publish(const std::string& topic, const std::string& target, uint16_t id,
                 const std::string& payload, int qos = 1, bool dup = false);
    bool send_puback(const ServerPuback& ack);
    bool send_disconnect(uint16_t reason);
    bool send_raw(const Bytes& bytes);
    bool close_session();
    size_t release_acks();  // sends the held acknowledgements, returns how many

    // Sees every message the clients send from now on (none: stop). When it
    // returns, the observer set before is no longer being called.
    void set_message_observer(MessageObserver observer);

    // Service state. A message into `user`'s mailbox, pushed to its open
    // sessions as the settings say; returns the message as stored.
    PeerMessage deliver(const std::string& user, PeerMessage message);
    // The mailbox of a user, oldest first.
    std::vector<PeerMessage> mailbox(const std::string& user) const;
    // "s_msg" deliveries not acknowledged yet, for a user.
    size_t unacknowledged(const std::string& user) const;
    // Closes every open session connection of a user (a drop).
    bool drop_user(const std::string& user);
    uint64_t drops() const;  // connections closed by the drop fault

    // What the session server received, in order, across connections.
    std::vector<LoggedPacket> packets() const;
    size_t packet_count() const;     // entries in the log
    uint64_t packets_received() const;  // also counted when the log is off
    // The first packet at index >= from matching the predicate, waiting up to timeout.
    std::optional<LoggedPacket> wait_for_packet(
        const std::function<bool(const LoggedPacket&)>& match, size_t from = 0,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::optional<LoggedPacket> wait_for_type(
        int type, size_t from = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    std::vector<PeerEvent> events() const;
    bool wait_for_event(const std::function<bool(const PeerEvent&)>& match,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::vector<NaviRequest> navi_requests() const;
    bool wait_for_navi_requests(size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    uint64_t session_connections() const;  // accepted so far
    uint64_t send_calls() const;            // send() calls on session connections

    // The storage host (null unless PeerSettings::storage).
    StorageHost* storage();

    // The navigation XML the peer answers for a known token.
    std::string navi_xml() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers::messaging
