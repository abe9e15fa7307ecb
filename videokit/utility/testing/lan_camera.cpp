// Simulated LAN camera.
#include "lan_camera.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <utility>
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lan_test {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

using element = std::pair<std::string, std::string>;

// Reads an order as the kit must print it: the declaration line, <Message>,
// one child per line indented by four spaces (an empty one as <Name />), then
// </Message> and nothing after. False with the reason otherwise.
bool read_order(const std::string& text, std::vector<element>* out, std::string* why) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n";
    if (text.compare(0, decl.size(), decl) != 0) return *why = "no declaration and <Message> line", false;
    size_t at = decl.size();
    for (;;) {
        const size_t eol = text.find('\n', at);
        if (eol == std::string::npos) return *why = "a line without its end", false;
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        if (line == "</Message>") break;
        if (line.compare(0, 5, "    <") != 0) return *why = "a child not indented by four spaces: " + line, false;
        const std::string rest = line.substr(5);
        const size_t gt = rest.find('>');
        if (gt == std::string::npos || gt == 0) return *why = "a broken element: " + line, false;
        // A self-closed child: for "    <Time />" rest is "Time />", gt is 6, and " />" starts at
        // 4 and ends the line, so the name is Time with an empty value.
        if (rest.compare(gt - 2, 3, " />") == 0 && gt == rest.size() - 1) {
            out->emplace_back(rest.substr(0, gt - 2), "");
            continue;
        }
        // For "    <Order>DevConfig</Order>" rest is "Order>DevConfig</Order>" and gt is 5. The
        // name is Order, and the value is the 9 bytes between gt + 1 and the 8-byte closing tag.
        const std::string name = rest.substr(0, gt);
        const std::string close = "</" + name + ">";
        if (rest.size() < gt + 1 + close.size() || rest.compare(rest.size() - close.size(), close.size(), close) != 0)
            return *why = "an element without its closing tag: " + line, false;
        out->emplace_back(name, rest.substr(gt + 1, rest.size() - close.size() - gt - 1));
    }
    if (at != text.size()) return *why = "bytes after </Message>", false;
    return true;
}

// Accepted only when Boost parses it as IPv4 and it has exactly three dots.
bool dotted(const std::string& t) {
    boost::system::error_code ec;
    asio::ip::make_address_v4(t, ec);
    return !ec && std::count(t.begin(), t.end(), '.') == 3;
}

// Uppercase hexadecimal of the MD5 digest, two characters per byte, 32 in all.
std::string md5_upper(const std::string& in) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), d, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out.push_back(hex[d[i] >> 4]);
        out.push_back(hex[d[i] & 15]);
    }
    return out;
}

// Element names in order, joined by commas, such as "Order,IP,MASK,GATEWAY"; the checks compare
// whole lists, so order and duplicates matter.
std::string names_of(const std::vector<element>& e) {
    std::string s;
    for (auto& [n, v] : e) s += (s.empty() ? "" : ",") + n;
    return s;
}

}  // namespace

// State of one camera. The constructor copies in the settings before the thread starts, the
// sockets and receive buffers are used on the io thread, and got and bad are shared with the test
// thread under m.
struct lan_camera::impl {
    std::string netns, ip, name, sn, key_constant;
    // Atomic because set_reply_form and reply_text run on the test thread while reply also runs on
    // the io thread.
    std::atomic<reply_form> form{reply_form::bracketed};
    std::vector<std::string> bad;  // under m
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

    // Builds the reply in the current form, with the camera's own address in an rtsp Url on port
    // 554.
    std::string reply() const {
        const std::string url = "rtsp://" + ip + ":554/live";
        switch (form.load()) {
            case reply_form::declared:
                return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <DevName>[" + name +
                       "]</DevName>\n    <SN>[" + sn + "]</SN>\n    <Url>[" + url +
                       "]</Url>\n    <VideoChannel>[1]</VideoChannel>\n    <Mac>[00:11:22:33:44:55]</Mac>\n</Message>\n";
            case reply_form::bare:
                return "<Reply><DevName>" + name + "</DevName><SN>" + sn + "</SN><Url>" + url +
                       "</Url><VideoChannel>1</VideoChannel><Mac>00:11:22:33:44:55</Mac></Reply>";
            case reply_form::zero_in_name: {
                std::string r = "<Reply><DevName>[" + name + "]</DevName><SN>[" + sn + "]</SN><Url>[" + url +
                                "]</Url><VideoChannel>[1]</VideoChannel><Mac>[00:11:22:33:44:55]</Mac></Reply>";
                // Puts a zero byte and "pad" just before the closing bracket, so the DevName value
                // becomes name, zero, pad.
                r.insert(r.find("]</DevName>"), std::string(1, '\0') + "pad");
                return r;
            }
            case reply_form::truncated:
                return "<Reply><DevName>[" + name + "]</DevName><SN>[" + sn + "]</SN><Url>[" + url +
                       "]</Url><VideoChannel>[1]</VideoCh";
            case reply_form::bracketed:
            default:
                return "<Reply><DevName>[" + name + "]</DevName><DevType>[IPC]</DevType><SN>[" + sn +
                       "]</SN><Url>[" + url +
                       "]</Url><VideoChannel>[1]</VideoChannel><Mac>[00:11:22:33:44:55]</Mac></Reply> ";
        }
    }

    // Checks one order as the camera reads it; every breach is noted.
    void check(const std::string& path, const std::string& text, const udp::endpoint& from) {
        // Breaches are gathered locally and appended to bad in one locked step, each prefixed with
        // the path.
        std::vector<std::string> why;
        std::vector<element> e;
        std::string reason;
        const std::string sender = from.address().to_string();
        // An order must come from the port its path listens on: 22000 for multicast, 21000 for
        // broadcast.
        const unsigned short want_port = path == "multicast" ? 22000 : 21000;
        if (from.port() != want_port)
            why.push_back(path + " order from port " + std::to_string(from.port()) + ", not " +
                          std::to_string(want_port));
        if (text.find('\0') != std::string::npos) why.push_back("a zero byte in the order");
        if (!read_order(text, &e, &reason)) {
            why.push_back(reason);
        } else if (e.empty() || e[0].first != "Order") {
            why.push_back("the first element is not Order");
        } else {
            // Value of the first element with that name, or empty when there is none.
            auto value = [&](const char* n) {
                for (auto& [k, v] : e)
                    if (k == n) return v;
                return std::string();
            };
            const std::string names = names_of(e);
            const std::string order = e[0].second;
            if (order == "DevConfig") {
                // DevConfig has three shapes: 1 element is a plain search, 4 is a search carrying
                // the kit's IP, MASK and GATEWAY, and any other count is held to the nine-element
                // list. Only the two search shapes are tied to a path.
                const bool search = e.size() == 1 || e.size() == 4;
                const char* want = e.size() == 1 ? "Order"
                                   : search     ? "Order,IP,MASK,GATEWAY"
                                                : "Order,IP,MASK,GATEWAY,SN,CONFLICTIP,SETIP,SETMASK,SETGATEWAY";
                if (names != want) why.push_back("DevConfig with elements " + names);
                if (path == "broadcast" && e.size() == 4) why.push_back("a broadcast search names the kit's record");
                if (path == "multicast" && e.size() == 1) why.push_back("a multicast search without the kit's record");
                if (e.size() > 1) {
                    // When the kit's record is present, the IP element must be the address the
                    // datagram came from.
                    if (value("IP") != sender) why.push_back("IP " + value("IP") + " is not the sender " + sender);
                    if (!dotted(value("MASK")) || !dotted(value("GATEWAY"))) why.push_back("MASK or GATEWAY not dotted");
                }
            } else if (order == "SetConfig") {
                // Four element lists are accepted; all of them start with Order, IP, Mac, WifiMac
                // and end with Time, Key.
                const bool kinds = names == "Order,IP,Mac,WifiMac,SN,DevKey,Time,Key" ||
                                   names == "Order,IP,Mac,WifiMac,Lot,Time,Key" ||
                                   names == "Order,IP,Mac,WifiMac,UpdateType,UpdateFile,Md5,Time,Key" ||
                                   names == "Order,IP,Mac,WifiMac,Time,Key";
                if (!kinds) why.push_back("SetConfig with elements " + names);
                const std::string time = value("Time");
                if (time.size() != 14 || !std::all_of(time.begin(), time.end(), ::isdigit))
                    why.push_back("Time " + time + " is not 14 digits");
                // Key must be the uppercase MD5 of IP, key_constant and Time joined in that order,
                // so a wrong Time also breaks the Key.
                if (value("Key") != md5_upper(value("IP") + key_constant + time))
                    why.push_back("Key " + value("Key") + " does not match IP, constant and Time");
            } else {
                why.push_back("unknown order " + order);
            }
        }
        if (why.empty()) return;
        std::lock_guard lock(m);
        for (auto& w : why) bad.push_back(path + ": " + w);
    }

    void send_text(udp::socket& s, const udp::endpoint& to, const std::string& text) {
        // The completion handler holds the text, so it outlives the asynchronous send; send errors
        // are ignored.
        auto t = std::make_shared<std::string>(text);
        s.async_send_to(asio::buffer(*t), to, [t](const boost::system::error_code&, size_t) {});
    }

    void on(const std::string& path, const char* data, size_t n, udp::socket& s, const udp::endpoint& from) {
        // Checking before storing means any breach in this datagram is already in bad when a
        // waiter on got wakes.
        datagram d{path, std::string(data, n), from.address().to_string()};
        check(path, d.text, from);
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
        // Each completion re-arms the same receive, after errors too, except operation_aborted,
        // which ends the chain. The buffer and endpoint are reused, so a datagram is handled
        // before the next receive starts.
        s.async_receive_from(asio::buffer(buf), from, [this, &s, &buf, &from, path](const boost::system::error_code& ec, size_t n) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) on(path, buf.data(), n, s, from);
            recv(s, buf, from, path);
        });
    }

    void run() {
        // setns runs before any socket is made, so both sockets belong to the named namespace; if
        // the file cannot be opened, the thread stays in the caller's namespace.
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
            // ready is set only after both receives are queued, so an order sent after the
            // constructor has seen ready is not missed.
            std::lock_guard lock(ready_m);
            ready = true;
        }
        ready_cv.notify_all();
        // The guard keeps io.run from returning while no operation is pending; only io.stop ends
        // it.
        auto guard = asio::make_work_guard(io);
        io.run();
    }
};

lan_camera::lan_camera(std::string netns, std::string ip, std::string name, std::string sn,
                       std::string key_constant)
    : p_(std::make_unique<impl>()) {
    p_->netns = std::move(netns);
    p_->ip = std::move(ip);
    p_->name = std::move(name);
    p_->sn = std::move(sn);
    p_->key_constant = std::move(key_constant);
    // All fields are set before the thread starts, so run reads them without locking.
    p_->thread = std::thread([this] { p_->run(); });
    std::unique_lock lock(p_->ready_m);
    // Waits at most five seconds; on a timeout the constructor returns anyway, possibly before the
    // sockets are bound.
    p_->ready_cv.wait_for(lock, std::chrono::seconds(5), [this] { return p_->ready; });
}

lan_camera::~lan_camera() {
    // stop makes io.run return so that join can finish; the sockets go only when impl is destroyed
    // after this body.
    p_->io.stop();
    p_->thread.join();
}

std::vector<datagram> lan_camera::received() const {
    std::lock_guard lock(p_->m);
    return p_->got;
}

bool lan_camera::wait_received(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(p_->m);
    // Counts every datagram since construction, so n is a running total rather than a count of new
    // datagrams; false when the limit passes first.
    return p_->cv.wait_for(lock, limit, [&] { return p_->got.size() >= n; });
}

void lan_camera::reply_now(const std::string& kit_ip) {
    // Posted to the io thread so the sockets are used only there; the kit address is captured by
    // value.
    asio::post(p_->io, [this, kit_ip] {
        p_->send_text(*p_->mcast, udp::endpoint(asio::ip::make_address_v4("239.255.244.245"), 22001), p_->reply());
        p_->send_text(*p_->bcast, udp::endpoint(asio::ip::make_address_v4(kit_ip), 21000), p_->reply());
    });
}

std::string lan_camera::reply_text() const { return p_->reply(); }

std::vector<std::string> lan_camera::violations() const {
    std::lock_guard lock(p_->m);
    return p_->bad;
}

void lan_camera::set_reply_form(reply_form form) { p_->form = form; }

}  // namespace lan_test
