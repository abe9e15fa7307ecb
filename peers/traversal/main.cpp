// traversal-peer [constant]: runs the simulated traversal server on loopback
// until interrupted and prints its port.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "traversal_peer/traversal_peer.h"

int main(int argc, char** argv) {
    traversal_peer::script s;
    if (argc > 1) s.constant = argv[1];
    traversal_peer::server srv(s);
    std::printf("traversal peer on 127.0.0.1:%u (and %u)\n", srv.port(), srv.port() + 2);
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
