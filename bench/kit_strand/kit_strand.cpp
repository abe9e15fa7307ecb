// ./pavo bench kit_strand [--rounds N] [--posts N]
//
// The cost of a call queued through a kit strand, against a raw
// boost::asio::post of a lambda on the Asio strand inside the same kit strand
// (same pool, same worker threads):
//   - a bas::callback<void()> bound to the strand, emitted;
//   - post_call(member, int) on an active object.
// Posts come from this thread and run on a kit worker, in batches: the strand
// is held by a waiting handler while a batch is posted, then let go, so that
// a worker runs the batch in one go. The cost of one call is the CPU time it
// takes on both sides, this thread's and the kit workers' (each worker is
// identified once), divided by the number of calls: other work on the
// machine does not change it, and neither do the moments a worker happens to
// fall asleep between calls. Rounds alternate the order of the two forms
// compared. Printed for information: the wall time per call and the heap
// allocations per call (every thread's operator new, counted by this
// program). Correctness: every call of a measurement runs exactly once.
#include "bench_harness.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <new>
#include <string>

#include "videokit_runtime/kit_setup.h"
#include "videokit_runtime/strand.h"

// ---- heap allocations, counted per thread -------------------------------------------------------------

namespace {

struct alignas(64) AllocSlot {
    std::atomic<uint64_t> count{0};
};
AllocSlot g_allocSlots[256];
std::atomic<int> g_allocThreads{0};
thread_local int t_allocSlot = -1;

void countAllocation() {
    if (t_allocSlot < 0) t_allocSlot = g_allocThreads.fetch_add(1) % 256;
    std::atomic<uint64_t>& c = g_allocSlots[t_allocSlot].count;
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);  // one writer per slot
}

uint64_t allocations() {
    uint64_t n = 0;
    for (const AllocSlot& s : g_allocSlots) n += s.count.load(std::memory_order_relaxed);
    return n;
}

void* allocate(std::size_t n, std::size_t align) {
    countAllocation();
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                                 : std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n, 0); }
void* operator new[](std::size_t n) { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

std::atomic<int64_t> g_done{0};
int64_t g_target = 0;

constexpr int kBatch = 1000;  // calls posted while the strand is held

// Counts one call; the last one of a batch wakes the waiting thread.
void hit() {
    const int64_t n = g_done.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (n % kBatch == 0 || n == g_target) g_done.notify_all();
}

class target_t : public bas::active_object_tt<target_t> {
public:
    void hit_with(int) { hit(); }
};

struct Cost {
    double cpu = 0;          // seconds per call, this thread and the workers
    double wall = 0;         // seconds per call
    double allocations = 0;  // heap allocations per call
};

bench::CpuClock g_clock;  // this thread and the kit workers

// Holds the strand while a batch is posted.
struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, released = false;
};

template <class Post>
Cost measure(kit_asio_strand& strand, int n, Post post) {
    g_done = 0;
    g_target = n;
    const double c0 = g_clock.seconds(), w0 = bench::wall();
    const uint64_t a0 = allocations();
    for (int first = 0; first < n; first += kBatch) {
        Hold hold;
        boost::asio::post(strand, [&hold] {
            std::unique_lock<std::mutex> lock(hold.m);
            hold.holding = true;
            hold.cv.notify_all();
            hold.cv.wait(lock, [&] { return hold.released; });
        });
        {
            std::unique_lock<std::mutex> lock(hold.m);
            hold.cv.wait(lock, [&] { return hold.holding; });
        }
        const int last = std::min(n, first + kBatch);
        for (int i = first; i < last; ++i) post(i);
        {
            std::lock_guard<std::mutex> lock(hold.m);
            hold.released = true;
        }
        hold.cv.notify_all();
        for (int64_t v = g_done.load(); v < last; v = g_done.load()) g_done.wait(v);
    }
    const double c1 = g_clock.seconds(), w1 = bench::wall();
    const uint64_t a1 = allocations();
    bench::gate(g_done.load() == n, "%lld calls ran for %d posts", static_cast<long long>(g_done.load()), n);
    return {(c1 - c0) / n, (w1 - w0) / n, static_cast<double>(a1 - a0) / n};
}

// Adds each kit worker thread to the clock: one task per worker, each held
// until all have started, so that every worker runs exactly one of them.
void identifyWorkers() {
    const int workers = get_asio_svc()->thread_count();
    std::latch all(workers);
    for (int i = 0; i < workers; ++i) {
        boost::asio::post(get_asio_io_service(), [&all] {
            g_clock.addCurrentThread();
            all.arrive_and_wait();
        });
    }
    all.wait();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = bench::roundsFrom(argc, argv);
    int n = 200000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--posts") == 0) n = std::max(1000, std::atoi(argv[i + 1]));
    kit_setup();
    strand_r s;
    s.x_new_instance();
    kit_asio_strand& raw = asio_strand_of(s);
    target_t* obj = target_t::create();
    obj->open(s);
    bas::callback<void()> cb([] { hit(); });
    cb.set_strand(s);
    g_clock.addCurrentThread();
    identifyWorkers();

    std::printf("kit_strand: %d calls per measurement posted from this thread to a kit strand served by %d kit\n"
                "workers, in batches of %d; CPU time of this thread and the workers per call\n",
                n, get_asio_svc()->thread_count(), kBatch);

    auto rawPost = [&](Cost* wall) {
        const Cost c = measure(raw, n, [&](int) { boost::asio::post(raw, [] { hit(); }); });
        if (wall) *wall = c;
        return c.cpu;
    };
    auto callbackPost = [&](Cost* wall) {
        const Cost c = measure(raw, n, [&](int) { cb(); });
        if (wall) *wall = c;
        return c.cpu;
    };
    auto memberPost = [&](Cost* wall) {
        const Cost c = measure(raw, n, [&](int i) { obj->post_call(&target_t::hit_with, i); });
        if (wall) *wall = c;
        return c.cpu;
    };
    rawPost(nullptr);  // warm-up: the pools fill
    callbackPost(nullptr);
    memberPost(nullptr);

    const bench::Goal goal = bench::Goal::AtMost(1.3);
    struct Form {
        const char* title;
        const char* name;
        std::function<double(Cost*)> post;
    };
    for (const Form& form : {Form{"kit callback with a strand against a raw Asio post", "bas::callback<void()> with strand", callbackPost},
                             Form{"post_call against a raw Asio post", "post_call(member, int)", memberPost}}) {
        bench::Comparison c;
        c.title = form.title;
        c.baselineName = "asio::post(strand, lambda)";
        c.subjectName = form.name;
        c.unit = "ns";
        c.scale = 1e9;
        std::vector<double> rawWall, kitWall, rawAllocs, kitAllocs;
        bench::runRounds(
            c, rounds,
            [&] {
                Cost w;
                const double cpu = rawPost(&w);
                rawWall.push_back(w.wall);
                rawAllocs.push_back(w.allocations);
                return cpu;
            },
            [&] {
                Cost w;
                const double cpu = form.post(&w);
                kitWall.push_back(w.wall);
                kitAllocs.push_back(w.allocations);
                return cpu;
            });
        c.print(&goal);
        std::printf("    (for information, medians: wall time per call raw %.1f ns, kit %.1f ns; heap allocations per "
                    "call raw %.3f, kit %.3f)\n",
                    bench::median(rawWall) * 1e9, bench::median(kitWall) * 1e9, bench::median(rawAllocs),
                    bench::median(kitAllocs));
    }
    std::printf("check: every posted call ran exactly once\n");

    cb.release();
    obj->close();
    obj->release();
    s.release();
    return bench::finish();
}
