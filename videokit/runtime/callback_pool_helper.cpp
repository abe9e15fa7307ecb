// Runs the callback pool through a thread's end in a fresh process, with the
// pool on also under the address sanitizer (which then watches the blocks in
// it). Run by callback_test; exits 0 when every block was handed out once.
//
// A thread-local object made before the thread's first pool use is destroyed
// after the thread's cache: what it allocates and frees then must not touch
// the magazines the thread already handed over.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "videokit_runtime/callback.h"

namespace {

constexpr size_t kBlock = callback_pool_block;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "callback pool helper: %s\n", what);
    std::exit(1);
}

// Blocks the ending thread leaves to the main thread.
std::vector<void*> g_leftBehind;

// Filled and freed at the end of a thread, after the thread's cache is gone.
struct late_user {
    std::vector<void*> held;  // taken while the thread ran, freed at its end
    ~late_user() {
        for (void* b : held) callback_pool_free(b, kBlock);
        std::vector<void*> late;
        for (int i = 0; i < 200; ++i) {
            void* b = callback_pool_alloc(48);
            std::memset(b, 0x5a, 48);
            late.push_back(b);
        }
        // Half freed at once on this thread, half later on the main one.
        for (int i = 0; i < 100; ++i) callback_pool_free(late[i], 48);
        g_leftBehind.assign(late.begin() + 100, late.end());
    }
};
thread_local late_user t_late;

}  // namespace

int main() {
    if (!callback_pool_testing::keep_pool_on()) fail("the pool could not be kept on");
    std::thread([] {
        t_late.held.reserve(8);  // made before the thread's first pool use
        std::vector<void*> blocks;
        for (int i = 0; i < 100; ++i) blocks.push_back(callback_pool_alloc(kBlock));
        for (int i = 0; i < 8; ++i) t_late.held.push_back(callback_pool_alloc(kBlock));
        for (void* b : blocks) callback_pool_free(b, kBlock);
    }).join();
    if (g_leftBehind.size() != 100) fail("the ending thread left the wrong number of blocks");

    // Every block out at the same time is a different one, and every one holds a whole block.
    std::vector<void*> out = g_leftBehind;
    for (int i = 0; i < 3000; ++i) {
        void* b = callback_pool_alloc(kBlock);
        std::memset(b, 0xa5, kBlock);
        out.push_back(b);
    }
    for (void* b : g_leftBehind) std::memset(b, 0xa5, 48);
    std::vector<void*> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) fail("a block was handed out twice");
    for (void* b : g_leftBehind) callback_pool_free(b, 48);
    for (size_t i = g_leftBehind.size(); i < out.size(); ++i) callback_pool_free(out[i], kBlock);
    // Blocks the ending thread allocated and the main thread gave back serve whole-block requests.
    for (int i = 0; i < 3000; ++i) std::memset(out[i] = callback_pool_alloc(kBlock), 0x3c, kBlock);
    for (int i = 0; i < 3000; ++i) callback_pool_free(out[i], kBlock);
    return 0;
}
