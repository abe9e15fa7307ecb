// The connection port the core uses unless a test puts its own in place (internal).
#pragma once

#include <memory>

#include "messaging/connection_port.h"

namespace Corvane {

std::unique_ptr<IConnectionPort> makeBuiltInConnectionPort();

}  // namespace Corvane
