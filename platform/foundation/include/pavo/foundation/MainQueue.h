// Work handed to the Qt main thread, and serial queues on worker threads.
#pragma once

#include <QString>

#include <functional>

namespace pavo {

class MainQueue {
public:
    // Runs `fn` on the main thread from its event loop (never inline, even
    // when called on the main thread).
    static void post(std::function<void()> fn);
    // Runs `fn` inline when already on the main thread, else posts it.
    static void runOrPost(std::function<void()> fn);
    static bool isMainThread();
    // Runs what was posted so far (main thread only). For tests.
    static void drain();
};

}  // namespace pavo
