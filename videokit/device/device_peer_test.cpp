// The device protocol against the camera peer over loopback: a test rig logs in
// (a plain blocking exchange written here), binds the socket to a command port
// and plays the part of the device proxy where the commands need an owner.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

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
#include "videokit_device_testing/blocking_login.h"
#include "videokit_runtime/kit_setup.h"

namespace {

// Copies a field of a packed record (the test macros bind references, which a
// packed field cannot give).
template <class T>
T val(T v) {
    // Takes the value by copy, so a packed field can be passed to a test macro.
    return v;
}

using namespace std::chrono_literals;

// Collects values from kit threads; tests wait on it with a bounded timeout.
template <class T>
class Log {
public:
    // Notifies under the lock: a waiter that returns and destroys the log cannot
    // race with the notification.
    void add(T v) {
        std::lock_guard<std::mutex> l(m_);
        items_.push_back(std::move(v));
        cv_.notify_all();
    }
    void clear() {
        std::lock_guard<std::mutex> l(m_);
        items_.clear();
    }
    // The default wait is 10 s.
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

// One delivery to a frame callback. `head`, `length` and `bytes` are copied from the record.
// null_record marks a call without a record, which is how errors reach a viewer.
struct Frame {
    PROTO_FRAME_HEAD_ head{};
    uint32_t length = 0;
    int status = 0;
    bool null_record = false;
    std::string bytes;
};

auth_info_t credentials(const peers::camera::CameraSettings& cs) {
    auth_info_t info;
    copy_text_field(info.user_name, cs.user_name.c_str());
    copy_text_field(info.password, cs.password.c_str());
    copy_text_field(info.sn, cs.serial.c_str());
    return info;
}

// P is the wire protocol. A 16-byte header means version 2, and any other size means version 1, as
// connect() checks.
template <class P>
class Rig {
public:
    using port_t = pu_proxy_tt<P>;

    // The strand is made before anything else. The peer is forced to speak P's protocol version,
    // whatever the settings ask.
    explicit Rig(peers::camera::CameraSettings cs = {}) : strand_(net::make_strand()) {
        kit_setup();  // the kit's two-thread worker pool
        cs.protocol_version = P::header_size() == 16 ? 2 : 1;
        peer = std::make_unique<peers::camera::CameraPeer>(cs);
        started = peer->start();
    }

    // Teardown order matters. The hooks are cleared on the strand because they capture this rig.
    // Streams are released there too, since their callbacks run there. Only then is the port
    // dropped and the peer stopped.
    ~Rig() {
        // The kit's pool outlives the rig: clear the port and unhook the rig's
        // subscribers on the strand, so that nothing reaches the rig afterwards.
        if (port) {
            port->close();
            on_strand([&] {
                port->evt_error = nullptr;
                port->evt_command_closed = nullptr;
                port->evt_new_request = nullptr;
            });
        }
        on_strand([&] {
            video_streams_.clear();
            audio_streams_.clear();
        });
        port.reset();
        peer->stop();
        requests.clear();
        commands_.clear();
        video_streams_.clear();
        audio_streams_.clear();
    }

    // A kit socket connected to the peer and logged in, or empty.
    retained<socket_r> logged_in_socket(int* version = nullptr) {
        // Connects and logs in with the test helpers' blocking exchange, using the credentials the
        // peer was given.
        auto s = device_testing::connect_socket("127.0.0.1", peer->port());
        auto outcome = device_testing::blocking_login(s, credentials(peer->settings()));
        if (version) *version = outcome.version;
        // On a failed login the socket is dropped and an empty reference is returned.
        if (outcome.status != 0) return {};
        return s;
    }

    // A separate port of its own on a new logged-in connection (lifecycle tests).
    // `destroyed` runs when the port is deleted.
    // A port that reports its own deletion.
    struct observed_port : port_t {
        // `destroyed` runs from the destructor, so a test can wait for the port to be deleted.
        explicit observed_port(std::function<void()> f) : destroyed(std::move(f)) {}
        ~observed_port() override { destroyed(); }
        std::function<void()> destroyed;
    };

    // Builds an independent port on the rig's strand and does not store it in the rig. Returns
    // empty if the login fails. The port is opened before the socket is bound.
    retained<port_t*> make_port(std::function<void()> destroyed) {
        auto s = logged_in_socket();
        if (!s) return {};
        retained<port_t*> p = net::make_counted<observed_port>(std::move(destroyed));
        p->open(strand_);
        p->bind_socket(s);
        return p;
    }
    const net::strand_t& strand() const { return strand_; }

    // Logs in to the peer and binds the connection to the port (made at the first call).
    bool connect() {
        // A login that succeeds with the wrong protocol version also fails here, so the port never
        // parses the peer with the wrong header size.
        int version = 0;
        auto s = logged_in_socket(&version);
        if (!s || version != (P::header_size() == 16 ? 2 : 1)) return false;
        // The port and its hooks are made only once. Later calls rebind the same port to a fresh
        // logged-in socket, which RebindingKeepsSerialsRising relies on.
        if (!port) {
            port = net::make_counted<port_t>();
            port->open(strand_);
            // The port's events, and the socket and timer completions behind them,
            // run on the kit strand the port was opened on.
            port->hook_evt_error([this](uint32_t e) {
                EXPECT_TRUE(net::running_in(strand_));
                errors.add(e);
                fail_all(e);
            });
            port->evt_command_closed = [this](net::command_ptr c) {
                EXPECT_TRUE(net::running_in(strand_));
                closed.add(c->header.code);
            };
            // Requests the device sends on its own are only collected.
            port->evt_new_request = [this](net::command_ptr c) { requests.add(c); };
        }
        port->bind_socket(s);
        return true;
    }

    // Runs f on the port strand and waits for it.
    template <class F>
    void on_strand(F f) {
        // Posts f to the port strand and blocks until it has run. This lets f capture the caller's
        // locals by reference.
        std::promise<void> done;
        net::post(strand_, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Puts a command on the port and sends it, as the device proxy does.
    void dispatch(const net::command_ptr& cmd) {
        // Caller-side requests of a talk-back post onto the port strand.
        if (auto* talk = dynamic_cast<talk_command_t*>(cmd.get())) talk->strand = strand_;
        // The command goes to the port on the strand, like every other port access.
        on_strand([&] { i_dispatch(cmd); });
    }

    // Links a viewer to the shared stream of its key, as the device proxy does.
    void link_video(const retained<real_time_video_command_t*>& req) {
        // Finds the shared stream whose channel, stream type and video type match the viewer's, or
        // creates one. The stream's reply callback holds it only weakly, so the callback does not
        // keep the stream alive.
        on_strand([&] {
            req->strand = strand_;
            retained<real_time_video_command_t*> stream;
            for (auto& s : video_streams_)
                if (s->channel == req->channel && s->stream_type == req->stream_type && s->video_type == req->video_type)
                    stream = s;
            if (!stream) {
                stream = net::make_counted<real_time_video_command_t>(
                    PROTO_OPEN_RTV_REQ_{req->channel, req->stream_type, req->video_type});
                stream->strand = strand_;
                net::weak_ref<real_time_video_command_t> weak = stream;
                stream->reply_callback = [weak](net::net_port_header_t h, net::body_ref b) {
                    auto s = weak.lock();
                    if (!s) return;
                    // A status above 0x409000FF becomes a transfer error. Other replies are sorted
                    // by the low 16 bits of their code into frame data or the open reply.
                    if (h.status > 0x409000FFu) s->f_transfer_error(h.status);
                    else if ((h.code & 0xFFFF) == device_code::video_data) s->f_transfer_data(h, b);
                    else if ((h.code & 0xFFFF) == device_code::open_video) s->f_parse_open_response(h, b);
                };
                video_streams_.push_back(stream);
            }
            // The hook captures a plain pointer, not a retained reference, so the hook stored in
            // req does not keep req alive.
            real_time_video_command_t* r = req.get();
            // Takes over the viewer's own sends. A close is answered by the stream. An open
            // dispatches the shared stream only when it has no send hook yet, meaning it was never
            // added to the port. That is why a second viewer causes no second open to the device.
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
            // Attaches the viewer to the stream. Tests detach with f_transfer_from(nullptr) before
            // the rig goes away.
            req->f_transfer_from(stream);
        });
    }

    void link_audio(const retained<real_time_audio_command_t*>& req) {
        // Unlike video, each audio viewer gets a stream of its own. The stream is dispatched at
        // once, so audio opens without a request_open.
        on_strand([&] {
            req->strand = strand_;
            auto stream = net::make_counted<real_time_audio_command_t>(PROTO_OPEN_RTA_REQ_{req->channel});
            net::weak_ref<real_time_audio_command_t> weak = stream;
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

    // The shared video stream of a key, or null (port strand).
    retained<real_time_video_command_t*> video_stream(const PROTO_OPEN_RTV_REQ_& key) {
        // Reads video_streams_, so it must be called on the port strand.
        for (auto& s : video_streams_)
            if (s->channel == key.channel && s->stream_type == key.stream_type && s->video_type == key.video_type)
                return s;
        return nullptr;
    }

    std::unique_ptr<peers::camera::CameraPeer> peer;
    bool started = false;
    retained<port_t*> port;
    Log<uint32_t> errors;
    Log<uint32_t> closed;
    Log<net::command_ptr> requests;

private:
    void i_dispatch(const net::command_ptr& cmd) {
        // An unbound port takes no commands. Such a command is not recorded either, so fail_all
        // never reaches it.
        if (!port->i_is_binded()) return;
        port->i_add_command(cmd);
        // The command is remembered so fail_all can reach it. The send goes through the hook that
        // i_add_command gives the command, as the lifecycle test also relies on.
        commands_.push_back(cmd);
        cmd->time_stamp = net::monotonic_ms();
        cmd->send_hook(cmd->header, cmd->body);
    }

    // A port error fails every command the rig carries, as the proxy does.
    void fail_all(uint32_t e) {
        // Every command gets the same header carrying the port error's status, with no body.
        net::net_port_header_t h{0, 0, net::port_error_status(e), 0};
        // The list is taken out before the callbacks run. Anything a callback dispatches lands in
        // a fresh list and is not failed again.
        auto list = std::move(commands_);
        for (auto& c : list)
            if (c->active && c->reply_callback) {
                auto cb = c->reply_callback;  // failing a command may close it, emptying its callback
                cb(h, nullptr);
            }
    }

    net::strand_t strand_;
    std::vector<net::command_ptr> commands_;
    std::vector<retained<real_time_video_command_t*>> video_streams_;
    std::vector<retained<real_time_audio_command_t*>> audio_streams_;
};

// Six video frames, with video and audio sent every 5 ms, keep the streaming tests short.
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
    // Saves the device settings, sets the heartbeat interval and silence limit, and restores the
    // settings when it goes out of scope.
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

// Three device-information commands are sent back to back and must be answered in sending order.
// The peer must see three requests with code 0x0502 and a 105-byte body each.
template <class P>
void three_quick_commands_answered_in_order() {
    Rig<P> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> order;
    std::vector<retained<get_device_info_command_t*>> cmds;
    for (int i = 0; i < 3; ++i) {
        // Each callback records its own index. The vector of indices then shows the order of the
        // answers.
        cmds.push_back(get_device_info_command_t::create([&order, i](PROTO_DEV_INFO_RESP_ r, int status) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(val(r.total_channel), 2u);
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

// A talk-back is opened and stays queued after its open is answered. A bad header from the peer
// then causes port error 1. That error empties the queue, unbinds the port, and makes the peer see
// the connection closed.
template <class P>
void bad_header_gives_port_error_one() {
    Rig<P> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> answers;
    auto talk = talk_command_t::create(PROTO_TALK_REQ_{0, 2, 8000, 1}, [&](int s) { answers.add(s); });
    rig.dispatch(talk);
    ASSERT_TRUE(answers.wait_size(1));
    size_t queued = 0;
    rig.on_strand([&] { queued = rig.port->queued_commands(); });
    EXPECT_EQ(queued, 1u);
    rig.peer->send_bad_header();
    ASSERT_TRUE(rig.errors.wait_size(1));
    EXPECT_EQ(rig.errors.items()[0], 1u);
    // Pins the status that port error 1 maps to, which commands then receive.
    EXPECT_EQ(net::port_error_status(1), 0x40900106u);
    bool bound = true;
    rig.on_strand([&] {
        queued = rig.port->queued_commands();
        bound = rig.port->i_is_binded();
    });
    EXPECT_EQ(queued, 0u);
    EXPECT_FALSE(bound);
    EXPECT_FALSE(talk->active);  // the open talk-back ended with the error, without a callback
    // The talk-back's callback ran only for its open, and not again for the error.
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
    ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.heartbeats_answered >= 8; }, 5s));
    EXPECT_TRUE(rig.errors.items().empty());
    // Each request lives one tick: it leaves the port at the next one, answered or not.
    ASSERT_TRUE(rig.closed.wait_size(7));
    for (auto code : rig.closed.items()) EXPECT_EQ(code, 0x0A01u);
    // From now on nothing is answered: the seventh tick after the last good reply
    // closes the connection instead of sending, so six requests go unanswered.
    rig.peer->set_silent(true);
    ASSERT_TRUE(rig.errors.wait_size(1, 5s));
    EXPECT_EQ(rig.errors.items()[0], 89u);
    // Pins the status that port error 89 maps to.
    EXPECT_EQ(net::port_error_status(89), 0x4090015Eu);
    ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.closed_connections == 1; }));
    auto st = rig.peer->stats();
    // Example: with a 600 ms limit and 100 ms ticks, ticks one to six after the last good reply
    // send requests that go unanswered. The seventh tick closes the connection.
    EXPECT_EQ(st.heartbeats - st.heartbeats_answered, 6);
    for (const auto& m : st.received) EXPECT_EQ(m.code, 0x0A01u);
    // Serials rise by one per request, from 1.
    for (size_t i = 0; i < st.received.size(); ++i) EXPECT_EQ(st.received[i].serial, i + 1);
}

TEST(DevicePeerTest, HeartbeatReplyWithBadStatusCountsAsSilence) {
    // Every heartbeat is answered, but with status 1. So all six requests count as answered at the
    // peer, and the port still treats them as silence.
    ScaledTiming timing(50, 300);
    Rig<zr_v1_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    rig.peer->set_heartbeat_status(1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.errors.wait_size(1, 5s));
    // The seventh tick comes no earlier than seven intervals after the binding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
    EXPECT_EQ(rig.errors.items()[0], 89u);
    // Six requests from the binding on; the seventh tick closes.
    EXPECT_EQ(rig.peer->stats().heartbeats, 6);
    EXPECT_EQ(rig.peer->stats().heartbeats_answered, 6);
}

// Replies that come after the next tick: on protocol 1 a reply is matched by its
// code, so it counts for the newer request; on protocol 2 its serial belongs to a
// closed request, it is dropped, and the connection ends as a silent one.
template <class P>
void slow_heartbeat_replies(bool survives) {
    // Each reply is delayed 150 ms, past the 100 ms tick. Protocol 1 survives at least ten
    // heartbeats. Protocol 2 fails with error 89 after six requests, like a silent device.
    ScaledTiming timing(100, 600);
    Rig<P> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    rig.peer->set_reply_delay(150ms);
    ASSERT_TRUE(rig.connect());
    if (survives) {
        ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.heartbeats >= 10; }, 5s));
        EXPECT_TRUE(rig.errors.items().empty());
    } else {
        ASSERT_TRUE(rig.errors.wait_size(1, 5s));
        EXPECT_EQ(rig.errors.items()[0], 89u);
        EXPECT_EQ(rig.peer->stats().heartbeats, 6);
    }
}

TEST(DevicePeerTest, SlowHeartbeatRepliesCountOnProtocol1) { slow_heartbeat_replies<zr_v1_protocol>(true); }
TEST(DevicePeerTest, SlowHeartbeatRepliesAreLostOnProtocol2) { slow_heartbeat_replies<zr_v2_protocol>(false); }

// Decodes one access unit with the libavcodec H.264 decoder and returns the frame size, or {0, 0}
// if no frame comes out. A null packet drains the decoder, so the single frame is returned.
std::pair<int, int> decode_size(const std::string& au) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    // The packet borrows the string's bytes. Its data pointer is cleared again before the packet
    // is freed.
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

// Two viewers share one stream key. The device must see one open, and the frames must be real
// H.264. The last viewer's close, not the first, sends the close to the device.
template <class P>
void live_video_frames_and_shared_stream() {
    Rig<P> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<PROTO_OPEN_RTV_RESP_> opened1, opened2;
    Log<Frame> frames1, frames2;
    // Builds a frame callback that records into the given log. The log must outlive the viewer.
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
    // Channel 0, stream type 1 and video type 0, in the order link_video compares them.
    const PROTO_OPEN_RTV_REQ_ key{0, 1, 0};
    auto v1 = net::make_counted<real_time_video_command_t>(
        key, [&](PROTO_OPEN_RTV_RESP_ r, int s) { EXPECT_EQ(s, 0); opened1.add(r); }, on_frame(frames1));
    rig.link_video(v1);
    // The open goes through the send hook that link_video installed.
    v1->request_open({});
    ASSERT_TRUE(opened1.wait_size(1));
    EXPECT_EQ(opened1.items()[0].image_width, 160);
    EXPECT_EQ(opened1.items()[0].image_height, 96);
    ASSERT_TRUE(frames1.wait_size(3));

    // A second viewer of the same key is answered from the kept reply.
    auto v2 = net::make_counted<real_time_video_command_t>(
        key, [&](PROTO_OPEN_RTV_RESP_ r, int s) { EXPECT_EQ(s, 0); opened2.add(r); }, on_frame(frames2));
    rig.link_video(v2);
    v2->request_open({});
    ASSERT_TRUE(opened2.wait_size(1));
    EXPECT_EQ(opened2.items()[0].image_width, 160);
    ASSERT_TRUE(frames2.wait_size(2));
    // The second viewer caused no second open at the peer.
    EXPECT_EQ(rig.peer->stats().video_opens, 1);
    // The open went out right behind a bare heartbeat header of the connection's size.
    auto received = rig.peer->stats().received;
    // Only two messages reached the peer. The bare heartbeat header has length 0 and serial 0, and
    // the open has a 147-byte body with serial 1 on protocol 2 or 0 on protocol 1.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].code, 0x0A01u);
    EXPECT_EQ(received[0].length, 0u);
    EXPECT_EQ(received[0].serial, 0u);
    EXPECT_EQ(received[1].code, 0x0101u);
    EXPECT_EQ(received[1].length, 147u);
    EXPECT_EQ(received[1].serial, P::header_size() == 16 ? 1u : 0u);
    // The shared stream waits in the long-live queue: a version-1 connection holds
    // one open video command, none of audio.
    // (Version 2 matches by serial only.)
    rig.on_strand([&] {
        // The stream is found in the long-lived queue by its code and serial. An audio open code
        // finds nothing.
        auto stream = rig.video_stream(key);
        EXPECT_EQ(rig.port->i_find_waitting_longlive_command(0x0101, stream->header.serial), stream);
        EXPECT_EQ(rig.port->i_find_waitting_longlive_command(0x0201, P::header_size() == 16 ? 99 : 0), nullptr);
    });

    // The frames are real H.264 in frame records.
    auto f = frames1.items();
    const Frame& first = f[0];
    EXPECT_EQ(first.head.media_kind, 1);
    EXPECT_EQ(first.head.channel, 0);
    EXPECT_EQ(first.head.stream_type, 1);
    EXPECT_EQ(first.head.frame_type, 0);  // the stream starts with a key frame
    // The record's data begins with its own 16-byte head, which is identical to `head`. The rest
    // is exactly the peer's first encoded frame.
    EXPECT_EQ(first.length, first.bytes.size());
    EXPECT_EQ(0, std::memcmp(&first.head, first.bytes.data(), 16));
    std::string payload = first.bytes.substr(16);
    EXPECT_EQ(payload, rig.peer->video_frames()[0]);
    EXPECT_EQ(decode_size(payload), std::make_pair(160, 96));
    // The second frame is typed 1, after the key frame typed 0.
    EXPECT_EQ(f[1].head.frame_type, 1);
    EXPECT_GT(f[1].head.time_ms, 1600000000000ull);

    // The last viewer's close makes the stream close to the device.
    Log<unsigned> closes;
    // The first close is answered with 0 but nothing is sent to the device, because the other
    // viewer still holds the stream.
    v1->request_close([&](unsigned s) { closes.add(s); });
    ASSERT_TRUE(closes.wait_size(1));
    EXPECT_EQ(rig.peer->stats().video_closes, 0);
    v2->request_close([&](unsigned s) { closes.add(s); });
    ASSERT_TRUE(closes.wait_size(2));
    EXPECT_EQ(closes.items(), (std::vector<unsigned>{0, 0}));
    EXPECT_TRUE(rig.peer->wait_for([](const auto& s) { return s.video_closes == 1; }));
    // Detaching on the strand before the rig is destroyed.
    rig.on_strand([&] {
        v1->f_transfer_from(nullptr);
        v2->f_transfer_from(nullptr);
    });
}

TEST(DevicePeerTest, LiveVideoSharedStreamV1) { live_video_frames_and_shared_stream<zr_v1_protocol>(); }
TEST(DevicePeerTest, LiveVideoSharedStreamV2) { live_video_frames_and_shared_stream<zr_v2_protocol>(); }

// The peer refuses streams with status 7 and delays its reply. Both viewers therefore wait on the
// single open and both get 7, with an empty reply (width 0).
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
    auto v1 = net::make_counted<real_time_video_command_t>(key, open_cb);
    auto v2 = net::make_counted<real_time_video_command_t>(key, open_cb);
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

// The peer closes in the middle of a frame. The running viewer gets a call with no record and the
// status of port error 2, and the rig logs port error 2.
TEST(DevicePeerTest, CloseMidFrameFailsRunningViewers) {
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> errors;
    Log<int> opened;
    auto v = net::make_counted<real_time_video_command_t>(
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

// Example: payloads of 160, 320, 200 and 38 bytes plus the 16-byte head give records of 176, 336,
// 216 and 54 bytes. The first two are typed 5 and the other two 6.
template <class P>
void audio_frame_types_by_size() {
    auto cs = fast_camera();
    cs.audio_payload_sizes = {160, 320, 200, 38};
    Rig<P> rig(cs);
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<PROTO_OPEN_RTA_RESP_> opened;
    Log<Frame> frames;
    auto a = net::make_counted<real_time_audio_command_t>(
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
        // Reads the two bytes at offset 6 of the record data. They stay 0, while the head carries
        // the assigned type.
        std::memcpy(&at_data, f[i].bytes.data() + 6, 2);
        EXPECT_EQ(at_data, 0) << "the bytes at data keep the original type";
    }
    rig.on_strand([&] { a->f_transfer_from(nullptr); });
}

TEST(DevicePeerTest, AudioFrameTypesBySizeV1) { audio_frame_types_by_size<zr_v1_protocol>(); }
TEST(DevicePeerTest, AudioFrameTypesBySizeV2) { audio_frame_types_by_size<zr_v2_protocol>(); }

// Encodes square-wave frames with Speex narrowband at quality 8. Each frame has 160 samples
// switching between +6000 and -6000 every 10 samples and is written out as its own packet.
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

// Opens a talk-back, sends five Speex frames and closes it. The peer must decode 5 × 160 = 800 PCM
// samples. Each 0x0302 message carries the frame, plus a 16-byte head on protocol 2 only.
template <class P>
void talk_back_reaches_the_peer() {
    Rig<P> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> opened, closed;
    auto talk = talk_command_t::create(PROTO_TALK_REQ_{0, 2, 8000, 1}, [&](int s) { opened.add(s); });
    rig.dispatch(talk);
    ASSERT_TRUE(opened.wait_size(1));
    EXPECT_EQ(opened.items()[0], 0);
    auto frames = speex_tone(5);
    for (auto& f : frames) {
        PROTO_FRAME_DATA_ rec{};
        // Audio frames are marked with media kind 4, the same kind received audio records carry.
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
        if (m.code == 0x0302) {
            EXPECT_EQ(m.length, frames[0].size() + (P::header_size() == 16 ? 16 : 0));
        }
    // A closed talk-back answers a further close at once.
    Log<int> again;
    // A second close on a closed talk-back does not reach the device. It is answered at once with
    // 0x40900104.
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
    // Example traces: no total text gives the channel count, "100000" is clamped to 256, and both
    // "-1" and "" give 0.
    for (const auto& c : cases) {
        auto cs = fast_camera();
        cs.channels.clear();
        // Audio is supported on even-numbered channels only, which the check below expects.
        for (int i = 0; i < c.channels; ++i) cs.channels.push_back({"Cam" + std::to_string(i), true, i % 2 == 0, true, false});
        cs.total_channel_text = c.total_text;
        Rig<zr_v2_protocol> rig(cs);
        ASSERT_TRUE(rig.started) << rig.peer->error();
        ASSERT_TRUE(rig.connect());
        Log<int> done;
        PROTO_DEV_INFO_RESP_ got;
        auto cmd = get_device_info_command_t::create([&](PROTO_DEV_INFO_RESP_ r, int s) {
            got = r;
            done.add(s);
        });
        rig.dispatch(cmd);
        ASSERT_TRUE(done.wait_size(1));
        EXPECT_EQ(done.items()[0], 0);
        EXPECT_EQ(val(got.total_channel), c.want);
        EXPECT_STREQ(got.sn, cs.serial.c_str());
        EXPECT_STREQ(got.dev_name, cs.dev_name.c_str());
        // Channels past those the peer lists must be null. In the clamped case, entries 3 to 255
        // are null.
        for (uint32_t i = 0; i < got.total_channel; ++i) {
            if (i >= static_cast<uint32_t>(c.channels)) {
                EXPECT_EQ(got.channels[i], nullptr);
                continue;
            }
            ASSERT_NE(got.channels[i], nullptr) << i;
            EXPECT_EQ(std::string(got.channels[i]->channel_name), "Cam" + std::to_string(i));
            EXPECT_EQ(got.channels[i]->audio_support, i % 2 == 0 ? 1 : 0);
            EXPECT_EQ(val(got.channels[i]->audio_sample), 8000);
            EXPECT_EQ(got.channels[i]->talk_support, 1);
        }
    }
}

// The peer takes the command but never answers. The bad header must then end it exactly once, with
// status 0x40900106 and an empty reply.
TEST(DevicePeerTest, CommandsFailedByThePortErrorAnswerOnce) {
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    rig.peer->set_silent(true);
    ASSERT_TRUE(rig.connect());
    Log<int> done;
    auto cmd = get_device_info_command_t::create([&](PROTO_DEV_INFO_RESP_ r, int s) {
        EXPECT_EQ(val(r.total_channel), 0u);
        done.add(s);
    });
    rig.dispatch(cmd);
    ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.received.size() == 1; }));
    rig.peer->send_bad_header();  // even while silent, the switch sends the bad header
    ASSERT_TRUE(done.wait_size(1));
    EXPECT_EQ(static_cast<uint32_t>(done.items()[0]), 0x40900106u);
}

}  // namespace

namespace {

// A raw message as the device would send it (the test's own encoder).
std::string raw_message(int header_size, uint32_t code, uint32_t status, uint32_t serial, const std::string& body,
                        uint32_t length_override = 0) {
    // Writes code, length and status, plus the serial on 16-byte headers, each as a big-endian
    // 32-bit value. A nonzero length_override lets the header claim a length the body does not
    // have. With 0, the body size is used.
    std::string out;
    auto be = [&](uint32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8) out.push_back(static_cast<char>(v >> sh));
    };
    be(code);
    be(length_override ? length_override : static_cast<uint32_t>(body.size()));
    be(status);
    if (header_size == 16) be(serial);
    return out + body;
}

TEST(DevicePeerTest, LoginIsCheckedByThePeer) {
    using peers::camera::CameraSettings;
    struct Case {
        const char* name;
        std::function<void(CameraSettings&, auth_info_t&)> setup;
        uint32_t status;
        int version;
    } cases[] = {
        {"protocol 2", [](CameraSettings&, auth_info_t&) {}, 0, 2},
        {"protocol 1", [](CameraSettings& c, auth_info_t&) { c.protocol_version = 1; }, 0, 1},
        {"bare reply", [](CameraSettings& c, auth_info_t&) { c.empty_login_reply = true; }, 0, 1},
        {"wrong password", [](CameraSettings&, auth_info_t& a) { copy_text_field(a.password, "nope"); }, 0x40900103u, 0},
        {"wrong serial", [](CameraSettings&, auth_info_t& a) { copy_text_field(a.sn, "OTHER"); }, 0x40900103u, 0},
        {"login key",
         [](CameraSettings& c, auth_info_t& a) {
             c.login_key = "K-123456";
             copy_text_field(a.user_name, "");
             copy_text_field(a.password, "");
             copy_text_field(a.login_key, "K-123456");
         },
         0, 2},
        // Credentials far longer than the classic 100-byte digest input.
        {"long credentials",
         [](CameraSettings& c, auth_info_t& a) {
             c.user_name = std::string(255, 'u');
             c.password = std::string(49, 'p');
             copy_text_field(a.user_name, c.user_name.c_str());
             copy_text_field(a.password, c.password.c_str());
         },
         0, 2},
        {"reply too long", [](CameraSettings& c, auth_info_t&) { c.login_reply_padding = 600; }, 0x40900105u, 0},
        {"reply that fits", [](CameraSettings& c, auth_info_t&) { c.login_reply_padding = 400; }, 0, 2},
    };
    // Each case gets a new peer, and its credentials are built from that case's settings. A status
    // of 0x40900103 means the peer refused, so it counts no login and closes the connection. The
    // oversized reply is counted as a login at the peer, yet the socket ends up closed.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraSettings cs = fast_camera();
        auth_info_t info = credentials(cs);
        c.setup(cs, info);
        peers::camera::CameraPeer peer(cs);
        ASSERT_TRUE(peer.start()) << peer.error();
        kit_setup();
        auto s = device_testing::connect_socket("127.0.0.1", peer.port());
        ASSERT_TRUE(s);
        auto out = device_testing::blocking_login(s, info);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.version, c.version);
        // The socket stays open only after a successful login.
        EXPECT_EQ(device_testing::socket_is_open(s), c.status == 0);
        auto st = peer.stats();
        ASSERT_EQ(st.login_bodies.size(), 1u);
        // The login goes without a terminating zero, and never carries the password.
        EXPECT_NE(st.login_bodies[0].back(), '\0');
        EXPECT_EQ(st.login_bodies[0].find(cs.password), std::string::npos);
        EXPECT_EQ(st.logins_ok, c.status == 0x40900103u ? 0 : 1);
        if (c.status == 0x40900103u) {
            EXPECT_TRUE(peer.wait_for([](const auto& x) { return x.closed_connections == 1; }));
        }
    }
}

// Audio channel 1 is opened and ten frame payloads are collected, each without its 16-byte head,
// then decoded with Speex. The decoded signal's RMS must be above 300.
TEST(DevicePeerTest, SpeexAudioFramesDecode) {
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> opened;
    Log<std::string> payloads;
    Log<uint16_t> types;
    auto a = net::make_counted<real_time_audio_command_t>(
        PROTO_OPEN_RTA_REQ_{1}, [&](PROTO_OPEN_RTA_RESP_ r, int s) {
            EXPECT_EQ(r.channel, 1);
            EXPECT_EQ(r.type, 2);
            opened.add(s);
        },
        [&](PROTO_FRAME_DATA_* rec, int) {
            if (!rec) return;
            types.add(rec->head.frame_type);
            payloads.add(std::string(static_cast<const char*>(rec->data) + 16, rec->length - 16));
        });
    rig.link_audio(a);
    ASSERT_TRUE(opened.wait_size(1));
    ASSERT_TRUE(payloads.wait_size(10));
    void* dec = speex_decoder_init(&speex_nb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    double energy = 0;
    int decoded = 0;
    for (const auto& p : payloads.items()) {
        speex_bits_read_from(&bits, const_cast<char*>(p.data()), static_cast<int>(p.size()));
        spx_int16_t pcm[160];
        while (speex_decode_int(dec, &bits, pcm) == 0) {
            ++decoded;
            for (auto v : pcm) energy += double(v) * v;
            // Fewer than 8 bits left means no whole frame remains in the payload, so decoding
            // stops instead of reading padding.
            if (speex_bits_remaining(&bits) < 8) break;
        }
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(dec);
    EXPECT_GE(decoded, 10);
    EXPECT_GT(std::sqrt(energy / (decoded * 160.0)), 300.0);  // a tone, not silence
    // Uses the size rule from the audio test: a 176-byte record is typed 5 and any other size 6.
    for (auto t : types.items()) EXPECT_EQ(t, payloads.items()[0].size() + 16 == 176 ? 5 : 6);
    rig.on_strand([&] { a->f_transfer_from(nullptr); });
}

// The device sends 100 requests with serials 1000 to 1099. Each is reported, but the port keeps
// only 64 and stays bound.
TEST(DevicePeerTest, DeviceRequestsAreQueuedAndCapped) {
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    std::string burst;
    for (uint32_t i = 0; i < 100; ++i) burst += raw_message(16, 0x0999, 0, 1000 + i, "<Message />");
    rig.peer->send_raw(burst);
    ASSERT_TRUE(rig.requests.wait_size(100));
    // A further message of a kept request reaches that request, not a new one.
    rig.peer->send_raw(raw_message(16, 0x0999, 0, 1099, {}));
    size_t kept = 0;
    bool bound = false;
    // Wait for the last message through a command answered after it.
    Log<int> done;
    auto info = get_device_info_command_t::create([&](PROTO_DEV_INFO_RESP_, int s) { done.add(s); });
    rig.dispatch(info);
    ASSERT_TRUE(done.wait_size(1));
    rig.on_strand([&] {
        kept = rig.port->request_queue_size();
        bound = rig.port->i_is_binded();
    });
    EXPECT_EQ(kept, 64u);
    EXPECT_TRUE(bound);
    EXPECT_EQ(rig.requests.items().size(), 100u);
    // A kept request answers the device through its reply hook.
    auto newest = rig.requests.items().back();
    EXPECT_EQ(newest->header.serial, 1099u);
    // The reply code is the request code with the top bit set, as in the protocol-1 matching test
    // below.
    rig.on_strand([&] { newest->reply_callback(net::net_port_header_t{0x80000999u, 0, 0, 1099}, nullptr); });
    EXPECT_TRUE(rig.peer->wait_for([](const auto& s) {
        for (const auto& m : s.received)
            if (m.code == 0x80000999u && m.serial == 1099) return true;
        return false;
    }));
}

TEST(DevicePeerTest, FirstMatchingCommandInQueueOrderTakesTheMessage) {
    // Protocol 1 cannot tell two commands of one code apart: the first queued
    // takes the reply, whether or not it is still active (a command closed but
    // not yet unqueued keeps its place).
    Rig<zr_v1_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> taken;
    std::vector<net::command_ptr> cmds;
    rig.on_strand([&] {
        for (int i = 0; i < 2; ++i) {
            // Two commands with the same code and serial 0 are added straight to the port. The
            // first is then marked inactive.
            auto c = net::make_counted<net::net_port_command>();
            c->header = net::net_port_header_t{0x0999, 0, 0, 0};
            c->reply_callback = [&taken, i](net::net_port_header_t, net::body_ref) { taken.add(i); };
            rig.port->i_add_command(c);
            cmds.push_back(c);
        }
        cmds[0]->active = false;
    });
    rig.peer->send_raw(raw_message(12, 0x80000999u, 0, 0, {}));
    ASSERT_TRUE(taken.wait_size(1));
    // Wait for anything else the message could have reached through a command answered after it.
    Log<int> done;
    auto info = get_device_info_command_t::create([&](PROTO_DEV_INFO_RESP_, int s) { done.add(s); });
    rig.dispatch(info);
    ASSERT_TRUE(done.wait_size(1));
    EXPECT_EQ(taken.items(), (std::vector<int>{0}));
}

TEST(DevicePeerTest, ShortVersion2FrameIsDropped) {
    auto cs = fast_camera();
    // The peer stops after two frames, so the frames that follow are the hand-made ones.
    cs.video_frame_limit = 2;
    Rig<zr_v2_protocol> rig(cs);
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<Frame> frames;
    const PROTO_OPEN_RTV_REQ_ key{0, 1, 0};
    auto v = net::make_counted<real_time_video_command_t>(key, [](PROTO_OPEN_RTV_RESP_, int) {},
                                                         [&](PROTO_FRAME_DATA_* rec, int s) {
                                                             Frame f;
                                                             f.status = s;
                                                             f.null_record = !rec;
                                                             if (rec) {
                                                                 f.head = rec->head;
                                                                 f.length = rec->length;
                                                             }
                                                             frames.add(f);
                                                         });
    rig.link_video(v);
    v->request_open({});
    ASSERT_TRUE(frames.wait_size(2));
    uint32_t serial = 0;
    for (const auto& m : rig.peer->stats().received)
        if (m.code == 0x0101) serial = m.serial;
    ASSERT_NE(serial, 0u);
    // The first raw frame has a 10-byte body, shorter than the 16-byte head, and must be dropped
    // without a port error. The second has a 16-byte head plus 5 bytes, giving the length of 21
    // checked below.
    std::string head16 = std::string("\x00\x00\x01\x00\x01\x00\x09\x00", 8) + std::string(8, '\x01');
    rig.peer->send_raw(raw_message(16, 0x0102, 0, serial, std::string(10, 'x')) +
                       raw_message(16, 0x0102, 0, serial, head16 + "abcde"));
    ASSERT_TRUE(frames.wait_size(3));
    auto f = frames.items();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_FALSE(f[2].null_record);
    EXPECT_EQ(f[2].length, 21u);
    EXPECT_EQ(f[2].head.frame_type, 9);
    uint64_t dropped = 0;
    rig.on_strand([&] { dropped = rig.video_stream(key)->frames_dropped(); });
    EXPECT_EQ(dropped, 1u);
    EXPECT_TRUE(rig.errors.items().empty());
    rig.on_strand([&] { v->f_transfer_from(nullptr); });
}

TEST(DevicePeerTest, BodyLengthLimit) {
    Rig<zr_v1_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    // Exactly 16 MiB is accepted (and dropped: nothing waits for it).
    rig.peer->send_raw(raw_message(12, 0x80000999u, 0, 0, std::string(0x1000000, 'z')));
    Log<int> done;
    auto info = get_device_info_command_t::create([&](PROTO_DEV_INFO_RESP_ r, int s) {
        EXPECT_EQ(val(r.total_channel), 2u);
        done.add(s);
    });
    rig.dispatch(info);
    ASSERT_TRUE(done.wait_size(1));
    EXPECT_EQ(done.items()[0], 0);
    EXPECT_TRUE(rig.errors.items().empty());
    // One byte more is a bad header: nothing is read or allocated for it.
    rig.peer->send_raw(raw_message(12, 0x80000999u, 0, 0, {}, 0x1000001));
    ASSERT_TRUE(rig.errors.wait_size(1));
    EXPECT_EQ(rig.errors.items()[0], 1u);
}

TEST(DevicePeerTest, BodiesKeptByCommandsAreCounted) {
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    // A command that keeps every body it receives: the port stops reading once the
    // bytes still referenced would pass its limit, and ends the connection.
    std::vector<net::body_ref> kept;
    // A hand-built video open whose reply callback keeps every body it receives. The port's limit
    // is lowered to 20000 bytes on the strand before the open is sent.
    auto cmd = net::make_counted<net::net_port_command>();
    cmd->body = net::device_body::from(make_open_video_body(PROTO_OPEN_RTV_REQ_{0, 1, 0}));
    cmd->header = net::net_port_header_t{device_code::open_video, static_cast<uint32_t>(cmd->body->size()), 0, 0};
    cmd->reply_callback = [&kept](net::net_port_header_t, net::body_ref b) {
        if (b) kept.push_back(b);
    };
    rig.on_strand([&] { rig.port->limits.max_outstanding_bytes = 20000; });
    rig.dispatch(cmd);
    ASSERT_TRUE(rig.errors.wait_size(1));
    EXPECT_EQ(rig.errors.items()[0], net::port_error_no_memory);
    size_t total = 0;
    rig.on_strand([&] {
        for (auto& b : kept) total += b->size();
    });
    // The bodies held when the port stopped stay within the limit, and more than two got through
    // before it.
    EXPECT_LE(total, 20000u);
    EXPECT_GT(kept.size(), 2u);
    // The kept bodies are released on the strand, where the port's accounting runs.
    rig.on_strand([&] { kept.clear(); });
}

TEST(DevicePeerTest, ByteByByteDeliveryKeepsFramesWhole) {
    auto cs = fast_camera();
    cs.video_frame_limit = 3;
    Rig<zr_v1_protocol> rig(cs);
    ASSERT_TRUE(rig.started) << rig.peer->error();
    // The peer writes its output in small pieces, so the port must put messages together across
    // many reads.
    rig.peer->set_split_writes(true);
    ASSERT_TRUE(rig.connect());
    Log<std::string> payloads;
    // Channel 1, stream type 0. Each payload is the record data after the 16-byte head.
    auto v = net::make_counted<real_time_video_command_t>(PROTO_OPEN_RTV_REQ_{1, 0, 0}, [](PROTO_OPEN_RTV_RESP_, int) {},
                                                         [&](PROTO_FRAME_DATA_* rec, int) {
                                                             if (rec)
                                                                 payloads.add(std::string(
                                                                     static_cast<const char*>(rec->data) + 16,
                                                                     rec->length - 16));
                                                         });
    rig.link_video(v);
    v->request_open({});
    ASSERT_TRUE(payloads.wait_size(3));
    auto p = payloads.items();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], rig.peer->video_frames()[i]) << i;
    EXPECT_EQ(decode_size(p[0]), std::make_pair(160, 96));
    EXPECT_TRUE(rig.errors.items().empty());
    rig.on_strand([&] { v->f_transfer_from(nullptr); });
}

// The first info command gets serial 1 and the unanswered talk-back serial 2. Rebinding closes the
// old connection and empties the queue without a port error. The next command gets serial 3, so
// serials keep rising across bindings.
TEST(DevicePeerTest, RebindingKeepsSerialsRising) {
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    ASSERT_TRUE(rig.connect());
    Log<int> done;
    auto info = [&] {
        return get_device_info_command_t::create([&](PROTO_DEV_INFO_RESP_, int s) { done.add(s); });
    };
    rig.dispatch(info());
    ASSERT_TRUE(done.wait_size(1));
    auto pending = talk_command_t::create(PROTO_TALK_REQ_{0, 2, 8000, 1}, [](int) {});
    rig.peer->set_silent(true);
    rig.dispatch(pending);  // never answered
    ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.talk_opens == 1; }));
    rig.peer->set_silent(false);
    ASSERT_TRUE(rig.connect());  // the old connection is closed and its commands dropped
    ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.closed_connections == 1; }));
    size_t queued = 9;
    rig.on_strand([&] { queued = rig.port->queued_commands(); });
    EXPECT_EQ(queued, 0u);
    rig.dispatch(info());
    ASSERT_TRUE(done.wait_size(2));
    EXPECT_EQ(done.items(), (std::vector<int>{0, 0}));
    std::vector<uint32_t> serials;
    for (const auto& m : rig.peer->stats().received) serials.push_back(m.serial);
    EXPECT_EQ(serials, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(rig.errors.items().empty());  // a rebinding is no port error
}

}  // namespace

namespace {

// Counts the entries of /proc/self/fd, including the iterator's own descriptor.
size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Connect, open video, take a frame, close: nothing stays behind, no port is
// kept alive by its own callbacks, and the descriptors return to where they were.
TEST(DevicePeerTest, OpenAndCloseLeavesNothingBehind) {
    // Each round builds a stream by hand on a fresh port. It takes one frame, detaches the viewer
    // and closes the port. The port must then be deleted and the stream released. Thirty rounds
    // must leave the descriptor count where round 1 found it.
    Rig<zr_v2_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    size_t fds_before = 0;
    constexpr int kRounds = 30;
    for (int i = 0; i < kRounds; ++i) {
        // The first round also makes the worker pool's reactor descriptors.
        if (i == 1) {
            // Measured only after round 0's connection is closed, so the baseline includes the
            // worker pool's descriptors.
            ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.closed_connections == 1; }));
            fds_before = open_descriptors();
        }
        Log<int> frames, deleted;
        auto port = rig.make_port([&deleted] { deleted.add(1); });
        ASSERT_TRUE(port);
        const PROTO_OPEN_RTV_REQ_ key{0, 1, 0};
        auto stream = net::make_counted<real_time_video_command_t>(key);
        auto viewer = net::make_counted<real_time_video_command_t>(key, [](PROTO_OPEN_RTV_RESP_, int) {},
                                                                  [&](PROTO_FRAME_DATA_* rec, int) {
                                                                      if (rec) frames.add(1);
                                                                  });
        net::weak_ref<real_time_video_command_t> weak_stream = stream;
        stream->reply_callback = [weak_stream](net::net_port_header_t h, net::body_ref b) {
            if (auto st = weak_stream.lock())
                if ((h.code & 0xFFFF) == device_code::video_data) st->f_transfer_data(h, b);
        };
        rig.on_strand([&] {
            viewer->running = true;
            viewer->f_transfer_from(stream);
            stream->running = true;
            // Adding the stream to the port gives it the send hook that sends its open.
            port->i_add_command(stream);
            stream->send_hook(stream->header, stream->body);
        });
        ASSERT_TRUE(frames.wait_size(1));
        rig.on_strand([&] {
            viewer->f_transfer_from(nullptr);  // the last viewer leaving closes the stream
            port->close();
        });
        // With the test's reference gone, only in-flight completions still hold the port.
        port.reset();
        // Completions still in flight hold the port for a moment; then it goes.
        ASSERT_TRUE(deleted.wait_size(1)) << i;
        viewer.reset();
        stream.reset();
        EXPECT_TRUE(weak_stream.expired()) << i;
    }
    ASSERT_TRUE(rig.peer->wait_for([](const auto& s) { return s.closed_connections == kRounds; }));
    EXPECT_EQ(open_descriptors(), fds_before);
    EXPECT_EQ(rig.peer->stats().video_opens, kRounds);
}

}  // namespace

namespace {

TEST(DevicePeerTest, RefusedTalkBackEndsTheCommand) {
    Rig<zr_v1_protocol> rig(fast_camera());
    ASSERT_TRUE(rig.started) << rig.peer->error();
    // The peer refuses streams with status 5.
    rig.peer->set_refuse_streams(5);
    ASSERT_TRUE(rig.connect());
    Log<int> opened;
    auto talk = talk_command_t::create(PROTO_TALK_REQ_{0, 2, 8000, 1}, [&](int s) { opened.add(s); });
    rig.dispatch(talk);
    ASSERT_TRUE(opened.wait_size(1));
    // The refusal reaches the open callback. The command then ends and leaves the port, reported
    // with the talk-back code 0x0301.
    EXPECT_EQ(opened.items()[0], 5);
    EXPECT_FALSE(talk->active);
    ASSERT_TRUE(rig.closed.wait_size(1));  // it left the port
    EXPECT_EQ(rig.closed.items()[0], 0x0301u);
    Log<int> again;
    talk->request_close([&](int s) { again.add(s); });
    ASSERT_TRUE(again.wait_size(1));
    EXPECT_EQ(static_cast<uint32_t>(again.items()[0]), 0x40900104u);
}

}  // namespace
