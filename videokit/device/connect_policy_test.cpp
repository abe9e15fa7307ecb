/*
 * Table tests for both connect policies. Each case sets the expected count, feeds outcomes in
 * order, and checks whether each one is reported and what more_may_follow becomes. A last test
 * checks the initial statuses, the expected count, and that an unknown type leaves the statuses
 * alone.
 */
#include "videokit_device/connect_policy.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// One outcome handled the way the login handles it: status first, then the decision.
struct Step {
    // 1 is direct, 2 traversal and 3 relay; any other number is an unknown type.
    int type;
    // Sets both the status recorded for the type and whether the outcome is judged as a success.
    bool ok;
    int received;   // received count when the outcome is handled
    bool reported;
    int32_t more;   // more_may_follow after the call (starts at 1)
};

// Follows the order used by authenticate_t: received count, then status, then decision. more
// starts at 1 on every step, so a 0 shows that this particular step stopped the reporting.
void run(connect_policy_t& p, int expected, std::initializer_list<Step> steps, const char* name) {
    p.set_should_ret(expected);
    int i = 0;
    for (const Step& s : steps) {
        p.set_ret_count(s.received);
        p.set_status(s.type, s.ok);
        int32_t more = 1;
        // A successful step passes error 0, a failed one a nonzero error.
        EXPECT_EQ(p.should_callback(s.ok ? 0 : 61, s.type, &more), s.reported) << name << " step " << i;
        EXPECT_EQ(more, s.more) << name << " step " << i;
        ++i;
    }
}

TEST(ConnectPolicyTest, DefaultPolicyTable) {
    struct Case {
        const char* name;
        int expected;
        std::initializer_list<Step> steps;
    };
    // Received counts need not follow the step number. In the fourth case relay is handled with 2
    // of 3 received, so not all outcomes are in, yet a relay success after both others failed is
    // still reported and stops further reports.
    const Case cases[] = {
        {"direct first, later traversal and relay dropped", 3,
         {{1, true, 1, true, 0}, {2, true, 2, false, 1}, {3, true, 3, false, 0}}},
        {"direct and traversal fail, relay pending, relay fails last", 3,
         {{1, false, 1, false, 1}, {2, false, 2, false, 1}, {3, false, 3, true, 0}}},
        {"relay first while others pending keeps more", 3, {{3, true, 1, true, 1}}},
        {"relay succeeds after both failed stops", 3,
         {{1, false, 1, false, 1}, {2, false, 2, false, 1}, {3, true, 2, true, 0}}},
        {"direct fails after traversal failed and relay decided", 3,
         {{2, false, 1, false, 1}, {3, false, 2, false, 1}, {1, false, 2, true, 0}}},
        {"traversal reported again when all are in", 2, {{1, true, 1, true, 0}, {2, true, 2, true, 0}}},
        {"traversal succeeded while direct succeeded, not all in", 3, {{1, true, 1, true, 0}, {2, true, 2, false, 1}}},
        {"relay dropped when all in and direct succeeded", 3,
         {{1, true, 1, true, 0}, {2, false, 2, false, 1}, {3, false, 3, false, 0}}},
        {"relay alone", 1, {{3, true, 1, true, 0}}},
        {"relay failure alone reported when all in", 1, {{3, false, 1, true, 0}}},
        {"relay failure not all in dropped", 3, {{3, false, 1, false, 1}}},
        {"unknown type dropped, stops when all in", 1, {{4, true, 1, false, 0}}},
        {"unknown type dropped, not all in", 2, {{4, true, 1, false, 1}}},
    };
    for (const Case& c : cases) {
        default_connect_policy_t p;
        run(p, c.expected, c.steps, c.name);
    }
}

TEST(ConnectPolicyTest, RelayFirstPolicyTable) {
    struct Case {
        const char* name;
        int expected;
        std::initializer_list<Step> steps;
    };
    const Case cases[] = {
        {"relay first stops, later direct dropped", 3, {{3, true, 1, true, 0}, {1, true, 2, false, 1}}},
        {"direct dropped after relay success also when all in", 2, {{3, true, 1, true, 0}, {1, true, 2, false, 0}}},
        {"direct failure after relay failure all in reported", 2, {{3, false, 1, false, 1}, {1, false, 2, true, 0}}},
        {"direct success relay pending reported, more kept", 3, {{1, true, 1, true, 1}}},
        {"direct success relay failed stops", 3, {{3, false, 1, false, 1}, {1, true, 2, true, 0}}},
        {"traversal success after direct success dropped", 3, {{1, true, 1, true, 1}, {2, true, 2, false, 1}}},
        {"direct failure not all in dropped", 3, {{1, false, 1, false, 1}}},
        {"relay failure reported when all in", 1, {{3, false, 1, true, 0}}},
        {"unknown type", 1, {{7, false, 1, false, 0}}},
    };
    for (const Case& c : cases) {
        relay_first_connect_policy_t p;
        run(p, c.expected, c.steps, c.name);
    }
}

TEST(ConnectPolicyTest, CountsAndStatuses) {
    default_connect_policy_t p;
    // Every status starts at 2, undecided.
    EXPECT_EQ(p.direct_status(), 2);
    EXPECT_EQ(p.traversal_status(), 2);
    EXPECT_EQ(p.relay_status(), 2);
    p.set_should_ret(3);
    p.set_should_ret(1);
    // The second, smaller expected count does not replace the first.
    EXPECT_EQ(p.expected_count(), 3);
    // Type 4 matches no method, so no status changes.
    p.set_status(4, true);
    EXPECT_EQ(p.direct_status(), 2);
    EXPECT_EQ(p.traversal_status(), 2);
    EXPECT_EQ(p.relay_status(), 2);
    p.set_status(2, false);
    EXPECT_EQ(p.traversal_status(), 0);
    p.set_status(2, true);
    EXPECT_EQ(p.traversal_status(), 1);
}

}  // namespace
