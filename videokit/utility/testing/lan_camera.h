// A simulated LAN camera for search tests: answers multicast and broadcast
// search orders with its own reply text, and records every datagram it gets.
// It runs on a thread of its own, inside the network namespace it is given.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lan_test {

struct datagram {
    std::string path;  // "multicast" or "broadcast"
    std::string text;
};

class lan_camera {
public:
    // netns: a name under /run/netns ("" stays in the caller's namespace).
    lan_camera(std::string netns, std::string ip, std::string name, std::string sn);
    ~lan_camera();

    std::vector<datagram> received() const;
    bool wait_received(size_t n, std::chrono::milliseconds limit) const;
    // Sends a search reply to the kit's reply group and to addr:21000 now.
    void reply_now(const std::string& kit_ip);
    // Our own reply text, as the camera sends it.
    std::string reply_text() const;

    struct impl;

private:
    std::unique_ptr<impl> p_;
};

}  // namespace lan_test
