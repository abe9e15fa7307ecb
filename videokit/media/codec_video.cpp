// H.264 decoder (and the encoder nothing calls) over libavcodec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

#include "codecs_impl.h"
#include "pictures_impl.h"

namespace {

AVCodecContext* make_context(const AVCodec* codec) {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    ctx->codec_id = AV_CODEC_ID_H264;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    return ctx;
}

bool is_planar_420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// Empties the caller's picture on every failed decode.
struct empty_on_failure {
    yuv_r pic;
    uint32_t* code;
    // Reads the code through a pointer when the guard is destroyed, so the value given by the
    // return statement decides; a return that sets it to 0 keeps the picture filled.
    ~empty_on_failure() {
        if (*code != 0 && pic) pic->refer_data(0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    }
};

}  // namespace

// Frees all codec state through clean, which also takes the mutex.
codec_video_t::~codec_video_t() { clean(); }

// Steps run in order and stop at the first failure; whatever was allocated before it stays in the
// members and is freed by clean or the destructor.
uint32_t codec_video_t::init() {
    // libavcodec 5 registers its codecs itself; nothing to ask for.
    decoder_ = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!decoder_) return VIDEO_NO_DECODER;
    dec_ctx_ = make_context(decoder_);
    if (!dec_ctx_) return VIDEO_NO_CONTEXT;
    if (avcodec_open2(dec_ctx_, decoder_, nullptr) < 0) return VIDEO_OPEN_FAILED;
    dec_frame_ = av_frame_alloc();
    dec_packet_ = av_packet_alloc();
    if (!dec_frame_ || !dec_packet_) return VIDEO_NO_FRAME;
    return 0;
}

// Width and height are not read; the encoder's geometry comes from each encode call.
uint32_t codec_video_t::init2(int, int) {
    encoder_ = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!encoder_) return VIDEO_NO_ENCODER;
    // The context is opened by the first encode, once the geometry is known:
    // the encoder refuses to open without it.
    enc_frame_ = av_frame_alloc();
    enc_packet_ = av_packet_alloc();
    if (!enc_frame_ || !enc_packet_) return VIDEO_NO_FRAME;
    return 0;
}

// Each av_*_free call sets its pointer back to null, so clean may run twice, and every later
// decode or encode finds its state gone and returns VIDEO_BAD_ARGUMENT until init or init2 runs
// again.
void codec_video_t::clean() {
    std::lock_guard lock(mutex_);
    avcodec_free_context(&dec_ctx_);
    av_frame_free(&dec_frame_);
    av_packet_free(&dec_packet_);
    avcodec_free_context(&enc_ctx_);
    av_frame_free(&enc_frame_);
    av_packet_free(&enc_packet_);
    out_buffer_.clear();
    out_buffer_.shrink_to_fit();
    out_size_ = 0;
}

// Feeds one packet and asks for at most one picture, so with a decoder that holds pictures back
// the first calls return VIDEO_NO_PICTURE, one per held picture.
uint32_t codec_video_t::decode(yuv_r pic, const void* data, int length) {
    std::lock_guard lock(mutex_);
    if (!data || length < 1) return VIDEO_BAD_ARGUMENT;
    // The extra reference keeps the picture alive for the call, and release_pic gives it back on
    // every return after this point; the check above returns before either, so there the picture
    // is neither retained nor emptied.
    if (pic) pic.retain();
    struct release_pic {
        yuv_r p;
        ~release_pic() {
            if (p) p.release();
        }
    } release{pic};
    uint32_t code = VIDEO_BAD_ARGUMENT;
    // Declared after release, so it is destroyed first and empties the picture while the extra
    // reference is still held.
    empty_on_failure empty{pic, &code};
    // mutex_ is recursive, so another thread waits at the lock; busy_ turns away a nested call on
    // the thread that already holds it.
    if (busy_) return code = VIDEO_BUSY;
    if (!decoder_ || !dec_ctx_ || !dec_frame_ || !dec_packet_ || !pic) return code = VIDEO_BAD_ARGUMENT;

    busy_ = true;
    // The packet points at the caller's bytes; libavcodec copies them into a
    // padded buffer of its own before parsing.
    dec_packet_->data = static_cast<uint8_t*>(const_cast<void*>(data));
    dec_packet_->size = length;
    int rc = avcodec_send_packet(dec_ctx_, dec_packet_);
    // The packet is detached right after sending so it never keeps pointing at the caller's
    // buffer.
    dec_packet_->data = nullptr;
    dec_packet_->size = 0;
    // EAGAIN from send means output is waiting; a frame is still asked for so this call can return
    // it.
    if (rc >= 0 || rc == AVERROR(EAGAIN)) rc = avcodec_receive_frame(dec_ctx_, dec_frame_);
    busy_ = false;

    if (rc < 0 || !dec_frame_->data[0]) return code = VIDEO_NO_PICTURE;
    // Only planar 4:2:0 pictures fit the picture record; other layouts are
    // refused rather than handed out with planes of the wrong size.
    if (!is_planar_420(dec_frame_->format)) return code = VIDEO_NO_PICTURE;
    // If the two sizes disagree, for example a context of 640x480 against a frame of 640x360, the
    // picture gets 640x360 and never more rows than the frame holds.
    const int w = std::min(dec_ctx_->width, dec_frame_->width);
    const int h = std::min(dec_ctx_->height, dec_frame_->height);
    pic->refer_data(w, h, dec_frame_->linesize[0], dec_frame_->linesize[1], dec_frame_->linesize[2],
                    dec_frame_->data[0], dec_frame_->data[1], dec_frame_->data[2]);
    return code = 0;
}

// Reuses the open context when width, height and bit rate all match; any change frees it, opens a
// new one and restarts the time stamps at 0.
uint32_t codec_video_t::open_encoder(int width, int height, int bit_rate) {
    if (enc_ctx_ && enc_ctx_->width == width && enc_ctx_->height == height && enc_ctx_->bit_rate == bit_rate)
        return 0;
    avcodec_free_context(&enc_ctx_);
    enc_ctx_ = make_context(encoder_);
    if (!enc_ctx_) return VIDEO_NO_CONTEXT;
    enc_ctx_->bit_rate = bit_rate;
    enc_ctx_->width = width;
    enc_ctx_->height = height;
    // 25 frames per second with at most 10 frames per group of pictures; the pts counter in encode
    // counts in these 1/25 second ticks.
    enc_ctx_->time_base = AVRational{1, 25};
    enc_ctx_->framerate = AVRational{25, 1};
    enc_ctx_->gop_size = 10;
    // Set only when the encoder has private options; the result is not checked, so an encoder
    // without the option still opens.
    if (enc_ctx_->priv_data) av_opt_set(enc_ctx_->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(enc_ctx_, encoder_, nullptr) < 0) {
        avcodec_free_context(&enc_ctx_);
        return VIDEO_OPEN_FAILED;
    }
    av_frame_unref(enc_frame_);
    enc_frame_->format = AV_PIX_FMT_YUV420P;
    enc_frame_->width = width;
    enc_frame_->height = height;
    // Allocates planes at the new size with the library's default alignment, which sets the
    // linesizes encode copies into.
    if (av_frame_get_buffer(enc_frame_, 0) < 0) return VIDEO_NO_FRAME;
    enc_pts_ = 0;
    return 0;
}

// Takes one tightly packed I420 picture, Y plane then U then V, and returns at most one packet;
// the output stays in out_buffer_ until the next encode or clean.
uint32_t codec_video_t::encode(const void** out, int* out_length, const void* in, int in_length, int width,
                               int height, int bit_rate) {
    std::lock_guard lock(mutex_);
    if (!out || !out_length || !in || in_length == 0 || width <= 0 || height <= 0 || bit_rate == 0)
        return VIDEO_BAD_ARGUMENT;
    if (!encoder_ || !enc_frame_ || !enc_packet_) return VIDEO_BAD_ARGUMENT;
    // Odd sizes are rounded down to even: 65x49 becomes 64x48, ysize 3072 and csize 768, so at
    // least 4608 input bytes are needed and the extra column and row are never read.
    const int w = width & ~1;
    const int h = height & ~1;
    const int64_t ysize = static_cast<int64_t>(w) * h;
    const int64_t csize = ysize / 4;
    if (w == 0 || h == 0) return VIDEO_BAD_ARGUMENT;
    if (in_length < 0 || in_length < ysize + 2 * csize) return VIDEO_SHORT_INPUT;
    auto fail = [&] {
        *out = nullptr;
        *out_length = 0;
        return static_cast<uint32_t>(VIDEO_ENCODE_FAILED);
    };
    // A failed open is returned as is, with *out and *out_length untouched; the other open errors
    // become VIDEO_ENCODE_FAILED with both outputs cleared.
    if (const uint32_t rc = open_encoder(w, h, bit_rate)) return rc == VIDEO_OPEN_FAILED ? rc : fail();
    // The encoder may still reference the frame's buffer from the previous send; this gives the
    // frame a buffer of its own before the copy.
    if (av_frame_make_writable(enc_frame_) < 0) return fail();

    const uint8_t* src = static_cast<const uint8_t*>(in);
    // Source rows are w bytes apart, destination rows linesize apart, which may be larger for
    // alignment.
    for (int r = 0; r < h; ++r) std::memcpy(enc_frame_->data[0] + r * enc_frame_->linesize[0], src + r * w, w);
    src += ysize;
    for (int plane = 1; plane <= 2; ++plane) {
        for (int r = 0; r < h / 2; ++r)
            std::memcpy(enc_frame_->data[plane] + r * enc_frame_->linesize[plane], src + r * (w / 2), w / 2);
        src += csize;
    }
    enc_frame_->pts = enc_pts_++;
    if (avcodec_send_frame(enc_ctx_, enc_frame_) < 0) return fail();
    av_packet_unref(enc_packet_);
    const int rc = avcodec_receive_packet(enc_ctx_, enc_packet_);
    // EAGAIN means the encoder wants more input before giving a packet; the call still returns 0,
    // with length 0.
    if (rc < 0 && rc != AVERROR(EAGAIN)) return fail();
    const int size = rc == 0 ? enc_packet_->size : 0;
    // The buffer only grows; it is zeroed first so bytes from a longer earlier packet never trail
    // a shorter one.
    std::fill(out_buffer_.begin(), out_buffer_.end(), 0);
    if (static_cast<size_t>(size) > out_buffer_.size()) out_buffer_.resize(static_cast<size_t>(size));
    if (size > 0) std::memcpy(out_buffer_.data(), enc_packet_->data, static_cast<size_t>(size));
    av_packet_unref(enc_packet_);
    // Once any packet was stored the buffer stays non-empty, so a later call without a packet
    // hands out a non-null pointer with length 0.
    out_size_ = size;
    *out = out_buffer_.empty() ? nullptr : out_buffer_.data();
    *out_length = size;
    return 0;
}
