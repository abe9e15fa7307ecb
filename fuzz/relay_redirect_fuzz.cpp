// The relay's answer to its login, read the way a relay attempt reads it: over
// a real loopback connection, the header, the body it announces, and the
// redirection the body may name. Redirections are not followed (their cap is
// set to none), so no input makes the kit connect anywhere else; a named one
// ends the attempt as a failed login. The attempt must answer exactly once,
// as a relay result that needs no login of its own, with a socket and the
// reply text together and never a socket beside an error.
#include <cstdint>

#include "login_answer_server.h"
#include "videokit_device/connect.h"

namespace {

login_answer_server* g_server = nullptr;

struct outcome {
    int error = 0, type = 0, need_login = -1;
    bool socket = false, reply = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_server = &start_login_fuzzing(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_server->set_answer(std::string(reinterpret_cast<const char*>(data), size));
    address_entry_t relay{};
    copy_text_field(relay.address, "127.0.0.1");
    relay.port = g_server->port();
    const auth_info_t auth = fuzz_credentials();
    auto answer = one_answer<outcome>::begin();
    auto r = std::make_shared<relay_connect_t>();
    r->connect(relay, &auth, [answer](int error, retained<socket_r> s, int type, int need_login, const char* reply) {
        if (s) s->close_socket();
        answer->set({error, type, need_login, static_cast<bool>(s), reply != nullptr});
    });
    const outcome o = answer->wait();
    if (o.type != connect_type_relay || o.need_login != 0) __builtin_trap();
    if (o.socket != o.reply) __builtin_trap();
    if (o.socket && o.error != 0) __builtin_trap();
    return 0;
}
