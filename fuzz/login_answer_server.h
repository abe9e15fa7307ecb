// For fuzz targets that drive a kit login over a real connection: a loopback
// server that takes one connection at a time, reads the kit's login (the
// 12-byte big-endian header and the body it announces), sends the answer it
// was given, closes its sending side and waits for the kit to close. The kit
// therefore always ends its reads, by data or by the end of the stream, and
// no time limit decides an outcome.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "videokit_device/records.h"
#include "videokit_device/settings.h"
#include "videokit_runtime/kit_setup.h"

class login_answer_server {
public:
    login_answer_server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        std::thread([this] { serve(); }).detach();  // lives as long as the fuzzing process
    }

    uint16_t port() const { return port_; }

    // The bytes the next connection is answered with.
    void set_answer(std::string bytes) {
        std::lock_guard lock(m_);
        answer_ = std::move(bytes);
    }

private:
    static bool read_exact(int fd, char* p, size_t n) {
        while (n) {
            const ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    void serve() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string answer;
            {
                std::lock_guard lock(m_);
                answer = answer_;
            }
            unsigned char head[12];
            if (read_exact(c, reinterpret_cast<char*>(head), sizeof head)) {
                const uint32_t length = (uint32_t{head[4]} << 24) | (head[5] << 16) | (head[6] << 8) | head[7];
                std::string body(length < 65536 ? length : 0, '\0');
                if (read_exact(c, body.data(), body.size())) {
                    size_t sent = 0;
                    while (sent < answer.size()) {
                        const ssize_t w = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                        if (w <= 0) break;
                        sent += static_cast<size_t>(w);
                    }
                }
            }
            ::shutdown(c, SHUT_WR);
            char sink[256];
            while (::recv(c, sink, sizeof sink, 0) > 0) {
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::mutex m_;
    std::string answer_;
};

// Starts the kit with generous time limits (the server's end of stream, not a
// clock, ends every exchange) and the server; answers the server.
inline login_answer_server& start_login_fuzzing(uint32_t max_relay_redirects) {
    kit_setup();
    device_settings_t s = device_settings();
    s.connect_timeout_ms = 5000;
    s.login_timeout_ms = 5000;
    s.max_relay_redirects = max_relay_redirects;
    set_device_settings(s);
    return *new login_answer_server;  // lives as long as the fuzzing process
}

inline auth_info_t fuzz_credentials() {
    auth_info_t auth;
    copy_text_field(auth.user_name, "admin");
    copy_text_field(auth.password, "secret");
    copy_text_field(auth.sn, "PAVOCAM000001");
    return auth;
}

// The one answer of one input's exchange. Every answer of every input is
// counted, so that a second answer to an earlier input is caught when the next
// input starts.
template <class T>
class one_answer {
public:
    static std::shared_ptr<one_answer> begin() {
        if (answers().load() != runs()) __builtin_trap();  // an earlier exchange answered twice
        ++runs();
        return std::make_shared<one_answer>();
    }
    void set(T v) {
        ++answers();
        std::lock_guard lock(m_);
        value_ = std::move(v);
        cv_.notify_all();
    }
    // The answer; an exchange that never answers is a fault.
    T wait() {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return value_.has_value(); })) __builtin_trap();
        return *value_;
    }

private:
    static std::atomic<int64_t>& answers() {
        static std::atomic<int64_t> n{0};
        return n;
    }
    static int64_t& runs() {
        static int64_t n = 0;
        return n;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<T> value_;
};
