// Traversal records from the traversal server: the control link reads exactly one 384-byte record
// and decodes it for its own serial; the decoded peer record is then dumped to the log. Input
// shorter than a record is padded with zeros, longer input is cut to one record.
#include <cstdint>
#include <cstring>

#include "videokit_nat2/settings.h"
#include "videokit_nat2/xstun_msg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto s = nat2_settings();
    s.tsx_constant = "WXYZ";  // the seeds carry the transaction id of "ab12" under it
    s.log_level = 0;
    set_nat2_settings(s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    xstun_msg msg;
    std::memset(&msg, 0, sizeof msg);
    std::memcpy(&msg, data, size < sizeof msg ? size : sizeof msg);

    std::uint8_t mapped[20] = {};
    std::uint32_t server_id = 0;
    std::int32_t offset = 0;
    xstun_peer_info info;
    const int kind = xstun_msg_peer_decode(&msg, "ab12", 4, mapped, &server_id, &offset, &info);
    if (kind < XSTUN_REJECTED || kind > XSTUN_NO_ACTION) __builtin_trap();
    for (const xstun_addr* a : {&info.local, &info.predict, &info.relay_server, &info.relay, &info.upnp})
        if (::strnlen(a->ip, sizeof a->ip) == sizeof a->ip) __builtin_trap();
    (void)xstun_peer_info_dump(info);
    (void)zr_connect_policy_text(static_cast<int>(info.policy));
    return 0;
}
