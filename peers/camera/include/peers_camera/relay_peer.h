// A simulated relay server on loopback: takes the camera login itself and
// answers it, refuses it, redirects the client elsewhere or stays silent.
// Also small stand-ins for unreachable device addresses: one that refuses
// connections and one that drops them (the handshake never completes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace peers::camera {

struct RelayRedirect {
    std::string addr;
    uint16_t port = 0;
    std::string addr_local;  // empty: no local entry
    uint16_t port_local = 0;
};

enum class RelayMode {
    accept,     // login reply with a Ver element
    refuse,     // header with a non-zero status
    empty,      // a bare header (length 0)
    redirect,   // a "redirect" element
    silent,     // reads the login and never answers
    oversized,  // a reply body of 600 bytes
};

struct RelaySettings {
    std::string host = "127.0.0.1";
    RelayMode mode = RelayMode::accept;
    std::string version = "2.0";
    uint32_t refuse_status = 1;
    RelayRedirect redirect;
    bool redirect_to_self = false;  // redirect to this relay's own address (a loop)
};

class RelayPeer {
public:
    explicit RelayPeer(RelaySettings settings = {});
    ~RelayPeer();
    RelayPeer(const RelayPeer&) = delete;
    RelayPeer& operator=(const RelayPeer&) = delete;

    bool start();
    void stop();
    uint16_t port() const;
    int connections() const;
    std::vector<std::string> login_bodies() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback port bound but not listening: every connection is refused.
class RefusingAddress {
public:
    RefusingAddress();
    ~RefusingAddress();
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A loopback port whose accept queue is full and never drained: new
// connection attempts get no answer until they time out.
class BlackHoleAddress {
public:
    BlackHoleAddress();
    ~BlackHoleAddress();
    uint16_t port() const { return port_; }

private:
    int listen_fd_ = -1;
    std::vector<int> fillers_;
    uint16_t port_ = 0;
};

}  // namespace peers::camera
