// The recording writer: version 3 files with a time index at their end.
#include <mutex>
#include <vector>

#include "pictures_impl.h"
#include "videokit_media/recording.h"

namespace {

// The header is a fixed 224 bytes: magic at 0, its own size at 32, four video words from 36, three
// audio words from 52, duration in seconds at 64, start and end wall-clock times at 68 and 76, the
// extra word at 84, and two 68-byte text fields at 88 and 156, which end exactly at 224.
constexpr uint32_t k_header_size = 224;
// An index entry is added once device time is at least this far past the previous entry; that time
// starts at 0, not at the first frame, so a first frame stamped 3000 ms or later adds one at once.
constexpr uint64_t k_index_step_ms = 3000;

// The latest record of one kind: its time since the first frame and its
// position from the end of the header. `set` tells a real record from none.
struct tracker {
    bool set = false;
    uint64_t offset = 0;
    // Byte distance from the end of the header to the record's 16-byte header, so the first record
    // is at 0.
    uint32_t position = 0;
    void reset() { *this = tracker{}; }
};

// Each text field is 68 bytes, so the 67-byte limit always leaves room for the zero; the source
// must be zero-terminated or at least 67 bytes long.
void copy_text(uint8_t* field, const char* text) {
    // At most 67 bytes and a terminating zero, whatever the caller left.
    size_t n = 0;
    while (n < 67 && text[n]) ++n;
    std::memcpy(field, text, n);
    field[n] = 0;
}

// init writes a placeholder header, each record call appends a record and may add an index entry,
// and finish, from uninit or the destructor, appends the index and rewrites the header with the
// final times.
class local_record_t : public bio_base_t<local_record_t> {
public:
    ~local_record_t() { finish(); }

    // The header is written now so that records start at offset 224; finish later overwrites it
    // with the times and duration.
    uint32_t init(const _LOCAL_RECORD_PARAM_INL& p) {
        if (open_) return RECORD_BAD_STATE;
        std::memset(header_, 0, sizeof header_);
        std::memcpy(header_, "zrv v3.0", 8);
        put_le32(header_ + 32, k_header_size);
        for (int i = 0; i < 4; ++i) put_le32(header_ + 36 + 4 * i, p.video[i]);
        for (int i = 0; i < 3; ++i) put_le32(header_ + 52 + 4 * i, p.audio[i]);
        put_le32(header_ + 84, static_cast<uint32_t>(p.extra));
        copy_text(header_ + 88, p.text1);
        copy_text(header_ + 156, p.text2);
        // The path field is read as exactly 256 bytes and terminated here, so a path that fills
        // the field still ends in a zero.
        char path[257];
        std::memcpy(path, p.path, 256);
        path[256] = 0;
        if (!file_.Open(path)) return RECORD_OPEN_FAILED;
        open_ = true;
        file_.Write(header_, k_header_size);
        written_ = k_header_size;
        return 0;
    }

    // On every rejection after the argument check, *seconds still gets the time reached so far. A
    // refused frame changes no state, because every check runs before key_, the trackers or the
    // file are touched.
    uint32_t record(PROTO_FRAME_DATA_* frame, uint32_t* seconds) {
        std::lock_guard lock(mutex_);
        if (!open_) {
            if (seconds) *seconds = 0;
            return RECORD_NOT_OPEN;
        }
        if (!frame || !frame->data || !seconds) return RECORD_BAD_ARGUMENT;
        const uint32_t length = frame->length;
        const uint16_t frame_type = frame->head.frame_type;
        const uint64_t device_ms = frame->head.time_ms;
        // A type-1 frame is stored as type 2 when key_ is still set from an earlier type-1 frame
        // with no type-0 frame between them. For example, frames 1, 1, 0, 1 become records 1, 2,
        // 0, 1. Types 5 and 6 pass through unchanged and leave key_ alone.
        uint32_t type = 0;
        bool key_after = key_;
        switch (frame_type) {
        case 0: type = 0; key_after = false; break;
        case 1: type = key_ ? 2 : 1; key_after = true; break;
        case 5: type = 5; break;
        case 6: type = 6; break;
        default:
            *seconds = elapsed_seconds();
            return RECORD_BAD_ARGUMENT;
        }
        // The data starts with the 16-byte frame header, which is not stored:
        // a frame shorter than that has no payload to write.
        if (length < 16) {
            *seconds = elapsed_seconds();
            return RECORD_BAD_ARGUMENT;
        }
        // Record positions are 32-bit: a file that would outgrow them takes no more.
        if (uint64_t{written_} + 16 + length - 16 + 3 > 0xFFFFFFFFull) {
            *seconds = elapsed_seconds();
            return RECORD_BAD_ARGUMENT;
        }
        // The first accepted frame fixes the device-time origin and the wall-clock start. Every
        // later offset is measured from first_ms_.
        if (first_) {
            first_ = false;
            first_ms_ = last_ms_ = device_ms;
            start_ = end_ = media_wall_clock_ms();
            put_le64(header_ + 68, start_);
        }
        // An earlier stamp would wrap the unsigned offset, so it is refused before any state
        // changes.
        if (device_ms < first_ms_) {
            *seconds = elapsed_seconds();
            return RECORD_BAD_ARGUMENT;
        }
        key_ = key_after;
        const uint64_t offset = device_ms - first_ms_;
        const uint32_t position = written_ - k_header_size;
        // Type-2 records update no tracker, so they are never index targets.
        if (type == 1) latest_key_ = {true, offset, position};
        else if (type == 0) latest_zero_ = {true, offset, position};
        else if (type == 5 || type == 6) latest_audio_ = {true, offset, position};

        // The current frame has already updated its tracker, so the entry may point at it. The gap
        // passed is the time since the last entry, for example 3200 when that entry was at 10000
        // and this frame is at 13200.
        if (device_ms - last_index_ms_ >= k_index_step_ms) {
            add_index_entry(offset, device_ms - last_index_ms_);
            last_index_ms_ = device_ms;
        }

        // Each record is its type (4 bytes), offset in ms (8) and payload length (4),
        // little-endian, followed by the payload without the frame's 16-byte header.
        const uint32_t payload = length - 16;
        uint8_t rec[16];
        put_le32(rec, type);
        put_le64(rec + 4, offset);
        put_le32(rec + 12, payload);
        file_.Write(rec, 16);
        file_.Write(static_cast<const uint8_t*>(frame->data) + 16, payload);
        // Pads to a multiple of 4, so a 10-byte payload gets 2 zero bytes and a 12-byte one none.
        // Since the header is 224 bytes, every record header starts 4-aligned.
        const uint32_t pad = (4 - payload % 4) % 4;
        static constexpr uint8_t zeros[4] = {0, 0, 0, 0};
        if (pad) file_.Write(zeros, pad);
        written_ += 16 + payload + pad;

        last_ms_ = device_ms;
        // end_ is the last frame's device offset laid onto the wall-clock start, not the wall
        // clock at write time.
        end_ = start_ + offset;
        *seconds = static_cast<uint32_t>(offset / 1000);
        return 0;
    }

    // Only the in-memory header changes; the file sees the new values when finish rewrites the
    // header.
    uint32_t rewrite_video_param(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        if (!open_) return RECORD_BAD_STATE;
        put_le32(header_ + 36, a);
        put_le32(header_ + 40, b);
        put_le32(header_ + 44, c);
        put_le32(header_ + 48, d);
        return 0;
    }

    // c goes to the word init fills from audio[0], and a and b to those from audio[1] and
    // audio[2]. As with the video words, the file sees them only at finish.
    uint32_t rewrite_audio_param(uint32_t a, uint32_t b, uint32_t c) {
        if (!open_) return RECORD_BAD_STATE;
        put_le32(header_ + 56, a);
        put_le32(header_ + 60, b);
        put_le32(header_ + 52, c);
        return 0;
    }

    uint32_t uninit() {
        if (!open_) return RECORD_BAD_STATE;
        finish();
        return 0;
    }

private:
    // Truncated whole seconds, so 2999 ms gives 2.
    uint32_t elapsed_seconds() const { return static_cast<uint32_t>((end_ - start_) / 1000); }

    // A tracker counts when its record lies within the last b ms before offset a; the condition is
    // written as an addition so the unsigned values cannot underflow. With a = 9000 and b = 3200,
    // a record at 6000 counts and one at 5700 does not. A video match stores latest_key_'s
    // position, an audio-only match the audio position, and no match stores 0. The last two
    // branches clear the trackers that missed.
    void add_index_entry(uint64_t a, uint64_t b) {
        auto in_window = [&](const tracker& t) { return t.set && b + t.offset >= a; };
        uint32_t entry = 0;
        if (in_window(latest_key_) || in_window(latest_zero_)) {
            entry = latest_key_.position;
        } else if (in_window(latest_audio_)) {
            entry = latest_audio_.position;
            latest_key_.reset();
            latest_zero_.reset();
        } else {
            latest_key_.reset();
            latest_zero_.reset();
            latest_audio_.reset();
        }
        index_.push_back(entry);
    }

    // Clearing open_ first makes a second call, from uninit and then the destructor, write
    // nothing.
    void finish() {
        if (!open_) return;
        open_ = false;
        for (uint32_t e : index_) {
            uint8_t b[4];
            put_le32(b, e);
            file_.Write(b, 4);
        }
        uint8_t count[4];
        // The trailing word is the index's size in bytes, for example 12 for three entries.
        put_le32(count, static_cast<uint32_t>(index_.size() * 4));
        file_.Write(count, 4);
        put_le64(header_ + 68, start_);
        put_le64(header_ + 76, end_);
        put_le32(header_ + 64, static_cast<uint32_t>((end_ - start_) / 1000));
        file_.Seek(utility::seek_origin::start, 0);
        file_.Write(header_, k_header_size);
        file_.Close();
    }

    utility::CFileWriter file_;
    uint8_t header_[k_header_size] = {};
    std::vector<uint32_t> index_;
    std::mutex mutex_;
    bool open_ = false;
    bool first_ = true;
    // Set by a type-1 frame and cleared by a type-0 frame; it decides whether the next type-1
    // frame is stored as type 2.
    bool key_ = false;
    uint64_t first_ms_ = 0;
    uint64_t last_ms_ = 0;
    uint64_t last_index_ms_ = 0;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    // Bytes written so far, header included; the size check in record keeps it within 32 bits.
    uint32_t written_ = 0;
    tracker latest_key_, latest_zero_, latest_audio_;
};

// Static trampolines that cast the untyped instance pointer back to local_record_t and forward the
// call.
struct record_binder {
    static local_record_t* me(void* s) { return static_cast<local_record_t*>(s); }
    static uint32_t init(void* s, _LOCAL_RECORD_PARAM_INL p) { return me(s)->init(p); }
    static uint32_t record(void* s, PROTO_FRAME_DATA_* f, uint32_t* sec) { return me(s)->record(f, sec); }
    static uint32_t rewrite_video_param(void* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return me(s)->rewrite_video_param(a, b, c, d);
    }
    static uint32_t rewrite_audio_param(void* s, uint32_t a, uint32_t b, uint32_t c) {
        return me(s)->rewrite_audio_param(a, b, c);
    }
    static uint32_t uninit(void* s) { return me(s)->uninit(); }
};

using RB = record_binder;
// The slot pointers are positional, so their order must follow local_record_slots.
constinit class_block<local_record_slots, false> g_local_record_block{
    {{bio_make_uid("uid.impl.utility.local_record"), nullptr, nullptr},
     {&RB::init, &RB::record, &RB::rewrite_video_param, &RB::rewrite_audio_param, &RB::uninit}},
    bio_object_table<local_record_t>()};

}  // namespace

void register_local_record_binders() { bio_register_block(g_local_record_block); }

// The registration runs during this file's dynamic initialization; the int only holds the call's
// result.
static int g_local_record_autorun = _autorun_help_get_result_(&register_local_record_binders);
