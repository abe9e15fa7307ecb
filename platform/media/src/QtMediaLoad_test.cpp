// Qt Multimedia (and the sound and codec libraries it brings) is not part of
// a program's start: it comes with the first real sound queue or movie
// surface. The fakes chosen by the environment never bring it.
#include "pavo/media/AudioQueue.h"
#include "pavo/media/FakeAudio.h"
#include "pavo/media/MoviePlayer.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

bool multimediaLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libQt6Multimedia") != std::string::npos;
}

// Runs in a process of its own (a fresh start of this program): exits 0 when
// Qt Multimedia was absent until `request` ran and present after, else says
// what was wrong and exits 1.
[[noreturn]] void checkFirstRequest(const std::function<void()>& request) {
    qunsetenv("PAVO_AUDIO");
    qunsetenv("PAVO_MOVIE");
    if (multimediaLoaded()) {
        std::fprintf(stderr, "Qt Multimedia was loaded at start\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    request();
    if (!multimediaLoaded()) {
        std::fprintf(stderr, "Qt Multimedia was not loaded by the request\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

}  // namespace

TEST(QtMediaLoadDeathTest, TheFirstRealQueueOrSurfaceLoadsQtMultimedia) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, std::function<void()>> requests[] = {
        {"sound output", [] { media::makeAudioOutputQueue(); }},
        {"sound input", [] { media::makeAudioInputQueue(); }},
        {"movie surface", [] { media::MoviePlayerView::makeSurface(); }},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(checkFirstRequest(request), ::testing::ExitedWithCode(0), "");
    }
}

TEST(QtMediaLoadTest, FakesFromTheEnvironmentDoNotLoadQtMultimedia) {
    ASSERT_FALSE(multimediaLoaded());
    qputenv("PAVO_AUDIO", "fake");
    qputenv("PAVO_MOVIE", "fake");
    EXPECT_NE(dynamic_cast<media::FakeAudioOutput*>(media::makeAudioOutputQueue().get()), nullptr);
    EXPECT_NE(dynamic_cast<media::FakeAudioInput*>(media::makeAudioInputQueue().get()), nullptr);
    EXPECT_NE(dynamic_cast<media::FakeMovieSurface*>(media::MoviePlayerView::makeSurface().get()), nullptr);
    EXPECT_FALSE(multimediaLoaded());
    qunsetenv("PAVO_AUDIO");
    qunsetenv("PAVO_MOVIE");
}
