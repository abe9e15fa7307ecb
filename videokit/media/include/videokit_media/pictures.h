// Picture objects of the kit: the planar YUV 4:2:0 picture ("uid.impl.bitmap.yuv"),
// the in-memory BMP file image ("uid.impl.bitmap.rgb") and the integer colour
// tables behind YUV to RGB conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "videokit_runtime/object.h"

void register_bitmap_binders();

#pragma pack(push, 4)
// The picture record handed to the application: geometry, strides and the
// three plane pointers (4-byte packing, so the pointers sit at 20, 28, 36).
struct YUV_PICTURE {
    uint32_t width;
    uint32_t height;
    uint32_t ystride;
    uint32_t ustride;
    uint32_t vstride;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
};

// The picture record as a yuv_t keeps it: the public record, then the block
// the picture owns (null when it refers to somebody else's planes).
struct YUV_PICTURE_EX {
    YUV_PICTURE pic;
    uint8_t* owned;
};
#pragma pack(pop)

static_assert(sizeof(void*) != 8 || sizeof(YUV_PICTURE) == 44);
static_assert(sizeof(void*) != 8 || sizeof(YUV_PICTURE_EX) == 52);
static_assert(offsetof(YUV_PICTURE, ystride) == 8);
static_assert(offsetof(YUV_PICTURE, vstride) == 16);
static_assert(offsetof(YUV_PICTURE, y) == 20);
static_assert(sizeof(void*) != 8 || offsetof(YUV_PICTURE, u) == 28);
static_assert(sizeof(void*) != 8 || offsetof(YUV_PICTURE, v) == 36);

// BMP information header followed by the three bit-field masks, 52 bytes.
#pragma pack(push, 1)
struct ZR_BITMAPINFOHEADER_EX {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bit_count;
    uint32_t compression;
    uint32_t size_image;
    int32_t x_pels_per_meter;
    int32_t y_pels_per_meter;
    uint32_t clr_used;
    uint32_t clr_important;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
};
#pragma pack(pop)
static_assert(sizeof(ZR_BITMAPINFOHEADER_EX) == 52);

// 1-3: 32-bit pixels stored as blue, green, red, 0; 4: 16-bit 5-6-5, little-endian.
enum EBitmapFormat : int { BITMAP_NONE = 0, BITMAP_RGB32 = 1, BITMAP_RGB32_B = 2, BITMAP_RGB32_C = 3, BITMAP_RGB565 = 4 };
// 1: 5-6-5, 2: 5-5-5, 3: 32-bit, 4: 24-bit (blue, green, red).
enum EColorModel : int { COLOR_565 = 1, COLOR_555 = 2, COLOR_RGB32 = 3, COLOR_RGB24 = 4 };

// Integer lookup tables for one colour model: four chroma tables (256 entries)
// and three pack tables (768 entries, indexed 256 + v for v in -256..511, so
// that clamping is folded into the lookup).
class CYUVTable {
public:
    CYUVTable();
    explicit CYUVTable(EColorModel model);
    ~CYUVTable();
    CYUVTable(const CYUVTable&) = delete;
    CYUVTable& operator=(const CYUVTable&) = delete;

    // Releases both blocks and builds them again for the model.
    bool build(EColorModel model);

    EColorModel model() const { return model_; }
    int bytes_per_pixel() const { return bpp_; }
    const int* blue_from_u() const { return chroma_; }
    const int* green_from_u() const { return chroma_ ? chroma_ + 256 : nullptr; }
    const int* green_from_v() const { return chroma_ ? chroma_ + 512 : nullptr; }
    const int* red_from_v() const { return chroma_ ? chroma_ + 768 : nullptr; }
    // Pack tables, already offset by 256: index them with v in -256..511.
    const int* red_pack() const { return pack_ ? pack_ + 256 : nullptr; }
    const int* green_pack() const { return pack_ ? pack_ + 768 + 256 : nullptr; }
    const int* blue_pack() const { return pack_ ? pack_ + 2 * 768 + 256 : nullptr; }

    // The two process-wide tables: model 3 (formats 1-3) and model 1 (format 4).
    static const CYUVTable& rgb32();
    static const CYUVTable& rgb565();

private:
    void release();
    EColorModel model_ = COLOR_565;
    int bpp_ = 2;
    int* chroma_ = nullptr;
    int* pack_ = nullptr;
};

// ----- YUV picture -----

struct yuv_slots {
    void (*clear)(void* self);
    int (*width)(void* self);
    int (*height)(void* self);
    int (*ystripe)(void* self);
    int (*ustripe)(void* self);
    int (*vstripe)(void* self);
    uint8_t* (*ydata)(void* self);
    uint8_t* (*udata)(void* self);
    uint8_t* (*vdata)(void* self);
    bool (*alloc_pic)(void* self, int width, int height, int ystride, int ustride);
    void (*refer_data)(void* self, int width, int height, int ystride, int ustride, int vstride, uint8_t* y,
                       uint8_t* u, uint8_t* v);
    void (*refer_image)(void* self, void* other);
    void (*refer_sub_image)(void* self, void* other, int x, int y, int w, int h);
    bool (*clone)(void* self, void* other);
    void (*yuv2rgb)(void* self, uint8_t* out, int pitch, EBitmapFormat format, bool flag);
};

#define KIT_MEDIA_CALL(slots, name)                                                      \
    template <class... A>                                                                \
    auto name(A... a) const {                                                            \
        return kit_call(static_cast<const H&>(*this), &slots::name, a...);               \
    }

template <class H, class Base>
struct yuv_ix : Base {
    KIT_MEDIA_CALL(yuv_slots, clear)
    KIT_MEDIA_CALL(yuv_slots, width)
    KIT_MEDIA_CALL(yuv_slots, height)
    KIT_MEDIA_CALL(yuv_slots, ystripe)
    KIT_MEDIA_CALL(yuv_slots, ustripe)
    KIT_MEDIA_CALL(yuv_slots, vstripe)
    KIT_MEDIA_CALL(yuv_slots, ydata)
    KIT_MEDIA_CALL(yuv_slots, udata)
    KIT_MEDIA_CALL(yuv_slots, vdata)
    KIT_MEDIA_CALL(yuv_slots, alloc_pic)
    KIT_MEDIA_CALL(yuv_slots, refer_data)
    KIT_MEDIA_CALL(yuv_slots, refer_image)
    KIT_MEDIA_CALL(yuv_slots, refer_sub_image)
    KIT_MEDIA_CALL(yuv_slots, clone)
    KIT_MEDIA_CALL(yuv_slots, yuv2rgb)
};

class yuv_r : public kit_handle_t<yuv_r, yuv_slots, false, lookup_mode::now>,
              public yuv_ix<yuv_r, object_ix<yuv_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.bitmap.yuv";
    static void ensure_registered() { register_bitmap_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// ----- BMP file image -----

struct bitmap_slots {
    bool (*init)(void* self, int width, int height, EBitmapFormat format, bool top_down);
    void (*clear)(void* self);
    void (*clone)(void* self, void* other);
    bool (*valid)(void* self);
    int (*width)(void* self);
    int (*height)(void* self);
    EBitmapFormat (*format)(void* self);
    int (*scanline_width)(void* self);
    bool (*is_updown_bitmap)(void* self);
    uint8_t* (*file_image_data)(void* self, uint32_t* size);
    uint8_t* (*image_data)(void* self, uint32_t* size);
    ZR_BITMAPINFOHEADER_EX* (*info_header)(void* self);
    uint8_t* (*scanline_data)(void* self, int row);
    void (*decode_from)(void* self, const ZR_BITMAPINFOHEADER_EX* header, const uint8_t* pixels, int length);
};

template <class H, class Base>
struct bitmap_ix : Base {
    KIT_MEDIA_CALL(bitmap_slots, init)
    KIT_MEDIA_CALL(bitmap_slots, clear)
    KIT_MEDIA_CALL(bitmap_slots, clone)
    KIT_MEDIA_CALL(bitmap_slots, valid)
    KIT_MEDIA_CALL(bitmap_slots, width)
    KIT_MEDIA_CALL(bitmap_slots, height)
    KIT_MEDIA_CALL(bitmap_slots, format)
    KIT_MEDIA_CALL(bitmap_slots, scanline_width)
    KIT_MEDIA_CALL(bitmap_slots, is_updown_bitmap)
    KIT_MEDIA_CALL(bitmap_slots, file_image_data)
    KIT_MEDIA_CALL(bitmap_slots, image_data)
    KIT_MEDIA_CALL(bitmap_slots, info_header)
    KIT_MEDIA_CALL(bitmap_slots, scanline_data)
    KIT_MEDIA_CALL(bitmap_slots, decode_from)
};

class bitmap_r : public kit_handle_t<bitmap_r, bitmap_slots, false, lookup_mode::now>,
                 public bitmap_ix<bitmap_r, object_ix<bitmap_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.bitmap.rgb";
    static void ensure_registered() { register_bitmap_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};
