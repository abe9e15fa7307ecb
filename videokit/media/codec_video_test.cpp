/*
 * Checks the H.264 decoder picture by picture and byte by byte against reference pictures the
 * fixtures make from the same stream, both for bare access units and for units behind a 16-byte
 * frame header. Other cases cover argument and state errors, a unit cut before its first slice,
 * two threads sharing one decoder, and an encode-then-decode round trip. Streams, reference files
 * and access-unit splitting come from the media fixtures, and tests that need the ffmpeg command
 * skip when it is not installed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "media_fixtures.h"
#include "pictures_impl.h"
#include "videokit_media/codecs.h"

namespace {

using namespace media_test;

// Makes a fresh codec and picture per use and gives back both references at scope end; init is
// left to each test.
struct decoder {
    codec_video_r codec;
    yuv_r pic;
    decoder() {
        EXPECT_TRUE(codec.x_new_instance());
        EXPECT_TRUE(pic.x_new_instance());
    }
    ~decoder() {
        pic.release();
        codec.release();
    }
};

// The picture's visible samples, plane by plane, rows without padding.
std::vector<uint8_t> packed(yuv_r& p) {
    std::vector<uint8_t> out;
    const int w = p->width(), h = p->height();
    auto rows = [&](const uint8_t* plane, int stride, int pw, int ph) {
        for (int r = 0; r < ph; ++r) out.insert(out.end(), plane + static_cast<ptrdiff_t>(r) * stride, plane + static_cast<ptrdiff_t>(r) * stride + pw);
    };
    rows(p->ydata(), p->ystripe(), w, h);
    // Chroma planes are half size rounded up, so the odd_size case of 250x142 gives 125x71 chroma,
    // matching the reference layout.
    rows(p->udata(), p->ustripe(), (w + 1) / 2, (h + 1) / 2);
    rows(p->vdata(), p->vstripe(), (w + 1) / 2, (h + 1) / 2);
    return out;
}

// The 16-byte frame header a received video frame starts with.
std::vector<uint8_t> with_frame_header(const std::vector<uint8_t>& au, uint16_t frame_type, uint64_t ms) {
    // Four little-endian 16-bit fields at offsets 0, 2, 4 and 6, then the 64-bit time stamp at
    // offset 8; the access unit follows at offset 16.
    std::vector<uint8_t> f(16);
    put_le16(f.data() + 0, 0);
    put_le16(f.data() + 2, 1);
    put_le16(f.data() + 4, 0);
    put_le16(f.data() + 6, frame_type);
    put_le64(f.data() + 8, ms);
    f.insert(f.end(), au.begin(), au.end());
    return f;
}

struct stream_case {
    const char* name;
    // frames must equal the number of access units the split returns.
    int w, h, frames;
    const char* x264;
    int delay;  // pictures the decoder holds back (B-frames)
};

class DecodeMatchesReference : public testing::TestWithParam<stream_case> {};

TEST_P(DecodeMatchesReference, EveryPictureIsByteIdentical) {
    if (!have_command("ffmpeg")) GTEST_SKIP() << "ffmpeg command not installed";
    const stream_case& c = GetParam();
    temp_dir dir;
    ASSERT_TRUE(dir.ok());
    const std::string stream = dir.file("s.h264");
    ASSERT_TRUE(make_h264(stream, c.w, c.h, c.frames, c.x264));
    const std::vector<uint8_t> ref = reference_yuv(stream, dir.file("ref.yuv"));
    // One I420 reference picture: 640x480 gives 307200 + 2 * 320 * 240 = 460800 bytes, and 250x142
    // gives 35500 + 2 * 125 * 71 = 53250.
    const size_t frame_size = static_cast<size_t>(c.w) * c.h + 2 * static_cast<size_t>((c.w + 1) / 2) * ((c.h + 1) / 2);
    ASSERT_EQ(ref.size(), frame_size * c.frames);
    const auto units = split_access_units(read_all(stream));
    ASSERT_EQ(units.size(), static_cast<size_t>(c.frames));

    // Each pass gets a fresh decoder, so nothing decoded in the first pass can help the second.
    for (bool header : {false, true}) {
        SCOPED_TRACE(header ? "with frame header" : "bare access units");
        decoder d;
        ASSERT_EQ(d.codec->init(), 0u);
        size_t produced = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            // A time stamp whose low byte is 1 puts a start code inside the header.
            const auto frame = header ? with_frame_header(units[i], i == 0 ? 0 : 1, 0x0100000001ull + i * 256) : units[i];
            const uint32_t rc = d.codec->decode(d.pic, frame.data(), static_cast<int>(frame.size()));
            // With delay 2, as for hd_bframes, units 0 and 1 return VIDEO_NO_PICTURE with the
            // picture empty and unit 2 gives reference picture 0, so produced lags i by delay.
            if (i < static_cast<size_t>(c.delay)) {
                EXPECT_EQ(rc, uint32_t{VIDEO_NO_PICTURE}) << i;
                EXPECT_EQ(d.pic->width(), 0);
                EXPECT_EQ(d.pic->ydata(), nullptr);
                continue;
            }
            ASSERT_EQ(rc, 0u) << i;
            ASSERT_EQ(d.pic->width(), c.w);
            ASSERT_EQ(d.pic->height(), c.h);
            const std::vector<uint8_t> got = packed(d.pic);
            // Compares against the reference picture at index produced, not i.
            ASSERT_TRUE(std::equal(got.begin(), got.end(), ref.begin() + static_cast<ptrdiff_t>(produced * frame_size)))
                << "picture " << produced;
            ++produced;
        }
        // Live streams never end: the decoder is not flushed.
        EXPECT_EQ(produced, units.size() - c.delay);
    }
}

// Prints the case name so failing parameters read plainly; the last argument of the instantiation
// names each test after it too.
void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeMatchesReference,
    testing::Values(stream_case{"vga_zerolatency", 640, 480, 20, "-tune zerolatency -g 10", 0},
                    stream_case{"qcif", 176, 144, 15, "-bf 0 -g 5", 0},
                    stream_case{"odd_size", 250, 142, 10, "-tune zerolatency", 0},
                    stream_case{"hd_bframes", 1280, 720, 10, "-profile:v main -bf 2 -b_strategy 0 -g 10", 2}),
    [](const testing::TestParamInfo<stream_case>& i) { return std::string(i.param.name); });

TEST(VideoCodec, ArgumentAndStateErrorsLeaveThePictureEmpty) {
    decoder d;
    const uint8_t bytes[8] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e};
    // Gives the picture a size first so each failed call can be seen emptying it to width 0.
    d.pic->alloc_pic(4, 2, 4, 2);
    EXPECT_EQ(d.codec->decode(d.pic, bytes, 8), uint32_t{VIDEO_BAD_ARGUMENT});  // before init
    EXPECT_EQ(d.pic->width(), 0);
    ASSERT_EQ(d.codec->init(), 0u);
    EXPECT_EQ(d.codec->decode(d.pic, bytes, 0), uint32_t{VIDEO_BAD_ARGUMENT});
    EXPECT_EQ(d.codec->decode(d.pic, nullptr, 8), uint32_t{VIDEO_BAD_ARGUMENT});
    // An empty picture handle is refused even after a successful init.
    EXPECT_EQ(d.codec->decode(yuv_r(), bytes, 8), uint32_t{VIDEO_BAD_ARGUMENT});
    d.codec->clean();
    EXPECT_EQ(d.codec->decode(d.pic, bytes, 8), uint32_t{VIDEO_BAD_ARGUMENT});
    // The picture's reference taken for the call is given back every time.
    EXPECT_EQ(d.pic.retain(), 2);
    d.pic.release();
}

TEST(VideoCodec, ParameterSetsAloneGiveNoPicture) {
    if (!have_command("ffmpeg")) GTEST_SKIP() << "ffmpeg command not installed";
    temp_dir dir;
    const std::string stream = dir.file("s.h264");
    ASSERT_TRUE(make_h264(stream, 176, 144, 1, "-tune zerolatency"));
    const auto unit = split_access_units(read_all(stream)).at(0);
    // Cut before the first slice (NAL type 5).
    size_t cut = 0;
    // Looks for a three-byte start code followed by a NAL header of type 5; starting at 4 skips
    // the unit's own leading start code.
    for (size_t i = 4; i + 4 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) {
            cut = i;
            break;
        }
    ASSERT_GT(cut, 0u);
    decoder d;
    ASSERT_EQ(d.codec->init(), 0u);
    // Only the parameter sets reach the decoder, so no frame comes out and the picture stays
    // empty.
    EXPECT_EQ(d.codec->decode(d.pic, unit.data(), static_cast<int>(cut)), uint32_t{VIDEO_NO_PICTURE});
    EXPECT_EQ(d.pic->ydata(), nullptr);
    EXPECT_EQ(d.codec->decode(d.pic, unit.data(), static_cast<int>(unit.size())), 0u);
}

TEST(VideoCodec, TwoThreadsShareOneDecoder) {
    if (!have_command("ffmpeg")) GTEST_SKIP() << "ffmpeg command not installed";
    temp_dir dir;
    const std::string stream = dir.file("s.h264");
    ASSERT_TRUE(make_h264(stream, 176, 144, 20, "-tune zerolatency -g 5"));
    const auto units = split_access_units(read_all(stream));
    codec_video_r codec;
    ASSERT_TRUE(codec.x_new_instance());
    ASSERT_EQ(codec->init(), 0u);
    // Each thread has its own picture; the codec's mutex serializes the calls, but units from both
    // threads interleave into one stream, so only a total success count above 0 is required.
    auto worker = [&](int* ok) {
        yuv_r pic;
        pic.x_new_instance();
        for (const auto& u : units) {
            const uint32_t rc = codec->decode(pic, u.data(), static_cast<int>(u.size()));
            if (rc == 0) ++*ok;
        }
        pic.release();
    };
    int ok1 = 0, ok2 = 0;
    std::thread t1(worker, &ok1), t2(worker, &ok2);
    t1.join();
    t2.join();
    EXPECT_GT(ok1 + ok2, 0);
    codec.release();
}

TEST(VideoCodec, EncoderRoundTripsAndChecksItsInput) {
    codec_video_r codec;
    ASSERT_TRUE(codec.x_new_instance());
    ASSERT_EQ(codec->init(), 0u);
    ASSERT_EQ(codec->init2(0, 0), 0u);
    const int w = 64, h = 48;
    std::vector<uint8_t> in(w * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) in[y * w + x] = static_cast<uint8_t>(16 + 3 * x);
    std::fill(in.begin() + w * h, in.end(), 128);

    const void* out = nullptr;
    int out_len = -1;
    // A bit rate of 0 is refused before any size check.
    EXPECT_EQ(codec->encode(&out, &out_len, in.data(), static_cast<int>(in.size()), w, h, 0),
              uint32_t{VIDEO_BAD_ARGUMENT});
    // 65x49 is rounded down to 64x48, which needs 4608 bytes; one byte short gives
    // VIDEO_SHORT_INPUT, and the full buffer then encodes.
    EXPECT_EQ(codec->encode(&out, &out_len, in.data(), static_cast<int>(in.size()) - 1, w + 1, h + 1, 400000),
              uint32_t{VIDEO_SHORT_INPUT});
    ASSERT_EQ(codec->encode(&out, &out_len, in.data(), static_cast<int>(in.size()), w + 1, h + 1, 400000), 0u);
    ASSERT_GT(out_len, 0);
    ASSERT_NE(out, nullptr);

    yuv_r pic;
    pic.x_new_instance();
    ASSERT_EQ(codec->decode(pic, out, out_len), 0u);
    ASSERT_EQ(pic->width(), w);
    long diff = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) diff += std::abs(int(pic->ydata()[y * pic->ystripe() + x]) - int(in[y * w + x]));
    // Mean absolute luma error under 4 per sample, since lossy coding rules out an exact match.
    EXPECT_LT(diff / (w * h), 4);
    pic.release();
    codec.release();
}

}  // namespace
