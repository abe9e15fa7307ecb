#include "pavo/media/AudioQueue.h"

#include "QtMediaModule.h"
#include "pavo/media/FakeAudio.h"

#include <QCoreApplication>

#include <chrono>

namespace media {

namespace {

constexpr std::chrono::milliseconds kFakeClock{20};

// The Qt Multimedia module when real sound is wanted and it offers a device;
// null for the fakes. Only a real request loads the module.
const qt_module::Entry* qtAudio(bool output) {
    if (qEnvironmentVariable("PAVO_AUDIO") == QLatin1String("fake")) return nullptr;
    if (!QCoreApplication::instance()) return nullptr;
    const qt_module::Entry* qt = qt_module::entry();
    if (!qt) return nullptr;
    return (output ? qt->hasAudioOutput() : qt->hasAudioInput()) ? qt : nullptr;
}

}  // namespace

std::unique_ptr<AudioOutputQueue> makeAudioOutputQueue() {
    if (const qt_module::Entry* qt = qtAudio(true)) return std::unique_ptr<AudioOutputQueue>(qt->makeAudioOutput());
    return std::make_unique<FakeAudioOutput>(false, kFakeClock);
}

std::unique_ptr<AudioInputQueue> makeAudioInputQueue() {
    if (const qt_module::Entry* qt = qtAudio(false)) return std::unique_ptr<AudioInputQueue>(qt->makeAudioInput());
    return std::make_unique<FakeAudioInput>(std::vector<uint8_t>{}, kFakeClock);
}

}  // namespace media
