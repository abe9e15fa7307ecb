/*
 * Turns the kit's decoded pictures and device description into the forms the players use. planesOf
 * copies only sizes, strides and plane pointers, so its result is valid only while the decoded
 * picture it came from is held. readFirstChannel allocates a zeroed description, lets the kit fill
 * it, copies out the first channel's audio parameters and frees the channel blocks the reported
 * count covers, whether or not a first channel was usable.
 */
#include "KitRecords.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace video {

media::YuvPlanes planesOf(const YUV_PICTURE& picture) {
    media::YuvPlanes planes;
    planes.width = picture.width;
    planes.height = picture.height;
    planes.yStride = picture.ystride;
    planes.uStride = picture.ustride;
    planes.vStride = picture.vstride;
    planes.y = picture.y;
    planes.u = picture.u;
    planes.v = picture.v;
    return planes;
}

uint32_t readFirstChannel(ZrApi& zr, void* device, FirstChannel* first) {
    *first = FirstChannel{};
    auto* info = static_cast<_DEVICE_INFO*>(std::calloc(1, sizeof(_DEVICE_INFO)));
    // An allocation failure returns ZR_ERR_RESULT with first left at its empty defaults.
    if (!info) return ZR_ERR_RESULT;
    const uint32_t code = zr.zr_get_device_info(device, info);
    if (code == ZR_OK) {
        // The record is byte-packed: its fields are copied out, never referenced.
        int32_t total = 0;
        std::memcpy(&total, reinterpret_cast<const char*>(info) + offsetof(_DEVICE_INFO, total_channel), sizeof total);
        _CHANNEL_CAPACITY* channels[ZR_MAX_CHANNELS];
        std::memcpy(channels, reinterpret_cast<const char*>(info) + offsetof(_DEVICE_INFO, channel_capacity),
                    sizeof channels);
        if (total >= 1 && channels[0]) {
            first->present = true;
            first->audioType = channels[0]->audio_type;
            first->sampleRate = channels[0]->audio_sample;
            first->audioChannels = channels[0]->audio_channels;
        }
        // A count of 3 frees blocks 0 to 2; a negative count frees none, and a count above
        // ZR_MAX_CHANNELS stops at the array's end.
        for (int i = 0; i < std::clamp<int32_t>(total, 0, ZR_MAX_CHANNELS); ++i) std::free(channels[i]);
    }
    std::free(info);
    return code;
}

}  // namespace video
