// The core's connected state against the connection under it.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace pavo_test;

namespace {

class ConnectionStateTest : public ::testing::Test, public CoreFixtureBase {};

// A success that reaches the core after its connection ended (a connect answered at once by a
// connection that was ending) leaves the core not connected and is reported as the end it was,
// so that the application connects again; while the connection lives, the same success connects.
TEST_F(ConnectionStateTest, ASuccessOvertakenByTheEndOfItsConnectionDoesNotConnect) {
    ASSERT_NE(Init(), nullptr);
    Recorder ack;
    im_connect("tok-alice", &ack);
    port_.SetHasConnection(false);
    port_.Answer(0, "alice");
    EXPECT_FALSE(CClientCore::Instance().Connected());
    auto results = ack.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, 30011);

    Recorder again;
    im_connect("tok-alice", &again);
    port_.Answer(0, "alice");
    EXPECT_TRUE(CClientCore::Instance().Connected());
    results = again.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, 0);
    EXPECT_EQ(results[0].text, "alice");
}

}  // namespace
