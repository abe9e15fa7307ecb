// Simulated LAN camera.
#include "lan_camera.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <utility>
#include <boost/asio.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lan_test {

namespace asio = boost::asio;
using udp = asio::ip::udp;

struct lan_camera::impl {
    std::string netns, ip, name, sn;
    asio::io_context io;
    std::unique_ptr<udp::socket> mcast, bcast;
    std::array<char, 4096> mbuf{}, bbuf{};
    udp::endpoint mfrom, bfrom;
    std::thread thread;
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::vector<datagram> got;
    std::mutex ready_m;
    std::condition_variable ready_cv;
    bool ready = false;

    std::string reply() const {
        return "<Reply><DevName>[" + name + "]</DevName><DevType>[IPC]</DevType><SN>[" + sn + "]</SN><Url>[rtsp://" +
               ip + ":554/live]</Url><VideoChannel>[1]</VideoChannel><Mac>[00:11:22:33:44:55]</Mac></Reply> ";
    }

    void send_text(udp::socket& s, const udp::endpoint& to, const std::string& text) {
        auto t = std::make_shared<std::string>(text);
        s.async_send_to(asio::buffer(*t), to, [t](const boost::system::error_code&, size_t) {});
    }

    void on(const std::string& path, const char* data, size_t n, udp::socket& s, const udp::endpoint& from) {
        datagram d{path, std::string(data, n)};
        {
            std::lock_guard lock(m);
            got.push_back(d);
        }
        cv.notify_all();
        // A search order (not a reset, not a configuration) gets a reply.
        if (d.text.find("<Order>DevConfig</Order>") == std::string::npos || d.text.find("<SETIP") != std::string::npos)
            return;
        if (path == "multicast")
            send_text(*mcast, udp::endpoint(asio::ip::make_address_v4("239.255.244.245"), 22001), reply());
        else
            send_text(s, from, reply());
    }

    void recv(udp::socket& s, std::array<char, 4096>& buf, udp::endpoint& from, const char* path) {
        s.async_receive_from(asio::buffer(buf), from, [this, &s, &buf, &from, path](const boost::system::error_code& ec, size_t n) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) on(path, buf.data(), n, s, from);
            recv(s, buf, from, path);
        });
    }

    void run() {
        if (!netns.empty()) {
            const int fd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY);
            if (fd >= 0) {
                ::setns(fd, CLONE_NEWNET);  // this thread only
                ::close(fd);
            }
        }
        const auto own = asio::ip::make_address_v4(ip);
        mcast = std::make_unique<udp::socket>(io);
        mcast->open(udp::v4());
        mcast->set_option(asio::socket_base::reuse_address(true));
        mcast->bind(udp::endpoint(asio::ip::address_v4::any(), 22000));
        mcast->set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("239.255.244.244"), own));
        mcast->set_option(asio::ip::multicast::outbound_interface(own));
        bcast = std::make_unique<udp::socket>(io);
        bcast->open(udp::v4());
        bcast->set_option(asio::socket_base::reuse_address(true));
        bcast->set_option(asio::socket_base::broadcast(true));
        bcast->bind(udp::endpoint(asio::ip::address_v4::any(), 21000));
        recv(*mcast, mbuf, mfrom, "multicast");
        recv(*bcast, bbuf, bfrom, "broadcast");
        {
            std::lock_guard lock(ready_m);
            ready = true;
        }
        ready_cv.notify_all();
        auto guard = asio::make_work_guard(io);
        io.run();
    }
};

lan_camera::lan_camera(std::string netns, std::string ip, std::string name, std::string sn)
    : p_(std::make_unique<impl>()) {
    p_->netns = std::move(netns);
    p_->ip = std::move(ip);
    p_->name = std::move(name);
    p_->sn = std::move(sn);
    p_->thread = std::thread([this] { p_->run(); });
    std::unique_lock lock(p_->ready_m);
    p_->ready_cv.wait_for(lock, std::chrono::seconds(5), [this] { return p_->ready; });
}

lan_camera::~lan_camera() {
    p_->io.stop();
    p_->thread.join();
}

std::vector<datagram> lan_camera::received() const {
    std::lock_guard lock(p_->m);
    return p_->got;
}

bool lan_camera::wait_received(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(p_->m);
    return p_->cv.wait_for(lock, limit, [&] { return p_->got.size() >= n; });
}

void lan_camera::reply_now(const std::string& kit_ip) {
    asio::post(p_->io, [this, kit_ip] {
        p_->send_text(*p_->mcast, udp::endpoint(asio::ip::make_address_v4("239.255.244.245"), 22001), p_->reply());
        p_->send_text(*p_->bcast, udp::endpoint(asio::ip::make_address_v4(kit_ip), 21000), p_->reply());
    });
}

std::string lan_camera::reply_text() const { return p_->reply(); }

}  // namespace lan_test
