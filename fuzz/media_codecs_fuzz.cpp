// Media arriving from a camera or a file: H.264 access units into the video decoder, raw or Speex
// payloads into the audio decoder at the rates the kit plays, and bitmap headers with their
// pixels into a bitmap. The first byte picks the decoder; the decoders live for the whole run,
// as they do for one stream.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "videokit_media/codecs.h"
#include "videokit_media/pictures.h"

namespace {

struct decoders {
    codec_video_r video;
    yuv_r picture;
    codec_audio_r raw_audio;
    codec_audio_r speex_audio;
    bitmap_r bitmap;
    decoders() {
        if (!video.x_new_instance() || !picture.x_new_instance() || !raw_audio.x_new_instance() ||
            !speex_audio.x_new_instance() || !bitmap.x_new_instance())
            __builtin_trap();
        if (video->init() != 0) __builtin_trap();
        raw_audio->set_code_type(AUDIO_CODE_RAW);
        speex_audio->set_code_type(AUDIO_CODE_SPEEX);
        if (raw_audio->init() != 0 || speex_audio->init() != 0) __builtin_trap();
    }
};

decoders* g_decoders = nullptr;

void decode_video(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) g_decoders->video->reset();
    const std::vector<std::uint8_t> unit = in.ConsumeRemainingBytes<std::uint8_t>();
    (void)g_decoders->video->decode(g_decoders->picture, unit.data(), static_cast<int>(unit.size()));
}

void decode_audio(FuzzedDataProvider& in) {
    codec_audio_r& codec = in.ConsumeBool() ? g_decoders->speex_audio : g_decoders->raw_audio;
    const int rate = in.PickValueInArray({8000, 16000, 11025, 0});
    // The output buffer is exactly the size the caller announces.
    std::vector<std::uint8_t> pcm(in.ConsumeIntegralInRange<std::size_t>(0, 4096));
    int pcm_size = static_cast<int>(pcm.size());
    const std::vector<std::uint8_t> payload = in.ConsumeRemainingBytes<std::uint8_t>();
    const std::uint32_t rc =
        codec->decode(pcm.data(), &pcm_size, payload.data(), static_cast<int>(payload.size()), rate);
    // Samples written never claim more than the buffer held.
    if (rc == 0 && (pcm_size < 0 || static_cast<std::size_t>(pcm_size) > pcm.size())) __builtin_trap();
}

void decode_bitmap(FuzzedDataProvider& in) {
    ZR_BITMAPINFOHEADER_EX header{};
    const std::vector<std::uint8_t> head = in.ConsumeBytes<std::uint8_t>(sizeof header);
    if (!head.empty()) std::memcpy(&header, head.data(), head.size());
    const std::vector<std::uint8_t> pixels = in.ConsumeRemainingBytes<std::uint8_t>();
    bitmap_r& b = g_decoders->bitmap;
    b->decode_from(&header, pixels.data(), static_cast<int>(pixels.size()));
    if (!b->valid()) return;
    std::uint32_t file_size = 0, image_size = 0;
    const std::uint8_t* file = b->file_image_data(&file_size);
    const std::uint8_t* image = b->image_data(&image_size);
    if (!file || !image || image < file || image + image_size > file + file_size) __builtin_trap();
    volatile std::uint8_t sink = file[file_size - 1];
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_decoders = new decoders;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: decode_video(in); break;
        case 1: decode_audio(in); break;
        default: decode_bitmap(in); break;
    }
    return 0;
}
