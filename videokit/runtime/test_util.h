// Helpers shared by the runtime's tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace rt_test {

// Polls pred until it holds or the time is up; answers its last value.
inline bool wait_for(const std::function<bool()>& pred, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace rt_test
