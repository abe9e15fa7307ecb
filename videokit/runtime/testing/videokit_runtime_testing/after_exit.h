// Whether what the kit's threads read outlives the program's statics: those
// threads are never joined, and one may still read while exit() destroys them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace kit_test {

namespace detail {
inline bool (*g_after_exit_check)() = nullptr;
inline void run_after_exit_check() { std::_Exit(g_after_exit_check && g_after_exit_check() ? 0 : 3); }
}  // namespace detail

// In a child (the test program run again for this test alone): registers
// `check` to run at exit before anything else, so that it runs after every
// static made since is destroyed; calls `use`, whose first reads make those
// statics, and exits. The child ends with 0 when `check` held.
inline void expect_readable_after_exit(void (*use)(), bool (*check)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            detail::g_after_exit_check = check;
            std::atexit(detail::run_after_exit_check);
            use();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace kit_test
