#include "videokit_device/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace device_detail {

void run_on(const std::optional<net::strand_t>& strand, std::function<void()> f) {
    if (strand && *strand && !net::running_in(*strand))
        net::post(*strand, std::move(f));
    else
        f();
}

}  // namespace device_detail

using device_detail::run_on;

namespace {

// Calls a copy of a kit callback: the call may replace or empty the member the
// callback came from, and the copy keeps the target alive until it returned.
template <class C, class... A>
void emit_copy(C cb, A&&... a) {
    cb(std::forward<A>(a)...);
}

template <class T>
std::vector<retained<T*>> live_viewers(const std::vector<net::weak_ref<T>>& list) {
    std::vector<retained<T*>> out;
    out.reserve(list.size());
    for (const auto& w : list)
        if (auto v = w.lock()) out.push_back(std::move(v));
    return out;
}

// Calls `deliver` for each viewer still alive, in link order, holding each
// for the call. The list of viewers is gathered into `scratch`, the stream's
// own vector kept between frames, so that a frame allocates nothing; a
// delivery that reaches this stream again finds it empty and uses a new one.
template <class T, class F>
void deliver_frame(T& stream, std::vector<retained<T*>>& scratch, F deliver) {
    std::vector<retained<T*>> list = std::move(scratch);
    list.clear();
    for (const auto& w : stream.requests)
        if (auto v = w.lock()) list.push_back(std::move(v));
    for (auto& r : list) deliver(*r);
    list.clear();
    scratch = std::move(list);
}

// Removes the first entry of `viewer` and every expired entry; true when an
// entry went.
template <class T>
bool unlink_from(std::vector<net::weak_ref<T>>& list, const T* viewer) {
    bool removed = false;
    for (auto it = list.begin(); it != list.end();) {
        auto v = it->lock();
        if (!v || (!removed && v.get() == viewer)) {
            removed = true;
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

// A stream whose last viewer left: the device is told to stop it when it is
// still open there, then it leaves its port and the proxy's list.
template <class T>
void end_stream(T& stream) {
    stream.f_check_status();
    stream.close();
}

// Moves a viewer from the stream it watches (ended when it was the last
// viewer) to `next`.
template <class T>
void move_to_stream(T* viewer, const retained<T*>& next) {
    if (viewer->stream) {
        retained<T*> old = std::move(viewer->stream);
        viewer->stream.reset();
        unlink_from(old->requests, viewer);
        if (old->requests.empty()) end_stream(*old.get());
    }
    if (next) {
        viewer->stream = next;
        next->requests.push_back(net::weak_ref<T>(viewer));
    }
}

// A stream whose open the camera left unanswered up to the idle limit, though
// its connection lives: the camera is told to stop it (in case it started it
// after all), and the stream leaves its port and the proxy's list, so that a
// later open puts it back and sends it again, as after a refusal.
template <class T>
void give_up_open(T& stream, uint32_t close_code) {
    if (stream.send_hook) stream.send_hook(net::net_port_header_t{close_code, 0, 0, stream.header.serial}, nullptr);
    stream.close();
}

template <class T>
void drop_released(T& stream) {
    if (unlink_from(stream.requests, static_cast<const T*>(nullptr)) && stream.requests.empty()) end_stream(stream);
}

// A viewer released while linked: its stream drops the expired entry on the
// stream's strand (the viewer's own when the stream has none).
template <class T>
void leave_stream_later(T& viewer) {
    if (!viewer.stream) return;
    retained<T*> stream = std::move(viewer.stream);
    const std::optional<net::strand_t>& strand = stream->strand ? stream->strand : viewer.strand;
    auto drop = [stream] { stream->f_drop_released(); };
    if (strand && *strand)
        net::post(*strand, drop);
    else
        drop();
}

}  // namespace

// Live video -------------------------------------------------------------------------------------

real_time_video_command_t::real_time_video_command_t(const PROTO_OPEN_RTV_REQ_& key, open_fn open_done_cb,
                                                     frame_fn on_frame_cb)
    : channel(key.channel),
      stream_type(key.stream_type),
      video_type(key.video_type),
      open_done(std::move(open_done_cb)),
      on_frame(std::move(on_frame_cb)) {
    body = net::device_body::from(make_open_video_body(key));
    header = net::net_port_header_t{device_code::open_video, static_cast<uint32_t>(body->size()), 0, 0};
}

real_time_video_command_t::~real_time_video_command_t() { leave_stream_later(*this); }

void real_time_video_command_t::f_drop_released() { drop_released(*this); }

std::vector<retained<real_time_video_command_t*>> real_time_video_command_t::f_viewers() const {
    return live_viewers(requests);
}

void real_time_video_command_t::request_open(open_fn done) {
    auto self = net::counted_cast<real_time_video_command_t>(self_ref());
    run_on(strand, [self, done = std::move(done)]() mutable { self->do_request_open(std::move(done)); });
}

void real_time_video_command_t::request_open(open_fn done, bool wait, uint32_t wait_ms) {
    if (wait) {
        std::unique_lock lock(link_m_);
        if (!linked_) {
            std::fputs("wait for 'do_request_'\n", stdout);
            if (!link_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return linked_; })) {
                lock.unlock();
                if (done) done(PROTO_OPEN_RTV_RESP_{}, static_cast<int>(net::status_no_port));
                return;
            }
        }
    }
    request_open(std::move(done));
}

void real_time_video_command_t::f_mark_linked() {
    std::lock_guard lock(link_m_);
    linked_ = true;
    link_cv_.notify_all();
}

void real_time_video_command_t::do_request_open(open_fn done) {
    answered = false;
    open_status = 0;
    if (done) open_done = std::move(done);
    running = true;
    request_kind = 0;
    if (!stream) {
        bool linked;
        {
            std::lock_guard lock(link_m_);
            linked = linked_;
        }
        // Linked once and let go (its device proxy closed): nobody will answer.
        if (linked && open_done) {
            answered = true;
            emit_copy(open_done, PROTO_OPEN_RTV_RESP_{}, static_cast<int>(net::status_no_port));
        }
        return;
    }
    if (send_hook) {
        net::net_port_header_t h = header;
        h.code = device_code::open_video;
        h.length = 0;
        send_hook(h, nullptr);
    }
}

void real_time_video_command_t::request_iframe(done_fn done) {
    auto self = net::counted_cast<real_time_video_command_t>(self_ref());
    run_on(strand, [self, done = std::move(done)]() mutable { self->do_request_iframe(std::move(done)); });
}

void real_time_video_command_t::do_request_iframe(done_fn done) {
    iframe_done = std::move(done);
    auto b = net::device_body::from(make_key_frame_body(channel, stream_type));
    net::net_port_header_t h{device_code::key_frame, static_cast<uint32_t>(b->size()), 0, header.serial};
    request_kind = 2;
    if (send_hook) send_hook(h, b);
    open_status = 0;
}

void real_time_video_command_t::request_close(done_fn done) {
    auto self = net::counted_cast<real_time_video_command_t>(self_ref());
    run_on(strand, [self, done = std::move(done)]() mutable { self->do_request_close(std::move(done)); });
}

void real_time_video_command_t::do_request_close(done_fn done) {
    running = false;
    open_reply.reset();
    request_kind = 3;
    if (!send_hook) {
        // Nothing carries it (never linked, or linked after its proxy closed):
        // nobody else would answer.
        if (done) done(net::status_no_port);
        return;
    }
    close_done = std::move(done);
    send_hook(net::net_port_header_t{device_code::close_video, 0, 0, header.serial}, nullptr);
}

void real_time_video_command_t::f_transfer_from(const retained<real_time_video_command_t*>& new_stream) {
    move_to_stream(this, new_stream);
}

void real_time_video_command_t::f_check_status() {
    auto list = f_viewers();
    bool any = std::any_of(list.begin(), list.end(), [](const auto& r) { return r->running; });
    if (!any && running) {
        // Stopped at the device: the stream also leaves its port, so that a
        // later open is dispatched (and sent) afresh.
        do_request_close({});
        close();
    } else if (any && !running) {
        do_request_open({});
    }
}

void real_time_video_command_t::f_response_open(real_time_video_command_t* request) {
    if (!request || request->answered) return;
    if (open_status == 0 && open_reply) {
        PROTO_OPEN_RTV_RESP_ r;
        parse_open_video_reply(open_reply->text(), &r);
        request->request_kind = 1;
        request->answered = true;
        if (request->open_done) emit_copy(request->open_done, r, 0);
    } else if (open_status != 0) {
        request->answered = true;
        if (request->open_done) emit_copy(request->open_done, PROTO_OPEN_RTV_RESP_{}, open_status);
    }
}

void real_time_video_command_t::f_response_close(real_time_video_command_t* request) {
    if (!request) return;
    done_fn done = std::move(request->close_done);
    request->close_done = nullptr;
    if (done) done(0);
}

void real_time_video_command_t::f_response_iframe(real_time_video_command_t* request) {
    if (!request) return;
    request_kind = 1;
    request->request_kind = 1;
    if (!send_hook && request->active && request->stream) {
        // The key-frame request went nowhere: the stream has no connection.
        if (request->iframe_done) emit_copy(request->iframe_done, net::status_no_port);
        return;
    }
    if (request->iframe_done) emit_copy(request->iframe_done, 0u);
}

void real_time_video_command_t::f_parse_open_response(net::net_port_header_t h, const net::body_ref& b) {
    open_reply.reset();
    if (h.status == 0) {
        if (b) open_reply = b;
        request_kind = 1;
    } else {
        // Not open at the device: the stream leaves its port; a viewer that
        // opens again has it sent again.
        running = false;
        close();
    }
    open_status = static_cast<int32_t>(h.status);
    auto list = f_viewers();
    for (auto& r : list)
        if (!r->answered) f_response_open(r.get());
}

void real_time_video_command_t::f_transfer_data(net::net_port_header_t h, const net::body_ref& b) {
    PROTO_FRAME_DATA_ record;
    std::unique_ptr<uint8_t[]> block;
    if (!package_frame(h, b ? b->data() : nullptr, b ? b->size() : 0, 1, static_cast<uint16_t>(channel),
                       static_cast<uint16_t>(stream_type), system_milliseconds(), record, block,
                       b ? b->room_in_front(net::frame_header_room) : nullptr)) {
        ++frames_dropped_;
        return;
    }
    // The record lives only during this call: the frame function runs right here.
    deliver_frame(*this, delivering_, [&](real_time_video_command_t& r) {
        if (r.running && r.on_frame) frame_fn(r.on_frame).i_call(&record, 0);
    });
}

void real_time_video_command_t::f_transfer_error(uint32_t status) {
    if (request_kind == 0) {
        running = false;
        open_status = static_cast<int32_t>(status);
        open_reply.reset();
        if (status == net::status_command_silent) give_up_open(*this, device_code::close_video);
    }
    auto list = f_viewers();
    for (auto& r : list) {
        if (!r->active) return;
        switch (r->request_kind) {
        case 3: {
            done_fn done = std::move(r->close_done);
            r->close_done = nullptr;
            if (done) done(status);
            break;
        }
        case 1:
            if (r->running && r->on_frame) emit_copy(r->on_frame, nullptr, static_cast<int>(status));
            break;
        case 0:
            f_response_open(r.get());
            break;
        default:
            break;
        }
    }
    if ((request_kind == 0 || request_kind == 3) && requests.empty()) close();
}

// Live audio -------------------------------------------------------------------------------------

real_time_audio_command_t::real_time_audio_command_t(const PROTO_OPEN_RTA_REQ_& key, open_fn open_done_cb,
                                                     frame_fn on_frame_cb)
    : channel(key.channel), open_done(std::move(open_done_cb)), on_frame(std::move(on_frame_cb)) {
    body = net::device_body::from(make_open_audio_body(key.channel));
    header = net::net_port_header_t{device_code::open_audio, static_cast<uint32_t>(body->size()), 0, 0};
}

real_time_audio_command_t::~real_time_audio_command_t() { leave_stream_later(*this); }

void real_time_audio_command_t::f_drop_released() { drop_released(*this); }

std::vector<retained<real_time_audio_command_t*>> real_time_audio_command_t::f_viewers() const {
    return live_viewers(requests);
}

void real_time_audio_command_t::request_open() {
    auto self = net::counted_cast<real_time_audio_command_t>(self_ref());
    run_on(strand, [self] {
        self->running = true;
        // No longer closing: a failure of the stream reaches the listener as
        // a failure of its sound once its open was answered, else as the answer.
        self->request_kind = self->answered ? 1 : 0;
        if (self->stream && self->send_hook) {
            net::net_port_header_t h = self->header;
            h.code = device_code::open_audio;
            h.length = 0;
            self->send_hook(h, nullptr);
        }
    });
}

void real_time_audio_command_t::request_close(done_fn done) {
    auto self = net::counted_cast<real_time_audio_command_t>(self_ref());
    run_on(strand, [self, done = std::move(done)]() mutable {
        self->running = false;
        if (!self->send_hook) {
            // Nothing carries it: answered here, as nobody else would.
            self->request_kind = 0;
            self->close();
            if (done) done(net::status_no_port);
            return;
        }
        self->close_done = std::move(done);
        self->request_kind = 2;
        self->send_hook(net::net_port_header_t{device_code::close_audio, 0, 0, self->header.serial}, nullptr);
    });
}

void real_time_audio_command_t::f_transfer_from(const retained<real_time_audio_command_t*>& new_stream) {
    move_to_stream(this, new_stream);
}

void real_time_audio_command_t::f_check_status() {
    auto list = f_viewers();
    bool any = std::any_of(list.begin(), list.end(), [](const auto& r) { return r->running; });
    if (!any && running) {
        running = false;
        request_kind = 2;
        if (send_hook) send_hook(net::net_port_header_t{device_code::close_audio, 0, 0, header.serial}, nullptr);
        close();  // leaves its port: a later open is sent afresh
    } else if (any && !running) {
        running = true;
    }
}

void real_time_audio_command_t::f_response_open(real_time_audio_command_t* request) {
    if (!request || request->answered) return;
    if (open_status == 0 && open_reply) {
        PROTO_OPEN_RTA_RESP_ r;
        parse_open_audio_reply(open_reply->text(), &r);
        request->request_kind = 1;
        request->answered = true;
        if (request->open_done) emit_copy(request->open_done, r, 0);
    } else if (open_status != 0) {
        request->answered = true;
        if (request->open_done) emit_copy(request->open_done, PROTO_OPEN_RTA_RESP_{}, open_status);
    }
}

void real_time_audio_command_t::f_response_close(real_time_audio_command_t* request) {
    request_kind = 0;
    if (!request) return;
    done_fn done = std::move(request->close_done);
    request->close_done = nullptr;
    if (done) done(0);
}

void real_time_audio_command_t::f_parse_open_response(net::net_port_header_t h, const net::body_ref& b) {
    open_reply.reset();
    if (h.status == 0 && b) {
        open_reply = b;
        request_kind = 1;
    } else if (h.status != 0) {
        // Refused: not open at the device. The stream leaves its port, and a
        // listener that opens later has it sent again.
        running = false;
        close();
    }
    open_status = static_cast<int32_t>(h.status);
    auto list = f_viewers();
    for (auto& r : list) {
        if (!r->answered) {
            f_response_open(r.get());
        } else if (h.status != 0 && r->running && r->on_frame) {
            // Started again after a stop, with its open answered long ago: the
            // refusal reaches it as a failure of its sound.
            emit_copy(r->on_frame, nullptr, static_cast<int>(h.status));
        }
    }
}

void real_time_audio_command_t::f_transfer_data(net::net_port_header_t h, const net::body_ref& b) {
    PROTO_FRAME_DATA_ record;
    std::unique_ptr<uint8_t[]> block;
    if (!package_frame(h, b ? b->data() : nullptr, b ? b->size() : 0, 4, static_cast<uint16_t>(channel), 0,
                       system_milliseconds(), record, block, b ? b->room_in_front(net::frame_header_room) : nullptr))
        return;
    // Also the all-zero record of a message without a body gets its audio frame type.
    set_audio_frame_type(record);
    deliver_frame(*this, delivering_, [&](real_time_audio_command_t& r) {
        if (r.running && r.on_frame) frame_fn(r.on_frame).i_call(&record, static_cast<int>(h.status));
    });
}

void real_time_audio_command_t::f_transfer_error(uint32_t status) {
    if (request_kind == 0) {
        running = false;
        open_status = static_cast<int32_t>(status);
        if (status == net::status_command_silent) give_up_open(*this, device_code::close_audio);
    }
    auto list = f_viewers();
    for (auto& r : list) {
        if (!r->active) return;
        switch (r->request_kind) {
        case 2: {
            done_fn done = std::move(r->close_done);
            r->close_done = nullptr;
            if (done) done(status);
            break;
        }
        case 1:
            if (r->running && r->on_frame) emit_copy(r->on_frame, nullptr, static_cast<int>(status));
            break;
        case 0: {
            open_fn done = std::move(r->open_done);
            r->open_done = nullptr;
            if (done) done(PROTO_OPEN_RTA_RESP_{}, static_cast<int>(status));
            break;
        }
        default:
            break;
        }
    }
    if ((request_kind == 0 || request_kind == 2) && requests.empty()) close();
}

// Talk-back --------------------------------------------------------------------------------------

namespace {

// A reply callback that reaches the command while it lives and does nothing after.
template <class T>
net::net_port_command::reply_fn weak_reply(const retained<T*>& cmd) {
    net::weak_ref<T> weak = cmd;
    return [weak](net::net_port_header_t h, net::body_ref b) {
        if (auto self = weak.lock()) self->f_parse_response(h, b);
    };
}

}  // namespace

retained<talk_command_t*> talk_command_t::create(const PROTO_TALK_REQ_& req, done_fn open_done) {
    auto cmd = net::make_counted<talk_command_t>(make_tag{}, req, std::move(open_done));
    cmd->reply_callback = weak_reply(cmd);
    return cmd;
}

talk_command_t::talk_command_t(make_tag, const PROTO_TALK_REQ_& req, done_fn open_done_cb)
    : open_done(std::move(open_done_cb)) {
    body = net::device_body::from(make_talk_body(req));
    header = net::net_port_header_t{device_code::open_talk, static_cast<uint32_t>(body->size()), 0, 0};
}

void talk_command_t::request_send(const PROTO_FRAME_DATA_& frame) {
    if (!frame.data || frame.length == 0) return;
    // Copy the frame now: the caller's record is only valid during this call.
    auto payload = net::device_body::from(frame.data, frame.length);
    PROTO_FRAME_HEAD_ head = frame.head;
    auto self = net::counted_cast<talk_command_t>(self_ref());
    run_on(strand, [self, payload, head] {
        if (!self->active || !self->send_hook) return;
        net::body_ref b = payload;
        if (self->header.serial != 0) {
            b = std::make_shared<net::device_body>(payload->size() + sizeof head);
            std::memcpy(b->data(), &head, sizeof head);
            std::memcpy(b->data() + sizeof head, payload->data(), payload->size());
        }
        self->send_request(net::net_port_header_t{device_code::talk_data, static_cast<uint32_t>(b->size()), 0,
                                                  self->header.serial},
                           b);
    });
}

void talk_command_t::request_close(done_fn done) {
    auto self = net::counted_cast<talk_command_t>(self_ref());
    run_on(strand, [self, done = std::move(done)]() mutable {
        self->close_done = std::move(done);
        if (!self->active || !self->send_hook) {
            done_fn cb = std::move(self->close_done);
            self->close_done = nullptr;
            if (cb) cb(static_cast<int>(net::status_no_port));
            return;
        }
        self->request_kind = 2;
        self->send_request(net::net_port_header_t{device_code::close_talk, 0, 0, self->header.serial}, nullptr);
    });
}

// The open is answered exactly once, whatever came first: its reply, a close
// asked while it was still opening, the close's reply or an error.
void talk_command_t::f_answer_open(int status) {
    done_fn cb = std::move(open_done);
    open_done = nullptr;
    if (cb) cb(status);
}

void talk_command_t::f_answer_close(int status) {
    done_fn cb = std::move(close_done);
    close_done = nullptr;
    if (cb) cb(status);
}

void talk_command_t::f_parse_response(net::net_port_header_t h, const net::body_ref&) {
    if (!active) return;
    if (h.status != 0) return f_parse_error(h.status);
    uint32_t kind = h.code & 0xFFFFu;
    if (kind == device_code::close_talk) {
        close();
        // Closed before the camera answered the open: that open is over too.
        f_answer_open(static_cast<int>(net::status_no_port));
        f_answer_close(0);
    } else if (kind == device_code::open_talk) {
        // A close asked meanwhile keeps its state: its own reply ends the command.
        if (request_kind == 0) request_kind = 1;
        f_answer_open(0);  // a repeated open reply finds nobody to answer
    }
}

void talk_command_t::f_parse_error(uint32_t status) {
    close();
    f_answer_open(static_cast<int>(status));  // still opening, or closed while opening
    if (request_kind == 2) f_answer_close(static_cast<int>(status));
}

// Device information -----------------------------------------------------------------------------

retained<get_device_info_command_t*> get_device_info_command_t::create(done_fn done) {
    auto cmd = net::make_counted<get_device_info_command_t>(make_tag{}, std::move(done));
    cmd->reply_callback = weak_reply(cmd);
    return cmd;
}

get_device_info_command_t::get_device_info_command_t(make_tag, done_fn done_cb) : done(std::move(done_cb)) {
    body = net::device_body::from(make_device_info_body());
    header = net::net_port_header_t{device_code::device_info, static_cast<uint32_t>(body->size()), 0, 0};
}

void get_device_info_command_t::f_parse_response(net::net_port_header_t h, const net::body_ref& b) {
    if (answered_) return;
    answered_ = true;
    PROTO_DEV_INFO_RESP_ record;
    if (b) parse_device_info_reply(b->size() ? b->text() : nullptr, record);
    // Keep this command alive while it closes and answers.
    auto self = self_ref();
    close();
    done_fn cb = std::move(done);
    done = nullptr;
    if (cb) cb(record, static_cast<int>(h.status));
}
