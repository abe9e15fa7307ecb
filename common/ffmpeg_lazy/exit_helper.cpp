// A program that quits while another thread keeps calling FFmpeg through the
// forwarders, as the app quits while a kit worker still decodes: the worker
// is never joined, so its calls go on while exit() destroys the program's
// statics. Run by ffmpeg_lazy_test; exits 0 when nothing went wrong.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<long> g_calls{0};

// One round of what a decoding worker calls: a frame made and freed, a time stamp rescaled.
void callThroughTheForwarders() {
    AVFrame* frame = av_frame_alloc();
    av_frame_free(&frame);
    if (av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 1000}) != 1000) {
        std::fprintf(stderr, "exit helper: av_rescale_q gave a wrong result\n");
        std::_Exit(2);
    }
    g_calls.fetch_add(1, std::memory_order_release);
}

// Waits until the worker has made `more` further calls (a generous bound: it is never expected).
bool waitForCalls(long more) {
    const long target = g_calls.load(std::memory_order_acquire) + more;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_calls.load(std::memory_order_acquire) < target) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Registered before anything else: runs after every static of the program
// is destroyed, and lets the worker go on calling for a while then.
void afterTheStatics() {
    if (!waitForCalls(1000)) {
        std::fprintf(stderr, "exit helper: the worker stopped calling during exit\n");
        std::_Exit(3);
    }
}

}  // namespace

int main() {
    std::atexit(afterTheStatics);
    std::thread([] {
        for (;;) callThroughTheForwarders();
    }).detach();
    if (!waitForCalls(100)) {
        std::fprintf(stderr, "exit helper: the worker made no calls\n");
        return 4;
    }
    std::exit(0);
}
