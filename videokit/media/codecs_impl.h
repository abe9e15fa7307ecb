// Implementation classes of the codec objects, shared inside the media library.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "videokit_media/codecs.h"

// Declared only, so users of this header need not include the codec library headers; the classes
// hold only pointers to these types.
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SpeexBits;

// Both codec directions share one object; decode, encode and clean each take mutex_, so calls from
// several threads run one at a time.
class codec_video_t : public bio_base_t<codec_video_t> {
public:
    codec_video_t() = default;
    ~codec_video_t();

    uint32_t init();
    uint32_t init2(int width, int height);
    void clean();
    // reset frees everything, so init or init2 must run again before the next decode or encode.
    void reset() { clean(); }
    uint32_t decode(yuv_r pic, const void* data, int length);
    uint32_t encode(const void** out, int* out_length, const void* in, int in_length, int width, int height,
                    int bit_rate);
    void set_code_type(EVideoCodeType type) { code_type_ = type; }

private:
    uint32_t open_encoder(int width, int height, int bit_rate);

    const AVCodec* decoder_ = nullptr;
    const AVCodec* encoder_ = nullptr;
    AVCodecContext* dec_ctx_ = nullptr;
    AVFrame* dec_frame_ = nullptr;
    AVPacket* dec_packet_ = nullptr;
    AVCodecContext* enc_ctx_ = nullptr;
    AVFrame* enc_frame_ = nullptr;
    AVPacket* enc_packet_ = nullptr;
    int64_t enc_pts_ = 0;
    // Set only while decode is inside libavcodec.
    bool busy_ = false;
    // Owns the bytes the last encode handed out through its out pointer.
    std::vector<uint8_t> out_buffer_;
    int out_size_ = 0;
    EVideoCodeType code_type_ = VIDEO_CODE_H264;
    // Recursive, so a thread that already holds it can take it again; decode then refuses the
    // nested call through busy_.
    std::recursive_mutex mutex_;
};

class codec_audio_t : public bio_base_t<codec_audio_t> {
public:
    codec_audio_t() = default;
    ~codec_audio_t();

    uint32_t init();
    // Unlike the video codec, clean frees nothing here.
    void clean() {}
    uint32_t decode(void* pcm, int* pcm_size, const void* payload, int length, int rate);
    uint32_t encode(void* out, int* out_size, const void* pcm, int pcm_length, int rate);
    void set_code_type(EAudioCodeType type) { type_ = type; }

private:
    void release_states();

    int type_ = 0;
    void* nb_dec_ = nullptr;
    void* wb_dec_ = nullptr;
    SpeexBits* dec_bits_ = nullptr;
    void* nb_enc_ = nullptr;
    void* wb_enc_ = nullptr;
    SpeexBits* nb_bits_ = nullptr;
    SpeexBits* wb_bits_ = nullptr;
    void* nb_pre_ = nullptr;
    void* wb_pre_ = nullptr;
};
