// LAN device search "uid.impl.utility.device_search": search, IP-reset and
// configuration orders as XML texts in UDP datagrams (multicast and subnet
// broadcast), and the cameras' tagged replies.
//
// Replies are not authenticated by the protocol: any host on the LAN can
// answer, and configuration orders reach any device that accepts the Key.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "videokit_runtime/callback.h"

void register_device_search_binders();

inline constexpr int kSearchNoInterface = 0x40b0000d;

#pragma pack(push, 4)
struct _DEVICE_SEARCH_PARAM_INL {
    uint32_t mode;  // 1 broadcast only, 2 multicast only, else both
    char* addr;     // not consulted: the interface is discovered
    char* mask;
    char* gateway;
    uint32_t interval;  // seconds between broadcast resends; 0 means 5
    callback_m* cb;     // bas::callback<void (_DEVICE_SEARCH_RES_INL, int)>
};
#pragma pack(pop)
static_assert(sizeof(_DEVICE_SEARCH_PARAM_INL) == 40);

struct _RESET_IP_INL {
    char* sn;
    char* conflict_ip;
    char* set_ip;
    char* set_mask;
    char* set_gateway;
};

struct _CONFIG_SN_LOT_UPDATE_INFO {
    char* ip;
    char* mac;
    char* wifi_mac;
    uint32_t kind;  // 0 serial and key, 1 batch, 2 firmware update, else none
    char* sn;
    char* dev_key;
    char* lot;
    uint32_t update_type;
    char* update_file;
    char* md5;
};

#pragma pack(push, 1)
struct _DEVICE_SEARCH_RES_INL {
    uint16_t port;
    char IP[32];
    int32_t VideoChannel;
    int32_t IPStatus;
    int32_t Update;
    char DevName[64];
    char DevType[64];
    char SN[64];
    char Mac[20];
    char WifiMac[20];
    char Lot[40];
    char Ver[40];
    char MUrl[40];
    char Upnp[40];
    char ChannelName[260];
    char DevKey[64];
    char sender[32];
};
#pragma pack(pop)
static_assert(sizeof(_DEVICE_SEARCH_RES_INL) == 794);

struct _LOCAL_NET_INFO {
    char addr[32];
    char mask[32];
    char gateway[32];
};

struct device_search_slots {
    int (*init)(void* self, _DEVICE_SEARCH_PARAM_INL param);
    int (*search)(void* self);
    int (*reset_ip)(void* self, _RESET_IP_INL rec);
    int (*config_info)(void* self, _CONFIG_SN_LOT_UPDATE_INFO rec);
    int (*uninit)(void* self);
};

template <class H, class Base>
struct device_search_ix : Base {
    int init(_DEVICE_SEARCH_PARAM_INL p) const { return c(&device_search_slots::init, p); }
    int search() const { return c(&device_search_slots::search); }
    int reset_ip(_RESET_IP_INL r) const { return c(&device_search_slots::reset_ip, r); }
    int config_info(_CONFIG_SN_LOT_UPDATE_INFO r) const { return c(&device_search_slots::config_info, r); }
    int uninit() const { return c(&device_search_slots::uninit); }

private:
    template <class M, class... A>
    int c(M device_search_slots::*m, A... a) const {
        const auto* t = H::intf_vtbl();
        return t ? (t->*m)(static_cast<const H&>(*this).x_self(), a...) : 1;
    }
};

class device_search_r : public kit_handle_t<device_search_r, device_search_slots, false>,
                        public device_search_ix<device_search_r, object_ix<device_search_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.utility.device_search";
    static void ensure_registered() { register_device_search_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// ----- settings -----

struct search_settings_t {
    // Ten characters mixed into the configuration Key; shared with our
    // simulated cameras. Overridable by PAVO_SEARCH_KEY. Never logged.
    std::string key_constant;
    // Interface to search on; empty: the one of the default route.
    // Overridable by PAVO_SEARCH_INTERFACE.
    std::string interface_name;
    // The default gateway must start with this text ("" accepts any).
    std::string gateway_prefix = "192.168.";
    std::string route_file = "/proc/net/route";
    // Local time of the configuration order (null: the system clock).
    std::function<std::time_t()> clock;
};
const char* default_search_key();
search_settings_t search_settings();
void set_search_settings(search_settings_t s);

// ----- parts, exposed for tests -----

// Fills rec from one reply datagram; 0 when it carries "Url", else 1.
// Values that do not fit their element's bounds are dropped.
int search_parse_reply(const char* data, size_t size, _DEVICE_SEARCH_RES_INL* rec);

// The local interface (address, mask, gateway); false when unusable.
bool search_local_net_info(_LOCAL_NET_INFO* out);

// Order texts: 0 search (multicast adds the local record), 3 IP reset,
// 4 configuration. Empty for another order number.
std::string search_order_text(int order, bool multicast, const _LOCAL_NET_INFO& local, const _RESET_IP_INL* reset,
                              const _CONFIG_SN_LOT_UPDATE_INFO* config);
// 32 upper-case hex digits of MD5(ip + constant + time).
std::string search_order_key(const char* ip, const std::string& constant, const std::string& time_text);
// "%02d%02d%02d%02d%02d%02d" of the local time (full year).
std::string search_time_text(std::time_t t);
