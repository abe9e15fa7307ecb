// Qt Multimedia loaded on first use. The sound queues and the movie surface
// over Qt Multimedia live in a module of their own (platform_media_qt), which
// this library opens with dlopen on the first request of a real sound queue
// or movie surface, by the module's path fixed when the build was configured.
// A program therefore starts without Qt Multimedia and the sound-server and
// codec libraries it brings. The fakes (PAVO_AUDIO=fake, PAVO_MOVIE=fake)
// never load it.
//
// When the module or its entry cannot be loaded, one error line goes to
// stderr; the sound queues fall back to the clocked fakes, as they do without
// a sound device, and a movie surface reports a playback error when played.
#pragma once

#include "pavo/media/AudioQueue.h"
#include "pavo/media/MoviePlayer.h"

#include <memory>
#include <string>

namespace media::qt_module {

// What the module's one exported function returns.
inline constexpr int kVersion = 1;
inline constexpr const char* kEntryName = "pavo_media_qt_entry";

struct Entry {
    int version;
    // Whether the sound server offers a device (Qt Multimedia's default one).
    bool (*hasAudioOutput)();
    bool (*hasAudioInput)();
    // New objects, owned by the caller.
    AudioOutputQueue* (*makeAudioOutput)();
    AudioInputQueue* (*makeAudioInput)();
    MovieSurface* (*makeMovieSurface)();
};

using EntryFunction = const Entry* (*)();

// The module's table, loading the module on the first call; null (reported
// once) when it cannot be loaded. Never unloaded.
const Entry* entry();

// The path opened (the built module's, unless a test replaced it).
std::string modulePath();

// Queues over Qt Multimedia whether or not a device is there; null when the
// module cannot be loaded.
std::unique_ptr<AudioOutputQueue> makeQtAudioOutput();
std::unique_ptr<AudioInputQueue> makeQtAudioInput();

namespace testing {
// Makes the next request open `path` (empty: the built module again) and
// forgets what was loaded so far. Only for tests, with no request running.
void setModulePath(std::string path);
}  // namespace testing

}  // namespace media::qt_module
