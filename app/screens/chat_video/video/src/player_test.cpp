// The player with the fake kit, a recording renderer and the fake sound
// queues: start-up and its failures, frames reaching the view, the sound
// path, talk-back frames, demonstration limits, bars and the teardown order.
#include "testing/VideoTestKit.h"

#include "pavo/video/ZRPlayerView.h"

#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/VirtualClock.h>

#include <pavo/media/FakeAudio.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/Window.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;
using videotest::FakeZrApi;
using videotest::ServiceRecord;

namespace {

// Keeps the Y value of the last picture it was handed.
class RecordingRenderer : public media::YuvRenderer {
public:
    void init() override {}
    void setViewport(int, int) override {}
    // Only y[0] is kept because the fake decoder fills the whole Y plane with one value (the
    // frame's last byte), so one byte names the picture; the counters are atomic because the test
    // thread reads them while the player draws from its own loop.
    void setPlanes(const uint8_t* y, const uint8_t*, const uint8_t*, int, int, int, int, int) override {
        lastY.store(y[0]);
        ++pictures;
    }
    void render() override {}
    // Counted so the teardown test can check that the view's planes were let go at least once on
    // the way out.
    void freePlanes() override { ++frees; }
    // -1 means no picture yet, a value no Y byte (0 to 255) can take.
    std::atomic<int> lastY{-1};
    std::atomic<int> pictures{0};
    std::atomic<int> frees{0};
};

// A frame as the kit hands it: 16 header bytes, then a payload ending in `tag`.
struct Frame {
    std::vector<uint8_t> bytes;
    _FRAME_DATA record{};
    // The buffer is 16 + payload bytes of 0x11 with `tag` as the last byte, and record.length
    // covers all of it: 56 bytes by default. record.data points into `bytes`, so the Frame must
    // outlive the callback call, and a copy would still point into the source's buffer.
    Frame(uint16_t kind, uint8_t tag, size_t payload = 40) : bytes(16 + payload, 0x11) {
        bytes.back() = tag;
        record.media_kind = kind;
        record.length = static_cast<uint32_t>(bytes.size());
        record.data = bytes.data();
    }
};

class PlayerTest : public ::testing::Test {
protected:
    // Each factory keeps a raw pointer to what it makes, so tests can drive the renderer and the
    // fake sound queues; these pointers stay null until the player asks for the object, and the
    // player owns it.
    void SetUp() override {
        zr->nodes = {{"Gate", 1, true}};
        services = videotest::testServices(zr, rec);
        services.makeRenderer = [this] {
            auto r = std::make_unique<RecordingRenderer>();
            renderer = r.get();
            return r;
        };
        services.makeAudioOutput = [this] {
            auto o = std::make_unique<media::FakeAudioOutput>(true);
            output = o.get();
            return o;
        };
        services.makeAudioInput = [this] {
            // Tests fill `microphone` before presenting the player, so the fake input captures
            // what they put there.
            auto i = std::make_unique<media::FakeAudioInput>(microphone);
            input = i.get();
            return i;
        };
        root = std::make_shared<ui::ViewController>();
        window.setRootViewController(root);
        window.makeKeyAndVisible();
    }
    // Closes every alert still on screen, one at a time until none is current, so no alert carries
    // over into the next test.
    void TearDown() override {
        while (auto* a = ui::AlertView::current()) a->dismiss();
    }

    // `trail` puts the player into demonstration mode. The 0.1 s on the virtual clock is needed
    // because start-up runs after the appearance; without it nothing is connected yet.
    std::shared_ptr<ZRPlayerView> present(bool trail = false) {
        auto p = std::make_shared<ZRPlayerView>(services);
        p->setCurNode(zr->nodeAt(0));
        p->setIsTrail(trail);
        root->presentViewController(p, false);
        clock->advance(0.1);  // the start-up follows the appearance
        return p;
    }
    // Kind 1 is video. This calls the callback the player registered through zr_open_video, on the
    // test thread, so it needs a presented player; before that videoCallback is null.
    void sendVideo(uint8_t tag) {
        Frame f(1, tag);
        zr->videoCallback(zr->videoUser, &f.record, 0);
    }
    // Kind 4 with a 20-byte payload. audioCallback is set only by zr_open_audio, so this works
    // only after listening has started.
    void sendAudio(uint8_t tag) {
        Frame f(4, tag, 20);
        zr->audioCallback(zr->audioUser, &f.record, 0);
    }

    pavo::ScopedVirtualClock clock;
    std::shared_ptr<FakeZrApi> zr = std::make_shared<FakeZrApi>();
    std::shared_ptr<ServiceRecord> rec = std::make_shared<ServiceRecord>();
    CSCameraServices services;
    RecordingRenderer* renderer = nullptr;
    media::FakeAudioOutput* output = nullptr;
    media::FakeAudioInput* input = nullptr;
    std::vector<uint8_t> microphone;
    ui::Window window;
    std::shared_ptr<ui::ViewController> root;
};

TEST_F(PlayerTest, ConnectsWithTheNodeAndDrawsEveryQueuedFrame) {
    auto p = present();
    EXPECT_EQ(p->title(), QStringLiteral("Gate"));
    EXPECT_TRUE(p->core()->isRunning());
    EXPECT_TRUE(p->coverView->isHidden());
    EXPECT_FALSE(p->rightBar->isHidden());
    // callsAmong keeps only these names in call order, so this checks the start-up order whatever
    // other calls come between.
    EXPECT_EQ(zr->callsAmong({"zr_connect_node", "zr_create_video_decoder", "zr_open_video", "zr_start_video",
                              "zr_get_device_info", "zr_create_audio_codec"}),
              (std::vector<std::string>{"zr_connect_node", "zr_create_video_decoder", "zr_open_video",
                                        "zr_start_video", "zr_get_device_info", "zr_create_audio_codec"}));
    sendVideo(90);
    ASSERT_TRUE(p->core()->waitFramesDrawn(1, 10s));
    sendVideo(91);
    sendVideo(92);
    ASSERT_TRUE(p->core()->waitFramesDrawn(3, 10s));
    // Three frames drawn with the last Y equal to 92 shows the queued frames were drawn up to the
    // newest.
    EXPECT_EQ(renderer->lastY.load(), 92);
    // A broken stream's report carries no frame and is ignored.
    zr->videoCallback(zr->videoUser, nullptr, 0x900102);
    Frame failed(1, 93);
    zr->videoCallback(zr->videoUser, &failed.record, 5);
    root->dismissViewControllerAnimated(false);
    // Read after the teardown, so a count of 3 shows that neither the null report nor the frame
    // passed with code 5 was ever drawn.
    EXPECT_EQ(p->core()->framesDrawn(), 3);
}

TEST_F(PlayerTest, AnInactiveApplicationDecodesButDrawsNothing) {
    bool active = false;
    services.applicationActive = [&] { return active; };
    auto p = present();
    sendVideo(50);
    EXPECT_FALSE(p->core()->waitFramesDrawn(1, 300ms));
    p->core()->setApplicationActive(true);
    sendVideo(51);
    ASSERT_TRUE(p->core()->waitFramesDrawn(1, 10s));
    // A last Y of 51 and only one drawn frame show frame 50 was decoded while inactive but never
    // reached the renderer.
    EXPECT_EQ(renderer->lastY.load(), 51);
}

TEST_F(PlayerTest, WithoutFramesTheDisplayLoopWaitsInsteadOfSpinning) {
    auto p = present();
    // The idle-round count before waiting is the baseline, so only rounds made during the 500 ms
    // wait are counted.
    const int64_t before = p->core()->idleRounds();
    EXPECT_FALSE(p->core()->waitFramesDrawn(1, 500ms));
    // A spinning loop makes millions of rounds in that time; a waiting one a few.
    EXPECT_LE(p->core()->idleRounds() - before, 5);
    sendVideo(7);
    EXPECT_TRUE(p->core()->waitFramesDrawn(1, 10s));
}

TEST_F(PlayerTest, StartFailuresShowTheirMessages) {
    struct Case {
        const char* entry;
        const char* alert;      // failure alert, or
        const char* overlay;    // the overlay after the player closed
    };
    // Each entry point is given failure code 0x900105. A failed connect closes the player and
    // leaves only an overlay message; a failed open or start keeps the player up behind an alert
    // until its button is tapped.
    const Case cases[] = {
        {"zr_connect_node", nullptr, "注册视频服务失败！"},
        {"zr_open_video", "开启视频失败", nullptr},
        {"zr_start_video", "请求视频数据失败", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // A fresh fake per case, so the calls and codes of the last case don't carry over;
        // services.zr must be replaced too, since the player takes the kit from the services.
        zr = std::make_shared<FakeZrApi>();
        zr->nodes = {{"Gate", 1, true}};
        zr->codes[c.entry] = 0x900105;
        services.zr = zr;
        rec->overlay.clear();
        auto p = present();
        EXPECT_FALSE(p->core()->isRunning());
        if (c.overlay) {
            EXPECT_EQ(root->presentedViewController(), nullptr);
            EXPECT_EQ(rec->overlay, QStringList{QStringLiteral("alert:") + QString::fromUtf8(c.overlay)});
        } else {
            auto* alert = ui::AlertView::current();
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(alert->title(), QStringLiteral("提示"));
            EXPECT_EQ(alert->message(), QString::fromUtf8(c.alert));
            EXPECT_TRUE(p->coverView->isHidden());
            ASSERT_EQ(root->presentedViewController(), p);
            alert->tapButtonWithTitle(QStringLiteral("确定"));
            EXPECT_EQ(root->presentedViewController(), nullptr);
        }
    }
}

TEST_F(PlayerTest, ANullNodeConnectsNothing) {
    auto p = std::make_shared<ZRPlayerView>(services);
    root->presentViewController(p, false);
    clock->advance(0.1);
    // Without setCurNode there is no node: the title shows "NULL", the cover stays up and no
    // connection is tried.
    EXPECT_EQ(p->title(), QStringLiteral("NULL"));
    EXPECT_FALSE(p->coverView->isHidden());
    EXPECT_EQ(zr->count("zr_connect_node"), 0);
}

TEST_F(PlayerTest, ListeningPlaysEachDecodedFrameInOrderAndReusesTheOutput) {
    auto p = present();
    EXPECT_EQ(zr->audioCallback, nullptr);  // no sound stream before listening
    p->btnListenAction();
    EXPECT_TRUE(p->btnListen->isHidden());
    EXPECT_FALSE(p->btnListenStop->isHidden());
    ASSERT_NE(output, nullptr);
    for (uint8_t tag = 10; tag < 14; ++tag) sendAudio(tag);
    // Seven ticks play seven 320-byte buffers: three silent ones that prime the output, then the
    // four frames. The fake decoder turns each frame into 320 copies of its last byte, so 7 × 320
    // bytes are expected.
    for (int i = 0; i < 7; ++i) output->tick();
    std::vector<uint8_t> expected(3 * 320, 0);  // the three silent buffers that prime the output
    for (uint8_t tag = 10; tag < 14; ++tag) expected.insert(expected.end(), 320, tag);
    EXPECT_EQ(output->played(), expected);

    // Stopping and listening again must hand the same output back; zr_open_audio is still called
    // again, giving the count of 2.
    auto* first = output;
    p->btnListenStopAction();
    p->btnListenAction();
    EXPECT_EQ(output, first);  // the same output plays again
    EXPECT_EQ(zr->count("zr_open_audio"), 2);
    p->btnListenAction();      // already on: nothing more
    EXPECT_EQ(zr->count("zr_open_audio"), 2);
}

TEST_F(PlayerTest, TalkBackEncodesEachCapturedBufferIntoAFilledFrame) {
    // 640 bytes are two 320-byte capture buffers, and each input tick hands one to the player. The
    // fake encoder keeps every 20th byte, so each sent payload is 16 bytes taken from offsets 0,
    // 20, …, 300 of its buffer.
    for (int i = 0; i < 640; ++i) microphone.push_back(static_cast<uint8_t>(i * 7));
    auto p = present();
    p->btnSpeakAction();
    EXPECT_FALSE(p->btnSpeak->isEnabled());
    EXPECT_TRUE(p->btnSpeakStop->isEnabled());
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(input->tick());
    ASSERT_TRUE(input->tick());
    const auto sent = zr->talkPayloads();
    ASSERT_EQ(sent.size(), 2u);
    for (size_t n = 0; n < sent.size(); ++n) {
        _FRAME_DATA header;
        // The 16-byte header that zr_send_talk recorded is read back as a _FRAME_DATA to check its
        // fields; ms must be a positive time stamp.
        std::memcpy(&header, sent[n].data(), 16);
        EXPECT_EQ(int(header.channel), 0);
        EXPECT_EQ(int(header.media_kind), 4);
        EXPECT_EQ(int(header.stream_type), 0);
        EXPECT_EQ(int(header.frame_type), 0);
        EXPECT_GT(uint64_t(header.ms), 0u);
        std::vector<uint8_t> payload(sent[n].begin() + 16, sent[n].end());
        std::vector<uint8_t> expected;
        for (int i = 0; i < 320; i += 20) expected.push_back(microphone[n * 320 + static_cast<size_t>(i)]);
        EXPECT_EQ(payload, expected) << n;
    }
    // A refused stop still ends the capture and closes the talk stream.
    zr->codes["zr_stop_talk"] = 0x900102;
    p->btnSpeakStopAction();
    EXPECT_FALSE(p->core()->isTalking());
    EXPECT_EQ(zr->count("zr_close_talk"), 1);
    EXPECT_EQ(zr->talkPayloads().size(), 2u);
}

TEST_F(PlayerTest, WithoutADeviceDescriptionThereIsNoSoundDecodingNorTalkBack) {
    struct Case {
        uint32_t code;
        int channels;  // a description without any channel says nothing of the sound
    };
    // One case fails zr_get_device_info; the other succeeds with zero channels. In both the player
    // still shows video, but it creates no audio codec and opens no talk stream.
    for (const Case c : {Case{0x900102, 1}, Case{ZR_OK, 0}}) {
        SCOPED_TRACE(c.channels);
        zr = std::make_shared<FakeZrApi>();
        zr->nodes = {{"Gate", 1, true}};
        zr->codes["zr_get_device_info"] = c.code;
        zr->channels = c.channels;
        services.zr = zr;
        auto p = present();
        EXPECT_TRUE(p->core()->isRunning());
        EXPECT_FALSE(p->core()->hasDeviceInfo());
        EXPECT_EQ(zr->count("zr_create_audio_codec"), 0);
        p->btnSpeakAction();
        EXPECT_EQ(zr->count("zr_open_talk"), 0);
        sendVideo(3);
        EXPECT_TRUE(p->core()->waitFramesDrawn(1, 10s));
        root->dismissViewControllerAnimated(false);
    }
}

TEST_F(PlayerTest, DemonstrationRefusesSoundAndSnapshotsButTalks) {
    auto p = present(true);
    EXPECT_FALSE(p->labTrailTips->isHidden());
    p->btnListenAction();
    p->btnCaptureAction();
    EXPECT_EQ(rec->overlay, (QStringList{QStringLiteral("alert:演示视频，不允许打开声音"),
                                         QStringLiteral("alert:演示视频，不允许拍照")}));
    EXPECT_EQ(zr->count("zr_open_audio"), 0);
    p->btnSpeakAction();
    EXPECT_EQ(zr->count("zr_open_talk"), 1);
}

TEST_F(PlayerTest, BarsHideAfterThreeSecondsAndATapTogglesThem) {
    auto p = present();
    EXPECT_FALSE(p->barsHidden());
    // present() has already advanced 0.1 s, so this makes 2.9 s; the next 0.1 s reaches the 3 s at
    // which the bars hide.
    clock->advance(2.8);  // 2.9 s after loading
    EXPECT_FALSE(p->navBar->isHidden());
    clock->advance(0.1);
    EXPECT_TRUE(p->barsHidden());
    EXPECT_TRUE(p->navBar->isHidden());
    EXPECT_TRUE(p->rightBar->isHidden());
    p->touchCentralArea();  // shown again, and hidden 3 s later
    EXPECT_FALSE(p->navBar->isHidden());
    EXPECT_FALSE(p->rightBar->isHidden());
    clock->advance(2.0);
    p->touchCentralArea();  // a tap while shown hides at once
    EXPECT_TRUE(p->navBar->isHidden());
    // Hidden by the tap, the bars stay hidden: the timer only hides and never shows them again.
    clock->advance(5.0);
    EXPECT_TRUE(p->navBar->isHidden());
}

TEST_F(PlayerTest, IsPresentedInLandscapeWithThePicturesAspectKept) {
    auto p = present();
    EXPECT_EQ(window.interfaceOrientation(), ui::InterfaceOrientation::LandscapeRight);
    EXPECT_EQ(p->view()->geometry(), QRect(0, 0, 667, 375));
    EXPECT_EQ(p->paintView()->size(), QSize(667, 375));
    EXPECT_EQ(p->navBar->geometry(), QRect(0, 0, 667, 44));
    // The right bar is 80 wide at the window's right edge (667 − 80 = 587) and sits below the
    // 44-high nav bar, filling the remaining 375 − 44 = 331.
    EXPECT_EQ(p->rightBar->geometry(), QRect(587, 44, 80, 331));
    sendVideo(5);  // the fake kit decodes 64 x 48 pictures (4:3)
    ASSERT_TRUE(p->core()->waitFramesDrawn(1, 10s));
    // A 4:3 picture fit to a height of 375 is 500 wide, and it is centred as (667 − 500) / 2 =
    // 83.5 from the left.
    EXPECT_EQ(p->paintView()->pictureRect(), QRectF(83.5, 0, 500, 375));
    root->dismissViewControllerAnimated(false);
    EXPECT_EQ(window.interfaceOrientation(), ui::InterfaceOrientation::Portrait);
    EXPECT_EQ(window.size(), QSize(375, 667));
}

TEST_F(PlayerTest, LeavingStopsEveryStreamBeforeReleasingTheCodecsAndTheDevice) {
    microphone.assign(320, 1);
    auto p = present();
    p->btnListenAction();
    p->btnSpeakAction();
    sendVideo(4);
    ASSERT_TRUE(p->core()->waitFramesDrawn(1, 10s));
    root->dismissViewControllerAnimated(false);
    EXPECT_FALSE(p->core()->isRunning());
    EXPECT_EQ(zr->callsAmong({"zr_stop_video", "zr_close_video", "zr_stop_audio", "zr_close_audio", "zr_stop_talk",
                              "zr_close_talk", "zr_release_video_decoder", "zr_release_audio_codec",
                              "zr_disconnect_device"}),
              (std::vector<std::string>{"zr_stop_video", "zr_close_video", "zr_stop_audio", "zr_close_audio",
                                        "zr_stop_talk", "zr_close_talk", "zr_release_video_decoder",
                                        "zr_release_audio_codec", "zr_disconnect_device"}));
    EXPECT_GE(renderer->frees.load(), 1);  // the display loop erased the view on its way out
    EXPECT_FALSE(p->core()->isTalking());
    // Late frames after the teardown find no stream to feed.
    sendAudio(9);
    sendVideo(9);
}


// Leaving a player while its device is slow to close, then opening the next:
// the first player's streams still deliver frames until its teardown closes
// them, and each must reach the first player's own core.
TEST_F(PlayerTest, AFrameOfTheLastPlayerAfterTheNextIsMadeStillReachesIt) {
    bool hold = false;
    std::vector<std::pair<std::function<void()>, std::function<void()>>> held;
    // While `hold` is set, the kit work and its completion are queued instead of run, which stands
    // in for a device that is slow to close.
    services.runKitWork = [&](std::function<void()> work, std::function<void()> done) {
        if (hold) {
            held.emplace_back(std::move(work), std::move(done));
            return;
        }
        work();
        if (done) done();
    };
    auto a = present();
    // The first player's callback and user pointer are copied before the teardown, so the late
    // frame can be sent the way that player's still-open stream would send it.
    const zr_frame_fn callbackA = zr->videoCallback;
    void* const userA = zr->videoUser;
    std::weak_ptr<video::PlayerCore> coreA = a->core();
    sendVideo(20);
    ASSERT_TRUE(a->core()->waitFramesDrawn(1, 10s));

    hold = true;  // the teardown waits behind the slow device
    root->dismissViewControllerAnimated(false);
    ASSERT_EQ(held.size(), 1u);
    // The next player is made but not presented, so it opens no stream and its core must draw
    // nothing.
    auto b = std::make_shared<ZRPlayerView>(services);  // the next player

    Frame late(1, 21);
    callbackA(userA, &late.record, 0);
    EXPECT_TRUE(a->core()->waitFramesDrawn(2, 10s));
    EXPECT_EQ(renderer->lastY.load(), 21);
    EXPECT_EQ(b->core()->framesDrawn(), 0);
    // Dropping the test's reference leaves the queued teardown job as the core's only holder.
    a.reset();
    ASSERT_FALSE(coreA.expired());  // its teardown still holds it

    // Running the queued jobs finishes the teardown: the video stream is closed once and the last
    // reference to the first core goes with it.
    for (auto& [work, done] : held) {
        work();
        if (done) done();
    }
    held.clear();
    EXPECT_EQ(zr->count("zr_close_video"), 1);
    EXPECT_TRUE(coreA.expired());  // gone once its streams are closed
}

// The shared kit worker (no runKitWork): what a job holds, often the screen
// that asked for it, is let go on the main thread, even when the main thread
// is through with `done` before the worker is through with the job. A
// capture whose copies let go slowly off the main thread makes the worker
// the late one.
TEST(KitWorker, WhatAJobHoldsIsLetGoOnTheMainThread) {
    struct Seen {
        std::atomic<bool> worked{false}, finished{false}, released{false}, onMain{false};
        // Set by the test only after `done` has run on the main thread; until then the worker's
        // slow copies hold on to the screen.
        std::atomic<bool> mainLetGo{false};  // the worker's copies may let go from now on
    };
    struct Screen {
        std::shared_ptr<Seen> seen;
        ~Screen() {
            seen->onMain = pavo::MainQueue::isMainThread();
            seen->released = true;
        }
    };
    struct SlowCapture {
        std::shared_ptr<Screen> screen;
        std::shared_ptr<Seen> seen;
        SlowCapture(std::shared_ptr<Screen> s, std::shared_ptr<Seen> n) : screen(std::move(s)), seen(std::move(n)) {}
        SlowCapture(const SlowCapture&) = default;
        SlowCapture(SlowCapture&&) = default;
        // Only a copy that still holds the screen and is destroyed off the main thread waits, up
        // to 10 s, for mainLetGo; copies without the screen, or on the main thread, let go at
        // once.
        ~SlowCapture() {
            if (!screen || pavo::MainQueue::isMainThread()) return;
            const auto bound = std::chrono::steady_clock::now() + 10s;
            while (!seen->mainLetGo && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
        }
    };
    // Runs the main queue and Qt events until the condition holds or 10 s pass, then reports
    // whether it holds.
    auto pumpUntil = [](const std::function<bool()>& condition) {
        const auto bound = std::chrono::steady_clock::now() + 10s;
        while (!condition() && std::chrono::steady_clock::now() < bound) {
            pavo::MainQueue::drain();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return condition();
    };

    const struct {
        const char* heldBy;
        bool work, done;
    } cases[] = {{"done", false, true}, {"the work", true, false}, {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heldBy);
        auto seen = std::make_shared<Seen>();
        auto screen = std::shared_ptr<Screen>(new Screen{seen});
        auto capture = [&](bool holds) { return SlowCapture(holds ? screen : nullptr, seen); };
        CSCameraServices services;  // the shared worker
        services.kitWork([seen, held = capture(c.work)] { seen->worked = true; },
                         [seen, held = capture(c.done)] { seen->finished = true; });
        // Drops the test's own reference so the jobs' captures are the screen's last owners.
        screen.reset();
        ASSERT_TRUE(pumpUntil([&] { return seen->worked && seen->finished; }));
        // Set only after both callables have run, so any copy the worker holds lets go after the
        // main thread is through with `done`, which is the late case this test checks.
        seen->mainLetGo = true;
        ASSERT_TRUE(pumpUntil([&] { return seen->released.load(); }));
        EXPECT_TRUE(seen->onMain);
    }
}

}  // namespace
