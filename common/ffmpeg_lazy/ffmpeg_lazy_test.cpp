/*
 * Tests for loading FFmpeg on first use: libraries are mapped only after the first call, every
 * forwarded function resolves and passes its arguments and results through, and a missing library
 * or function makes each call fail as the header describes while the other libraries keep working.
 * Failures are injected with hooks::setLibraryFileName, which also forgets whatever was loaded, so
 * the next call loads again. The fixture's TearDown restores every name after each test. The exit
 * test runs a separate helper program and requires it to exit with status 0.
 */
#include "pavo/ffmpeg_lazy/ffmpeg_lazy.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

// Declared so that posix_spawn hands the test's own environment to the helper.
extern char** environ;

using namespace pavo::ffmpeg_lazy;
namespace hooks = pavo::ffmpeg_lazy::testing;

namespace {

// A library's file name shows up in this text only once dlopen has mapped it into the process.
std::string mappedFiles() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Every test leaves the loader on the real libraries.
class FfmpegLazy : public ::testing::Test {
protected:
    void TearDown() override {
        for (Library library : {Library::AvUtil, Library::AvCodec, Library::AvFormat, Library::SwScale,
                                Library::SwResample}) {
            // An empty name restores the soname and drops the loaded state, so the next test
            // starts from a fresh load.
            hooks::setLibraryFileName(library, "");
        }
    }
};

}  // namespace

TEST_F(FfmpegLazy, LibrariesLoadOnFirstCallNotAtStart) {
    // This holds only if no earlier call in this process has reached an avcodec forwarder.
    EXPECT_EQ(mappedFiles().find("libavcodec"), std::string::npos);
    EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    EXPECT_NE(mappedFiles().find(libraryFileName(Library::AvCodec)), std::string::npos);
}

TEST_F(FfmpegLazy, OpensTheSonames) {
    const std::pair<Library, const char*> cases[] = {
        {Library::AvUtil, "avutil"},   {Library::AvCodec, "avcodec"},       {Library::AvFormat, "avformat"},
        {Library::SwScale, "swscale"}, {Library::SwResample, "swresample"},
    };
    for (const auto& [library, name] : cases) {
        // The name must carry a numeric major version: "libavcodec.so.N" matches, a bare
        // "libavcodec.so" does not.
        EXPECT_TRUE(std::regex_match(libraryFileName(library), std::regex("lib" + std::string(name) + "\\.so\\.[0-9]+")))
            << libraryFileName(library);
    }
}

TEST_F(FfmpegLazy, EveryFunctionResolvesAndCallsReachFfmpeg) {
    // Besides checking the result, this call loads every library and looks up every function.
    EXPECT_EQ(unresolvedFunctions(), std::vector<std::string>{});

    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 48;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    EXPECT_NE(frame->data[0], nullptr);
    av_frame_free(&frame);
    EXPECT_EQ(frame, nullptr);

    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(h264, nullptr);
    AVCodecContext* context = avcodec_alloc_context3(h264);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(avcodec_open2(context, h264, nullptr), 0);
    avcodec_free_context(&context);
    EXPECT_EQ(context, nullptr);

    // Functions with non-pointer arguments and results pass them through.
    EXPECT_EQ(av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 1000}), 1000);
    char text[128] = {};
    EXPECT_EQ(av_strerror(AVERROR_EOF, text, sizeof text), 0);
    EXPECT_STRNE(text, "");
    SwsContext* scaler = sws_getContext(64, 48, AV_PIX_FMT_YUV420P, 32, 24, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr);
    EXPECT_NE(scaler, nullptr);
    sws_freeContext(scaler);
}

TEST_F(FfmpegLazy, MissingLibraryFailsEachCallTheDocumentedWay) {
    // No such file can be opened, and setting the name drops what was loaded, so the next avcodec
    // call tries this name.
    hooks::setLibraryFileName(Library::AvCodec, "libpavo-no-such-avcodec.so.0");
    EXPECT_EQ(libraryFileName(Library::AvCodec), "libpavo-no-such-avcodec.so.0");

    EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    // Null arguments are fine here because each forwarder returns its failure value before any
    // FFmpeg code runs.
    EXPECT_EQ(avcodec_alloc_context3(nullptr), nullptr);
    EXPECT_EQ(av_packet_alloc(), nullptr);
    EXPECT_EQ(avcodec_send_packet(nullptr, nullptr), AVERROR(ENOSYS));
    EXPECT_EQ(avcodec_receive_frame(nullptr, nullptr), AVERROR(ENOSYS));
    AVCodecContext* context = nullptr;
    avcodec_free_context(&context);  // nothing to do, and no crash

    // Only the missing library's functions fail.
    const std::vector<std::string> missing = unresolvedFunctions();
    EXPECT_TRUE(contains(missing, "avcodec_send_packet"));
    EXPECT_TRUE(contains(missing, "av_packet_alloc"));
    // av_frame_alloc and sws_scale come from avutil and swscale, which still load.
    EXPECT_FALSE(contains(missing, "av_frame_alloc"));
    EXPECT_FALSE(contains(missing, "sws_scale"));
    AVFrame* frame = av_frame_alloc();
    EXPECT_NE(frame, nullptr);
    av_frame_free(&frame);

    hooks::setLibraryFileName(Library::AvUtil, "libpavo-no-such-avutil.so.0");
    EXPECT_EQ(av_frame_alloc(), nullptr);
    EXPECT_EQ(av_frame_get_buffer(nullptr, 0), AVERROR(ENOSYS));
    // With avutil missing, the zero fallback comes back instead of 1000.
    EXPECT_EQ(av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 1000}), 0);
    // An identity display matrix; when avutil is missing, the fallback returns NAN whatever the
    // input.
    const int32_t identity[9] = {1 << 16, 0, 0, 0, 1 << 16, 0, 0, 0, 1 << 30};
    EXPECT_TRUE(std::isnan(av_display_rotation_get(identity)));
    char text[64] = "untouched";
    EXPECT_EQ(av_strerror(AVERROR_EOF, text, sizeof text), AVERROR(ENOSYS));
    // The fallback writes its own message over the buffer's old text.
    EXPECT_STREQ(text, "FFmpeg is not available");

    // Back on the real names, the same calls work again.
    hooks::setLibraryFileName(Library::AvCodec, "");
    hooks::setLibraryFileName(Library::AvUtil, "");
    EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    frame = av_frame_alloc();
    EXPECT_NE(frame, nullptr);
    av_frame_free(&frame);
}

TEST_F(FfmpegLazy, MissingFunctionFailsWithoutTouchingTheOthers) {
    // A library that loads but lacks the functions: libm stands in for libswscale.
    hooks::setLibraryFileName(Library::SwScale, "libm.so.6");
    EXPECT_EQ(sws_getContext(64, 48, AV_PIX_FMT_YUV420P, 32, 24, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr,
                             nullptr),
              nullptr);
    EXPECT_EQ(sws_scale(nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr), AVERROR(ENOSYS));
    sws_freeContext(nullptr);
    // A failed lookup in swscale leaves avcodec's forwarders working.
    EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
}

TEST(FfmpegLazyExit, AProgramQuitsCleanlyWhileAThreadStillCallsFfmpeg) {
    // The app's workers are never joined: a decode may still be calling
    // through the forwarders while exit() tears the program down.
    char* const argv[] = {const_cast<char*>(PAVO_FFMPEG_LAZY_EXIT_HELPER), nullptr};
    pid_t child = 0;
    // Running the helper as a child keeps a crash during its exit teardown out of this test
    // process.
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ), 0) << argv[0];
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A helper killed by a signal, for example a crash during exit, fails the test here.
    ASSERT_TRUE(WIFEXITED(status)) << "the helper ended on signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
