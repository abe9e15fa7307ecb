// A two-user exchange through the simulated messaging service, for the tests and the exchange
// benchmark: user "alice" sends to "bob" from this process while the service drops connections
// at random; "bob" runs in a second process (the same program started again), both through the
// core's C-level API. At the end the receiver's store is read and compared, message by message
// (by content), with what was sent, and with what the receiver was handed.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace pavo_exchange {

enum class ExchangeMode {
    kDrop,          // the service announces messages and the receiver synchronises
    kPush,          // the service pushes each message and the receiver acknowledges it once stored
    kKill,          // as kPush, and the receiving process is killed (SIGKILL) and started again
    kFailingWrite,      // as kPush, and the receiver's store writes and syncs fail at random
    kFailingWriteSync,  // as kDrop, and the receiver's store writes and syncs fail at random
};

// True for the runs whose receiver's store fails at random.
bool failsWrites(ExchangeMode mode);

const char* modeName(ExchangeMode mode);

struct ExchangeConfig {
    ExchangeMode mode = ExchangeMode::kDrop;
    int messages = 100;
    std::uint32_t dropOneIn = 0;  // each client packet closes the line with 1/N chance (0: never)
    std::uint64_t seed = 1;
    int timeoutSeconds = 120;
    int kills = 0;                   // kKill: how many times the receiver is killed
    std::uint32_t failWriteOneIn = 0;  // failing writes: each write or sync fails with 1/N chance
    // Command that starts the receiving process (argv); it must end up in runReceiver().
    std::vector<std::string> receiverCommand;
};

struct ExchangeReport {
    bool ok = false;
    std::string error;
    int sent = 0;             // messages sent, each until it was acknowledged
    int acknowledged = 0;     // sends that ended with status 0
    int failedAttempts = 0;   // sends that ended with an error (then sent again)
    int held = 0;             // copies the service holds for the receiver
    int stored = 0;           // rows in the receiver's store
    // Sent messages the receiver's store lacks, and copies the service holds that it lacks.
    int missing = 0;
    // Extra rows of one sent message. A send whose acknowledgement was lost is sent again and
    // the service keeps both copies (the protocol has no id chosen by the sender): such a copy,
    // never acknowledged to the sender, is a resend. Anything else is a fault.
    int resends = 0;
    int otherDuplicates = 0;
    int unknownAcks = 0;      // acknowledged UIds the service does not hold
    int delivered = 0;        // distinct messages handed to the receiver's listener
    int deliveries = 0;       // records handed to the receiver's listener, each counted
    // Records handed over again for a message handed over before. The receiver keeps what it was
    // handed, and a message stored once is handed over once: every one of them is a fault.
    int repeatedDeliveries = 0;
    // Rows of the receiver's store never handed to its listener. Only a killed receiver may leave
    // some: what it had stored but not yet handed over when it was killed is not handed over again.
    int undelivered = 0;
    std::int64_t syncTime = 0;  // the receiver's stored synchronisation time at the end
    // Copies the service holds, sent at or before that time, that the receiver's store lacks: the
    // receiver will never ask for them again.
    int missingBeforeSync = 0;
    std::uint64_t drops = 0;  // connections the service closed
    int kills = 0;            // receiving processes killed
    std::uint64_t failedWrites = 0;  // store writes and syncs that failed in the receiver
    double seconds = 0;
};

// One copy of a message: its content and the UId the service gave it.
struct Copy {
    std::string content, uid;
};

// Compares, message by message, the copies the receiver stored with the messages sent (send i had
// failedBySend[i] failed attempts before it was acknowledged), the UIds acknowledged to the sender
// and the copies the service holds; adds missing, resends and other duplicates to the report.
void compareStored(const std::vector<std::string>& sent, const std::vector<int>& failedBySend,
                   const std::set<std::string>& acked, const std::vector<Copy>& held, const std::vector<Copy>& stored,
                   ExchangeReport& report);

// Runs the whole exchange (service, sender here, receiver as a child process). ok: no error,
// every send acknowledged, nothing missing, no duplicate but resends, no message handed over
// twice, no unknown UId, and (but for the kill run) every stored row handed to the receiver's
// listener.
ExchangeReport runExchange(const ExchangeConfig& config);

// The report as printed by the tool and the tests: the figures, then the verdict.
std::string describe(const ExchangeConfig& config, const ExchangeReport& report);

// True when this process was started as the receiver (its environment says so).
bool isReceiver();
// The receiver's body; returns the process exit code.
int runReceiver();

}  // namespace pavo_exchange
