// im_exchange [messages] [drop one in N] [seed] [kills] [failing write one in N] [--smoke]: messages
// from one user to another through the messaging peer, which closes a connection on about one client
// packet in N (defaults: 10,000 messages, one in 16, about a thousand drops per run), in five
// runs: "drop" (the receiver synchronises on the service's notices), "push" (the service pushes
// each message and the receiver acknowledges it once stored), "kill" (as push, with the receiving
// process killed and started again; a tenth of the messages), "failing-write" (as push, with the
// receiver's store writes and syncs failing at random; a tenth of the messages) and
// "failing-write-sync" (the same as drop). Each run prints what was sent, stored, missing and
// duplicated (resends after a lost acknowledgement apart from any other) and what of the stored
// was delivered, each delivery counted; the tool fails on anything missing, any other duplicate,
// any message handed over twice, or (but for the kill run, which says how many) anything stored
// and not delivered. With --smoke (a short run), the defaults are 200 messages and 1 kill, and the
// kill and failing-write runs take as many messages as the others: a tenth would leave them a
// fault or two.
//
// A run that passes proves little if its faults never happened, so each run also counts the faults
// that did happen, as seen where they happen, and fails when a kind falls short of its minimum:
//   drops         connections the service closed (its own count, taken as it closes them);
//   kills         receiving processes that started and never reached their end (each receiver
//                 notes both in a tally file the tool hands it through the environment);
//   failed writes store writes and syncs the receiver's file layer failed (the receiver's count).
// The minimums (see faultMinimums) are set from the run's figures with a wide margin; a kind the
// command line switches off (0) has none.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "exchange_scenario.h"

namespace {

using pavo_exchange::ExchangeMode;

// Where the receivers note that they started ("S") and that they reached their end ("E"); the
// tool sets it before each run, and every receiver it starts inherits it.
constexpr const char* kTallyEnv = "PAVO_IM_EXCHANGE_TALLY";

void noteInTally(const char* path, char what) {
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    const char line[2] = {what, '\n'};
    (void)!::write(fd, line, sizeof line);  // one short append: whole, whatever else writes
    ::close(fd);
}

// The receivers of one run: how many started and how many reached their end.
class Tally {
public:
    Tally() {
        std::string tmpl = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/pavo-tally-XXXXXX");
        const int fd = ::mkstemp(tmpl.data());
        if (fd >= 0) {
            ::close(fd);
            path_ = tmpl;
            ::setenv(kTallyEnv, path_.c_str(), 1);
        }
    }
    ~Tally() {
        ::unsetenv(kTallyEnv);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    bool Ready() const { return !path_.empty(); }
    void Read(int& started, int& ended) const {
        started = ended = 0;
        FILE* in = std::fopen(path_.c_str(), "r");
        if (!in) return;
        for (int c; (c = std::fgetc(in)) != EOF;) {
            started += c == 'S';
            ended += c == 'E';
        }
        std::fclose(in);
    }

private:
    std::string path_;
};

struct Fault {
    const char* kind;
    std::uint64_t seen;
    std::uint64_t minimum;
};

// The least of each kind of fault a run must see. Every message is at least one client packet
// (its publish), each closing the line with a 1-in-N chance, so a run sees about messages / N drops
// or more; a quarter of that is asked for. Every kill asked for must land. The file layer fails one
// write or sync in each run of N it makes, and a message stored is several of them; but a receiver
// that synchronises writes little while the sender runs, and its failures hardly grow with the
// rate (200 messages: 8 or 9 at one in 10, 7 or 8 at one in 40, 5 at one in 160): one failed write
// per 2N messages is asked for, N taken as at least 40.
std::vector<Fault> faultMinimums(const pavo_exchange::ExchangeConfig& config) {
    std::vector<Fault> faults;
    if (config.dropOneIn > 0)
        faults.push_back({"drops", 0, std::max<std::uint64_t>(1, config.messages / (4 * config.dropOneIn))});
    if (config.mode == ExchangeMode::kKill && config.kills > 0)
        faults.push_back({"kills", 0, static_cast<std::uint64_t>(config.kills)});
    if (pavo_exchange::failsWrites(config.mode) && config.failWriteOneIn > 0)
        faults.push_back({"failed writes", 0,
                          std::max<std::uint64_t>(1, config.messages / (2 * std::max(config.failWriteOneIn, 40u)))});
    return faults;
}

}  // namespace

int main(int argc, char** argv) {
    if (pavo_exchange::isReceiver()) {
        const char* tally = std::getenv(kTallyEnv);
        noteInTally(tally, 'S');
        const int status = pavo_exchange::runReceiver();
        if (status == 0) noteInTally(tally, 'E');
        return status;
    }
    const bool smoke = bench::shortRunFrom(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : smoke ? 200 : 10000;
    const auto dropOneIn = static_cast<std::uint32_t>(argc > 2 ? std::atoi(argv[2]) : 16);
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    const int kills = argc > 4 ? std::atoi(argv[4]) : smoke ? 1 : 40;
    const auto failOneIn = static_cast<std::uint32_t>(argc > 5 ? std::atoi(argv[5]) : 40);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;

    bool ok = true;
    std::uint64_t drops = 0;
    int lost = 0;
    std::string shortfalls;
    for (ExchangeMode mode : {ExchangeMode::kDrop, ExchangeMode::kPush, ExchangeMode::kKill, ExchangeMode::kFailingWrite,
                              ExchangeMode::kFailingWriteSync}) {
        pavo_exchange::ExchangeConfig config;
        config.mode = mode;
        const bool small = mode == ExchangeMode::kKill || pavo_exchange::failsWrites(mode);
        config.messages = small && !smoke ? std::max(1, messages / 10) : messages;
        config.dropOneIn = dropOneIn;
        config.seed = seed;
        config.kills = mode == ExchangeMode::kKill ? kills : 0;
        config.failWriteOneIn = pavo_exchange::failsWrites(mode) ? failOneIn : 0;
        config.timeoutSeconds = 1800;
        config.receiverCommand = {std::string(self, static_cast<std::size_t>(n))};
        const Tally tally;
        bench::gate(tally.Ready(), "%s: cannot make the receivers' tally file", pavo_exchange::modeName(mode));
        const auto r = pavo_exchange::runExchange(config);
        std::printf("%s", pavo_exchange::describe(config, r).c_str());
        std::printf("  %.0f messages/s end to end\n", r.seconds > 0 ? r.acknowledged / r.seconds : 0.0);

        int started = 0, ended = 0;
        tally.Read(started, ended);
        std::vector<Fault> faults = faultMinimums(config);
        std::string seen;
        for (Fault& f : faults) {
            const std::string kind = f.kind;
            if (kind == "drops") f.seen = r.drops;
            if (kind == "kills") f.seen = static_cast<std::uint64_t>(std::max(0, started - ended));
            if (kind == "failed writes") f.seen = r.failedWrites;
            const bool enough = f.seen >= f.minimum;
            seen += std::string(seen.empty() ? "" : ", ") + f.kind + " " + std::to_string(f.seen) + " (at least " +
                    std::to_string(f.minimum) + (enough ? ")" : ", TOO FEW)");
            if (!enough) {
                shortfalls += std::string(shortfalls.empty() ? "" : "; ") + pavo_exchange::modeName(mode) + ": " +
                              std::to_string(f.seen) + " " + f.kind + ", at least " + std::to_string(f.minimum) +
                              " expected";
            }
        }
        std::printf("  faults seen: %s; receivers started %d, reached their end %d\n",
                    faults.empty() ? "none asked for" : seen.c_str(), started, ended);
        std::fflush(stdout);
        ok = ok && r.ok;
        drops += r.drops;
        lost += r.missing;
    }
    std::printf("all runs: %llu drops, %d missing: %s\n", static_cast<unsigned long long>(drops), lost,
                ok ? "every message stored exactly once (resends apart)" : "FAILED");
    bench::gate(ok, "a message missing, stored twice or handed over twice (see above)");
    bench::gate(shortfalls.empty(), "too few faults happened, the runs proved little: %s", shortfalls.c_str());
    return 0;
}
