// ./pavo bench kit_strand [--rounds N] [--posts N] [--smoke]
//
// The cost of a call queued through a kit strand, against a raw
// boost::asio::post of a lambda on the Asio strand inside the same kit strand
// (same pool, same worker threads):
//   - a bas::callback<void()> bound to the strand, emitted;
//   - post_call(member, int) on an active object.
// Posts come from this thread and run on a kit worker, in batches: the strand
// is held by a waiting handler while a batch is posted, then let go, so that
// a worker runs the batch in one go. Two more cases of post_call:
//   - idle: one call at a time to an idle strand, each waited for before the
//     next, so that every post wakes a sleeping worker (the raw post does the
//     same on the same idle strand); this thread and the workers are kept on
//     one CPU meanwhile, so that a wake-up costs the same in every round;
//   - contended: four threads post larger batches together to the one
//     object, so that they contend for its strand guard (the raw posts contend
//     for the Asio strand's lock).
// The cost of one call is the CPU time it takes on every side, this thread's,
// the posting threads' and the kit workers' (each worker is identified once),
// divided by the number of calls: other work on the machine does not change
// it, and neither do the moments a worker happens to fall asleep between
// calls. Rounds alternate the order of the two forms compared. Printed for
// information: the wall time per call and the heap allocations per call
// (every thread's operator new, counted by this program). Correctness: every
// call of a measurement runs exactly once. A short run (--smoke) posts 20 000
// calls per measurement.
#include "bench_harness.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <new>
#include <string>
#include <thread>
#include <vector>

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

// Calls run so far; an int, whose wait sleeps on the counter itself (a futex).
std::atomic<int> g_done{0};
int g_target = 0;
bool g_wakeEach = false;  // idle case: every call wakes the waiting thread

constexpr int kBatch = 1000;              // calls posted while the strand is held
constexpr int kPosters = 4;               // threads of the contended case
constexpr int kPostersBatch = 20 * kBatch;  // their batches: waking them costs little per call

// Counts one call; the last one of a batch wakes the waiting thread.
void hit() {
    const int n = g_done.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (g_wakeEach || n % kBatch == 0 || n == g_target) g_done.notify_all();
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

Cost costSince(int n, double c0, double w0, uint64_t a0) {
    const double c1 = g_clock.seconds(), w1 = bench::wall();
    const uint64_t a1 = allocations();
    bench::gate(g_done.load() == n, "%lld calls ran for %d posts", static_cast<long long>(g_done.load()), n);
    return {(c1 - c0) / n, (w1 - w0) / n, static_cast<double>(a1 - a0) / n};
}

// Calls post(i) for every call of a batch [first, last).
template <class Post>
void postEach(Post& post, int first, int last) {
    for (int i = first; i < last; ++i) post(i);
}

// Batches of `batch` calls (a multiple of kBatch) posted while the strand is
// held; postBatch(first, last) posts one.
template <class PostBatch>
Cost measureBatches(kit_asio_strand& strand, int n, int batch, PostBatch postBatch) {
    g_done = 0;
    g_target = n;
    g_wakeEach = false;
    const double c0 = g_clock.seconds(), w0 = bench::wall();
    const uint64_t a0 = allocations();
    for (int first = 0; first < n; first += batch) {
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
        const int last = std::min(n, first + batch);
        postBatch(first, last);
        {
            std::lock_guard<std::mutex> lock(hold.m);
            hold.released = true;
        }
        hold.cv.notify_all();
        for (int v = g_done.load(); v < last; v = g_done.load()) g_done.wait(v);
    }
    return costSince(n, c0, w0, a0);
}

template <class Post>
Cost measure(kit_asio_strand& strand, int n, Post post) {
    return measureBatches(strand, n, kBatch, [&](int first, int last) { postEach(post, first, last); });
}

std::vector<pid_t> g_workerTids;  // the kit workers' kernel ids

// Keeps this thread and the kit workers on the one CPU this thread runs on
// while it lives. A wake-up between threads on different CPUs costs what the
// (virtual) machine makes of the interrupt between them, which depends on
// what else runs on it and swings tenfold from one round to the next; on one
// CPU a wake-up costs the same every time.
class OnOneCpu {
public:
    OnOneCpu() {
        threads_.push_back(0);  // this thread
        threads_.insert(threads_.end(), g_workerTids.begin(), g_workerTids.end());
        const int cpu = sched_getcpu();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu < 0 ? 0 : cpu, &one);
        for (pid_t t : threads_) {
            cpu_set_t before;
            CPU_ZERO(&before);
            sched_getaffinity(t, sizeof before, &before);
            saved_.push_back(before);
            sched_setaffinity(t, sizeof one, &one);
        }
    }
    ~OnOneCpu() {
        for (std::size_t i = 0; i < threads_.size(); ++i) sched_setaffinity(threads_[i], sizeof saved_[i], &saved_[i]);
    }

private:
    std::vector<pid_t> threads_;
    std::vector<cpu_set_t> saved_;
};

// One call at a time to the idle strand, each run before the next is posted.
template <class Post>
Cost measureIdle(int n, Post post) {
    OnOneCpu pinned;
    g_done = 0;
    g_target = n;
    g_wakeEach = true;
    const double c0 = g_clock.seconds(), w0 = bench::wall();
    const uint64_t a0 = allocations();
    for (int i = 0; i < n; ++i) {
        post(i);
        for (int v = g_done.load(); v <= i; v = g_done.load()) g_done.wait(v);
    }
    const Cost c = costSince(n, c0, w0, a0);
    g_wakeEach = false;
    return c;
}

// Threads that post one batch together: each its share of [first, last).
class Posters {
public:
    Posters() {
        for (int t = 0; t < kPosters; ++t) threads_.emplace_back([this, t] { run(t); });
        for (int v = ready_.load(); v < kPosters; v = ready_.load()) ready_.wait(v);
    }
    ~Posters() {
        job_ = nullptr;
        start(0, 0);
        for (auto& t : threads_) t.join();
    }
    // Posts calls first..last-1 with post(i), split between the threads; returns when all are posted.
    void postBatch(const std::function<void(int)>& post, int first, int last) {
        job_ = &post;
        start(first, last);
        for (int v = posted_.load(); v < kPosters; v = posted_.load()) posted_.wait(v);
    }

private:
    void start(int first, int last) {
        first_ = first;
        last_ = last;
        posted_ = 0;
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
    }
    void run(int t) {
        g_clock.addCurrentThread();
        int seen = 0;
        ready_.fetch_add(1);
        ready_.notify_all();
        for (;;) {
            int v = generation_.load(std::memory_order_acquire);
            for (; v == seen; v = generation_.load(std::memory_order_acquire)) generation_.wait(v);
            seen = v;
            if (!job_) return;
            const int count = last_ - first_;
            const int from = first_ + count * t / kPosters, to = first_ + count * (t + 1) / kPosters;
            for (int i = from; i < to; ++i) (*job_)(i);
            posted_.fetch_add(1, std::memory_order_acq_rel);
            posted_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    const std::function<void(int)>* job_ = nullptr;
    int first_ = 0, last_ = 0;
    std::atomic<int> generation_{0}, posted_{0}, ready_{0};
};

// Adds each kit worker thread to the clock and notes its id: one task per
// worker, each held until all have started, so that every worker runs exactly
// one of them.
void identifyWorkers() {
    const int workers = get_asio_svc()->thread_count();
    std::latch all(workers);
    std::mutex m;
    for (int i = 0; i < workers; ++i) {
        boost::asio::post(get_asio_io_service(), [&all, &m] {
            g_clock.addCurrentThread();
            {
                std::lock_guard lock(m);
                g_workerTids.push_back(gettid());
            }
            all.arrive_and_wait();
        });
    }
    all.wait();
}

}  // namespace

int main(int argc, char** argv) {
    bench::shortRunFrom(argc, argv);
    const int rounds = bench::roundsFrom(argc, argv);
    int n = bench::shortRun() ? kPostersBatch : 200000;  // a short run: one batch of the contended case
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
    Posters posters;
    const int idleCalls = std::max(1000, n / 10);  // each one wakes a worker: far slower

    std::printf("kit_strand: %d calls per measurement posted to a kit strand served by %d kit workers, in batches\n"
                "of %d from this thread or of %d from %d threads together, or %d calls one at a time to the idle\n"
                "strand; CPU time of every thread involved per call\n",
                n, get_asio_svc()->thread_count(), kBatch, kPostersBatch, kPosters, idleCalls);

    auto take = [](Cost c, Cost* wall) {
        if (wall) *wall = c;
        return c.cpu;
    };
    const std::function<void(int)> rawOne = [&](int) { boost::asio::post(raw, [] { hit(); }); };
    const std::function<void(int)> memberOne = [&](int i) { obj->post_call(&target_t::hit_with, i); };
    auto rawPost = [&](Cost* wall) { return take(measure(raw, n, rawOne), wall); };
    auto callbackPost = [&](Cost* wall) { return take(measure(raw, n, [&](int) { cb(); }), wall); };
    auto memberPost = [&](Cost* wall) { return take(measure(raw, n, memberOne), wall); };
    auto rawIdle = [&](Cost* wall) { return take(measureIdle(idleCalls, rawOne), wall); };
    auto memberIdle = [&](Cost* wall) { return take(measureIdle(idleCalls, memberOne), wall); };
    auto contended = [&](const std::function<void(int)>& one) {
        return measureBatches(raw, n, kPostersBatch, [&](int first, int last) { posters.postBatch(one, first, last); });
    };
    auto rawContended = [&](Cost* wall) { return take(contended(rawOne), wall); };
    auto memberContended = [&](Cost* wall) { return take(contended(memberOne), wall); };
    rawPost(nullptr);  // warm-up: the pools fill
    callbackPost(nullptr);
    memberPost(nullptr);
    rawContended(nullptr);
    memberContended(nullptr);

    const bench::Goal goal = bench::Goal::AtMost(1.3);
    struct Form {
        const char* title;
        const char* baselineName;
        const char* name;
        std::function<double(Cost*)> baseline, post;
    };
    const char* const rawName = "asio::post(strand, lambda)";
    for (const Form& form :
         {Form{"kit callback with a strand against a raw Asio post", rawName, "bas::callback<void()> with strand",
               rawPost, callbackPost},
          Form{"post_call against a raw Asio post", rawName, "post_call(member, int)", rawPost, memberPost},
          Form{"one call at a time to the idle strand, each waking a worker", rawName, "post_call(member, int)",
               rawIdle, memberIdle},
          Form{"four threads posting to one strand together", "asio::post(strand, lambda), 4 threads",
               "post_call(member, int), 4 threads", rawContended, memberContended}}) {
        bench::Comparison c;
        c.title = form.title;
        c.baselineName = form.baselineName;
        c.subjectName = form.name;
        c.unit = "ns";
        c.scale = 1e9;
        std::vector<double> rawWall, kitWall, rawAllocs, kitAllocs;
        bench::runRounds(
            c, rounds,
            [&] {
                Cost w;
                const double cpu = form.baseline(&w);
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
