// YUV picture, BMP file image and the colour tables.
#include "videokit_media/pictures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pictures_impl.h"

// ----- colour tables -----

CYUVTable::CYUVTable() = default;

// A failed build leaves both tables null.
CYUVTable::CYUVTable(EColorModel model) { build(model); }

CYUVTable::~CYUVTable() { release(); }

// Nulling the pointers after free lets release run again, from build or the destructor, without a
// double free.
void CYUVTable::release() {
    std::free(chroma_);
    std::free(pack_);
    chroma_ = nullptr;
    pack_ = nullptr;
}

// chroma_ holds four 256-entry chroma contributions indexed by a U or V sample. pack_ holds three
// 768-entry tables that clamp a sum to 0..255 and shift it into the model's pixel layout. On
// allocation failure both tables are null and the result is false.
bool CYUVTable::build(EColorModel model) {
    // Output bytes per pixel indexed by model; a model outside 0..4 gets 0.
    static constexpr int k_bytes_per_pixel[5] = {0, 2, 2, 4, 3};
    release();
    model_ = model;
    bpp_ = (model >= 0 && model <= 4) ? k_bytes_per_pixel[model] : 0;
    chroma_ = static_cast<int*>(std::calloc(4 * 256, sizeof(int)));
    pack_ = static_cast<int*>(std::calloc(3 * 768, sizeof(int)));
    if (!chroma_ || !pack_) {
        release();
        return false;
    }
    // The standard full-range YCbCr-to-RGB factors, applied to the sample minus 128 and truncated
    // toward zero. Sample 255 gives 225 in the first table (1.772 × 127), and sample 0 gives -226.
    for (int i = 0; i < 256; ++i) {
        const double d = i - 128;
        chroma_[i] = static_cast<int>(1.772 * d);
        chroma_[256 + i] = static_cast<int>(0.34414 * d);
        chroma_[512 + i] = static_cast<int>(0.71414 * d);
        chroma_[768 + i] = static_cast<int>(1.402 * d);
    }
    int* r = pack_;
    int* g = pack_ + 768;
    int* b = pack_ + 2 * 768;
    // Indexes run from -256 to 511 because Y plus a chroma term stays inside that range. Y with
    // the 1.772 term spans -226..480, and Y minus the two green terms (-135..133) spans -133..390.
    // Sums outside 0..255 clamp, so 250 + 225 = 475 packs as 255.
    for (int v = -256; v < 512; ++v) {
        const int i = v + 256;
        const int c = std::clamp(v, 0, 255);
        switch (model) {
        // 5-6-5 layout: full intensity 255 gives 0xF800 for red, 0x07E0 for green and 0x001F for
        // blue.
        case COLOR_565:
            r[i] = (c & 0xF8) << 8;
            g[i] = (c & 0xFC) << 3;
            b[i] = c >> 3;
            break;
        // 5-5-5 leaves bit 15 clear: red takes bits 10..14 and green bits 5..9.
        case COLOR_555:
            r[i] = (c & 0xF8) << 7;
            g[i] = (c & 0xF8) << 2;
            b[i] = c >> 3;
            break;
        // Both models pack as 0xRRGGBB; they differ only in the bytes per pixel written.
        case COLOR_RGB32:
        case COLOR_RGB24:
            r[i] = c << 16;
            g[i] = c << 8;
            b[i] = c;
            break;
        default:
            break;  // other models: all-zero tables
        }
    }
    return true;
}

// The shared tables are never destroyed: a picture may still be converted on
// a kit thread while exit() destroys the statics.
const CYUVTable& CYUVTable::rgb32() {
    // Function-local static initialization is thread-safe, so concurrent first calls build a
    // single table.
    static const auto* table = new CYUVTable(COLOR_RGB32);
    return *table;
}

const CYUVTable& CYUVTable::rgb565() {
    static const auto* table = new CYUVTable(COLOR_565);
    return *table;
}

// ----- yuv_t -----

yuv_t::yuv_t() : rec_(static_cast<YUV_PICTURE_EX*>(kit::mem_zalloc(sizeof(YUV_PICTURE_EX)))) {}

// clear frees any owned planes before the record itself is freed.
yuv_t::~yuv_t() {
    clear();
    kit::mem_free(rec_);
}

// Frees only a block this object allocated; referenced planes belong to their provider. Zeroing
// then makes sizes read 0 and plane pointers null.
void yuv_t::clear() {
    if (!rec_) return;
    kit::mem_free(rec_->owned);
    std::memset(rec_, 0, sizeof(YUV_PICTURE_EX));
}

// -1 and null appear only when the constructor's record allocation failed; an empty picture reads
// 0 and null.
int yuv_t::width() const { return rec_ ? static_cast<int>(rec_->pic.width) : -1; }
int yuv_t::height() const { return rec_ ? static_cast<int>(rec_->pic.height) : -1; }
int yuv_t::ystripe() const { return rec_ ? static_cast<int>(rec_->pic.ystride) : -1; }
int yuv_t::ustripe() const { return rec_ ? static_cast<int>(rec_->pic.ustride) : -1; }
int yuv_t::vstripe() const { return rec_ ? static_cast<int>(rec_->pic.vstride) : -1; }
uint8_t* yuv_t::ydata() const { return rec_ ? rec_->pic.y : nullptr; }
uint8_t* yuv_t::udata() const { return rec_ ? rec_->pic.u : nullptr; }
uint8_t* yuv_t::vdata() const { return rec_ ? rec_->pic.v : nullptr; }

// One zeroed block holds Y, then U, then V. Each chroma plane is ustride × height / 2 bytes, and V
// reuses the U stride. For example, height 480 with strides 640 and 320 gives Y 307200, each
// chroma plane 76800 and a total of 460800. width is only recorded and does not affect the size.
bool yuv_t::alloc_pic(int width, int height, int ystride, int ustride) {
    if (!rec_) return false;
    if (width < 0 || height < 0 || ystride < 0 || ustride < 0) return false;
    const uint64_t ysize = static_cast<uint64_t>(ystride) * static_cast<uint64_t>(height);
    const uint64_t csize = (static_cast<uint64_t>(ustride) * static_cast<uint64_t>(height)) >> 1;
    const uint64_t total = ysize + 2 * csize;
    // This check runs before the old planes are freed, so an oversized request keeps the current
    // picture.
    if (total > 0xFFFFFFFFull) return false;
    kit::mem_free(rec_->owned);
    rec_->owned = nullptr;
    uint8_t* block = static_cast<uint8_t*>(kit::mem_zalloc(static_cast<uint32_t>(total)));
    // The old block is already gone, so zeroing the record leaves an empty picture instead of
    // pointers into freed memory.
    if (!block) {
        std::memset(rec_, 0, sizeof(YUV_PICTURE_EX));
        return false;
    }
    rec_->pic.width = static_cast<uint32_t>(width);
    rec_->pic.height = static_cast<uint32_t>(height);
    rec_->pic.ystride = static_cast<uint32_t>(ystride);
    rec_->pic.ustride = static_cast<uint32_t>(ustride);
    rec_->pic.vstride = static_cast<uint32_t>(ustride);
    rec_->pic.y = block;
    rec_->pic.u = block + ysize;
    rec_->pic.v = block + ysize + csize;
    rec_->owned = block;
    return true;
}

// Points at caller-owned planes without copying. owned stays null after clear, so these buffers
// are never freed here and must stay alive while the picture uses them.
void yuv_t::refer_data(int width, int height, int ystride, int ustride, int vstride, uint8_t* y, uint8_t* u,
                       uint8_t* v) {
    if (!rec_) return;
    clear();
    rec_->pic.width = static_cast<uint32_t>(width);
    rec_->pic.height = static_cast<uint32_t>(height);
    rec_->pic.ystride = static_cast<uint32_t>(ystride);
    rec_->pic.ustride = static_cast<uint32_t>(ustride);
    rec_->pic.vstride = static_cast<uint32_t>(vstride);
    rec_->pic.y = y;
    rec_->pic.u = u;
    rec_->pic.v = v;
}

// Shares the other picture's planes; the other picture must keep them alive. Since clear runs
// first, passing null or itself leaves this picture empty.
void yuv_t::refer_image(const yuv_t* other) {
    if (!rec_) return;
    clear();
    if (!other || !other->rec_ || other == this) return;
    rec_->pic = other->rec_->pic;
    rec_->owned = nullptr;
}

// Clamps the rectangle into the source and makes x and w even, so the chroma planes, sampled once
// per two columns, start on a whole sample. For example, with a 640-wide source, x 101 and w 600
// become x 100 and w 540. With y 10, the chroma rows start 5 in and the chroma columns 50 in.
void yuv_t::refer_sub_image(const yuv_t* other, int x, int y, int w, int h) {
    if (!rec_) return;
    clear();
    if (!other || !other->rec_ || other == this) return;
    const YUV_PICTURE& o = other->rec_->pic;
    const int ow = static_cast<int>(o.width);
    const int oh = static_cast<int>(o.height);
    if (x >= ow) x = ow - 1;
    if (y >= oh) y = oh - 1;
    // For a zero-width source the clamp above gives -1; the even step makes that -2, and the lower
    // clamp then brings it to 0.
    if (x & 1) x -= 1;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x + w > ow) w = ow - x;
    if (y + h > oh) h = oh - y;
    if (w & 1) w -= 1;
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    rec_->pic.width = static_cast<uint32_t>(w);
    rec_->pic.height = static_cast<uint32_t>(h);
    rec_->pic.ystride = o.ystride;
    rec_->pic.ustride = o.ustride;
    rec_->pic.vstride = o.vstride;
    // The result is still a view: the strides stay the source's, and only the plane starts move.
    if (o.y) rec_->pic.y = o.y + static_cast<size_t>(y) * o.ystride + x;
    if (o.u) rec_->pic.u = o.u + static_cast<size_t>(y / 2) * o.ustride + x / 2;
    if (o.v) rec_->pic.v = o.v + static_cast<size_t>(y / 2) * o.vstride + x / 2;
}

// The copy owns a fresh block and is independent of the source afterwards. A failed allocation
// empties this picture, while a size beyond 32 bits leaves it unchanged.
bool yuv_t::clone(const yuv_t* other) {
    if (!rec_ || !other || !other->rec_ || other == this) return false;
    const YUV_PICTURE o = other->rec_->pic;
    if (!alloc_pic(static_cast<int>(o.width), static_cast<int>(o.height), static_cast<int>(o.ystride),
                   static_cast<int>(o.ustride)))
        return false;
    YUV_PICTURE& p = rec_->pic;
    if (o.y) std::memcpy(p.y, o.y, static_cast<size_t>(o.ystride) * o.height);
    if (o.u) std::memcpy(p.u, o.u, static_cast<size_t>(o.ustride) * o.height / 2);
    if (o.v) {
        // The copy keeps the U stride for both chroma planes; a source whose V
        // stride differs is copied row by row so that nothing runs past either.
        if (o.vstride == o.ustride) {
            std::memcpy(p.v, o.v, static_cast<size_t>(o.vstride) * o.height / 2);
        } else {
            const size_t row = std::min(o.vstride, o.ustride);
            for (uint32_t r = 0; r < o.height / 2; ++r)
                std::memcpy(p.v + static_cast<size_t>(r) * p.vstride, o.v + static_cast<size_t>(r) * o.vstride, row);
        }
    }
    return true;
}

// The 5-6-5 table serves BITMAP_RGB565 and the 32-bit table the RGB32 range; other formats, or a
// picture missing a plane, write nothing.
void yuv_t::yuv2rgb(uint8_t* out, int pitch, EBitmapFormat format, bool /*flag*/) const {
    if (!rec_ || !out) return;
    const CYUVTable* table = nullptr;
    if (format == BITMAP_RGB565)
        table = &CYUVTable::rgb565();
    else if (format >= BITMAP_RGB32 && format <= BITMAP_RGB32_C)
        table = &CYUVTable::rgb32();
    else
        return;
    const YUV_PICTURE& p = rec_->pic;
    if (!p.y || !p.u || !p.v) return;
    yuv_to_rgb_rows(p, *table, out, pitch);
}

void yuv_to_rgb_rows(const YUV_PICTURE& p, const CYUVTable& t, uint8_t* out, int pitch) {
    const int* bu_t = t.blue_from_u();
    const int* gu_t = t.green_from_u();
    const int* gv_t = t.green_from_v();
    const int* rv_t = t.red_from_v();
    const int* rp = t.red_pack();
    const int* gp = t.green_pack();
    const int* bp = t.blue_pack();
    const int bpp = t.bytes_per_pixel();
    const ptrdiff_t step = pitch;
    for (uint32_t i = 0; i < p.height / 2; ++i) {
        for (uint32_t j = 0; j < p.width / 2; ++j) {
            const int u = p.u[static_cast<size_t>(i) * p.ustride + j];
            const int v = p.v[static_cast<size_t>(i) * p.ustride + j];
            const int rv = rv_t[v];
            const int guv = gu_t[u] + gv_t[v];
            const int bu = bu_t[u];
            for (uint32_t dy = 0; dy < 2; ++dy) {
                const size_t yrow = 2 * i + dy;
                uint8_t* dst = out + static_cast<ptrdiff_t>(yrow) * step;
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    const size_t x = 2 * j + dx;
                    const int y = p.y[yrow * p.ystride + x];
                    // The three packed values occupy disjoint bits, so adding them combines them.
                    // The green index subtracts because both green factors enter the conversion
                    // negatively.
                    const uint32_t px = static_cast<uint32_t>(rp[y + rv] + gp[y - guv] + bp[y + bu]);
                    uint8_t* d = dst + x * bpp;
                    // Writes the low bpp bytes, least significant first, so a 32-bit 0x00RRGGBB
                    // pixel lands as B, G, R, 0.
                    for (int k = 0; k < bpp; ++k) d[k] = static_cast<uint8_t>(px >> (8 * k));
                }
            }
        }
    }
}

// ----- bitmap_t -----

bitmap_t::~bitmap_t() { clear(); }

// Drops every view along with the block, so valid() reports false.
void bitmap_t::clear() {
    kit::mem_free(block_);
    block_ = nullptr;
    file_size_ = 0;
    pixel_size_ = 0;
    format_ = BITMAP_NONE;
    file_header_ = nullptr;
    info_ = nullptr;
    pixels_ = nullptr;
}

// Views into the block: the 14-byte file header at 0, the info header at 14, and the pixels after
// a 40-byte info header (54) or, for 5-6-5, a 52-byte one (66). bind must run again after each new
// block.
void bitmap_t::bind() {
    file_header_ = block_;
    info_ = block_ + 14;
    pixels_ = block_ + (format_ == BITMAP_RGB565 ? 66 : 54);
}

// Copying out avoids reading the struct in place at offset 14 of the block. A 32-bit bitmap stores
// only 40 bytes, so the remaining fields stay zero.
ZR_BITMAPINFOHEADER_EX bitmap_t::header() const {
    ZR_BITMAPINFOHEADER_EX h{};
    std::memcpy(&h, info_, format_ == BITMAP_RGB565 ? 52 : 40);
    return h;
}

// Copies the whole file image and rebinds the views to the new block. If the allocation fails, or
// the source has no block, this bitmap is left cleared.
void bitmap_t::clone(const bitmap_t* other) {
    if (!other || other == this) return;
    clear();
    if (!other->block_) return;
    block_ = static_cast<uint8_t*>(kit::mem_malloc(other->file_size_));
    if (!block_) return;
    std::memcpy(block_, other->block_, other->file_size_);
    format_ = other->format_;
    file_size_ = other->file_size_;
    pixel_size_ = other->pixel_size_;
    bind();
}

int bitmap_t::width() const { return info_ ? header().width : -1; }

// A negative stored height marks top-down rows; the magnitude is the row count.
int bitmap_t::height() const {
    if (!info_) return -1;
    const int64_t h = header().height;
    return static_cast<int>(h < 0 ? -h : h);
}

int bitmap_t::scanline_width() const {
    if (!info_) return -1;
    const int h = height();
    if (h <= 0) return 0;
    // The header's image size is taken as given, but never beyond the pixel
    // data actually held, so that a row never points past the block.
    const uint32_t image = std::min(header().size_image, pixel_size_);
    // For example, 76800 bytes over 240 rows gives 320-byte rows, and an image size of 0 gives 0.
    return static_cast<int>(image / static_cast<uint32_t>(h));
}

bool bitmap_t::is_updown_bitmap() const { return info_ && header().height < 0; }

uint8_t* bitmap_t::file_image_data(uint32_t* size) const {
    if (size) *size = file_size_;
    return block_;
}

uint8_t* bitmap_t::image_data(uint32_t* size) const {
    if (size) *size = pixel_size_;
    return pixels_;
}

// Row numbers count from the top. Bottom-up bitmaps store row 0 last, so with height 240, row 0
// reads stored row 239. Rows out of range give null.
uint8_t* bitmap_t::scanline_data(int row) const {
    if (!info_) return nullptr;
    const int h = height();
    if (row < 0 || row >= h) return nullptr;
    const int stored = is_updown_bitmap() ? row : h - 1 - row;
    return pixels_ + static_cast<size_t>(stored) * static_cast<size_t>(scanline_width());
}

// Builds a complete in-memory BMP file. 32-bit data takes a 40-byte info header, 16-bit data a
// 52-byte one in the 5-6-5 format, and other bit counts leave the bitmap empty. Header fields are
// copied unchanged; scanline_width later limits rows to the length actually given.
void bitmap_t::decode_from(const ZR_BITMAPINFOHEADER_EX* header, const uint8_t* pixels, int length) {
    clear();
    if (!header || !pixels || length < 0) return;
    uint32_t header_len = 0;
    EBitmapFormat format = BITMAP_NONE;
    if (header->bit_count == 32) {
        header_len = 40;
        format = BITMAP_RGB32;
    } else if (header->bit_count == 16) {
        header_len = 52;
        format = BITMAP_RGB565;
    } else {
        return;
    }
    // For example, 307200 bytes of 32-bit pixels give 14 + 40 + 307200 = 307254, with the pixels
    // at offset 54, where bind looks.
    const uint64_t file_size = 14ull + header_len + static_cast<uint64_t>(length);
    if (file_size > 0xFFFFFFFFull) return;
    block_ = static_cast<uint8_t*>(kit::mem_malloc(static_cast<uint32_t>(file_size)));
    if (!block_) return;
    write_bmp_file_header(block_, static_cast<uint32_t>(file_size), 14 + header_len);
    std::memcpy(block_ + 14, header, header_len);
    std::memcpy(block_ + 14 + header_len, pixels, static_cast<size_t>(length));
    format_ = format;
    file_size_ = static_cast<uint32_t>(file_size);
    pixel_size_ = static_cast<uint32_t>(length);
    bind();
}

void write_bmp_file_header(uint8_t* out, uint32_t file_size, uint32_t pixel_offset) {
    out[0] = 'B';
    out[1] = 'M';
    put_le32(out + 2, file_size);
    put_le32(out + 6, 0);
    put_le32(out + 10, pixel_offset);
}

// ----- registration -----

namespace {

// Static trampolines from untyped slot calls to yuv_t members. The other-picture arguments are
// cast the same way, so they must be yuv_t objects too.
template <class T>
struct yuv_binder {
    static T* me(void* s) { return static_cast<T*>(s); }
    static void clear(void* s) { me(s)->clear(); }
    static int width(void* s) { return me(s)->width(); }
    static int height(void* s) { return me(s)->height(); }
    static int ystripe(void* s) { return me(s)->ystripe(); }
    static int ustripe(void* s) { return me(s)->ustripe(); }
    static int vstripe(void* s) { return me(s)->vstripe(); }
    static uint8_t* ydata(void* s) { return me(s)->ydata(); }
    static uint8_t* udata(void* s) { return me(s)->udata(); }
    static uint8_t* vdata(void* s) { return me(s)->vdata(); }
    static bool alloc_pic(void* s, int w, int h, int ys, int us) { return me(s)->alloc_pic(w, h, ys, us); }
    static void refer_data(void* s, int w, int h, int ys, int us, int vs, uint8_t* y, uint8_t* u, uint8_t* v) {
        me(s)->refer_data(w, h, ys, us, vs, y, u, v);
    }
    static void refer_image(void* s, void* o) { me(s)->refer_image(static_cast<const T*>(o)); }
    static void refer_sub_image(void* s, void* o, int x, int y, int w, int h) {
        me(s)->refer_sub_image(static_cast<const T*>(o), x, y, w, h);
    }
    static bool clone(void* s, void* o) { return me(s)->clone(static_cast<const T*>(o)); }
    static void yuv2rgb(void* s, uint8_t* out, int pitch, EBitmapFormat f, bool flag) {
        me(s)->yuv2rgb(out, pitch, f, flag);
    }
};

// Trampolines for bitmap_t; the clone source must be a bitmap_t as well.
template <class T>
struct bitmap_binder {
    static T* me(void* s) { return static_cast<T*>(s); }
    static bool init(void* s, int w, int h, EBitmapFormat f, bool td) { return me(s)->init(w, h, f, td); }
    static void clear(void* s) { me(s)->clear(); }
    static void clone(void* s, void* o) { me(s)->clone(static_cast<const T*>(o)); }
    static bool valid(void* s) { return me(s)->valid(); }
    static int width(void* s) { return me(s)->width(); }
    static int height(void* s) { return me(s)->height(); }
    static EBitmapFormat format(void* s) { return me(s)->format(); }
    static int scanline_width(void* s) { return me(s)->scanline_width(); }
    static bool is_updown_bitmap(void* s) { return me(s)->is_updown_bitmap(); }
    static uint8_t* file_image_data(void* s, uint32_t* n) { return me(s)->file_image_data(n); }
    static uint8_t* image_data(void* s, uint32_t* n) { return me(s)->image_data(n); }
    static ZR_BITMAPINFOHEADER_EX* info_header(void* s) { return me(s)->info_header(); }
    static uint8_t* scanline_data(void* s, int row) { return me(s)->scanline_data(row); }
    static void decode_from(void* s, const ZR_BITMAPINFOHEADER_EX* h, const uint8_t* p, int n) {
        me(s)->decode_from(h, p, n);
    }
};

using YB = yuv_binder<yuv_t>;
using BB = bitmap_binder<bitmap_t>;

// The slot pointers are positional and must keep bitmap_slots' member order.
constinit class_block<bitmap_slots, false> g_bitmap_block{
    {{bio_make_uid("uid.impl.bitmap.rgb"), nullptr, nullptr},
     {&BB::init, &BB::clear, &BB::clone, &BB::valid, &BB::width, &BB::height, &BB::format, &BB::scanline_width,
      &BB::is_updown_bitmap, &BB::file_image_data, &BB::image_data, &BB::info_header, &BB::scanline_data,
      &BB::decode_from}},
    bio_object_table<bitmap_t>()};

// The slot pointers are positional and must keep yuv_slots' member order.
constinit class_block<yuv_slots, false> g_yuv_block{
    {{bio_make_uid("uid.impl.bitmap.yuv"), nullptr, nullptr},
     {&YB::clear, &YB::width, &YB::height, &YB::ystripe, &YB::ustripe, &YB::vstripe, &YB::ydata, &YB::udata,
      &YB::vdata, &YB::alloc_pic, &YB::refer_data, &YB::refer_image, &YB::refer_sub_image, &YB::clone,
      &YB::yuv2rgb}},
    bio_object_table<yuv_t>()};

}  // namespace

// Registers the RGB bitmap class and the YUV picture class together.
void register_bitmap_binders() {
    bio_register_block(g_bitmap_block);
    bio_register_block(g_yuv_block);
}

// The colour tables are built before the classes register.
static int g_pictures_autorun = (CYUVTable::rgb32(), CYUVTable::rgb565(), _autorun_help_get_result_(&register_bitmap_binders));
