// im_exchange [messages] [drop one in N] [seed]: 10,000 messages from one user to another through
// the messaging peer, which closes a connection on about one client packet in N (default 16,
// about a thousand drops). Prints what arrived and fails unless every message the peer holds
// reached the receiver exactly once and every send ended acknowledged.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "exchange_scenario.h"

int main(int argc, char** argv) {
    if (pavo_exchange::isReceiver()) return pavo_exchange::runReceiver();
    pavo_exchange::ExchangeConfig config;
    config.messages = argc > 1 ? std::atoi(argv[1]) : 10000;
    config.dropOneIn = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 16;
    config.seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    config.timeoutSeconds = 1200;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    config.receiverCommand = {std::string(self, static_cast<std::size_t>(n))};
    const auto r = pavo_exchange::runExchange(config);
    std::printf("messages %d, acknowledged %d, failed attempts %d, held by the peer %d, delivered %d, "
                "stored by the receiver %d, duplicates %d, missing %d, drops %llu\n",
                config.messages, r.acknowledged, r.failedAttempts, r.stored, r.delivered, r.receiverStored,
                r.duplicates, r.missing,
                static_cast<unsigned long long>(r.drops));
    std::printf("%.2f s, %.0f messages/s end to end\n", r.seconds, r.seconds > 0 ? r.acknowledged / r.seconds : 0.0);
    if (!r.error.empty()) std::printf("error: %s\n", r.error.c_str());
    std::printf("%s\n", r.ok ? "exactly once: yes" : "exactly once: NO");
    return r.ok ? 0 : 1;
}
