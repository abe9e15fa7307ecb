/*
 * Unit tests for the YUV 4:2:0 picture type, its colour lookup tables and the bitmap file image.
 * Table entries are checked at edge indices, and conversion output is checked per pixel format,
 * including saturation and odd sizes. Sub-images and clones are checked through their plane
 * pointers and strides, and the conversion is compared against libswscale. Each picture or bitmap
 * lives in a small handle struct that makes a new instance in its constructor and releases it in
 * its destructor, so every object lasts exactly as long as its test scope.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "pictures_impl.h"

namespace {

struct yuv_handle {
    yuv_r h;
    yuv_handle() { EXPECT_TRUE(h.x_new_instance()); }
    ~yuv_handle() { h.release(); }
    // Hands the underlying picture to calls that take another picture as their source.
    yuv_t* impl() const { return static_cast<yuv_t*>(h.x_self()); }
};

// A picture owning its planes, every sample set to the given values.
void fill(yuv_r& p, int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    // Y stride is w and chroma stride is the rounded-up half width: for w = 5 that is 3.
    ASSERT_TRUE(p->alloc_pic(w, h, w, (w + 1) / 2));
    std::memset(p->ydata(), y, static_cast<size_t>(w) * h);
    // The byte count is stride times h, halved, so for w = 5 and h = 3 it is 3 * 3 / 2 = 4 bytes.
    std::memset(p->udata(), u, static_cast<size_t>((w + 1) / 2) * h / 2);
    std::memset(p->vdata(), v, static_cast<size_t>((w + 1) / 2) * h / 2);
}

// Expected values are symmetric about index 128 except at the ends: index 0 lies 128 steps away
// and gives -226, while 255 lies 127 steps away and gives 225.
TEST(ColourTables, ChromaTablesTruncateTowardZero) {
    const CYUVTable& t = CYUVTable::rgb32();
    struct row {
        int i, bu, gu, gv, rv;
    };
    for (const row& r : {row{0, -226, -44, -91, -179}, row{255, 225, 43, 90, 178}, row{128, 0, 0, 0, 0},
                         row{127, -1, 0, 0, -1}, row{129, 1, 0, 0, 1}}) {
        // Tags any failure with the index being checked, since the loop alone would not tell which
        // row failed.
        SCOPED_TRACE(r.i);
        EXPECT_EQ(t.blue_from_u()[r.i], r.bu);
        EXPECT_EQ(t.green_from_u()[r.i], r.gu);
        EXPECT_EQ(t.green_from_v()[r.i], r.gv);
        EXPECT_EQ(t.red_from_v()[r.i], r.rv);
    }
}

TEST(ColourTables, PackTablesClampAndPackPerModel) {
    struct row {
        EColorModel model;
        int bpp;
        int v;
        int r, g, b;
    };
    for (const row& c : {
             // Index 128 in 5-6-5 sets the top bit of each field, at bits 15, 10 and 4. Indices
             // -256 and 511 fall outside 0..255 and must clamp to all-zero and all-ones fields.
             row{COLOR_565, 2, 128, 0x8000, 0x400, 0x10},
             row{COLOR_565, 2, -256, 0, 0, 0},
             row{COLOR_565, 2, 511, 0xF800, 0x7E0, 0x1F},
             row{COLOR_555, 2, 128, 0x4000, 0x200, 0x10},
             row{COLOR_555, 2, 300, 0x7C00, 0x3E0, 0x1F},
             row{COLOR_RGB32, 4, 128, 0x800000, 0x8000, 0x80},
             row{COLOR_RGB32, 4, 256, 0xFF0000, 0xFF00, 0xFF},
             row{COLOR_RGB24, 3, -1, 0, 0, 0},
         }) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.v);
        CYUVTable t(c.model);
        EXPECT_EQ(t.bytes_per_pixel(), c.bpp);
        EXPECT_EQ(t.red_pack()[c.v], c.r);
        EXPECT_EQ(t.green_pack()[c.v], c.g);
        EXPECT_EQ(t.blue_pack()[c.v], c.b);
    }
    // Y = U = V = 128 in 5-5-5 is the word 0x4210.
    CYUVTable t(COLOR_555);
    // Adding the three parts assembles one pixel: 0x4000 + 0x200 + 0x10 = 0x4210.
    EXPECT_EQ(t.red_pack()[128] + t.green_pack()[128] + t.blue_pack()[128], 0x4210);
}

TEST(YuvPicture, NewPictureIsEmptyAndAllocLaysPlanesBackToBack) {
    yuv_handle p;
    EXPECT_EQ(p.h->width(), 0);
    EXPECT_EQ(p.h->height(), 0);
    EXPECT_EQ(p.h->ystripe(), 0);
    EXPECT_EQ(p.h->vstripe(), 0);
    EXPECT_EQ(p.h->ydata(), nullptr);

    // For a 4x2 picture, Y takes 4 * 2 = 8 bytes, so U starts at offset 8. U takes a 2 by 1 block,
    // so V starts at 10.
    ASSERT_TRUE(p.h->alloc_pic(4, 2, 4, 2));
    uint8_t* y = p.h->ydata();
    EXPECT_EQ(p.h->udata(), y + 8);
    EXPECT_EQ(p.h->vdata(), y + 10);
    EXPECT_EQ(p.h->ustripe(), 2);
    EXPECT_EQ(p.h->vstripe(), 2);
    // A negative width is refused.
    EXPECT_FALSE(p.h->alloc_pic(-1, 2, 4, 2));
}

TEST(YuvPicture, ConvertsToEachFormatWithSaturation) {
    yuv_handle p;
    fill(p.h, 2, 2, 128, 128, 128);
    std::array<uint8_t, 16> out{};
    // The pitch is 8 bytes for 2 pixels. Neutral Y = U = V = 128 gives 0x80 in each colour byte
    // and 0 in the fourth byte.
    p.h->yuv2rgb(out.data(), 8, BITMAP_RGB32, false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ((std::array<uint8_t, 4>{out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]}),
                                          (std::array<uint8_t, 4>{0x80, 0x80, 0x80, 0}));
    out.fill(0);
    p.h->yuv2rgb(out.data(), 4, BITMAP_RGB565, false);
    // Each 0x80 channel packs to 0x8000 + 0x400 + 0x10 = 0x8410. Offset 6 is the second pixel of
    // the second row, with pitch 4.
    EXPECT_EQ(get_le16(out.data()), 0x8410);
    EXPECT_EQ(get_le16(out.data() + 6), 0x8410);

    // With Y at 255 and V at 255, the red term exceeds 255 and must clamp. U at 128 leaves blue
    // equal to Y.
    fill(p.h, 2, 2, 255, 128, 255);
    out.fill(0);
    p.h->yuv2rgb(out.data(), 8, BITMAP_RGB32, false);
    EXPECT_EQ(out[2], 255);  // red saturates instead of wrapping
    EXPECT_EQ(out[0], 255);  // blue: 255 + 0
}

TEST(YuvPicture, OddSizesAndUnknownFormatsLeaveOutputAlone) {
    yuv_handle p;
    fill(p.h, 5, 3, 128, 128, 128);
    std::vector<uint8_t> out(3 * 24, 0xEE);
    // Only the even part of the 5x3 picture is written: 4 columns and 2 rows. Pixel column 4, the
    // padding column 5 and row 2 keep the 0xEE fill.
    p.h->yuv2rgb(out.data(), 24, BITMAP_RGB32, false);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 6; ++col) {
            const bool written = row < 2 && col < 4;
            EXPECT_EQ(out[row * 24 + col * 4], written ? 0x80 : 0xEE) << row << "," << col;
        }
    // The converter ignores format values 0 and 5, so the buffer must stay all 0xEE.
    for (int f : {0, 5}) {
        std::vector<uint8_t> untouched(3 * 24, 0xEE);
        p.h->yuv2rgb(untouched.data(), 24, static_cast<EBitmapFormat>(f), false);
        EXPECT_EQ(untouched, std::vector<uint8_t>(3 * 24, 0xEE));
    }
}

TEST(YuvPicture, SubImageClampsAndReferencesWithoutCopy) {
    yuv_handle src, sub;
    fill(src.h, 8, 6, 0, 0, 0);
    // On the 8x6 source, x = 3 rounds down to 2 and y stays 2. The width of 10 clamps to 8 - 2 =
    // 6, and rows keep the source stride of 8. The U pointer moves by half of each: chroma row 1,
    // column 1.
    sub.h->refer_sub_image(src.impl(), 3, 2, 10, 2);
    EXPECT_EQ(sub.h->ydata(), src.h->ydata() + 2 * 8 + 2);  // x 3 -> 2
    EXPECT_EQ(sub.h->udata(), src.h->udata() + 1 * 4 + 1);
    EXPECT_EQ(sub.h->width(), 6);  // 8 - 2, already even
    EXPECT_EQ(sub.h->height(), 2);
    EXPECT_EQ(sub.h->ystripe(), 8);

    // The odd width 7 drops to 6, and height 9 clamps to the source's 6 rows.
    sub.h->refer_sub_image(src.impl(), 0, 0, 7, 9);
    EXPECT_EQ(sub.h->width(), 6);
    EXPECT_EQ(sub.h->height(), 6);

    // A referring picture owns nothing: clearing it leaves the source alone.
    sub.h->refer_image(src.impl());
    EXPECT_EQ(sub.h->ydata(), src.h->ydata());
    sub.h->clear();
    src.h->ydata()[0] = 7;  // still valid (ASan would report a freed block)
    // clear() drops the reference and sets the plane pointers to null.
    EXPECT_EQ(sub.h->ydata(), nullptr);
}

TEST(YuvPicture, CloneCopiesPlanes) {
    yuv_handle src, copy;
    fill(src.h, 4, 4, 10, 20, 30);
    // The clone allocates its own planes. Index 15 is the last Y sample of the 4x4 picture, and
    // index 3 is the last sample of each 2x2 chroma plane.
    ASSERT_TRUE(copy.h->clone(src.impl()));
    EXPECT_NE(copy.h->ydata(), src.h->ydata());
    EXPECT_EQ(copy.h->ydata()[15], 10);
    EXPECT_EQ(copy.h->udata()[3], 20);
    EXPECT_EQ(copy.h->vdata()[3], 30);

    // A source whose V stride differs from its U stride is copied row by row.
    std::vector<uint8_t> y(16, 1), u(4, 2), v(2 * 8, 3);
    src.h->refer_data(4, 4, 4, 2, 8, y.data(), u.data(), v.data());
    ASSERT_TRUE(copy.h->clone(src.impl()));
    // Although the source's V stride is 8, the clone is packed tightly with V stride 2.
    EXPECT_EQ(copy.h->vstripe(), 2);
    EXPECT_EQ(copy.h->vdata()[3], 3);
}

// Full-range BT.601 from libswscale is the independent reference.
TEST(YuvPicture, AgreesWithSwscaleFullRangeWithinTwo) {
    const int w = 64, h = 48;
    yuv_handle p;
    ASSERT_TRUE(p.h->alloc_pic(w, h, w, w / 2));
    // A fixed seed keeps the random picture, and so the test, repeatable.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(0, 255);
    for (int i = 0; i < w * h; ++i) p.h->ydata()[i] = static_cast<uint8_t>(d(rng));
    for (int i = 0; i < w * h / 4; ++i) {
        p.h->udata()[i] = static_cast<uint8_t>(d(rng));
        p.h->vdata()[i] = static_cast<uint8_t>(d(rng));
    }
    std::vector<uint8_t> ours(static_cast<size_t>(w) * h * 4), ref(ours.size());
    p.h->yuv2rgb(ours.data(), w * 4, BITMAP_RGB32, false);

    // Equal sizes with SWS_POINT mean no scaling takes place. Full chroma interpolation and
    // accurate rounding keep the reference close to exact, and BGR0 matches the blue, green, red,
    // unused byte order.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR0, SWS_POINT | SWS_ACCURATE_RND |
                                                                                        SWS_FULL_CHR_H_INT,
                                     nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const int* coef = sws_getCoefficients(SWS_CS_ITU601);
    // Input and output are both full range (1), brightness is 0, and contrast and saturation are
    // 1.0 in 16.16 fixed point.
    ASSERT_GE(sws_setColorspaceDetails(sws, coef, 1, coef, 1, 0, 1 << 16, 1 << 16), 0);
    const uint8_t* src[3] = {p.h->ydata(), p.h->udata(), p.h->vdata()};
    const int src_stride[3] = {w, w / 2, w / 2};
    uint8_t* dst[1] = {ref.data()};
    const int dst_stride[1] = {w * 4};
    sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
    sws_freeContext(sws);

    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        if (i % 4 != 3) worst = std::max(worst, std::abs(int(ours[i]) - int(ref[i])));
    EXPECT_LE(worst, 2);
}

struct bitmap_handle {
    bitmap_r h;
    bitmap_handle() { EXPECT_TRUE(h.x_new_instance()); }
    ~bitmap_handle() { h.release(); }
};

TEST(Bitmap, DecodeFromBuildsTheFileImage) {
    bitmap_handle b;
    ZR_BITMAPINFOHEADER_EX hdr{};
    hdr.size = 40;
    hdr.width = 2;
    hdr.height = 10;  // bottom-up
    hdr.planes = 1;
    hdr.bit_count = 24;
    std::vector<uint8_t> px(80);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i);
    b.h->decode_from(&hdr, px.data(), static_cast<int>(px.size()));
    // The first header, 24-bit with size_image left at 0, is refused, so the bitmap is invalid
    // with width -1.
    EXPECT_FALSE(b.h->valid());
    EXPECT_EQ(b.h->width(), -1);

    hdr.bit_count = 16;
    hdr.size_image = 80;
    b.h->decode_from(&hdr, px.data(), static_cast<int>(px.size()));
    ASSERT_TRUE(b.h->valid());
    uint32_t file_size = 0, pixel_size = 0;
    uint8_t* file = b.h->file_image_data(&file_size);
    // The file image is a 14-byte file header, a 52-byte info header and 80 pixel bytes. The
    // pixels therefore start at 66, the offset stored at byte 10.
    EXPECT_EQ(file_size, 14u + 52 + 80);
    EXPECT_EQ(b.h->image_data(&pixel_size), file + 66);
    EXPECT_EQ(pixel_size, 80u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(get_le32(file + 2), file_size);
    EXPECT_EQ(get_le32(file + 10), 66u);
    EXPECT_EQ(b.h->format(), BITMAP_RGB565);
    // Eight bytes equals 80 image bytes over 10 rows, not the 4 bytes of two 16-bit pixels.
    EXPECT_EQ(b.h->scanline_width(), 8);
    EXPECT_FALSE(b.h->is_updown_bitmap());
    // A positive height is stored bottom-up, so scanline 0 is the last stored row, at 66 + 9 * 8.
    // Rows outside 0..9 give null.
    EXPECT_EQ(b.h->scanline_data(0), file + 66 + 9 * 8);
    EXPECT_EQ(b.h->scanline_data(10), nullptr);
    EXPECT_EQ(b.h->scanline_data(-1), nullptr);
    // init on an already valid bitmap fails and leaves it unchanged.
    EXPECT_FALSE(b.h->init(4, 4, BITMAP_RGB32, true));
    EXPECT_TRUE(b.h->valid());

    bitmap_handle copy;
    copy.h->clone(b.h.x_self());
    uint32_t copy_size = 0;
    ASSERT_TRUE(copy.h->valid());
    // The clone's file image is byte-identical to the source's.
    EXPECT_EQ(0, std::memcmp(copy.h->file_image_data(&copy_size), file, file_size));

    // A header claiming more image bytes than were given never points past them.
    hdr.bit_count = 32;
    hdr.height = -10;
    hdr.size_image = 100000;
    b.h->decode_from(&hdr, px.data(), static_cast<int>(px.size()));
    EXPECT_TRUE(b.h->is_updown_bitmap());
    EXPECT_EQ(b.h->scanline_width(), 8);
    // A negative height makes the bitmap top-down, and the pixels here start at 54, after a 14 +
    // 40 header. The scanline is 8 bytes, the width of two 32-bit pixels.
    EXPECT_EQ(b.h->scanline_data(0), b.h->file_image_data(nullptr) + 54);
}

}  // namespace
