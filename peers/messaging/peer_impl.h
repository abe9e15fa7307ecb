// Internals of the simulated messaging service, shared by its parts: the navigation server
// (navi_server.cpp), the session server (session_server.cpp), the service's own state and topic
// answers (service.cpp) and the loop with the public operations (messaging_peer.cpp).
#pragma once

#include "peers_messaging/messaging_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>


#include <set>

namespace peers::messaging {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHttpRequest = 64 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kGatherChunk = 32 * 1024;  // gathered output goes out in writes of about this size

struct PendingPacket {
    uint8_t header;
    Bytes body;  // plain
};

struct Conn {
    int fd = -1;
    bool navi = false;
    uint64_t session_id = 0;  // numbering of session connections
    std::string http;         // navigation request bytes
    std::unique_ptr<FrameReader> reader;
    std::deque<Bytes> out;
    size_t out_offset = 0;
    std::deque<std::pair<Clock::time_point, Bytes>> paced;  // bytes written one at a time, later
    std::vector<std::pair<Clock::time_point, PendingPacket>> timed;
    std::vector<PendingPacket> held;
    bool write_closing = false;  // no more output: FIN after the queue is flushed
    bool write_shut = false;
    bool dead = false;
    bool send_failed = false;    // dead because the client had closed its end
    bool accepted = false;       // CONNACK 0 was sent
    std::string user;            // user id of the accepted session
    uint16_t next_push_id = 0;   // ids of the service's PUBLISH packets
    bool gathering = false;      // output is gathered into `gathered` for one write
    Bytes gathered;
};

struct MessagingPeer::Impl {
    PeerSettings settings;
    std::string error;
    uint16_t navi_port = 0;
    uint16_t session_port = 0;
    int navi_listen = -1;
    int session_listen = -1;
    int wake_fd = -1;
    std::thread thread;
    std::atomic<bool> running{false};
    std::unique_ptr<StorageHost> storage;

    // Shared with callers, under m.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::map<std::string, std::string> tokens;
    SessionFaults faults;
    NaviFaults navi_faults;
    MessageObserver message_observer;
    std::map<std::string, QueryAnswer> query_answers;
    std::map<std::string, uint16_t> publish_status;
    std::vector<LoggedPacket> log;
    std::vector<PeerEvent> events;
    std::vector<NaviRequest> navi_log;
    uint64_t session_count = 0;
    uint64_t sends = 0;
    uint64_t received = 0;
    // Work handed to the loop thread by a caller that waits for it: the
    // caller's outcome, on its own stack, is set under m when the task has
    // run or, when the loop ended first, was dropped unrun.
    enum class TaskOutcome { pending, ran, dropped };
    struct Task {
        std::function<void()> fn;
        TaskOutcome* outcome;
    };
    std::vector<Task> tasks;
    bool loop_ended = false;  // the loop thread runs no more tasks

    // Loop thread only.
    std::map<int, std::unique_ptr<Conn>> conns;
    uint64_t uid_counter = 0;

    void wake();

    void add_event(PeerEvent::Kind kind, uint64_t conn, std::string text);

    // Runs fn on the loop thread and waits for it.
    bool run_on_loop(std::function<void()> fn);

    std::pair<uint32_t, uint16_t> now_date() const;

    Conn* newest_session();

    // ---- output ----

    void enqueue_bytes(Conn& c, Bytes bytes, bool split, int interval_ms = 0);

    void move_paced(Conn& c);

    // Frames and queues one packet, applying the output faults.
    void send_packet(Conn& c, uint8_t header, Bytes body);

    // Acknowledgements pass through hold, delay, duplication and id faults.
    void send_ack(Conn& c, uint8_t header, Bytes body);

    void flush(Conn& c);

    void close_conn(Conn& c, const std::string& why);

    // ---- session ----

    void handle_frame(Conn& c, Frame& fr);

    // Reads and handles what the socket holds, at most `limit` bytes.
    void read_session(Conn& c, size_t limit = SIZE_MAX);
    // A line whose answer could not be written is closed, but the packets the client sent before
    // its end may still wait in the socket: they are read and logged first (what is there now).
    void read_rest(Conn& c);

    // ---- navigation ----

    std::string navi_xml_locked() const;

    void answer_http(Conn& c, int status, const std::string& body, bool chunked);

    void handle_navi(Conn& c);

    void read_navi(Conn& c);

    // ---- loop ----

    void accept_all(int listen_fd, bool navi);

    void run_tasks();
    void end_tasks();

    void run();

    // ---- service state (service.cpp), loop thread ----
    struct Pushed {
        std::string user;
        std::string msg_id;
    };
    std::map<std::string, std::vector<PeerMessage>> mailboxes;   // under m
    // user -> msg id -> message, under m; an entry is replaced, never changed, so a backlog being
    // pushed holds whole messages
    std::map<std::string, std::map<std::string, std::shared_ptr<const PeerMessage>>> unacked;
    std::map<std::pair<uint64_t, uint16_t>, Pushed> in_flight;  // (connection, packet id) -> delivery
    struct Discussion {
        std::string name, admin;
        std::vector<std::string> members;
    };
    std::map<std::string, std::set<std::string>> blacklists;             // user -> listed users
    std::map<std::string, std::map<std::string, std::string>> groups;    // user -> group id -> name
    std::map<std::string, Discussion> discussions;
    struct QuietHours {
        std::string start;
        int period = 0;
    };
    std::map<std::string, std::set<std::string>> push_blocks;            // user -> "P:id" / "D:id"
    std::map<std::string, QuietHours> quiet_hours;                       // user -> period
    std::map<std::string, std::string> user_data;                        // user -> profile text
    std::map<std::string, std::vector<std::pair<std::string, int64_t>>> rooms;  // room -> (member, join time)
    std::map<std::string, std::map<std::string, int64_t>> follows;       // user -> account id -> time
    std::map<std::string, PeerUser> profiles;                            // changed by the users themselves
    uint64_t token_counter = 0;
    uint64_t discussion_counter = 0;
    int64_t last_time = 0;
    uint64_t drop_state = 0;
    uint64_t drop_count = 0;

    // The client's PUBLISH on a message topic: stored for the target and pushed. Fills status,
    // UId and time (ms) of the acknowledgement.
    void service_publish(Conn& c, const LoggedPacket& p, uint16_t& status, std::string& uid, int64_t& time_ms);
    // A QUERY the service answers itself; false when it has no answer for the topic.
    bool service_query(Conn& c, const LoggedPacket& p, QueryAnswer& answer);
    // "qnTkn" and "qnUrl" answered from the storage host; false without one.
    bool service_media_query(const LoggedPacket& p, QueryAnswer& answer);
    // Push blocks, quiet hours, users, user data, chat rooms and public-service accounts (under m).
    bool service_user_query(Conn& c, const LoggedPacket& p, QueryAnswer& answer);
    // Blacklist, group and discussion topics, answered from the service's state (under m).
    bool service_state_query(Conn& c, const LoggedPacket& p, QueryAnswer& answer);
    // A PUBACK of the client: the delivery it acknowledges is done.
    void service_puback(Conn& c, uint16_t id);
    // After an accepted CONNECT: deliveries still unacknowledged go out again.
    void service_connected(Conn& c);
    PeerMessage store_message(const std::string& user, PeerMessage message);
    // Pushes to the user's open sessions; `kept` messages for a user who is away wait for the
    // next connection in direct-push mode.
    void push_to(const std::string& user, const PeerMessage& message, bool kept);
    // Keeps the message until it is acknowledged and pushes it.
    void push_message(Conn& c, const PeerMessage& message);
    // One "s_msg" push (two with the duplicate fault) of a message that is kept.
    void send_push(Conn& c, const PeerMessage& message, const SessionFaults& f);
    void push_notice(Conn& c, int64_t time);
    int64_t next_time();
    // True when the drop fault closes the line now.
    bool drop_now();
};

}  // namespace peers::messaging
