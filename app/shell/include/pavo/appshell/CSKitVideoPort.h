// The video-kit port over the kit's own C entries (kit_setup, zr_logout).
// Built when the kit's C boundary is part of the build.
#pragma once

#include <pavo/appcore/ports/VideoKitPort.h>

#include <memory>

// kit_setup starts the kit (0). zr_logout signs the session in the handle out
// of the video platform, waiting for its answer, releases it and empties the
// handle: 0, -1 for a handle whose session is already gone, 0x1000003 for
// no handle.
std::shared_ptr<CSVideoKit> makeKitVideoPort();
