// The device's answer to the login, read the way a direct login reads it: over
// a real loopback connection, the 12-byte header, then the body it announces,
// then the protocol version. The input is the whole answer, sent at once and
// followed by the end of the stream. The login must answer exactly once, with
// a socket and a version exactly when it succeeds.
#include <cstdint>

#include "login_answer_server.h"
#include "videokit_device/connect.h"

namespace {

login_answer_server* g_server = nullptr;

struct outcome {
    int error = 0, version = 0, type = 0;
    bool socket = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_server = &start_login_fuzzing(device_settings().max_relay_redirects);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_server->set_answer(std::string(reinterpret_cast<const char*>(data), size));
    connect_info_t info;
    info.manager_kind = 1;
    copy_text_field(info.direct_1.address, "127.0.0.1");
    info.direct_1.port = g_server->port();
    auto answer = one_answer<outcome>::begin();
    auto a = std::make_shared<authenticate_t>();
    a->authenticate(fuzz_credentials(), info, [answer](int error, retained<socket_r> s, int version, int, int type) {
        if (s) s->close_socket();
        answer->set({error, version, type, static_cast<bool>(s)});
    });
    const outcome o = answer->wait();
    if (o.error == 0 && (!o.socket || (o.version != 1 && o.version != 2) || o.type != connect_type_direct))
        __builtin_trap();
    if (o.error != 0 && o.socket) __builtin_trap();
    return 0;
}
