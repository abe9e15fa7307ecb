// Qt Multimedia (and the sound and codec libraries it brings) is not part of
// a program's start: it comes with the first real sound queue or movie
// surface. The fakes chosen by the environment never bring it.
#include "QtMediaModule.h"
#include "pavo/media/AudioQueue.h"
#include "pavo/media/FakeAudio.h"
#include "pavo/media/MoviePlayer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

// The file of a library every program has loaded, without the module's
// entry: the C library. Empty when it cannot be told.
std::string cLibrary() {
    Dl_info libc{};
    return dladdr(reinterpret_cast<void*>(&std::printf), &libc) != 0 ? libc.dli_fname : std::string();
}

// A copy of the build's module in `dir` named `name`; empty when it could
// not be made.
std::string copyOfTheModule(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    return QFile::copy(QStringLiteral(PAVO_MEDIA_QT_MODULE), path) ? QFile::encodeName(path).toStdString()
                                                                   : std::string();
}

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

// A module that cannot be loaded (missing, or without the entry) is said once
// on stderr; sound falls back to the clocked fakes as without a device, and a
// movie player shows black and reports the error when played.
TEST(QtMediaLoadTest, AModuleThatCannotLoadFailsCleanlyAndSaysSoOnce) {
    qunsetenv("PAVO_AUDIO");
    qunsetenv("PAVO_MOVIE");
    const std::string libc = cLibrary();
    ASSERT_FALSE(libc.empty());
    const std::pair<std::string, const char*> cases[] = {
        {"/nonexistent/libplatform_media_qt.so", "cannot load the Qt Multimedia module"},
        {libc, "no entry in the Qt Multimedia module"},
    };
    for (const auto& [path, said] : cases) {
        SCOPED_TRACE(path);
        media::qt_module::testing::setModulePath(path);
        ::testing::internal::CaptureStderr();
        EXPECT_NE(dynamic_cast<media::FakeAudioOutput*>(media::makeAudioOutputQueue().get()), nullptr);
        EXPECT_NE(dynamic_cast<media::FakeAudioInput*>(media::makeAudioInputQueue().get()), nullptr);
        EXPECT_EQ(media::qt_module::makeQtAudioOutput(), nullptr);
        EXPECT_EQ(media::qt_module::makeQtAudioInput(), nullptr);
        {
            media::MoviePlayerView player(QUrl::fromLocalFile("/tmp/clip.mp4"));
            ASSERT_NE(player.surface(), nullptr);
            EXPECT_NE(player.surface()->videoWidget(), nullptr);
            player.play();
            EXPECT_EQ(player.surface()->state(), media::MovieSurface::State::Stopped);
            EXPECT_TRUE(player.lastError().contains(QStringLiteral("Qt Multimedia"))) << player.lastError().toStdString();
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        size_t count = 0;
        for (size_t at = err.find(said); at != std::string::npos; at = err.find(said, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << err;
        EXPECT_NE(err.find(path), std::string::npos) << err;
    }
    media::qt_module::testing::setModulePath("");
    EXPECT_FALSE(multimediaLoaded());
}

// Ends a process of its own (a fresh run of this program, which made its own
// temporary folder `dir` for the case and ends without its destructors)
// with `code`, removing that folder first so a run leaves nothing behind.
[[noreturn]] void exitRemoving(QTemporaryDir& dir, int code) {
    std::fflush(stderr);
    dir.remove();
    std::_Exit(code);
}

// The file the code or data at `address` is mapped from, as /proc/self/maps
// names it; empty when none.
std::string mappedFile(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, file;
        fields >> range >> permissions >> offset >> device >> inode >> file;
        const size_t dash = range.find('-');
        if (std::stoull(range.substr(0, dash), nullptr, 16) <= at && at < std::stoull(range.substr(dash + 1), nullptr, 16))
            return file;
    }
    return {};
}

// Runs in a process of its own: the module at `path` is opened, and just
// before it is loaded another file (a library without the entry) is renamed
// over its name. Exits 0 when the module opened was the one loaded.
[[noreturn]] void loadWhileRenamedOver(const std::string& path, const std::string& other, QTemporaryDir& dir) {
    qunsetenv("PAVO_AUDIO");
    media::qt_module::testing::setModulePath(path);
    media::qt_module::testing::setBeforeLoad([&](const std::string& about) {
        if (about != path || std::rename(other.c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "could not rename over %s\n", about.c_str());
            std::fflush(stderr);
            std::_Exit(2);
        }
    });
    const bool loaded = media::qt_module::entry() != nullptr;
    if (!loaded) std::fprintf(stderr, "%s\n", media::qt_module::loadFailure().c_str());
    exitRemoving(dir, loaded ? 0 : 1);
}

// What is loaded is the file that was opened (and checked), not whatever
// its name leads to a moment later.
TEST(QtMediaLoadDeathTest, TheFileOpenedIsTheFileLoaded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString other = dir.filePath(QStringLiteral("other.so"));
    const std::string libc = cLibrary();
    ASSERT_FALSE(libc.empty());
    const std::string module = copyOfTheModule(dir, QStringLiteral("libplatform_media_qt.so"));
    ASSERT_FALSE(module.empty());
    ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(libc.c_str()), other));
    EXPECT_EXIT(loadWhileRenamedOver(module, QFile::encodeName(other).toStdString(), dir),
                ::testing::ExitedWithCode(0), "");
}

// Runs in a process of its own: `before` runs first (it may leave the
// loader knowing another library by the name a descriptor had), then the
// module at `path` is asked for. Exits 0 when the module's own table came
// (its code is mapped from that very file), 3 when another library's did.
[[noreturn]] void loadAfter(const std::function<void()>& before, const std::string& path, QTemporaryDir& dir) {
    qunsetenv("PAVO_AUDIO");
    before();
    media::qt_module::testing::setModulePath(path);
    const media::qt_module::Entry* table = media::qt_module::entry();
    if (!table) {
        std::fprintf(stderr, "%s\n", media::qt_module::loadFailure().c_str());
        exitRemoving(dir, 1);
    }
    const std::string from = mappedFile(reinterpret_cast<const void*>(table->makeAudioOutput));
    const bool own = from == path;
    if (!own) std::fprintf(stderr, "the table handed out is from %s\n", from.c_str());
    exitRemoving(dir, own ? 0 : 3);
}

// The loader knows a library by the name it was opened by, and a
// descriptor's name (/proc/self/fd/N) is reused by the next file opened once
// the descriptor is closed: whatever was loaded through the same number
// before, the module checked is the one loaded, and its table is the one
// handed out.
TEST(QtMediaLoadDeathTest, AModuleLoadsWhateverWasLoadedBeforeThroughTheSameDescriptorNumber) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string module = copyOfTheModule(dir, QStringLiteral("libplatform_media_qt.so"));
    ASSERT_FALSE(module.empty());
    const std::string other = cLibrary();
    ASSERT_FALSE(other.empty());
    const std::string copy = copyOfTheModule(dir, QStringLiteral("copy.so"));
    ASSERT_FALSE(copy.empty());
    const std::pair<const char*, std::function<void()>> befores[] = {
        {"a library without the entry was asked for first",
         [other] {
             media::qt_module::testing::setModulePath(other);
             if (media::qt_module::entry()) std::_Exit(2);
         }},
        {"the module itself was loaded before",
         [module] {
             media::qt_module::testing::setModulePath(module);
             if (!media::qt_module::entry()) std::_Exit(2);
         }},
        {"other code loaded a library through the descriptor number the module gets",
         [other] {
             const int fd = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
             if (fd < 0 || !dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW)) std::_Exit(2);
             ::close(fd);
         }},
        // The loader then answers both numbers' names with that copy: the
        // same library under two numbers is no sign of the file opened.
        {"other code loaded another copy of the module through two descriptor numbers the module gets",
         [copy] {
             const int first = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
             const int second = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
             if (first < 0 || second < 0 || !dlopen(("/proc/self/fd/" + std::to_string(first)).c_str(), RTLD_NOW) ||
                 !dlopen(("/proc/self/fd/" + std::to_string(second)).c_str(), RTLD_NOW))
                 std::_Exit(2);
             ::close(second);
             ::close(first);
         }},
    };
    for (const auto& [what, before] : befores) {
        SCOPED_TRACE(what);
        EXPECT_EXIT(loadAfter(before, module, dir), ::testing::ExitedWithCode(0), "");
    }
}

// Runs in a process of its own: once the module at `path` is loaded, other
// code loads `library` through its descriptor's name. Exits 0 when that
// code got `library`, 1 when it got the module.
[[noreturn]] void loadThroughANameAfter(const std::string& path, const std::string& library, QTemporaryDir& dir) {
    qunsetenv("PAVO_AUDIO");
    media::qt_module::testing::setModulePath(path);
    if (!media::qt_module::entry()) {
        std::fprintf(stderr, "%s\n", media::qt_module::loadFailure().c_str());
        exitRemoving(dir, 2);
    }
    const int fd = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
    void* handle = fd < 0 ? nullptr : dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW);
    if (!handle) exitRemoving(dir, 2);
    const bool gotModule = dlsym(handle, media::qt_module::kEntryName) != nullptr;
    if (gotModule) std::fprintf(stderr, "loading %s through a descriptor's name gave the module\n", library.c_str());
    exitRemoving(dir, gotModule ? 1 : 0);
}

// The loader knows the module by the descriptor name it was loaded through
// for as long as the program runs: that descriptor stays open, so its number
// is never handed to a file that other code then loads by that name.
TEST(QtMediaLoadDeathTest, OtherCodeLoadingThroughADescriptorNameGetsItsOwnLibrary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string module = copyOfTheModule(dir, QStringLiteral("libplatform_media_qt.so"));
    ASSERT_FALSE(module.empty());
    const std::string libc = cLibrary();
    ASSERT_FALSE(libc.empty());
    EXPECT_EXIT(loadThroughANameAfter(module, libc, dir), ::testing::ExitedWithCode(0), "");
}

// The death tests' children are fresh runs of this program that make their
// own temporary folders and end without destructors: a run of them leaves
// nothing in the temporary folder.
TEST(QtMediaLoadTest, TheDeathTestsLeaveNothingInTheTemporaryFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    run.setProcessEnvironment(env);
    run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=QtMediaLoadDeathTest.*")});
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardOutput().toStdString() << run.readAllStandardError().toStdString();
    const QStringList left = QDir(tmp.path()).entryList({QCoreApplication::applicationName() + QStringLiteral("-*")},
                                                        QDir::AllEntries | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}
