// Dispatch cost of a call posted through a kit strand, against a raw
// boost::asio::post on a strand of the same pool, in one run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "videokit_runtime/kit_setup.h"
#include "videokit_runtime/strand.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::atomic<int64_t> g_done{0};

class target_t : public bas::active_object_tt<target_t> {
public:
    void hit(int) { g_done.fetch_add(1, std::memory_order_relaxed); }
};

template <class Post>
double run(const char* name, int n, Post post) {
    g_done = 0;
    const auto t0 = clock_type::now();
    for (int i = 0; i < n; ++i) post(i);
    while (g_done.load(std::memory_order_relaxed) < n) std::this_thread::yield();
    const double ns = std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() / n;
    std::printf("%-34s %10.1f ns/op\n", name, ns);
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 200000;
    kit_setup();
    strand_r s;
    s.x_new_instance();
    kit_asio_strand& raw = asio_strand_of(s);
    target_t* obj = target_t::create();
    bas::callback<void()> cb([] { g_done.fetch_add(1, std::memory_order_relaxed); });
    cb.set_strand(s);

    std::printf("%d posts each, %d workers\n", n, get_asio_svc()->thread_count());
    const double base = run("asio::post(strand, lambda)", n, [&](int) {
        boost::asio::post(raw, [] { g_done.fetch_add(1, std::memory_order_relaxed); });
    });
    const double emit = run("bas::callback<void()> with strand", n, [&](int) { cb(); });
    const double call = run("post_call(member, int)", n, [&](int i) { obj->post_call(&target_t::hit, i); });
    std::printf("ratio kit callback / raw asio: %.2f\n", emit / base);
    std::printf("ratio post_call / raw asio:    %.2f\n", call / base);

    cb.release();
    obj->close();
    obj->release();
    s.release();
    return 0;
}
