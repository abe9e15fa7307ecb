// Small owners of FFmpeg objects shared by the export and the still
// pictures: an opened input file with one decoder per stream we read.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <QString>

#include <memory>

namespace media::av {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// Pictures larger than this (in pixels) are refused.
inline constexpr qint64 kMaxPixels = 8192LL * 8192;

QString errorText(int code);

// Opens and probes a file; null with `error` set on failure.
InputPtr openInput(const QString& path, QString* error);
// The decoder for a stream (opened); null with `error` set on failure.
CodecPtr openDecoder(const AVStream* stream, QString* error);
// The best stream of a kind, or -1.
int bestStream(AVFormatContext* input, AVMediaType type);
// The display rotation of a video stream in degrees clockwise (0, 90, 180,
// 270 or any other angle), from its display matrix.
double rotationDegrees(const AVStream* stream);

}  // namespace media::av
