// Connection policies: which login outcomes of the direct, traversal and relay
// methods reach the device proxy, and whether more may follow.
#pragma once

#include <cstdint>

class connect_policy_t {
public:
    virtual ~connect_policy_t() = default;
    // Decides for one outcome (error 0 = succeeded) of connection type 1, 2 or 3.
    // May set *more_may_follow to 0; returns true when the outcome is reported.
    virtual bool should_callback(int error, int type, int32_t* more_may_follow) = 0;

    void set_should_ret(int count) {
        if (expected_count_ == 0) expected_count_ = count;
    }
    void set_ret_count(int count) { received_count_ = count; }
    void set_status(int type, bool succeeded);

    int32_t direct_status() const { return direct_status_; }
    int32_t traversal_status() const { return traversal_status_; }
    int32_t relay_status() const { return relay_status_; }
    int32_t expected_count() const { return expected_count_; }
    int32_t received_count() const { return received_count_; }

protected:
    bool all_in() const { return received_count_ == expected_count_; }

    int32_t direct_status_ = 2;  // 2 pending, 1 succeeded, 0 failed
    int32_t traversal_status_ = 2;
    int32_t relay_status_ = 2;
    int32_t expected_count_ = 0;
    int32_t received_count_ = 0;
};

// Prefers a direct or traversal socket; the relay only when neither succeeds.
class default_connect_policy_t : public connect_policy_t {
public:
    bool should_callback(int error, int type, int32_t* more_may_follow) override;
};

// Prefers the relay.
class relay_first_connect_policy_t : public connect_policy_t {
public:
    bool should_callback(int error, int type, int32_t* more_may_follow) override;
};
