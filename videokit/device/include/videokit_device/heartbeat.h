// The command port with a heartbeat: a heartbeat request every interval from
// the binding on, and the socket closed when no good reply came for longer than
// the silence limit. Time is measured on a monotonic clock, so a change of the
// wall clock never drops a connection.
#pragma once

#include "videokit_device/port.h"
#include "videokit_device/settings.h"
#include "videokit_runtime/timer.h"

class heartbeat_command_t : public net::net_port_command {
public:
    heartbeat_command_t() { header = net::net_port_header_t{device_code::heartbeat, 0, 0, 0}; }
};

template <class P>
class pu_proxy_tt : public net::net_port_tt<P> {
public:
    pu_proxy_tt() {
        heartbeat_timer_.x_new_instance();
        device_settings_t s = device_settings();
        interval_ms_ = s.heartbeat_interval_ms ? s.heartbeat_interval_ms : 10000;
        silence_ms_ = s.heartbeat_silence_ms;
    }

    ~pu_proxy_tt() override {
        // A cancelled wait releases its callback uncalled; the pending wait holds
        // the timer until then.
        heartbeat_timer_.cancel();
        heartbeat_timer_.release();
        if (heartbeat_command_) heartbeat_command_->close();
    }

    // Port strand: stops the rhythm (before a new socket is bound).
    void stop_heartbeat() { stop_timer(); }

    int heartbeats_sent() const { return heartbeats_sent_.load(); }

protected:
    void on_socket_bind() override {
        tick_ = 0;
        last_good_tick_ = 0;
        next_tick_ms_ = kit_steady_ms();
        arm();
    }

private:
    // Ticks are scheduled on the kit's monotonic clock at fixed steps from the
    // binding, so a late tick does not push the later ones back. The timer's
    // callback carries the port strand, so the tick runs there.
    void arm() {
        next_tick_ms_ += interval_ms_;
        uint64_t now = kit_steady_ms();
        int32_t delay = next_tick_ms_ > now ? static_cast<int32_t>(next_tick_ms_ - now) : 0;
        uint64_t gen = ++arm_generation_;
        net::weak_ref<net::net_port_tt<P>> weak(this);
        bas::callback<void()> tick([weak, gen] {
            auto self = weak.lock();
            if (!self) return;
            auto* me = static_cast<pu_proxy_tt*>(self.get());
            // A tick that expired just before a stop or a re-arm is not the current one.
            if (gen == me->arm_generation_) me->iheartbeat();
        });
        tick.set_strand(this->strand().get());
        heartbeat_timer_.wait(delay, tick.get_handle());
    }

    void stop_timer() {
        ++arm_generation_;
        heartbeat_timer_.cancel();
    }

    void iheartbeat() {
        ++tick_;
        if (heartbeat_command_) {
            heartbeat_command_->close();
            heartbeat_command_.reset();
        }
        if (!this->i_is_binded()) {
            stop_timer();
            return;
        }
        // The age of the last good reply is counted in whole ticks: a reply that
        // came between tick k and tick k+1 is as old as tick k. With ticks at exact
        // steps this is the same as comparing times, without depending on how late
        // a tick runs.
        if (static_cast<uint64_t>(tick_ - last_good_tick_) * interval_ms_ > silence_ms_) {
            stop_timer();
            this->close_socket();
            return;
        }
        auto cmd = net::make_counted<heartbeat_command_t>();
        net::weak_ref<net::net_port_tt<P>> weak(this);
        cmd->reply_callback = [weak](net::net_port_header_t h, net::body_ref) {
            if (auto self = weak.lock()) static_cast<pu_proxy_tt*>(self.get())->on_heart_response(h);
        };
        heartbeat_command_ = cmd;
        this->i_add_command(cmd);
        cmd->send_request(cmd->header, nullptr);
        ++heartbeats_sent_;
        arm();
    }

    void on_heart_response(const net::net_port_header_t& h) {
        if (h.status == 0) last_good_tick_ = tick_;
    }

    timer_r heartbeat_timer_;       // owned: one reference
    uint64_t next_tick_ms_ = 0;     // kit monotonic milliseconds of the next tick
    uint64_t arm_generation_ = 0;   // port strand
    uint64_t tick_ = 0;             // ticks since the binding
    uint64_t last_good_tick_ = 0;   // tick at or before the last good reply (0: the binding)
    retained<heartbeat_command_t*> heartbeat_command_;
    uint32_t interval_ms_ = 10000;
    uint32_t silence_ms_ = 60000;
    std::atomic<int> heartbeats_sent_{0};
};
