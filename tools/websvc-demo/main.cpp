// Signs in to a video platform and prints the family's device tree with the
// online flags and the transfer (relay and traversal) servers.
//
//   websvc-demo --host H --port P --user U --password W [--https] [--ca FILE]
//   websvc-demo --local-peer      (starts a simulated platform over HTTPS first)
//
// The password may also come from PAVO_WEBSVC_DEMO_PASSWORD; it is never printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

#include <openssl/ssl.h>

#include "peers_videoplatform/videoplatform_peer.h"
#include "videokit_websvc/settings.h"
#include "videokit_websvc/websvc.h"

using namespace websvc;

namespace {

// Runs `start` and blocks until its callback answers, then returns the callback's (code, ok) pair.
// If no answer comes within three minutes, it returns {-1, false}.
std::pair<int, bool> wait(const std::function<void(bool_result)>& start) {
    // The promise and flag are shared with the callback, so a callback that fires after a timeout
    // still finds them alive.
    auto p = std::make_shared<std::promise<std::pair<int, bool>>>();
    auto once = std::make_shared<std::once_flag>();
    // Only the first call of the callback sets the result; a second call is ignored, since a
    // second set_value would throw std::future_error.
    start([p, once](int code, bool ok) { std::call_once(*once, [&] { p->set_value({code, ok}); }); });
    auto f = p->get_future();
    // The transport's own time limits answer every request; this only guards the tool.
    if (f.wait_for(std::chrono::minutes(3)) != std::future_status::ready) return {-1, false};
    return f.get();
}

int usage() {
    std::fprintf(stderr,
                 "usage: websvc-demo --host H --port P --user U [--password W] [--https] [--ca FILE]\n"
                 "       websvc-demo --local-peer\n");
    // Exit status 2 marks bad arguments; main also returns it when the address is rejected.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);  // first: the kit's threads use OpenSSL to the end
    std::string host, user, password, ca;
    int port = 0;
    bool https = false, local_peer = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and advances i past it. A flag given last yields "", so "--port"
        // at the end becomes atoi("") = 0 and is rejected by the check below.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--host") host = value();
        else if (a == "--port") port = std::atoi(value().c_str());
        else if (a == "--user") user = value();
        else if (a == "--password") password = value();
        else if (a == "--ca") ca = value();
        else if (a == "--https") https = true;
        else if (a == "--local-peer") local_peer = true;
        else return usage();
    }
    // The environment variable is read only when no --password was given.
    if (password.empty() && std::getenv("PAVO_WEBSVC_DEMO_PASSWORD")) password = std::getenv("PAVO_WEBSVC_DEMO_PASSWORD");

    std::unique_ptr<peers::videoplatform::videoplatform_peer> peer;
    std::string ca_dir;
    if (local_peer) {
        // The directory name carries the process id, so concurrent runs get separate CA
        // directories; it is removed before main returns.
        ca_dir = (std::filesystem::temp_directory_path() / ("websvc-demo-" + std::to_string(::getpid()))).string();
        peers::videoplatform::local_ca_t files = peers::videoplatform::make_local_ca(ca_dir);
        peers::videoplatform::options_t opt;
        opt.tls = true;
        opt.cert_file = files.cert_file;
        opt.key_file = files.key_file;
        // The fixture is built from the current time, and the peer picks its own port, which is
        // read back on the next lines.
        peer = std::make_unique<peers::videoplatform::videoplatform_peer>(
            peers::videoplatform::demo_fixture(std::time(nullptr)), opt);
        // These values replace anything given on the command line for host, port, user, password,
        // https and CA.
        host = "localhost";
        port = peer->port();
        user = "demo";
        password = "demo";
        https = true;
        ca = files.ca_file;
        std::printf("local platform on https://localhost:%d\n", port);
    }
    // The check runs after the local-peer setup so that its values count. Limiting the port to
    // 1..65535 keeps the uint16_t cast below lossless.
    if (host.empty() || port <= 0 || port > 65535 || user.empty()) return usage();
    if (!ca.empty()) {
        // The current settings are copied and changed, so only the CA file is replaced, before any
        // websvc_t exists.
        websvc_settings_t s = websvc_settings();
        s.extra_ca_file = ca;
        set_websvc_settings(s);
    }

    int rc = 0;
    {
        websvc_t svc;
        if (!svc.set_addr(((https ? "https://" : "http://") + host).c_str(), static_cast<uint16_t>(port)) ||
            !svc.set_plat_info("linux", "websvc-demo", "2.8.0")) {
            std::fprintf(stderr, "bad address\n");
            return 2;
        }
        svc.set_keep_time(30);

        auto [code, ok] = wait([&](bool_result cb) { svc.authenticate(user.c_str(), password.c_str(), std::move(cb)); });
        // Only err_signin_http leads to the older Authenticate call; every other failure is
        // reported as is.
        if (code == err_signin_http) {
            std::printf("sign-in: the platform refused AuthenticateV2 (%s); trying Authenticate\n", svc.get_describe());
            std::tie(code, ok) = wait([&](bool_result cb) { svc.authenticate_v1(user.c_str(), password.c_str(), std::move(cb)); });
        }
        // Sign-in counts only when the code is 0 and ok is true.
        if (code != 0 || !ok) {
            std::fprintf(stderr, "sign-in failed: code 0x%x %s\n", static_cast<unsigned>(code), svc.get_describe());
            rc = 1;
        } else {
            const _USER_INFO* u = svc.user_info();
            // A null NickName falls back to the name used to sign in.
            std::printf("signed in as %s (id %d)\n", u->NickName ? u->NickName : user.c_str(), u->ID);
            std::tie(code, ok) = wait([&](bool_result cb) { svc.get_group_list(std::move(cb)); });
            // Only the code decides here; the ok flag of the group list is not checked.
            if (code != 0) {
                std::fprintf(stderr, "device list failed: code 0x%x %s\n", static_cast<unsigned>(code), svc.get_describe());
                rc = 1;
            } else {
                // Transfer servers are fetched only when the user info asks for them. A failure is
                // printed, but the tree and whatever transfer list svc holds are still shown.
                if (u->UseTransferService != 0) {
                    std::tie(code, ok) = wait([&](bool_result cb) { svc.get_transfer_service_info_ex(std::move(cb)); });
                    if (code != 0) std::fprintf(stderr, "transfer servers: code 0x%x\n", static_cast<unsigned>(code));
                }
                // server_time() may return null, which prints "(none)".
                std::printf("server time %s\n", svc.server_time() ? svc.server_time() : "(none)");
                std::printf("%s", dump_tree(*svc.get_tree()).c_str());
                for (const ZRTransferServiceInfoEx& t : *svc.transfer_info_list())
                    std::printf("transfer service %s \"%s\": relay %s:%d, traversal %s:%d and %s:%d\n",
                                t.TransferServiceID.c_str(), t.ServiceName.c_str(), t.RelayServerIP.c_str(), t.RelayServerPort,
                                t.NATServerIP1.c_str(), t.NATServerPort1, t.NATServerIP2.c_str(), t.NATServerPort2);
            }
            // Logout runs only after a successful sign-in, and its result is ignored.
            wait([&](bool_result cb) { svc.logout(std::move(cb)); });
        }
    }
    peer.reset();
    if (!ca_dir.empty()) std::filesystem::remove_all(ca_dir);
    return rc;
}
