// ./pavo bench qmtp_roundtrip [--quick] [--rounds N] [--size BYTES] [--smoke]
//
// Publish -> acknowledgement through the connection layer and the protocol session (navigation,
// CONNECT, then PUBLISH qos 1 answered by PUBACK) against the in-process messaging peer, at payloads
// of 32 bytes, 1, 4 and 16 KiB. The payload is a text message as the client sends one (an
// UpStreamMessage whose content is the message's JSON), so the peer reads it as it reads a real
// one; it is sent to the publishing user, which the peer acknowledges without keeping the message.
// Two baselines run over loopback in the same run, with frames of the same size:
//
//   raw echo:       a server thread writes back every byte it reads.
//   digesting echo: (from 1 KiB) every PUBLISH body carries a digest field, an MD5 the client
//                   makes and the server checks; at 16 KiB the two digests cost several times a
//                   raw echo. Here the writer fills in the field of each frame before sending it
//                   and the server reads the whole frame and checks the field before writing it
//                   back, so each end digests the frame once, as in the session.
//
// Figures, per path:
//   latency:    one request at a time, the p50 of publish call -> OnAck; an echo writes a frame
//               and reads it back on the same thread. The goals are checked on it.
//   CPU:        the same requests' CPU time per request of the threads of both ends of a path
//               (the caller, the client's connection threads and the peer's threads; the writer
//               and the echo server's thread), for information: other work on the machine barely
//               changes it. The session's share of each thread is printed too.
//   throughput: up to 32 requests in flight, issued from the caller's thread and completed on
//               the connection thread, for information; an echo has a writer and a reader thread
//               with the same window. The cost is the time per request.
//
// All threads of the program stay on the one CPU it starts on: a request hops between threads
// several times, and on a virtual machine a wake-up on another CPU costs what the scheduler's
// placement makes it cost, which would swamp the figures.
//
// Each size runs in rounds that alternate the order of the paths (baselines first, then last);
// per round the session's cost and a baseline's give a ratio (session cost / baseline cost), and
// the median of the rounds' ratios and their spread are printed. Goals, on the latency p50: at most
// 2x the raw echo at 32 bytes, at most 1.5x the digesting echo at 16 KiB (exit status 3 when one
// does not hold). Correctness: every request of every run is acknowledged with status 0, the peer
// received every packet sent, and the digesting echo's server found every frame's digest good.
// --quick runs a quarter of the requests; a short run (--smoke) 10 to warm up, 20 one at a time
// and 64 with the window (twice the window, so that it moves) per path, size and round.
#include "bench_harness.h"
#include "messaging/connection.h"
#include "messaging/net_settings.h"
#include "peers_messaging/messaging_peer.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/futex.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pm = peers::messaging;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kToken = "bench-token";
constexpr const char* kTopic = "ppMsgP";  // private message, qos 1
constexpr const char* kUser = "bench-user";
// The messages go to the sending user: the peer parses, checks and acknowledges them like any
// message but keeps none, so its mailbox does not grow by every publish of the run (that
// bookkeeping is the simulator's, not the session's).
constexpr const char* kTarget = kUser;
constexpr int kWindow = 32;

[[noreturn]] void fail(const std::string& what) {
    bench::gate(false, "qmtp_roundtrip: %s", what.c_str());
    std::exit(1);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }


// ---- the session path --------------------------------------------------------------------------------

// Completion bookkeeping shared by the callbacks of one run. The caller sleeps on the count of
// completions itself (a futex): a completion costs the connection thread one wake-up call when
// the caller waits and none otherwise, as a blocking read does for the echo's writer.
class Tracker {
public:
    void Reset(int count) {
        std::lock_guard<std::mutex> lock(m_);
        done_.assign(static_cast<std::size_t>(count), Clock::time_point{});
        completed_.store(0);
        failures_ = 0;
        firstFailure_.clear();
    }
    void Done(int index, int status, const std::string& text) {
        done_[static_cast<std::size_t>(index)] = Clock::now();  // one writer per index
        if (status != 0) {
            std::lock_guard<std::mutex> lock(m_);
            if (failures_++ == 0) firstFailure_ = std::to_string(status) + " " + text;
        }
        completed_.fetch_add(1);
        if (waiting_.load() != 0) futex(FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
    }
    // Waits until at least `count` requests completed.
    bool WaitCompleted(int count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = Clock::now() + limit;
        for (;;) {
            int seen = completed_.load();
            if (seen >= count) return true;
            const auto left = end - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            waiting_.fetch_add(1);
            seen = completed_.load();
            if (seen < count) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
                futex(FUTEX_WAIT_PRIVATE, seen, &ts);
            }
            waiting_.fetch_sub(1);
        }
    }
    Clock::time_point DoneAt(int index) {
        (void)completed_.load();  // pairs with the completion's count
        return done_[static_cast<std::size_t>(index)];
    }
    int Failures() {
        std::lock_guard<std::mutex> lock(m_);
        return failures_;
    }
    std::string FirstFailure() {
        std::lock_guard<std::mutex> lock(m_);
        return firstFailure_;
    }

private:
    void futex(int op, int value, const timespec* timeout) {
        static_assert(sizeof(std::atomic<int>) == sizeof(int));
        ::syscall(SYS_futex, reinterpret_cast<int*>(&completed_), op, value, timeout, nullptr, 0);
    }

    std::mutex m_;  // the failures
    std::vector<Clock::time_point> done_;
    std::atomic<int> completed_{0};
    std::atomic<int> waiting_{0};
    int failures_ = 0;
    std::string firstFailure_;
};

// The client's connection thread, which joins on the first acknowledgement it delivers.
bench::CpuClock g_connectionThread;

class Slot : public Corvane::ICallback {
public:
    Slot(Tracker* tracker, int index) : tracker_(tracker), index_(index) {}
    void OnAck(int status, const std::string& text) override {
        static const bool joined = (g_connectionThread.addCurrentThread(), true);
        (void)joined;
        tracker_->Done(index_, status, text);
    }

private:
    Tracker* tracker_;
    int index_;
};

class ConnectWaiter : public Corvane::ICallback {
public:
    void OnAck(int status, const std::string& text) override {
        // Notified under the lock: the waiter may return and destroy this object as soon as the
        // lock is free.
        std::lock_guard<std::mutex> lock(m_);
        status_ = status;
        text_ = text;
        done_ = true;
        cv_.notify_all();
    }
    bool Wait(int& status, std::string& text) {
        std::unique_lock<std::mutex> lock(m_);
        if (!cv_.wait_for(lock, std::chrono::seconds(15), [&] { return done_; })) return false;
        status = status_;
        text = text_;
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    int status_ = -1;
    std::string text_;
};

class SessionBench {
public:
    explicit SessionBench(int maxRequests) {
        slots_.reserve(static_cast<std::size_t>(maxRequests));
        for (int i = 0; i < maxRequests; ++i) slots_.emplace_back(&tracker_, i);
    }

    void Connect(Corvane::ConnectionLayer& layer, const std::string& cacheDir) {
        layer_ = &layer;
        Corvane::ConnectParams p;
        p.bundleId = "com.example.bench";
        p.cacheDir = cacheDir;
        p.appKey = "bench-app-key";
        p.token = kToken;
        ConnectWaiter waiter;
        layer.Start(p, &waiter);
        int status = -1;
        std::string text;
        if (!waiter.Wait(status, text)) fail("no answer to the connect");
        if (status != 0) fail("connect answered " + std::to_string(status) + " " + text);
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (!layer.Connected()) {
            if (Clock::now() > end) fail("the session did not come up");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Round trips one at a time: their latencies in microseconds.
    std::vector<double> Latency(const std::string& payload, int count) {
        tracker_.Reset(count);
        std::vector<double> lat;
        lat.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const auto t0 = Clock::now();
            Publish(payload, i);
            if (!tracker_.WaitCompleted(i + 1)) fail("a request was not acknowledged in time");
            lat.push_back(micros(tracker_.DoneAt(i) - t0));
        }
        Check(count);
        return lat;
    }

    // Requests per second with the window in flight.
    double Throughput(const std::string& payload, int count) {
        tracker_.Reset(count);
        const auto t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (i >= kWindow && !tracker_.WaitCompleted(i - kWindow + 1)) fail("the window did not move");
            Publish(payload, i);
        }
        Check(count);
        Clock::time_point last = t0;
        for (int i = 0; i < count; ++i) last = std::max(last, tracker_.DoneAt(i));
        return count / std::chrono::duration<double>(last - t0).count();
    }

private:
    void Publish(const std::string& payload, int index) {
        layer_->Publish(kTopic, kTarget, 1, payload.data(), payload.size(), &slots_[static_cast<std::size_t>(index)]);
    }
    void Check(int count) {
        if (!tracker_.WaitCompleted(count)) fail("requests were not acknowledged in time");
        if (tracker_.Failures() != 0) {
            fail(std::to_string(tracker_.Failures()) + " requests failed, the first with " + tracker_.FirstFailure());
        }
    }

    Tracker tracker_;
    std::vector<Slot> slots_;
    Corvane::ConnectionLayer* layer_ = nullptr;
};

// ---- the raw TCP echo -----------------------------------------------------------------------------------

void noDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool recvAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The digest field of a request body as the wire format has it: characters 17 to 24 of the
// lower-case hexadecimal MD5 of the body without its last 8 bytes, taken with the field (the first 8
// bytes) read as zeros. The crypto library's MD5 with one context kept per thread, as both ends of
// the session keep theirs.
void digestField(const std::uint8_t* body, std::size_t size, char out[8]) {
    static const EVP_MD* const md5 = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched ? fetched : EVP_md5();
    }();
    struct Holder {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Holder() { EVP_MD_CTX_free(ctx); }
    };
    thread_local Holder holder;
    static const std::uint8_t zeros[8] = {};
    if (size < 8) fail("a request body without room for its digest field");
    const std::size_t covered = size - 8, field = std::min<std::size_t>(covered, 8);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!holder.ctx || EVP_DigestInit_ex(holder.ctx, md5, nullptr) != 1 ||
        EVP_DigestUpdate(holder.ctx, zeros, field) != 1 ||
        EVP_DigestUpdate(holder.ctx, body + field, covered - field) != 1 || EVP_DigestFinal_ex(holder.ctx, md, &len) != 1 ||
        len != 16) {
        fail("MD5 is not available from the crypto library");
    }
    static const char* digits = "0123456789abcdef";
    char hex[32];
    for (unsigned i = 0; i < 16; ++i) {
        hex[2 * i] = digits[md[i] >> 4];
        hex[2 * i + 1] = digits[md[i] & 15];
    }
    std::memcpy(out, hex + 16, 8);
}

// Where the body of a frame starts: after the header, the check byte and the remaining length.
std::size_t bodyStart(const std::vector<std::uint8_t>& frame) {
    std::size_t i = 2;
    while (i < frame.size() && (frame[i] & 0x80)) ++i;
    return i + 1;
}

// One echo connection on loopback: a server thread that writes back what it reads.
//   raw:       every byte as it comes.
//   digesting: whole frames; the writer fills in each frame's digest field before sending it and
//              the server reads the frame, checks its digest and writes it back, so each end
//              digests the frame once as the session's two ends do.
class Echo {
public:
    enum class Mode { Raw, Digesting };

    explicit Echo(Mode mode) : mode_(mode) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            fail("echo server: cannot listen on loopback");
        }
        server_ = std::thread([this] { mode_ == Mode::Raw ? Serve() : ServeFrames(); });
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client_ < 0 || ::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            fail("echo client: cannot connect");
        }
        noDelay(client_);
    }
    ~Echo() {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        server_.join();
        ::close(listen_);
    }

    // Frames checked by the digesting server, and those whose digest field was wrong.
    std::uint64_t Checked() const { return checked_.load(); }
    std::uint64_t BadDigests() const { return badDigests_.load(); }

    // Frames written and read back one at a time: their latencies in microseconds.
    std::vector<double> Latency(std::vector<std::uint8_t> out, int count) {
        std::vector<std::uint8_t> in(out.size());
        std::vector<double> lat;
        lat.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const auto t0 = Clock::now();
            Prepare(out);
            if (!sendAll(client_, out.data(), out.size()) || !recvAll(client_, in.data(), in.size())) {
                fail("echo: connection lost");
            }
            lat.push_back(micros(Clock::now() - t0));
        }
        return lat;
    }

    // Frames per second with the window in flight: the reader thread counts whole echoed frames.
    double Throughput(std::vector<std::uint8_t> out, int count) {
        const std::size_t frameSize = out.size();
        std::mutex m;
        std::condition_variable cv;
        int completed = 0;
        Clock::time_point last;
        std::thread reader([&] {
            std::vector<std::uint8_t> buf(frameSize);
            for (int i = 0; i < count; ++i) {
                if (!recvAll(client_, buf.data(), buf.size())) fail("echo: connection lost");
                {
                    std::lock_guard<std::mutex> lock(m);
                    ++completed;
                    last = Clock::now();
                }
                cv.notify_all();
            }
        });
        const auto t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (i >= kWindow) {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return completed >= i - kWindow + 1; });
            }
            Prepare(out);
            if (!sendAll(client_, out.data(), out.size())) fail("echo: connection lost");
        }
        reader.join();
        return count / std::chrono::duration<double>(last - t0).count();
    }

private:
    // The digesting writer's part of a request: a new message id, then the digest field.
    void Prepare(std::vector<std::uint8_t>& frame) {
        if (mode_ == Mode::Raw) return;
        const std::size_t start = bodyStart(frame);
        std::uint8_t* body = frame.data() + start;
        const std::size_t size = frame.size() - start;
        // The message id follows the field and the two texts.
        std::size_t at = 8;
        for (int text = 0; text < 2; ++text) at += 2 + (static_cast<std::size_t>(body[at]) << 8 | body[at + 1]);
        ++messageId_;
        body[at] = static_cast<std::uint8_t>(messageId_ >> 8);
        body[at + 1] = static_cast<std::uint8_t>(messageId_);
        std::memset(body, 0, 8);
        char field[8];
        digestField(body, size, field);
        std::memcpy(body, field, 8);
    }

    void Serve() {
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        noDelay(fd);
        std::vector<std::uint8_t> buf(64 * 1024);
        for (;;) {
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !sendAll(fd, buf.data(), static_cast<std::size_t>(n))) break;
        }
        ::close(fd);
    }

    // Reads whole frames (header, check byte, remaining length, body), checks each one's digest
    // field and writes the frame back.
    void ServeFrames() {
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        noDelay(fd);
        std::vector<std::uint8_t> buf(64 * 1024);
        std::size_t have = 0;
        for (;;) {
            // One frame: its header first, then as much as its length says.
            std::size_t need = 3, start = 0, size = 0;
            for (;;) {
                if (have >= 3) {
                    std::size_t i = 2;
                    std::uint64_t length = 0;
                    for (int shift = 0; i < have && i < 6; shift += 7) {
                        length |= static_cast<std::uint64_t>(buf[i] & 0x7F) << shift;
                        if (!(buf[i++] & 0x80)) {
                            start = i;
                            break;
                        }
                    }
                    if (start == 0 && i >= 6) fail("echo: a frame with a bad length");
                    if (start != 0) {
                        size = static_cast<std::size_t>(length);
                        need = start + size;
                        if (need > buf.size()) fail("echo: a frame larger than the buffer");
                    }
                }
                if (start != 0 && have >= need) break;
                ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                have += static_cast<std::size_t>(n);
            }
            char field[8];
            const std::uint8_t* body = buf.data() + start;
            if (size < 8) {
                badDigests_.fetch_add(1);
            } else {
                digestField(body, size, field);
                if (std::memcmp(field, body, 8) != 0) badDigests_.fetch_add(1);
            }
            checked_.fetch_add(1);
            if (!sendAll(fd, buf.data(), need)) break;
            std::memmove(buf.data(), buf.data() + need, have - need);
            have -= need;
        }
        ::close(fd);
    }

    Mode mode_;
    int listen_ = -1;
    int client_ = -1;
    std::uint16_t messageId_ = 0;
    std::atomic<std::uint64_t> checked_{0}, badDigests_{0};
    std::thread server_;
};

// A PUBLISH payload of exactly `size` bytes as the client sends a text message: an UpStreamMessage
// (classname "RC:TxtMsg", content the message's JSON with a text of filler letters), encoded by hand.
std::string textMessage(std::size_t size) {
    auto varint = [](std::size_t v) {
        std::string out;
        do {
            out.push_back(static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
            v >>= 7;
        } while (v);
        return out;
    };
    const std::string classname = std::string("\x12\x09") + "RC:TxtMsg";
    const std::string open = "{\"content\":\"", close = "\"}";
    // The content's length prefix grows with the content: take the largest content that fits.
    for (std::size_t content = size; content > 0; --content) {
        const std::size_t total = classname.size() + 1 + varint(content).size() + content;
        if (total > size || content < open.size() + close.size()) continue;
        if (total < size) break;
        return classname + '\x1A' + varint(content) + open + std::string(content - open.size() - close.size(), 'm') + close;
    }
    fail("no text message of " + std::to_string(size) + " bytes");
}

// The client's PUBLISH carrying `payload`, unscrambled and with its digest field still zero:
// header, check byte, remaining length, then the digest field, topic, target, message id and the
// payload. Its size is the size on the wire.
std::vector<std::uint8_t> publishFrame(const std::string& payload) {
    pm::BodyWriter w;
    w.raw(std::string(8, '\0')).str(kTopic).str(kTarget).u16(1).raw(payload);
    pm::Bytes body = w.take();
    const pm::Bytes length = pm::encode_remaining_length(body.size());
    const std::uint8_t header = pm::header_byte(pm::kPublish, 1);
    std::vector<std::uint8_t> frame;
    frame.reserve(2 + length.size() + body.size());
    frame.push_back(header);
    frame.push_back(pm::check_byte(header, length));
    frame.insert(frame.end(), length.begin(), length.end());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

}  // namespace

// The costs of one path at one size in one round.
struct RoundCost {
    double p50 = 0;        // seconds, one request at a time
    double perItem = 0;    // seconds per request with the window
    double cpu = 0;        // process CPU seconds per request, one request at a time
    double clientCpu = 0;  // of which the client's connection thread (session only)
    double callerCpu = 0;  // of which the caller's thread
};

// The threads each path runs on: this program's main thread (the caller, the echoes' writer), plus
// every thread the peer and the client started (connection, peer sessions), or the echo server's.
struct PathClocks {
    bench::CpuClock session, echo, digestEcho;
};

template <class Latency, class Throughput>
RoundCost measurePath(const bench::CpuClock& threads, const bench::CpuClock* client, int latencyCount,
                      int throughputCount, Latency latency, Throughput throughput) {
    RoundCost c;
    const double cpu0 = threads.seconds(), client0 = client ? client->seconds() : 0, caller0 = bench::threadCpu();
    c.p50 = bench::percentile(latency(latencyCount), 0.5) * 1e-6;
    c.cpu = (threads.seconds() - cpu0) / latencyCount;
    c.callerCpu = (bench::threadCpu() - caller0) / latencyCount;
    if (client) c.clientCpu = (client->seconds() - client0) / latencyCount;
    const double rate = throughput(throughputCount);
    c.perItem = rate > 0 ? 1.0 / rate : 0;
    return c;
}

int main(int argc, char** argv) {
    bench::shortRunFrom(argc, argv);
    bool quick = false;
    std::size_t only = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            ++i;  // read by bench::roundsFrom
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            only = static_cast<std::size_t>(std::atol(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_qmtp_roundtrip [--quick] [--rounds N] [--size BYTES] [--smoke]\n");
            return 2;
        }
    }
    const int rounds = bench::roundsFrom(argc, argv);
    const int cpu = bench::pinToOneCpu();
    struct Case {
        std::size_t payload;
        int latency;        // requests per round, one at a time
        int throughput;     // requests per round, with the window
        bool digesting;     // also compared with the digesting echo
        double rawGoal;     // latency p50 against the raw echo at most this; 0: no goal
        double digestGoal;  // latency p50 against the digesting echo at most this; 0: no goal
    };
    std::vector<Case> cases = {{32, 400, 2400, false, 2.0, 0},
                               {1024, 400, 2400, true, 0, 0},
                               {4096, 300, 1600, true, 0, 0},
                               {16384, 200, 800, true, 0, 1.5}};
    if (only) {
        std::erase_if(cases, [only](const Case& c) { return c.payload != only; });
        if (cases.empty()) fail("no case of " + std::to_string(only) + " bytes");
    }
    int warmup = 100;  // requests per path and size before the rounds, not counted
    if (quick) {
        for (Case& c : cases) {
            c.latency /= 4;
            c.throughput /= 4;
        }
    }
    if (bench::shortRun()) {
        warmup = 10;
        for (Case& c : cases) {
            c.latency = 20;
            c.throughput = 2 * kWindow;
        }
    }
    int most = warmup;
    for (const Case& c : cases) most = std::max({most, c.latency, c.throughput});

    PathClocks clocks;
    for (bench::CpuClock* c : {&clocks.session, &clocks.echo, &clocks.digestEcho}) c->addCurrentThread();
    pm::PeerSettings ps;
    ps.tokens[kToken] = kUser;
    ps.log_packets = false;
    pm::MessagingPeer peer(ps);
    const std::vector<pid_t> beforePeer = bench::threadIds();
    if (!peer.start()) fail("the messaging peer did not start: " + peer.error());
    for (pid_t t : bench::threadsStartedSince(beforePeer)) clocks.session.addThread(t);

    char tmpl[] = "/tmp/qmtp-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) fail("cannot create a cache directory");
    const std::string cacheDir = tmpl;

    Corvane::NetSettings settings = Corvane::netSettings();
    settings.naviHost = "127.0.0.1";
    settings.naviPort = peer.navi_port();
    Corvane::setNetSettings(settings);

    std::printf("qmtp_roundtrip: PUBLISH (qos 1) -> PUBACK through the connection layer and session against the\n"
                "messaging peer, against a raw TCP echo of the same frame sizes and, from 1 KiB, an echo whose two\n"
                "ends digest each frame; loopback, window %d for throughput; every thread on CPU %d\n",
                kWindow, cpu);

    std::uint64_t published = 0, echoDigested = 0;
    {
        Corvane::ConnectionLayer layer;
        SessionBench session(most);
        const std::vector<pid_t> beforeClient = bench::threadIds();
        session.Connect(layer, cacheDir);
        for (pid_t t : bench::threadsStartedSince(beforeClient)) clocks.session.addThread(t);
        std::vector<pid_t> before = bench::threadIds();
        Echo echo(Echo::Mode::Raw);
        for (pid_t t : bench::threadsStartedSince(before)) clocks.echo.addThread(t);
        before = bench::threadIds();
        Echo digestEcho(Echo::Mode::Digesting);
        for (pid_t t : bench::threadsStartedSince(before)) clocks.digestEcho.addThread(t);
        for (const Case& c : cases) {
            const std::string payload = textMessage(c.payload);
            const std::vector<std::uint8_t> frame = publishFrame(payload);
            // Warm-up, not counted.
            session.Latency(payload, warmup);
            echo.Latency(frame, warmup);
            published += static_cast<std::uint64_t>(warmup);
            if (c.digesting) {
                digestEcho.Latency(frame, warmup);
                echoDigested += static_cast<std::uint64_t>(warmup);
            }
            // Against the raw echo, and against the digesting echo.
            struct Against {
                bench::Comparison cpu, latency, throughput;
            } raw, digest;
            const std::string subject = "session publish, " + std::to_string(c.payload) + " bytes payload";
            const std::string size = std::to_string(c.payload) + " bytes";
            for (Against* against : {&raw, &digest}) {
                for (bench::Comparison* cmp : {&against->cpu, &against->latency, &against->throughput}) {
                    cmp->baselineName = (against == &raw ? "raw TCP echo, " : "digesting echo, ") + std::to_string(frame.size()) + " bytes";
                    cmp->subjectName = subject;
                    cmp->unit = "us";
                    cmp->scale = 1e6;
                }
                const std::string vs = against == &raw ? "" : ", against the digesting echo";
                const bool goal = (against == &raw ? c.rawGoal : c.digestGoal) > 0;
                against->cpu.title = size + ": for information, CPU time per request, one at a time (the threads of both ends)" + vs;
                against->latency.title = size + (goal ? ": " : ": for information, ") + "latency p50 of one request at a time" + vs;
                against->throughput.title = size + ": for information, time per request with the window" + vs;
            }
            std::vector<RoundCost> sessionCosts, echoCosts, digestCosts;
            auto runSession = [&] {
                sessionCosts.push_back(measurePath(
                    clocks.session, &g_connectionThread, c.latency, c.throughput, [&](int n) { return session.Latency(payload, n); },
                    [&](int n) { return session.Throughput(payload, n); }));
                published += static_cast<std::uint64_t>(c.latency + c.throughput);
            };
            auto runEcho = [&] {
                echoCosts.push_back(measurePath(
                    clocks.echo, nullptr, c.latency, c.throughput, [&](int n) { return echo.Latency(frame, n); },
                    [&](int n) { return echo.Throughput(frame, n); }));
            };
            auto runDigestEcho = [&] {
                if (!c.digesting) return;
                digestCosts.push_back(measurePath(
                    clocks.digestEcho, nullptr, c.latency, c.throughput, [&](int n) { return digestEcho.Latency(frame, n); },
                    [&](int n) { return digestEcho.Throughput(frame, n); }));
                echoDigested += static_cast<std::uint64_t>(c.latency + c.throughput);
            };
            for (int r = 0; r < rounds; ++r) {
                // The order of the paths alternates: baselines first in even rounds, last in odd ones.
                if (r % 2 == 0) {
                    runEcho();
                    runDigestEcho();
                    runSession();
                } else {
                    runSession();
                    runDigestEcho();
                    runEcho();
                }
                const RoundCost& s = sessionCosts.back();
                const RoundCost& e = echoCosts.back();
                raw.latency.add(e.p50, s.p50);
                raw.throughput.add(e.perItem, s.perItem);
                raw.cpu.add(e.cpu, s.cpu);
                if (c.digesting) {
                    const RoundCost& d = digestCosts.back();
                    digest.latency.add(d.p50, s.p50);
                    digest.throughput.add(d.perItem, s.perItem);
                    digest.cpu.add(d.cpu, s.cpu);
                }
            }
            std::printf("\n");
            const bench::Goal rawGoal = bench::Goal::AtMost(c.rawGoal), digestGoal = bench::Goal::AtMost(c.digestGoal);
            raw.latency.print(c.rawGoal > 0 ? &rawGoal : nullptr);
            if (c.digesting) digest.latency.print(c.digestGoal > 0 ? &digestGoal : nullptr);
            raw.cpu.print();
            if (c.digesting) digest.cpu.print();
            raw.throughput.print();
            if (c.digesting) digest.throughput.print();
            std::vector<double> client, caller, peerPart;
            for (const RoundCost& r : sessionCosts) {
                client.push_back(r.clientCpu);
                caller.push_back(r.callerCpu);
                peerPart.push_back(r.cpu - r.clientCpu - r.callerCpu);
            }
            std::printf("    (the session's CPU time per request by thread, medians: caller %.1f us, client connection "
                        "thread %.1f us, peer %.1f us)\n",
                        bench::median(caller) * 1e6, bench::median(client) * 1e6, bench::median(peerPart) * 1e6);
        }
        layer.Stop(Corvane::kDisconnectNormal);
        layer.Shutdown();
        // Every frame of the digesting echo reached its server with a good digest.
        bench::gate(digestEcho.Checked() == echoDigested && digestEcho.BadDigests() == 0,
                    "the digesting echo checked %llu frames of %llu, %llu with a wrong digest",
                    static_cast<unsigned long long>(digestEcho.Checked()), static_cast<unsigned long long>(echoDigested),
                    static_cast<unsigned long long>(digestEcho.BadDigests()));
    }
    // Every publish of the run reached the peer (the connect and pings come on top).
    bench::gate(peer.packets_received() >= published, "the peer received %llu packets for %llu publishes",
                static_cast<unsigned long long>(peer.packets_received()), static_cast<unsigned long long>(published));
    std::printf("check: every request was acknowledged with status 0; the peer received %llu packets for %llu publishes;\n"
                "the digesting echo's server found a good digest in each of its %llu frames\n",
                static_cast<unsigned long long>(peer.packets_received()), static_cast<unsigned long long>(published),
                static_cast<unsigned long long>(echoDigested));

    peer.stop();
    Corvane::setNetSettings(Corvane::NetSettings{});
    const std::string cmd = "rm -rf '" + cacheDir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "qmtp_roundtrip: could not remove %s\n", cacheDir.c_str());
    return bench::finish();
}
