// Fake internet gateway: SSDP and SOAP, just enough for a UPnP client.
#include "fake_igd.h"

#include <algorithm>
#include <utility>
#include <boost/asio.hpp>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace igd_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

namespace {
// This service type is matched in the SOAPAction header and is written into every answer and into
// the device description.
const char* const kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Returns the text between the first <name> and the next </name>, or empty if either tag is
// missing. Attributes and namespace prefixes are not handled. For example, with name
// "NewExternalPort" and the body "<NewExternalPort>4000</NewExternalPort>", o is 0 and s is
// 0+15+2=17, so the result is "4000".
std::string tag(const std::string& body, const std::string& name) {
    const auto o = body.find("<" + name + ">");
    if (o == std::string::npos) return {};
    const auto s = o + name.size() + 2;
    const auto c = body.find("</" + name + ">", s);
    return c == std::string::npos ? std::string() : body.substr(s, c - s);
}
}  // namespace

// All network handlers run on io's one thread. The scripts, counters and mappings are read and
// changed under m by both that thread and the test's calls, and cv wakes wait_until after changes.
struct fake_igd::impl {
    std::string ip, external;
    asio::io_context io;
    udp::socket ssdp{io};
    tcp::acceptor http{io};
    std::thread thread;
    // sbuf and sfrom serve the single receive that is pending at any time, so they are reused for
    // each datagram.
    std::array<char, 2048> sbuf{};
    udp::endpoint sfrom;
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::deque<int> script;
    std::deque<int> lookup_script;
    // This code answers every look-up once lookup_script is empty. refused_deletes does the same
    // for deletes.
    int refused_lookups = 0;
    std::deque<int> delete_script;
    int refused_deletes = 0;
    fake_igd::request_hook hook;
    std::chrono::milliseconds delay{0};
    size_t lookup_count = 0, soap_count = 0, search_count = 0, description_count = 0;
    bool silent = false;  // searches go unanswered
    bool no_descriptions = false;  // description requests go unanswered
    bool permanent_only = false;
    // The mappings are keyed by external port as the decimal text sent in requests.
    std::map<std::string, mapping> maps;
    // attempts and leases get one entry each per AddPortMapping, refused ones included, so equal
    // indices belong to the same request. deletes only lists successful deletes.
    std::vector<std::string> attempts, leases, deletes;

    // Runs f under m and then wakes waiters, so wait_until re-checks its predicate after the
    // change.
    void note(const std::function<void()>& f) {
        {
            std::lock_guard lock(m);
            f();
        }
        cv.notify_all();
    }

    void ssdp_recv() {
        ssdp.async_receive_from(asio::buffer(sbuf), sfrom, [this](const boost::system::error_code& ec, size_t n) {
            // On an error, such as the socket closing, no new receive is armed and SSDP stops.
            if (ec) return;
            const std::string req(sbuf.data(), n);
            bool answer = false;
            // Only datagrams that begin with M-SEARCH are counted and can be answered. Other SSDP
            // traffic is ignored. silent is read under m because the test sets it from its own
            // thread.
            if (req.find("M-SEARCH") == 0) note([&] {
                ++search_count;
                answer = !silent;
            });
            if (answer) {
                // The ST echoes the gateway device type when the search names it, and otherwise
                // the root device.
                const std::string st = req.find("InternetGatewayDevice") != std::string::npos
                                           ? "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
                                           : "upnp:rootdevice";
                // The reply lives in a shared_ptr that the send handler captures, so the buffer
                // outlives the asynchronous send.
                auto reply = std::make_shared<std::string>(
                    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + st +
                    "\r\nUSN: uuid:fake-igd::" + st + "\r\nEXT:\r\nSERVER: Test/1.0 UPnP/1.1 FakeIGD/1.0\r\nLOCATION: http://" +
                    ip + ":" + std::to_string(http.local_endpoint().port()) + "/desc.xml\r\n\r\n");
                ssdp.async_send_to(asio::buffer(*reply), sfrom, [reply](const boost::system::error_code&, size_t) {});
            }
            // The receive is re-armed after each datagram, whether or not it was answered.
            ssdp_recv();
        });
    }

    void accept() {
        // The handler captures the shared socket, which keeps it alive while the accept and the
        // read are pending.
        auto s = std::make_shared<tcp::socket>(io);
        http.async_accept(*s, [this, s](const boost::system::error_code& ec) {
            if (ec) return;
            read_request(s, std::make_shared<std::string>());
            // The next accept is armed right away, so several connections can be read at once.
            accept();
        });
    }

    void read_request(const std::shared_ptr<tcp::socket>& s, const std::shared_ptr<std::string>& data) {
        // Each read gets its own buffer, and the received bytes build up in data across reads.
        auto buf = std::make_shared<std::array<char, 4096>>();
        s->async_read_some(asio::buffer(*buf), [this, s, data, buf](const boost::system::error_code& ec, size_t n) {
            if (ec) return;
            data->append(buf->data(), n);
            const auto end = data->find("\r\n\r\n");
            // The headers are not complete yet, so more is read. A peer that closes before this
            // point just ends the chain.
            if (end == std::string::npos) return read_request(s, data);
            size_t length = 0;
            // Only these three spellings are recognised. Other casings leave the length at 0, and
            // the last match wins. stoul skips the blank after the colon.
            for (const char* h : {"Content-Length:", "CONTENT-LENGTH:", "content-length:"}) {
                const auto p = data->find(h);
                if (p != std::string::npos && p < end) length = std::stoul(data->substr(p + std::strlen(h)));
            }
            // For example, with the headers ending at offset 100 and a Content-Length of 50, 154
            // bytes are needed before answering.
            if (data->size() < end + 4 + length) return read_request(s, data);
            // The body is exactly the announced length after the blank line, and any extra bytes
            // are ignored.
            respond(s, *data, data->substr(end + 4, length));
        });
    }

    // Called with m held for SOAP answers, which the answer delay holds back.
    void write(const std::shared_ptr<tcp::socket>& s, int status, const std::string& body, bool soap = true) {
        // Only SOAP answers wait for the delay. The description answer is sent at once. The timer
        // is captured by its own handler, so it lives until it fires.
        if (soap && delay.count() > 0) {
            auto timer = std::make_shared<asio::steady_timer>(io, delay);
            timer->async_wait([this, s, status, body, timer](const boost::system::error_code& ec) {
                // A cancelled wait, as when io stops, sends nothing.
                if (!ec) send(s, status, body);
            });
            return;
        }
        send(s, status, body);
    }

    void send(const std::shared_ptr<tcp::socket>& s, int status, const std::string& body) {
        // Any status other than 200 is labelled Internal Server Error. The server only uses 200
        // and 500.
        auto out = std::make_shared<std::string>(
            "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Internal Server Error") +
            "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
        // The socket is shut down and closed once the write ends, whatever its result, so each
        // connection carries one request.
        asio::async_write(*s, asio::buffer(*out), [s, out](const boost::system::error_code&, size_t) {
            boost::system::error_code ec;
            s->shutdown(tcp::socket::shutdown_both, ec);
            s->close(ec);
        });
    }

    static std::string envelope(const std::string& inner) {
        return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
               inner + "</s:Body></s:Envelope>\r\n";
    }
    static std::string ok(const std::string& action, const std::string& args) {
        return envelope("<u:" + action + "Response xmlns:u=\"" + std::string(kService) + "\">" + args + "</u:" +
                        action + "Response>");
    }
    // The fault carries the UPnP error code, which is what a UPnP client reads to tell 718 from
    // 714 or 725.
    static std::string fault(int code) {
        return envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                        std::to_string(code) + "</errorCode><errorDescription>error</errorDescription></UPnPError>"
                        "</detail></s:Fault>");
    }

    // The error code scripted for the next request of a kind, else `otherwise`.
    static int next_code(std::deque<int>& script, int otherwise) {
        // An empty script falls back to otherwise: success for adds, and the refuse_* code for
        // look-ups and deletes.
        if (script.empty()) return otherwise;
        const int code = script.front();
        script.pop_front();
        return code;
    }

    void respond(const std::shared_ptr<tcp::socket>& s, const std::string& req, const std::string& body) {
        // Any GET counts as a description request, whatever its path.
        if (req.rfind("GET", 0) == 0) {
            bool answer = false;
            note([&] {
                ++description_count;
                answer = !no_descriptions;
            });
            if (answer) {
                write(s, 200, description(), false);
            } else {
                boost::system::error_code ec;
                // Closing without an answer means the client gets no description from this
                // gateway.
                s->close(ec);
            }
            return;
        }
        // The action is taken from the SOAPAction header, ending at a quote or CR. For example,
        // "…WANIPConnection:1#AddPortMapping" gives "AddPortMapping". Without the header the
        // action is empty and is answered 401.
        const auto p = req.find(std::string(kService) + "#");
        std::string action;
        if (p != std::string::npos) {
            const auto a = p + std::strlen(kService) + 1;
            action = req.substr(a, req.find_first_of("\"\r", a) - a);
        }
        // This is empty when the body names no external port. Such a request then works on the map
        // key "".
        const std::string port = tag(body, "NewExternalPort");
        int code = 0;
        std::string answer;  // a success's arguments
        // m stays held to the end, through the hook and write, so the mappings and scripts do not
        // change between the decision and the answer.
        std::lock_guard lock(m);
        ++soap_count;
        if (action == "GetStatusInfo") {
            answer = "<NewConnectionStatus>Connected</NewConnectionStatus><NewLastConnectionError>ERROR_NONE"
                     "</NewLastConnectionError><NewUptime>100</NewUptime>";
        } else if (action == "GetExternalIPAddress") {
            answer = "<NewExternalIPAddress>" + external + "</NewExternalIPAddress>";
        } else if (action == "AddPortMapping") {
            const std::string lease = tag(body, "NewLeaseDuration");
            const mapping asked{tag(body, "NewInternalClient"), tag(body, "NewInternalPort"), lease};
            attempts.push_back(port);
            leases.push_back(lease);
            // A scripted code is used first. Without one, the add succeeds unless the checks below
            // refuse it.
            code = next_code(script, 0);
            // A scripted 718 hands the port to kAnotherHost when the port is free or held by the
            // asking client. A port already held by a different client stays with it.
            if (code == 718 && (!maps.count(port) || maps[port].internal_client == asked.internal_client))
                maps[port] = kAnotherHost;
            // With no scripted code, an add of a port held by a different internal client is a
            // conflict. The same client asking again renews its mapping.
            if (!code && maps.count(port) && maps[port].internal_client != asked.internal_client) code = 718;
            // With permanent_only set, any lease other than "0", for example "3600", is refused
            // with 725.
            if (!code && permanent_only && lease != "0") code = 725;
            // Success stores the asked mapping, overwriting a renewal's older entry.
            if (!code) maps[port] = asked;
        } else if (action == "GetSpecificPortMappingEntry") {
            ++lookup_count;
            code = next_code(lookup_script, refused_lookups);
            const auto it = maps.find(port);
            // A port with no mapping answers 714, UPnP's NoSuchEntryInArray.
            if (!code && it == maps.end()) code = 714;
            // The answer describes the stored mapping and its lease, with an empty description.
            if (!code)
                answer = "<NewInternalPort>" + it->second.internal_port + "</NewInternalPort><NewInternalClient>" +
                         it->second.internal_client + "</NewInternalClient><NewEnabled>1</NewEnabled>"
                         "<NewPortMappingDescription></NewPortMappingDescription><NewLeaseDuration>" +
                         it->second.lease + "</NewLeaseDuration>";
        } else if (action == "DeletePortMapping") {
            // A delete of a port with no mapping still succeeds and is listed in deletes.
            code = next_code(delete_script, refused_deletes);
            if (!code) {
                deletes.push_back(port);
                maps.erase(port);
            }
        } else {
            // Any other action, including an empty one, gets 401, UPnP's Invalid Action.
            code = 401;
        }
        // Before the answer leaves: the kit has not seen it yet.
        if (hook) hook(action, port, code, maps);
        // The code was decided before the hook ran, so a hook that changes maps affects later
        // requests, not this answer.
        if (code)
            write(s, 500, fault(code));
        else
            write(s, 200, ok(action, answer));
        // Waiters are woken so that wait_until sees the new counts and mappings.
        cv.notify_all();
    }

    // The control URL given here is /ctl. respond does not check the path, so requests sent
    // anywhere are answered alike.
    std::string description() const {
        return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
               "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
               "</deviceType><friendlyName>Fake IGD</friendlyName><UDN>uuid:fake-igd</UDN><deviceList><device>"
               "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><UDN>uuid:fake-wan</UDN><serviceList>"
               "<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
               "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/cic</controlURL>"
               "<eventSubURL>/cice</eventSubURL><SCPDURL>/cic.xml</SCPDURL></service></serviceList><deviceList>"
               "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
               "<UDN>uuid:fake-wanconn</UDN><serviceList><service><serviceType>" +
               std::string(kService) +
               "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl</controlURL>"
               "<eventSubURL>/evt</eventSubURL><SCPDURL>/scpd.xml</SCPDURL></service></serviceList></device>"
               "</deviceList></device></deviceList></device></root>";
    }
};

// Binding and joining throw on failure, as asio's throwing overloads do, and an invalid bind_ip
// throws in make_address_v4. SSDP listens on port 1900 of every address with address reuse on, and
// joins the SSDP multicast group on bind_ip. The HTTP acceptor takes a system-chosen port on
// bind_ip.
fake_igd::fake_igd(std::string bind_ip, std::string external_ip) : p_(std::make_unique<impl>()) {
    p_->ip = std::move(bind_ip);
    p_->external = std::move(external_ip);
    const auto ip = asio::ip::make_address_v4(p_->ip);
    p_->ssdp.open(udp::v4());
    p_->ssdp.set_option(asio::socket_base::reuse_address(true));
    p_->ssdp.bind(udp::endpoint(asio::ip::address_v4::any(), 1900));
    p_->ssdp.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("239.255.255.250"), ip));
    p_->http.open(tcp::v4());
    p_->http.set_option(asio::socket_base::reuse_address(true));
    p_->http.bind(tcp::endpoint(ip, 0));
    p_->http.listen();
    // The receive and the accept are armed before the thread starts, so io.run has work and does
    // not return at once.
    p_->ssdp_recv();
    p_->accept();
    // From here on every handler runs on this thread. The public calls reach shared state only
    // under m.
    p_->thread = std::thread([this] { p_->io.run(); });
}

fake_igd::~fake_igd() {
    // stop makes run return and drops the pending handlers. The sockets close when impl is
    // destroyed after the join.
    p_->io.stop();
    p_->thread.join();
}

// The script is replaced, not appended to. An empty list clears it.
void fake_igd::script_add(std::vector<int> codes) {
    std::lock_guard lock(p_->m);
    p_->script.assign(codes.begin(), codes.end());
}

void fake_igd::script_lookup(std::vector<int> codes) {
    std::lock_guard lock(p_->m);
    p_->lookup_script.assign(codes.begin(), codes.end());
}

// This code applies only once lookup_script is empty. 0 restores answers from the mappings.
void fake_igd::refuse_lookups(int code) {
    std::lock_guard lock(p_->m);
    p_->refused_lookups = code;
}

void fake_igd::refuse_deletes(int code) {
    std::lock_guard lock(p_->m);
    p_->refused_deletes = code;
}

void fake_igd::script_delete(std::vector<int> codes) {
    std::lock_guard lock(p_->m);
    p_->delete_script.assign(codes.begin(), codes.end());
}

void fake_igd::after_each_request(request_hook hook) {
    std::lock_guard lock(p_->m);
    p_->hook = std::move(hook);
}

void fake_igd::answer_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(p_->m);
    p_->delay = delay;
}

void fake_igd::answer_searches(bool on) {
    std::lock_guard lock(p_->m);
    // silent is stored inverted, so the default false means searches are answered.
    p_->silent = !on;
}

void fake_igd::answer_descriptions(bool on) {
    std::lock_guard lock(p_->m);
    p_->no_descriptions = !on;
}

size_t fake_igd::searches() const {
    std::lock_guard lock(p_->m);
    return p_->search_count;
}

size_t fake_igd::descriptions() const {
    std::lock_guard lock(p_->m);
    return p_->description_count;
}

size_t fake_igd::lookups() const {
    std::lock_guard lock(p_->m);
    return p_->lookup_count;
}

size_t fake_igd::soap_requests() const {
    std::lock_guard lock(p_->m);
    return p_->soap_count;
}

void fake_igd::permanent_leases_only(bool on) {
    std::lock_guard lock(p_->m);
    p_->permanent_only = on;
}

std::vector<std::string> fake_igd::add_leases() const {
    std::lock_guard lock(p_->m);
    return p_->leases;
}

std::map<std::string, mapping> fake_igd::mappings() const {
    std::lock_guard lock(p_->m);
    return p_->maps;
}

// The external ports of every AddPortMapping in arrival order, refused ones included, returned as
// a copy taken under the lock.
std::vector<std::string> fake_igd::add_attempts() const {
    std::lock_guard lock(p_->m);
    return p_->attempts;
}

std::vector<std::string> fake_igd::deleted() const {
    std::lock_guard lock(p_->m);
    return p_->deletes;
}

// After this, a look-up of the port answers 714 and an add of it succeeds.
void fake_igd::remove_mapping(const std::string& external_port) {
    std::lock_guard lock(p_->m);
    p_->maps.erase(external_port);
}

// A mapping with a different internal client makes the next add of this port answer 718.
void fake_igd::replace_mapping(const std::string& external_port, mapping m) {
    std::lock_guard lock(p_->m);
    p_->maps[external_port] = std::move(m);
}

// Returns true as soon as pred holds. Otherwise it gives pred's value at the end of limit.
bool fake_igd::wait_until(const std::function<bool(const fake_igd&)>& pred, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(p_->m);
    for (;;) {
        // pred calls accessors that lock m themselves, and m is not recursive, so it is evaluated
        // without the lock.
        lock.unlock();
        const bool ok = pred(*this);
        lock.lock();
        if (ok) return true;
        // The wait is cut into slices of at most 20 ms, so changes that notify nothing, such as a
        // counter read by pred, are still seen. For example, a 100 ms limit with no notifications
        // checks pred about five times.
        if (p_->cv.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= end) {
            lock.unlock();  // the predicate reads the gateway under its own lock
            return pred(*this);
        }
    }
}

}  // namespace igd_test
