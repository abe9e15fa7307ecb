// Local recordings: the file classes, the recording writer
// ("uid.impl.utility.local_record"), the readers of the three file versions,
// local playback ("uid.impl.utility.local_playback") and the BMP snapshot
// writer ("uid.impl.utility.local_capture").
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>

#include "videokit_device/media_records.h"
#include "videokit_media/pictures.h"

// Used only by pointer in set_recv, so no definition is needed here.
struct callback_m;

// One registration function for each handle class in this header: record, playback and capture.
void register_local_record_binders();
void register_local_playback_binders();
void register_local_capture_binders();

// The codes are not contiguous: 0x40b00006 to 0x40b0000a are not defined here.
enum : uint32_t {
    RECORD_BAD_STATE = 0x40b00001,
    RECORD_BAD_ARGUMENT = 0x40b00002,
    RECORD_BAD_FILE = 0x40b00003,
    RECORD_NOT_OPEN = 0x40b00004,
    RECORD_SHORT_FILE = 0x40b00005,
    RECORD_OPEN_FAILED = 0x40b0000b,
};

// Wall clock (local milliseconds) and sleep used by the recorder and the
// player; tests install a virtual clock. Null restores the kit's own.
void media_set_wall_clock(uint64_t (*now_ms)());
// std::function is used so that a sleeper can carry state.
void media_set_sleeper(std::function<void(uint32_t ms)> sleeper);
uint64_t media_wall_clock_ms();
void media_sleep_ms(uint32_t ms);

namespace utility {

// Maps to the stream's begin, current and end seek directions.
enum class seek_origin { start, current, end };

// Wraps std::ifstream; opening defaults to binary input.
class CFileReader {
public:
    bool Open(const char* path, std::ios::openmode mode = std::ios::in | std::ios::binary);
    // count is optional; pass nullptr when the number of bytes read is not needed.
    bool Read(void* buffer, uint32_t length, uint32_t* count = nullptr);
    bool Seek(seek_origin origin, int64_t offset);
    // The file's size in bytes (64-bit: recordings may pass 2 GiB); the read
    // position goes back to the start.
    int64_t Size();
    bool IsOpen() const { return in_.is_open(); }
    // Does nothing when the file is not open, so it can be called more than once.
    void Close() {
        if (in_.is_open()) in_.close();
    }

private:
    std::ifstream in_;
};

class CFileWriter {
public:
    // The default mode truncates, so opening an existing path discards its content.
    bool Open(const char* path, std::ios::openmode mode = std::ios::out | std::ios::binary | std::ios::trunc);
    bool Write(const void* buffer, uint32_t length);
    bool Seek(seek_origin origin, int64_t offset);
    // 64-bit, like CFileReader::Size, so positions past 2 GiB fit.
    int64_t Tell();
    bool IsOpen() const { return out_.is_open(); }
    void Close() {
        if (out_.is_open()) out_.close();
    }

private:
    std::ofstream out_;
};

}  // namespace utility

// ----- records -----

// Argument of the recorder's init, passed by value (424 bytes).
struct _LOCAL_RECORD_PARAM_INL {
    // The path must fit in 256 bytes, including its terminator.
    char path[256];
    // video has four words and audio three, the same counts as the arguments of
    // rewrite_video_param and rewrite_audio_param.
    uint32_t video[4];
    uint32_t audio[3];
    int32_t extra;
    char text1[68];
    char text2[68];
};
// 256 + 16 + 12 + 4 + 68 + 68 = 424, with no padding. The record is passed by value through a
// slot, so its layout must not drift.
static_assert(sizeof(_LOCAL_RECORD_PARAM_INL) == 424);

// What a reader tells about its file (184 bytes; texts are 68-byte fields,
// always terminated).
struct playback_file_info_ {
    // The fields add up to 180 bytes; the 8-byte alignment of duration adds 4 bytes of tail
    // padding, giving the asserted 184.
    uint32_t version;
    uint32_t reserved;
    uint64_t duration;
    // The seven words match the p1 to p7 outputs of local_playback_slots::init.
    uint32_t param[7];
    char first_text[68];
    char second_text[68];
};
static_assert(sizeof(playback_file_info_) == 184);
// Fixed offsets: param starts right after the 8-byte duration at 8, and each text is 68 bytes.
static_assert(offsetof(playback_file_info_, param) == 16);
static_assert(offsetof(playback_file_info_, first_text) == 44);
static_assert(offsetof(playback_file_info_, second_text) == 112);

#pragma pack(push, 1)
// One frame handed out; `data` is a block of the kit allocator (kit::mem_free).
struct playback_frame_info_ {
    uint32_t kind;  // 0, 1 video (1: decoding can restart), 2 audio, 9, 10 other
    uint32_t length;
    uint64_t time;
    uint8_t* data;
    // The single-byte field is packed right after data, at offset 24 on 64-bit.
    uint8_t flag;
};
#pragma pack(pop)
// 4 + 4 + 8 + 8 + 1 = 25 on 64-bit, with no padding because of pack(1).
static_assert(sizeof(void*) != 8 || sizeof(playback_frame_info_) == 25);

// ----- readers -----

class playback_manage_t {
public:
    // Every default returns zero or false, so a reader overrides only what it supports and the
    // rest report failure.
    virtual ~playback_manage_t() = default;
    // Returns a uint32_t code and fills the info record given by pointer.
    virtual uint32_t open(const char*, playback_file_info_*) { return 0; }
    virtual void close() {}
    virtual bool seek(double) { return false; }
    // Both the next and previous calls take an unnamed bool alongside the frame to fill.
    virtual bool next_frame(playback_frame_info_*, bool) { return false; }
    virtual bool prev_frame(playback_frame_info_*, bool) { return false; }
    virtual uint64_t base_time() { return 0; }
    virtual bool resync() { return false; }
};

// Opens the file and makes the reader of its version; null (with the error
// code) when the file cannot be read or its version is unknown.
playback_manage_t* create_playback_manage(const char* path, playback_file_info_* info, uint32_t* error);

// ----- recorder -----

#define KIT_RECORDING_CALL(slots, name)                                                   \
    template <class... A>                                                                 \
    auto name(A... a) const {                                                             \
        return kit_call(static_cast<const H&>(*this), &slots::name, a...);                \
    }

// init takes the whole 424-byte record by value.
struct local_record_slots {
    uint32_t (*init)(void* self, _LOCAL_RECORD_PARAM_INL param);
    // seconds is an out pointer filled alongside the result code.
    uint32_t (*record)(void* self, PROTO_FRAME_DATA_* frame, uint32_t* seconds);
    uint32_t (*rewrite_video_param)(void* self, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    uint32_t (*rewrite_audio_param)(void* self, uint32_t a, uint32_t b, uint32_t c);
    uint32_t (*uninit)(void* self);
};

template <class H, class Base>
struct local_record_ix : Base {
    // KIT_RECORDING_CALL expands exactly like KIT_MEDIA_CALL and is undefined at the end of this
    // header, so files that include it cannot use it.
    KIT_RECORDING_CALL(local_record_slots, init)
    KIT_RECORDING_CALL(local_record_slots, record)
    KIT_RECORDING_CALL(local_record_slots, rewrite_video_param)
    KIT_RECORDING_CALL(local_record_slots, rewrite_audio_param)
    KIT_RECORDING_CALL(local_record_slots, uninit)
};

class local_record_r : public kit_handle_t<local_record_r, local_record_slots, false, lookup_mode::now>,
                       public local_record_ix<local_record_r, object_ix<local_record_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.utility.local_record";
    static void ensure_registered() { register_local_record_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// ----- snapshot -----

struct local_capture_slots {
    // The picture arrives as a yuv_r handle by value, with the BMP pixel format to write.
    uint32_t (*capture)(void* self, const char* path, yuv_r picture, EBitmapFormat format);
};

template <class H, class Base>
struct local_capture_ix : Base {
    KIT_RECORDING_CALL(local_capture_slots, capture)
};

class local_capture_r : public kit_handle_t<local_capture_r, local_capture_slots, false, lookup_mode::now>,
                        public local_capture_ix<local_capture_r, object_ix<local_capture_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.utility.local_capture";
    static void ensure_registered() { register_local_capture_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// ----- playback -----

enum _PLAYBACK_MODE : int { PLAYBACK_PULL = 1, PLAYBACK_PACED = 2 };
using _PLAY_RATE = int;
// The direction passed to step_frame.
enum _DIRECTION : int { DIRECTION_FORWARD = 0, DIRECTION_BACKWARD = 1 };

struct local_playback_slots {
    // The output pointers follow the fields of playback_file_info_ in order: version, reserved,
    // duration, the seven params and the two texts.
    uint32_t (*init)(void* self, const char* path, uint32_t* version, uint32_t* reserved, uint64_t* duration,
                     uint32_t* p1, uint32_t* p2, uint32_t* p3, uint32_t* p4, uint32_t* p5, uint32_t* p6,
                     uint32_t* p7, char* first_text, char* second_text, _PLAYBACK_MODE mode);
    bool (*get_one_frame)(void* self, playback_frame_info_* out);
    void (*set_recv)(void* self, callback_m* cb);
    bool (*start)(void* self);
    bool (*stop)(void* self);
    bool (*pause)(void* self);
    bool (*resume)(void* self);
    _PLAY_RATE (*get_rate)(void* self);
    void (*set_rate)(void* self, _PLAY_RATE rate);
    double (*get_position)(void* self);
    // The position is given as a percentage in a double, the type get_position also returns.
    void (*set_position)(void* self, double percent);
    void (*step_frame)(void* self, _DIRECTION direction);
    uint32_t (*uninit)(void* self);
};

template <class H, class Base>
struct local_playback_ix : Base {
    KIT_RECORDING_CALL(local_playback_slots, init)
    KIT_RECORDING_CALL(local_playback_slots, get_one_frame)
    KIT_RECORDING_CALL(local_playback_slots, set_recv)
    KIT_RECORDING_CALL(local_playback_slots, start)
    KIT_RECORDING_CALL(local_playback_slots, stop)
    KIT_RECORDING_CALL(local_playback_slots, pause)
    KIT_RECORDING_CALL(local_playback_slots, resume)
    KIT_RECORDING_CALL(local_playback_slots, get_rate)
    KIT_RECORDING_CALL(local_playback_slots, set_rate)
    KIT_RECORDING_CALL(local_playback_slots, get_position)
    KIT_RECORDING_CALL(local_playback_slots, set_position)
    KIT_RECORDING_CALL(local_playback_slots, step_frame)
    KIT_RECORDING_CALL(local_playback_slots, uninit)
};

class local_playback_r : public kit_handle_t<local_playback_r, local_playback_slots, false, lookup_mode::now>,
                         public local_playback_ix<local_playback_r, object_ix<local_playback_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.utility.local_playback";
    static void ensure_registered() { register_local_playback_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

#undef KIT_RECORDING_CALL
