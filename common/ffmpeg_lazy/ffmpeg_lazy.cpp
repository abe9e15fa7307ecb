// Forwarders for the FFmpeg functions the project calls, defined against
// FFmpeg's own declarations (a signature that differs from the header does
// not compile), each resolving its target once through dlopen/dlsym.
#include "pavo/ffmpeg_lazy/ffmpeg_lazy.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

using pavo::ffmpeg_lazy::kLibraryCount;
using pavo::ffmpeg_lazy::Library;

// These short names let the function table below name a library bare, as in X(AvUtil, ...).
constexpr Library AvUtil = Library::AvUtil;
constexpr Library AvCodec = Library::AvCodec;
constexpr Library AvFormat = Library::AvFormat;
constexpr Library SwScale = Library::SwScale;
constexpr Library SwResample = Library::SwResample;

// Every forwarder that returns an int error code returns this negative FFmpeg error when its
// library or symbol cannot be found, so callers see an ordinary failure code.
constexpr int kNoFfmpeg = AVERROR(ENOSYS);
// This is a zero rational with a nonzero denominator, returned by av_guess_frame_rate when
// unavailable, so a caller that divides by den does not divide by zero.
constexpr AVRational kNoRational{0, 1};

// What av_strerror leaves in the caller's buffer when libavutil is missing.
int noErrorText(char* buffer, size_t size) {
    // The text is cut to fit the buffer. With a null buffer or a size of zero nothing is written,
    // and the error code is still returned.
    if (buffer && size > 0) std::snprintf(buffer, size, "FFmpeg is not available");
    return kNoFfmpeg;
}

}  // namespace

// X(library, result type, name, parameters, arguments, result when unavailable)
#define PAVO_FFMPEG_FUNCTIONS(X)                                                                                   \
    X(AvUtil, AVAudioFifo*, av_audio_fifo_alloc, (enum AVSampleFormat sample_fmt, int channels, int nb_samples),  \
      (sample_fmt, channels, nb_samples), nullptr)                                                                 \
    X(AvUtil, void, av_audio_fifo_free, (AVAudioFifo * af), (af), void())                                          \
    X(AvUtil, int, av_audio_fifo_read, (AVAudioFifo * af, void** data, int nb_samples), (af, data, nb_samples),    \
      kNoFfmpeg)                                                                                                   \
    X(AvUtil, int, av_audio_fifo_size, (AVAudioFifo * af), (af), kNoFfmpeg)                                        \
    X(AvUtil, int, av_audio_fifo_write, (AVAudioFifo * af, void** data, int nb_samples), (af, data, nb_samples),   \
      kNoFfmpeg)                                                                                                   \
    X(AvUtil, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src),        \
      kNoFfmpeg)                                                                                                   \
    X(AvUtil, void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels),                     \
      (ch_layout, nb_channels), void())                                                                            \
    X(AvUtil, void, av_dict_free, (AVDictionary * *m), (m), void())                                                \
    X(AvUtil, int, av_dict_set, (AVDictionary * *pm, const char* key, const char* value, int flags),               \
      (pm, key, value, flags), kNoFfmpeg)                                                                          \
    X(AvUtil, double, av_display_rotation_get, (const int32_t matrix[9]), (matrix), NAN)                           \
    X(AvUtil, AVFrame*, av_frame_alloc, (void), (), nullptr)                                                       \
    X(AvUtil, AVFrame*, av_frame_clone, (const AVFrame* src), (src), nullptr)                                      \
    X(AvUtil, void, av_frame_free, (AVFrame * *frame), (frame), void())                                            \
    X(AvUtil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align), kNoFfmpeg)                   \
    X(AvUtil, int, av_frame_make_writable, (AVFrame * frame), (frame), kNoFfmpeg)                                  \
    X(AvUtil, void, av_frame_unref, (AVFrame * frame), (frame), void())                                            \
    X(AvUtil, int, av_opt_set, (void* obj, const char* name, const char* val, int search_flags),                   \
      (obj, name, val, search_flags), kNoFfmpeg)                                                                   \
    X(AvUtil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq), 0)                    \
    X(AvUtil, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size),     \
      noErrorText(errbuf, errbuf_size))                                                                            \
    X(AvCodec, AVPacket*, av_packet_alloc, (void), (), nullptr)                                                    \
    X(AvCodec, void, av_packet_free, (AVPacket * *pkt), (pkt), void())                                             \
    X(AvCodec, void, av_packet_rescale_ts, (AVPacket * pkt, AVRational tb_src, AVRational tb_dst),                 \
      (pkt, tb_src, tb_dst), void())                                                                               \
    X(AvCodec, void, av_packet_unref, (AVPacket * pkt), (pkt), void())                                             \
    X(AvCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)                  \
    X(AvCodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id), nullptr)                           \
    X(AvCodec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id), nullptr)                           \
    X(AvCodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name), nullptr)                  \
    X(AvCodec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx), void())                             \
    X(AvCodec, int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),         \
      (avctx, codec, options), kNoFfmpeg)                                                                          \
    X(AvCodec, int, avcodec_parameters_from_context, (AVCodecParameters * par, const AVCodecContext* codec),       \
      (par, codec), kNoFfmpeg)                                                                                     \
    X(AvCodec, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),         \
      (codec, par), kNoFfmpeg)                                                                                     \
    X(AvCodec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame), kNoFfmpeg)    \
    X(AvCodec, int, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket* avpkt), (avctx, avpkt), kNoFfmpeg)  \
    X(AvCodec, int, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame* frame), (avctx, frame), kNoFfmpeg) \
    X(AvCodec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt),          \
      kNoFfmpeg)                                                                                                   \
    X(AvFormat, int, av_find_best_stream,                                                                          \
      (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,                      \
       const AVCodec** decoder_ret, int flags),                                                                    \
      (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags), kNoFfmpeg)                                 \
    X(AvFormat, AVRational, av_guess_frame_rate, (AVFormatContext * ctx, AVStream* stream, AVFrame* frame),        \
      (ctx, stream, frame), kNoRational)                                                                           \
    X(AvFormat, int, av_interleaved_write_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt), kNoFfmpeg)        \
    X(AvFormat, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt), kNoFfmpeg)                     \
    X(AvFormat, int, av_seek_frame, (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),         \
      (s, stream_index, timestamp, flags), kNoFfmpeg)                                                              \
    X(AvFormat, uint8_t*, av_stream_get_side_data,                                                                 \
      (const AVStream* stream, enum AVPacketSideDataType type, size_t* size), (stream, type, size), nullptr)       \
    X(AvFormat, uint8_t*, av_stream_new_side_data, (AVStream * stream, enum AVPacketSideDataType type, size_t size), \
      (stream, type, size), nullptr)                                                                               \
    X(AvFormat, int, av_write_trailer, (AVFormatContext * s), (s), kNoFfmpeg)                                      \
    X(AvFormat, int, avformat_alloc_output_context2,                                                               \
      (AVFormatContext * *ctx, const AVOutputFormat* oformat, const char* format_name, const char* filename),      \
      (ctx, oformat, format_name, filename), kNoFfmpeg)                                                            \
    X(AvFormat, void, avformat_close_input, (AVFormatContext * *s), (s), void())                                   \
    X(AvFormat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options),     \
      kNoFfmpeg)                                                                                                   \
    X(AvFormat, void, avformat_free_context, (AVFormatContext * s), (s), void())                                   \
    X(AvFormat, AVStream*, avformat_new_stream, (AVFormatContext * s, const AVCodec* c), (s, c), nullptr)          \
    X(AvFormat, int, avformat_open_input,                                                                          \
      (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),                  \
      (ps, url, fmt, options), kNoFfmpeg)                                                                          \
    X(AvFormat, int, avformat_write_header, (AVFormatContext * s, AVDictionary** options), (s, options),           \
      kNoFfmpeg)                                                                                                   \
    X(AvFormat, int, avio_closep, (AVIOContext * *s), (s), kNoFfmpeg)                                              \
    X(AvFormat, int, avio_open, (AVIOContext * *s, const char* url, int flags), (s, url, flags), kNoFfmpeg)        \
    X(SwResample, int, swr_alloc_set_opts2,                                                                        \
      (struct SwrContext * *ps, AVChannelLayout * out_ch_layout, enum AVSampleFormat out_sample_fmt,               \
       int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate, \
       int log_offset, void* log_ctx),                                                                             \
      (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate,            \
       log_offset, log_ctx),                                                                                       \
      kNoFfmpeg)                                                                                                   \
    X(SwResample, int, swr_convert,                                                                                \
      (struct SwrContext * s, uint8_t * *out, int out_count, const uint8_t** in, int in_count),                    \
      (s, out, out_count, in, in_count), kNoFfmpeg)                                                                \
    X(SwResample, void, swr_free, (struct SwrContext * *s), (s), void())                                           \
    X(SwResample, int, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples), kNoFfmpeg)   \
    X(SwResample, int, swr_init, (struct SwrContext * s), (s), kNoFfmpeg)                                          \
    X(SwScale, void, sws_freeContext, (struct SwsContext * swsContext), (swsContext), void())                      \
    X(SwScale, struct SwsContext*, sws_getContext,                                                                 \
      (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat,         \
       int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),                                \
      (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param), nullptr)                 \
    X(SwScale, int, sws_scale,                                                                                     \
      (struct SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,               \
       int srcSliceH, uint8_t* const dst[], const int dstStride[]),                                                \
      (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride), kNoFfmpeg)

namespace {

// There is one enumerator k_<name> per table entry, in table order, so kFunctionCount equals the
// number of entries and each index matches the same entry in kFunctions, functions and resolved.
enum FunctionIndex : int {
#define PAVO_FFMPEG_INDEX(lib, ret, name, params, args, fail) k_##name,
    PAVO_FFMPEG_FUNCTIONS(PAVO_FFMPEG_INDEX)
#undef PAVO_FFMPEG_INDEX
    kFunctionCount
};

// This says where to look for one symbol: the library it lives in and its C name for dlsym.
struct FunctionEntry {
    Library library;
    const char* name;
};

// The table is built from the same macro list as FunctionIndex, so kFunctions[k_av_frame_alloc] is
// the entry for av_frame_alloc. The #name stringizing gives the exact symbol name.
constexpr FunctionEntry kFunctions[kFunctionCount] = {
#define PAVO_FFMPEG_ENTRY(lib, ret, name, params, args, fail) {lib, #name},
    PAVO_FFMPEG_FUNCTIONS(PAVO_FFMPEG_ENTRY)
#undef PAVO_FFMPEG_ENTRY
};

// This is indexed by static_cast<size_t>(Library), like every per-library array here, so its order
// must follow the order of Library's enumerators.
const char* const kSonames[kLibraryCount] = {PAVO_FFMPEG_SONAME_AVUTIL, PAVO_FFMPEG_SONAME_AVCODEC,
                                             PAVO_FFMPEG_SONAME_AVFORMAT, PAVO_FFMPEG_SONAME_SWSCALE,
                                             PAVO_FFMPEG_SONAME_SWRESAMPLE};

// Libraries opened and functions found so far. Each library is opened at most
// once and each function looked up at most once; a failure is remembered (and
// reported once) like a success.
struct Loader {
    // The file each library is opened from. It starts as the soname above, and only a test sets it
    // to something else.
    std::array<std::string, kLibraryCount> fileNames;
    // A null handle means the library has not been opened yet, or that opening it failed. The once
    // flag in opened tells the two apart.
    std::array<void*, kLibraryCount> handles{};
    std::array<std::once_flag, kLibraryCount> opened;
    // A null entry means the function has not been looked up yet, or its lookup failed. The
    // forwarders treat both the same way, as unavailable.
    std::array<void*, kFunctionCount> functions{};
    std::array<std::once_flag, kFunctionCount> resolved;

    // Opens the library on the first request. Later requests, including those after a failed open,
    // return the stored handle without trying again. Concurrent first callers wait in call_once,
    // so dlopen runs once per loader.
    void* library(Library which) {
        const auto i = static_cast<size_t>(which);
        std::call_once(opened[i], [&] {
            // RTLD_NOW resolves the library's symbols at open time, so a missing dependency fails
            // here rather than inside a later call. dlsym on this handle searches this library and
            // its dependencies, so it finds FFmpeg's own function and not the forwarder of the
            // same name defined in this file.
            handles[i] = dlopen(fileNames[i].c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handles[i]) {
                const char* why = dlerror();
                std::fprintf(stderr,
                             "ffmpeg: cannot load %s (%s); video decoding, export and still pictures are unavailable\n",
                             fileNames[i].c_str(), why ? why : "unknown error");
            }
        });
        return handles[i];
    }

    // Looks up one function on its first request. This opens its library if needed, through the
    // separate once flag in opened, so the nested call_once never waits on its own flag.
    void* function(int index) {
        std::call_once(resolved[index], [&] {
            const FunctionEntry& entry = kFunctions[index];
            void* handle = library(entry.library);
            // When the library failed to open, the function stays null with no further message,
            // because library() has already reported the failure once.
            if (!handle) return;
            // This clears any earlier error, so the dlerror() below describes this dlsym and
            // nothing before it.
            dlerror();
            functions[index] = dlsym(handle, entry.name);
            if (!functions[index]) {
                const char* why = dlerror();
                std::fprintf(stderr, "ffmpeg: %s has no function %s (%s); the call fails\n",
                             fileNames[static_cast<size_t>(entry.library)].c_str(), entry.name,
                             why ? why : "null symbol");
            }
        });
        return functions[index];
    }
};

// Serialises the creation and replacement of the current loader. Callers that only read the
// current loader never take it.
std::mutex g_replaceMutex;
// This points at the loader that every forwarder uses. Each loader it has pointed at is kept alive
// in allLoaders().
std::atomic<Loader*> g_loader{nullptr};

std::unique_ptr<Loader> makeLoader(const std::array<std::string, kLibraryCount>& fileNames) {
    auto loader = std::make_unique<Loader>();
    loader->fileNames = fileNames;
    return loader;
}

// Every loader lives as long as the process: calls may still be using one
// that a test replaced, and the app's worker threads, which are never joined,
// go on calling while exit() destroys the statics. The list is never
// destroyed (and it keeps the loaders reachable for the leak checker).
std::vector<std::unique_ptr<Loader>>& allLoaders() {
    // The vector is created with new and held through a plain pointer, so no destructor is
    // registered and the loaders stay valid through exit().
    static auto* loaders = new std::vector<std::unique_ptr<Loader>>;
    return *loaders;
}

// This uses double-checked creation. The acquire load pairs with the release store below, so a
// thread that sees the pointer also sees the loader's file names. Most calls return from this line
// without locking.
Loader& loader() {
    if (Loader* current = g_loader.load(std::memory_order_acquire)) return *current;
    std::lock_guard lock(g_replaceMutex);
    // A relaxed load is enough here because the mutex orders it after any store made under the
    // same lock.
    if (Loader* current = g_loader.load(std::memory_order_relaxed)) return *current;
    std::array<std::string, kLibraryCount> names;
    for (int i = 0; i < kLibraryCount; ++i) names[i] = kSonames[i];
    allLoaders().push_back(makeLoader(names));
    // The pointer is published only after the list owns the loader, so any reader that finds it
    // gets an object that is never freed.
    g_loader.store(allLoaders().back().get(), std::memory_order_release);
    return *allLoaders().back();
}

}  // namespace

extern "C" {
// Each forwarder has FFmpeg's exact C name and signature, so the code that calls FFmpeg links to
// it. decltype(&::name) gives the pointer type from FFmpeg's own declaration. For example,
// av_frame_alloc with libavutil missing returns nullptr, and av_strerror writes its text and
// returns AVERROR(ENOSYS). In void functions, return void() returns nothing.
#define PAVO_FFMPEG_FORWARD(lib, ret, name, params, args, fail)                              \
    ret name params {                                                                         \
        auto* real = reinterpret_cast<decltype(&::name)>(loader().function(k_##name));        \
        if (!real) return fail;                                                               \
        return real args;                                                                     \
    }
PAVO_FFMPEG_FUNCTIONS(PAVO_FFMPEG_FORWARD)
#undef PAVO_FFMPEG_FORWARD
}

namespace pavo::ffmpeg_lazy {

// This returns a copy of the current loader's file name, either the soname or the name set by a
// test.
std::string libraryFileName(Library library) {
    return loader().fileNames[static_cast<size_t>(library)];
}

// Every function is resolved, which opens every library and prints any failure once. The names
// that could not be found come back in table order, and the result is empty when everything
// resolved.
std::vector<std::string> unresolvedFunctions() {
    std::vector<std::string> missing;
    Loader& current = loader();
    for (int i = 0; i < kFunctionCount; ++i) {
        // Because of call_once, asking again for a function already looked up only reads the
        // stored result.
        if (!current.function(i)) missing.emplace_back(kFunctions[i].name);
    }
    return missing;
}

namespace testing {

// This builds a fresh loader that has nothing opened or resolved, with one file name changed.
// Later calls open libraries again from the new names, and the loaders they replace stay alive for
// calls still using them.
void setLibraryFileName(Library library, std::string fileName) {
    std::array<std::string, kLibraryCount> names = loader().fileNames;
    const auto i = static_cast<size_t>(library);
    // An empty name restores the default soname for that library, so tests can undo a replacement.
    names[i] = fileName.empty() ? std::string(kSonames[i]) : std::move(fileName);
    std::lock_guard lock(g_replaceMutex);
    allLoaders().push_back(makeLoader(names));
    g_loader.store(allLoaders().back().get(), std::memory_order_release);
}

}  // namespace testing

}  // namespace pavo::ffmpeg_lazy
