// The C boundary, media entries: audio codec, H.264 decoder and pictures. No
// entry waits; each runs the codec on the caller's thread.
#include <cstring>

#include "videokit_media/codecs.h"
#include "zr_api_impl.h"

using zr::detail::masked;

namespace {

// Unwraps the handle record from zr_create_video_decoder; once zr_release_video_decoder has reset
// it, the codec tests false, which callers turn into ZR_ERR_EMPTY.
codec_video_r decoder_of(void* decoder) { return codec_video_r(static_cast<proxy_obj_t*>(decoder)->get_obj()); }

}  // namespace

extern "C" {

// The output is cleared right after its own null check, so every later failure leaves the caller
// holding nullptr.
uint32_t zr_create_audio_codec(int type, void** codec_out) {
    if (!codec_out) return ZR_ERR_ARGUMENT;
    *codec_out = nullptr;
    if (type != AUDIO_CODE_RAW && type != AUDIO_CODE_SPEEX) return ZR_ERR_ARGUMENT;
    codec_audio_r codec;
    if (!codec.x_new_instance()) return ZR_ERR_ARGUMENT;
    codec.set_code_type(static_cast<EAudioCodeType>(type));
    // A failing init releases the new instance and passes its code with the top four bits cleared,
    // so 0x80000005 comes back as 0x00000005.
    if (const uint32_t rc = codec.init(); rc != 0) {
        codec.release();
        return masked(rc);
    }
    *codec_out = codec.x_self();
    // The caller gets the bare codec object, not a handle record, and the other audio entries take
    // it as is.
    return ZR_OK;
}

uint32_t zr_decode_audio(void* codec, void* pcm, int* pcm_size, const void* frame, int frame_length, int rate) {
    if (!codec || !pcm || !pcm_size || !frame || frame_length < 1) return ZR_ERR_ARGUMENT;
    // The payload follows the 16-byte frame header; a shorter frame has none.
    constexpr int head = 16;
    // Example: a 20-byte frame gives a 4-byte payload at offset 16; a 16-byte or 5-byte frame
    // gives 0, and the codec's code comes back unmasked.
    const int payload = frame_length > head ? frame_length - head : 0;
    const auto* bytes = static_cast<const unsigned char*>(frame);
    // With no payload the pointer stays at the frame's start rather than 16 bytes in.
    return codec_audio_r(codec).decode(pcm, pcm_size, static_cast<const void*>(bytes + (payload ? head : 0)),
                                       payload, rate);
}

uint32_t zr_encode_audio(void* codec, void* out, int* out_size, const void* pcm, int pcm_length, int rate) {
    if (!codec || !out || !out_size || !pcm || pcm_length < 1) return ZR_ERR_ARGUMENT;
    return codec_audio_r(codec).encode(out, out_size, pcm, pcm_length, rate);
}

uint32_t zr_release_audio_codec(void* codec) {
    if (!codec) return ZR_ERR_ARGUMENT;
    codec_audio_r c(codec);
    c.clean();
    c.release();
    return ZR_OK;
}

uint32_t zr_create_video_decoder(int type, void** decoder_out) {
    if (!decoder_out) return ZR_ERR_ARGUMENT;
    *decoder_out = nullptr;
    // Only types 1 and 2 pass; the type is checked and then never given to the codec.
    if (type != 1 && type != 2) return ZR_ERR_ARGUMENT;
    codec_video_r codec;
    if (!codec.x_new_instance()) return ZR_ERR_ARGUMENT;
    if (const uint32_t rc = codec.init(); rc != 0) {
        codec.release();
        return masked(rc);
    }
    *decoder_out = zr::detail::new_handle(codec.x_self());
    return ZR_OK;
}

uint32_t zr_decode_video(void* decoder, const void* data, int length, void** yuv_out) {
    // Only a zero length is rejected here; a negative length reaches the decoder, whose failure
    // returns ZR_DECODE_FAILED.
    if (!decoder || !data || !yuv_out || length == 0) return ZR_ERR_ARGUMENT;
    *yuv_out = nullptr;
    yuv_r pic;
    // The picture is made before the handle is checked, so each later failure path releases it.
    if (!pic.x_new_instance()) return ZR_ERR_RESULT;
    codec_video_r codec = decoder_of(decoder);
    if (!codec) {
        pic.release();
        return ZR_ERR_EMPTY;
    }
    // Any nonzero decoder result becomes ZR_DECODE_FAILED; its own code is not passed on.
    if (codec.decode(pic, data, length) != 0) {
        pic.release();
        return ZR_DECODE_FAILED;
    }
    *yuv_out = pic.x_self();
    return ZR_OK;
}

uint32_t zr_get_yuv_picture(void* yuv, YUV_PICTURE* picture) {
    if (!yuv || !picture) return ZR_ERR_ARGUMENT;
    // Zeroed first so no field keeps the caller's bytes.
    std::memset(picture, 0, sizeof *picture);
    yuv_r pic(yuv);
    picture->width = static_cast<uint32_t>(pic.width());
    picture->height = static_cast<uint32_t>(pic.height());
    picture->ystride = static_cast<uint32_t>(pic.ystripe());
    picture->ustride = static_cast<uint32_t>(pic.ustripe());
    picture->vstride = static_cast<uint32_t>(pic.vstripe());
    picture->y = pic.ydata();
    picture->u = pic.udata();
    picture->v = pic.vdata();
    return ZR_OK;
}

uint32_t zr_release_yuv(void* yuv) {
    if (!yuv) return ZR_ERR_ARGUMENT;
    yuv_r(yuv).release();
    return ZR_OK;
}

uint32_t zr_release_video_decoder(void* decoder) {
    if (!decoder) return ZR_ERR_ARGUMENT;
    codec_video_r codec = decoder_of(decoder);
    if (!codec) return ZR_ERR_EMPTY;
    // The record is emptied before the codec is released, so a repeated release or decode on this
    // handle answers ZR_ERR_EMPTY.
    static_cast<proxy_obj_t*>(decoder)->reset_obj();
    codec.release();
    return ZR_OK;
}

}  // extern "C"
