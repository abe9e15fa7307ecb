/*
 * Tests the recording writer behind local_record_r. Each test calls init with the params from
 * params(), feeds device_frame records through record, closes with uninit, then reads the file
 * back and compares it with golden_v3 or checks fields through le32. clock_guard pins the wall
 * clock to fixed_clock for its lifetime so the header times are reproducible, and it restores the
 * default clock with nullptr on destruction. The tests also cover the state rules: a second init,
 * a record after uninit, and a param rewrite after uninit.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "media_fixtures.h"
#include "videokit_media/recording.h"

namespace {

using namespace media_test;

// Fixed wall time of 1,700,000,000,000 ms, matching the clock the golden file was built with.
uint64_t fixed_clock() { return 1700000000000ull; }

struct clock_guard {
    clock_guard() { media_set_wall_clock(&fixed_clock); }
    ~clock_guard() { media_set_wall_clock(nullptr); }
};

// Writer params matching the golden file: video values 1–4, audio values 5–7, extra −1, and the
// texts "cam" and "note". The path is truncated to the field by snprintf.
_LOCAL_RECORD_PARAM_INL params(const std::string& path) {
    _LOCAL_RECORD_PARAM_INL p{};
    std::snprintf(p.path, sizeof p.path, "%s", path.c_str());
    p.video[0] = 1, p.video[1] = 2, p.video[2] = 3, p.video[3] = 4;
    p.audio[0] = 5, p.audio[1] = 6, p.audio[2] = 7;
    p.extra = -1;
    std::strcpy(p.text1, "cam");
    std::strcpy(p.text2, "note");
    return p;
}

// A device frame: the 16-byte frame header, then the payload.
struct device_frame {
    std::vector<uint8_t> bytes;
    PROTO_FRAME_DATA_ rec{};
    // rec.length counts the 16 header bytes plus the payload. rec.data points into this object's
    // own vector, so a copy of device_frame would still point at the source's bytes.
    device_frame(uint16_t type, uint64_t ms, std::vector<uint8_t> payload) {
        bytes.assign(16, 0);
        bytes[2] = 1;
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        rec.head.media_kind = 1;
        rec.head.frame_type = type;
        rec.head.time_ms = ms;
        rec.length = static_cast<uint32_t>(bytes.size());
        rec.data = bytes.data();
    }
};

struct recorder {
    local_record_r r;
    // Creates the instance at construction and releases it at destruction, so every test path
    // frees it.
    recorder() { EXPECT_TRUE(r.x_new_instance()); }
    ~recorder() { r.release(); }
};

uint32_t le32(const std::vector<uint8_t>& f, size_t at) {
    // Little-endian read. The top byte is widened before the shift so the shift happens on an
    // unsigned value.
    return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (uint32_t(f[at + 3]) << 24);
}

TEST(RecordWriter, ReproducesTheGoldenFile) {
    clock_guard clock;
    temp_dir dir;
    const std::string path = dir.file("golden.zrv");
    {
        recorder rec;
        ASSERT_EQ(rec.r->init(params(path)), 0u);
        device_frame f0(1, 100000, {0x00, 0x00, 0x00, 0x01, 0x65, 0xaa, 0xbb, 0xcc, 0xdd, 0xee});
        device_frame f1(5, 100040, {0x11, 0x22, 0x33});
        uint32_t seconds = 99;
        ASSERT_EQ(rec.r->record(&f0.rec, &seconds), 0u);
        // seconds is written back by record and is expected to be 0 at this point, replacing the
        // 99 it was given.
        EXPECT_EQ(seconds, 0u);
        ASSERT_EQ(rec.r->record(&f1.rec, &seconds), 0u);
        ASSERT_EQ(rec.r->uninit(), 0u);
        // The second uninit finds the writer already closed and returns RECORD_BAD_STATE.
        EXPECT_EQ(rec.r->uninit(), uint32_t{RECORD_BAD_STATE});
    }
    EXPECT_EQ(read_all(path), golden_v3());
}

TEST(RecordWriter, MapsFrameTypesAndRefusesOthers) {
    clock_guard clock;
    temp_dir dir;
    const std::string path = dir.file("types.zrv");
    recorder rec;
    ASSERT_EQ(rec.r->init(params(path)), 0u);
    EXPECT_EQ(rec.r->init(params(path)), uint32_t{RECORD_BAD_STATE});
    uint32_t seconds = 0;
    // Frame types 0 and 1 are accepted. The stored kinds checked below are {0, 1, 2, 0, 1} for
    // these five inputs.
    const uint16_t types[] = {0, 1, 1, 0, 1};
    for (int i = 0; i < 5; ++i) {
        device_frame f(types[i], 5000 + 40 * i, {0, 0, 0, 1, uint8_t(i)});
        ASSERT_EQ(rec.r->record(&f.rec, &seconds), 0u);
    }
    // Refused: another type, a frame shorter than its header, an older frame, null pointers.
    device_frame bad_type(3, 6000, {1, 2, 3, 4});
    EXPECT_EQ(rec.r->record(&bad_type.rec, &seconds), uint32_t{RECORD_BAD_ARGUMENT});
    device_frame short_frame(1, 6000, {});
    // The claimed length of 10 is shorter than the 16-byte frame header.
    short_frame.rec.length = 10;
    EXPECT_EQ(rec.r->record(&short_frame.rec, &seconds), uint32_t{RECORD_BAD_ARGUMENT});
    device_frame older(1, 4999, {1, 2, 3, 4});
    // Time 4999 is before the first accepted frame at 5000.
    EXPECT_EQ(rec.r->record(&older.rec, &seconds), uint32_t{RECORD_BAD_ARGUMENT});
    EXPECT_EQ(rec.r->record(nullptr, &seconds), uint32_t{RECORD_BAD_ARGUMENT});
    EXPECT_EQ(rec.r->record(&bad_type.rec, nullptr), uint32_t{RECORD_BAD_ARGUMENT});
    ASSERT_EQ(rec.r->rewrite_audio_param(1, 2, 3), 0u);
    ASSERT_EQ(rec.r->uninit(), 0u);
    seconds = 7;
    EXPECT_EQ(rec.r->record(&bad_type.rec, &seconds), uint32_t{RECORD_NOT_OPEN});
    // After uninit, record returns RECORD_NOT_OPEN and zeroes seconds.
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(rec.r->rewrite_video_param(1, 2, 3, 4), uint32_t{RECORD_BAD_STATE});

    const auto f = read_all(path);
    // Five records of 16 + 5 + 3 bytes, one index entry, the count.
    ASSERT_EQ(f.size(), 224u + 5 * 24 + 4 + 4);
    const uint32_t expected[] = {0, 1, 2, 0, 1};
    // Each record's first 32-bit word is its stored kind, read at 224 + 24 × i.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(le32(f, 224 + 24 * i), expected[i]) << i;
    EXPECT_EQ(le32(f, 52), 3u);
    EXPECT_EQ(le32(f, 56), 1u);
    EXPECT_EQ(le32(f, 60), 2u);
}

// Index entries of a recording, each a record position.
std::vector<uint32_t> index_of(const std::vector<uint8_t>& f) {
    const uint32_t bytes = le32(f, f.size() - 4);
    std::vector<uint32_t> out;
    for (size_t at = f.size() - 4 - bytes; at < f.size() - 4; at += 4) out.push_back(le32(f, at));
    return out;
}

// The expected entries match one entry per 3000 ms of stream time, each pointing at the latest key
// frame or audio frame at or before that time. For video with key frames every 2000 ms, the
// entries are 0, then 2000 (latest key at 3000), 6000 and 8000. For audio alone, each frame
// qualifies, giving 0, 3000, 6000 and 9000.
TEST(RecordWriter, IndexPointsAtTheLatestKeyFrameOrAudio) {
    clock_guard clock;
    temp_dir dir;
    struct frame_plan {
        uint16_t type;
        uint64_t ms;
    };
    // Video every 40 ms with a key frame every 2 s, for 10 s.
    std::vector<frame_plan> video;
    for (uint64_t ms = 0; ms < 10000; ms += 40) video.push_back({uint16_t(ms % 2000 == 0 ? 1 : 0), 100000 + ms});
    // Audio alone, a frame every 100 ms.
    std::vector<frame_plan> audio;
    for (uint64_t ms = 0; ms < 10000; ms += 100) audio.push_back({5, 100000 + ms});

    struct scenario {
        const char* name;
        std::vector<frame_plan> frames;
        // (index entry number, offset of the record it must point at)
        std::vector<std::pair<size_t, uint64_t>> expect;
    };
    const scenario cases[] = {
        {"video", video, {{0, 0}, {1, 2000}, {2, 6000}, {3, 8000}}},
        {"audio only", audio, {{0, 0}, {1, 3000}, {2, 6000}, {3, 9000}}},
    };
    for (const scenario& s : cases) {
        SCOPED_TRACE(s.name);
        const std::string path = dir.file(std::string(s.name) + ".zrv");
        std::vector<uint32_t> positions;
        std::vector<uint64_t> offsets;
        {
            recorder rec;
            ASSERT_EQ(rec.r->init(params(path)), 0u);
            uint32_t pos = 0, seconds = 0;
            for (const frame_plan& p : s.frames) {
                device_frame f(p.type, p.ms, {0, 0, 0, 1, 0x41, 0x42});
                ASSERT_EQ(rec.r->record(&f.rec, &seconds), 0u);
                positions.push_back(pos);
                offsets.push_back(p.ms - 100000);
                // Each record here takes 24 bytes: a 16-byte header plus 6 payload bytes padded to
                // 8.
                pos += 16 + 8;
            }
            ASSERT_EQ(rec.r->uninit(), 0u);
        }
        const auto index = index_of(read_all(path));
        ASSERT_EQ(index.size(), s.expect.size());
        for (auto [entry, offset] : s.expect) {
            const auto it = std::find(offsets.begin(), offsets.end(), offset);
            ASSERT_NE(it, offsets.end());
            EXPECT_EQ(index[entry], positions[size_t(it - offsets.begin())]) << "entry " << entry;
        }
    }
}

// No frames are recorded, so the file is the 224-byte header and a zero index count, 228 bytes in
// all. Bytes 64–83 stay zero, and this test sets no clock.
TEST(RecordWriter, EmptyRecordingKeepsTheProvisionalHeader) {
    temp_dir dir;
    const std::string path = dir.file("empty.zrv");
    recorder rec;
    ASSERT_EQ(rec.r->init(params(path)), 0u);
    ASSERT_EQ(rec.r->uninit(), 0u);
    const auto f = read_all(path);
    ASSERT_EQ(f.size(), 228u);
    for (size_t at = 64; at < 84; ++at) EXPECT_EQ(f[at], 0) << at;
    EXPECT_EQ(le32(f, 224), 0u);

    recorder bad;
    // The parent folders do not exist, so init reports RECORD_OPEN_FAILED.
    EXPECT_EQ(bad.r->init(params(dir.file("missing/dir/x.zrv"))), uint32_t{RECORD_OPEN_FAILED});
}

}  // namespace
