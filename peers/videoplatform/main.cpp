// Runs the simulated video platform with the demo fixture until stopped.
//   videoplatform-peer [--port P] [--tls DIR] [--camera-host H] [--camera-port P] [--user NAME:PASSWORD]...
// With --tls, a local CA is made in DIR; clients trust DIR/ca.pem. Each
// --user adds an account that sees the demo devices (the demo's own video
// accounts), besides demo / demo.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "peers_videoplatform/videoplatform_peer.h"

using namespace peers::videoplatform;

int main(int argc, char** argv) {
    options_t opt;
    std::string camera_host = "127.0.0.1";
    uint16_t camera_port = 9100;
    std::string tls_dir;
    std::vector<std::pair<std::string, std::string>> extra_users;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--port") opt.port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        else if (a == "--tls") tls_dir = argv[i + 1];
        else if (a == "--camera-host") camera_host = argv[i + 1];
        else if (a == "--camera-port") camera_port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        else if (a == "--user") {
            const std::string v = argv[i + 1];
            const auto colon = v.find(':');
            if (colon == std::string::npos || colon == 0) {
                std::fprintf(stderr, "--user wants NAME:PASSWORD\n");
                return 2;
            }
            extra_users.emplace_back(v.substr(0, colon), v.substr(colon + 1));
        }
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!tls_dir.empty()) {
        local_ca_t ca = make_local_ca(tls_dir);
        opt.tls = true;
        opt.cert_file = ca.cert_file;
        opt.key_file = ca.key_file;
        std::printf("CA: %s\n", ca.ca_file.c_str());
    }
    fixture_t fixture = demo_fixture(std::time(nullptr), camera_host, camera_port);
    for (const auto& [name, password] : extra_users) {
        user_t u = fixture.users.front();
        u.id = 600 + static_cast<int>(fixture.users.size());
        u.name = name;
        u.password = password;
        fixture.users.push_back(u);
    }
    videoplatform_peer peer(std::move(fixture), opt);
    std::printf("video platform on %s://127.0.0.1:%u (user demo / demo), token service on port %u\n", opt.tls ? "https" : "http",
                peer.port(), peer.token_port());
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
