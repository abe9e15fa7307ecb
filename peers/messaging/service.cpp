// The simulated service's own state: a mailbox per user, message topics stored and pushed, the
// synchronisation answered from the mailbox, deliveries kept until acknowledged. Payloads are
// built and read with classes generated from the shared schema, never with the client's code.
#include "peer_impl.h"

#include "qmtp.pb.h"

namespace peers::messaging {

namespace {

// Conversation type named by the text before "Msg" of a message topic.
int topic_type(const std::string& topic) {
    // Without "Msg" in the topic the whole topic is the prefix. "ppMsgP" gives "pp" and type 1,
    // "pgMsgP" gives 3, and an unknown prefix falls back to 1.
    const std::string prefix = topic.substr(0, topic.find("Msg"));
    static const std::map<std::string, int> types = {{"pp", 1}, {"pd", 2}, {"pg", 3}, {"chat", 4},
                                                     {"pc", 5}, {"pmc", 7}, {"pmp", 8}};
    auto it = types.find(prefix);
    return it == types.end() ? 1 : it->second;
}

// The group id and direction are set only when present.
void to_wire(const PeerMessage& m, DownStreamMessage& d) {
    d.set_fromuserid(m.from);
    d.set_type(m.type);
    if (!m.group_id.empty()) d.set_groupid(m.group_id);
    d.set_classname(m.classname);
    d.set_content(m.content);
    d.set_datatime(m.data_time);
    d.set_status(m.status);
    d.set_msgid(m.msg_id);
    if (m.direction) d.set_direction(m.direction);
}

}  // namespace

// A fixed_time_ms of 0 means the wall clock. With a fixed 1000 the calls give 1000, 1001, 1002; a
// wall clock that steps back still advances by 1.
int64_t MessagingPeer::Impl::next_time() {
    // Strictly rising, so that every message has a time of its own.
    int64_t now = settings.fixed_time_ms;
    if (now == 0) {
        now = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    }
    last_time = std::max(last_time + 1, now);
    return last_time;
}

// A drop_one_in of 0 disables drops; otherwise each call advances the generator and drops when the
// state divides evenly by one_in, so 1 drops every call.
bool MessagingPeer::Impl::drop_now() {
    uint32_t one_in;
    uint64_t seed;
    {
        std::lock_guard lk(m);
        one_in = faults.drop_one_in;
        seed = faults.drop_seed;
    }
    if (one_in == 0) return false;
    // xorshift from 0 stays 0 for ever, so a seed of 0 starts from 1.
    if (drop_state == 0) drop_state = seed ? seed : 1;
    // xorshift64: the same seed gives the same drops.
    drop_state ^= drop_state << 13;
    drop_state ^= drop_state >> 7;
    drop_state ^= drop_state << 17;
    if (drop_state % one_in != 0) return false;
    std::lock_guard lk(m);
    ++drop_count;
    return true;
}

// A message's own time and id are kept when set; the stored copy is returned with both filled.
PeerMessage MessagingPeer::Impl::store_message(const std::string& user, PeerMessage message) {
    if (message.data_time == 0) message.data_time = next_time();
    if (message.msg_id.empty()) message.msg_id = "PAVO-" + std::to_string(++uid_counter);
    std::lock_guard lk(m);
    mailboxes[user].push_back(message);
    return message;
}

void MessagingPeer::Impl::push_message(Conn& c, const PeerMessage& message) {
    SessionFaults f;
    {
        std::lock_guard lk(m);
        f = faults;
        // Recorded as unacknowledged before sending, keyed by msg_id, so a message with the same
        // id replaces the earlier entry.
        unacked[c.user][message.msg_id] = std::make_shared<const PeerMessage>(message);
    }
    send_push(c, message, f);
}

void MessagingPeer::Impl::send_push(Conn& c, const PeerMessage& message, const SessionFaults& f) {
    DownStreamMessage d;
    to_wire(message, d);
    const std::string payload = d.SerializeAsString();
    // With duplicate_delivery, two copies go out, each with its own packet id; both map to the
    // same message in in_flight, so an acknowledgement of either clears it from unacked.
    for (int copy = 0; copy < (f.duplicate_delivery ? 2 : 1); ++copy) {
        uint16_t id = ++c.next_push_id;
        // Skips 0 when the 16-bit id wraps, so a push never uses id 0.
        if (id == 0) id = ++c.next_push_id;
        in_flight[{c.session_id, id}] = {c.user, message.msg_id};
        BodyWriter w;
        w.raw(Bytes(8, 0).data(), 8).u32(0).str("s_msg").str(message.from).u16(id).raw(payload);
        Bytes body = w.take();
        // The digest is filled in on the finished body, after every field is in place.
        fill_digest_field(body);
        send_packet(c, header_byte(kPublish, 1), std::move(body));
    }
}

// A notice carries only the time, uses packet id 0 and is recorded in neither in_flight nor
// unacked, so no acknowledgement is tracked for it.
void MessagingPeer::Impl::push_notice(Conn& c, int64_t time) {
    NotifyMsg n;
    n.set_type(1);
    n.set_time(time);
    BodyWriter w;
    w.raw(Bytes(8, 0).data(), 8).u32(0).str("s_ntf").str("").u16(0).raw(n.SerializeAsString());
    Bytes body = w.take();
    fill_digest_field(body);
    send_packet(c, header_byte(kPublish, 0), std::move(body));
}

void MessagingPeer::Impl::push_to(const std::string& user, const PeerMessage& message, bool kept) {
    bool reached = false;
    for (auto& [fd, c] : conns) {
        // Only the user's accepted, live, non-navi connections that are not closing are pushed to.
        if (c->navi || c->dead || c->write_closing || !c->accepted || c->user != user) continue;
        reached = true;
        if (settings.push_direct) {
            push_message(*c, message);
        } else {
            push_notice(*c, message.data_time);
        }
    }
    // Pushed directly, a kept message waits for a user who is away: it goes out on the next
    // connection, like a push that was never acknowledged.
    if (settings.push_direct && kept && !reached) {
        std::lock_guard lk(m);
        unacked[user][message.msg_id] = std::make_shared<const PeerMessage>(message);
    }
}

void MessagingPeer::Impl::service_publish(Conn& c, const LoggedPacket& p, uint16_t& status, std::string& uid,
                                          int64_t& time_ms) {
    // A nonzero status from earlier handling keeps the message out of the service.
    if (p.topic.find("Msg") == std::string::npos || status != 0) return;
    // A payload that is not a message (raw test bytes) is acknowledged and not kept.
    UpStreamMessage up;
    // On a failed parse, uid and time_ms stay as they came in.
    if (!up.ParseFromArray(p.payload.data(), static_cast<int>(p.payload.size()))) return;
    PeerMessage msg;
    msg.from = c.user;
    msg.type = topic_type(p.topic);
    // Types 2, 3 and 4 take the target as their group id.
    if (msg.type == 2 || msg.type == 3 || msg.type == 4) msg.group_id = p.target;
    msg.classname = up.classname();
    msg.content = up.content();
    msg.status = 0x30;
    // Status messages (the "S" topics) are not kept: they reach online users only.
    const bool status_only = !p.topic.empty() && p.topic.back() == 'S';
    msg.data_time = next_time();
    msg.msg_id = "PAVO-" + std::to_string(++uid_counter);
    uid = msg.msg_id;
    time_ms = msg.data_time;
    // Sending to nobody or to oneself still returns an id and time, but nothing is stored, pushed
    // or observed.
    if (p.target.empty() || p.target == c.user) return;
    if (!status_only) msg = store_message(p.target, msg);
    push_to(p.target, msg, !status_only);
    MessageObserver observer;
    {
        std::lock_guard lk(m);
        observer = message_observer;
    }
    // The observer is copied under m and called without it, after storing, so it sees the stored
    // id and may take its own locks.
    if (observer && !status_only) observer(p.target, msg);
}

namespace {

std::string md5_of(const std::string& text) {
    return md5_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

template <class M>
bool parse(const LoggedPacket& p, M& m) {
    return m.ParseFromArray(p.payload.data(), static_cast<int>(p.payload.size()));
}

}  // namespace

// Blacklists, groups and discussions kept by the service for each user.
bool MessagingPeer::Impl::service_state_query(Conn& c, const LoggedPacket& p, QueryAnswer& answer) {
    // Returns false for a topic it does not handle, so service_query tries the next handler, and
    // true with status 1 for an unreadable payload. All of it runs under m.
    answer = {};
    std::lock_guard lk(m);
    const std::string& topic = p.topic;
    if (topic == "addBlack" || topic == "rmBlack" || topic == "blackStat") {
        AddUnpushPeriodInput in;
        // The comma expression sets the status and then returns true.
        if (!parse(p, in)) return answer.status = 1, true;
        // The request's starttime field carries the user id; blackStat answers 1 when that id is
        // listed.
        auto& list = blacklists[c.user];
        if (topic == "addBlack") list.insert(in.starttime());
        if (topic == "rmBlack") list.erase(in.starttime());
        if (topic == "blackStat") answer.status = list.count(in.starttime()) ? 1 : 0;
        return true;
    }
    if (topic == "getBlack") {
        ChannelInvitationInput out;
        for (const auto& u : blacklists[c.user]) out.add_users(u);
        answer.payload = out.SerializeAsString();
        return true;
    }
    if (topic == "uGcmpr") {
        GetUserInfoOutput in;
        if (!parse(p, in)) return answer.status = 1, true;
        std::string ids;
        // Group ids are joined in map key order with no separator, and the md5 hex of the result
        // is compared with the username field; e.g. groups "a" and "b" hash "ab", and result 0
        // means a match.
        for (const auto& [id, name] : groups[c.user]) ids += id;  // std::map: byte order
        GroupHashOutput out;
        out.set_result(md5_of(ids) == in.username() ? 0 : 1);
        answer.payload = out.SerializeAsString();
        return true;
    }
    if (topic == "pGrps") {
        GroupInput in;
        if (!parse(p, in)) return answer.status = 1, true;
        auto& mine = groups[c.user];
        mine.clear();
        // The request replaces the user's whole group list.
        for (const auto& g : in.groupinfo()) mine[g.userid()] = g.username();
        return true;
    }
    if (topic == "crDiz") {
        AddUnpushPeriodInput in;
        if (!parse(p, in)) return answer.status = 1, true;
        // Ids run DIZ-1, DIZ-2, and so on; the creator is admin and first member, and starttime
        // gives the name.
        const std::string id = "DIZ-" + std::to_string(++discussion_counter);
        discussions[id] = {in.starttime(), c.user, {c.user}};
        AddUnpushPeriodInput out;
        out.set_starttime(id);
        answer.payload = out.SerializeAsString();
        return true;
    }
    auto known = discussions.find(p.target);
    if (topic == "invtDiz" || topic == "dizInf" || topic == "quitDiz" || topic == "rename" || topic == "evctDiz") {
        // An id not made by crDiz returns false, so later handlers see the topic.
        if (known == discussions.end()) return false;  // not made here: answered as any topic
        Discussion& d = known->second;
        if (topic == "invtDiz") {
            ChannelInvitationInput in;
            if (!parse(p, in)) return answer.status = 1, true;
            for (const auto& u : in.users()) {
                if (std::find(d.members.begin(), d.members.end(), u) == d.members.end()) d.members.push_back(u);
            }
        } else if (topic == "dizInf") {
            ChannelInfoOutput out;
            // At most the first ten members, in joining order.
            for (size_t i = 0; i < d.members.size() && i < 10; ++i) out.add_firsttenuserids(d.members[i]);
            out.set_channelid(p.target);
            out.set_channelname(d.name);
            out.set_type(2);
            out.set_adminuserid(d.admin);
            out.set_openstatus(0);
            answer.payload = out.SerializeAsString();
        } else if (topic == "quitDiz") {
            // Quitting when not a member changes nothing.
            std::erase(d.members, c.user);
        } else {
            AddUnpushPeriodInput in;
            if (!parse(p, in)) return answer.status = 1, true;
            if (topic == "rename") d.name = in.starttime();
            if (topic == "evctDiz") std::erase(d.members, in.starttime());
        }
        return true;
    }
    return false;
}

namespace {

void to_wire(const PeerAccount& a, int64_t time, MpInfo& out) {
    out.set_type(a.type);
    out.set_mpid(a.id);
    out.set_time(time);
    out.set_name(a.name);
    if (!a.portrait.empty()) out.set_portraiturl(a.portrait);
    if (!a.extra.empty()) out.set_extra(a.extra);
}

bool contains_no_case(const std::string& text, const std::string& key) {
    auto low = [](std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    return low(text).find(low(key)) != std::string::npos;
}

}  // namespace

bool MessagingPeer::Impl::service_user_query(Conn& c, const LoggedPacket& p, QueryAnswer& answer) {
    answer = {};
    std::lock_guard lk(m);
    const std::string& topic = p.topic;
    // Answers status 1 and returns true, so the topic counts as handled.
    auto fail = [&answer] { return answer.status = 1, true; };
    // Push blocks: "P" for private-like conversations, "D" for discussions, groups and rooms.
    // (Plain arrays: the peer thread may still answer while the process exits.)
    constexpr const char* kPushTopics[] = {"blkPPush", "unblkPPush", "qryPPush", "blkDPush", "unblkDPush", "qryDPush"};
    if (std::find(std::begin(kPushTopics), std::end(kPushTopics), topic) != std::end(kPushTopics)) {
        AddUnpushPeriodInput in;
        if (!parse(p, in)) return fail();
        // The key takes the character before "Push": "blkPPush" gives 'P' and "unblkDPush" gives
        // 'D', so a "P:" and a "D:" block on the same id are kept apart.
        const std::string key = std::string(1, topic[topic.size() - 5]) + ":" + in.starttime();
        auto& blocked = push_blocks[c.user];
        // Prefix tests; "unblk" does not start with "blk", so the three branches never overlap.
        if (topic.rfind("blk", 0) == 0) blocked.insert(key);
        if (topic.rfind("unblk", 0) == 0) blocked.erase(key);
        if (topic.rfind("qry", 0) == 0) answer.status = blocked.count(key) ? 1 : 0;  // 1: blocked
        return true;
    }
    if (topic == "addUnpush") {
        AddUnpushPeriodInput in;
        // A period outside 1 to 1439 fails; a new period replaces the old one.
        if (!parse(p, in) || in.period() < 1 || in.period() > 1439) return fail();
        quiet_hours[c.user] = {in.starttime(), in.period()};
        return true;
    }
    if (topic == "delUnpush") {
        quiet_hours.erase(c.user);
        return true;
    }
    if (topic == "qryUnpush") {
        QueryUnpushPeriodOutput out;
        auto it = quiet_hours.find(c.user);
        out.set_isunpush(it != quiet_hours.end() ? 1 : 0);
        if (it != quiet_hours.end()) {
            out.set_starttime(it->second.start);
            out.set_period(it->second.period);
        }
        answer.payload = out.SerializeAsString();
        return true;
    }
    if (topic == "userInf") {
        // An empty target asks about oneself; profiles set by upUExt take precedence over
        // settings.users, and an unknown id answers status 1.
        const std::string id = p.target.empty() ? c.user : p.target;
        const PeerUser* user = nullptr;
        if (auto it = profiles.find(id); it != profiles.end()) user = &it->second;
        else if (auto known = settings.users.find(id); known != settings.users.end()) user = &known->second;
        if (!user) return fail();
        GetUserInfoOutput out;
        out.set_userid(id);
        out.set_username(user->name);
        out.set_userportrait(user->portrait);
        answer.payload = out.SerializeAsString();
        return true;
    }
    if (topic == "upUExt" || topic == "ssoToken") {
        AddUnpushPeriodInput out;
        if (topic == "upUExt") {
            GetUserInfoOutput in;
            if (!parse(p, in)) return fail();
            PeerUser& me = profiles[c.user];
            // The name comes from the request's userid field; each call issues a new token from
            // the counter shared with ssoToken.
            me.name = in.userid();
            out.set_starttime("USERTOKEN-" + std::to_string(++token_counter));
        } else {
            AddUnpushPeriodInput in;
            if (!parse(p, in)) return fail();
            out.set_starttime("SSO-" + c.user + "-" + std::to_string(++token_counter));
        }
        answer.payload = out.SerializeAsString();
        return true;
    }
    if (topic == "SuExtend") {
        AddUnpushPeriodInput in;
        if (!parse(p, in)) return fail();
        user_data[c.user] = in.starttime();
        return true;
    }
    if (topic == "GuExtend") {
        DownUserExtendOutput out;
        // Without stored data the answer has no info set.
        if (auto it = user_data.find(c.user); it != user_data.end()) out.set_info(it->second);
        answer.payload = out.SerializeAsString();
        return true;
    }
    if (topic == "joinGrp") {
        // Joining adds the group with an empty name, or leaves an existing entry as it is.
        groups[c.user][p.target];
        return true;
    }
    if (topic == "exitGrp") {
        // Leaving a group not joined answers status 1.
        if (!groups[c.user].erase(p.target)) return fail();
        return true;
    }
    if (topic == "joinChrm" || topic == "joinChrmR" || topic == "exitChrm" || topic == "queryChrmI") {
        ChannelInfosInput in;
        if (!parse(p, in) || p.target.empty()) return fail();
        auto room = rooms.find(p.target);
        if (topic == "joinChrmR" && room == rooms.end()) return fail();  // only an existing room
        // joinChrm creates an unknown room. Members are kept as (user, join time) in joining
        // order, and joining again keeps the first time.
        auto& members = rooms[p.target];
        auto mine = std::find_if(members.begin(), members.end(), [&](const auto& e) { return e.first == c.user; });
        if (topic == "joinChrm" || topic == "joinChrmR") {
            if (mine == members.end()) members.emplace_back(c.user, next_time());
        } else if (topic == "exitChrm") {
            if (mine == members.end()) return fail();
            members.erase(mine);
        } else {
            // page: members wanted; number: 1 oldest first, 2 newest first.
            QueryChatroomInfoOutput out;
            out.set_usertotalnums(static_cast<int>(members.size()));
            std::vector<std::pair<std::string, int64_t>> order = members;
            if (in.number() == 2) std::reverse(order.begin(), order.end());
            // number 0 answers only the total; a negative page counts as 0. With 5 members, number
            // 2 and page 3, the three newest come back.
            if (in.number() != 0) {
                for (size_t i = 0; i < order.size() && i < static_cast<size_t>(std::max(0, in.page())); ++i) {
                    auto* e = out.add_userinfos();
                    e->set_token(order[i].first);
                    e->set_deadline(order[i].second);
                }
            }
            answer.payload = out.SerializeAsString();
        }
        return true;
    }
    if (topic == "mpFollow" || topic == "mcFollow" || topic == "mpUnFollow" || topic == "mcUnFollow") {
        AddUnpushPeriodInput in;
        if (!parse(p, in)) return fail();
        // "mp" or "mc" from the topic's start; the account must match both id and type.
        const std::string type = topic.substr(0, 2);
        auto account = std::find_if(settings.accounts.begin(), settings.accounts.end(),
                                    [&](const PeerAccount& a) { return a.id == in.starttime() && a.type == type; });
        if (account == settings.accounts.end()) return fail();
        auto& mine = follows[c.user];
        MPFollowOutput out;
        if (topic.find("UnFollow") != std::string::npos) {
            // Unfollowing an account not followed answers status 1.
            if (!mine.erase(account->id)) return fail();
        } else {
            // Following again keeps the first follow time, and the answer carries the account.
            const int64_t time = mine.count(account->id) ? mine[account->id] : next_time();
            mine[account->id] = time;
            to_wire(*account, time, *out.add_info());
        }
        answer.payload = out.SerializeAsString();
        return true;
    }
    if (topic == "pullMp") {
        // Always the whole list (status 1: replace what the client keeps).
        GetQNupTokenOutput in;
        if (!parse(p, in)) return fail();
        PullMpOutput out;
        out.set_status(1);
        // In followed-id order; an id with no account in settings adds nothing.
        for (const auto& [id, time] : follows[c.user]) {
            for (const PeerAccount& a : settings.accounts) {
                if (a.id == id) to_wire(a, time, *out.add_info());
            }
        }
        answer.payload = out.SerializeAsString();
        return true;
    }
    if (topic == "schMp") {
        // Our reading of the mask: bit 1 takes "mp" accounts, bit 2 "mc" accounts; 16 or 32 asks
        // for an exact name or id, otherwise a part of either matches.
        DownUserExtendOutput in;
        if (!parse(p, in)) return fail();
        const bool exact = (in.nothing() & 48) != 0;
        PullMpOutput out;
        for (const PeerAccount& a : settings.accounts) {
            // Any account not of type "mc" needs bit 1.
            if (!(in.nothing() & (a.type == "mc" ? 2 : 1))) continue;
            const bool hit = exact ? (a.name == in.info() || a.id == in.info())
                                   : (contains_no_case(a.name, in.info()) || contains_no_case(a.id, in.info()));
            // Search results carry time 0.
            if (hit) to_wire(a, 0, *out.add_info());
        }
        answer.payload = out.SerializeAsString();
        return true;
    }
    return false;
}

bool MessagingPeer::Impl::service_media_query(const LoggedPacket& p, QueryAnswer& answer) {
    // Without storage these topics fall through to the other handlers.
    if (!storage || (p.topic != "qnTkn" && p.topic != "qnUrl")) return false;
    answer = {};
    GetQNdownloadUrlInput in;
    if (!parse(p, in)) return answer.status = 1, true;
    if (p.topic == "qnTkn") {
        GetQNupTokenOutput out;
        out.set_token(storage->issue_token());
        // The deadline is one hour after the next service time.
        out.set_deadline(next_time() + 3600 * 1000);
        answer.payload = out.SerializeAsString();
        return true;
    }
    // The address of a stored file only.
    if (!storage->file(in.key())) return answer.status = 1, true;
    AddUnpushPeriodInput out;
    out.set_starttime(storage->url_of(in.key()));
    answer.payload = out.SerializeAsString();
    return true;
}

// The media, state and user handlers get their chance first; false only when no handler and not
// pullMsg takes the topic.
bool MessagingPeer::Impl::service_query(Conn& c, const LoggedPacket& p, QueryAnswer& answer) {
    if (service_media_query(p, answer)) return true;
    if (service_state_query(c, p, answer)) return true;
    if (service_user_query(c, p, answer)) return true;
    if (p.topic != "pullMsg") return false;
    SyncRequestMsg req;
    if (!req.ParseFromArray(p.payload.data(), static_cast<int>(p.payload.size()))) {
        answer.status = 1;
        return true;
    }
    SessionFaults f;
    std::vector<PeerMessage> box;
    std::set<std::string> awaiting_push;
    {
        std::lock_guard lk(m);
        f = faults;
        // The mailbox is copied under the lock and answered from the copy.
        box = mailboxes[c.user];
        // Pushed directly, a message still waiting for its acknowledgement comes by push alone.
        if (settings.push_direct) {
            for (const auto& [id, msg] : unacked[c.user]) awaiting_push.insert(id);
        }
    }
    // The fault closes the connection instead of answering, and true keeps any other answer from
    // being sent.
    if (f.cut_batches) {
        close_conn(c, "batch cut");
        return true;
    }
    HistoryMessagesOuput out;
    int64_t newest = req.synctime();
    size_t n = 0;
    for (const PeerMessage& msg : box) {
        if (msg.data_time <= req.synctime() || awaiting_push.count(msg.msg_id)) continue;
        // With a limit of L, the (L+1)th qualifying message breaks the loop, so at most L go out:
        // a limit of 2 with three newer messages sends the first two, and a limit of 0 sends none.
        if (n++ == settings.sync_batch_limit) break;
        to_wire(msg, *out.add_list());
        newest = std::max(newest, msg.data_time);
    }
    // Only the order is reversed; synctime still names the newest message sent.
    if (f.reverse_batches) {
        auto* list = out.mutable_list();
        for (int i = 0, j = list->size() - 1; i < j; ++i, --j) list->SwapElements(i, j);
    }
    // newest stays 0 only when the request's synctime was 0 and no message was taken.
    if (newest != 0) out.set_synctime(newest);
    answer.status = 0;
    answer.payload = out.SerializeAsString();
    return true;
}

void MessagingPeer::Impl::service_puback(Conn& c, uint16_t id) {
    auto it = in_flight.find({c.session_id, id});
    // An id not in flight, such as a notice or an already-cleared push, is ignored.
    if (it == in_flight.end()) return;
    std::lock_guard lk(m);
    unacked[it->second.user].erase(it->second.msg_id);
    in_flight.erase(it);
}

void MessagingPeer::Impl::service_connected(Conn& c) {
    // The waiting messages are taken under the lock, like every other use of them, and pushed in
    // the order of their times; they stay kept until acknowledged. A kept message is replaced,
    // never changed, so what is taken here stays whole however it is delivered again meanwhile.
    std::vector<std::shared_ptr<const PeerMessage>> again;
    SessionFaults f;
    {
        std::lock_guard lk(m);
        f = faults;
        const auto& waiting = unacked[c.user];
        again.reserve(waiting.size());
        for (const auto& [id, msg] : waiting) again.push_back(msg);
    }
    // stable_sort keeps the map's order for equal times.
    std::stable_sort(again.begin(), again.end(),
                     [](const auto& a, const auto& b) { return a->data_time < b->data_time; });
    // The backlog goes out in one write, as a server flushes what waited for the connection.
    c.gathering = true;
    // Each resend gets new packet ids in in_flight and stays in unacked until acknowledged.
    for (const auto& msg : again) send_push(c, *msg, f);
    c.gathering = false;
    // c.gathering is set around the pushes, and what collected in c.gathered is then enqueued in
    // one piece.
    if (!c.gathered.empty()) enqueue_bytes(c, std::exchange(c.gathered, {}), false);
}

// ---- public operations ----

void MessagingPeer::set_message_observer(MessageObserver observer) {
    Impl& d = *impl_;
    auto set = [&] {
        std::lock_guard lk(d.m);
        d.message_observer = std::move(observer);
    };
    // On the loop, where the observer is called: once this returns, the
    // observer set before is not running any more.
    if (!d.run_on_loop(set)) set();
}

PeerMessage MessagingPeer::deliver(const std::string& user, PeerMessage message) {
    Impl& d = *impl_;
    PeerMessage stored = message;
    d.run_on_loop([&] {
        stored = d.store_message(user, message);
        // Pushed as kept, so with direct pushes a user away receives it on the next connection;
        // the stored copy with its id and time is returned.
        d.push_to(user, stored, true);
    });
    return stored;
}

std::vector<PeerMessage> MessagingPeer::mailbox(const std::string& user) const {
    std::lock_guard lk(impl_->m);
    auto it = impl_->mailboxes.find(user);
    // A copy, safe to use after the lock is released; an unknown user gives an empty list.
    return it == impl_->mailboxes.end() ? std::vector<PeerMessage>{} : it->second;
}

size_t MessagingPeer::unacknowledged(const std::string& user) const {
    std::lock_guard lk(impl_->m);
    auto it = impl_->unacked.find(user);
    return it == impl_->unacked.end() ? 0 : it->second.size();
}

bool MessagingPeer::drop_user(const std::string& user) {
    Impl& d = *impl_;
    bool any = false;
    d.run_on_loop([&] {
        for (auto& [fd, c] : d.conns) {
            // Every live non-navi connection of the user is closed; the return value says whether
            // any was.
            if (c->navi || c->dead || c->user != user) continue;
            d.close_conn(*c, "dropped");
            any = true;
        }
    });
    return any;
}

uint64_t MessagingPeer::drops() const {
    std::lock_guard lk(impl_->m);
    // The count of drops chosen by drop_now.
    return impl_->drop_count;
}

}  // namespace peers::messaging
