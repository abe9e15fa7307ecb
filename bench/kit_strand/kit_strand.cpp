// Dispatch cost of a call posted through a kit strand, against a raw
// boost::asio::post on a strand of the same pool, in one run.
//
// Posts come from the main thread and run on a worker. The raw form's Asio
// record is a heap block each time (Asio recycles only on its own threads);
// the kit forms take theirs from the callback pool, so on a loaded machine
// they often come out below 1.0.
#include <algorithm>
#include <atomic>
#include <vector>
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
double run(const char* name, int n, Post post, bool print = true) {
    g_done = 0;
    const auto t0 = clock_type::now();
    for (int i = 0; i < n; ++i) post(i);
    while (g_done.load(std::memory_order_relaxed) < n) std::this_thread::yield();
    const double ns = std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() / n;
    if (print) std::printf("%-34s %10.1f ns/op\n", name, ns);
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

    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::printf("%d posts each, %d rounds, %d workers\n", n, rounds, get_asio_svc()->thread_count());
    // Each round runs the three forms back to back, so load changes on the
    // machine hit all three alike; the medians of the per-round ratios are printed.
    std::vector<double> base, emit, call, r_emit, r_call;
    for (int r = 0; r < rounds; ++r) {
        const bool last = r + 1 == rounds;
        base.push_back(run("asio::post(strand, lambda)", n, [&](int) {
            boost::asio::post(raw, [] { g_done.fetch_add(1, std::memory_order_relaxed); });
        }, last));
        emit.push_back(run("bas::callback<void()> with strand", n, [&](int) { cb(); }, last));
        call.push_back(run("post_call(member, int)", n, [&](int i) { obj->post_call(&target_t::hit, i); }, last));
        r_emit.push_back(emit.back() / base.back());
        r_call.push_back(call.back() / base.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("median ns/op: raw %.1f, callback %.1f, post_call %.1f\n", median(base), median(emit), median(call));
    std::printf("ratio kit callback / raw asio: %.2f (median of %d rounds)\n", median(r_emit), rounds);
    std::printf("ratio post_call / raw asio:    %.2f (median of %d rounds)\n", median(r_call), rounds);

    cb.release();
    obj->close();
    obj->release();
    s.release();
    return 0;
}
