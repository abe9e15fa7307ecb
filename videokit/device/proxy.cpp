/*
 * A device proxy that keeps login records, a list of pending commands, and its ports: several
 * protocol-1 ports or one protocol-2 port. All of this state is used only on one strand. Public
 * offers check and copy their input on the caller's thread, then, under offer_m_, post a member
 * call to the strand unless closing_ is already set. On the strand, i_check_working_commands hands
 * each listed command to a bound port. When a command finds no port, it starts an authenticate_t
 * login, whose result comes back through on_auth_cb as a posted bind or error. Live video and
 * audio are shared: one stream command per key is kept in video_streams_ or audio_streams_, each
 * viewer's request is hooked to it, and a global counter lets wait_none_alive block until every
 * proxy is destroyed.
 */
#include "videokit_device/proxy.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <string>

#include "videokit_device/settings.h"

namespace {

// Number of proxies constructed and not yet destroyed; raised in the constructor, lowered in the
// destructor under g_alive_m.
std::atomic<int64_t> g_alive{0};
// Never destroyed: a proxy released on a kit thread while the process exits
// still signals them.
std::mutex& g_alive_m = *new std::mutex;
std::condition_variable& g_alive_cv = *new std::condition_variable;

// The placeholder that makes the first working-commands check start a login.
class placeholder_command_t : public net::net_port_command {};

bool same_key(const real_time_video_command_t& s, const PROTO_OPEN_RTV_REQ_& k) {
    // A video stream is shared only when channel, stream type and video type all match; other
    // request fields do not split a stream.
    return s.channel == k.channel && s.stream_type == k.stream_type && s.video_type == k.video_type;
}

// Copies at most field size - 1 characters (a longer text is cut).
template <size_t N>
void copy_cut(char (&field)[N], const std::string& text) {
    // Keeps room for the terminator: a 50-byte field takes at most the first 49 characters.
    std::string cut = text.substr(0, N - 1);
    copy_text_field(field, cut.c_str());
}

// The reply callback of a shared stream: port errors, data and the open reply.
// It reaches the stream weakly, so a stream's own callback never keeps it alive.
template <class S>
net::net_port_command::reply_fn stream_reply(const retained<S*>& stream, uint32_t data_code, uint32_t open_code) {
    net::weak_ref<S> weak(stream);
    return [weak, data_code, open_code](net::net_port_header_t h, net::body_ref b) {
        auto st = weak.lock();
        // A reply that arrives after the stream is gone is dropped.
        if (!st) return;
        // An error status is checked before the code, so an error reply never reaches the data or
        // open parsers; otherwise the low 16 bits of the code choose the handler, and any other
        // code is ignored.
        if (h.status > 0x409000FFu)
            st->f_transfer_error(h.status);
        else if ((h.code & 0xFFFFu) == data_code)
            st->f_transfer_data(h, b);
        else if ((h.code & 0xFFFFu) == open_code)
            st->f_parse_open_response(h, b);
    };
}

// A null text counts as length 0.
size_t text_length(const char* text) { return text ? std::char_traits<char>::length(text) : 0; }

}  // namespace

pu_proxy_t* pu_proxy_t::create() { return kit::mem_create_object<pu_proxy_t>(); }

int64_t pu_proxy_t::alive_count() { return g_alive.load(); }

bool pu_proxy_t::wait_none_alive(uint32_t ms) {
    std::unique_lock lock(g_alive_m);
    // Returns false when the time runs out first; the destructor lowers the count under the same
    // mutex, so its notify cannot fall between this predicate check and the wait.
    return g_alive_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_alive.load() == 0; });
}

pu_proxy_t::pu_proxy_t() : strand_(get_strand()) {
    ++g_alive;
    device_settings_t s = device_settings();
    idle_ms_ = s.command_idle_ms;
    // Settings are read once, so later changes do not reach this proxy; a check interval of 0
    // falls back to 5000 ms. The periodic check is armed at once.
    check_ms_ = s.command_check_ms ? s.command_check_ms : 5000;
    retry_ms_ = s.login_retry_ms;
    link_wait_ms_ = s.link_wait_ms;
    i_arm_check();
}

pu_proxy_t::~pu_proxy_t() {
    // Both timers are cancelled before the count drops, so wait_none_alive only returns once no
    // proxy remains.
    check_timer_.cancel();
    retry_timer_.cancel();
    std::lock_guard lock(g_alive_m);
    --g_alive;
    g_alive_cv.notify_all();
}

// ----- offers -----

template <class M, class... Args>
bool pu_proxy_t::i_offer(M member, Args... args) {
    // Holding offer_m_ orders every offer against close(): once closing_ is set, nothing more is
    // posted to the strand.
    std::lock_guard lock(offer_m_);
    if (closing_) return false;
    post_call(member, std::move(args)...);
    return true;
}

bool pu_proxy_t::set_auth_info(const char* user_name, const char* password, const char* sn, AUTH_TYPE_ type) {
    auth_info_t v;  // wiped when the last copy goes
    // A null text keeps the stored value, and an over-long one refuses the whole offer before
    // anything is posted, so the record is never half updated.
    if (user_name && !copy_text_field(v.user_name, user_name)) return false;
    if (password && !copy_text_field(v.password, password)) return false;
    if (sn && !copy_text_field(v.sn, sn)) return false;
    v.auth_type = type;
    // The flags tell the strand which fields to overwrite; the offer's result is not checked, so
    // this still returns true after a close.
    i_offer(&pu_proxy_t::i_set_auth_info, v, user_name != nullptr, password != nullptr, sn != nullptr, false);
    return true;
}

bool pu_proxy_t::set_auth_info(const char* login_key, const char* sn, AUTH_TYPE_ type) {
    auth_info_t v;
    if (login_key && !copy_text_field(v.login_key, login_key)) return false;
    if (sn && !copy_text_field(v.sn, sn)) return false;
    v.auth_type = type;
    // The key form never touches the stored user name or password.
    i_offer(&pu_proxy_t::i_set_auth_info, v, false, false, sn != nullptr, login_key != nullptr);
    return true;
}

bool pu_proxy_t::set_connect_info(const char* direct_1, uint16_t port_1, const char* direct_2, uint16_t port_2,
                                  const char* nat_1, uint16_t nat_port_1, const char* nat_2, uint16_t nat_port_2,
                                  const char* relay, uint16_t relay_port, const char* sn, int policy,
                                  int manager_kind, int method_mask) {
    connect_info_t info;
    const std::pair<const char*, uint16_t> given[] = {
        {direct_1, port_1}, {direct_2, port_2}, {nat_1, nat_port_1}, {nat_2, nat_port_2}, {relay, relay_port}};
    address_entry_t* entries[] = {&info.direct_1, &info.direct_2, &info.nat_1, &info.nat_2, &info.relay};
    // The five slots are filled in a fixed order; a null address leaves its slot, port included,
    // untouched in this record.
    for (size_t i = 0; i < 5; ++i) {
        if (!given[i].first) continue;
        if (!copy_text_field(entries[i]->address, given[i].first)) return false;
        entries[i]->port = given[i].second;
    }
    if (sn && !copy_text_field(info.sn, sn)) return false;
    info.policy = policy;
    info.manager_kind = manager_kind;
    info.method_mask = method_mask;
    // The whole connection record replaces the previous one, unlike the auth offers, which merge.
    i_offer(&pu_proxy_t::i_set_connect_info, info);
    return true;
}

bool pu_proxy_t::set_flow_statistics_info(const char* web_url, const char* user_name) {
    // Both texts are required; they are cut to 49 and 255 characters here, then cut again to their
    // field sizes on the strand.
    if (!web_url || !user_name) return false;
    i_offer(&pu_proxy_t::i_set_flow_statistics_info, std::string(web_url, std::min<size_t>(text_length(web_url), 49)),
            std::string(user_name, std::min<size_t>(text_length(user_name), 255)));
    return true;
}

void pu_proxy_t::start_auth(bas::callback<void(int)> done) {
    // A refused offer is answered at once, on the caller's thread.
    if (!i_offer(&pu_proxy_t::i_start_auth, done)) done(static_cast<int>(net::status_no_port));
}

void pu_proxy_t::get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)> done) {
    auto cmd = get_device_info_command_t::create(done);
    cmd->strand = strand_;
    if (!i_offer(&pu_proxy_t::i_add_command, command_ptr(cmd))) done(PROTO_DEV_INFO_RESP_{}, net::status_no_port);
}

pu_proxy_t::video_ptr pu_proxy_t::open_real_time_video(const PROTO_OPEN_RTV_REQ_& req,
                                                        bas::callback<void(PROTO_OPEN_RTV_RESP_, int)> opened,
                                                        bas::callback<void(PROTO_FRAME_DATA_*, int)> frames) {
    auto cmd = net::make_counted<real_time_video_command_t>(req, std::move(opened), std::move(frames));
    cmd->strand = strand_;
    // Posted on the proxy's own strand handle even when closing, so that the link
    // (or, once closed, the answer of a later open) always happens.
    retained<pu_proxy_t*> self(this);
    net::post(strand_, [self, cmd, req] { self->i_link_rtv_command(cmd, req); });
    return cmd;
}

pu_proxy_t::audio_ptr pu_proxy_t::open_real_time_audio(const PROTO_OPEN_RTA_REQ_& req,
                                                        bas::callback<void(PROTO_OPEN_RTA_RESP_, int)> opened,
                                                        bas::callback<void(PROTO_FRAME_DATA_*, int)> frames) {
    auto cmd = net::make_counted<real_time_audio_command_t>(req, opened, std::move(frames));
    cmd->strand = strand_;
    // Unlike video, audio goes through i_offer: when refused, the request is marked not running
    // and answered here.
    if (!i_offer(&pu_proxy_t::i_link_rta_command, cmd, req)) {
        cmd->running = false;
        if (opened) opened(PROTO_OPEN_RTA_RESP_{}, static_cast<int>(net::status_no_port));
    }
    return cmd;
}

pu_proxy_t::talk_ptr pu_proxy_t::open_talk(const PROTO_TALK_REQ_& req, bas::callback<void(int)> opened) {
    auto cmd = talk_command_t::create(req, opened);
    cmd->strand = strand_;
    if (!i_offer(&pu_proxy_t::i_add_command, command_ptr(cmd))) {
        // A refused talk is closed and answered at once.
        cmd->close();
        if (opened) opened(static_cast<int>(net::status_no_port));
    }
    return cmd;
}

void pu_proxy_t::close() {
    std::lock_guard lock(offer_m_);
    // Only the first close reaches the base close; later calls return at once.
    if (closing_) return;
    closing_ = true;
    bas::active_object_tt<pu_proxy_t>::close();
}

// ----- strand: records -----

void pu_proxy_t::i_set_auth_info(auth_info_t v, bool user, bool password, bool sn, bool key) {
    // Only the flagged fields are overwritten, while the auth type is always replaced.
    if (user) copy_text_field(auth_info_.user_name, v.user_name);
    if (password) copy_text_field(auth_info_.password, v.password);
    if (sn) copy_text_field(auth_info_.sn, v.sn);
    if (key) copy_text_field(auth_info_.login_key, v.login_key);
    auth_info_.auth_type = v.auth_type;
}

void pu_proxy_t::i_set_connect_info(connect_info_t info) { connect_info_ = info; }

void pu_proxy_t::i_set_flow_statistics_info(std::string web_url, std::string user_name) {
    copy_cut(auth_info_.web_url, web_url);
    copy_cut(auth_info_.stat_user_name, user_name);
}

// ----- strand: commands -----

void pu_proxy_t::i_answer_start(int code) {
    // The pending start is taken out and cleared before the call, so a callback that starts again
    // is not answered twice.
    bas::callback<void(int)> done = std::move(pending_start_);
    pending_start_ = nullptr;
    if (done) done(code);
}

void pu_proxy_t::i_start_auth(bas::callback<void(int)> done) {
    // A second start (or one while the first still waits) is answered at once, and
    // a waiting first start keeps its place: each start gets exactly one answer.
    if (closed_) return done(static_cast<int>(net::status_no_port));
    // Any listed command also refuses the start, because a login would already follow from it.
    if (!commands_.empty() || pending_start_) return done(static_cast<int>(net::status_login_refused));
    pending_start_ = std::move(done);
    // The check takes a code-0 entry as a call for a login and removes it.
    commands_.push_back(net::make_counted<placeholder_command_t>());
    i_check_working_commands();
}

void pu_proxy_t::i_add_command(command_ptr command) {
    // After the close, a command is failed instead of being listed.
    if (closed_) return i_fail_command(command, net::status_no_port);
    commands_.push_back(std::move(command));
    i_check_working_commands();
}

void pu_proxy_t::i_fail_command(const command_ptr& command, uint32_t status) {
    // A command with no reply callback has nobody to answer and is left alone.
    if (!command->reply_callback) return;
    auto cb = command->reply_callback;  // the callback may close the command
    // The failure is a header with the given status and zero code, length and serial, and no body.
    cb(net::net_port_header_t{0, 0, status, 0}, nullptr);
}

void pu_proxy_t::i_check_working_commands() {
    if (closed_ || commands_.empty()) return;
    bool need_login = false;
    for (size_t i = 0; i < commands_.size();) {
        command_ptr c = commands_[i];
        // The login placeholder is removed and the pass stops there; commands after it are
        // dispatched by the check that follows the bind.
        if (c->header.code == 0) {
            commands_.erase(commands_.begin() + static_cast<std::ptrdiff_t>(i));
            need_login = true;
            break;
        }
        if (!c->reply_callback) {
            // An entry whose reply callback was cleared is dropped without advancing i, so the
            // next entry moves into slot i.
            commands_.erase(commands_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // A command with a send_hook is a viewer's request riding on a shared stream and is never
        // sent itself; a command no port takes stays listed and asks for a login.
        if (!c->send_hook && !i_dispatch(c)) need_login = true;
        ++i;
    }
    // Only one login runs at a time; logging_in_ is set before the call and stays set until the
    // result reaches the strand.
    if (!need_login || logging_in_) return;
    logging_in_ = 1;
    auto login = std::make_shared<authenticate_t>();
    retained<pu_proxy_t*> self(this);
    login->authenticate(auth_info_, connect_info_,
                        [self](int error, retained<socket_r> s, int version, int more, int type) {
                            self->on_auth_cb(error, std::move(s), version, more, type);
                        });
}

bool pu_proxy_t::i_dispatch(const command_ptr& c) {
    auto carry = [&](auto& port) {
        port->i_add_command(c);
        // The time stamp feeds the idle check in i_check_cmd_list; the send_hook call makes a
        // hooked request act on its stream once carried.
        c->time_stamp = net::monotonic_ms();
        if (c->send_hook) c->send_hook(c->header, c->body);
        return true;
    };
    // A bound protocol-2 port carries everything.
    if (v2_port_ && v2_port_->i_is_binded()) return carry(v2_port_);
    // A protocol-1 port carries one long-live command per code. A stream stopped
    // and wanted again before its port let go of it still holds its place there
    // (the port skips a close queued before the new open): it goes back to that
    // very port. Otherwise the first port without such a command takes it.
    retained<v1_port_t*> free_port;
    for (auto& p : v1_ports_) {
        if (!p->i_is_binded()) continue;
        command_ptr waiting = p->i_find_waitting_longlive_command(c->header.code, 0);
        if (waiting == c) return carry(p);
        if (!waiting && !free_port) free_port = p;
    }
    // If every bound port already waits on this code, false makes the check log in again, so a
    // second stream of one code opens a second protocol-1 connection.
    if (free_port) return carry(free_port);
    return false;
}

bool pu_proxy_t::i_carried(const command_ptr& command) const {
    // A stream counts as carried only while it is listed with a reply callback.
    return command->reply_callback && std::find(commands_.begin(), commands_.end(), command) != commands_.end();
}

// ----- login results -----

void pu_proxy_t::on_auth_cb(int error, retained<socket_r> socket, int version, int more, int type) {
    // This runs on the login's thread: success reports the status event from here, and all other
    // work is posted to the strand.
    retained<pu_proxy_t*> self(this);
    if (error) {
        net::post(strand_, [self, error, more, type] { self->i_auth_err(error, more, type); });
        return;
    }
    status_event(0u, type);
    net::post(strand_, [self, socket, version, more, type] { self->i_bind_socket(socket, version, more, type); });
}

void pu_proxy_t::i_auth_err(int error, int more, int type) {
    if (closed_) return;
    // logging_in_ takes the login's more value, so while that is nonzero no new login starts.
    logging_in_ = more;
    // Errors are reported and commands failed only while no port is bound; the list is copied
    // because a callback may remove entries.
    if (i_should_inform()) {
        status_event(static_cast<unsigned>(error), type);
        auto list = commands_;
        for (auto& c : list)
            if (c->active && !c->send_hook) i_fail_command(c, static_cast<uint32_t>(error));
    }
    // A waiting start takes this failure, and no retry is armed for it.
    if (pending_start_) return i_answer_start(error);
    retained<pu_proxy_t*> self(this);
    // Otherwise the check runs again after retry_ms_, which logs in again while commands remain
    // listed.
    retry_timer_.start(static_cast<int32_t>(retry_ms_), strand_, [self] { self->i_check_working_commands(); });
}

template <class Port>
void pu_proxy_t::i_hook_port(Port& port) {
    // The port runs on the proxy's strand; its events come here directly. Both
    // are emptied when the proxy closes, before it can go away.
    port.hook_evt_error([this](uint32_t e) { on_error(e); });
    port.evt_command_closed = [this](net::command_ptr c) { on_cmd_close(c); };
}

void pu_proxy_t::i_bind_socket(retained<socket_r> socket, int version, int more, int type) {
    if (closed_) {
        // A late result of a login that was under way when the proxy closed.
        if (socket) socket->close_socket();
        return;
    }
    // A socket closed before it got here (a port takes only an open one) is a
    // failed login, not a connection.
    if (!socket || socket_native_handle(socket.get()) < 0) return i_auth_err(net::status_connection_failed, more, type);
    // The bound socket ends the login, so its more value decides whether another may start.
    logging_in_ = more;
    if (version == 1) {
        // An unbound protocol-1 port is reused before a new one is made; the check is posted, not
        // run here.
        for (auto& p : v1_ports_) {
            if (p->i_is_binded()) continue;
            p->i_bind_socket(socket);
            i_answer_start(0);
            retained<pu_proxy_t*> self(this);
            net::post(strand_, [self] { self->i_check_working_commands(); });
            return;
        }
        auto port = net::make_counted<v1_port_t>();
        port->open(strand_);
        i_hook_port(*port.get());
        port->i_bind_socket(socket);
        v1_ports_.push_back(std::move(port));
    } else if (version == 2) {
        uint64_t now = net::monotonic_ms();
        // Listed commands are stamped anew so that time spent without a link does not count toward
        // their idle limit.
        for (auto& c : commands_) c->time_stamp = now;
        // One protocol-2 port is kept for the proxy's life; a new socket rebinds it after its
        // heartbeat stops.
        if (!v2_port_) {
            v2_port_ = net::make_counted<v2_port_t>();
            v2_port_->open(strand_);
            i_hook_port(*v2_port_.get());
        }
        std::fputs("---Rebind Socket!!---\n", stdout);
        v2_port_->stop_heartbeat();
        v2_port_->i_bind_socket(socket);
    } else {
        // A socket of any other version is closed and not bound.
        socket->close_socket();
        return;
    }
    i_answer_start(0);
    i_check_working_commands();
}

bool pu_proxy_t::i_should_inform() const {
    // Inform only when no port of either kind is bound.
    if (v2_port_ && v2_port_->i_is_binded()) return false;
    return std::none_of(v1_ports_.begin(), v1_ports_.end(), [](const auto& p) { return p->i_is_binded(); });
}

// ----- port events -----

void pu_proxy_t::on_error(uint32_t e) {
    if (closed_) return;
    // The port's error is mapped to a status, and the status event is sent with type 0.
    uint32_t status = net::port_error_status(e);
    status_event(status, 0);
    // While a login runs, or when nothing is listed, only the event goes out.
    if (commands_.empty() || logging_in_) return;
    bool device_request_seen = false;
    auto list = commands_;
    for (auto& c : list) {
        // When a listed command has low code 0x1104, every command is still failed, but no check
        // is posted to log in again.
        if ((c->header.code & 0xFFFFu) == 0x1104u) device_request_seen = true;
        i_fail_command(c, status);
    }
    if (device_request_seen) return;
    retained<pu_proxy_t*> self(this);
    net::post(strand_, [self] { self->i_check_working_commands(); });
}

void pu_proxy_t::on_cmd_close(const command_ptr& command) {
    auto it = std::find(commands_.begin(), commands_.end(), command);
    // Only the first matching entry is removed.
    if (it != commands_.end()) commands_.erase(it);
}

void pu_proxy_t::i_arm_check() {
    retained<pu_proxy_t*> self(this);
    // The timer fires once, and i_check_cmd_list arms it again at its end.
    check_timer_.start(static_cast<int32_t>(check_ms_), strand_, [self] { self->i_check_cmd_list(); });
}

void pu_proxy_t::i_check_cmd_list() {
    if (closed_) return;
    std::printf("---i_check_cmd_list : %d---\n", static_cast<int>(commands_.size()));
    std::fflush(stdout);
    uint64_t now = net::monotonic_ms();
    auto list = commands_;
    for (auto& c : list) {
        // Inactive commands are dropped from the list here.
        if (!c->active) {
            on_cmd_close(c);
            continue;
        }
        // Only hooked requests are failed for silence. With idle 300 ms and checks every 50 ms, a
        // silent request fails between about 300 and 350 ms after it was stamped.
        if (c->send_hook && now - c->time_stamp.load() > idle_ms_) i_fail_command(c, net::status_command_silent);
    }
    i_arm_check();
}

// ----- shared live streams -----

void pu_proxy_t::i_link_rtv_command(video_ptr request, PROTO_OPEN_RTV_REQ_ key) {
    if (closed_) {
        request->f_mark_linked();  // its open is answered with 0x40900104
        return;
    }
    video_ptr stream;
    for (auto& s : video_streams_)
        if (same_key(*s.get(), key)) {
            stream = s;
            break;
        }
    // The first request for a key creates its shared stream on the proxy's strand.
    if (!stream) {
        stream = net::make_counted<real_time_video_command_t>(key);
        stream->strand = strand_;
        video_streams_.push_back(stream);
    }
    // A stream that was stopped, refused or failed goes back on the list.
    if (!i_carried(stream)) i_relist(stream);
    real_time_video_command_t* r = request.get();
    retained<pu_proxy_t*> self(this);
    // The hooks capture the request's raw pointer, and the request holds the hooks itself.
    request->send_hook = [self, r](net::net_port_header_t h, net::body_ref) { self->do_rtv_request(r, h); };
    request->close_hook = [self](net::net_port_command* c) {
        self->do_rtv_close(static_cast<real_time_video_command_t*>(c));
    };
    request->f_transfer_from(stream);
    request->f_mark_linked();
}

void pu_proxy_t::i_link_rta_command(audio_ptr request, PROTO_OPEN_RTA_REQ_ key) {
    if (closed_) {
        request->running = false;
        if (auto done = request->open_done) done(PROTO_OPEN_RTA_RESP_{}, static_cast<int>(net::status_no_port));
        return;
    }
    audio_ptr stream;
    for (auto& s : audio_streams_)
        if (s->channel == key.channel) {
            stream = s;
            break;
        }
    if (!stream) {
        stream = net::make_counted<real_time_audio_command_t>(key);
        stream->strand = strand_;
        audio_streams_.push_back(stream);
    }
    // Whether the stream was carried is decided before relisting, since relisting changes the
    // answer.
    const bool check = !i_carried(stream);
    if (check) i_relist(stream);
    real_time_audio_command_t* r = request.get();
    retained<pu_proxy_t*> self(this);
    request->send_hook = [self, r](net::net_port_header_t h, net::body_ref) { self->do_rta_request(r, h); };
    request->close_hook = [self](net::net_port_command* c) {
        self->do_rta_close(static_cast<real_time_audio_command_t*>(c));
    };
    request->f_transfer_from(stream);
    // Audio runs the check at once; video has its open sent when the viewer's open request comes
    // through the send_hook.
    if (check) i_check_working_commands();
    // A stream already open answers a new viewer from its kept reply.
    stream->f_response_open(request.get());
}

void pu_proxy_t::do_rtv_request(real_time_video_command_t* request, net::net_port_header_t h) {
    video_ptr stream = request->stream;
    // The request's own code, low 16 bits, picks the action; other codes are ignored.
    switch (h.code & 0xFFFFu) {
    case device_code::key_frame:
        if (!stream) return;
        stream->request_iframe({});
        stream->f_response_iframe(request);
        break;
    case device_code::close_video:
        if (!stream) {
            // With no stream, a close is answered 0 once, since close_done is cleared before the
            // call.
            if (request->close_done) {
                auto done = std::move(request->close_done);
                request->close_done = nullptr;
                done(0);
            }
            return;
        }
        stream->f_response_close(request);
        stream->f_check_status();
        break;
    case device_code::open_video:
        if (closed_ || !stream) {
            // Answered at most once: answered is set before the callback runs.
            if (!request->answered && request->open_done) {
                request->answered = true;
                auto done = request->open_done;
                done(PROTO_OPEN_RTV_RESP_{}, static_cast<int>(net::status_no_port));
            }
            return;
        }
        stream->f_check_status();
        // Wanted again after a stop or a refusal: back in the list, so that
        // the check below sends its open to the device again.
        if (stream->running && !i_carried(stream)) i_relist(stream);
        // The check is posted so that it runs after this request's open has been handled.
        if (!stream->send_hook) {
            retained<pu_proxy_t*> self(this);
            net::post(strand_, [self] { self->i_check_working_commands(); });
        }
        stream->f_response_open(request);
        break;
    default:
        break;
    }
}

void pu_proxy_t::do_rta_request(real_time_audio_command_t* request, net::net_port_header_t h) {
    audio_ptr stream = request->stream;
    if (!stream) return;
    stream->f_check_status();
    // Wanted again after a stop or a refusal: its open goes to the device again.
    if (stream->running && !i_carried(stream)) {
        i_relist(stream);
        i_check_working_commands();
    }
    if ((h.code & 0xFFFFu) == device_code::close_audio)
        stream->f_response_close(request);
    else if ((h.code & 0xFFFFu) == device_code::open_audio)
        stream->f_response_open(request);
}

void pu_proxy_t::i_relist(const video_ptr& stream) {
    on_cmd_close(stream);  // a closed entry not yet dropped goes first
    // Each relisting builds a fresh reply callback with the stream's data and open codes.
    stream->reply_callback = stream_reply(stream, device_code::video_data, device_code::open_video);
    stream->active = true;
    commands_.push_back(stream);
}

void pu_proxy_t::i_relist(const audio_ptr& stream) {
    on_cmd_close(stream);
    stream->reply_callback = stream_reply(stream, device_code::audio_data, device_code::open_audio);
    stream->active = true;
    // An audio stream is wanted from the start; its last open's outcome no longer holds.
    stream->running = true;
    stream->answered = false;
    stream->request_kind = 0;
    stream->open_status = 0;
    stream->open_reply.reset();
    commands_.push_back(stream);
}

// Detaching the request from its stream lets the stream see that a viewer has gone.
void pu_proxy_t::do_rtv_close(real_time_video_command_t* request) { request->f_transfer_from(nullptr); }

void pu_proxy_t::do_rta_close(real_time_audio_command_t* request) { request->f_transfer_from(nullptr); }

// ----- close -----

void pu_proxy_t::i_while_close() {
    // closed_ is set first, so any strand handler reached from the callbacks below returns early.
    closed_ = true;
    check_timer_.cancel();
    retry_timer_.cancel();
    auto close_port = [](auto& port) {
        // The port events are cleared before the port closes, so closing cannot call back into the
        // proxy.
        port->evt_error = nullptr;
        port->evt_command_closed = nullptr;
        port->close();
    };
    for (auto& p : v1_ports_) close_port(p);
    if (v2_port_) close_port(v2_port_);
    v1_ports_.clear();  // each clear queued above holds its port until it ran
    v2_port_.reset();
    // Whoever still waits for an answer gets one; then every command and stream
    // lets go of its port and its callbacks.
    i_answer_start(static_cast<int>(net::status_no_port));
    // The list is moved out and emptied first, so callbacks that look it up find nothing.
    auto list = std::move(commands_);
    commands_.clear();
    for (auto& c : list) {
        // Only active commands get the failure.
        if (c->active) i_fail_command(c, net::status_no_port);
    }
    // Closing the shared streams lets them release their viewers and callbacks.
    for (auto& s : video_streams_) s->close();
    for (auto& s : audio_streams_) s->close();
    video_streams_.clear();
    audio_streams_.clear();
}
