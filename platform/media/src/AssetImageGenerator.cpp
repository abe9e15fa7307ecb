/*
 * Decodes one picture from a video file near a requested time and returns it as an image. It opens
 * the file, picks its best video stream and sets up a decoder. After seeking to the nearest
 * earlier point, it decodes packets until a picture at or after the target appears or reading
 * stops. The picture is converted to 32-bit RGB, rescaled for non-square pixels, rotated when
 * appliesTransform_ is set, and shrunk to fit maximumSize_. Each failure returns a null image and,
 * when asked, a reason.
 */
#include "pavo/media/AssetImageGenerator.h"

#include "AvFile.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <QTransform>

#include <cmath>

namespace media {

namespace {

// Packets read before giving up on a picture (a damaged or odd file must
// not keep us reading a whole long movie).
constexpr int kMaxPackets = 5000;

// Converts at the frame's own size straight into the image's pixels, using the image's stride. A
// context that cannot be made, or a conversion that returns fewer rows, yields a null image.
QImage toImage(const AVFrame* frame) {
    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr);
    if (!sws) return {};
    QImage image(frame->width, frame->height, QImage::Format_RGB32);
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sws_freeContext(sws);
    return rows == frame->height ? image : QImage();
}

}  // namespace

AssetImageGenerator::AssetImageGenerator(QString path) : path_(std::move(path)) {}

QImage AssetImageGenerator::copyImageAtTime(double seconds, QString* error) const {
    QString why;
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return QImage();
    };
    av::InputPtr input = av::openInput(path_, &why);
    if (!input) return fail(why);
    const int videoIndex = av::bestStream(input.get(), AVMEDIA_TYPE_VIDEO);
    if (videoIndex < 0) return fail(QStringLiteral("no video in the file"));
    AVStream* stream = input->streams[videoIndex];
    av::CodecPtr decoder = av::openDecoder(stream, &why);
    if (!decoder) return fail(why);

    // Zero, negative or non-finite times leave no target, so the first decoded picture is taken.
    int64_t target = AV_NOPTS_VALUE;
    if (seconds > 0 && std::isfinite(seconds)) {
        // For example, 2.5 s in a stream counting in 1/90000 s gives 225000, which is then shifted
        // by the stream's start time.
        target = av_rescale_q(static_cast<int64_t>(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
        if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
        // A backward seek lands on a point at or before the target, from which decoding can reach
        // it.
        av_seek_frame(input.get(), videoIndex, target, AVSEEK_FLAG_BACKWARD);
    }

    av::PacketPtr packet(av_packet_alloc());
    av::FramePtr frame(av_frame_alloc());
    av::FramePtr last;  // the latest picture before the target, for a target past the end
    bool draining = false;
    for (int packets = 0; packets < kMaxPackets;) {
        int rc = 0;
        if (!draining) {
            rc = av_read_frame(input.get(), packet.get());
            if (rc < 0) {
                // Once input ends, a null packet flushes the decoder so its held frames come out,
                // and the loop ends after those have been received.
                draining = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                // Every packet counts toward kMaxPackets, whether it is video or not.
                ++packets;
                if (packet->stream_index == videoIndex) avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        while ((rc = avcodec_receive_frame(decoder.get(), frame.get())) >= 0) {
            const int64_t pts = frame->best_effort_timestamp;
            // A picture without a timestamp is accepted as it stands.
            if (target == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= target) {
                last.reset(av_frame_clone(frame.get()));
                av_frame_unref(frame.get());
                goto found;
            }
            // Kept so that a target past the last picture, or reaching the packet limit, still
            // yields the latest picture.
            last.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
        }
        if (draining) break;
    }
found:
    if (!last) return fail(QStringLiteral("no picture could be decoded"));
    QImage image = toImage(last.get());
    if (image.isNull()) return fail(QStringLiteral("the picture could not be converted"));
    const AVRational sar = last->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
        // For example, 720 pixels with a sample aspect ratio of 32/27 becomes lround(853.3) = 853.
        const int width = static_cast<int>(std::lround(image.width() * av_q2d(sar)));
        if (width > 0) image = image.scaled(width, image.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (appliesTransform_) {
        const double degrees = av::rotationDegrees(stream);
        if (degrees != 0) image = image.transformed(QTransform().rotate(degrees), Qt::SmoothTransformation);
    }
    // Only shrinks, keeping the aspect ratio; a smaller image is left as it is.
    if (maximumSize_.isValid() && !maximumSize_.isEmpty() &&
        (image.width() > maximumSize_.width() || image.height() > maximumSize_.height()))
        image = image.scaled(maximumSize_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // On success any earlier reason is cleared.
    if (error) error->clear();
    return image;
}

}  // namespace media
