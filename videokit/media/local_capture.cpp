// Snapshots: one picture written as a top-down BMP file.
#include <vector>

#include "pictures_impl.h"
#include "videokit_media/recording.h"

namespace {

// Accepts only the formats from BITMAP_RGB32 to BITMAP_RGB565. A NULL path or picture, or a
// negative size, answers RECORD_BAD_ARGUMENT before any file is touched.
class local_capture_t : public bio_base_t<local_capture_t> {
public:
    uint32_t capture(const char* path, yuv_r picture, EBitmapFormat format) {
        if (!path || !picture || format < BITMAP_RGB32 || format > BITMAP_RGB565) return RECORD_BAD_ARGUMENT;
        const int width = picture->width();
        const int height = picture->height();
        if (width < 0 || height < 0) return RECORD_BAD_ARGUMENT;
        const bool rgb565 = format == BITMAP_RGB565;
        // RGB565 needs the 40-byte info header plus three 4-byte colour masks, so its pixels start
        // at 66 instead of 54.
        const uint32_t header_len = rgb565 ? 52 : 40;
        const uint32_t offset = 14 + header_len;
        // Each row is padded to a multiple of four bytes: a 3-pixel RGB565 row holds 6 bytes and
        // is stored as 8.
        const uint64_t row = ((static_cast<uint64_t>(width) * (rgb565 ? 2 : 4) + 3) / 4) * 4;
        const uint64_t image = row * static_cast<uint64_t>(height);
        // BMP sizes are 32-bit fields, so a picture whose file would pass that range is refused.
        if (image + offset > 0xFFFFFFFFull) return RECORD_BAD_ARGUMENT;
        std::vector<uint8_t> pixels;
        try {
            pixels.assign(static_cast<size_t>(image), 0);
        } catch (const std::bad_alloc&) {
            return RECORD_BAD_ARGUMENT;
        }
        // The converter gets the padded row as its stride. A zero width or height skips conversion
        // and writes the headers alone.
        if (height > 0 && image > 0)
            picture->yuv2rgb(pixels.data(), static_cast<int>(image / static_cast<uint64_t>(height)), format, false);

        uint8_t head[66] = {};
        write_bmp_file_header(head, static_cast<uint32_t>(image + offset), offset);
        uint8_t* info = head + 14;
        put_le32(info + 0, 40);
        put_le32(info + 4, static_cast<uint32_t>(width));
        // A negative height marks the rows as stored top-down.
        put_le32(info + 8, static_cast<uint32_t>(-static_cast<int64_t>(height)));
        put_le16(info + 12, 1);
        put_le16(info + 14, rgb565 ? 16 : 32);
        // Compression 3 (bit fields) tells readers to use the masks below; 0 is plain RGB.
        put_le32(info + 16, rgb565 ? 3 : 0);
        put_le32(info + 20, static_cast<uint32_t>(image));
        if (rgb565) {
            put_le32(info + 40, 0xF800);
            put_le32(info + 44, 0x07E0);
            put_le32(info + 48, 0x001F);
        }
        utility::CFileWriter file;
        if (!file.Open(path)) return RECORD_OPEN_FAILED;
        file.Write(head, offset);
        if (!pixels.empty()) file.Write(pixels.data(), static_cast<uint32_t>(pixels.size()));
        file.Close();
        return 0;
    }
};

struct capture_binder {
    // Turns the untyped slot call into a call on the object.
    static uint32_t capture(void* s, const char* path, yuv_r pic, EBitmapFormat f) {
        return static_cast<local_capture_t*>(s)->capture(path, pic, f);
    }
};

constinit class_block<local_capture_slots, false> g_local_capture_block{
    {{bio_make_uid("uid.impl.utility.local_capture"), nullptr, nullptr}, {&capture_binder::capture}},
    bio_object_table<local_capture_t>()};

}  // namespace

// Called at static initialisation by the autorun below.
void register_local_capture_binders() { bio_register_block(g_local_capture_block); }

static int g_local_capture_autorun = _autorun_help_get_result_(&register_local_capture_binders);
