/*
 * Checks the local capturer's BMP snapshots in three ways: byte-exact files against golden vectors
 * for a small grey picture, argument and path errors with their result codes, and a large
 * patterned picture decoded by the ffmpeg command and compared with the picture's own RGB32
 * conversion.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "media_fixtures.h"
#include "videokit_media/recording.h"

namespace {

using namespace media_test;

// A picture with every plane filled with 128, so the expected pixels depend on size and format
// only.
struct grey_picture {
    yuv_r pic;
    grey_picture(int w, int h) {
        EXPECT_TRUE(pic.x_new_instance());
        EXPECT_TRUE(pic->alloc_pic(w, h, w, (w + 1) / 2));
        // The Y plane has w*h bytes and each chroma plane ((w+1)/2)*(h/2); for 3x2 that is 6 + 2*2
        // = 10 bytes.
        std::memset(pic->ydata(), 128, size_t(w) * h + 2 * (size_t((w + 1) / 2) * h / 2));
    }
    ~grey_picture() { pic.release(); }
};

// Owns one capture instance for a test and releases it on scope exit.
struct capturer {
    local_capture_r c;
    capturer() { EXPECT_TRUE(c.x_new_instance()); }
    ~capturer() { c.release(); }
};

TEST(Capture, WritesTheGoldenBitmaps) {
    temp_dir dir;
    capturer cap;
    {
        // The odd width 3 makes the chroma width round up, (3+1)/2 = 2.
        grey_picture p(3, 2);
        ASSERT_EQ(cap.c->capture(dir.file("a.bmp").c_str(), p.pic, BITMAP_RGB565), 0u);
        const std::vector<uint8_t> golden = {
            0x42, 0x4d, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00,  //
            0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff, 0x01, 0x00, 0x10, 0x00,
            0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x00, 0x00, 0xe0, 0x07, 0x00, 0x00,
            0x1f, 0x00, 0x00, 0x00,  //
            0x10, 0x84, 0x10, 0x84, 0x00, 0x00, 0x00, 0x00, 0x10, 0x84, 0x10, 0x84, 0x00, 0x00, 0x00, 0x00};
        EXPECT_EQ(read_all(dir.file("a.bmp")), golden);
    }
    {
        grey_picture p(2, 2);
        ASSERT_EQ(cap.c->capture(dir.file("b.bmp").c_str(), p.pic, BITMAP_RGB32), 0u);
        std::vector<uint8_t> golden = {0x42, 0x4d, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00,
                                       0x28, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff, 0x01, 0x00,
                                       0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
        // Zero bytes follow the header before the pixels are appended.
        golden.resize(golden.size() + 16, 0);
        // One four-byte pixel is appended for each of the 2x2 = 4 pixels.
        for (int i = 0; i < 4; ++i) golden.insert(golden.end(), {0x80, 0x80, 0x80, 0x00});
        EXPECT_EQ(read_all(dir.file("b.bmp")), golden);
    }
}

TEST(Capture, RefusesBadArgumentsAndUnwritablePaths) {
    temp_dir dir;
    capturer cap;
    grey_picture p(4, 4);
    // Five is not an accepted format value, so the call is refused as a bad argument.
    EXPECT_EQ(cap.c->capture(dir.file("x.bmp").c_str(), p.pic, static_cast<EBitmapFormat>(5)), uint32_t{RECORD_BAD_ARGUMENT});
    EXPECT_EQ(cap.c->capture(dir.file("x.bmp").c_str(), p.pic, BITMAP_NONE), uint32_t{RECORD_BAD_ARGUMENT});
    // The refused calls must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.bmp")));
    EXPECT_EQ(cap.c->capture(nullptr, p.pic, BITMAP_RGB32), uint32_t{RECORD_BAD_ARGUMENT});
    EXPECT_EQ(cap.c->capture(dir.file("x.bmp").c_str(), yuv_r(), BITMAP_RGB32), uint32_t{RECORD_BAD_ARGUMENT});
    // A directory that does not exist makes opening the file fail, which is reported apart from
    // bad arguments.
    EXPECT_EQ(cap.c->capture(dir.file("missing/x.bmp").c_str(), p.pic, BITMAP_RGB32), uint32_t{RECORD_OPEN_FAILED});
}

// ffmpeg's BMP decoder is an outside reader of both layouts.
TEST(Capture, FfmpegReadsTheSnapshotAsOurPixels) {
    // The comparison needs the external command, so the test is skipped rather than failed without
    // it.
    if (!have_command("ffmpeg")) GTEST_SKIP() << "ffmpeg command not installed";
    temp_dir dir;
    const int w = 640, h = 480;
    yuv_r pic;
    ASSERT_TRUE(pic.x_new_instance());
    ASSERT_TRUE(pic->alloc_pic(w, h, w, w / 2));
    // x ^ y gives every pixel a different luma pattern, so row order or offset mistakes show up in
    // the comparison.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pic->ydata()[y * w + x] = uint8_t(x ^ y);
    // Each chroma plane has w*h/4 = 76800 entries for 640x480.
    for (int i = 0; i < w * h / 4; ++i) {
        pic->udata()[i] = uint8_t(i * 3);
        pic->vdata()[i] = uint8_t(255 - i);
    }
    // 640 * 480 * 4 = 1228800 bytes hold the reference RGB32 image.
    std::vector<uint8_t> ours(size_t(w) * h * 4);
    pic->yuv2rgb(ours.data(), w * 4, BITMAP_RGB32, false);
    capturer cap;
    ASSERT_EQ(cap.c->capture(dir.file("s.bmp").c_str(), pic, BITMAP_RGB32), 0u);
    const auto file = read_all(dir.file("s.bmp"));
    // The file is 54 bytes longer than the 1228800 pixel bytes.
    ASSERT_EQ(file.size(), 1228854u);
    // bgr0 asks ffmpeg for four bytes per pixel, the same size as `ours`.
    ASSERT_TRUE(run("ffmpeg -nostdin -y -i " + dir.file("s.bmp") + " -f rawvideo -pix_fmt bgr0 " + dir.file("s.raw")));
    auto decoded = read_all(dir.file("s.raw"));
    ASSERT_EQ(decoded.size(), ours.size());
    for (size_t i = 3; i < ours.size(); i += 4) decoded[i] = 0;  // the fourth byte is padding
    EXPECT_EQ(decoded, ours);
    pic.release();
}

}  // namespace
