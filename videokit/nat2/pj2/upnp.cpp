// UPnP port mapping: a thread keeps a TCP mapping on the gateway towards a
// listener of ours and publishes the gateway's external address and port.
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "nat_log.h"
#include "traversal.h"
#include "videokit_nat2/settings.h"

namespace nat2 {

namespace {

const char* const kSender = "upnp";

std::mutex g_upnp_lock;  // the published pair
char g_ext_ip[46] = "0.0.0.0";
char g_ext_port[6] = "0";

// The incoming side: a listener on the event loop; each connection gets a
// bounded read of the peer's serial, and only a few run at once.
struct upnp_listener : std::enable_shared_from_this<upnp_listener> {
    explicit upnp_listener(xstun_client* c) : client(c), acceptor(c->io) {}
    xstun_client* client;
    tcp::acceptor acceptor;
    int open_connections = 0;  // event thread only

    void accept_next() {
        auto self = shared_from_this();
        auto s = std::make_shared<tcp::socket>(client->io);
        acceptor.async_accept(*s, [self, s](const boost::system::error_code& ec) {
            if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
            if (!ec) {
                if (self->open_connections >= static_cast<int>(nat2_settings().upnp_max_incoming)) {
                    boost::system::error_code e;
                    s->close(e);  // over the cap: turned away
                } else {
                    self->read_serial(s);
                }
            }
            self->accept_next();
        });
    }

    void read_serial(const std::shared_ptr<tcp::socket>& s) {
        ++open_connections;
        auto self = shared_from_this();
        auto buf = std::make_shared<std::array<char, XSTUN_MAX_SERIAL>>();
        auto timer = std::make_shared<asio::steady_timer>(client->io);
        timer->expires_after(std::chrono::milliseconds(nat2_settings().upnp_read_ms));
        timer->async_wait([s](const boost::system::error_code& ec) {
            if (ec) return;
            boost::system::error_code e;
            s->close(e);  // too slow: the read below ends with an error
        });
        s->async_read_some(asio::buffer(*buf), [self, s, buf, timer](const boost::system::error_code& ec, size_t n) {
            timer->cancel();
            --self->open_connections;
            boost::system::error_code e;
            if (ec || n == 0) {
                s->close(e);
                return;
            }
            auto rec = std::make_shared<connecter>(self->client, "UPNP");
            std::string serial(buf->data(), n);
            rec->set_serial(serial.c_str());
            rec->reported = false;
            const int fd = s->release(e);
            if (e) return;
            connecter_report(rec, fd, TRAV_UPNP_SERIAL);
        });
    }
};

struct upnp_state {
    // Start and stop run one at a time: a start waits for the clean-up of a
    // stop under way, which it would otherwise undo.
    std::mutex life;
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    // Set with stop: the clean-up at stop makes no request past it.
    std::chrono::steady_clock::time_point stop_by{};
    std::thread thread;
    xstun_client* client = nullptr;
};

upnp_state& state() {
    static auto* s = new upnp_state();  // lives until the process ends
    return *s;
}

// Waits up to ms; true when asked to stop.
bool pause(uint32_t ms) {
    auto& st = state();
    std::unique_lock lock(st.m);
    return st.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return st.stop; });
}

bool stopping() {
    auto& st = state();
    std::lock_guard lock(st.m);
    return st.stop;
}

// Whether the clean-up at stop has used up its time.
bool past_stop_bound() {
    auto& st = state();
    std::lock_guard lock(st.m);
    return st.stop && std::chrono::steady_clock::now() >= st.stop_by;
}

std::shared_ptr<upnp_listener> upnp_listen(xstun_client* client, uint16_t* port, std::mt19937& rng) {
    auto l = std::make_shared<upnp_listener>(client);
    boost::system::error_code ec;
    l->acceptor.open(tcp::v4(), ec);
    if (ec) return nullptr;
    bool bound = false;
    for (int i = 0; i < 10 && !bound; ++i) {
        const uint16_t p = static_cast<uint16_t>(1024 + rng() % 1024);
        l->acceptor.bind(tcp::endpoint(tcp::v4(), p), ec);
        bound = !ec;
    }
    if (!bound) {
        nat_log(1, kSender, "%s %s", "pj_sock_bind_random", "fail");
        return nullptr;
    }
    l->acceptor.listen(100, ec);
    if (ec) {
        nat_log(1, kSender, "%s %s", "pj_sock_listen", "fail");
        return nullptr;
    }
    *port = l->acceptor.local_endpoint().port();
    asio::post(client->io, [l] { l->accept_next(); });
    return l;
}

void close_listener(std::shared_ptr<upnp_listener>& l) {
    if (!l) return;
    asio::post(l->client->io, [l] {
        boost::system::error_code ec;
        l->acceptor.close(ec);
    });
    l.reset();
}

// A mapping this thread added on the gateway (its add answered success) and
// that nothing has said since is another host's.
struct made_mapping {
    std::string ext_port, in_port, lan_addr;
    bool named_ours = false;  // by a look-up since the gateway last took its add
};

// The most mappings kept in mind at once: only a gateway that refuses our
// deletes leaves more than one.
constexpr size_t kMaxMadeMappings = 8;

// Answers whether the gateway may be asked no more (a stop, or its bound).
using give_up_fn = bool (*)();

// What the gateway says of a mapping's external port: another's when it
// leads to another address; unknown when the look-up failed, found no such
// entry, or names our address with another internal port (a mapping of ours
// that leads nowhere, as from a gateway that cannot translate ports).
enum class entry { ours, anothers, unknown };

entry look_up(const UPNPUrls& urls, const IGDdatas& data, const made_mapping& m) {
    char client_ip[40] = {}, client_port[6] = {}, desc[80] = {}, enabled[4] = {}, duration[16] = {};
    const int r = UPNP_GetSpecificPortMappingEntry(urls.controlURL, data.first.servicetype, m.ext_port.c_str(), "TCP",
                                                   nullptr, client_ip, client_port, desc, enabled, duration);
    if (r != 0) {
        nat_log(1, kSender, "UPNP_GetSpecificPortMappingEntry(ext:%s) fail:%d", m.ext_port.c_str(), r);
        return entry::unknown;
    }
    if (m.lan_addr != client_ip) return entry::anothers;
    return m.in_port == client_port ? entry::ours : entry::unknown;
}

// A gateway that took our add holds the port for us (it answers 718 to
// another host's add of it), so a look-up naming another address for a
// mapping that no look-up has named ours since contradicts the gateway
// itself. (A look-up that fails or finds no such entry says nothing either
// way: some gateways answer so for mappings they hold.)
bool contradicts(const made_mapping& m, entry e) { return e == entry::anothers && !m.named_ours; }

// Takes a mapping off the gateway unless a look-up says its port leads to
// another host now (`contradicted` then set if the gateway contradicts
// itself); a look-up that fails, or finds no such entry (some gateways
// answer so for mappings they hold), deletes it all the same, since nothing
// said it is not ours. True once it is off the gateway or another's; false
// when the delete was refused or give_up came first, so that it is tried
// again.
bool delete_mapping(const UPNPUrls& urls, const IGDdatas& data, const made_mapping& m, give_up_fn give_up,
                    bool& contradicted) {
    const entry e = look_up(urls, data, m);
    contradicted = contradicted || contradicts(m, e);
    if (e == entry::anothers) return true;
    if (give_up()) return false;
    const int r = UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, m.ext_port.c_str(), "TCP", nullptr);
    nat_log(2, kSender, "UPNP  UPNP_DeletePortMapping(ext:%s) ret:%d", m.ext_port.c_str(), r);
    return r == 0 || r == 714;
}

// The one way mappings leave the gateway (before a new port is drawn, at the
// end of a pass, at stop): every one kept in mind, asking give_up before each
// request; those not deleted stay in mind. True when the gateway
// contradicted itself on the way.
bool delete_mappings(const UPNPUrls& urls, const IGDdatas& data, std::vector<made_mapping>& made, give_up_fn give_up) {
    bool contradicted = false;
    made.erase(std::remove_if(made.begin(), made.end(),
                              [&](const made_mapping& m) {
                                  return !give_up() && delete_mapping(urls, data, m, give_up, contradicted);
                              }),
               made.end());
    return contradicted;
}

void forget_mapping(std::vector<made_mapping>& made, const std::string& ext_port) {
    made.erase(std::remove_if(made.begin(), made.end(), [&](const made_mapping& m) { return m.ext_port == ext_port; }),
               made.end());
}

// Keeps a mapping the gateway took in mind (a renewal replaces its port's entry).
made_mapping& remember_mapping(std::vector<made_mapping>& made, made_mapping m) {
    forget_mapping(made, m.ext_port);
    if (made.size() == kMaxMadeMappings) {
        nat_log(1, kSender, "INFO: upnp mapping (ext:%s) given up", made.front().ext_port.c_str());
        made.erase(made.begin());
    }
    return made.emplace_back(std::move(m));
}

// The gateway's address in its control URL ("http://ADDRESS:PORT/PATH"),
// which stays when the gateway serves on another port.
std::string gateway_address(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    return url.substr(from, url.find_first_of(url[from] == '[' ? "]" : ":/", from) - from);
}

std::string random_external_port(std::mt19937& rng) { return std::to_string(1024 + rng() % (32768 - 1024)); }

void upnp_proc(xstun_client* client) {
    pthread_setname_np(pthread_self(), "upnp_proc");
    std::mt19937 rng(static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    UPNPDev* devlist = nullptr;
    UPNPUrls urls{};  // the last gateway found; no control URL before one is
    IGDdatas data{};
    std::shared_ptr<upnp_listener> listener;
    std::vector<made_mapping> made;
    // The gateways (by address) that contradicted themselves: another port
    // would fare the same, so nothing more is added there.
    std::set<std::string> contradicted;
    const auto contradiction = [&] {
        if (contradicted.insert(gateway_address(urls.controlURL)).second)
            nat_log(1, kSender, "INFO: gateway %s named another host for a mapping it took from us, no more there",
                    urls.controlURL);
    };
    bool first = true;
    while (!stopping()) {
        const nat2_settings_t cfg = nat2_settings();
        if (!first) {
            if (pause(cfg.upnp_check_ms)) break;
        }
        first = false;
        // The last pass's gateway address stays until a new one is found:
        // the clean-up at stop deletes the mappings made there, also when
        // the stop comes during the search or it finds no gateway (only
        // other devices, or one whose description cannot be read).
        if (devlist) freeUPNPDevlist(devlist), devlist = nullptr;
        close_listener(listener);
        int err = 0;
        const auto t0 = clock::now();
        devlist = upnpDiscover(static_cast<int>(cfg.upnp_discover_ms), nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2,
                               &err);
        if (!devlist) {
            nat_log(1, kSender, "upnpDiscover:%s fail", strupnperror(err) ? strupnperror(err) : "none");
            // Never spin when discovery answers at once.
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
            if (spent < cfg.upnp_discover_ms && pause(static_cast<uint32_t>(cfg.upnp_discover_ms - spent))) break;
            first = true;
            continue;
        }
        if (stopping()) break;
        // One call of the client library asks each device for its
        // description, status and external address: a stop during it lets
        // it end, and the pass asks nothing after it.
        UPNPUrls found{};
        IGDdatas found_data{};
        char lanaddr[64] = {};
        const int igd = UPNP_GetValidIGD(devlist, &found, &found_data, lanaddr, sizeof lanaddr);
        if (igd != 1 && igd != 2) {
            if (igd != 0) FreeUPNPUrls(&found);  // set by any device it found
            nat_log(1, kSender, "UPNP_GetValidIGD:%d fail", igd);
            continue;
        }
        FreeUPNPUrls(&urls);
        urls = found;
        data = found_data;
        uint16_t in_port = 0;
        listener = upnp_listen(client, &in_port, rng);
        if (!listener) break;
        const std::string in_text = std::to_string(in_port);
        std::string lease = std::to_string(cfg.upnp_lease_s);
        std::string ext_port;  // empty: a new one is drawn
        // Adds of this external port whose look-up failed since it was drawn
        // or last found.
        uint32_t failed_tries = 0;
        // Mapping loop: every pass adds (or renews) the mapping and checks it.
        while (!stopping()) {
            if (ext_port.empty()) {
                // What earlier ports left leads to a listener that is gone
                // (a permanent mapping would stay for good): it goes first.
                // A stop meanwhile adds nothing beside what is left, nor is
                // anything added at a gateway that contradicted itself.
                if (delete_mappings(urls, data, made, stopping)) contradiction();
                if (stopping() || contradicted.count(gateway_address(urls.controlURL))) break;
                ext_port = random_external_port(rng);
                failed_tries = 0;
            }
            char ext_ip[64] = {};
            const int r = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, ext_ip);
            if (r != 0) {
                nat_log(1, kSender, "UPNP_GetExternalIPAddress fail:%d", r);
                break;
            }
            if (!ext_ip[0]) {
                nat_log(1, kSender, "no extern_ip next");
                break;
            }
            // After a stop the pass asks nothing more: only the clean-up does.
            if (stopping()) break;
            const int add = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, ext_port.c_str(),
                                                in_text.c_str(), lanaddr, nullptr, "TCP", nullptr, lease.c_str());
            nat_log(2, kSender, "UPNP  UPNP_AddPortMapping(ext:%s,local:%s:%s,) ret:%d", ext_port.c_str(), lanaddr,
                    in_text.c_str(), add);
            if (add == 725 && lease != "0") {
                // The gateway keeps only permanent mappings: ask for one (lease 0)
                // at once.
                nat_log(1, kSender, "INFO: only permanent leases: lease 0 for (%s, %s, %s)", ext_port.c_str(),
                        lanaddr, in_text.c_str());
                lease = "0";
                continue;
            }
            if (add != 0 && add != 718) {
                nat_log(1, kSender, "UPNP_AddPortMapping fail:%s", strupnperror(add) ? strupnperror(add) : "?");
                break;
            }
            // A conflict (718) says another host holds the entry.
            entry e = entry::anothers;
            bool contradicting = false;
            if (add == 0) {
                made_mapping& m = remember_mapping(made, {ext_port, in_text, lanaddr});
                if (stopping()) break;
                e = look_up(urls, data, m);
                if (stopping()) break;
                contradicting = contradicts(m, e);
                m.named_ours = e == entry::ours;
            }
            if (e == entry::ours) {
                nat_log(2, kSender, "UPNP IP:%s,port:%s", ext_ip, ext_port.c_str());
                upnp_set_mapping(ext_ip, ext_port.c_str());
                failed_tries = 0;
                if (pause(cfg.upnp_check_ms)) break;
                continue;
            }
            nat_log(1, kSender, "INFO: add upnp port mapping (%s, %s, %s) conflict", ext_port.c_str(), lanaddr,
                    in_text.c_str());
            upnp_set_mapping("0.0.0.0", "0");
            if (e == entry::anothers) {
                // Not ours to delete: forgotten.
                forget_mapping(made, ext_port);
                if (contradicting) {
                    contradiction();
                    break;
                }
                ext_port.clear();  // another port is drawn
            } else if (++failed_tries >= std::max<uint32_t>(cfg.upnp_tries, 1)) {
                // Some gateways take a mapping and never return it on
                // look-up: the same port is tried again after a pause, a few
                // times, and then the next pass (after its own pause) draws
                // another, so such a gateway is never asked in a tight loop.
                nat_log(1, kSender, "INFO: upnp mapping (ext:%s) never found, %u tries", ext_port.c_str(),
                        failed_tries);
                break;
            }
            if (pause(cfg.upnp_conflict_ms)) break;
        }
        upnp_set_mapping("0.0.0.0", "0");
        if (delete_mappings(urls, data, made, stopping)) contradiction();
    }
    // The clean-up at stop: one bound (upnp_stop_ms from the stop) for every
    // look-up and delete, so that a gateway that stopped answering holds the
    // stop for about one request past it, not two for each mapping.
    if (urls.controlURL) delete_mappings(urls, data, made, past_stop_bound);
    if (!made.empty()) nat_log(1, kSender, "INFO: %zu upnp mapping(s) left on the gateway at stop", made.size());
    upnp_set_mapping("0.0.0.0", "0");
    FreeUPNPUrls(&urls);
    if (devlist) freeUPNPDevlist(devlist);
    close_listener(listener);
}

}  // namespace

int upnp_get_mapping(char* text, size_t size, uint16_t* port) {
    if (!text || !port || size == 0) return -1;
    std::lock_guard lock(g_upnp_lock);
    std::strncpy(text, g_ext_ip, size - 1);
    text[size - 1] = 0;
    *port = static_cast<uint16_t>(std::strtoul(g_ext_port, nullptr, 10));
    return 0;
}

int upnp_set_mapping(const char* text, const char* port) {
    if (!text || !port) return -1;
    std::lock_guard lock(g_upnp_lock);
    std::snprintf(g_ext_ip, sizeof g_ext_ip, "%s", text);
    std::snprintf(g_ext_port, sizeof g_ext_port, "%s", port);
    return 0;
}

int upnp_start(xstun_client* client, int run) {
    auto& st = state();
    std::lock_guard life(st.life);
    std::lock_guard lock(st.m);
    if (st.thread.joinable()) return -1;  // refused: the running thread's pair stays
    upnp_set_mapping("0.0.0.0", "0");
    if (!run) return 0;
    st.stop = false;
    st.client = client;
    st.thread = std::thread(upnp_proc, client);
    // A normal exit takes the gateway mapping down with it.
    static const int at_exit = std::atexit([] { upnp_stop(); });
    (void)at_exit;
    return 0;
}

void upnp_stop() {
    auto& st = state();
    std::lock_guard life(st.life);
    std::thread t;
    {
        std::lock_guard lock(st.m);
        if (!st.stop) st.stop_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(nat2_settings().upnp_stop_ms);
        st.stop = true;
        t = std::move(st.thread);
    }
    st.cv.notify_all();
    if (t.joinable()) t.join();
}

}  // namespace nat2
