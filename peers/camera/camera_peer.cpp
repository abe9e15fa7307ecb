/*
 * Runs a fake network camera for tests: a TCP server on its own io_context thread that accepts
 * clients, checks an MD5-based login, answers commands with XML replies and streams prepared video
 * and Speex audio frames. CameraPeer::start prepares the media and starts listening; Impl::accept
 * makes a Session per connection, and each Session loops read_header, dispatch and handle, sending
 * through a queue drained by write_next. Test threads steer behaviour through atomic switches and
 * jobs posted onto the io thread, while sessions record counters and received messages in
 * CameraStats under a mutex whose condition variable wakes wait_for. Posted controls run only
 * while the loop started by start is running; stop, also run by the destructor, ends it.
 */
#include "peers_camera/camera_peer.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <tinyxml.h>

#include "media.h"
#include "wire.h"

namespace peers::camera {

namespace asio = boost::asio;
using asio::ip::tcp;

// Last fallback for the word mixed into login digests, used when neither the settings nor the
// environment supply one.
const char* default_digest_word() {
    return "kvtrlx";
}

namespace {

// Command kinds, compared with the low 16 bits of a header's code; answers carry the same kind
// with wire::kReplyFlag added.
constexpr uint32_t kLogin = 0x060D;
constexpr uint32_t kHeartbeat = 0x0A01;
constexpr uint32_t kOpenVideo = 0x0101;
constexpr uint32_t kVideoData = 0x0102;
constexpr uint32_t kCloseVideo = 0x0103;
constexpr uint32_t kKeyFrame = 0x0104;
constexpr uint32_t kOpenAudio = 0x0201;
constexpr uint32_t kAudioData = 0x0202;
constexpr uint32_t kCloseAudio = 0x0203;
constexpr uint32_t kOpenTalk = 0x0301;
constexpr uint32_t kTalkData = 0x0302;
constexpr uint32_t kCloseTalk = 0x0303;
constexpr uint32_t kDeviceInfo = 0x0502;
// Before login a body may be at most this large, a tighter bound than the wire::kMaxBody that
// applies afterwards.
constexpr uint32_t kMaxLoginBody = 64 * 1024;

uint64_t epoch_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::string print_xml(TiXmlDocument& doc) {
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

// TinyXML's LinkEndChild takes ownership of the new nodes, so the document frees them along with
// itself.
TiXmlElement* add_text(TiXmlElement* parent, const char* name, const std::string& text) {
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(text.c_str()));
    parent->LinkEndChild(e);
    return e;
}

// Returns empty for a null root, a missing child or a child without text, so callers can pass the
// root of an unparsable body.
std::string child_text(TiXmlElement* root, const char* name) {
    if (!root) return {};
    TiXmlElement* e = root->FirstChildElement(name);
    if (!e || !e->GetText()) return {};
    return e->GetText();
}

// Missing or empty text gives def; text that atoi cannot read gives 0.
int child_int(TiXmlElement* root, const char* name, int def) {
    std::string t = child_text(root, name);
    if (t.empty()) return def;
    return std::atoi(t.c_str());
}

}  // namespace

struct Session;

// State of one peer. Plain fields are set in start and stop and used by handlers on the io thread;
// test-thread controls reach sessions through asio::post, atomics or mu.
struct CameraPeer::Impl {
    CameraSettings s;
    std::string word;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    // video holds the encoded frames with their key flags; video_data keeps copies of their bytes
    // for video_frames().
    std::vector<VideoFrame> video;
    std::vector<std::string> video_data;
    std::vector<std::string> audio;
    std::set<std::shared_ptr<Session>> sessions;
    uint16_t port = 0;
    std::string error;
    bool started = false;

    // Behaviour switches written from the test thread and read by handlers at the moment they act.
    std::atomic<bool> silent{false};
    std::atomic<uint32_t> heartbeat_status{0};
    std::atomic<uint32_t> refuse_status{0};
    std::atomic<int> reply_delay_ms{0};
    std::atomic<bool> close_mid_frame{false};
    std::atomic<bool> split_writes{false};
    std::atomic<bool> repeat_talk_replies{false};
    // A command kind (low 16 bits) that handle ignores without a reply.
    std::atomic<uint32_t> unanswered_code{0};

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    CameraStats stats;

    // Runs f on stats under mu, then wakes every wait_for caller after the lock is released so a
    // woken thread can take mu at once.
    template <typename F>
    void update(F&& f) {
        {
            std::lock_guard<std::mutex> lock(mu);
            f(stats);
        }
        cv.notify_all();
    }

    void accept();
};

// One client connection. Handlers capture shared_from_this, so a session lives until its last
// pending handler ends, even after close has removed it from impl.sessions.
struct Session : std::enable_shared_from_this<Session> {
    // One open video or audio stream: serial ties it to its open request in 16-byte mode, index
    // picks the next frame cyclically, and sent counts frames against the video limit.
    struct Stream {
        bool video = true;
        uint32_t serial = 0;
        int channel = 0;
        int stream_type = 0;
        size_t index = 0;
        int64_t sent = 0;
        bool open = true;
        std::unique_ptr<asio::steady_timer> timer;
    };
    // A queued message; done lets write_next resume a partly written message, which happens on
    // every write under split_writes.
    struct Out {
        std::string bytes;
        bool close_after = false;
        size_t done = 0;  // bytes already written
    };

    Session(CameraPeer::Impl& impl, tcp::socket sock) : impl(impl), sock(std::move(sock)) {}

    CameraPeer::Impl& impl;
    tcp::socket sock;
    // Before login every header is 12 bytes; handle_login switches to 16 bytes (adding a serial
    // word) unless the settings ask for the shorter form.
    int header_size = 12;
    bool logged_in = false;
    bool closed = false;
    uint8_t header[16] = {};
    std::string body;
    std::deque<Out> outq;
    bool writing = false;
    std::vector<std::shared_ptr<Stream>> streams;
    bool talk_open = false;
    SpeexTalkDecoder talk_decoder;

    void start() {
        impl.update([](CameraStats& st) { ++st.connections; });
        read_header();
    }

    // Repeated calls do nothing once closed is set. Marking streams closed and cancelling their
    // timers stops pending stream handlers from sending, and erasing from sessions drops the set's
    // reference.
    void close() {
        if (closed) return;
        closed = true;
        boost::system::error_code ec;
        sock.shutdown(tcp::socket::shutdown_both, ec);
        sock.close(ec);
        for (auto& st : streams) {
            st->open = false;
            if (st->timer) st->timer->cancel();
        }
        streams.clear();
        outq.clear();
        impl.update([](CameraStats& st) { ++st.closed_connections; });
        impl.sessions.erase(shared_from_this());
    }

    void read_header() {
        auto self = shared_from_this();
        size_t n = logged_in ? static_cast<size_t>(header_size) : 12;
        asio::async_read(sock, asio::buffer(header, n), [self, n](boost::system::error_code ec, size_t) {
            if (ec || self->closed) return self->close();
            uint32_t code = wire::get_be32(self->header);
            uint32_t length = wire::get_be32(self->header + 4);
            // Header words are the big-endian code, length and status, plus the serial in 16-byte
            // mode. Any bit of 0x7F000000 in the code or an oversize length closes the connection;
            // before login only the login kind with a body up to kMaxLoginBody passes. For
            // example, code 0x01000A01 fails the mask test.
            bool bad = (code & 0x7F000000u) != 0 || length > wire::kMaxBody;
            if (!self->logged_in && ((code & 0xFFFFu) != kLogin || length > kMaxLoginBody)) bad = true;
            if (bad) return self->close();
            (void)n;
            // body is sized before the read so its buffer stays valid for async_read; a zero
            // length dispatches at once.
            self->body.assign(length, '\0');
            if (length == 0) return self->dispatch();
            asio::async_read(self->sock, asio::buffer(self->body.data(), length),
                             [self](boost::system::error_code ec2, size_t) {
                                 if (ec2 || self->closed) return self->close();
                                 self->dispatch();
                             });
        });
    }

    void dispatch() {
        if (!logged_in) {
            handle_login();
        } else {
            ReceivedMessage m;
            m.code = wire::get_be32(header);
            m.length = wire::get_be32(header + 4);
            m.status = wire::get_be32(header + 8);
            m.serial = header_size == 16 ? wire::get_be32(header + 12) : 0;
            // Only the first 4096 body bytes are kept in the recorded copy.
            m.body = body.size() <= 4096 ? body : body.substr(0, 4096);
            // Recorded before it is answered: whoever sees the answer finds the message.
            impl.update([&](CameraStats& st) { st.received.push_back(m); });
            handle(m);
        }
        // The next header is read only after dispatch, so header and body are never overwritten
        // while a message is handled.
        if (!closed) read_header();
    }

    // Writing -------------------------------------------------------------------------------

    void push(std::string bytes, bool close_after = false) {
        if (closed) return;
        outq.push_back(Out{std::move(bytes), close_after});
        // One write runs at a time: writing stays true until the queue drains, so a push during a
        // write only queues.
        if (!writing) write_next();
    }

    // `decided`: the caller already checked the silence switch (it may have changed since).
    void reply(uint32_t code, uint32_t status, uint32_t serial, const std::string& body_text = {},
               bool decided = false) {
        if (!decided && impl.silent) return;
        std::string msg = wire::message(header_size, code | wire::kReplyFlag, status, serial, body_text);
        int delay = impl.reply_delay_ms.load();
        // With a delay the message waits on a steady timer whose shared pointer the handler holds,
        // keeping it alive; a failed wait drops the reply.
        if (delay <= 0) return push(std::move(msg));
        auto self = shared_from_this();
        auto timer = std::make_shared<asio::steady_timer>(impl.io, std::chrono::milliseconds(delay));
        timer->async_wait([self, timer, msg = std::move(msg)](boost::system::error_code ec) mutable {
            if (!ec) self->push(std::move(msg));
        });
    }

    void write_next() {
        if (outq.empty() || closed) {
            writing = false;
            return;
        }
        writing = true;
        auto self = shared_from_this();
        Out& out = outq.front();
        // With split_writes each async_write sends one byte, so the client receives every message
        // in single-byte pieces.
        size_t n = impl.split_writes ? 1 : out.bytes.size() - out.done;
        asio::async_write(sock, asio::buffer(out.bytes.data() + out.done, n),
                          [self](boost::system::error_code ec, size_t written) {
                              if (self->closed) return;
                              if (ec) return self->close();
                              Out& front = self->outq.front();
                              front.done += written;
                              // A partial write resumes from done; only a complete message is
                              // popped, and close_after closes the connection right after its last
                              // byte.
                              if (front.done < front.bytes.size()) return self->write_next();
                              bool close_after = front.close_after;
                              self->outq.pop_front();
                              if (close_after) return self->close();
                              // The room freed in the queue lets pump add frames from back-to-back
                              // streams before the next write.
                              self->pump();
                              self->write_next();
                          });
    }

    // Login ---------------------------------------------------------------------------------

    void handle_login() {
        // Every login body is recorded, including refused ones.
        impl.update([&](CameraStats& st) { st.login_bodies.push_back(body); });
        TiXmlDocument doc;
        doc.Parse(body.c_str());
        TiXmlElement* root = doc.RootElement();
        bool ok = root && std::strcmp(root->Value(), "Message") == 0;
        std::string auth = child_text(root, "Authentication");
        std::string time = child_text(root, "Time");
        std::string sn = child_text(root, "Sn");
        // Time must have 14 characters and Authentication 32; with check_serial the Sn must also
        // equal the configured serial.
        ok = ok && time.size() == 14 && auth.size() == 32;
        if (ok && impl.s.check_serial && sn != impl.s.serial) ok = false;
        if (ok) {
            // The digest is accepted when it equals the MD5 hex of word + Time + user name +
            // password, or, when a login key is set, of word + Time + login key.
            bool by_password = auth == wire::md5_hex(impl.word + time + impl.s.user_name + impl.s.password);
            bool by_key = !impl.s.login_key.empty() && auth == wire::md5_hex(impl.word + time + impl.s.login_key);
            ok = by_password || by_key;
        }
        if (!ok) {
            impl.update([](CameraStats& st) { ++st.logins_refused; });
            // A refusal carries status 1 in a 12-byte header and closes the connection once it is
            // written.
            push(wire::message(12, kLogin | wire::kReplyFlag, 1, 0, {}), true);
            return;
        }
        std::string reply_body;
        if (!impl.s.empty_login_reply) {
            TiXmlDocument out;
            out.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
            auto* msg = new TiXmlElement("Message");
            out.LinkEndChild(msg);
            if (impl.s.login_reply_padding)
                add_text(msg, "UserName", std::string(impl.s.login_reply_padding, 'p'));
            add_text(msg, "Ver", impl.s.protocol_version == 1 ? "1.0" : "2.0");
            reply_body = print_xml(out);
        }
        logged_in = true;
        // protocol_version 1 or an empty login reply keeps 12-byte headers, otherwise later
        // headers have 16 bytes; the login reply itself is always framed with 12.
        header_size = (impl.s.protocol_version == 1 || impl.s.empty_login_reply) ? 12 : 16;
        impl.update([](CameraStats& st) { ++st.logins_ok; });
        push(wire::message(12, kLogin | wire::kReplyFlag, 0, 0, reply_body));
    }

    // Commands ------------------------------------------------------------------------------

    void handle(const ReceivedMessage& m) {
        uint32_t kind = m.code & 0xFFFFu;
        if (m.code & wire::kReplyFlag) return;  // replies to our own requests: nothing to do
        if (kind == impl.unanswered_code.load()) return;
        TiXmlDocument doc;
        if (!m.body.empty()) doc.Parse(body.c_str());
        TiXmlElement* root = doc.RootElement();
        switch (kind) {
        case kHeartbeat: {
            // Decide before counting: a test may lift the silence as soon as it sees the count.
            const bool silent = impl.silent;
            impl.update([silent](CameraStats& st) {
                ++st.heartbeats;
                if (!silent) ++st.heartbeats_answered;
            });
            if (!silent) reply(kHeartbeat, impl.heartbeat_status.load(), m.serial, {}, true);
            break;
        }
        case kOpenVideo:
        case kOpenAudio: {
            bool video = kind == kOpenVideo;
            impl.update([&](CameraStats& st) { ++(video ? st.video_opens : st.audio_opens); });
            if (impl.silent) break;
            uint32_t refuse = impl.refuse_status.load();
            int channel = child_int(root, "Channel", 0);
            int stream_type = video ? child_int(root, "StreamType", 0) : 0;
            // A channel outside the configured list gets status 2, but a refuse status, when set,
            // is sent instead.
            if (refuse != 0 || channel < 0 || channel >= static_cast<int>(impl.s.channels.size())) {
                reply(kind, refuse != 0 ? refuse : 2, m.serial);
                break;
            }
            // The reply is queued before the stream starts, so the client gets the open answer
            // ahead of the first frame.
            reply(kind, 0, m.serial, open_reply(video, channel));
            start_stream(video, m.serial, channel, stream_type);
            break;
        }
        case kCloseVideo:
        case kCloseAudio: {
            bool video = kind == kCloseVideo;
            impl.update([&](CameraStats& st) { ++(video ? st.video_closes : st.audio_closes); });
            stop_streams(video, m.serial);
            break;
        }
        case kKeyFrame:
            for (auto& st : streams)
                if (st->video && (header_size == 12 || st->serial == m.serial)) st->index = 0;
            break;
        case kOpenTalk: {
            impl.update([](CameraStats& st) { ++st.talk_opens; });
            uint32_t refuse = impl.refuse_status.load();
            if (refuse != 0) {
                reply(kind, refuse, m.serial);
                break;
            }
            talk_open = true;
            reply(kind, 0, m.serial);
            if (impl.repeat_talk_replies) reply(kind, 0, m.serial);
            break;
        }
        case kTalkData: {
            if (!talk_open) break;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(body.data());
            size_t n = body.size();
            // In 16-byte mode the talk body begins with a 16-byte frame header, which is skipped;
            // a shorter body is ignored.
            if (header_size == 16) {
                if (n < 16) break;
                p += 16;
                n -= 16;
            }
            std::vector<int16_t> pcm;
            talk_decoder.decode(p, n, pcm);
            impl.update([&](CameraStats& st) {
                ++st.talk_frames;
                st.talk_pcm.insert(st.talk_pcm.end(), pcm.begin(), pcm.end());
            });
            break;
        }
        case kCloseTalk:
            talk_open = false;
            impl.update([](CameraStats& st) { ++st.talk_closes; });
            reply(kind, 0, m.serial);
            break;
        case kDeviceInfo:
            reply(kind, 0, m.serial, device_info());
            break;
        default:
            break;
        }
    }

    std::string open_reply(bool video, int channel) {
        TiXmlDocument out;
        out.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
        auto* msg = new TiXmlElement("Message");
        out.LinkEndChild(msg);
        add_text(msg, "Channel", std::to_string(channel));
        if (video) {
            auto* v = new TiXmlElement("Video");
            v->SetAttribute("Encoding", 1);
            v->SetAttribute("ImageWidth", impl.s.video_width);
            v->SetAttribute("ImageHeight", impl.s.video_height);
            v->SetAttribute("Fps", impl.s.video_fps);
            v->SetAttribute("GopSize", impl.s.video_gop);
            msg->LinkEndChild(v);
        } else {
            auto* a = new TiXmlElement("Audio");
            a->SetAttribute("Type", impl.s.audio_type);
            a->SetAttribute("Sample", 8000);
            a->SetAttribute("AudioChannel", 1);
            msg->LinkEndChild(a);
        }
        std::string text = print_xml(out);
        // A NUL byte is appended after the XML text, so the reply body ends with a terminator.
        text.push_back('\0');
        return text;
    }

    std::string device_info() {
        const CameraSettings& s = impl.s;
        TiXmlDocument out;
        out.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
        auto* msg = new TiXmlElement("Message");
        out.LinkEndChild(msg);
        add_text(msg, "DevName", s.dev_name);
        add_text(msg, "DevType", s.dev_type);
        add_text(msg, "SN", s.serial);
        // total_channel_text, when set, is sent as given instead of the channel count.
        if (s.total_channel_text)
            add_text(msg, "TotalChannel", *s.total_channel_text);
        else
            add_text(msg, "TotalChannel", std::to_string(s.channels.size()));
        add_text(msg, "AlarmInCount", "1");
        add_text(msg, "AlarmOutCount", "1");
        add_text(msg, "Sensor", "1");
        add_text(msg, "AudioMix", "0");
        for (size_t i = 0; i < s.channels.size(); ++i) {
            const ChannelInfo& c = s.channels[i];
            // Channel elements are named Channel0, Channel1 and so on, by position in the list.
            auto* ch = new TiXmlElement(("Channel" + std::to_string(i)).c_str());
            auto* v = new TiXmlElement("Video");
            v->SetAttribute("Support", c.video ? 1 : 0);
            v->SetAttribute("Name", c.name.c_str());
            ch->LinkEndChild(v);
            auto* a = new TiXmlElement("Audio");
            a->SetAttribute("Support", c.audio ? 1 : 0);
            a->SetAttribute("Type", s.audio_type);
            a->SetAttribute("Sample", 8000);
            a->SetAttribute("AudioChannel", 1);
            ch->LinkEndChild(a);
            auto* t = new TiXmlElement("Talk");
            t->SetAttribute("Support", c.talk ? 1 : 0);
            ch->LinkEndChild(t);
            auto* p = new TiXmlElement("Ptz");
            p->SetAttribute("Support", c.ptz ? 1 : 0);
            ch->LinkEndChild(p);
            auto* n = new TiXmlElement("Channel");
            n->SetAttribute("Name", c.name.c_str());
            ch->LinkEndChild(n);
            msg->LinkEndChild(ch);
        }
        std::string text = print_xml(out);
        text.push_back('\0');
        return text;
    }

    // Streams -------------------------------------------------------------------------------

    int interval(const Stream& st) const {
        return st.video ? impl.s.video_interval_ms : impl.s.audio_interval_ms;
    }

    // A positive interval drives the stream by its own timer; an interval of 0 makes it
    // back-to-back, fed by pump whenever the queue has room.
    void start_stream(bool video, uint32_t serial, int channel, int stream_type) {
        auto st = std::make_shared<Stream>();
        st->video = video;
        st->serial = serial;
        st->channel = channel;
        st->stream_type = stream_type;
        streams.push_back(st);
        if (interval(*st) > 0) {
            st->timer = std::make_unique<asio::steady_timer>(impl.io);
            st->timer->expires_after(std::chrono::milliseconds(interval(*st)));
            arm(st);
        } else {
            pump();
        }
    }

    void arm(const std::shared_ptr<Stream>& st) {
        auto self = shared_from_this();
        st->timer->async_wait([self, st](boost::system::error_code ec) {
            if (ec || !st->open || self->closed) return;
            self->send_frame(*st);
            // The next expiry is counted from the previous one, not from now, so late handlers do
            // not make the rate drift.
            st->timer->expires_at(st->timer->expiry() + std::chrono::milliseconds(self->interval(*st)));
            self->arm(st);
        });
    }

    // Keeps back-to-back streams fed while the write queue is short.
    void pump() {
        // Each round sends one frame per back-to-back stream; rounds stop after 64, once the queue
        // holds 4 messages, or when no stream can send. One stream with an empty queue thus gets 4
        // frames.
        for (int guard = 0; guard < 64 && outq.size() < 4 && !closed; ++guard) {
            bool any = false;
            for (auto& st : streams) {
                if (st->open && interval(*st) == 0 && !limit_reached(*st)) {
                    send_frame(*st);
                    any = true;
                }
            }
            if (!any) break;
        }
    }

    bool limit_reached(const Stream& st) const {
        // Only video streams have a limit, and a limit of 0 or below means none.
        return st.video && impl.s.video_frame_limit > 0 && st.sent >= impl.s.video_frame_limit;
    }

    void stop_streams(bool video, uint32_t serial) {
        for (auto it = streams.begin(); it != streams.end();) {
            auto& st = *it;
            // As with key frames, 12-byte mode ignores the serial and closes every stream of that
            // kind.
            if (st->video == video && (header_size == 12 || st->serial == serial)) {
                st->open = false;
                if (st->timer) st->timer->cancel();
                it = streams.erase(it);
            } else {
                ++it;
            }
        }
    }

    void send_frame(Stream& st) {
        if (impl.silent || limit_reached(st)) return;
        std::string payload;
        uint16_t frame_type = 0;
        if (st.video) {
            // Video cycles over the prepared frames by index; a key frame gets frame type 0, any
            // other frame 1.
            const VideoFrame& vf = impl.video[st.index % impl.video.size()];
            payload = vf.data;
            frame_type = vf.key ? 0 : 1;
        } else if (!impl.s.audio_payload_sizes.empty()) {
            // When audio sizes are configured, each message is that many filler bytes, with the
            // sizes taken in turn.
            size_t n = impl.s.audio_payload_sizes[st.index % impl.s.audio_payload_sizes.size()];
            payload.assign(n, static_cast<char>(0x5A));
        } else {
            // Otherwise each message joins audio_frames_per_message encoded frames: with 3 per
            // message, index 2 takes frames 6, 7 and 8, modulo the number of frames.
            for (int i = 0; i < impl.s.audio_frames_per_message; ++i)
                payload += impl.audio[(st.index * impl.s.audio_frames_per_message + i) % impl.audio.size()];
        }
        ++st.index;
        ++st.sent;
        uint32_t code = st.video ? kVideoData : kAudioData;
        std::string msg;
        // 16-byte mode wraps the payload in a frame header with the channel, the value 1 for video
        // or 4 for audio, the stream type, the frame type and a millisecond timestamp; 12-byte
        // mode sends the bare payload with the frame type as the status.
        if (header_size == 16) {
            std::string b = wire::frame_header(static_cast<uint16_t>(st.channel), st.video ? 1 : 4,
                                               static_cast<uint16_t>(st.stream_type), frame_type, epoch_ms());
            b += payload;
            msg = wire::message(16, code, 0, st.serial, b);
        } else {
            msg = wire::message(12, code, st.video ? frame_type : 0, 0, payload);
        }
        // exchange clears the switch, so only one video message is cut: half of it, at least 16
        // bytes, is sent and the connection closes. For example, 100 bytes become 50 and 20 bytes
        // become 16.
        if (st.video && impl.close_mid_frame.exchange(false)) {
            msg.resize(msg.size() / 2 > 16 ? msg.size() / 2 : 16);
            push(std::move(msg), true);
        } else {
            push(std::move(msg));
        }
        bool video = st.video;
        impl.update([video](CameraStats& s) { ++(video ? s.video_frames_sent : s.audio_frames_sent); });
    }
};

void CameraPeer::Impl::accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket sock) {
        // An accept error ends the chain of accepts, as when stop closes the acceptor.
        if (ec) return;
        sock.set_option(tcp::no_delay(true), ec);
        auto s = std::make_shared<Session>(*this, std::move(sock));
        // The set holds every live session so stop and the posted controls can reach them; accept
        // is then called again for the next client.
        sessions.insert(s);
        s->start();
        accept();
    });
}

CameraPeer::CameraPeer(CameraSettings settings) : impl_(std::make_unique<Impl>()) {
    impl_->s = std::move(settings);
    impl_->word = impl_->s.digest_word;
    // An empty word in the settings falls back to a non-empty PAVO_DEVICE_DIGEST_WORD from the
    // environment, then to default_digest_word().
    if (impl_->word.empty()) {
        const char* env = std::getenv("PAVO_DEVICE_DIGEST_WORD");
        impl_->word = env && *env ? env : default_digest_word();
    }
}

CameraPeer::~CameraPeer() {
    stop();
}

bool CameraPeer::start() {
    Impl& m = *impl_;
    // A second start does nothing and reports success.
    if (m.started) return true;
    // At least one channel is guaranteed, so channel 0 can always be opened.
    if (m.s.channels.empty()) m.s.channels.push_back(ChannelInfo{});
    if (!m.s.video_file.empty()) {
        int w = 0, h = 0;
        // Frames loaded from a file override the configured width and height; otherwise a pattern
        // is encoded from the settings.
        if (!load_h264_file(m.s.video_file, 10000, m.video, w, h, m.error)) return false;
        m.s.video_width = w;
        m.s.video_height = h;
    } else if (!encode_pattern_video(m.s.video_width, m.s.video_height, m.s.video_fps, m.s.video_gop,
                                     m.s.video_frames, m.video, m.error)) {
        return false;
    }
    for (auto& f : m.video) m.video_data.push_back(f.data);
    if (!encode_tone_speex(m.s.speex_quality, 50, m.audio, m.error)) return false;
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::make_address(m.s.host, ec), m.s.port);
    if (ec) {
        m.error = "bad listen address";
        return false;
    }
    m.acceptor.open(ep.protocol(), ec);
    if (!ec) m.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) m.acceptor.bind(ep, ec);
    if (!ec) m.acceptor.listen(16, ec);
    if (ec) {
        m.error = "cannot listen: " + ec.message();
        return false;
    }
    // Reading the bound port back makes port 0 usable: the system picks a free port and port()
    // reports it.
    m.port = m.acceptor.local_endpoint().port();
    m.accept();
    // From here on every handler runs on this one thread.
    m.thread = std::thread([&m] { m.io.run(); });
    m.started = true;
    return true;
}

void CameraPeer::stop() {
    Impl& m = *impl_;
    if (!m.started) return;
    // Acceptor and sessions are closed by a job posted to the loop; a copy of the set is iterated
    // because close erases from it. The loop is then stopped and its thread joined before the set
    // is cleared.
    asio::post(m.io, [&m] {
        boost::system::error_code ec;
        m.acceptor.close(ec);
        auto sessions = m.sessions;
        for (auto& s : sessions) s->close();
    });
    m.io.stop();
    if (m.thread.joinable()) m.thread.join();
    m.sessions.clear();
    m.started = false;
}

uint16_t CameraPeer::port() const {
    return impl_->port;
}

const std::string& CameraPeer::error() const {
    return impl_->error;
}

const CameraSettings& CameraPeer::settings() const {
    return impl_->s;
}

void CameraPeer::set_silent(bool on) {
    impl_->silent = on;
}

void CameraPeer::set_heartbeat_status(uint32_t status) {
    impl_->heartbeat_status = status;
}

void CameraPeer::set_refuse_streams(uint32_t status) {
    impl_->refuse_status = status;
}

void CameraPeer::set_reply_delay(std::chrono::milliseconds delay) {
    impl_->reply_delay_ms = static_cast<int>(delay.count());
}

void CameraPeer::send_bad_header() {
    Impl& m = *impl_;
    asio::post(m.io, [&m] {
        for (auto& s : m.sessions) {
            if (!s->logged_in) continue;
            // Sends a header whose code has bit 0x01000000 set and the heartbeat kind in its low
            // bits, only to logged-in sessions, in each session's header size.
            s->push(wire::message(s->header_size, 0x01000A01u, 0, 0, {}));
        }
    });
}

void CameraPeer::drop_connections() {
    Impl& m = *impl_;
    asio::post(m.io, [&m] {
        auto sessions = m.sessions;  // closing a session takes it out of the set
        for (auto& s : sessions)
            if (s->logged_in) s->close();
    });
}

void CameraPeer::set_repeat_talk_replies(bool on) {
    impl_->repeat_talk_replies = on;
}

void CameraPeer::set_unanswered(uint32_t code) {
    // Masked to 16 bits to match the kind that handle compares.
    impl_->unanswered_code = code & 0xFFFFu;
}

void CameraPeer::close_mid_frame() {
    impl_->close_mid_frame = true;
}

void CameraPeer::set_split_writes(bool on) {
    impl_->split_writes = on;
}

void CameraPeer::send_raw(const std::string& bytes) {
    Impl& m = *impl_;
    // bytes is captured by value so the posted job owns it; it goes out unframed to each logged-in
    // session.
    asio::post(m.io, [&m, bytes] {
        for (auto& s : m.sessions)
            if (s->logged_in) s->push(bytes);
    });
}

CameraStats CameraPeer::stats() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->stats;
}

bool CameraPeer::wait_for(const std::function<bool(const CameraStats&)>& pred,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mu);
    // The predicate is checked under mu first and after each notify; false means it still failed
    // when the timeout passed.
    return impl_->cv.wait_for(lock, timeout, [&] { return pred(impl_->stats); });
}

// Stays empty until start has prepared the video.
const std::vector<std::string>& CameraPeer::video_frames() const {
    return impl_->video_data;
}

}  // namespace peers::camera
