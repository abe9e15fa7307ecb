// bench_device_stream: live video from the camera peer on loopback, read two ways
// in the same run:
//   raw  - an Asio reader that reads header and body into one reused buffer;
//   kit  - the command port with its heartbeat, a shared video stream and one
//          viewer whose frame function receives frame records.
// Both log in the same way and ask for the same stream; the peer sends 720p H.264
// access units back to back. Printed: frames/s and MB/s of each and kit/raw.
#include <algorithm>
#include <array>
#include <utility>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <utility>

#include <boost/asio.hpp>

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

struct Result {
    double seconds = 0;
    uint64_t frames = 0;
    uint64_t bytes = 0;
    double fps() const { return seconds > 0 ? frames / seconds : 0; }
    double mbps() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
};

// Counts frames from kit or raw callbacks and times the measured part.
class Meter {
public:
    explicit Meter(uint64_t frames) : target_(frames) {}
    // Returns false once the measurement is complete.
    bool frame(size_t bytes) {
        uint64_t n = ++seen_;
        if (n == kWarmup) start_ = clock_type::now();
        if (n > kWarmup && n <= kWarmup + target_) bytes_ += bytes;
        if (n == kWarmup + target_) {
            std::lock_guard<std::mutex> l(m_);
            end_ = clock_type::now();
            done_ = true;
            cv_.notify_all();
        }
        return n < kWarmup + target_;
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, limit, [&] { return done_; });
    }
    Result result() const {
        Result r;
        r.frames = target_;
        r.bytes = bytes_;
        r.seconds = std::chrono::duration<double>(end_ - start_).count();
        return r;
    }

private:
    uint64_t target_;
    std::atomic<uint64_t> seen_{0};
    uint64_t bytes_ = 0;  // written by one reader at a time
    clock_type::time_point start_, end_;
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
retained<socket_r> login(const peers::camera::CameraPeer& peer) {
    auto s = device_testing::connect_socket("127.0.0.1", peer.port());
    if (device_testing::blocking_login(s, credentials(peer.settings())).status != 0) return {};
    return s;
}

// The same login over a plain Asio socket, for the raw reader.
bool raw_login(tcp::socket& s, const peers::camera::CameraPeer& peer) {
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), peer.port()), ec);
    if (ec) return false;
    std::string text = build_login_message(credentials(peer.settings()));
    authenticate::zr_protocol_header_t h{device_code::login, static_cast<uint32_t>(text.size()), 0};
    h.transfer();
    asio::write(s, std::array<asio::const_buffer, 2>{asio::buffer(&h, 12), asio::buffer(text)}, ec);
    authenticate::zr_protocol_header_t r;
    if (!ec) asio::read(s, asio::buffer(&r, 12), ec);
    if (ec) return false;
    r.transfer();
    if (check_login_reply_header(r) != 0) return false;
    char body[max_login_reply_body + 1] = {};
    if (r.length) asio::read(s, asio::buffer(body, r.length), ec);
    return !ec && parse_login_reply(body, r.length).status == 0;
}

// Runs an io_context on `threads` threads for the duration of one raw measurement.
class Pool {
public:
    explicit Pool(int threads) : guard_(asio::make_work_guard(io)) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io.run(); });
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
        // The same open as the kit sends: a bare heartbeat header, then 0x0101.
        std::string body = make_open_video_body(PROTO_OPEN_RTV_REQ_{0, 1, 0});
        std::string out;
        auto be = [&](uint32_t v) {
            for (int sh = 24; sh >= 0; sh -= 8) out.push_back(static_cast<char>(v >> sh));
        };
        auto head = [&](uint32_t code, uint32_t len) {
            be(code);
            be(len);
            be(0);
            if (header_size_ == 16) be(code == device_code::open_video ? 1 : 0);
        };
        head(device_code::heartbeat, 0);
        head(device_code::open_video, static_cast<uint32_t>(body.size()));
        out += body;
        asio::write(sock_, asio::buffer(out));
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
            uint32_t code = get(self->head_), len = get(self->head_ + 4);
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

    static uint32_t get(const uint8_t* p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }

    tcp::socket sock_;
    size_t header_size_;
    Meter& meter_;
    uint8_t head_[16] = {};
    std::vector<uint8_t> buf_;
};

Result run_raw(const peers::camera::CameraPeer& peer, size_t header_size, uint64_t frames) {
    Pool pool(2);
    Meter meter(frames);
    tcp::socket s(pool.io);
    if (!raw_login(s, peer)) return {};
    auto reader = std::make_shared<RawReader>(std::move(s), header_size, meter);
    asio::post(pool.io, [reader] { reader->start(); });
    bool ok = meter.wait(std::chrono::seconds(60));
    asio::post(pool.io, [reader] { reader->stop(); });
    return ok ? meter.result() : Result{};
}

template <class P>
Result run_kit(const peers::camera::CameraPeer& peer, uint64_t frames) {
    Meter meter(frames);  // the kit's worker pool has two threads
    auto s = login(peer);
    if (!s) return {};
    net::strand_t strand = net::make_strand();
    auto port = net::make_counted<pu_proxy_tt<P>>();
    port->open(strand);
    const PROTO_OPEN_RTV_REQ_ key{0, 1, 0};
    auto stream = net::make_counted<real_time_video_command_t>(key);
    auto viewer = net::make_counted<real_time_video_command_t>(
        key, [](PROTO_OPEN_RTV_RESP_, int) {},
        [&meter](PROTO_FRAME_DATA_* rec, int) {
            if (rec) meter.frame(rec->length);
        });
    net::weak_ref<real_time_video_command_t> weak = stream;
    stream->reply_callback = [weak](net::net_port_header_t h, net::body_ref b) {
        auto st = weak.lock();
        if (!st) return;
        if ((h.code & 0xFFFF) == device_code::video_data)
            st->f_transfer_data(h, b);
        else if ((h.code & 0xFFFF) == device_code::open_video)
            st->f_parse_open_response(h, b);
    };
    port->bind_socket(s);
    net::post(strand, [port, stream, viewer] {
        viewer->running = true;
        viewer->f_transfer_from(stream);
        stream->running = true;
        port->i_add_command(stream);
        stream->send_hook(stream->header, stream->body);
    });
    bool ok = meter.wait(std::chrono::seconds(60));
    std::promise<void> closed;
    net::post(strand, [&] {
        viewer->f_transfer_from(nullptr);
        port->close_socket();
        closed.set_value();
    });
    closed.get_future().wait();
    port->close();
    return ok ? meter.result() : Result{};
}

void print(const char* what, const Result& r) {
    std::printf("  %-28s %9.0f frames/s %9.1f MB/s  (%llu frames in %.3f s)\n", what, r.fps(), r.mbps(),
                static_cast<unsigned long long>(r.frames), r.seconds);
}

template <class P>
int run_version(int version, uint64_t frames, int rounds) {
    peers::camera::CameraSettings cs;
    cs.protocol_version = version;
    cs.video_width = 1280;
    cs.video_height = 720;
    cs.video_frames = 25;
    cs.video_gop = 25;
    cs.video_interval_ms = 0;  // back to back
    peers::camera::CameraPeer peer(cs);
    if (!peer.start()) {
        std::fprintf(stderr, "camera peer: %s\n", peer.error().c_str());
        return 1;
    }
    size_t total = 0;
    for (const auto& f : peer.video_frames()) total += f.size();
    std::printf("protocol %d: 720p H.264, %zu access units looped, %.1f KiB average\n", version,
                peer.video_frames().size(), total / 1024.0 / peer.video_frames().size());
    Result best_raw, best_kit;
    for (int i = 0; i < rounds; ++i) {
        Result raw = run_raw(peer, P::header_size(), frames);
        Result kit = run_kit<P>(peer, frames);
        if (raw.frames == 0 || kit.frames == 0) {
            std::fprintf(stderr, "a run did not complete\n");
            return 1;
        }
        if (raw.fps() > best_raw.fps()) best_raw = raw;
        if (kit.fps() > best_kit.fps()) best_kit = kit;
    }
    print("raw Asio reader (best)", best_raw);
    print("command port + records", best_kit);
    std::printf("  ratio kit/raw: %.3f\n", best_kit.fps() / best_raw.fps());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    kit_setup();
    uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (frames == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_device_stream [frames per run] [rounds]\n");
        return 2;
    }
    if (int rc = run_version<zr_v2_protocol>(2, frames, rounds)) return rc;
    return run_version<zr_v1_protocol>(1, frames, rounds);
}
