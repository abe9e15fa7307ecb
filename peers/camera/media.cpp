/*
 * Produces the simulated camera's media: an H.264 stream that is either encoded from a generated
 * moving pattern or cut from an Annex B file, a Speex narrowband tone, and PCM decoded from
 * received Speex talk-back. libavcodec objects are held in unique_ptrs with custom deleters, so
 * each early error return frees them. Both video paths return a list of access units and fail
 * unless the first unit is a key frame.
 */
#include "media.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}
#include <speex/speex.h>

namespace peers::camera {

namespace {

// The av*_free functions take the address of the pointer and set it to null, so each deleter
// passes a pointer to its own copy.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Writes a YUV420P picture: full-size luma, and chroma planes at half width and half height. Bars
// are 8 pixels wide and shift 4 pixels per frame. The square sits at x = w/2 and moves down 3 rows
// per frame.
void paint(AVFrame* f, int index) {
    const int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < w; ++x) {
            // Diagonal bars moving right, plus a bright square moving down.
            int v = ((x + y + index * 4) / 8) % 2 ? 200 : 60;
            // The square's top row wraps within h - 16 so the 16-row square stays inside the
            // picture; for h = 360 and index 120, sq = 360 % 344 = 16.
            int sq = (index * 3) % (h > 16 ? h - 16 : 1);
            if (x >= w / 2 && x < w / 2 + 16 && y >= sq && y < sq + 16) v = 235;
            row[x] = static_cast<uint8_t>(v);
        }
    }
    // Plane 1 (U) and plane 2 (V) get opposite ramps around 128 that repeat every 32 columns and
    // shift with the frame index.
    for (int p = 1; p <= 2; ++p) {
        for (int y = 0; y < h / 2; ++y) {
            uint8_t* row = f->data[p] + y * f->linesize[p];
            for (int x = 0; x < w / 2; ++x)
                row[x] = static_cast<uint8_t>(128 + (p == 1 ? 1 : -1) * ((x + index) % 32 - 16));
        }
    }
}

// Collects every packet the encoder has ready. EAGAIN means it needs more input and EOF means it
// is fully flushed; both count as success. Each packet is copied and then unreferenced, so pkt can
// be reused.
bool drain(AVCodecContext* ctx, AVPacket* pkt, std::vector<VideoFrame>& out) {
    for (;;) {
        int r = avcodec_receive_packet(ctx, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        VideoFrame vf;
        vf.data.assign(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
        vf.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        out.push_back(std::move(vf));
        av_packet_unref(pkt);
    }
}

}  // namespace

bool encode_pattern_video(int width, int height, int fps, int gop, int count,
                          std::vector<VideoFrame>& out, std::string& error) {
    out.clear();
    // Sets the global libav log level, so only errors are printed.
    av_log_set_level(AV_LOG_ERROR);
    // preset and tune are set on the encoder's private options below; av_opt_set's results are not
    // checked, so if a fallback encoder lacks these options it still opens.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) {
        error = "no H.264 encoder in libavcodec";
        return false;
    }
    std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(avcodec_alloc_context3(codec));
    ctx->width = width;
    ctx->height = height;
    // With time_base 1/fps, the pts set below is simply the frame index.
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = gop;
    // With no B-frames, packets come out in display order.
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        error = "cannot open the H.264 encoder";
        return false;
    }
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = ctx->pix_fmt;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        error = "cannot allocate a picture";
        return false;
    }
    std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
    for (int i = 0; i < count; ++i) {
        // The encoder may still hold a reference to the previous picture's buffers;
        // av_frame_make_writable then gives the frame its own buffers before paint overwrites
        // them.
        if (av_frame_make_writable(frame.get()) < 0) {
            error = "picture not writable";
            return false;
        }
        paint(frame.get(), i);
        frame->pts = i;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || !drain(ctx.get(), pkt.get(), out)) {
            error = "H.264 encoding failed";
            return false;
        }
    }
    // A null frame switches the encoder to flush mode; the following drain collects the delayed
    // packets and stops on EOF.
    avcodec_send_frame(ctx.get(), nullptr);
    if (!drain(ctx.get(), pkt.get(), out)) {
        error = "H.264 encoding failed at the end";
        return false;
    }
    // Fails unless the first packet is a key frame, so callers can rely on the stream starting
    // with one.
    if (out.empty() || !out.front().key) {
        error = "the encoder gave no key frame first";
        return false;
    }
    return true;
}

bool load_h264_file(const std::string& path, size_t max_frames, std::vector<VideoFrame>& out, int& width,
                    int& height, std::string& error) {
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open the video file";
        return false;
    }
    std::string bytes;
    char chunk[65536];
    size_t n;
    // The limit is checked before each append, so the buffer can pass 256 MiB by less than one 64
    // KiB chunk, and later chunks are dropped.
    constexpr size_t kMaxFile = 256u << 20;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < kMaxFile) bytes.append(chunk, n);
    std::fclose(f);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    // The parser splits the stream into units; the decoder is used only to learn the picture size.
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!codec || !parser || !ctx || avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        if (parser) av_parser_close(parser);
        error = "no H.264 decoder in libavcodec";
        return false;
    }
    std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    width = height = 0;
    // Ignores empty units (the parser returns size 0 while it buffers) and stops at max_frames.
    // Until the width is known, each unit is fed to the decoder; the first decoded picture sets
    // width and height.
    auto take = [&](const uint8_t* data, int size) {
        if (size <= 0 || out.size() >= max_frames) return;
        VideoFrame vf;
        vf.data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        // Only a key_frame value of 1 marks a key frame; 0 and -1 both count as non-key.
        vf.key = parser->key_frame == 1;
        if (width == 0) {
            // The packet only borrows the unit's bytes, and it is emptied again before the next
            // unit.
            pkt->data = const_cast<uint8_t*>(data);
            pkt->size = size;
            if (avcodec_send_packet(ctx.get(), pkt.get()) >= 0 && avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
                width = frame->width;
                height = frame->height;
            }
            pkt->data = nullptr;
            pkt->size = 0;
        }
        out.push_back(std::move(vf));
    };
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0 && out.size() < max_frames) {
        uint8_t* unit = nullptr;
        int unit_size = 0;
        // Each call consumes part of the input and may output a complete unit built from earlier
        // bytes; the pointer and remaining count advance by the bytes consumed.
        int used = av_parser_parse2(parser, ctx.get(), &unit, &unit_size, p, static_cast<int>(left), AV_NOPTS_VALUE,
                                    AV_NOPTS_VALUE, 0);
        if (used < 0) break;
        p += used;
        left -= static_cast<size_t>(used);
        take(unit, unit_size);
    }
    uint8_t* unit = nullptr;
    int unit_size = 0;
    // A call with no input makes the parser emit its last buffered unit, which would otherwise be
    // lost.
    av_parser_parse2(parser, ctx.get(), &unit, &unit_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    take(unit, unit_size);
    av_parser_close(parser);
    // On failure the list is cleared, so callers never see a partial result.
    if (out.empty() || !out.front().key) {
        error = "the video file holds no H.264 stream starting with a key frame";
        out.clear();
        return false;
    }
    return true;
}

bool encode_tone_speex(int quality, int count, std::vector<std::string>& out, std::string& error) {
    out.clear();
    void* st = speex_encoder_init(&speex_nb_mode);
    if (!st) {
        error = "cannot create a Speex encoder";
        return false;
    }
    speex_encoder_ctl(st, SPEEX_SET_QUALITY, &quality);
    // The default of 160 is replaced by the encoder's frame size; in narrowband mode that is 160
    // samples, or 20 ms at 8000 Hz.
    int frame_size = 160;
    speex_encoder_ctl(st, SPEEX_GET_FRAME_SIZE, &frame_size);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<spx_int16_t> pcm(static_cast<size_t>(frame_size));
    char buf[400];
    for (int i = 0; i < count; ++i) {
        for (int s = 0; s < frame_size; ++s) {
            // t comes from the overall sample index, so the 440 Hz tone keeps its phase across
            // frames; frame 1, sample 0 gives t = 0.02 s. The amplitude is 8000.
            double t = static_cast<double>(i * frame_size + s) / 8000.0;
            pcm[static_cast<size_t>(s)] = static_cast<spx_int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * t));
        }
        // Resetting the bits makes each output string hold exactly one encoded frame.
        speex_bits_reset(&bits);
        speex_encode_int(st, pcm.data(), &bits);
        int n = speex_bits_write(&bits, buf, sizeof buf);
        out.emplace_back(buf, static_cast<size_t>(n));
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(st);
    return true;
}

SpeexTalkDecoder::SpeexTalkDecoder() : state_(speex_decoder_init(&speex_nb_mode)) {}

SpeexTalkDecoder::~SpeexTalkDecoder() {
    if (state_) speex_decoder_destroy(state_);
}

int SpeexTalkDecoder::decode(const uint8_t* data, size_t size, std::vector<int16_t>& pcm) {
    // Empty payloads and payloads over 64 KiB decode to 0 frames and leave pcm untouched.
    if (!state_ || size == 0 || size > 65536) return 0;
    int frame_size = 160;
    speex_decoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frame_size);
    SpeexBits bits;
    speex_bits_init(&bits);
    speex_bits_read_from(&bits, reinterpret_cast<const char*>(data), static_cast<int>(size));
    std::vector<spx_int16_t> out(static_cast<size_t>(frame_size));
    int frames = 0;
    // A narrowband frame is at least 43 bits; fewer remaining bits are padding.
    while (speex_bits_remaining(&bits) >= 43 && frames < 1000) {
        // A nonzero result ends decoding; the frames already decoded stay appended to pcm, which
        // is never cleared here.
        if (speex_decode_int(state_, &bits, out.data()) != 0) break;
        pcm.insert(pcm.end(), out.begin(), out.end());
        ++frames;
    }
    speex_bits_destroy(&bits);
    return frames;
}

}  // namespace peers::camera
