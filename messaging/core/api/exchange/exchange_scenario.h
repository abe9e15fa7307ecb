// A two-user exchange through the simulated messaging service, for the tests and the exchange
// benchmark: user "alice" sends to "bob" from this process while the service drops connections
// at random; "bob" runs in a second process (the same program started again), both through the
// core's C-level API, and reports every message it is handed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pavo_exchange {

struct ExchangeConfig {
    int messages = 100;
    std::uint32_t dropOneIn = 0;  // each client packet closes the line with 1/N chance (0: never)
    std::uint64_t seed = 1;
    int timeoutSeconds = 120;
    // Command that starts the receiving process (argv); it must end up in runReceiver().
    std::vector<std::string> receiverCommand;
};

struct ExchangeReport {
    bool ok = false;
    std::string error;
    int acknowledged = 0;      // sends that ended with status 0
    int failedAttempts = 0;    // sends that ended with an error (then sent again)
    int stored = 0;            // messages the service holds for the receiver
    int delivered = 0;         // distinct messages the receiver was handed
    int receiverStored = 0;    // messages in the receiver's store
    int duplicates = 0;        // messages handed to the receiver more than once
    int missing = 0;           // messages of the service the receiver never got
    int unknownAcks = 0;       // acknowledged UIds the service does not hold
    std::uint64_t drops = 0;   // connections the service closed
    double seconds = 0;
};

// Runs the whole exchange (service, sender here, receiver as a child process).
ExchangeReport runExchange(const ExchangeConfig& config);

// True when this process was started as the receiver (its environment says so).
bool isReceiver();
// The receiver's body; returns the process exit code.
int runReceiver();

}  // namespace pavo_exchange
