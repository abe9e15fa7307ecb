// ./pavo bench app_start [--rounds N] [--smoke]
//
// Start-up of the app: from the moment the process is started to the first
// screen drawn (offscreen), against a minimal Qt Widgets program that opens
// one window of the same size (bench_app_start_window). Both print
// "first-paint WxH CPU" once their first paint is done and quit: the app does
// so under PAVO_EXIT_AFTER_FIRST_PAINT=1.
//
// Two figures per start, in rounds whose order alternates:
//   wall: from just before the process is spawned to the marker on its output;
//   CPU:  the CPU seconds the process has used when it prints the marker
//         (every thread), which other work on the machine barely changes.
// The goal (at most 3x) is checked on both. The app runs with a home folder
// made for this run (its first, uncounted start fills it, so the measured
// starts are a returning user's); a start that prints no marker, a different
// window size or exits with a failure ends the run. A short run (--smoke)
// starts each program twice after the first start.
#include "bench_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Start {
    double wall = 0;  // seconds from spawn to the marker
    double cpu = 0;   // the process's CPU seconds at the marker
    std::string size;
};

// Starts `argv`, reads its output until the marker, then waits for its end.
Start runOnce(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    for (const std::string& e : extraEnv) envText.push_back(e);
    std::vector<char*> env, args;
    for (std::string& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argText = argv;
    for (std::string& a : argText) args.push_back(a.data());
    args.push_back(nullptr);

    int out[2];
    bench::gate(::pipe2(out, O_CLOEXEC) == 0, "pipe: %s", std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devnull, STDERR_FILENO);

    Start start;
    pid_t pid = 0;
    const double t0 = bench::wall();
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(devnull);
    bench::gate(rc == 0, "cannot start %s: %s", args[0], std::strerror(rc));

    std::string text;
    bool marked = false;
    const double limit = t0 + 120;
    while (!marked && bench::wall() < limit) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        const std::size_t at = text.find("first-paint ");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            start.wall = bench::wall() - t0;
            char size[64] = {};
            if (std::sscanf(text.c_str() + at, "first-paint %63s %lf", size, &start.cpu) == 2) {
                start.size = size;
                marked = true;
            }
        }
    }
    if (!marked) ::kill(pid, SIGKILL);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    bench::gate(marked, "%s printed no first-paint marker", args[0]);
    bench::gate(WIFEXITED(status) && WEXITSTATUS(status) == 0, "%s ended with status %d", args[0], status);
    return start;
}

}  // namespace

int main(int argc, char** argv) {
    bench::shortRunFrom(argc, argv);
    const int rounds = bench::roundsFrom(argc, argv);
    char home[] = "/tmp/pavo-bench-app-start-XXXXXX";
    bench::gate(::mkdtemp(home) != nullptr, "cannot make a home folder");
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "PAVO_EXIT_AFTER_FIRST_PAINT=1",
                                          "PAVO_AUDIO=fake", "PAVO_MOVIE=fake"};
    const std::vector<std::string> app = {BENCH_APP_PATH, "--home", home};

    // The first start (not counted) gives the window size for the baseline.
    const Start first = runOnce(app, env);
    const std::vector<std::string> window = {BENCH_WINDOW_PATH, first.size};
    runOnce(window, env);

    std::printf("app_start: process start to the first screen drawn (offscreen, window %s), the app against a\n"
                "minimal Qt Widgets program opening a window of the same size\n",
                first.size.c_str());
    bench::Comparison wall, cpu;
    wall.title = "wall time from spawn to the first paint";
    cpu.title = "CPU time of the process at the first paint (all threads)";
    for (bench::Comparison* c : {&wall, &cpu}) {
        c->baselineName = "minimal Qt Widgets window";
        c->subjectName = "pavonest";
    }
    for (int r = 0; r < rounds; ++r) {
        Start a, b;
        if (r % 2 == 0) {
            b = runOnce(window, env);
            a = runOnce(app, env);
        } else {
            a = runOnce(app, env);
            b = runOnce(window, env);
        }
        bench::gate(a.size == first.size && b.size == first.size, "window sizes %s and %s, expected %s",
                    a.size.c_str(), b.size.c_str(), first.size.c_str());
        wall.add(b.wall, a.wall);
        cpu.add(b.cpu, a.cpu);
    }
    const bench::Goal goal = bench::Goal::AtMost(3.0);
    wall.print(&goal);
    cpu.print(&goal);
    std::printf("check: every start drew a %s window and exited normally\n", first.size.c_str());
    const std::string cmd = std::string("rm -rf '") + home + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "app_start: could not remove %s\n", home);
    return bench::finish();
}
