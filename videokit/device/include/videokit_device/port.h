// The command port: carries the device protocol over one logged-in TCP
// connection, reads framed messages and hands each to the command it belongs
// to, writes one message at a time in order, and reports the end of the
// connection as a port error number.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "videokit_device/command.h"
#include "videokit_runtime/buffer.h"
#include "videokit_runtime/net.h"

namespace net {

// Port error numbers of the port itself; every other port error is the kit
// socket's error number (2 end of stream, 89 cancelled, ...).
constexpr uint32_t port_error_bad_header = 1;
constexpr uint32_t port_error_no_memory = 12;

// Block free function of an outgoing buffer piece that holds a body reference.
void free_body_holder(void* holder);

struct port_limits {
    size_t max_request_queue = 64;                 // device requests kept per queue; the oldest go first
    size_t max_outstanding_bytes = 64u << 20;      // received body bytes still referenced
};

// The port of one protocol version, a counted kit object (make_counted, retained<>).
template <class P>
class net_port_tt : public counted_t<net_port_tt<P>> {
public:
    net_port_tt() : strand_(make_strand()), outstanding_(std::make_shared<std::atomic<size_t>>(0)) {}
    virtual ~net_port_tt() = default;
    net_port_tt(const net_port_tt&) = delete;
    net_port_tt& operator=(const net_port_tt&) = delete;

    // Adopts the owner's strand; call before the port is used.
    void open(strand_t strand) { strand_ = std::move(strand); }
    const strand_t& strand() const { return strand_; }
    // Clears the port on its strand.
    void close() {
        auto self = this->self_ref();
        post(strand_, [self] { self->i_do_clear(); });
    }

    // Events for the owner, run on the port strand. Set them before binding.
    bas::callback<void(uint32_t)> evt_error;
    bas::callback<void(net_port_header_t, body_ref)> evt_unknown_message;
    bas::callback<void(command_ptr)> evt_new_request;
    bas::callback<void()> evt_bound;
    bas::callback<void(command_ptr)> evt_command_closed;

    // Makes `f` the subscriber of evt_error (port strand, or before binding).
    void hook_evt_error(bas::callback<void(uint32_t)> f) { evt_error = std::move(f); }

    port_limits limits;

    // Any thread: posts the binding of a connected kit socket.
    void bind_socket(retained<socket_r> sock) {
        auto self = this->self_ref();
        post(strand_, [self, sock] { self->i_bind_socket(sock); });
    }
    void add_command(command_ptr cmd) {
        auto self = this->self_ref();
        post(strand_, [self, cmd] { self->i_add_command(cmd); });
    }
    void send_command(net_port_header_t h, body_ref body) {
        auto self = this->self_ref();
        post(strand_, [self, h, body] { self->i_send_command(h, body); });
    }
    void send_command_ex(command_ptr cmd) {
        auto self = this->self_ref();
        post(strand_, [self, cmd] { cmd->send_request(cmd->header, nullptr); });
    }

    // Port strand only ---------------------------------------------------------------------

    void i_bind_socket(retained<socket_r> sock) {
        if (!sock || socket_native_handle(sock.get()) < 0) return;  // no open connection
        i_do_clear();
        socket_ = std::move(sock);
        socket_open_ = true;
        // Completions of the socket run on the port strand.
        socket_->set_strand(strand_.get());
        socket_->set_no_delay(true);
        on_socket_bind();
        if (evt_bound) evt_bound();
        closed_ = false;
        auto self = this->self_ref();
        uint64_t gen = generation_;
        post(strand_, [self, gen] {
            if (gen != self->generation_ || !self->socket_) return;
            self->read_state_ = 0;
            self->read_next();
        });
    }

    bool i_is_binded() const { return !closed_ && socket_ && socket_open_; }

    void i_add_command(command_ptr cmd) {
        if (!cmd) return;
        cmd->header.serial = i_alloc_serial_id();
        cmd->send_hook = send_slot();
        cmd->close_hook = close_slot();
        auto& q = P::is_longlive_command(cmd->header.code) ? longlive_queue_ : waiting_queue_;
        // A command closed and opened again before its close reached the port
        // is still queued here: it keeps its one place.
        if (std::find(q.begin(), q.end(), cmd) == q.end()) q.push_back(cmd);
    }

    void i_send_command(net_port_header_t h, body_ref body) {
        if (!i_is_binded()) return;
        if (current_.valid) {
            send_queue_.push_back(package{h, std::move(body)});
            return;
        }
        current_ = package{h, std::move(body)};
        i_do_send();
    }

    // First long-live command that the message (code, serial) would match, or null.
    command_ptr i_find_waitting_longlive_command(uint32_t code, uint32_t serial) {
        for (auto& c : longlive_queue_)
            if (P::match_command(serial, code, c->header.serial, c->header.code)) return c;
        return nullptr;
    }

    // Closes the connection (the pending receive then reports error 89).
    void close_socket() {
        if (!socket_) return;
        socket_open_ = false;
        socket_->close_socket();
    }

    uint32_t i_alloc_serial_id() {
        if (P::header_size() == 12) return 0;
        for (;;) {
            uint64_t v = serial_counter_.fetch_add(1) + 1;
            if (static_cast<uint32_t>(v) != 0) return static_cast<uint32_t>(v);
        }
    }

    size_t queued_commands() const {
        return waiting_queue_.size() + longlive_queue_.size() + request_queue_.size() + longlive_request_queue_.size();
    }
    size_t request_queue_size() const { return request_queue_.size() + longlive_request_queue_.size(); }

protected:
    // Runs inside the binding, before evt_bound (the heartbeat starts here).
    virtual void on_socket_bind() {}

private:
    struct package {
        net_port_header_t header{};
        body_ref body;
        bool valid = true;
        std::array<uint8_t, 32> head_bytes{};
        size_t head_size = 0;
    };

    typename net_port_command::reply_fn send_slot() {
        weak_ref<net_port_tt> weak(this);
        strand_t strand = strand_;
        return [weak, strand](net_port_header_t h, body_ref b) {
            auto self = weak.lock();
            if (!self) return;
            post(strand, [self, h, b] { self->i_send_command(h, b); });
        };
    }

    typename net_port_command::close_fn close_slot() {
        weak_ref<net_port_tt> weak(this);
        strand_t strand = strand_;
        return [weak, strand](net_port_command* cmd) {
            auto self = weak.lock();
            if (!self || !cmd) return;
            command_ptr keep(cmd);
            post(strand, [self, keep] { self->do_close_request(keep); });
        };
    }

    // A completion of the socket for the current connection: it runs on the port
    // strand (the socket is on it); a completion of an earlier connection is dropped.
    template <class F>
    bas::callback<void(int, int)> completion(F f) {
        auto self = this->self_ref();
        uint64_t gen = generation_;
        return bas::callback<void(int, int)>([self, gen, f](int e, int n) {
            if (gen != self->generation_) return;
            f(*self.get(), e, n);
        });
    }

    void read_next() {
        if (closed_) return;
        // The socket was closed while no receive was pending: report it as a cancelled receive.
        if (!socket_ || !socket_open_) return on_error(kit_err_cancelled);
        read_state_ = 2;
        auto cb = completion([](net_port_tt& p, int e, int) {
            if (e) return p.on_error(static_cast<uint32_t>(e));
            p.on_header();
        });
        socket_->recv(head_, static_cast<uint32_t>(P::header_size()), cb.get_handle());
    }

    void on_header() {
        header_ = zr_v1_protocol::read_header(head_, P::header_size());
        if (P::is_bad_header(header_)) return on_error(port_error_bad_header);
        if (header_.length == 0) {
            read_state_ = 1;
            incoming_.reset();
            dispatch_and_continue();
            return;
        }
        size_t n = header_.length;
        if (outstanding_->load() + n > limits.max_outstanding_bytes) return on_error(port_error_no_memory);
        try {
            // Protocol 1 frames get their record header put in front of the bytes.
            incoming_ = std::make_shared<device_body>(n, P::header_size() == 12 ? frame_header_room : 0);
        } catch (const std::bad_alloc&) {
            return on_error(port_error_no_memory);
        }
        outstanding_->fetch_add(n);
        incoming_->on_release([counter = outstanding_](size_t size) { counter->fetch_sub(size); });
        read_state_ = 1;
        // The receive keeps the block it fills alive until it completes.
        auto cb = completion([block = incoming_](net_port_tt& p, int e, int) {
            if (e) return p.on_error(static_cast<uint32_t>(e));
            p.dispatch_and_continue();
        });
        socket_->recv(incoming_->data(), static_cast<uint32_t>(n), cb.get_handle());
    }

    void dispatch_and_continue() {
        body_ref body = std::move(incoming_);
        net_port_header_t h = header_;
        uint64_t gen = generation_;
        i_process_incoming_command(h, body);
        body.reset();
        if (gen == generation_) read_next();
    }

    // The first command of the queue that the message matches. Whether the
    // command is still active is not looked at: a command closed but not yet
    // unqueued keeps its place (its emptied callbacks take the message).
    static command_ptr find_in(std::deque<command_ptr>& q, const net_port_header_t& h) {
        for (auto& c : q)
            if (P::match_command(h.serial, h.code, c->header.serial, c->header.code)) return c;
        return nullptr;
    }

    void i_process_incoming_command(const net_port_header_t& h, const body_ref& body) {
        const bool request = P::is_request_command(h.code);
        if (!request) {
            command_ptr c = find_in(longlive_queue_, h);
            if (!c) c = find_in(waiting_queue_, h);
            if (c) {
                c->time_stamp = monotonic_ms();
                if (c->reply_callback) {
                    auto cb = c->reply_callback;  // the callback may close the command
                    cb(h, body);
                }
                return;
            }
        } else {
            command_ptr c = find_in(longlive_request_queue_, h);
            if (!c) c = find_in(request_queue_, h);
            if (c) {
                if (c->send_hook) {
                    auto hook = c->send_hook;
                    hook(h, body);
                }
                return;
            }
            auto cmd = make_counted<net_port_command>();
            cmd->reply_callback = send_slot();
            cmd->close_hook = close_slot();
            cmd->header = h;
            cmd->body = body;
            auto& q = P::is_longlive_command(h.code) ? longlive_request_queue_ : request_queue_;
            q.push_back(cmd);
            // A device that keeps sending new requests cannot grow the queue without bound.
            while (q.size() > limits.max_request_queue) {
                command_ptr old = q.front();
                q.pop_front();
                old->send_hook = nullptr;
                old->close_hook = nullptr;
            }
            if (evt_new_request) evt_new_request(cmd);
            return;
        }
        if (evt_unknown_message) evt_unknown_message(h, body);
    }

    void i_do_send() {
        if (!i_is_binded()) return;
        package& p = current_;
        size_t hs = P::header_size();
        p.head_size = 0;
        if (p.header.code == 0x00000101u) {
            net_port_header_t hb{device_code::heartbeat, 0, 0, 0};
            zr_v1_protocol::write_header(hb, p.head_bytes.data(), hs);
            p.head_size = hs;
        }
        zr_v1_protocol::write_header(p.header, p.head_bytes.data() + p.head_size, hs);
        p.head_size += hs;
        // One gathered write: the header bytes (copied into the buffer), then the
        // body, shared and not copied; the buffer holds the body until the write is done.
        buffer* out = buffer::create();
        void* head = kit::mem_malloc(static_cast<uint32_t>(p.head_size));
        if (!out || !head) {
            if (out) out->release();
            kit::mem_free(head);
            return on_error(port_error_no_memory);
        }
        std::memcpy(head, p.head_bytes.data(), p.head_size);
        out->append_ptr_ex(head, static_cast<int>(p.head_size), 0, &kit::mem_free, head);
        if (p.body && p.body->size())
            out->append_ptr_ex(p.body->data(), static_cast<int>(p.body->size()), 0, &free_body_holder,
                               new body_ref(p.body));
        auto cb = completion([](net_port_tt& port, int e, int) { port.on_socket_write(e); });
        socket_->send_buffer(out, cb.get_handle());
        out->release();
    }

    void on_socket_write(int e) {
        current_ = package{};
        current_.valid = false;
        if (e) return on_error(static_cast<uint32_t>(e));
        if (!i_is_binded()) return;
        if (!send_queue_.empty()) {
            current_ = std::move(send_queue_.front());
            send_queue_.pop_front();
            i_do_send();
        }
    }

    void do_close_request(const command_ptr& cmd) {
        // Opened again since this close was queued (a shared stream wanted
        // once more): the close is stale and the command stays.
        if (cmd->active) return;
        auto in = [&](std::deque<command_ptr>& q) { return std::find(q.begin(), q.end(), cmd) != q.end(); };
        if (!in(longlive_queue_) && !in(waiting_queue_) && !in(request_queue_) && !in(longlive_request_queue_))
            return;
        cmd->send_hook = nullptr;
        cmd->close_hook = nullptr;
        auto erase_first = [&](std::deque<command_ptr>& q) {
            auto it = std::find(q.begin(), q.end(), cmd);
            if (it != q.end()) q.erase(it);
        };
        if (P::is_longlive_command(cmd->header.code)) {
            erase_first(longlive_queue_);
            erase_first(longlive_request_queue_);
        } else {
            erase_first(waiting_queue_);
            erase_first(request_queue_);
        }
        if (evt_command_closed) evt_command_closed(cmd);
    }

    void on_error(uint32_t e) {
        if (closed_) return;
        i_do_clear();
        if (evt_error) evt_error(e);
    }

    void i_do_clear() {
        closed_ = true;
        ++generation_;
        if (socket_) {
            close_socket();
            socket_.reset();
        }
        for (auto* q : {&request_queue_, &longlive_request_queue_, &waiting_queue_, &longlive_queue_}) {
            for (auto& c : *q) c->send_hook = nullptr;
            q->clear();
        }
        send_queue_.clear();
        current_ = package{};
        current_.valid = false;
        read_state_ = 0;
        incoming_.reset();
    }

    strand_t strand_;
    bool closed_ = false;
    uint64_t generation_ = 0;  // bumped by every clear; stale completions see a different value
    retained<socket_r> socket_;
    bool socket_open_ = false;
    uint8_t head_[16] = {};
    net_port_header_t header_{};
    int read_state_ = 0;
    body_ref incoming_;
    std::shared_ptr<std::atomic<size_t>> outstanding_;
    std::deque<package> send_queue_;
    package current_{{}, nullptr, false, {}, 0};
    std::atomic<uint64_t> serial_counter_{0};
    std::deque<command_ptr> waiting_queue_, longlive_queue_, request_queue_, longlive_request_queue_;
};

}  // namespace net
