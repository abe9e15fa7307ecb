// A scripted HTTP peer on loopback for transport tests: records every request
// (header and body bytes, connection number) and answers each from a script.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace websvc_test {

// serve uses the fields in this order: before, then bytes (chunked if set), then gate, later, the
// wait for the client to take them, after, and finally the close and closed. hold replaces all
// sending.
struct scripted_reply {
    std::string bytes;        // sent as is
    size_t chunk = 0;         // write in pieces of this size (0: at once)
    bool close_after = false; // close the connection after the reply
    bool hold = false;        // send nothing and wait until the client closes
    // Called once the request was read, before anything is sent.
    std::function<void()> before{};
    // Sent once `bytes` are out and `gate` returned; `after` is called when
    // the client's end has taken them in.
    std::string later{};
    std::function<void()> gate{};
    std::function<void()> after{};
    // Called once the connection was closed (close_after).
    std::function<void()> closed{};
};

struct recorded_request {
    // Connections are numbered from 1 in accept order, so tests can tell whether requests shared a
    // connection.
    int connection = 0;
    std::string header;  // through the blank line
    std::string body;
};

// Content-Length is the body's byte count. Each extra header line must end in CR LF itself.
inline std::string http_ok(const std::string& body, const std::string& extra_headers = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
}

class raw_http_peer {
public:
    // Port 0 lets the system pick a free port, which is read back before the accept thread starts.
    raw_http_peer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { accept_loop(); });
    }
    // Shutdown order: set stopping_, wake the blocked accept by connecting once, and join the
    // accept thread so conns_ stops growing. Then shut down every served socket so blocked reads
    // in serve return, and join those threads.
    ~raw_http_peer() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stopping_ = true;
        }
        boost::system::error_code ec;
        {
            // Wakes the blocking accept.
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket wake(io);
            wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
        }
        thread_.join();
        acceptor_.close(ec);
        std::vector<std::thread> conns;
        {
            std::lock_guard<std::mutex> lock(m_);
            for (auto& s : sockets_) s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
            // The threads are moved out under the lock and joined outside it, since serve takes m_
            // to log and to pop the script.
            conns = std::move(conns_);
        }
        for (auto& t : conns) t.join();
    }

    uint16_t port() const { return port_; }

    void push(scripted_reply r) {
        std::lock_guard<std::mutex> lock(m_);
        script_.push_back(std::move(r));
    }

    // A copy is returned, so callers can read it while connections go on logging.
    std::vector<recorded_request> requests() {
        std::lock_guard<std::mutex> lock(m_);
        return log_;
    }
    int connections() {
        std::lock_guard<std::mutex> lock(m_);
        return connections_;
    }

private:
    void accept_loop() {
        for (;;) {
            auto sock = std::make_shared<boost::asio::ip::tcp::socket>(io_);
            boost::system::error_code ec;
            acceptor_.accept(*sock, ec);
            std::lock_guard<std::mutex> lock(m_);
            // The wake-up connection is accepted and then dropped here once stopping_ is seen.
            if (ec || stopping_) return;
            int id = ++connections_;
            sockets_.push_back(sock);
            // The thread holds the shared_ptr, so the socket lives as long as it is being served.
            conns_.emplace_back([this, sock, id] { serve(*sock, id); });
        }
    }

    // Loops for keep-alive: requests on one connection are answered in order, and bytes read past
    // one request stay in `in` for the next.
    void serve(boost::asio::ip::tcp::socket& sock, int id) {
        std::string in;
        for (;;) {
            boost::system::error_code ec;
            // he counts through the blank line, so the header keeps its terminating CR LF pair.
            size_t he = boost::asio::read_until(sock, boost::asio::dynamic_buffer(in), "\r\n\r\n", ec);
            if (ec) return;
            recorded_request r;
            r.connection = id;
            r.header = in.substr(0, he);
            in.erase(0, he);
            size_t len = 0;
            size_t at = r.header.find("Content-Length: ");
            // Only this exact spelling is found. Without it the body is taken as empty.
            if (at != std::string::npos) len = std::stoul(r.header.substr(at + 16));
            // Only the bytes not already buffered are read.
            if (in.size() < len) boost::asio::read(sock, boost::asio::dynamic_buffer(in), boost::asio::transfer_exactly(len - in.size()), ec);
            if (ec) return;
            r.body = in.substr(0, len);
            in.erase(0, len);
            scripted_reply reply;
            {
                std::lock_guard<std::mutex> lock(m_);
                log_.push_back(r);
                // Script entries are used one per request in arrival order across all connections.
                // An empty script gets a minimal envelope.
                if (!script_.empty()) {
                    reply = std::move(script_.front());
                    script_.pop_front();
                } else {
                    reply.bytes = http_ok("<soap:Envelope><soap:Body><R/></soap:Body></soap:Envelope>");
                }
            }
            // before runs outside the lock, so it may call push or requests.
            if (reply.before) reply.before();
            if (reply.hold) {
                char c;
                // Blocks until the client sends a byte or closes, then returns without answering.
                sock.read_some(boost::asio::buffer(&c, 1), ec);
                return;
            }
            // With chunk 0 the bytes go out in one write. Empty bytes skip the loop even though
            // step is 0.
            size_t step = reply.chunk ? reply.chunk : reply.bytes.size();
            for (size_t i = 0; i < reply.bytes.size(); i += step) {
                boost::asio::write(sock, boost::asio::buffer(reply.bytes.data() + i, std::min(step, reply.bytes.size() - i)), ec);
                if (ec) return;
            }
            // A gate alone still leads to the (empty) later write and the wait.
            if (!reply.later.empty() || reply.gate) {
                if (reply.gate) reply.gate();
                boost::asio::write(sock, boost::asio::buffer(reply.later), ec);
                if (ec) return;
                wait_until_taken(sock);
            }
            if (reply.after) reply.after();
            if (reply.close_after) {
                sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
                if (reply.closed) reply.closed();
                return;
            }
        }
    }

    // Waits (at most 5 s) until every byte written is acknowledged, that is
    // queued at the client's end of the loopback connection.
    static void wait_until_taken(boost::asio::ip::tcp::socket& sock) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int unacked = 0;
        // On Linux, SIOCOUTQ reports the bytes in the send queue not yet acknowledged. The loop
        // also stops if the ioctl fails.
        while (::ioctl(sock.native_handle(), SIOCOUTQ, &unacked) == 0 && unacked > 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::thread thread_;
    // Guards stopping_, connections_, script_, log_, sockets_ and conns_, which the accept and
    // connection threads share with the test thread.
    std::mutex m_;
    bool stopping_ = false;
    int connections_ = 0;
    std::deque<scripted_reply> script_;
    std::vector<recorded_request> log_;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
    std::vector<std::thread> conns_;
};

}  // namespace websvc_test
