// The live video, live audio, talk-back and device information commands.
//
// A live stream class plays two roles: the shared stream (one per key, carried
// by a port) and the application request (one per viewer, linked to a stream,
// never put on a port). Stream operations (the f_ members) run on the strand of
// the device's ports; the caller-side requests post onto that strand when the
// command has been given one.
//
// A viewer holds its stream counted; a stream holds its viewers weakly, so a
// viewer may be released on any thread: its entry expires, and the stream drops
// it (and closes itself when none is left) on its own strand.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

#include "videokit_device/command.h"
#include "videokit_device/media_records.h"

namespace device_detail {
// Runs f on the strand when one is set and the caller is elsewhere, else at once.
void run_on(const std::optional<net::strand_t>& strand, std::function<void()> f);
}  // namespace device_detail

class real_time_video_command_t : public net::net_port_command {
public:
    using open_fn = bas::callback<void(PROTO_OPEN_RTV_RESP_, int)>;
    using frame_fn = bas::callback<void(PROTO_FRAME_DATA_*, int)>;
    using done_fn = bas::callback<void(unsigned int)>;

    real_time_video_command_t(const PROTO_OPEN_RTV_REQ_& key, open_fn open_done = {}, frame_fn on_frame = {});
    ~real_time_video_command_t() override;

    int32_t request_kind = 0;  // 0 open asked, 1 answered or idle, 2 key frame asked, 3 close asked
    int32_t channel;
    int32_t stream_type;
    int32_t video_type;
    bool running = false;
    int32_t open_status = 0;
    bool answered = false;
    net::body_ref open_reply;
    retained<real_time_video_command_t*> stream;
    std::vector<net::weak_ref<real_time_video_command_t>> requests;
    open_fn open_done;
    frame_fn on_frame;
    done_fn iframe_done;
    done_fn close_done;

    // Caller side.
    void request_open(open_fn done);
    // With `wait`, first waits (at most `wait_ms`) until the request has been
    // linked to a stream; when it is not linked by then, `done` gets
    // 0x40900104 and nothing is asked.
    void request_open(open_fn done, bool wait, uint32_t wait_ms);
    // Marks the request as linked (by whoever links it) and wakes a waiting open.
    void f_mark_linked();
    void request_iframe(done_fn done);
    void request_close(done_fn done);

    // Stream side, on the strand.
    void f_transfer_from(const retained<real_time_video_command_t*>& new_stream);
    void f_check_status();
    void f_response_open(real_time_video_command_t* request);
    void f_response_close(real_time_video_command_t* request);
    void f_response_iframe(real_time_video_command_t* request);
    void f_parse_open_response(net::net_port_header_t header, const net::body_ref& body);
    void f_transfer_data(net::net_port_header_t header, const net::body_ref& body);
    void f_transfer_error(uint32_t status);
    // Drops the entries of released viewers; closes the stream when none is left.
    void f_drop_released();
    // The viewers still alive, in link order.
    std::vector<retained<real_time_video_command_t*>> f_viewers() const;

    uint64_t frames_dropped() const { return frames_dropped_; }

private:
    std::vector<retained<real_time_video_command_t*>> delivering_;  // the viewers of the frame in delivery
    void do_request_open(open_fn done);
    std::mutex link_m_;
    std::condition_variable link_cv_;
    bool linked_ = false;
    void do_request_iframe(done_fn done);
    void do_request_close(done_fn done);
    uint64_t frames_dropped_ = 0;
};

class real_time_audio_command_t : public net::net_port_command {
public:
    using open_fn = bas::callback<void(PROTO_OPEN_RTA_RESP_, int)>;
    using frame_fn = bas::callback<void(PROTO_FRAME_DATA_*, int)>;
    using done_fn = bas::callback<void(unsigned int)>;

    real_time_audio_command_t(const PROTO_OPEN_RTA_REQ_& key, open_fn open_done = {}, frame_fn on_frame = {});
    ~real_time_audio_command_t() override;

    int32_t request_kind = 0;  // 0 open asked, 1 open answered, 2 close asked
    int32_t channel;
    bool running = true;
    bool answered = false;
    net::body_ref open_reply;
    retained<real_time_audio_command_t*> stream;
    std::vector<net::weak_ref<real_time_audio_command_t>> requests;
    int32_t open_status = 0;
    open_fn open_done;
    frame_fn on_frame;
    done_fn close_done;

    void request_open();
    void request_close(done_fn done);

    void f_transfer_from(const retained<real_time_audio_command_t*>& new_stream);
    void f_check_status();
    void f_response_open(real_time_audio_command_t* request);
    void f_response_close(real_time_audio_command_t* request);
    void f_parse_open_response(net::net_port_header_t header, const net::body_ref& body);
    void f_transfer_data(net::net_port_header_t header, const net::body_ref& body);
    void f_transfer_error(uint32_t status);
    void f_drop_released();
    std::vector<retained<real_time_audio_command_t*>> f_viewers() const;

private:
    std::vector<retained<real_time_audio_command_t*>> delivering_;  // the viewers of the frame in delivery
};

class talk_command_t : public net::net_port_command {
    struct make_tag {
        explicit make_tag() = default;
    };

public:
    using done_fn = bas::callback<void(int)>;

    // A new command whose reply callback reaches it through a weak reference.
    static retained<talk_command_t*> create(const PROTO_TALK_REQ_& req, done_fn open_done);
    talk_command_t(make_tag, const PROTO_TALK_REQ_& req, done_fn open_done);

    done_fn open_done;
    done_fn close_done;
    int32_t request_kind = 0;  // 0 open asked, 1 open, 2 close asked

    // Caller side: one encoded frame; `length` is the payload length (see PROTO_FRAME_DATA_).
    void request_send(const PROTO_FRAME_DATA_& frame);
    void request_close(done_fn done);

    void f_parse_response(net::net_port_header_t header, const net::body_ref& body);
    void f_parse_error(uint32_t status);

private:
    // Each answers its callback once and empties it.
    void f_answer_open(int status);
    void f_answer_close(int status);
};

class get_device_info_command_t : public net::net_port_command {
    struct make_tag {
        explicit make_tag() = default;
    };

public:
    using done_fn = bas::callback<void(PROTO_DEV_INFO_RESP_, int)>;

    // A new command whose reply callback reaches it through a weak reference.
    static retained<get_device_info_command_t*> create(done_fn done);
    get_device_info_command_t(make_tag, done_fn done);
    done_fn done;

    void f_parse_response(net::net_port_header_t header, const net::body_ref& body);

private:
    bool answered_ = false;
};
