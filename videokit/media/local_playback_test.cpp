/*
 * Tests local playback through its facade. Each test builds a recording with recording_builder,
 * writes it to a temporary directory and opens it through player in pull or paced mode. In paced
 * mode, receiver gathers what the worker delivers, and sleeper_guard records each requested wait,
 * so pacing is checked by its numbers alone. Frames read in pull mode are freed by the test,
 * because their data belongs to the caller.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "media_fixtures.h"
#include "recording_builder.h"
#include "videokit_media/recording.h"
#include "videokit_runtime/callback.h"

namespace {

using namespace media_test;

struct seen_frame {
    uint32_t kind;
    uint64_t time;
    bool operator==(const seen_frame&) const = default;
};

// Collects what the receiver is handed; waits for a number of frames.
struct receiver {
    std::mutex m;
    std::condition_variable cv;
    std::vector<seen_frame> frames;
    std::vector<std::vector<seen_frame>> runs;  // one per step
    bas::callback<void(playback_frame_info_*)> cb{[this](playback_frame_info_* f) {
        EXPECT_TRUE(f->data == nullptr || f->length == 0 || f->data[0] == 0 || f->kind == 2);
        std::lock_guard lock(m);
        frames.push_back({f->kind, f->time});
        cv.notify_all();
    }};
    bool wait_for(size_t n) {
        std::unique_lock lock(m);
        // Gives up after 20 s, so a missed frame fails the assertion instead of hanging.
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return frames.size() >= n; });
    }
    std::vector<seen_frame> take() {
        std::lock_guard lock(m);
        // Empties the list, so the frames of each step can be checked on their own.
        return std::exchange(frames, {});
    }
};

struct sleeper_guard {
    std::mutex m;
    std::vector<uint32_t> sleeps;
    sleeper_guard() {
        // Replaces the sleeper for the guard's lifetime; the destructor clears it.
        media_set_sleeper([this](uint32_t ms) {
            std::lock_guard lock(m);
            sleeps.push_back(ms);
        });
    }
    ~sleeper_guard() { media_set_sleeper(nullptr); }
};

struct player {
    local_playback_r p;
    player() { EXPECT_TRUE(p.x_new_instance()); }
    ~player() {
        // Answers RECORD_BAD_STATE when the player was never opened; the answer is ignored here.
        p->uninit();
        p.release();
    }
    uint32_t open(const std::string& path, _PLAYBACK_MODE mode, uint64_t* duration = nullptr) {
        // Every output but duration is NULL, which init accepts.
        return p->init(path.c_str(), nullptr, nullptr, duration, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, static_cast<char*>(nullptr), static_cast<char*>(nullptr), mode);
    }
};

// 10 s of video every 40 ms with a key frame every second, audio 20 ms after
// each video frame, an index entry every 3 s.
std::vector<uint8_t> ten_seconds() {
    // Spans 0 to 10000 ms: 251 video frames with key frames on each whole second, 250 audio
    // frames, and index entries at 0, 3000, 6000 and 9000.
    recording_builder b(3);
    b.start_end(1000, 11000);
    std::vector<uint32_t> index;
    for (uint64_t t = 0; t <= 10000; t += 40) {
        const uint32_t pos = b.record(t % 1000 == 0 ? 1 : 0, t, b.video(uint8_t(t / 40)));
        if (t % 3000 == 0) index.push_back(pos);
        if (t < 10000) b.record(5, t + 20, b.audio(1));
    }
    b.index(index);
    return b.bytes();
}

TEST(LocalPlayback, PullModeMergesVideoAndAudioInTimeOrder) {
    temp_dir dir;
    recording_builder b(3);
    b.start_end(0, 80);
    b.record(1, 0, b.video(1));
    b.record(5, 0, b.audio(1));
    b.record(5, 20, b.audio(2));
    b.record(0, 40, b.video(2));
    b.record(5, 60, b.audio(3));
    b.record(0, 80, b.video(3));
    b.index({0});
    write_all(dir.file("p.zrv"), b.bytes());

    player pl;
    uint64_t duration = 0;
    ASSERT_EQ(pl.open(dir.file("p.zrv"), PLAYBACK_PULL, &duration), 0u);
    EXPECT_EQ(duration, 80u);
    std::vector<seen_frame> got;
    playback_frame_info_ f{};
    while (pl.p->get_one_frame(&f)) {
        got.push_back({f.kind, f.time});
        kit::mem_free(f.data);  // the block belongs to the caller
    }
    // Audio recorded as kind 5 comes out as kind 2. At time 0 the key frame goes before the audio.
    EXPECT_EQ(got, (std::vector<seen_frame>{{1, 0}, {2, 0}, {2, 20}, {0, 40}, {2, 60}, {0, 80}}));
    // The last frame, at 80, reaches the whole duration of 80.
    EXPECT_DOUBLE_EQ(pl.p->get_position(), 100.0);
    // The paced controls do nothing in pull mode.
    EXPECT_TRUE(pl.p->start());
    EXPECT_TRUE(pl.p->pause());
    // Ignored in pull mode, so the rate reads 0.
    pl.p->set_rate(5);
    EXPECT_EQ(pl.p->get_rate(), 0);
}

TEST(LocalPlayback, TwoPullPlaybacksDoNotShareFrames) {
    temp_dir dir;
    write_all(dir.file("a.zrv"), ten_seconds());
    player a, b;
    ASSERT_EQ(a.open(dir.file("a.zrv"), PLAYBACK_PULL), 0u);
    ASSERT_EQ(b.open(dir.file("a.zrv"), PLAYBACK_PULL), 0u);
    playback_frame_info_ fa{}, fb{};
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(a.p->get_one_frame(&fa));
        ASSERT_TRUE(b.p->get_one_frame(&fb));
        // Each playback has its own reader and queues, so both see the same timeline.
        EXPECT_EQ(fa.time, fb.time);
        kit::mem_free(fa.data);
        kit::mem_free(fb.data);
    }
}

TEST(LocalPlayback, PacesVideoByRate) {
    temp_dir dir;
    recording_builder b(3);
    b.start_end(0, 1540);
    for (uint64_t t : {0, 40, 80, 120}) b.record(t == 0 ? 1 : 0, t, b.video(1));
    b.record(5, 130, b.audio(1));
    b.record(1, 1500, b.video(2));  // a gap of 1380 ms
    b.record(0, 1540, b.video(3));
    b.index({0});
    write_all(dir.file("g.zrv"), b.bytes());

    struct row {
        int rate;
        std::vector<uint32_t> sleeps;
    };
    // The gaps are 40, 40, 40, 1370 (counted from the audio at 130) and 40. Rate 1 waits them as
    // they are but skips 1370 for passing 1000. Rate 2 halves them, giving 685. Rate -2 doubles
    // them and skips 2740. Rate 0 never waits.
    for (const row& r : {row{1, {40, 40, 40, 40}}, row{2, {20, 20, 20, 685, 20}}, row{-2, {80, 80, 80, 80}},
                         row{0, {}}}) {
        SCOPED_TRACE(r.rate);
        sleeper_guard clock;
        receiver rx;
        player pl;
        ASSERT_EQ(pl.open(dir.file("g.zrv"), PLAYBACK_PACED), 0u);
        pl.p->set_recv(rx.cb);
        pl.p->set_rate(r.rate);
        EXPECT_EQ(pl.p->get_rate(), r.rate);
        ASSERT_TRUE(pl.p->start());
        ASSERT_TRUE(rx.wait_for(7));
        // Audio is delivered in time order, with no wait of its own.
        EXPECT_EQ(rx.take(), (std::vector<seen_frame>{{1, 0}, {0, 40}, {0, 80}, {0, 120}, {2, 130}, {1, 1500}, {0, 1540}}));
        std::lock_guard lock(clock.m);
        EXPECT_EQ(clock.sleeps, r.sleeps);
    }
}

TEST(LocalPlayback, SetPositionGoesBackToTheRestartPoint) {
    temp_dir dir;
    write_all(dir.file("t.zrv"), ten_seconds());
    sleeper_guard clock;
    receiver rx;
    player pl;
    ASSERT_EQ(pl.open(dir.file("t.zrv"), PLAYBACK_PACED), 0u);
    pl.p->set_recv(rx.cb);

    struct row {
        double percent;
        double position;
        uint64_t next_time;
    };
    // 52 percent targets 5200 and goes back to the key frame at 5000, reading 50. 99.9 targets
    // 9990, reaches 10000 and falls back to 9000. 100 finds the key frame at 10000 itself.
    for (const row& r : {row{52, 50, 5000}, row{50, 50, 5000}, row{0, 0, 0}, row{99.9, 90, 9000}, row{100, 100, 10000}}) {
        SCOPED_TRACE(r.percent);
        pl.p->set_position(r.percent);
        EXPECT_DOUBLE_EQ(pl.p->get_position(), r.position);
        pl.p->step_frame(DIRECTION_FORWARD);
        const auto run = rx.take();
        ASSERT_FALSE(run.empty());
        EXPECT_EQ(run.front().time, r.next_time);
    }
    pl.p->set_position(30);
    rx.take();
    pl.p->set_position(150);  // out of range: nothing changes
    EXPECT_DOUBLE_EQ(pl.p->get_position(), 30.0);
    // Stop rewinds to the first key frame, which is handed out next.
    ASSERT_TRUE(pl.p->stop());
    EXPECT_DOUBLE_EQ(pl.p->get_position(), 0.0);
    pl.p->step_frame(DIRECTION_FORWARD);
    // The first forward step runs from the key frame to the next plain video frame.
    EXPECT_EQ(rx.take(), (std::vector<seen_frame>{{1, 0}, {0, 40}}));
}

TEST(LocalPlayback, StepsBackwardInShrinkingRuns) {
    temp_dir dir;
    write_all(dir.file("t.zrv"), ten_seconds());
    receiver rx;
    player pl;
    ASSERT_EQ(pl.open(dir.file("t.zrv"), PLAYBACK_PACED), 0u);
    pl.p->set_recv(rx.cb);
    pl.p->set_position(50);
    // The first step gives 5000 and 5040; each later step gives a single frame.
    for (int i = 0; i < 6; ++i) pl.p->step_frame(DIRECTION_FORWARD);
    const auto forward = rx.take();
    ASSERT_EQ(forward.back().time, 5240u);  // six frames after the key frame at 5000

    struct row {
        size_t size;
        uint64_t first, last;
    };
    // The first backward step reads the run from 5000 to 5240 back. Each next step drops its last
    // frame while more than three remain. From four frames, a new run of 25 is read, from the key
    // frame at 4000 to 4960.
    for (const row& r : {row{7, 5000, 5240}, row{6, 5000, 5200}, row{5, 5000, 5160}, row{4, 5000, 5120},
                         row{25, 4000, 4960}}) {
        pl.p->step_frame(DIRECTION_BACKWARD);
        const auto run = rx.take();
        SCOPED_TRACE(r.size);
        ASSERT_EQ(run.size(), r.size);
        EXPECT_EQ(run.front(), (seen_frame{1, r.first}));
        EXPECT_EQ(run.back().time, r.last);
    }
}

TEST(LocalPlayback, FacadeAnswersWithoutAnEngine) {
    temp_dir dir;
    player pl;
    // Without an engine, each call answers its default.
    EXPECT_EQ(pl.p->uninit(), uint32_t{RECORD_BAD_STATE});
    playback_frame_info_ f{};
    EXPECT_FALSE(pl.p->get_one_frame(&f));
    EXPECT_FALSE(pl.p->start());
    EXPECT_FALSE(pl.p->stop());
    EXPECT_EQ(pl.p->get_rate(), 0);
    EXPECT_EQ(pl.p->get_position(), 0.0);
    EXPECT_EQ(pl.open(dir.file("missing.zrv"), PLAYBACK_PULL), uint32_t{RECORD_NOT_OPEN});
    std::vector<uint8_t> unknown = golden_v3();
    // Changing byte 4 of a valid file makes init answer RECORD_BAD_FILE.
    unknown[4] = 'x';
    write_all(dir.file("u.zrv"), unknown);
    EXPECT_EQ(pl.open(dir.file("u.zrv"), PLAYBACK_PULL), uint32_t{RECORD_BAD_FILE});

    write_all(dir.file("g.zrv"), golden_v3());
    // reserved starts at 9 to show that init writes 0 into it.
    uint32_t version = 0, reserved = 9, params[7] = {};
    char first[68], second[68];
    ASSERT_EQ(pl.p->init(dir.file("g.zrv").c_str(), &version, &reserved, nullptr, &params[0], &params[1], &params[2],
                         &params[3], &params[4], &params[5], &params[6], first, second, PLAYBACK_PULL),
              0u);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(params[1], 3u);
    EXPECT_STREQ(first, "note");
    EXPECT_STREQ(second, "cam");
    EXPECT_EQ(pl.p->uninit(), 0u);
}

}  // namespace
