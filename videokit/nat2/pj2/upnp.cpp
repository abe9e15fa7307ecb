// UPnP port mapping: the published external pair.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "traversal.h"

namespace nat2 {

namespace {
std::mutex g_upnp_lock;
char g_ext_ip[46] = "0.0.0.0";
char g_ext_port[6] = "0";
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
    std::strncpy(g_ext_ip, text, sizeof g_ext_ip - 1);
    std::strncpy(g_ext_port, port, sizeof g_ext_port - 1);
    return 0;
}

int upnp_start(xstun_client*, int) { return 0; }

}  // namespace nat2
