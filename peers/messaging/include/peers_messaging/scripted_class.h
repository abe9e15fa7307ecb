// A scripted kindergarten class on the messaging peer: a class group, its
// teachers and other parents, who post and answer as a script says, so a
// demo or a test shows a live conversation.
//
// Script: UTF-8 text, one instruction a line, fields separated by blanks,
// the message text being the rest of the line; '#' at the start of a line
// makes it a comment.
//
//   user   ID NAME                    a scripted member and the name the service gives it
//   group  GROUP MEMBER...            a class group and everyone in it (the app's users too)
//   post   SECONDS FROM TARGET TEXT   SECONDS after start, FROM sends TEXT to TARGET (a group
//                                     of the script, else a user)
//   reply  FROM TEXT                  when someone writes to FROM privately, FROM answers
//   answer GROUP FROM TEXT            when someone writes in GROUP, FROM answers there
//
// Several reply (or answer) lines for one FROM (or GROUP) are used in turn.
// A group message reaches every member of the group but its sender. The same
// instructions, given one at a time to command(), act at once (post ignores
// its SECONDS then).
#pragma once

#include "peers_messaging/messaging_peer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace peers::messaging {

struct ScriptPost {
    std::chrono::milliseconds delay{0};
    std::string from;
    std::string target;
    std::string text;
};

struct ClassScript {
    std::map<std::string, std::string> users;                 // id -> name
    std::map<std::string, std::vector<std::string>> groups;   // group -> members
    std::vector<ScriptPost> posts;
    std::map<std::string, std::vector<std::string>> replies;  // user -> texts
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> answers;  // group -> (from, text)

    // Reads a script; on a bad line, none and `error` says which line and why.
    static std::optional<ClassScript> parse(const std::string& text, std::string* error);
    // Adds one instruction; false with `error` when it is not one.
    bool add_line(const std::string& line, std::string* error);
    // Gives the scripted users their names in the peer's settings.
    void apply(PeerSettings& settings) const;
};

// The JSON body of a text message: {"content":"..."} with the text escaped.
std::string text_message_content(const std::string& text);

class ScriptedClass {
public:
    ScriptedClass(MessagingPeer& peer, ClassScript script);
    ~ScriptedClass();
    ScriptedClass(const ScriptedClass&) = delete;
    ScriptedClass& operator=(const ScriptedClass&) = delete;

    // Starts watching the peer's messages and the timed posts.
    void start();
    void stop();

    // Carries out one instruction now (see above); false with `error` when it
    // is not one.
    bool command(const std::string& line, std::string* error);

    // Waits until nothing is due within `horizon` and no answer is pending
    // (false after `timeout`). For tests and the demo's screens.
    bool wait_idle(std::chrono::milliseconds horizon = std::chrono::milliseconds(0),
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Messages the class has sent so far (a group message counts once), and
    // a wait until at least `count` were sent (false after `timeout`).
    uint64_t sent() const;
    bool wait_sent(uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // A message due at a time, with everyone it goes to.
    struct Due {
        std::chrono::steady_clock::time_point at;
        std::vector<std::string> recipients;
        PeerMessage message;
    };
    void run();
    void observe(const std::string& target, const PeerMessage& message);
    // Queues a text of the script (under m_).
    void schedule(const ScriptPost& post, std::chrono::steady_clock::time_point at);
    void schedule(Due due);

    MessagingPeer& peer_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    ClassScript script_;                     // under m_
    std::map<std::string, size_t> turns_;    // reply/answer turns, under m_
    std::deque<Due> due_;                    // sorted by time, under m_
    bool busy_ = false;                      // a post is being sent, under m_
    bool stopping_ = false;
    uint64_t sent_ = 0;
    std::thread thread_;
};

}  // namespace peers::messaging
