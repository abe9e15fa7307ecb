// The measuring harness every benchmark under bench/ shares.
//
// A benchmark compares a subject (our code) with a baseline (the plain form
// of the same work) measured in the same run. The harness runs both in
// rounds, alternating which one goes first in each round, takes a cost from
// each (lower is better: seconds per operation, CPU seconds per frame, ...),
// and prints, per side, the median and the spread (lowest to highest round)
// and the median of the per-round ratios with its spread. A goal is checked
// on the median ratio and printed as holding or not.
//
// Clocks: work that runs on one thread is timed with that thread's CPU time,
// which a busy machine barely changes (a thread that waits for the processor
// does not accumulate it). Work spread over threads is timed with the summed
// CPU time of the threads doing it (CpuClock), or with wall time where the
// figure is a latency.
//
// Correctness: every benchmark checks what it measured (pictures' digests,
// record counts, frame counts) with gate(); a failed check ends the run with
// exit status 1 before any ratio is printed. finish() returns 0 when every
// goal held and 3 otherwise.
//
// Short run: every benchmark takes --smoke (read by shortRunFrom() first thing
// in main), which runs it once as a test: two rounds of a small workload, every
// correctness check, figures printed but no goal judged (a ratio from so little
// work says nothing), so only a crash or a failed check fails it. The tests
// bench.<name> run each benchmark so; `./pavo bench NAME` runs it in full.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

// ---- clocks ------------------------------------------------------------------------------------------

inline double secondsOf(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
// CPU seconds of the calling thread.
inline double threadCpu() { return secondsOf(CLOCK_THREAD_CPUTIME_ID); }
// CPU seconds of the whole process (every thread).
inline double processCpu() { return secondsOf(CLOCK_PROCESS_CPUTIME_ID); }
// Monotonic wall-clock seconds.
inline double wall() { return secondsOf(CLOCK_MONOTONIC); }

// The summed CPU time of a set of threads. Threads join by calling
// addCurrentThread() on themselves; read it only while they all live.
class CpuClock {
public:
    void addCurrentThread() {
        clockid_t id;
        if (pthread_getcpuclockid(pthread_self(), &id) != 0) return;
        std::lock_guard<std::mutex> lock(m_);
        clocks_.push_back(id);
    }
    // A thread of this process by its kernel id (see threadIds()).
    void addThread(pid_t tid) {
        // The kernel's clock of one thread: ~tid << 3 | per-thread | scheduler time.
        const clockid_t id = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
        std::lock_guard<std::mutex> lock(m_);
        clocks_.push_back(id);
    }
    double seconds() const {
        std::lock_guard<std::mutex> lock(m_);
        double sum = 0;
        for (clockid_t id : clocks_) sum += secondsOf(id);
        return sum;
    }
    std::size_t threads() const {
        std::lock_guard<std::mutex> lock(m_);
        return clocks_.size();
    }

private:
    mutable std::mutex m_;
    std::vector<clockid_t> clocks_;
};

// Keeps this thread, and every thread it starts from now on, on the one CPU
// it runs on (call it first thing in main). Work that hops between threads
// then costs no cross-CPU wake-ups, whose price on a virtual machine depends
// on where the scheduler happened to put each thread; the CPU time of such
// work becomes repeatable. Returns the CPU, or -1 when it could not pin.
inline int pinToOneCpu() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// The kernel ids of this process's threads now; the difference of two calls
// names the threads started in between (to add them to a CpuClock).
inline std::vector<pid_t> threadIds() {
    std::vector<pid_t> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
        closedir(d);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}
inline std::vector<pid_t> threadsStartedSince(const std::vector<pid_t>& before) {
    std::vector<pid_t> now = threadIds(), started;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(started));
    return started;
}

// ---- statistics --------------------------------------------------------------------------------------

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
inline double lowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
inline double highest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
// The value at fraction p (0..1) of the sorted samples (nearest rank).
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// ---- output and checks -----------------------------------------------------------------------------

inline bool& allGoalsHeld() {
    static bool held = true;
    return held;
}

// True in a short run (--smoke): the benchmark runs a small workload, every
// check still ends the run on a failure, and no goal is judged.
inline bool& shortRun() {
    static bool on = false;
    return on;
}

// Reads --smoke from the command line and takes it out of argv (argc shrinks),
// so that a benchmark's own arguments read as they do in a full run. Call it
// first thing in main, before anything else reads argv.
inline bool shortRunFrom(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--smoke")
            shortRun() = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return shortRun();
}

// Ends the run with status 1 when `ok` is false: a benchmark that measured the wrong thing says so.
inline void gate(bool ok, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void gate(bool ok, const char* format, ...) {
    if (ok) return;
    std::fflush(stdout);
    std::fprintf(stderr, "correctness check failed: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

// 0 when every goal held, 3 otherwise; 0 in a short run, which judges none.
inline int finish() {
    if (shortRun())
        std::printf("short run: every check passed, no goal judged\n");
    else
        std::printf("%s\n", allGoalsHeld() ? "all goals hold" : "A GOAL DOES NOT HOLD");
    std::fflush(stdout);
    return shortRun() || allGoalsHeld() ? 0 : 3;
}

// ---- comparisons -----------------------------------------------------------------------------------

// How the ratio of a comparison reads.
enum class Ratio {
    SubjectCost,   // subject cost / baseline cost: "the subject costs N times the baseline"
    SubjectSpeed,  // baseline cost / subject cost: "the subject runs at N times the baseline's rate"
};

struct Goal {
    bool atMost = true;  // the median ratio must be <= limit (else >= limit)
    double limit = 0;
    static Goal AtMost(double limit) { return {true, limit}; }
    static Goal AtLeast(double limit) { return {false, limit}; }
    bool holds(double ratio) const { return atMost ? ratio <= limit : ratio >= limit; }
};

// Per-round costs of the two sides of one comparison and their ratios.
struct Comparison {
    std::string title;
    std::string baselineName, subjectName;
    std::string unit = "ms";   // the unit the costs are printed in
    double scale = 1e3;        // costs are multiplied by this for printing (seconds -> ms)
    Ratio ratioKind = Ratio::SubjectCost;
    std::vector<double> baseline, subject, ratios;

    void add(double baselineCost, double subjectCost) {
        baseline.push_back(baselineCost);
        subject.push_back(subjectCost);
        const double r = ratioKind == Ratio::SubjectCost ? (baselineCost > 0 ? subjectCost / baselineCost : 0)
                                                         : (subjectCost > 0 ? baselineCost / subjectCost : 0);
        ratios.push_back(r);
    }
    double ratio() const { return median(ratios); }

    // Prints both sides and the ratio; with a goal, checks it on the median ratio
    // (in a short run the goal is printed, not judged).
    void print(const Goal* goal = nullptr) const {
        std::printf("  %s\n", title.c_str());
        auto side = [&](const char* role, const std::string& name, const std::vector<double>& v) {
            std::printf("    %-8s %-40s median %9.3f %-2s  spread %9.3f .. %-9.3f middle half %9.3f .. %.3f\n", role,
                        name.c_str(), median(v) * scale, unit.c_str(), lowest(v) * scale, highest(v) * scale,
                        percentile(v, 0.25) * scale, percentile(v, 0.75) * scale);
        };
        side("baseline", baselineName, baseline);
        side("subject", subjectName, subject);
        const char* reads = ratioKind == Ratio::SubjectCost ? "subject cost / baseline cost" : "subject rate / baseline rate";
        std::printf("    %-8s %-40s median %9.2f x   spread %9.2f .. %-9.2f middle half %9.2f .. %.2f  (%zu rounds, "
                    "order alternating)\n",
                    "ratio", reads, ratio(), lowest(ratios), highest(ratios), percentile(ratios, 0.25),
                    percentile(ratios, 0.75), ratios.size());
        if (goal && shortRun()) {
            std::printf("    goal     ratio %s %.2f: not judged in a short run\n", goal->atMost ? "<=" : ">=",
                        goal->limit);
        } else if (goal) {
            const bool ok = goal->holds(ratio());
            if (!ok) allGoalsHeld() = false;
            std::printf("    goal     ratio %s %.2f: %s\n", goal->atMost ? "<=" : ">=", goal->limit,
                        ok ? "holds" : "DOES NOT HOLD");
        }
        std::fflush(stdout);
    }
};

// Runs `rounds` rounds of the two measurements: the baseline first in even
// rounds, the subject first in odd ones. Each function returns the cost of
// one measurement (lower is better). `each` runs after both sides of a round.
inline void runRounds(Comparison& c, int rounds, const std::function<double()>& baseline,
                      const std::function<double()>& subject, const std::function<void(int)>& each = {}) {
    for (int r = 0; r < rounds; ++r) {
        double b, s;
        if (r % 2 == 0) {
            b = baseline();
            s = subject();
        } else {
            s = subject();
            b = baseline();
        }
        c.add(b, s);
        if (each) each(r);
    }
}

// Rounds of a short run: two, so that each side goes first once.
constexpr int kShortRunRounds = 2;

// The number of rounds from the command line (--rounds N), at least 7; in a
// short run, two (--rounds 1 makes it one).
inline int roundsFrom(int argc, char** argv, int fallback = 9) {
    int rounds = shortRun() ? kShortRunRounds : fallback;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
    return shortRun() ? std::clamp(rounds, 1, kShortRunRounds) : std::max(7, rounds);
}

// Runs f `count` times and returns the calling thread's CPU seconds per run.
template <class F>
double threadCpuPerRun(int count, F&& f) {
    const double t0 = threadCpu();
    for (int i = 0; i < count; ++i) f();
    return (threadCpu() - t0) / count;
}

}  // namespace bench
