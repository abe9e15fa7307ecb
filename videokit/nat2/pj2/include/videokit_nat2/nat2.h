// The NAT traversal service "uid.impl.nat2": a device serial and a traversal
// server in, a TCP socket connected to the device through NAT out.
//
// Result codes given to the callback (int code, socket_r target):
//   0           connected; the target socket now holds the traversed connection
//   0x40700001  the traversal failed
//   0x40700003  the traversal connected but the target socket object is not usable
#pragma once

#include <cstdint>

#include "videokit_runtime/net.h"

// Connection policies carried through the kit (the traversal sends 0 as 7).
using ZRConnectPolicy = int;

inline constexpr int kNatTraversalFailed = 0x40700001;
inline constexpr int kNatTargetInvalid = 0x40700003;

void register_nat2_binders();

struct nat2_slots {
    bool (*connect)(void* self, socket_r target, const char* serial, const char* server1, int port1,
                    const char* server2, int port2, const char* server3, int port3, ZRConnectPolicy policy,
                    callback_m* cb);
};

template <class H, class Base>
struct nat2_ix : Base {
    // Starts one attempt; the outcome arrives later through cb (int, socket_r).
    bool connect(socket_r target, const char* serial, const char* server1, int port1, const char* server2, int port2,
                 const char* server3, int port3, ZRConnectPolicy policy, callback_m* cb) const {
        const auto* t = H::intf_vtbl();
        if (!t) return false;
        return t->connect(static_cast<const H&>(*this).x_self(), target, serial, server1, port1, server2, port2,
                          server3, port3, policy, cb);
    }
};

class nat2_r : public kit_handle_t<nat2_r, nat2_slots, true>,
               public nat2_ix<nat2_r, object_ix<nat2_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.nat2";
    static void ensure_registered() { register_nat2_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// "uid.impl.nat": the older traversal uid, served by the same class, so that
// a caller that still picks it gets a working object instead of a lookup
// that never ends.
class nat_r : public kit_handle_t<nat_r, nat2_slots, true>, public nat2_ix<nat_r, object_ix<nat_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.nat";
    static void ensure_registered() { register_nat2_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// Diagnostics for tests: live traversal objects, links and traversals.
int nat2_live_objects();
int nat2_live_links();
int nat2_live_traversals();
// Traversals won since the process started, by the way in that came up first.
struct nat2_win_counts {
    int connected = 0;  // our connect to the peer's predicted port
    int accepted = 0;   // the peer connected to our listener
    int upnp = 0;       // our connect to the peer's UPnP mapping
};
nat2_win_counts nat2_wins();
