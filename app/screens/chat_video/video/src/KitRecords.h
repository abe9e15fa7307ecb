// Reading the kit's records the way both live screens need them.
#pragma once

#include "pavo/video/ZrApi.h"

#include <pavo/media/PaintingView.h>

namespace video {

// The picture's planes as the painting view takes them (not copied).
media::YuvPlanes planesOf(const YUV_PICTURE& picture);

// The device description's first channel: the sound and talk-back parameters.
struct FirstChannel {
    bool present = false;
    int32_t audioType = 0;
    int32_t sampleRate = 0;
    int32_t audioChannels = 0;
};

// Reads the device description and keeps its first channel; every channel
// block the kit hands out is freed here. 0 or the kit's code.
uint32_t readFirstChannel(ZrApi& zr, void* device, FirstChannel* first);

}  // namespace video
