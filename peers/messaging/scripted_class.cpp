/*
 * Reads a line-based class script of users, groups, timed posts, rotating replies and group
 * answers, and plays it against a MessagingPeer. ClassScript::add_line parses one instruction into
 * the script's maps and lists, parse feeds it every line and names the first bad one, and apply
 * copies the user names into PeerSettings. ScriptedClass::start turns every scripted post into a
 * Due held in due_, sorted by time, installs an observer on the peer and starts a thread whose run
 * loop delivers each Due when its time comes. The observer relays group messages and queues
 * replies and answers, so script_, due_, turns_, busy_, sent_ and stopping_ are shared under m_,
 * with cv_ waking the loop and the waiters. stop removes the observer and joins the thread; the
 * destructor calls it.
 */
#include "peers_messaging/scripted_class.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace peers::messaging {

namespace {

// Message types as the service numbers them: its topic_type maps "pp" topics to 1 and "pg" topics
// to 3.
constexpr int kPrivate = 1;
constexpr int kGroup = 3;
constexpr const char* kTextClass = "QX:TxtMsg";
// Counted in bytes of the raw text before escaping, so a multibyte UTF-8 character counts for each
// of its bytes.
constexpr size_t kMaxTextBytes = 4096;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits off `count` blank-separated fields; the rest of the line (trimmed)
// goes to `rest`. False when there are fewer fields.
bool fields(const std::string& line, size_t count, std::vector<std::string>* out, std::string* rest) {
    size_t i = 0;
    out->clear();
    while (out->size() < count) {
        while (i < line.size() && is_blank(line[i])) ++i;
        // The line ran out before `count` fields were found; `out` keeps the fields found so far.
        if (i >= line.size()) return false;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        out->push_back(line.substr(start, i - start));
    }
    while (i < line.size() && is_blank(line[i])) ++i;
    // Trailing blanks are trimmed from `rest`, so "post 1 a b   " yields four fields and an empty
    // rest.
    size_t end = line.size();
    while (end > i && is_blank(line[end - 1])) --end;
    if (rest) *rest = line.substr(i, end - i);
    return true;
}

// Returns false so callers can write `return fail(...)`; `error` may be null.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

std::string text_message_content(const std::string& text) {
    std::string out = "{\"content\":\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"}";
}

// Blank lines and lines whose first field starts with '#' are accepted and ignored. On error it
// returns false with the reason in `error` and keeps everything added before; a later instruction
// adds to earlier ones, except `user`, which overwrites the name for its id.
bool ClassScript::add_line(const std::string& line, std::string* error) {
    std::vector<std::string> f;
    std::string rest;
    if (!fields(line, 1, &f, &rest)) return true;  // blank
    const std::string verb = f[0];
    if (verb[0] == '#') return true;
    // Checks the text of post, reply and answer: empty fails, and so does anything over
    // kMaxTextBytes, e.g. 5000 bytes.
    auto need_text = [&](const std::string& text) {
        if (text.empty()) return fail(error, verb + " needs a text");
        if (text.size() > kMaxTextBytes) return fail(error, "text longer than 4096 bytes");
        return true;
    };
    if (verb == "user") {
        // The name is the rest of the line, so inner spaces are kept.
        if (!fields(line, 2, &f, &rest) || rest.empty()) return fail(error, "user needs ID NAME");
        users[f[1]] = rest;
        return true;
    }
    if (verb == "group") {
        // A group line may name no members and still creates the group; later lines for the same
        // group add members, skipping ones already present and keeping first-seen order.
        if (!fields(line, 2, &f, &rest)) return fail(error, "group needs GROUP MEMBER...");
        auto& members = groups[f[1]];
        std::istringstream more(rest);
        std::string member;
        while (more >> member)
            if (std::find(members.begin(), members.end(), member) == members.end()) members.push_back(member);
        return true;
    }
    if (verb == "post") {
        if (!fields(line, 4, &f, &rest)) return fail(error, "post needs SECONDS FROM TARGET TEXT");
        char* end = nullptr;
        const double seconds = std::strtod(f[1].c_str(), &end);
        // The whole field must be a number between 0 and 86400 inclusive; the negated comparison
        // also rejects NaN, and "-1" fails the range. Fractions pass: "1.5" becomes a delay of
        // 1500 ms.
        if (*end != '\0' || !(seconds >= 0) || seconds > 86400) return fail(error, "bad SECONDS '" + f[1] + "'");
        if (!need_text(rest)) return false;
        // The delay counts from start(); the cast truncates, so 0.0015 s gives 1 ms.
        posts.push_back({std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)), f[2], f[3], rest});
        return true;
    }
    if (verb == "reply") {
        if (!fields(line, 2, &f, &rest)) return fail(error, "reply needs FROM TEXT");
        if (!need_text(rest)) return false;
        // Keyed by the user being written to; observe uses the texts in turn.
        replies[f[1]].push_back(rest);
        return true;
    }
    if (verb == "answer") {
        if (!fields(line, 3, &f, &rest)) return fail(error, "answer needs GROUP FROM TEXT");
        if (!need_text(rest)) return false;
        // Keyed by group, each entry naming the member who answers.
        answers[f[1]].push_back({f[2], rest});
        return true;
    }
    return fail(error, "unknown instruction '" + verb + "'");
}

// Line numbers count from 1 and include blank lines; the first failing line stops parsing with
// "line N: reason".
std::optional<ClassScript> ClassScript::parse(const std::string& text, std::string* error) {
    ClassScript script;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string why;
        if (!script.add_line(line, &why)) {
            if (error) *error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
    }
    return script;
}

void ClassScript::apply(PeerSettings& settings) const {
    // Only the name is set; a user missing from settings is created.
    for (const auto& [id, name] : users) settings.users[id].name = name;
}

ScriptedClass::ScriptedClass(MessagingPeer& peer, ClassScript script) : peer_(peer), script_(std::move(script)) {}

ScriptedClass::~ScriptedClass() { stop(); }

void ScriptedClass::start() {
    // Calling start while the thread runs does nothing.
    if (thread_.joinable()) return;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lk(m_);
        stopping_ = false;
        // Every post is timed from the same `now`; equal delays go out in script order because
        // schedule inserts after equal times.
        for (const auto& post : script_.posts) schedule(post, now + post.delay);
    }
    // The observer only queues Dues under m_; they wait until the thread below runs.
    peer_.set_message_observer([this](const std::string& target, const PeerMessage& message) {
        observe(target, message);
    });
    thread_ = std::thread([this] { run(); });
}

void ScriptedClass::stop() {
    // Cleared first: set_message_observer waits until a running observer call has finished, so
    // observe cannot touch this object after stop.
    peer_.set_message_observer(nullptr);
    {
        std::lock_guard lk(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Harmless when no thread runs, so the destructor may call it after an explicit stop.
    if (thread_.joinable()) thread_.join();
}

void ScriptedClass::schedule(Due due) {
    // due_ stays sorted by `at`; upper_bound places the new Due after all with equal or earlier
    // times, so equal times keep arrival order. Callers hold m_; the notify wakes run in case this
    // Due is now the earliest.
    auto it = std::upper_bound(due_.begin(), due_.end(), due.at, [](auto t, const Due& d) { return t < d.at; });
    due_.insert(it, std::move(due));
    cv_.notify_all();
}

// A target naming a scripted group becomes a group message to every member but the sender; any
// other target becomes a private message to that one user. For example, a post from kTeacher to
// group 1001_11 goes to p_p1001 and kOtherParent.
void ScriptedClass::schedule(const ScriptPost& post, std::chrono::steady_clock::time_point at) {
    Due due;
    due.at = at;
    due.message.from = post.from;
    due.message.classname = kTextClass;
    due.message.content = text_message_content(post.text);
    if (auto group = script_.groups.find(post.target); group != script_.groups.end()) {
        due.message.type = kGroup;
        due.message.group_id = post.target;
        for (const auto& member : group->second)
            if (member != post.from) due.recipients.push_back(member);
    } else {
        due.message.type = kPrivate;
        due.recipients.push_back(post.target);
    }
    schedule(std::move(due));
}

bool ScriptedClass::command(const std::string& line, std::string* error) {
    // Holds m_ while add_line changes script_, since observe reads the same maps on the peer
    // thread.
    std::lock_guard lk(m_);
    const size_t posts_before = script_.posts.size();
    if (!script_.add_line(line, error)) return false;
    // A post given as a command goes out now and is not kept for later.
    if (script_.posts.size() > posts_before) {
        // The post's delay is ignored. Other instructions stay in the script and shape later
        // observations; a `user` command is not applied to the peer's settings.
        ScriptPost post = script_.posts.back();
        script_.posts.pop_back();
        schedule(std::move(post), std::chrono::steady_clock::now());
    }
    return true;
}

void ScriptedClass::observe(const std::string& target, const PeerMessage& message) {
    // Peer thread: only queue what is to be sent.
    std::lock_guard lk(m_);
    const auto now = std::chrono::steady_clock::now();
    if (message.type == kGroup) {
        auto group = script_.groups.find(target);
        // Messages to groups that are not in the script get neither relay nor answer.
        if (group == script_.groups.end()) return;
        // The other members see the message as it was sent...
        Due relay;
        relay.at = now;
        relay.message = message;
        // Cleared so that store_message, reached through deliver, gives each recipient's copy a
        // fresh id and time.
        relay.message.msg_id.clear();
        relay.message.data_time = 0;
        for (const auto& member : group->second)
            if (member != message.from) relay.recipients.push_back(member);
        if (!relay.recipients.empty()) schedule(std::move(relay));
        // ...and someone answers.
        auto answers = script_.answers.find(target);
        if (answers == script_.answers.end() || answers->second.empty()) return;
        // One counter per group, advancing on each group message, so answers cycle; with a single
        // answer every message gets the same one. When the answering member wrote the message,
        // nothing is sent but the turn still advances.
        size_t& turn = turns_["answer " + target];
        const auto& [from, text] = answers->second[turn++ % answers->second.size()];
        if (from != message.from) schedule(ScriptPost{std::chrono::milliseconds(0), from, target, text}, now);
        return;
    }
    // Other types, such as discussions, are ignored.
    if (message.type != kPrivate) return;
    auto replies = script_.replies.find(target);
    if (replies == script_.replies.end() || replies->second.empty()) return;
    size_t& turn = turns_["reply " + target];
    const std::string& text = replies->second[turn++ % replies->second.size()];
    // Sent back from the user written to, to the writer, as a private message; with two replies,
    // the first message gets the first reply, the second the second, the third the first again.
    schedule(ScriptPost{std::chrono::milliseconds(0), target, message.from, text}, now);
}

void ScriptedClass::run() {
    std::unique_lock lk(m_);
    while (!stopping_) {
        if (due_.empty()) {
            cv_.wait(lk, [this] { return stopping_ || !due_.empty(); });
            continue;
        }
        const auto at = due_.front().at;
        if (std::chrono::steady_clock::now() < at) {
            // A Due scheduled earlier than `at` wakes the wait through schedule's notify, and the
            // loop re-reads the front.
            cv_.wait_until(lk, at);
            continue;
        }
        Due due = std::move(due_.front());
        due_.pop_front();
        busy_ = true;
        // Released while delivering: peer_.deliver runs on the peer's loop, where observe also
        // takes m_. busy_ tells wait_idle that a delivery is under way.
        lk.unlock();
        for (const auto& recipient : due.recipients) peer_.deliver(recipient, due.message);
        lk.lock();
        busy_ = false;
        // Counts Dues, not recipients: a group post to two members counts once.
        ++sent_;
        cv_.notify_all();
    }
}

// True once no delivery is under way and nothing is due within `horizon`; false on timeout. With a
// horizon of 0 and the only Due 600 s away, it is idle at once.
bool ScriptedClass::wait_idle(std::chrono::milliseconds horizon, std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, timeout, [&] {
        return !busy_ && (due_.empty() || due_.front().at > std::chrono::steady_clock::now() + horizon);
    });
}

bool ScriptedClass::wait_sent(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_);
    // sent_ is the total since construction, so callers pass the running count they expect.
    return cv_.wait_for(lk, timeout, [&] { return sent_ >= count; });
}

uint64_t ScriptedClass::sent() const {
    std::lock_guard lk(m_);
    return sent_;
}

}  // namespace peers::messaging
