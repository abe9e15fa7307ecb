/*
 * Wraps the FFmpeg steps for opening a media file and its decoders, so that each step returns an
 * owning pointer, or null with a readable message. openInput checks that the path exists, then
 * opens and probes the container. openDecoder finds and opens a single-threaded decoder for one
 * stream, and it refuses a video stream whose size is zero or has more pixels than kMaxPixels.
 * bestStream and rotationDegrees read the stream choice and the display rotation from an input
 * that is already open. Each FFmpeg failure code is turned into text by errorText.
 */
#include "AvFile.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/error.h>
}

#include <QFile>

#include <cmath>

namespace media::av {

QString errorText(int code) {
    // The buffer starts zeroed, so the result is an empty, terminated string even if av_strerror
    // writes nothing.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

InputPtr openInput(const QString& path, QString* error) {
    if (!QFile::exists(path)) {
        if (error) *error = QStringLiteral("no such file");
        return nullptr;
    }
    AVFormatContext* raw = nullptr;
    // encodeName gives the path in the file-system's 8-bit encoding, which is what
    // avformat_open_input takes as a file name.
    const QByteArray name = QFile::encodeName(path);
    int rc = avformat_open_input(&raw, name.constData(), nullptr, nullptr);
    if (rc < 0) {
        if (error) *error = errorText(rc);
        return nullptr;
    }
    // From here on, the closer releases the context when probing fails and the function returns
    // early.
    InputPtr input(raw);
    rc = avformat_find_stream_info(input.get(), nullptr);
    if (rc < 0) {
        if (error) *error = errorText(rc);
        return nullptr;
    }
    return input;
}

CodecPtr openDecoder(const AVStream* stream, QString* error) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        if (error) *error = QStringLiteral("no decoder for the stream");
        return nullptr;
    }
    CodecPtr context(avcodec_alloc_context3(codec));
    int rc = avcodec_parameters_to_context(context.get(), stream->codecpar);
    if (rc >= 0) {
        // The decoder gets the stream's time base, so it reads packet timestamps in the same units
        // the container uses.
        context->pkt_timebase = stream->time_base;
        context->thread_count = 1;
        rc = avcodec_open2(context.get(), codec, nullptr);
    }
    if (rc < 0) {
        if (error) *error = errorText(rc);
        return nullptr;
    }
    // The product is taken in 64 bits before the comparison. The limit is 8192*8192 = 67,108,864
    // pixels, so a 10000x7000 picture (70,000,000 pixels) is refused.
    if (context->codec_type == AVMEDIA_TYPE_VIDEO &&
        (context->width <= 0 || context->height <= 0 ||
         static_cast<qint64>(context->width) * context->height > kMaxPixels)) {
        if (error) *error = QStringLiteral("unsupported picture size");
        return nullptr;
    }
    return context;
}

int bestStream(AVFormatContext* input, AVMediaType type) {
    const int index = av_find_best_stream(input, type, -1, -1, nullptr, 0);
    // Every negative result from FFmpeg, such as no matching stream or no decoder, becomes -1.
    return index < 0 ? -1 : index;
}

double rotationDegrees(const AVStream* stream) {
    const auto* matrix =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    // The sign flip turns the counter-clockwise angle into a clockwise one. A matrix that reads 90
    // gives -90 here, which the steps below turn into 270.
    const double angle = -av_display_rotation_get(matrix);  // counter-clockwise -> clockwise
    // A degenerate matrix yields NaN, which is treated as no rotation.
    if (std::isnan(angle)) return 0;
    double degrees = std::fmod(angle, 360.0);
    // fmod keeps the sign of its argument, so -90 stays -90 until 360 is added. The result lies in
    // [0, 360).
    if (degrees < 0) degrees += 360.0;
    return degrees;
}

}  // namespace media::av
