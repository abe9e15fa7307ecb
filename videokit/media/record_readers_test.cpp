/*
 * Tests the recording readers that create_playback_manage returns. Each test writes a byte image,
 * either golden_v3 or one built with recording_builder, into a temporary folder, opens it, and
 * checks the reported header info, forward and backward frame walks, percentage seeks and the
 * error codes for refused files. The take and all_forward helpers wrap next_frame and prev_frame,
 * copy each payload into a frame_seen and then hand the reader's buffer back with kit::mem_free,
 * so each handed-out frame is freed once. One test repeats a version-1 open while the process
 * exits, and a randomized loop runs every read path over ten thousand corrupted copies of the
 * seeds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

#include "media_fixtures.h"
#include "recording_builder.h"
#include "videokit_media/recording.h"
#include "videokit_runtime_testing/after_exit.h"

namespace {

using namespace media_test;

// Writes the bytes under name in the folder, then opens that file. On failure reader stays null
// and error holds the factory's code. Writing to a name truncates the file, so a second opened in
// the same scope passes another name to leave the first reader's file intact.
struct opened {
    std::unique_ptr<playback_manage_t> reader;
    playback_file_info_ info{};
    uint32_t error = 0;
    opened(const temp_dir& dir, const std::vector<uint8_t>& bytes, const char* name = "r.zrv") {
        write_all(dir.file(name), bytes);
        reader.reset(create_playback_manage(dir.file(name).c_str(), &info, &error));
    }
};

// Snapshot of one handed-out frame. The defaulted comparison checks all four fields, payload bytes
// included, so one EXPECT_EQ covers kind, length, time and data.
struct frame_seen {
    uint32_t kind;
    uint32_t length;
    uint64_t time;
    std::vector<uint8_t> data;
    bool operator==(const frame_seen&) const = default;
};

// Steps one frame forward or backward and returns nullopt once the reader refuses. Every frame it
// does return must carry flag 1. With with_data false the reader leaves f.data null and the
// snapshot's data stays empty. mem_free is called in both cases, so the caller never owns the
// reader's buffer.
std::optional<frame_seen> take(playback_manage_t& r, bool forward, bool with_data = true) {
    playback_frame_info_ f{};
    const bool ok = forward ? r.next_frame(&f, with_data) : r.prev_frame(&f, with_data);
    if (!ok) return std::nullopt;
    EXPECT_EQ(f.flag, 1);
    frame_seen s{f.kind, f.length, f.time, {}};
    // Only length bytes are copied. The zero fill that rounds a version-3 block up to 4 bytes
    // stays out of the snapshot.
    if (f.data) s.data.assign(f.data, f.data + f.length);
    kit::mem_free(f.data);
    return s;
}

// Drains the reader from wherever it stands, so a seek placed just before this call decides the
// first frame returned.
std::vector<frame_seen> all_forward(playback_manage_t& r) {
    std::vector<frame_seen> out;
    while (auto f = take(r, true)) out.push_back(*f);
    return out;
}

TEST(RecordReaders, ReadsTheGoldenVersion3File) {
    temp_dir dir;
    opened o(dir, golden_v3());
    ASSERT_NE(o.reader, nullptr) << std::hex << o.error;
    EXPECT_EQ(o.info.version, 3u);
    EXPECT_EQ(o.info.duration, 40u);
    // The expected param values, in the order the reader reports them in info.param.
    const uint32_t params[7] = {1, 3, 4, 2, 5, 6, 7};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(o.info.param[i], params[i]) << i;
    EXPECT_STREQ(o.info.first_text, "note");
    EXPECT_STREQ(o.info.second_text, "cam");
    // The golden file's records start at time 0, so the base time is 0.
    EXPECT_EQ(o.reader->base_time(), 0u);

    playback_frame_info_ f{};
    ASSERT_TRUE(o.reader->next_frame(&f, true));
    EXPECT_EQ(f.kind, 1u);
    EXPECT_EQ(f.length, 10u);
    EXPECT_EQ(f.time, 0u);
    ASSERT_NE(f.data, nullptr);
    // Index 4 is the first byte after the four-byte start code.
    EXPECT_EQ(f.data[4], 0x65);
    EXPECT_EQ(f.data[10], 0);  // the block is the length rounded up to 4, zero-filled
    EXPECT_EQ(f.data[11], 0);
    kit::mem_free(f.data);
    const auto audio = take(*o.reader, true);
    ASSERT_TRUE(audio);
    // The second record is the 3-byte audio frame at 40 ms, reported as kind 2.
    EXPECT_EQ(*audio, (frame_seen{2, 3, 40, {0x11, 0x22, 0x33}}));
    EXPECT_FALSE(take(*o.reader, true));
    // Backward: audio records carry no start code, so the key frame is found.
    const auto back = take(*o.reader, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->time, 0u);
    // The key frame is the first record, so there is nothing before it.
    EXPECT_FALSE(take(*o.reader, false));
}

// Eleven video records at 0, 1000 … 10000 ms. Those at multiples of 3000 are kind 1, and only
// those four get index entries. The percentage is taken of the 10000 ms duration, and the seek
// lands on the last entry at or before that time. For example, 50 % is 5000 ms, which gives the
// entry at 3000. 29.9 % is 2990 ms, which gives 0. 100 % gives 9000. Percentages outside 0–100 are
// refused.
TEST(RecordReaders, Version3SeeksByIndexEntry) {
    temp_dir dir;
    recording_builder b(3);
    b.start_end(1000, 11000);
    std::vector<uint32_t> pos;
    for (uint64_t t = 0; t <= 10000; t += 1000) pos.push_back(b.record(t % 3000 == 0 ? 1 : 0, t, b.video(uint8_t(t / 1000))));
    b.index({pos[0], pos[3], pos[6], pos[9]});
    opened o(dir, b.bytes());
    ASSERT_NE(o.reader, nullptr) << std::hex << o.error;
    EXPECT_EQ(o.info.duration, 10000u);
    struct row {
        double percent;
        bool ok;
        uint64_t first_time;
    };
    for (const row& r : {row{50, true, 3000}, row{100, true, 9000}, row{0, true, 0}, row{29.9, true, 0},
                         row{30, true, 3000}, row{150, false, 0}, row{-1, false, 0}}) {
        SCOPED_TRACE(r.percent);
        EXPECT_EQ(o.reader->seek(r.percent), r.ok);
        if (!r.ok) continue;
        const auto f = take(*o.reader, true);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->time, r.first_time);
    }
    // The last record has the duration as its time and is handed out.
    ASSERT_TRUE(o.reader->seek(100));
    // From the 9000 entry the walk reaches the record whose time equals the duration.
    EXPECT_EQ(all_forward(*o.reader).back().time, 10000u);
}

// Start 0 and end UINT64_MAX make the duration the largest 64-bit value. A 100 % seek therefore
// has to map the whole range onto the two entries without the target time going past them.
TEST(RecordReaders, Version3SeekOverTheWholeTimeRange) {
    temp_dir dir;
    recording_builder b(3);
    b.start_end(0, UINT64_MAX);
    const uint32_t first = b.record(1, 0, b.video(1));
    const uint32_t second = b.record(1, 3000, b.video(2));
    b.index({first, second});
    opened o(dir, b.bytes());
    ASSERT_NE(o.reader, nullptr) << std::hex << o.error;
    EXPECT_EQ(o.info.duration, UINT64_MAX);
    // The end lies past the last index entry: seeking there starts at that entry.
    ASSERT_TRUE(o.reader->seek(100));
    const auto f = take(*o.reader, true);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->time, 3000u);
}

// Each row builds a file that one open check decides. Refused rows must report RECORD_BAD_FILE,
// and accepted rows must hand out exactly the given number of frames.
TEST(RecordReaders, Version3OpenChecks) {
    temp_dir dir;
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool opens;
        size_t frames;
    };
    recording_builder reversed(3);
    // End time 4000 is before start 5000.
    reversed.start_end(5000, 4000).record(1, 0, recording_builder::video(1));
    reversed.index({0});
    recording_builder one(3);
    // Start equals end, so the duration is zero, but the single frame is still read.
    one.start_end(5000, 5000).record(1, 0, recording_builder::video(1));
    one.index({0});
    recording_builder none(3);
    // A header and an empty index with a zero byte count: the file opens and yields nothing.
    none.index({});
    recording_builder huge_index(3);
    huge_index.start_end(0, 40).record(1, 0, recording_builder::video(1));
    huge_index.index({0});
    std::vector<uint8_t> huge = huge_index.bytes();
    // The last byte is the top byte of the little-endian index byte count.
    huge[huge.size() - 1] = 0x7F;  // index byte count far beyond the file
    std::vector<uint8_t> header_only = golden_v3();
    // 224 bytes is exactly the version-3 header, with no records and no index count after it.
    header_only.resize(224);

    const row rows[] = {
        {"start after end", reversed.bytes(), false, 0},
        {"a single frame", one.bytes(), true, 1},
        {"no frame at all", none.bytes(), true, 0},
        {"index longer than the file", huge, false, 0},
        {"header alone", header_only, false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        opened o(dir, r.bytes);
        ASSERT_EQ(o.reader != nullptr, r.opens) << std::hex << o.error;
        if (!o.reader) {
            EXPECT_EQ(o.error, uint32_t{RECORD_BAD_FILE});
            continue;
        }
        EXPECT_EQ(all_forward(*o.reader).size(), r.frames);
    }
}

// Version 2 has no index. Record kinds 1, 2 and 0 are handed out, and the kind-7 record is
// skipped. The duration is last time minus first time (5080 − 5000 = 80), and base_time is the
// first record's time. The 20 junk bytes before the trailer must not be read as records.
TEST(RecordReaders, Version2DurationByScanTrailerAndUnknownRecords) {
    temp_dir dir;
    recording_builder b(2);
    b.record(1, 5000, b.video(1));
    b.record(2, 5040, b.video(2));
    b.record(7, 5060, b.audio(3));  // unknown type: skipped to the next start code
    b.record(0, 5080, b.video(4));
    b.trailer(20);
    opened o(dir, b.bytes());
    ASSERT_NE(o.reader, nullptr) << std::hex << o.error;
    EXPECT_EQ(o.info.version, 2u);
    EXPECT_EQ(o.info.duration, 80u);
    // The builder writes "text two" at the second header text slot, and the reader reports it as
    // first_text.
    EXPECT_STREQ(o.info.first_text, "text two");
    EXPECT_EQ(o.reader->base_time(), 5000u);
    const auto frames = all_forward(*o.reader);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, 1u);
    EXPECT_EQ(frames[1].kind, 2u);
    EXPECT_EQ(frames[2].kind, 0u);
    EXPECT_EQ(frames[2].time, 5080u);
    // Backward from the end: the records in reverse order.
    std::vector<uint64_t> back;
    while (auto f = take(*o.reader, false, false)) back.push_back(f->time);
    EXPECT_EQ(back, (std::vector<uint64_t>{5080, 5040, 5000}));
}

// Forty rounds of a video record every 100 ms, with a key frame at every tenth (0, 1000, 2000,
// 3000), plus a kind-2 record 50 ms after each video record. Start and end are both zero, so the
// expected duration of 4000 equals 4 seconds. A 50 % seek targets 2000 ms and must land on a video
// record no earlier than 1500 and no later than 2000.
TEST(RecordReaders, Version2SeekFindsTheVideoRecordBetweenAudio) {
    temp_dir dir;
    recording_builder b(2);
    b.start_end(0, 0).seconds(4);
    for (int i = 0; i < 40; ++i) {
        b.record(i % 10 == 0 ? 1 : 0, 100 * i, b.video(uint8_t(i), 40));
        b.record(2, 100 * i + 50, b.audio(uint8_t(i)));  // kind 2 records between the video
    }
    opened o(dir, b.bytes());
    ASSERT_NE(o.reader, nullptr);
    EXPECT_EQ(o.info.duration, 4000u);
    ASSERT_TRUE(o.reader->seek(50));
    const auto f = take(*o.reader, true);
    ASSERT_TRUE(f);
    EXPECT_LE(f->kind, 1u);
    EXPECT_GE(f->time, 1500u);  // not back at the start
    EXPECT_LE(f->time, 2000u);
}

// The two time texts are 90 seconds apart, so the duration is 90000 ms. In the second file the
// start text lacks seconds, and the duration falls back to the 7-second field, 7000 ms.
TEST(RecordReaders, Version1DurationFromTimeTexts) {
    temp_dir dir;
    recording_builder b(1);
    b.seconds(7).time_texts("2024-03-01 10:00:00", "2024-03-01 10:01:30");
    b.record(1, 100, b.video(1));
    b.record(0, 140, b.video(2));
    opened o(dir, b.bytes());
    ASSERT_NE(o.reader, nullptr) << std::hex << o.error;
    EXPECT_EQ(o.info.version, 1u);
    EXPECT_EQ(o.info.duration, 90000u);
    // The builder's "text one" slot is reported as second_text for version 1.
    EXPECT_STREQ(o.info.second_text, "text one");
    EXPECT_EQ(all_forward(*o.reader).size(), 2u);

    recording_builder bad(1);
    bad.seconds(7).time_texts("2024-03-01 10:00", "2024-03-01 10:01:30");
    bad.record(1, 100, bad.video(1));
    opened o2(dir, bad.bytes(), "bad.zrv");
    ASSERT_NE(o2.reader, nullptr);
    EXPECT_EQ(o2.info.duration, 7000u);
}

// A version-1 file's time texts are still read while the process exits: a
// kit thread may open a recording then.
char g_v1_path[4096];

// Opens the file named in g_v1_path and returns its duration, or nullopt when the open fails. The
// reader is destroyed before returning.
std::optional<uint32_t> v1_duration() {
    playback_file_info_ info{};
    uint32_t error = 0;
    std::unique_ptr<playback_manage_t> r(create_playback_manage(g_v1_path, &info, &error));
    if (!r) return std::nullopt;
    return info.duration;
}

// The first function prepares the file and opens it once. The second must still read a 90000 ms
// duration. The temp_dir is allocated and never deleted, so its destructor cannot remove the file
// before the check. The path lives in a plain char array, and the check removes the folder itself.
TEST(RecordReaders, TimeTextsAreReadWhileTheProcessExits) {
    kit_test::expect_readable_after_exit(
        [] {
            auto* dir = new temp_dir;  // left for the check
            recording_builder b(1);
            b.seconds(7).time_texts("2024-03-01 10:00:00", "2024-03-01 10:01:30");
            b.record(1, 100, b.video(1));
            write_all(dir->file("v1.zrv"), b.bytes());
            std::snprintf(g_v1_path, sizeof g_v1_path, "%s", dir->file("v1.zrv").c_str());
            (void)v1_duration();
        },
        [] {
            const bool read = v1_duration() == 90000u;
            std::filesystem::remove_all(std::filesystem::path(g_v1_path).parent_path());
            return read;
        });
}

TEST(RecordReaders, FactoryPicksTheVersionFromTheText) {
    temp_dir dir;
    std::vector<uint8_t> unknown = golden_v3();
    // Overwrites the version text so no reader matches it.
    std::memcpy(unknown.data(), "zrv-x3.0", 8);
    opened o(dir, unknown);
    EXPECT_EQ(o.reader, nullptr);
    EXPECT_EQ(o.error, uint32_t{RECORD_BAD_FILE});

    // A 20-byte file is refused as too short before any version test.
    opened shorty(dir, std::vector<uint8_t>(20, ' '), "short.zrv");
    EXPECT_EQ(shorty.reader, nullptr);
    EXPECT_EQ(shorty.error, uint32_t{RECORD_SHORT_FILE});

    playback_file_info_ info{};
    uint32_t error = 0;
    EXPECT_EQ(create_playback_manage(dir.file("none.zrv").c_str(), &info, &error), nullptr);
    EXPECT_EQ(error, uint32_t{RECORD_NOT_OPEN});
}

// Corrupted files: every open, read, step and seek stays inside the file
// (run under the address sanitizer to see it).
TEST(RecordReaders, CorruptedFilesAreReadSafely) {
    // Seeds are the golden file plus one built file per version. Version 3 gets interleaved kind-5
    // records and an index, and versions 1 and 2 get a trailer. Each round copies a seed and
    // applies one to six random edits.
    temp_dir dir;
    std::vector<std::vector<uint8_t>> seeds;
    seeds.push_back(golden_v3());
    for (int v = 1; v <= 3; ++v) {
        recording_builder b(v);
        if (v == 3) b.start_end(0, 400);
        for (int i = 0; i < 10; ++i) {
            b.record(i % 4 == 0 ? 1 : 0, 40 * i, b.video(uint8_t(i), 9 + i));
            if (v == 3) b.record(5, 40 * i + 20, b.audio(uint8_t(i)));
        }
        if (v == 3) b.index({0, 52});
        else b.trailer(3);
        seeds.push_back(b.bytes());
    }
    // A fixed seed makes every run mutate the same way.
    std::mt19937 rng(12345);
    const std::string path = dir.file("m.zrv");
    int opened_count = 0;
    for (int round = 0; round < 10000; ++round) {
        std::vector<uint8_t> f = seeds[rng() % seeds.size()];
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % f.size();
            // The edit cases are: a random byte, three 0xFF bytes, truncation, and a planted start
            // code.
            switch (rng() % 4) {
            case 0: f[at] = uint8_t(rng()); break;
            case 1: f[at] = 0xFF, f[(at + 1) % f.size()] = 0xFF, f[(at + 2) % f.size()] = 0xFF; break;
            // Truncation keeps at least one byte, so the next rng() % f.size() never divides by
            // zero.
            case 2: f.resize(std::max<size_t>(at, 1)); break;
            case 3: if (at + 4 <= f.size()) std::memcpy(&f[at], "\0\0\0\1", 4); break;
            }
        }
        write_all(path, f);
        playback_file_info_ info{};
        uint32_t error = 0;
        std::unique_ptr<playback_manage_t> r(create_playback_manage(path.c_str(), &info, &error));
        if (!r) continue;
        ++opened_count;
        // The reported text must end with a zero within its first 68 bytes, whatever the header
        // holds.
        EXPECT_EQ(info.first_text[67], 0);
        int n = 0;
        while (take(*r, true) && n < 200) ++n;
        while (take(*r, false) && n < 400) ++n;
        r->seek(double(rng() % 101));
        take(*r, true);
        r->base_time();
        r->close();
    }
    // Requires that a good share of the mutated files get past the open, so the read, seek and
    // step paths are exercised too.
    EXPECT_GT(opened_count, 1000);
}

}  // namespace
