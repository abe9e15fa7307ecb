// Readers of the three recording file versions and the factory that picks one.
//
// Every count, length and trailer read from a file is checked against the
// file before anything is allocated or read, in 64-bit arithmetic: a corrupt
// file ends reading, it never makes a reader run past its data.
#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <vector>

#include "pictures_impl.h"
#include "videokit_media/recording.h"
#include "videokit_runtime/timer.h"

namespace {

constexpr int64_t k_half = 1 << 20;  // the window is two halves of 1 MiB
constexpr int64_t k_window = 2 * k_half;
constexpr uint8_t k_start_code[4] = {0, 0, 0, 1};

void copy_text(char* out, const uint8_t* field, size_t field_len) {
    size_t n = 0;
    while (n < field_len && n < 67 && field[n]) ++n;
    std::memcpy(out, field, n);
    out[n] = 0;
}

struct layout {
    uint32_t version;
    int64_t header;       // 256 or 224
    int64_t record_head;  // 12 or 16
    int64_t scan_step;    // 1 or 4
    bool padded;          // payloads padded to a multiple of 4
};

constexpr layout k_v1{1, 256, 12, 1, false};
constexpr layout k_v2{2, 224, 16, 1, false};
constexpr layout k_v3{3, 224, 16, 4, true};

struct record_head {
    uint32_t type = 0;
    uint64_t time = 0;
    uint32_t length = 0;
};

class reader_t : public playback_manage_t {
public:
    explicit reader_t(const layout& l) : l_(l) {}
    ~reader_t() override { close(); }

    uint32_t open(const char* path, playback_file_info_* info) override;
    void close() override {
        file_.Close();
        window_.clear();
        window_.shrink_to_fit();
        window_off_ = window_len_ = 0;
        size_ = data_start_ = data_end_ = 0;
        cursor_ = 0;
    }
    bool seek(double percent) override;
    bool next_frame(playback_frame_info_* frame, bool with_data) override;
    bool prev_frame(playback_frame_info_* frame, bool with_data) override;
    uint64_t base_time() override;
    bool resync() override;

private:
    // ----- the window over the file -----
    // Copies n bytes at file offset `at` within the frame data; false beyond it.
    bool fetch(int64_t at, void* out, int64_t n);
    void load(int64_t at) {
        if (at >= data_end_) return;
        cursor_ = std::max(at, data_start_);
        window_start_ = cursor_;
    }
    bool is_start_code(int64_t at) {
        uint8_t b[4];
        return fetch(at, b, 4) && std::memcmp(b, k_start_code, 4) == 0;
    }

    bool read_head(int64_t at, record_head& h);
    bool accepted(uint32_t type) const;
    bool accepted_backward(uint32_t type) const;
    uint32_t kind_of(uint32_t type) const;
    int64_t padded(uint32_t length) const { return l_.padded ? (int64_t{length} + 3) / 4 * 4 : int64_t{length}; }
    // The latest record header, searched backward from `from` for a start
    // code that begins a plausible record ending at or before `limit`.
    bool scan_back(int64_t from, int64_t step, int64_t limit, int64_t& record, record_head& h);
    bool hand_out(int64_t record, const record_head& h, playback_frame_info_* frame, bool with_data);

    uint32_t open_v3(const uint8_t* hdr, playback_file_info_* info);
    uint32_t open_v12(const uint8_t* hdr, playback_file_info_* info);
    bool scan_duration(uint64_t& duration);
    void apply_trailer();

    layout l_;
    utility::CFileReader file_;
    int64_t size_ = 0;
    int64_t data_start_ = 0;
    int64_t data_end_ = 0;
    int64_t cursor_ = 0;
    int64_t window_start_ = 0;
    std::vector<uint8_t> window_;
    int64_t window_off_ = 0;
    int64_t window_len_ = 0;
    uint64_t duration_ = 0;
    std::vector<uint32_t> index_;
    bool base_fixed_ = false;
    uint64_t base_ = 0;
    uint64_t latest_time_ = 0;
};

bool reader_t::fetch(int64_t at, void* out, int64_t n) {
    if (n < 0 || at < data_start_ || at > data_end_ || n > data_end_ - at) return false;
    if (n == 0) return true;
    if (at >= window_off_ && at + n <= window_off_ + window_len_) {
        std::memcpy(out, window_.data() + (at - window_off_), static_cast<size_t>(n));
        return true;
    }
    if (n > k_window) {  // a record larger than the window is read straight from the file
        uint32_t got = 0;
        return file_.Seek(utility::seek_origin::start, at) && n <= 0xFFFFFFFF &&
               file_.Read(out, static_cast<uint32_t>(n), &got) && got == n;
    }
    // Reload: going backward, keep the bytes before `at`; going forward, start at it.
    int64_t start = at;
    if (at < window_off_) start = std::max(data_start_, at + n - k_window);
    const int64_t len = std::min(k_window, data_end_ - start);
    // The window never holds more than the frame data, so a small file gets a small buffer.
    if (static_cast<int64_t>(window_.size()) < len) window_.assign(static_cast<size_t>(len), 0);
    uint32_t got = 0;
    if (!file_.Seek(utility::seek_origin::start, start) || !file_.Read(window_.data(), static_cast<uint32_t>(len), &got)) {
        window_len_ = 0;
        return false;
    }
    window_off_ = start;
    window_len_ = got;
    if (at + n > window_off_ + window_len_) return false;
    std::memcpy(out, window_.data() + (at - window_off_), static_cast<size_t>(n));
    return true;
}

bool reader_t::read_head(int64_t at, record_head& h) {
    uint8_t b[16];
    if (!fetch(at, b, l_.record_head)) return false;
    h.type = get_le32(b);
    if (l_.record_head == 12) {
        h.time = get_le32(b + 4);
        h.length = get_le32(b + 8);
    } else {
        h.time = get_le64(b + 4);
        h.length = get_le32(b + 12);
    }
    return true;
}

bool reader_t::accepted(uint32_t t) const {
    if (l_.version == 3) return t <= 2 || t == 5 || t == 6 || t == 9;
    return t <= 2 || t == 9;
}

bool reader_t::accepted_backward(uint32_t t) const { return t <= 2 || (l_.version == 3 && (t == 5 || t == 6)); }

uint32_t reader_t::kind_of(uint32_t t) const {
    if (l_.version != 3) return t;
    switch (t) {
    case 0: return 0;
    case 1:
    case 2: return 1;
    case 5:
    case 6: return 2;
    case 9: return 9;
    default: return 10;
    }
}

bool reader_t::scan_back(int64_t from, int64_t step, int64_t limit, int64_t& record, record_head& h) {
    // Start codes also occur inside a payload (an access unit holds several):
    // a hit counts only when the header before it describes a record that
    // fits before the limit.
    for (int64_t q = from; q - l_.record_head >= data_start_; q -= step) {
        if (!is_start_code(q)) continue;
        const int64_t r = q - l_.record_head;
        if (!read_head(r, h)) continue;
        if (!accepted_backward(h.type) || h.length == 0) continue;
        if (h.length > data_end_ - q || std::min(padded(h.length), data_end_ - q) > limit - q) continue;
        record = r;
        return true;
    }
    return false;
}

bool reader_t::hand_out(int64_t record, const record_head& h, playback_frame_info_* frame, bool with_data) {
    const int64_t payload = record + l_.record_head;
    const int64_t span = std::min(padded(h.length), data_end_ - payload);
    if (h.length > data_end_ - payload) return false;  // a length beyond the data is corrupt
    if (padded(h.length) > 0xFFFFFFFF) return false;
    uint8_t* block = nullptr;
    if (with_data) {
        block = static_cast<uint8_t*>(kit::mem_zalloc(static_cast<uint32_t>(padded(h.length))));
        if (!block && h.length) return false;
        if (!fetch(payload, block, h.length)) {
            kit::mem_free(block);
            return false;
        }
    }
    frame->kind = kind_of(h.type);
    frame->length = h.length;
    frame->time = h.time;
    frame->data = block;
    frame->flag = 1;
    cursor_ = payload + span;
    if (!base_fixed_) latest_time_ = h.time;
    return true;
}

bool reader_t::next_frame(playback_frame_info_* frame, bool with_data) {
    if (!frame) return false;
    int64_t at = cursor_;
    record_head h;
    for (;;) {
        if (!read_head(at, h)) return false;
        if (h.length == 0) return false;
        if (l_.version == 3 && h.time > duration_) return false;
        if (accepted(h.type)) break;
        // Unknown record: the next record boundary is found by its start code.
        int64_t q = at + l_.record_head + l_.scan_step;
        while (!is_start_code(q)) {
            if (q >= data_end_) return false;
            q += l_.scan_step;
        }
        at = q - l_.record_head;
    }
    return hand_out(at, h, frame, with_data);
}

bool reader_t::prev_frame(playback_frame_info_* frame, bool with_data) {
    if (!frame) return false;
    int64_t record = 0;
    record_head h;
    if (!scan_back(cursor_ - l_.scan_step, l_.scan_step, cursor_, record, h)) return false;
    if (!hand_out(record, h, frame, with_data)) return false;
    cursor_ = record;
    return true;
}

bool reader_t::seek(double percent) {
    if (!(percent >= 0 && percent <= 100)) return false;
    if (l_.version == 3) {
        // A duration near the top of the range rounds up past it as a double.
        const double at = static_cast<double>(duration_) * percent / 100;
        const uint64_t target = at < 18446744073709551616.0 ? static_cast<uint64_t>(at) : duration_;
        uint64_t position = 0;
        if (!index_.empty()) {
            const uint64_t entry = std::min<uint64_t>(target / 3000, index_.size() - 1);
            position = index_[entry];
            if (static_cast<int64_t>(position) >= size_) position = 0;
        }
        load(static_cast<int64_t>(position) + l_.header);
        return true;
    }
    const int64_t length = data_end_ - data_start_;
    load(data_start_ + static_cast<int64_t>(static_cast<double>(length) * percent / 100));
    resync();
    return true;
}

bool reader_t::resync() {
    if (l_.version == 3) return false;
    // The latest video record at or before the cursor whose successor is a
    // record too (audio records may sit between video records) or the end.
    for (int64_t q = cursor_; q - l_.record_head >= data_start_; --q) {
        if (!is_start_code(q)) continue;
        const int64_t r = q - l_.record_head;
        record_head h;
        if (!read_head(r, h) || h.type > 1 || h.length == 0) continue;
        if (h.length > data_end_ - q) continue;
        const int64_t next = q + h.length;
        record_head n;
        if (next != data_end_ && (!read_head(next, n) || !accepted(n.type) || n.length == 0)) continue;
        cursor_ = r;
        return true;
    }
    return false;
}

uint64_t reader_t::base_time() {
    if (base_fixed_) return base_;
    record_head h;
    if (read_head(window_start_, h) && accepted(h.type) && h.length != 0) {
        base_ = h.time;
        base_fixed_ = true;
        return base_;
    }
    return latest_time_;
}

uint32_t reader_t::open(const char* path, playback_file_info_* info) {
    base_fixed_ = false;
    if (!path || !info) return RECORD_BAD_ARGUMENT;
    if (!file_.Open(path)) return RECORD_BAD_FILE;
    size_ = file_.Size();
    if (size_ == 0) {
        close();
        return RECORD_BAD_FILE;
    }
    uint8_t hdr[256] = {};
    uint32_t got = 0;
    if (!file_.Read(hdr, static_cast<uint32_t>(l_.header), &got) || got != l_.header) {
        close();
        return RECORD_SHORT_FILE;
    }
    data_start_ = l_.header;
    data_end_ = size_;
    if (data_end_ - data_start_ <= 0) {
        close();
        return RECORD_BAD_FILE;
    }
    info->version = l_.version;
    const int order[7] = {36, 44, 48, 40, 52, 56, 60};
    for (int i = 0; i < 7; ++i) info->param[i] = get_le32(hdr + order[i]);
    const int text1 = l_.version == 1 ? 120 : 88;
    const int text2 = l_.version == 1 ? 188 : 156;
    copy_text(info->first_text, hdr + text2, 68);
    copy_text(info->second_text, hdr + text1, 68);
    const uint32_t rc = l_.version == 3 ? open_v3(hdr, info) : open_v12(hdr, info);
    if (rc != 0) {
        close();
        return rc;
    }
    load(data_start_);
    return 0;
}

uint32_t reader_t::open_v3(const uint8_t* hdr, playback_file_info_* info) {
    const uint64_t start = get_le64(hdr + 68);
    const uint64_t end = get_le64(hdr + 76);
    // A recording of no frame or of one frame has start equal to end.
    if (start > end) return RECORD_BAD_FILE;
    duration_ = end - start;
    info->duration = duration_;
    uint8_t count_bytes[4];
    uint32_t got = 0;
    if (!file_.Seek(utility::seek_origin::start, size_ - 4) || !file_.Read(count_bytes, 4, &got) || got != 4)
        return RECORD_SHORT_FILE;
    const uint32_t count = get_le32(count_bytes);
    const int64_t data_length = data_end_ - data_start_;
    if (int64_t{count} + 4 > data_length || count % 4 != 0) return RECORD_BAD_FILE;
    std::vector<uint8_t> raw(count);
    if (count && (!file_.Seek(utility::seek_origin::start, size_ - 4 - count) || !file_.Read(raw.data(), count, &got) ||
                  got != count))
        return RECORD_SHORT_FILE;
    index_.resize(count / 4);
    for (size_t i = 0; i < index_.size(); ++i) index_[i] = get_le32(raw.data() + 4 * i);
    data_end_ -= int64_t{count} + 4;
    return 0;
}

bool reader_t::scan_duration(uint64_t& duration) {
    record_head first;
    if (!read_head(data_start_, first)) return false;
    int64_t record = 0;
    record_head last;
    if (!scan_back(data_end_ - 4, 1, data_end_, record, last)) return false;
    duration = last.time >= first.time ? last.time - first.time : 0;
    return true;
}

void reader_t::apply_trailer() {
    if (size_ < l_.header + 36) return;
    uint8_t tail[36];
    uint32_t got = 0;
    if (!file_.Seek(utility::seek_origin::start, size_ - 36) || !file_.Read(tail, 36, &got) || got != 36) return;
    if (std::memcmp(tail, "zrv", 3) != 0) return;
    const int64_t n = get_le32(tail + 32);
    // The end it names must lie between the header and the trailer itself.
    data_end_ = (n >= l_.header && n <= size_ - 36) ? n : size_ - 36;
}

uint32_t reader_t::open_v12(const uint8_t* hdr, playback_file_info_* info) {
    const uint32_t seconds = get_le32(hdr + 64);
    bool found = false;
    uint64_t duration = 0;
    if (l_.version == 2) {
        const uint64_t start = get_le64(hdr + 68);
        const uint64_t end = get_le64(hdr + 76);
        if (start < end) {
            duration = end - start;
            found = true;
        }
    } else {
        char start[25] = {}, end[29] = {};
        copy_text(start, hdr + 68, 24);
        copy_text(end, hdr + 92, 28);
        // Never destroyed: a file may still be opened on a kit thread while
        // exit() destroys the statics.
        static const auto* form = new std::regex(R"(\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2})");
        if (std::regex_match(start, *form) && std::regex_match(end, *form)) {
            const uint64_t s = times_r::string2time(start);
            const uint64_t e = times_r::string2time(end);
            if (s < e) {
                duration = (e - s) * 1000;
                found = true;
            }
        }
    }
    if (!found && seconds) {
        duration = uint64_t{seconds} * 1000;
        found = true;
    }
    if (!found && !scan_duration(duration)) return RECORD_BAD_FILE;
    apply_trailer();
    if (data_end_ <= data_start_) return RECORD_BAD_FILE;
    duration_ = duration;
    info->duration = duration;
    return 0;
}

}  // namespace

playback_manage_t* create_playback_manage(const char* path, playback_file_info_* info, uint32_t* error) {
    auto set_error = [&](uint32_t e) {
        if (error) *error = e;
    };
    utility::CFileReader probe;
    if (!path || !probe.Open(path)) {
        set_error(RECORD_NOT_OPEN);
        return nullptr;
    }
    uint8_t head[32];
    uint32_t got = 0;
    if (!probe.Read(head, 32, &got) || got < 32) {
        set_error(RECORD_SHORT_FILE);
        return nullptr;
    }
    probe.Close();
    int major = 0;
    for (int i = 0; i + 1 < 32; ++i)
        if (head[i] == ' ' && head[i + 1] == 'v') {
            if (i + 2 < 32 && head[i + 2] >= '0' && head[i + 2] <= '9') major = head[i + 2] - '0';
            break;
        }
    const layout* l = major == 3 ? &k_v3 : major == 2 ? &k_v2 : major == 1 ? &k_v1 : nullptr;
    if (!l) {
        // No reader knows this file: say so rather than answering success.
        set_error(RECORD_BAD_FILE);
        return nullptr;
    }
    auto reader = std::make_unique<reader_t>(*l);
    if (reader->open(path, info) != 0) {
        set_error(RECORD_BAD_FILE);
        return nullptr;
    }
    return reader.release();
}
