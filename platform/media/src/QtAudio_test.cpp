#include "QtAudio.h"

#include "pavo/media/AudioPlayer.h"
#include "pavo/media/AudioRecorder.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QMediaDevices>

namespace {

// The Qt queues on this machine's sound server, or on none: opening, starting
// and tearing down must answer and return, whether a device is there or not.
TEST(QtAudioQueues, StartAndTearDownWithOrWithoutASoundServer) {
    const bool haveOutput = !QMediaDevices::audioOutputs().isEmpty();
    {
        media::AudioPlayer player(std::make_unique<media::QtAudioOutput>());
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
        media::AudioRecorder recorder(std::make_unique<media::QtAudioInput>());
        const bool opened = recorder.initAudioRecorder();
        const bool started = opened && recorder.start();
        if (!QMediaDevices::audioInputs().isEmpty()) {
            EXPECT_TRUE(started);
        }
        recorder.stop();
        EXPECT_FALSE(recorder.isRunning());
    }
}

TEST(QtAudioQueues, OutputRefusesAFormatItCannotPlay) {
    media::QtAudioOutput out;
    media::AudioStreamDescription odd;
    odd.bitsPerChannel = 12;
    EXPECT_FALSE(out.open(odd, [](int) {}));
    media::QtAudioInput in;
    EXPECT_FALSE(in.open(odd, 320, nullptr));
    EXPECT_FALSE(in.open(media::AudioStreamDescription{}, 0, nullptr));
}

}  // namespace
