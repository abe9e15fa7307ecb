// ./pavo bench device_stream [--rounds N] [--frames N] [--smoke]
//
// Live 720p video read two ways in the same run, on both protocol versions:
//   raw  - an Asio reader that reads header and body into one reused buffer;
//   kit  - the command port with its heartbeat, a shared video stream and one
//          viewer whose frame function receives frame records.
// Both log in the same way and ask for the same stream over loopback TCP.
//
// The stream is the camera peer's: its login reply, its answer to the stream
// request and one loop of its 720p H.264 access units are recorded once from
// the peer, and a replayer answers each reader with those bytes. After the
// warm-up frames the reader waits while the replayer queues in the connection
// as many of the frames to be measured as it takes; then the reader goes on
// and is measured until it has read every whole frame queued, waits again
// while the replayer queues the next ones, and so on. So the measured frames
// are read from what the connection holds, and the cost of a frame is the
// reader's own, not the sender's pace. What a connection holds at once rests
// on its send buffer: as root the replayer asks for one that takes every
// frame of a run (one turn); anyone else gets what net.core.wmem_max allows
// or the kernel's own sizing, whichever is larger, and the run takes several
// turns (printed).
//
// Every thread of the program stays on the one CPU it starts on: reading hops between threads,
// and on a virtual machine a wake-up on another CPU costs what the scheduler's placement makes
// it cost.
//
// The cost of a frame is the CPU time of the threads that read the stream
// (the raw reader's two pool threads; the kit's workers) over the measured
// frames, divided by their number; other work on the machine changes it
// little. The ratio is the kit's frame rate at that cost relative to the raw
// reader's (raw cost / kit cost), the median of many short rounds whose order
// alternates. Frames per second of wall time are printed for information.
// Correctness: every run delivers exactly the frames it asked for, with the
// recorded stream's bytes per frame. A short run (--smoke) measures 100 frames
// per run, the fewest a run takes.
#include <algorithm>
#include <array>
#include <utility>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <utility>

#include <boost/asio.hpp>
#include <openssl/crypto.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_harness.h"
#include "peers_camera/camera_peer.h"
#include "videokit_device/commands.h"
#include "videokit_device/heartbeat.h"
#include "videokit_device_testing/blocking_login.h"
#include "videokit_runtime/kit_setup.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

constexpr int kWarmup = 50;  // frames skipped before timing starts
constexpr uint64_t kFewestFrames = 100;  // frames measured per run at least

struct Result {
    double seconds = 0;  // wall time of the measured frames
    double cpu = 0;      // CPU seconds of the reading threads over the measured frames
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint64_t turns = 0;  // times the reader found frames queued and read them
    double fps() const { return seconds > 0 ? frames / seconds : 0; }
    double cpuPerFrame() const { return frames ? cpu / frames : 0; }
};

// The turns of a reader and its replayer: the reader stops once its warm-up
// frames are in, and again whenever it has read every whole frame the
// connection holds; each time the replayer queues what the connection takes
// of the frames still to come and says how many whole ones it holds; only
// then does the reader go on, and its clocks run again. The measured frames
// are thus read from what the connection holds, whatever the replaying thread
// does between the turns.
class Queueing {
public:
    static constexpr uint64_t kAll = UINT64_MAX;

    // The reader, having read `read` measured frames (0 after the warm-up):
    // waits for the replayer's turn and returns the count of measured frames
    // then in the connection, more than `read` (kAll once the replayer has gone).
    uint64_t awaitMore(uint64_t read) {
        std::unique_lock<std::mutex> l(m_);
        read_ = read;
        waiting_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return queued_ > read || gone_; });
        waiting_ = false;
        return gone_ ? kAll : queued_;
    }
    // The replayer: waits until the reader has read every frame queued; false
    // once the run is over.
    bool awaitReader() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return (waiting_ && read_ >= queued_) || over_; });
        return !over_;
    }
    // The replayer: the connection now holds this many measured frames, counted from the first.
    void queued(uint64_t frames) {
        std::lock_guard<std::mutex> l(m_);
        queued_ = frames;
        cv_.notify_all();
    }
    // The replayer has gone: a reader is not left waiting.
    void replayerGone() {
        std::lock_guard<std::mutex> l(m_);
        gone_ = true;
        cv_.notify_all();
    }
    // The reader is done (or gave up): the replayer queues no more.
    void over() {
        std::lock_guard<std::mutex> l(m_);
        over_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t read_ = 0, queued_ = 0;
    bool waiting_ = false, gone_ = false, over_ = false;
};

// Counts frames from kit or raw callbacks and times the measured part on the
// wall clock and on the reading threads' CPU clock.
class Meter {
public:
    Meter(uint64_t frames, const bench::CpuClock& readers, Queueing& queueing)
        : target_(frames), readers_(readers), queueing_(queueing) {}
    // Returns false once the measurement is complete.
    bool frame(size_t bytes) {
        const uint64_t n = ++seen_;
        if (n < kWarmup) return true;
        const uint64_t m = n - kWarmup;  // measured frames read, this one included
        if (m > target_) return false;
        if (m > 0) {
            bytes_ += bytes;
            if (bytes == 0) ++empty_;
        }
        if (m == target_) {
            stopClocks();
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
            cv_.notify_all();
            return false;
        }
        if (m == queued_) {
            // Every whole frame the connection holds is read: the replayer's turn.
            if (m > 0) stopClocks();
            queued_ = queueing_.awaitMore(m);
            ++turns_;
            cpu0_ = readers_.seconds();
            start_ = clock_type::now();
        }
        return true;
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, limit, [&] { return done_; });
    }
    Result result() const {
        bench::gate(empty_ == 0, "%llu frames without bytes", static_cast<unsigned long long>(empty_));
        Result r;
        r.frames = target_;
        r.bytes = bytes_;
        r.cpu = cpu_;
        r.seconds = seconds_;
        r.turns = turns_;
        return r;
    }

private:
    void stopClocks() {
        cpu_ += readers_.seconds() - cpu0_;
        seconds_ += std::chrono::duration<double>(clock_type::now() - start_).count();
    }

    uint64_t target_;
    const bench::CpuClock& readers_;
    Queueing& queueing_;
    std::atomic<uint64_t> seen_{0};
    // Written by one reader at a time.
    uint64_t bytes_ = 0;
    uint64_t empty_ = 0;
    uint64_t queued_ = 0;  // measured frames in the connection at the last turn
    uint64_t turns_ = 0;
    double cpu0_ = 0, cpu_ = 0, seconds_ = 0;
    clock_type::time_point start_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

auth_info_t credentials(const peers::camera::CameraSettings& cs) {
    auth_info_t info;
    copy_text_field(info.user_name, cs.user_name.c_str());
    copy_text_field(info.password, cs.password.c_str());
    copy_text_field(info.sn, cs.serial.c_str());
    return info;
}

// A kit socket connected through the kit's connector and logged in, or empty.
retained<socket_r> login(uint16_t port, const auth_info_t& creds) {
    auto s = device_testing::connect_socket("127.0.0.1", port);
    if (device_testing::blocking_login(s, creds).status != 0) return {};
    return s;
}

// The same login over a plain Asio socket, for the raw reader. With
// `reply`, the login reply's bytes (header and body) are kept there.
bool raw_login(tcp::socket& s, uint16_t port, const auth_info_t& creds, std::string* reply = nullptr) {
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return false;
    std::string text = build_login_message(creds);
    authenticate::zr_protocol_header_t h{device_code::login, static_cast<uint32_t>(text.size()), 0};
    h.transfer();
    asio::write(s, std::array<asio::const_buffer, 2>{asio::buffer(&h, 12), asio::buffer(text)}, ec);
    authenticate::zr_protocol_header_t r;
    if (!ec) asio::read(s, asio::buffer(&r, 12), ec);
    if (ec) return false;
    if (reply) reply->assign(reinterpret_cast<const char*>(&r), 12);
    r.transfer();
    if (check_login_reply_header(r) != 0) return false;
    char body[max_login_reply_body + 1] = {};
    if (r.length) asio::read(s, asio::buffer(body, r.length), ec);
    if (reply) reply->append(body, r.length);
    return !ec && parse_login_reply(body, r.length).status == 0;
}

uint32_t get_be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void put_be(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (24 - 8 * i));
}

// The heartbeat header and the stream request a reader sends after its login
// (the kit's port sends the same two, with the serial it allocates).
std::string stream_request(size_t header_size) {
    std::string body = make_open_video_body(PROTO_OPEN_RTV_REQ_{0, 1, 0});
    std::string out;
    auto head = [&](uint32_t code, uint32_t len) {
        char b[16] = {};
        put_be(b, code);
        put_be(b + 4, len);
        if (header_size == 16) put_be(b + 12, code == device_code::open_video ? 1 : 0);
        out.append(b, header_size);
    };
    head(device_code::heartbeat, 0);
    head(device_code::open_video, static_cast<uint32_t>(body.size()));
    return out + body;
}

// What the camera peer sends a reader of one protocol version: its login
// reply, its answer to the stream request and one loop of video messages.
struct Recording {
    size_t header_size = 0;
    std::string login_reply;
    std::string open_reply;
    std::vector<std::string> frames;  // whole messages
    uint64_t bytes_per_loop = 0;      // the frames' bodies
};

Recording record(const peers::camera::CameraPeer& peer, size_t header_size) {
    Recording rec;
    rec.header_size = header_size;
    asio::io_context io;
    tcp::socket s(io);
    const auth_info_t creds = credentials(peer.settings());
    bench::gate(raw_login(s, peer.port(), creds, &rec.login_reply), "cannot log in to the camera peer");
    asio::write(s, asio::buffer(stream_request(header_size)));
    const size_t loop = peer.video_frames().size();
    while (rec.frames.size() < loop) {
        std::string msg(header_size, '\0');
        asio::read(s, asio::buffer(msg.data(), header_size));
        const uint32_t code = get_be(reinterpret_cast<const uint8_t*>(msg.data()));
        const uint32_t len = get_be(reinterpret_cast<const uint8_t*>(msg.data()) + 4);
        bench::gate(len <= device_code::max_body, "the camera peer sent a body of %u bytes", len);
        msg.resize(header_size + len);
        asio::read(s, asio::buffer(msg.data() + header_size, len));
        if ((code & 0xFFFF) == device_code::open_video) rec.open_reply = msg;
        if ((code & 0xFFFF) == device_code::video_data) {
            bench::gate(!rec.open_reply.empty(), "video before the stream's answer");
            rec.bytes_per_loop += len;
            rec.frames.push_back(std::move(msg));
        }
    }
    return rec;
}

int send_buffer(int fd) {
    int got = 0;
    socklen_t len = sizeof got;
    ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &got, &len);
    return got;
}

// A send buffer of `bytes` for a replayer's connection. Root may go beyond the
// system's limit (SO_SNDBUFFORCE). Anyone else may ask for net.core.wmem_max at
// most, which the kernel doubles; that is asked for only when it is more than
// the buffer the kernel has sized for the connection so far, as asking fixes
// the size where the kernel would otherwise grow it. Returns the buffer's size.
int set_send_buffer(int fd, int bytes) {
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) == 0) return send_buffer(fd);
    int most = 0;
    if (std::FILE* f = std::fopen("/proc/sys/net/core/wmem_max", "r")) {
        if (std::fscanf(f, "%d", &most) != 1) most = 0;
        std::fclose(f);
    }
    const int asked = std::min(bytes, most);
    if (asked > 0 && 2LL * asked > send_buffer(fd)) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked);
    return send_buffer(fd);
}

// Writes what the connection takes now of the file's bytes from `at` to
// `size`, without waiting for room; false on an error other than a full connection.
bool queue_what_fits(int fd, int file, off_t& at, size_t size) {
    while (at < static_cast<off_t>(size)) {
        const ssize_t n = ::sendfile(fd, file, &at, size - static_cast<size_t>(at));
        if (n > 0) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// Answers one reader at a time with a recording: the login reply to its
// login, the stream's answer to its stream request (with the request's
// serial) and the warm-up frames; then, each time the reader waits, as many
// of the frames to be measured (and a few more) as the connection takes, from
// memory pages by reference (sendfile); then it waits for the reader to go away.
class Replayer {
public:
    explicit Replayer(const Recording& rec)
        : rec_(rec), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Serves the next connection on a thread of its own; the returned thread ends with it.
    std::thread serve(Queueing& queueing, uint64_t measured) {
        return std::thread([this, &queueing, measured] {
            boost::system::error_code ec;
            tcp::socket s(io_);
            acceptor_.accept(s, ec);
            if (!ec) serve(s, queueing, measured);
            // A reader that failed before its warm-up ends is not left waiting.
            queueing.replayerGone();
        });
    }

private:
    void serve(tcp::socket& s, Queueing& queueing, uint64_t measured) {
        boost::system::error_code ec;
        s.set_option(tcp::no_delay(true), ec);
        uint8_t head[16];
        asio::read(s, asio::buffer(head, 12), ec);
        std::string body(get_be(head + 4), '\0');
        if (!ec) asio::read(s, asio::buffer(body), ec);
        if (!ec) asio::write(s, asio::buffer(rec_.login_reply), ec);
        // Messages up to the stream request; its serial goes into every answer.
        uint32_t serial = 0;
        for (bool open = false; !ec && !open;) {
            asio::read(s, asio::buffer(head, rec_.header_size), ec);
            if (ec) break;
            body.resize(get_be(head + 4));
            asio::read(s, asio::buffer(body), ec);
            open = (get_be(head) & 0xFFFF) == device_code::open_video;
            if (rec_.header_size == 16) serial = get_be(head + 12);
        }
        if (ec) return;
        std::string open_reply = rec_.open_reply;
        if (rec_.header_size == 16) put_be(open_reply.data() + 12, serial);
        const Frames& f = frames(serial, measured + 8);
        asio::write(s, std::array<asio::const_buffer, 2>{asio::buffer(open_reply), asio::buffer(f.warmup)}, ec);
        if (ec) return;
        const int fd = s.native_handle();
        const int buffer =
            set_send_buffer(fd, static_cast<int>(std::min<size_t>(2 * f.measured_size + (1 << 20), 1u << 30)));
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        off_t at = 0;
        uint64_t whole = 0;  // measured frames queued
        while (whole < measured && queueing.awaitReader()) {
            // The reader has read every whole frame queued, so the connection
            // holds less than a frame: there is room for one at least, once
            // the kernel has taken in what the reader read.
            uint64_t now = whole;
            for (int tries = 0; now == whole && tries < 50; ++tries) {
                if (tries > 0) {
                    pollfd p{fd, POLLOUT, 0};
                    ::poll(&p, 1, 100);
                }
                if (!queue_what_fits(fd, f.file, at, f.measured_size)) break;
                now = static_cast<uint64_t>(std::upper_bound(f.ends.begin(), f.ends.end(), static_cast<size_t>(at)) -
                                            f.ends.begin());
            }
            bench::gate(now > whole, "the connection takes less than a frame (send buffer %d bytes)", buffer);
            whole = now;
            queueing.queued(whole);
        }
        ::fcntl(fd, F_SETFL, flags);
        // Whatever the reader still sends (its heartbeats) until it goes away.
        char sink[4096];
        while (!ec) s.read_some(asio::buffer(sink), ec);
    }

    // The frames of one stream serial: the warm-up ones in memory, the measured
    // ones in a memory file for sendfile; made once per serial and count.
    struct Frames {
        std::string warmup;
        int file = -1;
        size_t measured_size = 0;
        std::vector<size_t> ends;  // where each measured frame ends in the file
    };
    const Frames& frames(uint32_t serial, uint64_t measured) {
        std::lock_guard<std::mutex> lock(m_);
        Frames& f = frames_[{serial, measured}];
        if (f.file >= 0) return f;
        auto messages = [&](uint64_t count, std::vector<size_t>* ends) {
            std::string out;
            for (uint64_t i = 0; i < count; ++i) {
                std::string msg = rec_.frames[i % rec_.frames.size()];
                if (rec_.header_size == 16) put_be(msg.data() + 12, serial);
                out += msg;
                if (ends) ends->push_back(out.size());
            }
            return out;
        };
        f.warmup = messages(kWarmup, nullptr);
        const std::string bytes = messages(measured, &f.ends);
        f.file = ::memfd_create("device-stream-frames", MFD_CLOEXEC);
        bench::gate(f.file >= 0 && ::write(f.file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
                    "cannot keep the stream in memory");
        f.measured_size = bytes.size();
        return f;
    }

    const Recording& rec_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::mutex m_;
    std::map<std::pair<uint32_t, uint64_t>, Frames> frames_;
};

// Runs an io_context on `threads` threads for the duration of one raw
// measurement; the threads join `clock`.
class Pool {
public:
    Pool(int threads, bench::CpuClock& clock) : guard_(asio::make_work_guard(io)) {
        std::latch started(threads);
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, &clock, &started] {
                clock.addCurrentThread();
                started.count_down();
                io.run();
            });
        started.wait();
    }
    ~Pool() {
        guard_.reset();
        io.stop();
        for (auto& t : threads_) t.join();
    }
    asio::io_context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// The raw reader: one async chain, header then body into a reused buffer.
class RawReader : public std::enable_shared_from_this<RawReader> {
public:
    RawReader(tcp::socket s, size_t header_size, Meter& meter)
        : sock_(std::move(s)), header_size_(header_size), meter_(meter) {}

    void start() {
        asio::write(sock_, asio::buffer(stream_request(header_size_)));
        read_header();
    }

    void stop() {
        boost::system::error_code ec;
        sock_.close(ec);
    }

private:
    void read_header() {
        auto self = shared_from_this();
        asio::async_read(sock_, asio::buffer(head_, header_size_), [self](boost::system::error_code ec, size_t) {
            if (ec) return;
            uint32_t code = get_be(self->head_), len = get_be(self->head_ + 4);
            if (len > device_code::max_body) return;
            if (self->buf_.size() < len) self->buf_.resize(len);
            asio::async_read(self->sock_, asio::buffer(self->buf_.data(), len),
                             [self, code, len](boost::system::error_code ec2, size_t) {
                                 if (ec2) return;
                                 if ((code & 0xFFFF) == device_code::video_data && !self->meter_.frame(len)) return;
                                 self->read_header();
                             });
        });
    }

    tcp::socket sock_;
    size_t header_size_;
    Meter& meter_;
    uint8_t head_[16] = {};
    std::vector<uint8_t> buf_;
};

// A raw reader reading from its replayer until its meter is full.
class RawRun {
public:
    RawRun(Replayer& replayer, const auth_info_t& creds, size_t header_size, uint64_t frames)
        : pool_(2, readers_), meter_(frames, readers_, queueing_), sender_(replayer.serve(queueing_, frames)) {
        tcp::socket s(pool_.io);
        if (!raw_login(s, replayer.port(), creds)) return;
        reader_ = std::make_shared<RawReader>(std::move(s), header_size, meter_);
        asio::post(pool_.io, [r = reader_] { r->start(); });
    }
    Result finish() {
        const bool ok = reader_ && meter_.wait(std::chrono::seconds(60));
        if (reader_) asio::post(pool_.io, [r = reader_] { r->stop(); });
        queueing_.over();
        sender_.join();
        return ok ? meter_.result() : Result{};
    }

private:
    bench::CpuClock readers_;
    Queueing queueing_;
    Pool pool_;
    Meter meter_;
    std::thread sender_;
    std::shared_ptr<RawReader> reader_;
};

// The kit's worker threads, identified once: one task per worker, each held
// until all have started, so that every worker runs exactly one of them.
const bench::CpuClock& kitWorkers() {
    static bench::CpuClock* clock = [] {
        auto* c = new bench::CpuClock;
        const int workers = get_asio_svc()->thread_count();
        std::latch all(workers);
        for (int i = 0; i < workers; ++i)
            asio::post(get_asio_io_service(), [c, &all] {
                c->addCurrentThread();
                all.arrive_and_wait();
            });
        all.wait();
        return c;
    }();
    return *clock;
}

// The kit's port, stream and viewer reading from a replayer until the meter is full.
template <class P>
class KitRun {
public:
    KitRun(Replayer& replayer, const auth_info_t& creds, uint64_t frames)
        : meter_(frames, kitWorkers(), queueing_), sender_(replayer.serve(queueing_, frames)) {
        auto s = login(replayer.port(), creds);
        if (!s) return;
        strand_ = net::make_strand();
        port_ = net::make_counted<pu_proxy_tt<P>>();
        port_->open(strand_);
        const PROTO_OPEN_RTV_REQ_ key{0, 1, 0};
        auto stream = net::make_counted<real_time_video_command_t>(key);
        viewer_ = net::make_counted<real_time_video_command_t>(
            key, [](PROTO_OPEN_RTV_RESP_, int) {},
            [this](PROTO_FRAME_DATA_* rec, int) {
                if (rec) meter_.frame(rec->length);
            });
        // The reply callback the device proxy gives a shared stream.
        net::weak_ref<real_time_video_command_t> weak = stream;
        stream->reply_callback = [weak](net::net_port_header_t h, net::body_ref b) {
            auto st = weak.lock();
            if (!st) return;
            if ((h.code & 0xFFFF) == device_code::video_data)
                st->f_transfer_data(h, b);
            else if ((h.code & 0xFFFF) == device_code::open_video)
                st->f_parse_open_response(h, b);
        };
        port_->bind_socket(s);
        net::post(strand_, [port = port_, stream, viewer = viewer_] {
            viewer->running = true;
            viewer->f_transfer_from(stream);
            stream->running = true;
            port->i_add_command(stream);
            stream->send_hook(stream->header, stream->body);
        });
    }
    Result finish() {
        const bool ok = port_ && meter_.wait(std::chrono::seconds(60));
        if (port_) {
            std::promise<void> closed;
            net::post(strand_, [&] {
                viewer_->f_transfer_from(nullptr);
                port_->close_socket();
                closed.set_value();
            });
            closed.get_future().wait();
            port_->close();
        }
        queueing_.over();
        sender_.join();
        return ok ? meter_.result() : Result{};
    }

private:
    Queueing queueing_;
    Meter meter_;
    std::thread sender_;
    net::strand_t strand_;
    retained<pu_proxy_tt<P>*> port_;
    retained<real_time_video_command_t*> viewer_;
};

template <class P>
void run_version(int version, uint64_t frames, int rounds) {
    peers::camera::CameraSettings cs;
    cs.protocol_version = version;
    cs.video_width = 1280;
    cs.video_height = 720;
    cs.video_frames = 25;
    cs.video_gop = 25;
    cs.video_interval_ms = 0;  // back to back
    peers::camera::CameraPeer peer(cs);
    bench::gate(peer.start(), "camera peer: %s", peer.error().c_str());
    const Recording rec = record(peer, P::header_size());
    Replayer replayer(rec);
    const auth_info_t creds = credentials(peer.settings());
    const double frameBytes = static_cast<double>(rec.bytes_per_loop) / rec.frames.size();
    std::printf("\nprotocol %d: 720p H.264, %zu access units looped, %.1f KiB per message body, %llu frames per run\n",
                version, rec.frames.size(), frameBytes / 1024, static_cast<unsigned long long>(frames));
    bench::Comparison c;
    c.title = "CPU time of the reading threads per frame";
    c.baselineName = "raw Asio reader";
    c.subjectName = "command port + stream + frame records";
    c.unit = "us";
    c.scale = 1e6;
    c.ratioKind = bench::Ratio::SubjectSpeed;
    std::vector<double> rawFps, kitFps, turns;
    // Every frame arrives with its recorded bytes: the raw reader counts message
    // bodies, the kit frame records (the 16-byte frame header in front on protocol 1).
    const double extra = P::header_size() == 12 ? sizeof(PROTO_FRAME_HEAD_) : 0;
    auto checked = [&](const Result& r, const char* who, double per_frame_extra) {
        bench::gate(r.frames == frames, "the %s reader did not deliver its %llu frames", who,
                    static_cast<unsigned long long>(frames));
        const double average = static_cast<double>(r.bytes) / static_cast<double>(r.frames) - per_frame_extra;
        bench::gate(std::abs(average - frameBytes) < 0.05 * frameBytes, "the %s reader got %.0f bytes per frame, the stream has %.0f",
                    who, average, frameBytes);
        return r;
    };
    bench::runRounds(
        c, rounds,
        [&] {
            const Result r = checked(RawRun(replayer, creds, P::header_size(), frames).finish(), "raw", 0);
            rawFps.push_back(r.fps());
            turns.push_back(static_cast<double>(r.turns));
            return r.cpuPerFrame();
        },
        [&] {
            const Result k = checked(KitRun<P>(replayer, creds, frames).finish(), "kit", extra);
            kitFps.push_back(k.fps());
            turns.push_back(static_cast<double>(k.turns));
            return k.cpuPerFrame();
        });
    const bench::Goal goal = bench::Goal::AtLeast(0.9);
    c.print(&goal);
    std::printf("    (wall-clock frames/s, for information: raw %.0f, kit %.0f, medians; kit/raw %.2f)\n",
                bench::median(rawFps), bench::median(kitFps), bench::median(kitFps) / bench::median(rawFps));
    std::printf("    (turns of queueing and reading per run: median %.0f, most %.0f; one when the connection holds a run)\n",
                bench::median(turns), bench::highest(turns));
}

}  // namespace

int main(int argc, char** argv) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);  // first: the kit's threads use OpenSSL to the end
    bench::shortRunFrom(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);  // a reader that goes away ends the replayer's writes
    const int cpu = bench::pinToOneCpu();  // before any thread starts: they all stay on it
    kit_setup();
    const int rounds = bench::roundsFrom(argc, argv, 61);
    uint64_t frames = bench::shortRun() ? kFewestFrames : 600;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max<uint64_t>(kFewestFrames, std::strtoull(argv[i + 1], nullptr, 10));
    std::printf("device_stream: live 720p video (the camera peer's, replayed on loopback), the kit's command port\n"
                "against a raw Asio reader; CPU time of the reading threads per frame; every thread on CPU %d\n",
                cpu);
    run_version<zr_v2_protocol>(2, frames, rounds);
    run_version<zr_v1_protocol>(1, frames, rounds);
    std::printf("check: every run delivered exactly its frames, none without bytes\n");
    return bench::finish();
}
