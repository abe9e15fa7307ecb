/*
 * Simulates an update server on a loopback port chosen by the system, answering one request per
 * connection on a single background thread. Each request's GET /Update.aspx query is split into
 * fields, and its hash is checked against an uppercase hex MD5 of "ctype-version-key". The request
 * is then logged and answered according to the current update_mode. The mode, the log and the held
 * sockets are shared with set_mode and requests under one mutex. In silent mode the socket is kept
 * in held with no reply until the destructor stops the thread and closes it.
 */
#include "peers_videoplatform/update_peer.h"

#include "listener.h"

#include <openssl/evp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace peers::videoplatform {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Caps the bytes read_until may buffer before it sees the header terminator; a longer header makes
// the read fail, and serve returns without a reply or a log entry.
constexpr size_t kMaxHeader = 16 * 1024;

// Replaces &, <, > and " with entities; a single quote passes through unchanged.
std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string tag(const std::string& name, const std::string& text) { return "<" + name + ">" + xml_escape(text) + "</" + name + ">"; }

// Walks the &-separated pairs and returns the text after '=' of the first pair whose name matches
// exactly, with no percent decoding. Gives "" when no pair matches or the matching pair has no
// '='. Example: query "ctype=a&version=1.2" with name "version" returns "1.2".
std::string query_value(const std::string& query, const std::string& name) {
    size_t at = 0;
    while (at < query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        // After the last pair, end equals size and at becomes size + 1, which ends the loop.
        at = end + 1;
    }
    return "";
}

}  // namespace

// The key is read from PAVO_UPDATE_KEY on every call, so a change to the environment affects the
// next request; when the variable is unset or empty the built-in default is used. Each digest byte
// becomes two uppercase hex digits, so an MD5 gives 32 characters.
std::string update_peer::expected_hash(const std::string& ctype, const std::string& version) {
    const char* env = std::getenv("PAVO_UPDATE_KEY");
    const std::string key = env && *env ? env : "Pv7q2K";
    const std::string text = ctype + "-" + version + "-" + key;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    std::string out;
    char two[3];
    for (unsigned int i = 0; i < n; ++i) {
        // The three-byte buffer holds the two digits plus the terminator.
        std::snprintf(two, sizeof two, "%02X", d[i]);
        out += two;
    }
    return out;
}

struct update_peer::impl {
    release_t release;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    uint16_t port = 0;
    std::thread thread;
    mutable std::mutex m;
    bool stopping = false;
    update_mode mode = update_mode::offer;
    std::vector<update_request_t> log;
    std::vector<std::shared_ptr<tcp::socket>> held;  // silent connections, closed at the end

    // Checks run in a fixed order: a bad hash gives "2" in every mode, then malformed gives
    // non-XML, then none echoes only the client's version, and the rest get the full release.
    // empty_files keeps every release field but leaves the Files element empty.
    std::string body_for(update_mode md, const update_request_t& r) const {
        if (!r.hash_ok) return "2";
        if (md == update_mode::malformed) return "7 is not xml";
        std::string b = "<?xml version=\"1.0\" encoding=\"utf-8\"?><UpdateInfo>";
        if (md == update_mode::none) return b + tag("Version", r.version) + "</UpdateInfo>";
        b += tag("Name", release.name) + tag("Version", release.version) + tag("Importance", std::to_string(release.importance)) +
             tag("PackageType", std::to_string(release.package_type)) + tag("ForceUpdate", release.force_update) +
             tag("ReleaseDate", release.release_date) + tag("ReleaseNotes", release.notes) + tag("License", release.license) +
             tag("Message", release.message) + "<Files>";
        if (md != update_mode::empty_files)
            for (const update_file_t& f : release.files)
                b += "<File Name=\"" + xml_escape(f.name) + "\">" + xml_escape(f.text) + "</File>";
        return b + "</Files></UpdateInfo>";
    }

    void serve(const std::shared_ptr<tcp::socket>& sock) {
        std::string in;
        boost::system::error_code ec;
        // he is the header length including the blank line; bytes after it are ignored, because
        // each connection serves one request.
        const size_t he = asio::read_until(*sock, asio::dynamic_buffer(in, kMaxHeader), "\r\n\r\n", ec);
        if (ec) return;
        update_request_t r;
        r.header = in.substr(0, he);
        r.line = r.header.substr(0, r.header.find("\r\n"));
        const std::string prefix = "GET /Update.aspx?";
        std::string query;
        // rfind with position 0 is a prefix test; any other request line leaves query empty, which
        // leads to a 404 below.
        if (r.line.rfind(prefix, 0) == 0) {
            const size_t sp = r.line.find(' ', prefix.size());
            // The query ends at the space before the HTTP version, or runs to the end of the line
            // when there is none.
            query = r.line.substr(prefix.size(), sp == std::string::npos ? std::string::npos : sp - prefix.size());
        }
        r.ctype = query_value(query, "ctype");
        r.version = query_value(query, "version");
        r.os = query_value(query, "os");
        r.hash = query_value(query, "hash");
        // An empty query never passes, even if the empty fields happened to hash the same.
        r.hash_ok = !query.empty() && r.hash == expected_hash(r.ctype, r.version);
        update_mode md;
        {
            std::lock_guard<std::mutex> lock(m);
            log.push_back(r);
            md = mode;
            if (md == update_mode::silent) {
                // Keeping the shared_ptr in held tells loop not to close the socket, so the client
                // waits without an answer until the destructor.
                held.push_back(sock);
                return;
            }
        }
        std::string reply;
        if (query.empty() || md == update_mode::status_404) {
            const std::string body = "<html><body>Not Found</body></html>";
            reply = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
        } else if (md == update_mode::huge_length) {
            // The advertised length is too large for a 64-bit value and is followed by only a
            // fragment of the body.
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 99999999999999999999\r\n\r\n<UpdateInfo>";
        } else {
            const std::string body = body_for(md, r);
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
        }
        asio::write(*sock, asio::buffer(reply), ec);
    }

    // serve runs on the accepting thread, so a client that sends slowly delays every later
    // connection.
    void loop() {
        for (;;) {
            auto sock = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            acceptor.accept(*sock, ec);
            {
                std::lock_guard<std::mutex> lock(m);
                // stopping is checked after accept returns, so the connection the destructor makes
                // to wake accept ends the loop instead of being served.
                if (stopping) return;
            }
            if (ec) continue;
            serve(sock);
            std::lock_guard<std::mutex> lock(m);
            bool keep = false;
            // Closes the socket unless serve placed it in held during silent mode.
            for (const auto& h : held) keep = keep || h == sock;
            if (!keep) {
                boost::system::error_code e;
                sock->shutdown(tcp::socket::shutdown_both, e);
                sock->close(e);
            }
        }
    }
};

// Port 0 lets the system choose; listen_on returns the bound port. The thread starts last, so loop
// sees a fully set-up impl.
update_peer::update_peer(release_t release) : d_(std::make_unique<impl>()) {
    d_->release = std::move(release);
    d_->port = detail::listen_on(d_->acceptor, "127.0.0.1", 0);
    d_->thread = std::thread([this] { d_->loop(); });
}

// The order matters: stopping is set under the lock, the wake connection unblocks accept, and the
// join finishes before the held sockets are closed, so loop no longer touches held.
update_peer::~update_peer() {
    {
        std::lock_guard<std::mutex> lock(d_->m);
        d_->stopping = true;
    }
    detail::wake_accept("127.0.0.1", d_->port);
    d_->thread.join();
    boost::system::error_code ec;
    for (auto& h : d_->held) h->close(ec);
    d_->acceptor.close(ec);
}

uint16_t update_peer::port() const { return d_->port; }

void update_peer::set_mode(update_mode mode) {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->mode = mode;
}

// Returns a copy, so the caller can read it while new requests keep arriving.
std::vector<update_request_t> update_peer::requests() const {
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->log;
}

}  // namespace peers::videoplatform
