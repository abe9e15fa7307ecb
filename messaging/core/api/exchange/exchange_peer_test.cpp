// Two users through the simulated service while it drops connections at random, in each way a
// message can reach the receiver and with the receiver killed or its store failing: every message
// sent ends up stored exactly once, but for copies the sender sent again after losing the
// acknowledgement of the first, and everything stored is handed to the receiver's listener (a
// killed receiver apart, which loses what it had not handed over yet).
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "exchange_scenario.h"

namespace {

using pavo_exchange::ExchangeConfig;
using pavo_exchange::ExchangeMode;

std::string selfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

struct Case {
    ExchangeMode mode;
    int messages;
    std::uint32_t dropOneIn;
    std::uint64_t seed;
    int kills;
    std::uint32_t failWriteOneIn;
};

class ExchangePeerTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExchangePeerTest, EveryMessageIsStoredOnceDespiteFaults) {
    const Case& c = GetParam();
    ExchangeConfig config;
    config.mode = c.mode;
    config.messages = c.messages;
    config.dropOneIn = c.dropOneIn;
    config.seed = c.seed;
    config.kills = c.kills;
    config.failWriteOneIn = c.failWriteOneIn;
    config.timeoutSeconds = 240;
    config.receiverCommand = {selfPath(), "--gtest_filter=ExchangeReceiver.Process"};
    const auto r = pavo_exchange::runExchange(config);
    std::printf("%s", pavo_exchange::describe(config, r).c_str());
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.acknowledged, config.messages);
    EXPECT_EQ(r.missing, 0);
    EXPECT_EQ(r.otherDuplicates, 0);
    EXPECT_EQ(r.unknownAcks, 0);
    EXPECT_EQ(r.stored, config.messages + r.resends);
    EXPECT_EQ(r.stored, r.held);
    EXPECT_EQ(r.missingBeforeSync, 0);
    EXPECT_EQ(r.repeatedDeliveries, 0);
    if (c.mode != ExchangeMode::kKill) {
        EXPECT_EQ(r.undelivered, 0);
        EXPECT_EQ(r.delivered, r.stored);
    }
    EXPECT_GT(r.drops, 0u);
    if (c.kills > 0) {
        EXPECT_EQ(r.kills, c.kills);
    }
    if (c.failWriteOneIn > 0) {
        EXPECT_GT(r.failedWrites, 0u);
    }
    EXPECT_TRUE(r.ok);
}

void PrintTo(const Case& c, std::ostream* os) { *os << pavo_exchange::modeName(c.mode); }
// One drop in six with seed 3 loses acknowledgements, so the sender sends some messages twice.
INSTANTIATE_TEST_SUITE_P(Runs, ExchangePeerTest,
                         ::testing::Values(Case{ExchangeMode::kDrop, 300, 6, 3, 0, 0},
                                           Case{ExchangeMode::kPush, 300, 6, 3, 0, 0},
                                           Case{ExchangeMode::kKill, 200, 25, 5, 4, 0},
                                           Case{ExchangeMode::kFailingWrite, 200, 25, 9, 0, 30},
                                           Case{ExchangeMode::kFailingWriteSync, 600, 25, 11, 0, 6}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             switch (info.param.mode) {
                             case ExchangeMode::kDrop: return std::string("Drop");
                             case ExchangeMode::kPush: return std::string("Push");
                             case ExchangeMode::kKill: return std::string("Kill");
                             case ExchangeMode::kFailingWrite: return std::string("FailingWrite");
                             case ExchangeMode::kFailingWriteSync: return std::string("FailingWriteSync");
                             }
                             return std::string("Other");
                         });

// The comparison by content that decides what counts as missing, a resend or another duplicate.
TEST(ExchangeCount, CopiesAreComparedWithWhatWasSentByContent) {
    using pavo_exchange::Copy;
    struct Case {
        const char* name;
        std::vector<int> failed;             // failed attempts of sends "a" and "b"
        std::set<std::string> acked;
        std::vector<Copy> held, stored;
        int missing, resends, others;
    };
    const Case cases[] = {
        {"each once", {0, 0}, {"U1", "U2"}, {{"a", "U1"}, {"b", "U2"}}, {{"a", "U1"}, {"b", "U2"}}, 0, 0, 0},
        {"a resend after a lost acknowledgement", {1, 0}, {"U3", "U2"},
         {{"a", "U1"}, {"b", "U2"}, {"a", "U3"}}, {{"a", "U1"}, {"b", "U2"}, {"a", "U3"}}, 0, 1, 0},
        {"a second copy without a failed attempt", {0, 0}, {"U3", "U2"},
         {{"a", "U1"}, {"b", "U2"}, {"a", "U3"}}, {{"a", "U1"}, {"b", "U2"}, {"a", "U3"}}, 0, 0, 1},
        {"one copy stored twice", {0, 0}, {"U1", "U2"}, {{"a", "U1"}, {"b", "U2"}},
         {{"a", "U1"}, {"a", "U1"}, {"b", "U2"}}, 0, 0, 1},
        {"a message not stored", {0, 0}, {"U1", "U2"}, {{"a", "U1"}, {"b", "U2"}}, {{"a", "U1"}}, 1, 0, 0},
        {"a held copy not stored", {1, 0}, {"U3", "U2"}, {{"a", "U1"}, {"b", "U2"}, {"a", "U3"}},
         {{"a", "U3"}, {"b", "U2"}}, 1, 0, 0},
        {"a row the service never held", {0, 0}, {"U1", "U2"}, {{"a", "U1"}, {"b", "U2"}},
         {{"a", "U1"}, {"b", "U2"}, {"b", "U9"}}, 0, 0, 1},
        {"a message never sent", {0, 0}, {"U1", "U2"}, {{"a", "U1"}, {"b", "U2"}},
         {{"a", "U1"}, {"b", "U2"}, {"c", "U7"}}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pavo_exchange::ExchangeReport r;
        pavo_exchange::compareStored({"a", "b"}, c.failed, c.acked, c.held, c.stored, r);
        EXPECT_EQ(r.missing, c.missing);
        EXPECT_EQ(r.resends, c.resends);
        EXPECT_EQ(r.otherDuplicates, c.others);
    }
}

// The receiving user, started by the runs above as a second process.
TEST(ExchangeReceiver, Process) {
    if (!pavo_exchange::isReceiver()) GTEST_SKIP() << "runs only as the receiving process";
    ::_exit(pavo_exchange::runReceiver());
}

}  // namespace
