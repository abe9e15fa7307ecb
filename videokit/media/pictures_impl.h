// Implementation classes of the picture objects, shared inside the media library.
#pragma once

#include <cstdint>
#include <cstring>

#include "videokit_media/pictures.h"

// These write fixed-width integers one byte at a time, least significant first. The bytes in the
// file therefore do not depend on the host's byte order, and unaligned positions such as offset 2
// of a BMP header need no special handling.
inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The reads mirror the writes; get_le64 joins two 32-bit halves, low half first.
inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t get_le64(const uint8_t* p) {
    return static_cast<uint64_t>(get_le32(p)) | (static_cast<uint64_t>(get_le32(p + 4)) << 32);
}

// Converts the picture's full 2x2 blocks into `out` (height rows of `pitch`
// bytes) with the table's packing; the U stride serves both chroma planes.
void yuv_to_rgb_rows(const YUV_PICTURE& p, const CYUVTable& t, uint8_t* out, int pitch);

// "BM", file size, two zero words, pixel offset: the 14-byte BMP file header.
void write_bmp_file_header(uint8_t* out, uint32_t file_size, uint32_t pixel_offset);

// Planes are either owned, from alloc_pic or clone and freed by clear, or borrowed through the
// refer calls; the record's owned pointer tells the two apart. Every member tolerates a null
// record left by a failed constructor allocation.
class yuv_t : public bio_base_t<yuv_t> {
public:
    yuv_t();
    ~yuv_t();

    void clear();
    int width() const;
    int height() const;
    int ystripe() const;
    int ustripe() const;
    int vstripe() const;
    uint8_t* ydata() const;
    uint8_t* udata() const;
    uint8_t* vdata() const;
    bool alloc_pic(int width, int height, int ystride, int ustride);
    void refer_data(int width, int height, int ystride, int ustride, int vstride, uint8_t* y, uint8_t* u, uint8_t* v);
    void refer_image(const yuv_t* other);
    void refer_sub_image(const yuv_t* other, int x, int y, int w, int h);
    bool clone(const yuv_t* other);
    void yuv2rgb(uint8_t* out, int pitch, EBitmapFormat format, bool flag) const;

    // Exposes the plane description in place; it changes with the next alloc, refer or clear call.
    const YUV_PICTURE* record() const { return rec_ ? &rec_->pic : nullptr; }

private:
    YUV_PICTURE_EX* rec_;
};

// One block holds a whole BMP file. file_header_, info_ and pixels_ are views into it, set by bind
// and nulled by clear.
class bitmap_t : public bio_base_t<bitmap_t> {
public:
    bitmap_t() = default;
    ~bitmap_t();

    bool init(int, int, EBitmapFormat, bool) { return false; }
    void clear();
    void clone(const bitmap_t* other);
    bool valid() const { return block_ != nullptr; }
    int width() const;
    int height() const;
    EBitmapFormat format() const { return format_; }
    int scanline_width() const;
    bool is_updown_bitmap() const;
    uint8_t* file_image_data(uint32_t* size) const;
    uint8_t* image_data(uint32_t* size) const;
    // A writable pointer into the block at offset 14, null when the bitmap is empty.
    ZR_BITMAPINFOHEADER_EX* info_header() const { return reinterpret_cast<ZR_BITMAPINFOHEADER_EX*>(info_); }
    uint8_t* scanline_data(int row) const;
    void decode_from(const ZR_BITMAPINFOHEADER_EX* header, const uint8_t* pixels, int length);

private:
    void bind();
    ZR_BITMAPINFOHEADER_EX header() const;

    uint8_t* block_ = nullptr;
    uint32_t file_size_ = 0;
    // Bytes of pixel data actually held; scanline_width uses it to bound rows.
    uint32_t pixel_size_ = 0;
    EBitmapFormat format_ = BITMAP_NONE;
    uint8_t* file_header_ = nullptr;
    uint8_t* info_ = nullptr;
    uint8_t* pixels_ = nullptr;
};
