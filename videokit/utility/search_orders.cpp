// Search settings, the local interface and the order texts.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "pavo/digest/md5.h"
#include "videokit_runtime/xml.h"
#include "videokit_utility/device_search.h"

namespace {

// g_m guards g_settings; locked() must only be called while it is held.
std::mutex g_m;
search_settings_t* g_settings = nullptr;

search_settings_t& locked() {
    if (!g_settings) {
        // Built on first use, so the environment is read once; later changes to the variables are
        // not seen.
        g_settings = new search_settings_t();  // lives until the process ends
        const char* key = std::getenv("PAVO_SEARCH_KEY");
        // The environment key is taken only when it is exactly ten characters; any other length
        // falls back to the default.
        g_settings->key_constant = key && std::strlen(key) == 10 ? key : default_search_key();
        if (const char* ifname = std::getenv("PAVO_SEARCH_INTERFACE")) g_settings->interface_name = ifname;
    }
    return *g_settings;
}

// Default route from the kernel's route table: interface and gateway text.
bool default_route(const std::string& file, std::string* iface, std::string* gateway) {
    std::ifstream in(file);
    std::string line;
    // The first line holds column names and is skipped.
    std::getline(in, line);  // header
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name, dest, gw, flags;
        // Lines with fewer than four fields are skipped.
        if (!(f >> name >> dest >> gw >> flags)) continue;
        const unsigned long d = std::strtoul(dest.c_str(), nullptr, 16);
        const unsigned long g = std::strtoul(gw.c_str(), nullptr, 16);
        const unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
        // Flag 0x1 is the route-up bit and 0x2 the gateway bit; a default route has destination 0,
        // so other routes are passed over.
        if (d != 0 || !(fl & 0x2) || !(fl & 0x1)) continue;  // default, up, through a gateway
        in_addr a{};
        // inet_ntop reads the same byte order as the file, so the number is copied as it is
        // without byte swapping.
        a.s_addr = static_cast<in_addr_t>(g);  // the file holds it in network order
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, text, sizeof text);
        *iface = name;
        *gateway = text;
        found = true;
        break;  // the first default route is the one in use
    }
    return found;
}

}  // namespace

const char* default_search_key() { return "PavoSearch"; }

search_settings_t search_settings() {
    std::lock_guard lock(g_m);
    return locked();
}

void set_search_settings(search_settings_t s) {
    // A key constant that is not ten characters is replaced by the default; the length check runs
    // before the lock is taken.
    if (s.key_constant.size() != 10) s.key_constant = default_search_key();
    std::lock_guard lock(g_m);
    // Replaces every setting at once, including the interface name and key taken from the
    // environment.
    locked() = std::move(s);
}

bool search_local_net_info(_LOCAL_NET_INFO* out) {
    std::memset(out, 0, sizeof *out);
    // A copy is taken, so the lock is not held while files and interfaces are read.
    const search_settings_t s = search_settings();
    std::string route_iface, gateway;
    if (!default_route(s.route_file, &route_iface, &gateway)) return false;
    // An empty prefix matches any gateway, because compare then checks zero characters.
    if (gateway.compare(0, s.gateway_prefix.size(), s.gateway_prefix) != 0) return false;
    // An interface named in the settings replaces the route's interface; the gateway still comes
    // from the default route.
    const std::string name = s.interface_name.empty() ? route_iface : s.interface_name;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // Only IPv4 entries of the chosen interface that have a netmask count.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || name != i->ifa_name || !i->ifa_netmask) continue;
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, out->addr, sizeof out->addr);
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, out->mask, sizeof out->mask);
        found = true;  // the last one wins
    }
    freeifaddrs(list);
    if (!found) return false;
    std::snprintf(out->gateway, sizeof out->gateway, "%s", gateway.c_str());
    return true;
}

// For 2024-01-02 03:04:05 local time this gives 20240102030405; the year prints in full because it
// has more than two digits.
std::string search_time_text(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string search_order_key(const char* ip, const std::string& constant, const std::string& time_text) {
    // A null ip adds nothing before the constant.
    const std::string input = std::string(ip ? ip : "") + constant + time_text;
    return pavo::digest::md5Hex(input, pavo::digest::HexCase::Upper);
}

std::string search_order_text(int order, bool multicast, const _LOCAL_NET_INFO& local, const _RESET_IP_INL* reset,
                              const _CONFIG_SN_LOT_UPDATE_INFO* config) {
    if (order != 0 && order != 3 && order != 4) return {};
    CXml x;
    x.new_root("Message", "1.0", "utf-8", "");
    // Each element is added and followed by get_parent; the goldens in the tests show every
    // element one level under Message.
    auto child = [&x](const char* name, const char* text) { x.new_child(name, text).get_parent(); };
    auto local_record = [&] {
        child("IP", local.addr);
        child("MASK", local.mask);
        child("GATEWAY", local.gateway);
    };
    if (order == 0) {
        child("Order", "DevConfig");
        if (multicast) local_record();
    } else if (order == 3) {
        // A null reset pointer gives all-null fields, printed as empty elements.
        const _RESET_IP_INL r = reset ? *reset : _RESET_IP_INL{};
        child("Order", "DevConfig");
        local_record();
        child("SN", r.sn);
        child("CONFLICTIP", r.conflict_ip);
        child("SETIP", r.set_ip);
        child("SETMASK", r.set_mask);
        child("SETGATEWAY", r.set_gateway);
    } else {
        const _CONFIG_SN_LOT_UPDATE_INFO c = config ? *config : _CONFIG_SN_LOT_UPDATE_INFO{};
        const search_settings_t s = search_settings();
        child("Order", "SetConfig");
        child("IP", c.ip);
        child("Mac", c.mac);
        child("WifiMac", c.wifi_mac);
        // A kind other than 0, 1 or 2 adds no middle elements but still gets Time and Key.
        if (c.kind == 2) {
            x.new_child("UpdateType", nullptr).set_int(static_cast<int>(c.update_type)).get_parent();
            child("UpdateFile", c.update_file);
            child("Md5", c.md5);
        } else if (c.kind == 1) {
            child("Lot", c.lot);
        } else if (c.kind == 0) {
            child("SN", c.sn);
            child("DevKey", c.dev_key);
        }
        // One time text feeds both the Time element and the Key, so the two always agree.
        const std::string time_text = search_time_text(s.clock ? s.clock() : std::time(nullptr));
        child("Time", time_text.c_str());
        child("Key", search_order_key(c.ip, s.key_constant, time_text).c_str());
    }
    kit_text printed(x.encode());
    // Gives an empty string when encoding produces no text.
    return printed ? std::string(printed.get()) : std::string();
}
