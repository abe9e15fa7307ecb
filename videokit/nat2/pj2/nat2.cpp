// The traversal object "uid.impl.nat2" (also served as "uid.impl.nat").
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "nat_log.h"
#include "traversal.h"
#include "videokit_nat2/nat2.h"
#include "videokit_nat2/settings.h"
#include "videokit_runtime/strand.h"

namespace {

using namespace nat2;
// Number of live nat2_t objects: incremented in the constructor, decremented in the destructor,
// read by nat2_live_objects.
std::atomic<int> g_live{0};

// Declared here because the nat2_t constructor uses it; the definition follows the class.
xstun_client* shared_client();

// Host names resolved once per process; entries are never removed.
std::mutex g_dns_m;
// Allocated once and never freed, so the map is not destroyed at exit; every access goes through
// g_dns_m.
std::map<std::string, std::string>& dns_cache() {
    static auto* m = new std::map<std::string, std::string>();
    return *m;
}

// Copies at most max characters and stops at a terminator; null gives an empty string. For
// example, a 25-character serial with max 19 keeps its first 19 characters.
std::string copy_text(const char* s, size_t max) {
    if (!s) return {};
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return std::string(s, n);
}

}  // namespace

// One traversal attempt: connect stores the inputs and posts to the event thread, i_do_connect
// resolves the first server, i_start_link opens the control link, connected_to_peer routes the
// client's result to i_on_result, and i_answer delivers the code and drops the attempt's
// reference.
class nat2_t : public bas::active_object_tt<nat2_t> {
public:
    nat2_t() {
        ++g_live;
        // Every object uses the one process-wide client and its io context.
        client_ = shared_client();
    }
    ~nat2_t() {
        cb_.release();
        --g_live;
    }

    // Everything is copied because the call returns before any work is done; it always returns
    // true, and every failure arrives later through cb. The serial is cut to 19 characters and
    // server names to 49.
    bool connect(socket_r target, const char* serial, const char* s1, int p1, const char* s2, int p2, const char* s3,
                 int p3, ZRConnectPolicy policy, callback_m* cb) {
        policy_ = policy;
        serial_ = copy_text(serial, 19);
        server1_ = copy_text(s1, 49);
        port1_ = p1;
        server2_ = copy_text(s2, 49);
        port2_ = p2;
        server3_ = copy_text(s3, 49);
        port3_ = p3;
        target_ = retained<socket_r>(target);
        cb_ = bas::callback<void(int, socket_r)>(cb);
        // Keeps the object alive after the caller releases its handle right after connect;
        // i_answer gives this reference back.
        retain();  // given back once the outcome is delivered
        // From here on every step of the attempt runs on the client's event thread.
        asio::post(client_->io, [this] { i_do_connect(); });
        return true;
    }

    // A name without a dot is refused outright, so "localhost" and "nodots" fail before any
    // resolution.
    static bool is_valid_addr(const char* text) { return text && std::strchr(text, '.'); }
    static bool need_dns(const char* text) {
        for (const char* p = text; p && *p; ++p)
            if (!(*p >= '0' && *p <= '9') && *p != '.') return true;
        return false;
    }
    // Only reads the cache; entries are added by the resolver handler in i_do_connect.
    static bool query_url_to_ip(const std::string& name, std::string* ip) {
        std::lock_guard lock(g_dns_m);
        auto it = dns_cache().find(name);
        if (it == dns_cache().end()) return false;
        *ip = it->second;
        return true;
    }

    // Result callback of the traversal client (event thread).
    static void connected_to_peer(connecter* c, int fd, int status, void*) {
        if (!c || !c->owner) {  // an incoming UPnP serial: nobody asked for it
            if (fd >= 0) ::close(fd);
            return;
        }
        static_cast<nat2_t*>(c->owner)->i_on_result(c, fd, status);
    }

private:
    // Event thread: resolve the server, then open the control link.
    void i_do_connect() {
        // Only the first server is used to open the link.
        if (!is_valid_addr(server1_.c_str())) {
            i_answer(kNatTraversalFailed);
            return;
        }
        if (!need_dns(server1_.c_str())) {
            i_start_link(server1_);
            return;
        }
        std::string ip;
        if (query_url_to_ip(server1_, &ip)) {
            i_start_link(ip);
            return;
        }
        // The handler captures the shared resolver, which keeps it alive until the handler runs;
        // only IPv4 is asked for, and the first endpoint is taken.
        auto resolver = std::make_shared<tcp::resolver>(client_->io);
        resolver->async_resolve(tcp::v4(), server1_, "",
                                [this, resolver](const boost::system::error_code& ec, tcp::resolver::results_type r) {
                                    if (ec || r.empty()) {
                                        i_answer(kNatTraversalFailed);
                                        return;
                                    }
                                    const std::string text = r.begin()->endpoint().address().to_string();
                                    {
                                        std::lock_guard lock(g_dns_m);
                                        dns_cache().emplace(server1_, text);  // an existing entry is kept
                                    }
                                    i_start_link(text);
                                });
    }

    void i_start_link(const std::string& ip) {
        boost::system::error_code ec;
        const auto a = asio::ip::make_address_v4(ip, ec);
        // A port outside 1..65535 fails the attempt before any link is made.
        if (ec || port1_ <= 0 || port1_ > 65535) {
            i_answer(kNatTraversalFailed);
            return;
        }
        server_ = tcp::endpoint(a, static_cast<unsigned short>(port1_));
        // The deadline is read from the settings at this moment, so a later change of the settings
        // does not affect this attempt.
        link_ = ctrling_new(client_, server_, nat2_settings().control_deadline_ms);
        if (!link_) {
            i_answer(kNatTraversalFailed);
            return;
        }
        // Lets connected_to_peer find this object from the link.
        link_->owner = this;
        link_->set_serial(serial_.c_str());
        // The relay address and port are fixed here; the peer test expects them in the NOTIFY
        // relay attribute.
        link_->relay_text = "127.0.0.1";
        link_->relay_port = 9768;
        link_->policy = policy_;
        // The elapsed time in the REPORT is measured from this point.
        start_ = clock::now();
        // A link that cannot start is destroyed and the attempt fails at once.
        if (connecter_start_connect(link_) != 0) {
            connecter_destroy(link_);
            link_.reset();
            i_answer(kNatTraversalFailed);
        }
    }

    // Any status other than TRAV_CONNECTED gives kNatTraversalFailed. A connection gives
    // kNatTargetInvalid unless the target exists and reports the descriptor as its native handle
    // after the attach; only then is the descriptor left to the socket object, and in every other
    // case it is closed here.
    void i_on_result(connecter* c, int fd, int status) {
        int code = kNatTraversalFailed;
        if (status == TRAV_CONNECTED) {
            code = kNatTargetInvalid;
            if (target_ && fd >= 0) {
                target_->attach_socket(fd);
                if (socket_native_handle(target_.get()) == fd) {
                    code = 0;
                    fd = -1;  // the socket object owns it now
                }
            }
            if (fd >= 0) ::close(fd);
        }
        const uint32_t elapsed = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start_).count());
        // The prediction deltas are read before the link is destroyed.
        const int16_t own_delta = c->own.predict_delta, peer_delta = c->peer.predict_delta;
        if (link_) connecter_destroy(link_);
        auto link = std::move(link_);
        // With owner cleared, a later result for this link takes the no-owner path in
        // connected_to_peer and only closes its descriptor.
        if (link) link->owner = nullptr;
        // A REPORT goes out on its own link after every result, with the raw traversal status; the
        // tests see 0, 1 and 2.
        ctrling_send_report(client_, server_, nat2_settings().report_deadline_ms, serial_.c_str(), "127.0.0.1",
                            "127.0.0.1", own_delta, peer_delta, elapsed, static_cast<uint32_t>(status));
        i_answer(code);
    }

    // Delivers the code once and gives back the attempt's reference.
    void i_answer(int code) {
        socket_r t = target_.get();
        cb_.emit(code, t);
        // The target is reset only after the emit, so the socket handed to the callback is still
        // held while it runs.
        target_.reset();
        release();
    }

    xstun_client* client_ = nullptr;
    bas::callback<void(int, socket_r)> cb_;
    retained<socket_r> target_;
    tcp::endpoint server_;
    clock::time_point start_;
    std::string serial_, server1_, server2_, server3_;
    int port1_ = 0, port2_ = 0, port3_ = 0;
    ZRConnectPolicy policy_ = 0;
    std::shared_ptr<connecter> link_;
};

namespace {

xstun_client* shared_client() {
    // A function-local static: the client is created on the first call, and the language makes
    // that first initialization thread-safe.
    static xstun_client* c = xstun_client_create(&nat2_t::connected_to_peer, nullptr, 1);
    return c;
}

// Adapts the slot table's void* self to nat2_t::connect.
template <class T>
struct _bio_binder_nat2_ {
    static bool connect(void* self, socket_r target, const char* serial, const char* s1, int p1, const char* s2,
                        int p2, const char* s3, int p3, ZRConnectPolicy policy, callback_m* cb) {
        return static_cast<T*>(self)->connect(target, serial, s1, p1, s2, p2, s3, p3, policy, cb) & 1;
    }
};

// The two blocks differ only in their uid, so a handle of either type makes a nat2_t.
constinit class_block<nat2_slots, true> g_nat2_block{
    {{bio_make_uid("uid.impl.nat2"), nullptr, nullptr}, {&_bio_binder_nat2_<nat2_t>::connect}},
    bio_object_table<nat2_t>(),
    bio_active_object_table<nat2_t>()};
constinit class_block<nat2_slots, true> g_nat_block{
    {{bio_make_uid("uid.impl.nat"), nullptr, nullptr}, {&_bio_binder_nat2_<nat2_t>::connect}},
    bio_object_table<nat2_t>(),
    bio_active_object_table<nat2_t>()};

}  // namespace

void register_nat2_binders() {
    bio_register_block(g_nat2_block);
    bio_register_block(g_nat_block);
}

// Runs the registration when the program loads.
static int g_nat2_autorun = _autorun_help_get_result_(&register_nat2_binders);

int nat2_live_objects() { return g_live.load(); }
int nat2_live_links() { return connecter::live(); }
int nat2_live_traversals() { return nat_trav_live(); }
// Each field reads the process-wide win count for one way in.
nat2_win_counts nat2_wins() {
    return {nat_trav_wins(TRAV_WAY_CONNECTED), nat_trav_wins(TRAV_WAY_ACCEPTED), nat_trav_wins(TRAV_WAY_UPNP)};
}
