// The device search object "uid.impl.utility.device_search" and its implementation.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "search_endpoints.h"
#include "videokit_runtime/strand.h"
#include "videokit_utility/device_search.h"

namespace {

// Owned copies of the texts of one reset or configuration order.
struct text_copy {
    // Each copy lives in its own heap string, so the returned pointers stay valid while keep grows
    // and until the text_copy is destroyed; a null input stays null.
    std::vector<std::unique_ptr<std::string>> keep;
    char* operator()(const char* s) {
        if (!s) return nullptr;
        keep.push_back(std::make_unique<std::string>(s));
        return keep.back()->data();
    }
};

}  // namespace

// Owns the search endpoints. Replies pass from each endpoint through binder to the user callback
// on this object's strand, and the shared closed_ flag gates delivery.
class device_search_impl : public bas::active_object_tt<device_search_impl> {
public:
    using reply_cb = search::reply_cb;

    // Discovers the interface and makes the endpoints; 0 or kSearchNoInterface.
    int init(uint32_t mode, uint32_t interval) {
        _LOCAL_NET_INFO local;
        if (!search_local_net_info(&local)) return kSearchNoInterface;
        const kit_asio_strand strand = asio_strand_of(get_strand());
        // Replies reach the caller on our strand, unless the search closed
        // meanwhile.
        auto closed = closed_;
        reply_cb user = user_;
        // The lambda captures the shared flag and a copy of the callback rather than this; once
        // clear has set the flag, replies are dropped.
        reply_cb binder([closed, user](_DEVICE_SEARCH_RES_INL rec, int code) {
            if (closed->load() == 0) user.i_call(rec, code);
        });
        binder.set_strand(get_strand());
        // Mode 1 makes only the broadcast endpoint, mode 2 only the multicast one, and any other
        // value makes both.
        if (mode != 2) eps_.push_back(std::make_shared<search::broadcast_server>(strand, binder));
        if (mode != 1) eps_.push_back(std::make_shared<search::multicast_server>(strand, binder));
        for (auto& e : eps_) e->init_server(local, interval);
        return 0;
    }
    void hook_evt_device_search(callback_m* cm) { user_ = reply_cb(cm); }

    int send(int order, const _RESET_IP_INL* reset, const _CONFIG_SN_LOT_UPDATE_INFO* config) {
        for (auto& e : eps_) {
            // The order text depends on whether the endpoint's server_type is 2 and on its local
            // interface, so it is built per endpoint; an empty text skips that endpoint.
            std::string text = search_order_text(order, e->server_type() == 2, e->get_local_net_info(), reset, config);
            if (!text.empty()) e->start_server(std::move(text), order);
        }
        return 0;
    }
    void clear() {
        int64_t open = 0;
        // Only a 0 becomes 1, so repeated clear calls leave the flag at 1.
        closed_->compare_exchange_strong(open, 1);
    }
    bool is_closed() const { return closed_->load() != 0; }

    void i_while_close() {
        for (auto& e : eps_) e->close_server();
        eps_.clear();
        user_.release();
    }

private:
    std::shared_ptr<std::atomic<int64_t>> closed_ = std::make_shared<std::atomic<int64_t>>(0);
    reply_cb user_;
    std::vector<std::shared_ptr<search::search_server_t>> eps_;
};

class device_search_t : public bio_base_t<device_search_t> {
public:
    ~device_search_t() {
        if (impl_) uninit();
    }

    // Returns 1 if already initialised. On an init error the impl is kept but cleared, so later
    // calls answer 0 without sending until uninit.
    int init(_DEVICE_SEARCH_PARAM_INL p) {
        std::lock_guard lock(m_);
        if (impl_) return 1;
        impl_ = kit::mem_create_object<device_search_impl>();
        impl_->open(impl_->get_strand());
        impl_->hook_evt_device_search(p.cb);
        const int r = impl_->init(p.mode, p.interval);
        if (r != 0) impl_->clear();
        return r;
    }
    int search() {
        std::lock_guard lock(m_);
        if (!impl_) return 1;
        if (!impl_->is_closed()) impl_->send(0, nullptr, nullptr);
        return 0;
    }
    int reset_ip(_RESET_IP_INL r) {
        std::lock_guard lock(m_);
        if (!impl_) return 1;
        if (impl_->is_closed()) return 0;
        // The order's texts are copied before sending, and copy lives until return, so send always
        // sees valid pointers.
        text_copy copy;
        const _RESET_IP_INL c{copy(r.sn), copy(r.conflict_ip), copy(r.set_ip), copy(r.set_mask), copy(r.set_gateway)};
        return impl_->send(3, &c, nullptr);
    }
    int config_info(_CONFIG_SN_LOT_UPDATE_INFO r) {
        std::lock_guard lock(m_);
        if (!impl_) return 1;
        if (impl_->is_closed()) return 0;
        text_copy copy;
        const _CONFIG_SN_LOT_UPDATE_INFO c{copy(r.ip),     copy(r.mac),         copy(r.wifi_mac),     r.kind,
                                           copy(r.sn),     copy(r.dev_key),     copy(r.lot),          r.update_type,
                                           copy(r.update_file), copy(r.md5)};
        return impl_->send(4, nullptr, &c);
    }
    int uninit() {
        std::lock_guard lock(m_);
        if (!impl_) return 1;
        // Clearing before close drops replies still arriving; after impl_ is reset a second uninit
        // returns 1.
        impl_->clear();
        impl_->close();
        impl_->release();
        impl_ = nullptr;
        return 0;
    }

private:
    std::recursive_mutex m_;
    device_search_impl* impl_ = nullptr;
};

namespace {

// Static trampolines cast the opaque object pointer back to T, so the slot table can hold plain
// function pointers.
template <class T>
struct _bio_binder_device_search_ {
    static int init(void* s, _DEVICE_SEARCH_PARAM_INL p) { return static_cast<T*>(s)->init(p); }
    static int search(void* s) { return static_cast<T*>(s)->search(); }
    static int reset_ip(void* s, _RESET_IP_INL r) { return static_cast<T*>(s)->reset_ip(r); }
    static int config_info(void* s, _CONFIG_SN_LOT_UPDATE_INFO r) { return static_cast<T*>(s)->config_info(r); }
    static int uninit(void* s) { return static_cast<T*>(s)->uninit(); }
};

using D = _bio_binder_device_search_<device_search_t>;
// Binds the uid to the five slots in the order init, search, reset_ip, config_info, uninit.
constinit class_block<device_search_slots, false> g_search_block{
    {{bio_make_uid("uid.impl.utility.device_search"), nullptr, nullptr},
     {&D::init, &D::search, &D::reset_ip, &D::config_info, &D::uninit}},
    bio_object_table<device_search_t>()};

}  // namespace

void register_device_search_binders() { bio_register_block(g_search_block); }

// Registers the block during static initialisation through the autorun helper.
static int g_search_autorun = _autorun_help_get_result_(&register_device_search_binders);
