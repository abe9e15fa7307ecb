// The command port with a heartbeat: a heartbeat request every interval from
// the binding on, and the socket closed when no good reply came for longer than
// the silence limit. Ages are measured on a monotonic clock.
#pragma once

#include <chrono>

#include <boost/asio/steady_timer.hpp>

#include "videokit_device/port.h"
#include "videokit_device/settings.h"

class heartbeat_command_t : public net::net_port_command {
public:
    heartbeat_command_t() { header = net::net_port_header_t{device_code::heartbeat, 0, 0, 0}; }
};

template <class P>
class pu_proxy_tt : public net::net_port_tt<P> {
public:
    using clock = std::chrono::steady_clock;

    explicit pu_proxy_tt(boost::asio::io_context& io) : net::net_port_tt<P>(io), heartbeat_timer_(io) {
        device_settings_t s = device_settings();
        interval_ms_ = s.heartbeat_interval_ms ? s.heartbeat_interval_ms : 10000;
        silence_ms_ = s.heartbeat_silence_ms;
    }

    ~pu_proxy_tt() override {
        heartbeat_timer_.cancel();
        if (heartbeat_command_) heartbeat_command_->close();
    }

    // Port strand: stops the rhythm (before a new socket is bound).
    void stop_heartbeat() { heartbeat_timer_.cancel(); }

    int heartbeats_sent() const { return heartbeats_sent_.load(); }

protected:
    void on_socket_bind() override {
        last_heartbeat_ = clock::now();
        arm();
    }

private:
    void arm() {
        heartbeat_timer_.expires_after(std::chrono::milliseconds(interval_ms_));
        std::weak_ptr<net::net_port_tt<P>> weak = this->shared_from_this();
        heartbeat_timer_.async_wait(
            boost::asio::bind_executor(this->strand(), [weak](const boost::system::error_code& ec) {
                if (ec) return;
                if (auto self = weak.lock()) static_cast<pu_proxy_tt*>(self.get())->iheartbeat();
            }));
    }

    // Ages are counted in tenths of the interval (whole seconds with the default
    // interval), so a tick that lands a little late still counts as on time.
    uint64_t age_units(clock::time_point since) const {
        uint64_t unit = interval_ms_ >= 10 ? interval_ms_ / 10 : 1;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - since).count();
        return static_cast<uint64_t>(ms < 0 ? 0 : ms) / unit;
    }

    void iheartbeat() {
        if (heartbeat_command_) {
            heartbeat_command_->close();
            heartbeat_command_.reset();
        }
        if (!this->i_is_binded()) {
            heartbeat_timer_.cancel();
            return;
        }
        uint64_t unit = interval_ms_ >= 10 ? interval_ms_ / 10 : 1;
        if (age_units(last_heartbeat_) > silence_ms_ / unit) {
            heartbeat_timer_.cancel();
            this->close_socket();
            return;
        }
        auto cmd = std::make_shared<heartbeat_command_t>();
        std::weak_ptr<net::net_port_tt<P>> weak = this->shared_from_this();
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
        if (h.status == 0) last_heartbeat_ = clock::now();
    }

    boost::asio::steady_timer heartbeat_timer_;
    clock::time_point last_heartbeat_{};
    std::shared_ptr<heartbeat_command_t> heartbeat_command_;
    uint32_t interval_ms_ = 10000;
    uint32_t silence_ms_ = 60000;
    std::atomic<int> heartbeats_sent_{0};
};
