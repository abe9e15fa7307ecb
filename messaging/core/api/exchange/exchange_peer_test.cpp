// Two users through the simulated service while it drops connections at random: every message
// the service holds for the receiver reaches it exactly once, every send ends acknowledged or
// failed (and is then sent again).
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "exchange_scenario.h"

namespace {

std::string selfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(ExchangePeerTest, EveryMessageArrivesOnceDespiteRandomDrops) {
    pavo_exchange::ExchangeConfig config;
    config.messages = 300;
    config.dropOneIn = 25;
    config.seed = 7;
    config.timeoutSeconds = 100;
    config.receiverCommand = {selfPath(), "--gtest_filter=ExchangePeerTest.ReceiverProcess"};
    const auto r = pavo_exchange::runExchange(config);
    std::printf("acknowledged %d, failed attempts %d, held %d, delivered %d, drops %llu, %.2f s\n", r.acknowledged,
                r.failedAttempts, r.stored, r.delivered, static_cast<unsigned long long>(r.drops), r.seconds);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.acknowledged, config.messages);
    EXPECT_GT(r.drops, 0u);
    EXPECT_GE(r.stored, config.messages);
    EXPECT_EQ(r.missing, 0);
    EXPECT_EQ(r.duplicates, 0);
    EXPECT_EQ(r.unknownAcks, 0);
    EXPECT_EQ(r.delivered, r.stored);
    EXPECT_EQ(r.receiverStored, r.stored);
    EXPECT_TRUE(r.ok);
}

// The receiving user, started by the test above as a second process.
TEST(ExchangePeerTest, ReceiverProcess) {
    if (!pavo_exchange::isReceiver()) GTEST_SKIP() << "runs only as the receiving process";
    ::_exit(pavo_exchange::runReceiver());
}

}  // namespace
