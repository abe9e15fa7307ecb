// The device protocol against the camera peer over loopback: a test rig logs in
// (a plain blocking exchange written here), binds the socket to a command port
// and plays the part of the device proxy where the commands need an owner.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <speex/speex.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "peers_camera/camera_peer.h"
#include "videokit_device/commands.h"
#include "videokit_device/heartbeat.h"
#include "videokit_device/login_message.h"
#include "videokit_device/records.h"
#include "videokit_device/settings.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Collects values from kit threads; tests wait on it with a bounded timeout.
template <class T>
class Log {
public:
    void add(T v) {
        {
            std::lock_guard<std::mutex> l(m_);
            items_.push_back(std::move(v));
        }
        cv_.notify_all();
    }
    bool wait_size(size_t n, std::chrono::milliseconds t = 10s) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, t, [&] { return items_.size() >= n; });
    }
    std::vector<T> items() {
        std::lock_guard<std::mutex> l(m_);
        return items_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<T> items_;
};

struct Frame {
    PROTO_FRAME_HEAD_ head{};
    uint32_t length = 0;
    int status = 0;
    bool null_record = false;
    std::string bytes;
};

// Logs in over a blocking socket; returns the protocol version or 0.
int blocking_login(tcp::socket& s, uint16_t port, const peers::camera::CameraSettings& cs) {
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    auth_info_t info;
    copy_text_field(info.user_name, cs.user_name.c_str());
    copy_text_field(info.password, cs.password.c_str());
    copy_text_field(info.sn, cs.serial.c_str());
    std::string text = build_login_message(info);
    authenticate::zr_protocol_header_t h{device_code::login, static_cast<uint32_t>(text.size()), 0};
    h.transfer();
    asio::write(s, std::array<asio::const_buffer, 2>{asio::buffer(&h, 12), asio::buffer(text)});
    authenticate::zr_protocol_header_t r;
    asio::read(s, asio::buffer(&r, 12));
    r.transfer();
    if (r.status != 0 || r.length > 511) return 0;
    std::string body(r.length, '\0');
    if (r.length) asio::read(s, asio::buffer(body));
    auto at = body.find("<Ver>");
    if (at == std::string::npos || body[at + 5] == '1') return 1;
    return 2;
}

template <class P>
class Rig {
public:
    using port_t = pu_proxy_tt<P>;

    explicit Rig(peers::camera::CameraSettings cs = {}) : guard_(asio::make_work_guard(io_)), strand_(asio::make_strand(io_)) {
        cs.protocol_version = P::header_size() == 16 ? 2 : 1;
        peer = std::make_unique<peers::camera::CameraPeer>(cs);
        started = peer->start();
        for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
    }

    ~Rig() {
        if (port) {
            on_strand([&] { port->close(); });
        }
        on_strand([&] {
            video_streams_.clear();
            audio_streams_.clear();
        });
        port.reset();
        guard_.reset();
        io_.stop();
        for (auto& t : workers_) t.join();
        peer->stop();
    }

    bool connect() {
        tcp::socket s(io_);
        int version = blocking_login(s, peer->port(), peer->settings());
        if (version != (P::header_size() == 16 ? 2 : 1)) return false;
        port = std::make_shared<port_t>(io_);
        port->open(strand_);
        port->evt_error = [this](uint32_t e) { errors.add(e); fail_all(e); };
        port->evt_command_closed = [this](net::command_ptr c) { closed.add(c->header.code); };
        port->bind_socket(std::move(s));
        return true;
    }

    // Runs f on the port strand and waits for it.
    template <class F>
    void on_strand(F f) {
        std::promise<void> done;
        asio::post(strand_, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Puts a command on the port and sends it, as the device proxy does.
    void dispatch(const net::command_ptr& cmd) {
        on_strand([&] { i_dispatch(cmd); });
    }

    // Links a viewer to the shared stream of its key, as the device proxy does.
    void link_video(const std::shared_ptr<real_time_video_command_t>& req) {
        on_strand([&] {
            req->strand = strand_;
            std::shared_ptr<real_time_video_command_t> stream;
            for (auto& s : video_streams_)
                if (s->channel == req->channel && s->stream_type == req->stream_type && s->video_type == req->video_type)
                    stream = s;
            if (!stream) {
                stream = std::make_shared<real_time_video_command_t>(
                    PROTO_OPEN_RTV_REQ_{req->channel, req->stream_type, req->video_type});
                stream->strand = strand_;
                std::weak_ptr<real_time_video_command_t> weak = stream;
                stream->reply_callback = [weak](net::net_port_header_t h, net::body_ref b) {
                    auto s = weak.lock();
                    if (!s) return;
                    if (h.status > 0x409000FFu) s->f_transfer_error(h.status);
                    else if ((h.code & 0xFFFF) == device_code::video_data) s->f_transfer_data(h, b);
                    else if ((h.code & 0xFFFF) == device_code::open_video) s->f_parse_open_response(h, b);
                };
                video_streams_.push_back(stream);
            }
            real_time_video_command_t* r = req.get();
            req->send_hook = [this, r](net::net_port_header_t h, net::body_ref) {
                auto& s = r->stream;
                if (!s) return;
                switch (h.code & 0xFFFF) {
                case device_code::close_video:
                    s->f_response_close(r);
                    s->f_check_status();
                    break;
                case device_code::open_video:
                    s->f_check_status();
                    if (!s->send_hook) i_dispatch(s);
                    s->f_response_open(r);
                    break;
                default:
                    break;
                }
            };
            req->f_transfer_from(stream);
        });
    }

    void link_audio(const std::shared_ptr<real_time_audio_command_t>& req) {
        on_strand([&] {
            req->strand = strand_;
            auto stream = std::make_shared<real_time_audio_command_t>(PROTO_OPEN_RTA_REQ_{req->channel});
            std::weak_ptr<real_time_audio_command_t> weak = stream;
            stream->reply_callback = [weak](net::net_port_header_t h, net::body_ref b) {
                auto s = weak.lock();
                if (!s) return;
                if (h.status > 0x409000FFu) s->f_transfer_error(h.status);
                else if ((h.code & 0xFFFF) == device_code::audio_data) s->f_transfer_data(h, b);
                else if ((h.code & 0xFFFF) == device_code::open_audio) s->f_parse_open_response(h, b);
            };
            audio_streams_.push_back(stream);
            req->f_transfer_from(stream);
            i_dispatch(stream);
        });
    }

    std::unique_ptr<peers::camera::CameraPeer> peer;
    bool started = false;
    std::shared_ptr<port_t> port;
    Log<uint32_t> errors;
    Log<uint32_t> closed;

private:
    void i_dispatch(const net::command_ptr& cmd) {
        if (!port->i_is_binded()) return;
        port->i_add_command(cmd);
        commands_.push_back(cmd);
        cmd->time_stamp = net::monotonic_seconds();
        cmd->send_hook(cmd->header, cmd->body);
    }

    // A port error fails every command the rig carries, as the proxy does.
    void fail_all(uint32_t e) {
        net::net_port_header_t h{0, 0, net::port_error_status(e), 0};
        auto list = std::move(commands_);
        for (auto& c : list)
            if (c->active && c->reply_callback) c->reply_callback(h, nullptr);
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    net::strand_t strand_;
    std::vector<std::thread> workers_;
    std::vector<net::command_ptr> commands_;
    std::vector<std::shared_ptr<real_time_video_command_t>> video_streams_;
    std::vector<std::shared_ptr<real_time_audio_command_t>> audio_streams_;
};

peers::camera::CameraSettings fast_camera() {
    peers::camera::CameraSettings s;
    s.video_frames = 6;
    s.video_interval_ms = 5;
    s.audio_interval_ms = 5;
    return s;
}

// Timing settings scaled down for the tests (restored afterwards).
class ScaledTiming {
public:
    ScaledTiming(uint32_t interval_ms, uint32_t silence_ms) : saved_(device_settings()) {
        device_settings_t s = saved_;
        s.heartbeat_interval_ms = interval_ms;
        s.heartbeat_silence_ms = silence_ms;
        set_device_settings(s);
    }
    ~ScaledTiming() { set_device_settings(saved_); }

private:
    device_settings_t saved_;
};

template <class P>
void three_quick_commands_answered_in_order() {
    Rig<P> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> order;
    std::vector<std::shared_ptr<get_device_info_command_t>> cmds;
    for (int i = 0; i < 3; ++i) {
        cmds.push_back(std::make_shared<get_device_info_command_t>([&order, i](PROTO_DEV_INFO_RESP_ r, int status) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(r.total_channel, 2u);
            order.add(i);
        }));
    }
    for (auto& c : cmds) rig.dispatch(c);
    ASSERT_TRUE(order.wait_size(3));
    EXPECT_EQ(order.items(), (std::vector<int>{0, 1, 2}));
    auto st = rig.peer->stats();
    ASSERT_EQ(st.received.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(st.received[i].code, 0x0502u);
        EXPECT_EQ(st.received[i].length, 105u);
        EXPECT_EQ(st.received[i].serial, P::header_size() == 16 ? i + 1 : 0u);  // serials from 1 on protocol 2
    }
    ASSERT_TRUE(rig.closed.wait_size(3));  // each one-shot command leaves the port once answered
}

TEST(DevicePeerTest, ThreeQuickCommandsAnsweredInOrderV1) { three_quick_commands_answered_in_order<zr_v1_protocol>(); }
TEST(DevicePeerTest, ThreeQuickCommandsAnsweredInOrderV2) { three_quick_commands_answered_in_order<zr_v2_protocol>(); }

template <class P>
void bad_header_gives_port_error_one() {
    Rig<P> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> answers;
    auto talk = std::make_shared<talk_command_t>(PROTO_TALK_REQ_{0, 2, 8000, 1}, [&](int s) { answers.add(s); });
    rig.dispatch(talk);
    ASSERT_TRUE(answers.wait_size(1));
    size_t queued = 0;
    rig.on_strand([&] { queued = rig.port->queued_commands(); });
    EXPECT_EQ(queued, 1u);
    rig.peer->send_bad_header();
    ASSERT_TRUE(rig.errors.wait_size(1));
    EXPECT_EQ(rig.errors.items()[0], 1u);
    EXPECT_EQ(net::port_error_status(1), 0x40900106u);
    bool bound = true;
    rig.on_strand([&] {
        queued = rig.port->queued_commands();
        bound = rig.port->i_is_binded();
    });
    EXPECT_EQ(queued, 0u);
    EXPECT_FALSE(bound);
    EXPECT_FALSE(talk->active);  // the open talk-back ended with the error, without a callback
    EXPECT_EQ(answers.items().size(), 1u);
    EXPECT_TRUE(rig.peer->wait_for([](const auto& s) { return s.closed_connections == 1; }));
}

TEST(DevicePeerTest, BadHeaderGivesPortErrorOneV1) { bad_header_gives_port_error_one<zr_v1_protocol>(); }
TEST(DevicePeerTest, BadHeaderGivesPortErrorOneV2) { bad_header_gives_port_error_one<zr_v2_protocol>(); }

TEST(DevicePeerTest, HeartbeatsKeepAnAnsweringDeviceAndCloseASilentOne) {
    ScaledTiming timing(100, 600);  // 10 s and 60 s, scaled by 1/100
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    // Answered heartbeats: the connection outlives the silence limit.
    ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.heartbeats >= 8; }, 5s));
    EXPECT_TRUE(rig.errors.items().empty());
    // From now on nothing is answered: the seventh tick after the last good reply closes it.
    rig.peer->set_silent(true);
    const int before = rig.peer->stats().heartbeats;
    ASSERT_TRUE(rig.errors.wait_size(1, 5s));
    EXPECT_EQ(rig.errors.items()[0], 89u);
    EXPECT_EQ(net::port_error_status(89), 0x4090015Eu);
    ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.closed_connections == 1; }));
    const int silent_ticks = rig.peer->stats().heartbeats - before;
    // Six unanswered requests reach the device; the seventh tick closes instead of sending.
    EXPECT_GE(silent_ticks, 5);
    EXPECT_LE(silent_ticks, 7);
    for (const auto& m : rig.peer->stats().received) EXPECT_EQ(m.code, 0x0A01u);
}

TEST(DevicePeerTest, HeartbeatReplyWithBadStatusCountsAsSilence) {
    ScaledTiming timing(50, 300);
    Rig<zr_v1_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    rig.peer->set_heartbeat_status(1);
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.errors.wait_size(1, 5s));
    EXPECT_EQ(rig.errors.items()[0], 89u);
    int hb = rig.peer->stats().heartbeats;
    EXPECT_GE(hb, 5);
    EXPECT_LE(hb, 7);
}

std::pair<int, int> decode_size(const std::string& au) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    pkt->data = reinterpret_cast<uint8_t*>(const_cast<char*>(au.data()));
    pkt->size = static_cast<int>(au.size());
    AVFrame* f = av_frame_alloc();
    std::pair<int, int> size{0, 0};
    if (avcodec_send_packet(ctx, pkt) >= 0) {
        avcodec_send_packet(ctx, nullptr);
        if (avcodec_receive_frame(ctx, f) >= 0) size = {f->width, f->height};
    }
    av_frame_free(&f);
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return size;
}

template <class P>
void live_video_frames_and_shared_stream() {
    Rig<P> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<PROTO_OPEN_RTV_RESP_> opened1, opened2;
    Log<Frame> frames1, frames2;
    auto on_frame = [](Log<Frame>& log) {
        return [&log](PROTO_FRAME_DATA_* rec, int status) {
            Frame f;
            f.status = status;
            f.null_record = rec == nullptr;
            if (rec) {
                f.head = rec->head;
                f.length = rec->length;
                f.bytes.assign(static_cast<const char*>(rec->data), rec->length);
            }
            log.add(std::move(f));
        };
    };
    const PROTO_OPEN_RTV_REQ_ key{0, 1, 0};
    auto v1 = std::make_shared<real_time_video_command_t>(
        key, [&](PROTO_OPEN_RTV_RESP_ r, int s) { EXPECT_EQ(s, 0); opened1.add(r); }, on_frame(frames1));
    rig.link_video(v1);
    v1->request_open({});
    ASSERT_TRUE(opened1.wait_size(1));
    EXPECT_EQ(opened1.items()[0].image_width, 160);
    EXPECT_EQ(opened1.items()[0].image_height, 96);
    ASSERT_TRUE(frames1.wait_size(3));

    // A second viewer of the same key is answered from the kept reply.
    auto v2 = std::make_shared<real_time_video_command_t>(
        key, [&](PROTO_OPEN_RTV_RESP_ r, int s) { EXPECT_EQ(s, 0); opened2.add(r); }, on_frame(frames2));
    rig.link_video(v2);
    v2->request_open({});
    ASSERT_TRUE(opened2.wait_size(1));
    EXPECT_EQ(opened2.items()[0].image_width, 160);
    ASSERT_TRUE(frames2.wait_size(2));
    EXPECT_EQ(rig.peer->stats().video_opens, 1);

    // The frames are real H.264 in frame records.
    auto f = frames1.items();
    const Frame& first = f[0];
    EXPECT_EQ(first.head.media_kind, 1);
    EXPECT_EQ(first.head.channel, 0);
    EXPECT_EQ(first.head.stream_type, 1);
    EXPECT_EQ(first.head.frame_type, 0);  // the stream starts with a key frame
    EXPECT_EQ(first.length, first.bytes.size());
    EXPECT_EQ(0, std::memcmp(&first.head, first.bytes.data(), 16));
    std::string payload = first.bytes.substr(16);
    EXPECT_EQ(payload, rig.peer->video_frames()[0]);
    EXPECT_EQ(decode_size(payload), std::make_pair(160, 96));
    EXPECT_EQ(f[1].head.frame_type, 1);
    EXPECT_GT(f[1].head.time_ms, 1600000000000ull);

    // The last viewer's close makes the stream close to the device.
    Log<unsigned> closes;
    v1->request_close([&](unsigned s) { closes.add(s); });
    ASSERT_TRUE(closes.wait_size(1));
    EXPECT_EQ(rig.peer->stats().video_closes, 0);
    v2->request_close([&](unsigned s) { closes.add(s); });
    ASSERT_TRUE(closes.wait_size(2));
    EXPECT_EQ(closes.items(), (std::vector<unsigned>{0, 0}));
    EXPECT_TRUE(rig.peer->wait_for([](const auto& s) { return s.video_closes == 1; }));
    rig.on_strand([&] {
        v1->f_transfer_from(nullptr);
        v2->f_transfer_from(nullptr);
    });
}

TEST(DevicePeerTest, LiveVideoSharedStreamV1) { live_video_frames_and_shared_stream<zr_v1_protocol>(); }
TEST(DevicePeerTest, LiveVideoSharedStreamV2) { live_video_frames_and_shared_stream<zr_v2_protocol>(); }

TEST(DevicePeerTest, RefusedOpenReachesEveryWaitingViewer) {
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    rig.peer->set_refuse_streams(7);
    rig.peer->set_reply_delay(100ms);  // both viewers wait for the same reply
    ASSERT_TRUE(rig.connect());
    Log<int> statuses;
    const PROTO_OPEN_RTV_REQ_ key{0, 1, 0};
    auto open_cb = [&](PROTO_OPEN_RTV_RESP_ r, int s) {
        EXPECT_EQ(r.image_width, 0);
        statuses.add(s);
    };
    auto v1 = std::make_shared<real_time_video_command_t>(key, open_cb);
    auto v2 = std::make_shared<real_time_video_command_t>(key, open_cb);
    rig.link_video(v1);
    rig.link_video(v2);
    v1->request_open({});
    v2->request_open({});
    ASSERT_TRUE(statuses.wait_size(2));
    EXPECT_EQ(statuses.items(), (std::vector<int>{7, 7}));
    EXPECT_EQ(rig.peer->stats().video_opens, 1);
    rig.on_strand([&] {
        v1->f_transfer_from(nullptr);
        v2->f_transfer_from(nullptr);
    });
}

TEST(DevicePeerTest, CloseMidFrameFailsRunningViewers) {
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> errors;
    Log<int> opened;
    auto v = std::make_shared<real_time_video_command_t>(
        PROTO_OPEN_RTV_REQ_{0, 1, 0}, [&](PROTO_OPEN_RTV_RESP_, int s) { opened.add(s); },
        [&](PROTO_FRAME_DATA_* rec, int s) {
            if (!rec) errors.add(s);
        });
    rig.link_video(v);
    v->request_open({});
    ASSERT_TRUE(opened.wait_size(1));
    rig.peer->close_mid_frame();
    ASSERT_TRUE(errors.wait_size(1));
    EXPECT_EQ(static_cast<uint32_t>(errors.items()[0]), net::port_error_status(2));  // end of stream
    ASSERT_TRUE(rig.errors.wait_size(1));
    EXPECT_EQ(rig.errors.items()[0], 2u);
    rig.on_strand([&] { v->f_transfer_from(nullptr); });
}

template <class P>
void audio_frame_types_by_size() {
    auto cs = fast_camera();
    cs.audio_payload_sizes = {160, 320, 200, 38};
    Rig<P> rig(cs);
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<PROTO_OPEN_RTA_RESP_> opened;
    Log<Frame> frames;
    auto a = std::make_shared<real_time_audio_command_t>(
        PROTO_OPEN_RTA_REQ_{0}, [&](PROTO_OPEN_RTA_RESP_ r, int s) { EXPECT_EQ(s, 0); opened.add(r); },
        [&](PROTO_FRAME_DATA_* rec, int s) {
            Frame f;
            f.status = s;
            if (rec) {
                f.head = rec->head;
                f.length = rec->length;
                f.bytes.assign(static_cast<const char*>(rec->data), rec->length);
            }
            frames.add(f);
        });
    rig.link_audio(a);
    ASSERT_TRUE(opened.wait_size(1));
    EXPECT_EQ(opened.items()[0].sample, 8000);
    EXPECT_EQ(opened.items()[0].audio_channel, 1);
    ASSERT_TRUE(frames.wait_size(4));
    auto f = frames.items();
    const uint32_t lengths[] = {176, 336, 216, 54};
    const uint16_t types[] = {5, 5, 6, 6};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f[i].length, lengths[i]) << i;
        EXPECT_EQ(f[i].head.frame_type, types[i]) << i;
        EXPECT_EQ(f[i].head.media_kind, 4);
        uint16_t at_data;
        std::memcpy(&at_data, f[i].bytes.data() + 6, 2);
        EXPECT_EQ(at_data, 0) << "the bytes at data keep the original type";
    }
    rig.on_strand([&] { a->f_transfer_from(nullptr); });
}

TEST(DevicePeerTest, AudioFrameTypesBySizeV1) { audio_frame_types_by_size<zr_v1_protocol>(); }
TEST(DevicePeerTest, AudioFrameTypesBySizeV2) { audio_frame_types_by_size<zr_v2_protocol>(); }

std::vector<std::string> speex_tone(int frames) {
    void* st = speex_encoder_init(&speex_nb_mode);
    int q = 8;
    speex_encoder_ctl(st, SPEEX_SET_QUALITY, &q);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<std::string> out;
    spx_int16_t pcm[160];
    for (int i = 0; i < frames; ++i) {
        for (int s = 0; s < 160; ++s) pcm[s] = static_cast<spx_int16_t>(6000 * ((i * 160 + s) / 10 % 2 ? 1 : -1));
        speex_bits_reset(&bits);
        speex_encode_int(st, pcm, &bits);
        char buf[200];
        int n = speex_bits_write(&bits, buf, sizeof buf);
        out.emplace_back(buf, n);
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(st);
    return out;
}

template <class P>
void talk_back_reaches_the_peer() {
    Rig<P> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> opened, closed;
    auto talk = std::make_shared<talk_command_t>(PROTO_TALK_REQ_{0, 2, 8000, 1}, [&](int s) { opened.add(s); });
    rig.dispatch(talk);
    ASSERT_TRUE(opened.wait_size(1));
    EXPECT_EQ(opened.items()[0], 0);
    auto frames = speex_tone(5);
    for (auto& f : frames) {
        PROTO_FRAME_DATA_ rec{};
        rec.head.media_kind = 4;
        rec.length = static_cast<uint32_t>(f.size());
        rec.data = f.data();
        talk->request_send(rec);
    }
    talk->request_close([&](int s) { closed.add(s); });
    ASSERT_TRUE(closed.wait_size(1));
    EXPECT_EQ(closed.items()[0], 0);
    auto st = rig.peer->stats();
    EXPECT_EQ(st.talk_frames, 5);
    EXPECT_EQ(st.talk_pcm.size(), 5u * 160u);
    for (const auto& m : st.received)
        if (m.code == 0x0302) EXPECT_EQ(m.length, frames[0].size() + (P::header_size() == 16 ? 16 : 0));
    // A closed talk-back answers a further close at once.
    Log<int> again;
    talk->request_close([&](int s) { again.add(s); });
    ASSERT_TRUE(again.wait_size(1));
    EXPECT_EQ(static_cast<uint32_t>(again.items()[0]), 0x40900104u);
}

TEST(DevicePeerTest, TalkBackReachesThePeerV1) { talk_back_reaches_the_peer<zr_v1_protocol>(); }
TEST(DevicePeerTest, TalkBackReachesThePeerV2) { talk_back_reaches_the_peer<zr_v2_protocol>(); }

TEST(DevicePeerTest, DeviceInformationChannelsAndClamp) {
    struct Case {
        int channels;
        std::optional<std::string> total_text;
        uint32_t want;
    } cases[] = {{2, std::nullopt, 2}, {25, std::nullopt, 25}, {3, std::string("100000"), 256},
                 {3, std::string("-1"), 0}, {3, std::string(""), 0}};
    for (const auto& c : cases) {
        auto cs = fast_camera();
        cs.channels.clear();
        for (int i = 0; i < c.channels; ++i) cs.channels.push_back({"Cam" + std::to_string(i), true, i % 2 == 0, true, false});
        cs.total_channel_text = c.total_text;
        Rig<zr_v2_protocol> rig(cs);
        ASSERT_TRUE(rig.started) << rig.peer->error();
        ASSERT_TRUE(rig.connect());
        Log<int> done;
        PROTO_DEV_INFO_RESP_ got;
        auto cmd = std::make_shared<get_device_info_command_t>([&](PROTO_DEV_INFO_RESP_ r, int s) {
            got = r;
            done.add(s);
        });
        rig.dispatch(cmd);
        ASSERT_TRUE(done.wait_size(1));
        EXPECT_EQ(done.items()[0], 0);
        EXPECT_EQ(got.total_channel, c.want);
        EXPECT_STREQ(got.sn, cs.serial.c_str());
        EXPECT_STREQ(got.dev_name, cs.dev_name.c_str());
        for (uint32_t i = 0; i < got.total_channel; ++i) {
            if (i >= static_cast<uint32_t>(c.channels)) {
                EXPECT_EQ(got.channels[i], nullptr);
                continue;
            }
            ASSERT_NE(got.channels[i], nullptr) << i;
            EXPECT_EQ(std::string(got.channels[i]->channel_name), "Cam" + std::to_string(i));
            EXPECT_EQ(got.channels[i]->audio_support, i % 2 == 0 ? 1 : 0);
            EXPECT_EQ(got.channels[i]->audio_sample, 8000);
            EXPECT_EQ(got.channels[i]->talk_support, 1);
        }
    }
}

TEST(DevicePeerTest, CommandsFailedByThePortErrorAnswerOnce) {
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    rig.peer->set_silent(true);
    ASSERT_TRUE(rig.connect());
    Log<int> done;
    auto cmd = std::make_shared<get_device_info_command_t>([&](PROTO_DEV_INFO_RESP_ r, int s) {
        EXPECT_EQ(r.total_channel, 0u);
        done.add(s);
    });
    rig.dispatch(cmd);
    ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.received.size() == 1; }));
    rig.peer->send_bad_header();  // even while silent, the switch sends the bad header
    ASSERT_TRUE(done.wait_size(1));
    EXPECT_EQ(static_cast<uint32_t>(done.items()[0]), 0x40900106u);
}

}  // namespace
