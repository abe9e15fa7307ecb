// Writes small MPEG-4 clips for the media tests with FFmpeg's own encoders
// (MPEG-4 part 2 pictures, AAC sound): the first `redFrames` pictures are
// red, the rest blue, so a still picture tells which time it came from.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
}

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>

namespace media::testing {

// Shape of the clip writeClip makes; the defaults give 30 pictures at 15 fps (two seconds), half
// red and half blue. Rotation is in degrees.
struct ClipShape {
    int width = 320;
    int height = 240;
    int fps = 15;
    int frames = 30;
    int redFrames = 15;
    bool withSound = true;
    double rotation = 0;  // degrees clockwise, stored as the display matrix
};

// Fills a YUV 4:2:0 picture with one colour.
inline void fillYuv(AVFrame* frame, int y, int u, int v) {
    // Rows are stepped by linesize, not width, because each plane's rows may be padded beyond the
    // visible width.
    for (int row = 0; row < frame->height; ++row) memset(frame->data[0] + row * frame->linesize[0], y, frame->width);
    // The two chroma planes are half size in both directions, so a 320x240 picture fills 160x120
    // samples in each.
    for (int row = 0; row < frame->height / 2; ++row) {
        memset(frame->data[1] + row * frame->linesize[1], u, frame->width / 2);
        memset(frame->data[2] + row * frame->linesize[2], v, frame->width / 2);
    }
}

// Pulls every packet the encoder has ready and writes it, returning false if any write failed;
// draining goes on after a failed write so the encoder is still emptied.
inline bool drain(AVCodecContext* enc, AVFormatContext* out, AVStream* stream) {
    AVPacket* packet = av_packet_alloc();
    bool ok = true;
    while (avcodec_receive_packet(enc, packet) == 0) {
        // Encoder timestamps count in the encoder's time base; the muxer may have changed the
        // stream's time base in avformat_write_header, so each packet is rescaled.
        av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(out, packet) < 0) ok = false;
    }
    av_packet_free(&packet);
    return ok;
}

// Returns true only when every step, from opening the file to writing the trailer, succeeded.
inline bool writeClip(const QString& path, const ClipShape& shape = {}) {
    const QByteArray name = QFile::encodeName(path);
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", name.constData()) < 0) return false;
    const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* venc = avcodec_alloc_context3(vcodec);
    venc->width = shape.width;
    venc->height = shape.height;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->time_base = {1, shape.fps};
    venc->framerate = {shape.fps, 1};
    venc->bit_rate = 400000;
    // A key picture every 5 pictures, which at 15 fps is one every third of a second.
    venc->gop_size = 5;
    // MP4 keeps the codec configuration in the file header, so the encoder must put it in
    // extradata rather than in the stream.
    venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    bool ok = avcodec_open2(venc, vcodec, nullptr) >= 0;
    AVStream* vstream = avformat_new_stream(out, nullptr);
    // Copied after avcodec_open2, so the parameters include the extradata the open produced.
    avcodec_parameters_from_context(vstream->codecpar, venc);
    vstream->time_base = venc->time_base;
    if (shape.rotation != 0) {
        // A display matrix is nine 32-bit values, 36 bytes.
        auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(vstream, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
        av_display_rotation_set(matrix, -shape.rotation);  // the matrix counts counter-clockwise
    }
    AVCodecContext* aenc = nullptr;
    AVStream* astream = nullptr;
    if (shape.withSound) {
        const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        aenc = avcodec_alloc_context3(acodec);
        aenc->sample_rate = 44100;
        aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&aenc->ch_layout, 1);
        aenc->bit_rate = 64000;
        aenc->time_base = {1, 44100};
        aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = ok && avcodec_open2(aenc, acodec, nullptr) >= 0;
        astream = avformat_new_stream(out, nullptr);
        avcodec_parameters_from_context(astream->codecpar, aenc);
        astream->time_base = aenc->time_base;
    }
    // The file is opened only after all streams are declared, and the header is written before any
    // packet.
    ok = ok && avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    AVFrame* picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = shape.width;
    picture->height = shape.height;
    ok = ok && av_frame_get_buffer(picture, 0) >= 0;
    for (int i = 0; ok && i < shape.frames; ++i) {
        // The encoder may still hold a reference to the last buffer; this gives the picture a
        // fresh buffer when it does.
        av_frame_make_writable(picture);
        if (i < shape.redFrames) fillYuv(picture, 81, 90, 240);  // red
        else fillYuv(picture, 41, 240, 110);                   // blue
        // With a 1/fps time base, the pts is simply the picture index.
        picture->pts = i;
        ok = avcodec_send_frame(venc, picture) >= 0 && drain(venc, out, vstream);
    }
    // A null frame tells the encoder to flush the pictures it still holds back.
    ok = ok && avcodec_send_frame(venc, nullptr) >= 0 && drain(venc, out, vstream);
    if (aenc && ok) {
        // Sound as long as the pictures: 44100 * 30 / 15 = 88200 samples for the defaults. Whole
        // frames are sent, so with 1024-sample frames 87 are sent, ending at 89088 samples,
        // slightly past the pictures.
        const int total = 44100 * shape.frames / shape.fps;
        AVFrame* sound = av_frame_alloc();
        sound->format = AV_SAMPLE_FMT_FLTP;
        sound->sample_rate = 44100;
        av_channel_layout_default(&sound->ch_layout, 1);
        sound->nb_samples = aenc->frame_size;
        ok = av_frame_get_buffer(sound, 0) >= 0;
        for (int done = 0; ok && done < total; done += aenc->frame_size) {
            av_frame_make_writable(sound);
            auto* samples = reinterpret_cast<float*>(sound->data[0]);
            // A 440 Hz tone at amplitude 0.3; the phase comes from the absolute sample index, so
            // the wave is continuous across frames.
            for (int s = 0; s < aenc->frame_size; ++s) samples[s] = 0.3f * std::sin((done + s) * 2 * M_PI * 440 / 44100);
            // With a 1/44100 time base, the pts is the index of the frame's first sample.
            sound->pts = done;
            ok = avcodec_send_frame(aenc, sound) >= 0 && drain(aenc, out, astream);
        }
        ok = ok && avcodec_send_frame(aenc, nullptr) >= 0 && drain(aenc, out, astream);
        av_frame_free(&sound);
    }
    // The trailer writes the MP4 index; without it the file cannot be played.
    ok = ok && av_write_trailer(out) >= 0;
    av_frame_free(&picture);
    avcodec_free_context(&venc);
    if (aenc) avcodec_free_context(&aenc);
    // Closes the file before the context is freed.
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

}  // namespace media::testing
