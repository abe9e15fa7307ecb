// Media entries of the C boundary: decoding framed H.264 against ffmpeg's own
// pictures, the audio codec through frames with their header, and the codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "media_fixtures.h"
#include "videokit_media/codecs.h"
#include "videokit_media/zr_api.h"
#include "videokit_runtime/kit_setup.h"
#include "videokit_runtime_testing/after_exit.h"
#include "zr_api_impl.h"

using namespace media_test;

namespace {

// One frame as a frame callback delivers it: the 16-byte header, then the payload.
std::vector<uint8_t> framed(const std::vector<uint8_t>& payload, uint16_t kind) {
    // Example: a 10-byte payload gives a 26-byte frame, the kind's low byte at offset 2, the
    // payload from offset 16, and the other header bytes zero.
    std::vector<uint8_t> f(16 + payload.size(), 0);
    f[2] = static_cast<uint8_t>(kind);
    f[8] = 0x01;  // milliseconds: the header then holds a start-code-like run
    std::copy(payload.begin(), payload.end(), f.begin() + 16);
    return f;
}

class MediaEntries : public ::testing::Test {
protected:
    void SetUp() override { kit_setup(); }
};

TEST_F(MediaEntries, FramedStreamDecodesToTheReferencePictures) {
    // Skipped, not failed, when ffmpeg is missing, since both the stream and the reference
    // pictures come from it.
    if (!have_command("ffmpeg")) GTEST_SKIP() << "ffmpeg command not installed";
    temp_dir dir;
    const std::string stream = dir.file("s.h264");
    ASSERT_TRUE(make_h264(stream, 176, 144, 8, "-tune zerolatency -g 4"));
    const std::vector<uint8_t> ref = reference_yuv(stream, dir.file("ref.yuv"));
    const auto units = split_access_units(read_all(stream));
    // The 8 pictures must split into exactly 8 access units for the frame-by-frame comparison
    // below to line up.
    ASSERT_EQ(units.size(), 8u);
    // One 4:2:0 picture: 25344 luma bytes plus two 88x72 chroma planes of 6336 each, 38016 in all.
    const size_t frame_bytes = 176 * 144 * 3 / 2;
    ASSERT_EQ(ref.size(), frame_bytes * units.size());

    void* decoder = nullptr;
    ASSERT_EQ(zr_create_video_decoder(1, &decoder), ZR_OK);
    for (size_t i = 0; i < units.size(); ++i) {
        // zr_decode_video hands the whole buffer, header included, to the decoder, so the pictures
        // must match despite the 16 leading bytes.
        const auto f = framed(units[i], 1);
        void* yuv = nullptr;
        ASSERT_EQ(zr_decode_video(decoder, f.data(), static_cast<int>(f.size()), &yuv), ZR_OK) << i;
        YUV_PICTURE pic;
        // Filled with 0xAB so a field zr_get_yuv_picture left unset would show.
        std::memset(&pic, 0xAB, sizeof pic);
        ASSERT_EQ(zr_get_yuv_picture(yuv, &pic), ZR_OK);
        ASSERT_EQ(pic.width, 176u);
        ASSERT_EQ(pic.height, 144u);
        // Rows of each plane against ffmpeg's picture.
        const uint8_t* r = ref.data() + i * frame_bytes;
        // Rows are compared at the picture's stride, which may exceed the width; the reference
        // rows are packed at 176.
        for (uint32_t y = 0; y < 144; ++y)
            ASSERT_EQ(std::memcmp(pic.y + y * pic.ystride, r + y * 176, 176), 0) << "frame " << i << " row " << y;
        for (uint32_t y = 0; y < 72; ++y) {
            // U starts after 25344 luma bytes and V after 31680, each holding 72 rows of 88 bytes.
            ASSERT_EQ(std::memcmp(pic.u + y * pic.ustride, r + 176 * 144 + y * 88, 88), 0);
            ASSERT_EQ(std::memcmp(pic.v + y * pic.vstride, r + 176 * 144 * 5 / 4 + y * 88, 88), 0);
        }
        EXPECT_EQ(zr_release_yuv(yuv), ZR_OK);
    }
    EXPECT_EQ(zr_release_video_decoder(decoder), ZR_OK);
    // The record is emptied, not freed, so a second release answers ZR_ERR_EMPTY.
    EXPECT_EQ(zr_release_video_decoder(decoder), ZR_ERR_EMPTY);
    // Non-null on entry to prove the emptied handle still clears the output.
    void* yuv = reinterpret_cast<void*>(1);
    const uint8_t byte = 0;
    EXPECT_EQ(zr_decode_video(decoder, &byte, 1, &yuv), ZR_ERR_EMPTY);
    EXPECT_EQ(yuv, nullptr);
}

TEST_F(MediaEntries, VideoDecoderCodes) {
    // Starts non-null so the test sees the output cleared even when the type is rejected.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(zr_create_video_decoder(0, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(zr_create_video_decoder(3, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_create_video_decoder(1, nullptr), ZR_ERR_ARGUMENT);

    void* decoder = nullptr;
    ASSERT_EQ(zr_create_video_decoder(2, &decoder), ZR_OK);
    // 32 bytes with the first eight set and the rest zero, which the decoder must refuse.
    const uint8_t junk[32] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    void* yuv = reinterpret_cast<void*>(1);
    EXPECT_EQ(zr_decode_video(decoder, junk, 0, &yuv), ZR_ERR_ARGUMENT);
    // A negative length passes the zero-only check and fails inside the decoder.
    EXPECT_EQ(zr_decode_video(decoder, junk, -5, &yuv), ZR_DECODE_FAILED);
    EXPECT_EQ(yuv, nullptr);
    EXPECT_EQ(zr_decode_video(decoder, junk, sizeof junk, &yuv), ZR_DECODE_FAILED);
    EXPECT_EQ(yuv, nullptr);
    // Each null argument in turn is rejected before the decoder is reached.
    EXPECT_EQ(zr_decode_video(nullptr, junk, 4, &yuv), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_decode_video(decoder, nullptr, 4, &yuv), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_decode_video(decoder, junk, 4, nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_release_video_decoder(decoder), ZR_OK);
    EXPECT_EQ(zr_release_video_decoder(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_yuv_picture(nullptr, nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_release_yuv(nullptr), ZR_ERR_ARGUMENT);
}

TEST_F(MediaEntries, AudioCodecTypesAndCodes) {
    void* codec = reinterpret_cast<void*>(1);
    // Type 1 is refused and type 2 accepted below; the output is cleared either way.
    EXPECT_EQ(zr_create_audio_codec(1, &codec), ZR_ERR_ARGUMENT);
    EXPECT_EQ(codec, nullptr);
    EXPECT_EQ(zr_create_audio_codec(0, nullptr), ZR_ERR_ARGUMENT);

    ASSERT_EQ(zr_create_audio_codec(2, &codec), ZR_OK);
    ASSERT_NE(codec, nullptr);
    uint8_t pcm[320];
    int size = sizeof pcm;
    const auto header_only = framed({}, 4);
    // A frame of its header alone reaches the codec as an empty payload; its code passes unmasked.
    EXPECT_EQ(zr_decode_audio(codec, pcm, &size, header_only.data(), 16, 8000), AUDIO_BAD_ARGUMENT);
    // A frame shorter than its header is never read past its end.
    EXPECT_EQ(zr_decode_audio(codec, pcm, &size, header_only.data(), 5, 8000), AUDIO_BAD_ARGUMENT);
    // A zero length is refused before the header arithmetic, and so is a null pcm buffer.
    EXPECT_EQ(zr_decode_audio(codec, pcm, &size, header_only.data(), 0, 8000), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_decode_audio(codec, nullptr, &size, header_only.data(), 20, 8000), ZR_ERR_ARGUMENT);
    // Encoding refuses an empty pcm buffer the same way.
    EXPECT_EQ(zr_encode_audio(codec, pcm, &size, pcm, 0, 8000), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_release_audio_codec(codec), ZR_OK);
    EXPECT_EQ(zr_release_audio_codec(nullptr), ZR_ERR_ARGUMENT);
}

// Talk-back's road: encode 20 ms, frame it as the camera would deliver it, decode.
TEST_F(MediaEntries, SpeexEncodedFrameDecodesThroughItsHeader) {
    void* enc = nullptr;
    void* dec = nullptr;
    ASSERT_EQ(zr_create_audio_codec(2, &enc), ZR_OK);
    ASSERT_EQ(zr_create_audio_codec(2, &dec), ZR_OK);
    std::vector<int16_t> tone(160);
    // 160 samples is 20 ms at 8000 Hz: a square wave of period 40 samples swinging between 6000
    // and -6000.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 40 < 20) ? 6000 : -6000);
    std::vector<uint8_t> packet(320);
    int packet_size = static_cast<int>(packet.size());
    // Lengths here are in bytes: 160 samples of 2 bytes is 320.
    ASSERT_EQ(zr_encode_audio(enc, packet.data(), &packet_size, tone.data(), 320, 8000), ZR_OK);
    ASSERT_GT(packet_size, 0);
    packet.resize(static_cast<size_t>(packet_size));
    const auto f = framed(packet, 4);
    std::vector<int16_t> pcm(160);
    int pcm_size = 320;
    ASSERT_EQ(zr_decode_audio(dec, pcm.data(), &pcm_size, f.data(), static_cast<int>(f.size()), 8000), ZR_OK);
    // 320 bytes back means all 160 samples were decoded.
    EXPECT_EQ(pcm_size, 320);
    int64_t energy = 0;
    for (int16_t s : pcm) energy += std::abs(s);
    // A nonzero sum of magnitudes shows the decoder gave more than silence.
    EXPECT_GT(energy, 0);
    zr_release_audio_codec(enc);
    zr_release_audio_codec(dec);
}

// The C boundary's settings and handle records outlive the program's
// statics: a kit thread may still sign a device in, or a caller pass a
// handle, while exit() runs.
int g_object;
// Globals, so the check that runs while the process exits can reach the object and record stored
// beforehand.
proxy_obj_t* g_handle;

// The first lambda stores 40-character settings and one handle; the second reads both back and
// makes a new handle, all expected to hold while exit() runs.
TEST(CapiStatics, SettingsAndHandlesAreWholeWhileTheProcessExits) {
    kit_test::expect_readable_after_exit(
        [] {
            zr::capi_settings_t s;
            s.guest_user = std::string(40, 'g');
            s.guest_password = std::string(40, 'p');
            zr::set_capi_settings(s);
            g_handle = zr::detail::new_handle(&g_object);
        },
        [] {
            const zr::capi_settings_t s = zr::capi_settings();
            return s.guest_user == std::string(40, 'g') && s.guest_password == std::string(40, 'p') &&
                   g_handle->get_obj() == &g_object && zr::detail::new_handle(&g_object)->get_obj() == &g_object;
        });
}

}  // namespace
