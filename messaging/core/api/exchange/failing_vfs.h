// A SQLite file layer for the exchange's failing-write run: it passes everything to the system's
// default one, except that once armed, one write, sync or truncation in each run of N fails (where
// in the run is drawn from a seeded sequence), as a full or failing disk would.
#pragma once

#include <cstdint>

namespace pavo_exchange {

// Registers the layer as SQLite's default; every store opened afterwards goes through it. False
// when SQLite refused it. Failures start only with armFailingWrites.
bool installFailingVfs(std::uint32_t oneIn, std::uint64_t seed);
// Starts (true) or stops (false) the failures.
void armFailingWrites(bool armed);
// Writes, syncs and truncations failed so far.
std::uint64_t failedWrites();

}  // namespace pavo_exchange
