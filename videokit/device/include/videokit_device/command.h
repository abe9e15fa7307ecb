// The generic device-protocol command and the pieces the command port and the
// commands share: message bodies, strands and port error numbers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "videokit_device/counted.h"
#include "videokit_device/protocol.h"
#include "videokit_runtime/strand.h"

namespace net {

// A kit strand, held with one reference. Everything a port does runs on its
// strand; the commands' caller-side requests post onto it.
using strand_t = retained<strand_r>;

// A new kit strand on the kit's worker pool.
strand_t make_strand();
// True when the calling thread is running a handler of the strand.
bool running_in(const strand_t& s);
// Queues f on the strand (always queued, also from the strand itself).
template <class F>
void post(const strand_t& s, F&& f) {
    if (!s) return;
    bas::callback<void()> cb(std::forward<F>(f));
    s.get().post(cb.get_handle());  // the strand keeps its own reference until f ran
}

// One message body: `size` bytes followed by a zero byte that is not counted,
// so XML bodies can be read as text; optionally with unused room in front.
class device_body {
public:
    explicit device_body(size_t size, size_t room_in_front = 0);
    ~device_body();
    device_body(const device_body&) = delete;
    device_body& operator=(const device_body&) = delete;

    static std::shared_ptr<device_body> from(const std::string& bytes);
    static std::shared_ptr<device_body> from(const void* data, size_t size);

    uint8_t* data() { return bytes_.get() + room_; }
    const uint8_t* data() const { return bytes_.get() + room_; }
    size_t size() const { return size_; }
    const char* text() const { return reinterpret_cast<const char*>(data()); }
    // The `n` bytes just in front of data() when the body was made with that
    // much room, else null.
    uint8_t* room_in_front(size_t n) { return n <= room_ ? data() - n : nullptr; }
    // Called once when the body is freed (the port counts outstanding bytes with it).
    void on_release(std::function<void(size_t)> f) { release_ = std::move(f); }

private:
    std::unique_ptr<uint8_t[]> bytes_;  // the room, the bytes, a zero byte
    size_t size_;
    size_t room_;
    std::function<void(size_t)> release_;
};

using body_ref = std::shared_ptr<device_body>;

// Kit error for a port error number e: 0x40900000 | (e + 0x105).
inline uint32_t port_error_status(uint32_t e) {
    uint32_t s = e + 0x105;
    return s != 0 ? (s | 0x40900000u) : 0;
}

// Kit status codes of this subsystem.
constexpr uint32_t status_command_silent = 0x40900102u;
constexpr uint32_t status_login_refused = 0x40900103u;
constexpr uint32_t status_no_port = 0x40900104u;
constexpr uint32_t status_connection_failed = 0x40900105u;
constexpr uint32_t status_timed_out = 0x40900106u;

// Seconds of the kit's monotonic clock.
uint32_t monotonic_seconds();
// Milliseconds of the kit's monotonic clock (command time stamps and idle checks).
uint64_t monotonic_ms();

// A command of the device protocol: one header, an optional body and the hooks
// that tie it to a port and to its owner. A counted kit object: made with
// make_counted, held with retained<>, watched with weak_ref.
template <class H>
class net_port_command_tt : public counted_t<net_port_command_tt<H>> {
public:
    // Kit callbacks: without a strand of their own they run at once on the
    // emitting thread (the port's or the proxy's strand).
    using reply_fn = bas::callback<void(H, body_ref)>;
    using close_fn = bas::callback<void(net_port_command_tt*)>;

    net_port_command_tt() : time_stamp(monotonic_ms()) {}
    virtual ~net_port_command_tt() = default;
    net_port_command_tt(const net_port_command_tt&) = delete;
    net_port_command_tt& operator=(const net_port_command_tt&) = delete;

    H header{};
    body_ref body;
    // For a command the kit sends: set by the port that queues it; sends a message
    // on the connection. For a request from the device: receives its further messages.
    reply_fn send_hook;
    // Called by close(); once queued it leads to the port.
    close_fn close_hook;
    // For a command the kit sends: every incoming message that matches it. For a
    // request from the device: how an answer goes back to the device.
    reply_fn reply_callback;
    std::atomic<bool> active{true};
    // Monotonic milliseconds of the last send, matching message or dispatch.
    std::atomic<uint64_t> time_stamp;
    // The strand the command's fields are touched on, set by whoever carries the
    // command before it is shared with other threads; empty: the caller's thread.
    std::optional<strand_t> strand;

    void send_request(H h, body_ref b) {
        time_stamp = monotonic_ms();
        if (send_hook) send_hook(h, std::move(b));
    }

    // Ends the command: it takes no more messages and leaves the port that carries
    // it. Called elsewhere than on its strand, the close is queued there.
    void close() {
        if (strand && *strand && !running_in(*strand)) {
            auto self = this->self_ref();
            post(*strand, [self] { self->i_close(); });
            return;
        }
        i_close();
    }

private:
    void i_close() {
        active = false;
        reply_callback = nullptr;
        send_hook = nullptr;
        time_stamp = monotonic_ms();
        if (close_hook) {
            close_fn hook = close_hook;  // the port may empty the hook while it runs
            hook(this);
        }
    }
};

using net_port_command = net_port_command_tt<net_port_header_t>;
using command_ptr = retained<net_port_command*>;

}  // namespace net
