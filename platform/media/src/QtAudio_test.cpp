#include "QtMediaModule.h"

#include "pavo/media/AudioPlayer.h"
#include "pavo/media/AudioRecorder.h"

#include <gtest/gtest.h>

namespace {

// The Qt queues on this machine's sound server, or on none: opening, starting
// and tearing down must answer and return, whether a device is there or not.
TEST(QtAudioQueues, StartAndTearDownWithOrWithoutASoundServer) {
    const media::qt_module::Entry* qt = media::qt_module::entry();
    ASSERT_NE(qt, nullptr) << "the Qt Multimedia module did not load: " << media::qt_module::loadFailure();
    const bool haveOutput = qt->hasAudioOutput();
    {
        auto queue = media::qt_module::makeQtAudioOutput();
        ASSERT_NE(queue, nullptr);
        media::AudioPlayer player(std::move(queue));
        const bool opened = player.initAudioPlayer(0, 16, 8000, 1);
        player.startWithEmptyDataSize(0);
        const uint8_t chunk[320] = {};
        player.enqueueData(chunk, sizeof chunk);
        if (haveOutput) {
            EXPECT_TRUE(opened);
        }
        player.dispose();
    }
    {
        auto queue = media::qt_module::makeQtAudioInput();
        ASSERT_NE(queue, nullptr);
        media::AudioRecorder recorder(std::move(queue));
        const bool opened = recorder.initAudioRecorder();
        const bool started = opened && recorder.start();
        if (qt->hasAudioInput()) {
            EXPECT_TRUE(started);
        }
        recorder.stop();
        EXPECT_FALSE(recorder.isRunning());
    }
}

TEST(QtAudioQueues, OutputRefusesAFormatItCannotPlay) {
    auto out = media::qt_module::makeQtAudioOutput();
    auto in = media::qt_module::makeQtAudioInput();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    media::AudioStreamDescription odd;
    odd.bitsPerChannel = 12;
    EXPECT_FALSE(out->open(odd, [](int) {}));
    EXPECT_FALSE(in->open(odd, 320, nullptr));
    EXPECT_FALSE(in->open(media::AudioStreamDescription{}, 0, nullptr));
}

}  // namespace
