// im_exchange [messages] [drop one in N] [seed] [kills] [failing write one in N] [--smoke]: messages
// from one user to another through the messaging peer, which closes a connection on about one client
// packet in N (defaults: 10,000 messages, one in 16, about a thousand drops per run), in five
// runs: "drop" (the receiver synchronises on the service's notices), "push" (the service pushes
// each message and the receiver acknowledges it once stored), "kill" (as push, with the receiving
// process killed and started again; a tenth of the messages), "failing-write" (as push, with the
// receiver's store writes and syncs failing at random; a tenth of the messages) and
// "failing-write-sync" (the same as drop). Each run prints what was sent, stored, missing and
// duplicated (resends after a lost acknowledgement apart from any other) and what of the stored
// was delivered, each delivery counted; the tool fails on anything missing, any other duplicate,
// any message handed over twice, or (but for the kill run, which says how many) anything stored
// and not delivered. With --smoke (a short run), the
// defaults are 200 messages and 1 kill.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_harness.h"
#include "exchange_scenario.h"

int main(int argc, char** argv) {
    using pavo_exchange::ExchangeMode;
    if (pavo_exchange::isReceiver()) return pavo_exchange::runReceiver();
    const bool smoke = bench::shortRunFrom(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : smoke ? 200 : 10000;
    const auto dropOneIn = static_cast<std::uint32_t>(argc > 2 ? std::atoi(argv[2]) : 16);
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    const int kills = argc > 4 ? std::atoi(argv[4]) : smoke ? 1 : 40;
    const auto failOneIn = static_cast<std::uint32_t>(argc > 5 ? std::atoi(argv[5]) : 40);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;

    bool ok = true;
    std::uint64_t drops = 0;
    int lost = 0;
    for (ExchangeMode mode : {ExchangeMode::kDrop, ExchangeMode::kPush, ExchangeMode::kKill, ExchangeMode::kFailingWrite,
                              ExchangeMode::kFailingWriteSync}) {
        pavo_exchange::ExchangeConfig config;
        config.mode = mode;
        const bool small = mode == ExchangeMode::kKill || pavo_exchange::failsWrites(mode);
        config.messages = small ? std::max(1, messages / 10) : messages;
        config.dropOneIn = dropOneIn;
        config.seed = seed;
        config.kills = mode == ExchangeMode::kKill ? kills : 0;
        config.failWriteOneIn = pavo_exchange::failsWrites(mode) ? failOneIn : 0;
        config.timeoutSeconds = 1800;
        config.receiverCommand = {std::string(self, static_cast<std::size_t>(n))};
        const auto r = pavo_exchange::runExchange(config);
        std::printf("%s", pavo_exchange::describe(config, r).c_str());
        std::printf("  %.0f messages/s end to end\n", r.seconds > 0 ? r.acknowledged / r.seconds : 0.0);
        std::fflush(stdout);
        ok = ok && r.ok;
        drops += r.drops;
        lost += r.missing;
    }
    std::printf("all runs: %llu drops, %d missing: %s\n", static_cast<unsigned long long>(drops), lost,
                ok ? "every message stored exactly once (resends apart)" : "FAILED");
    return ok ? 0 : 1;
}
