// A simulated LAN camera for search tests: answers multicast and broadcast
// search orders with a reply text in one of several forms, records every
// datagram it gets and checks each order as a camera would (the printout, the
// elements of each order and path, the sender's address and port, the Key of
// a configuration). It has its own order reader and MD5, so a mistake in the
// kit's order writer cannot hide behind shared code. It runs on a thread of
// its own, inside the network namespace it is given.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lan_test {

struct datagram {
    std::string path;  // "multicast" or "broadcast"
    std::string text;
    std::string from;  // sender address
};

// How the camera writes its reply.
enum class reply_form {
    bracketed,     // <Reply> with every value in brackets, a pad space at the end
    declared,      // an XML declaration and a <Message> root, values in brackets
    bare,          // values without brackets (the kit drops their first and last character)
    zero_in_name,  // a zero byte inside the DevName value, the rest of the reply after it
    truncated,     // cut short in the middle of the element after Url
};

class lan_camera {
public:
    // netns: a name under /run/netns ("" stays in the caller's namespace).
    // key_constant: the 10 characters mixed into a configuration's Key.
    lan_camera(std::string netns, std::string ip, std::string name, std::string sn,
               std::string key_constant = "PavoSearch");
    ~lan_camera();

    std::vector<datagram> received() const;
    bool wait_received(size_t n, std::chrono::milliseconds limit) const;
    // Every way a received order broke the rules, one line each (empty: none).
    std::vector<std::string> violations() const;
    void set_reply_form(reply_form form);
    // Sends a search reply to the kit's reply group and to addr:21000 now.
    void reply_now(const std::string& kit_ip);
    // Our own reply text, as the camera sends it in the current form.
    std::string reply_text() const;

    struct impl;

private:
    std::unique_ptr<impl> p_;
};

}  // namespace lan_test
