// Raw PCM and Speex audio codec with the preprocessor and the resampler.
#include <speex/speex.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs_impl.h"

namespace {

// Both frame sizes count bytes of 16-bit mono samples.
constexpr int k_nb_frame_bytes = 320;  // 20 ms at 8000 Hz
constexpr int k_wb_frame_bytes = 640;  // 20 ms at 16000 Hz

SpeexPreprocessState* pre(void* p) { return static_cast<SpeexPreprocessState*>(p); }

// The speex ctl calls take a pointer, so these helpers copy the value into a local whose address
// is passed.
void set_int(void* enc, int request, int value) { speex_encoder_ctl(enc, request, &value); }
void set_float(void* enc, int request, float value) { speex_encoder_ctl(enc, request, &value); }
void pre_int(void* st, int request, int value) { speex_preprocess_ctl(pre(st), request, &value); }
void pre_float(void* st, int request, float value) { speex_preprocess_ctl(pre(st), request, &value); }

// `frame` is in samples, for example 160 at 8000 Hz for 20 ms; null is returned when the state
// cannot be made, and encode then skips preprocessing.
void* make_preprocessor(int frame, int rate, bool agc_vad) {
    SpeexPreprocessState* st = speex_preprocess_state_init(frame, rate);
    if (!st) return nullptr;
    // Denoising is always on, with suppression at -25 dB; AGC and voice detection follow
    // `agc_vad`.
    pre_int(st, SPEEX_PREPROCESS_SET_DENOISE, 1);
    pre_int(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, -25);
    pre_int(st, SPEEX_PREPROCESS_SET_AGC, agc_vad ? 1 : 0);
    pre_float(st, SPEEX_PREPROCESS_SET_AGC_LEVEL, 24000.0f);
    pre_int(st, SPEEX_PREPROCESS_SET_VAD, agc_vad ? 1 : 0);
    pre_int(st, SPEEX_PREPROCESS_SET_PROB_START, 80);
    pre_int(st, SPEEX_PREPROCESS_SET_PROB_CONTINUE, 65);
    return st;
}

// Uses nothrow new so that a failed allocation gives null for init to report, not an exception.
SpeexBits* make_bits() {
    auto* b = new (std::nothrow) SpeexBits;
    if (b) speex_bits_init(b);
    return b;
}

// Takes the pointer by reference and nulls it, so a second release finds nothing to free.
void free_bits(SpeexBits*& b) {
    if (!b) return;
    speex_bits_destroy(b);
    delete b;
    b = nullptr;
}

}  // namespace

codec_audio_t::~codec_audio_t() { release_states(); }

// The states are released with the codec: one codec serves one stream.
void codec_audio_t::release_states() {
    if (nb_enc_) speex_encoder_destroy(nb_enc_);
    if (wb_enc_) speex_encoder_destroy(wb_enc_);
    if (nb_dec_) speex_decoder_destroy(nb_dec_);
    if (wb_dec_) speex_decoder_destroy(wb_dec_);
    if (nb_pre_) speex_preprocess_state_destroy(pre(nb_pre_));
    if (wb_pre_) speex_preprocess_state_destroy(pre(wb_pre_));
    // Nulling every handle lets release_states run again, from init or the destructor, without
    // freeing twice.
    nb_enc_ = wb_enc_ = nb_dec_ = wb_dec_ = nb_pre_ = wb_pre_ = nullptr;
    free_bits(nb_bits_);
    free_bits(wb_bits_);
    free_bits(dec_bits_);
}

// Any early AUDIO_NO_STATE return keeps the states made so far; the next init or the destructor
// frees them.
uint32_t codec_audio_t::init() {
    // A second init starts the stream's state afresh instead of leaking it.
    release_states();

    nb_enc_ = speex_encoder_init(&speex_nb_mode);
    if (!nb_enc_) return AUDIO_NO_STATE;
    // The narrow-band encoder uses variable bit rate with voice detection and discontinuous
    // transmission.
    set_int(nb_enc_, SPEEX_SET_VBR, 1);
    set_float(nb_enc_, SPEEX_SET_VBR_QUALITY, 8.0f);
    set_int(nb_enc_, SPEEX_SET_COMPLEXITY, 3);
    set_int(nb_enc_, SPEEX_SET_QUALITY, 3);
    set_int(nb_enc_, SPEEX_SET_VAD, 1);
    set_int(nb_enc_, SPEEX_SET_DTX, 1);
    set_int(nb_enc_, SPEEX_SET_HIGHPASS, 1);
    nb_bits_ = make_bits();
    if (!nb_bits_) return AUDIO_NO_STATE;

    nb_pre_ = make_preprocessor(160, 8000, false);

    wb_enc_ = speex_encoder_init(&speex_wb_mode);
    if (!wb_enc_) return AUDIO_NO_STATE;
    // The wide-band encoder runs at a fixed bit rate with quality 0.
    set_int(wb_enc_, SPEEX_SET_VBR, 0);
    set_float(wb_enc_, SPEEX_SET_VBR_QUALITY, 8.0f);
    set_int(wb_enc_, SPEEX_SET_QUALITY, 0);
    wb_bits_ = make_bits();
    if (!wb_bits_) return AUDIO_NO_STATE;

    wb_pre_ = make_preprocessor(320, 16000, true);

    dec_bits_ = make_bits();
    if (!dec_bits_) return AUDIO_NO_STATE;
    nb_dec_ = speex_decoder_init(&speex_nb_mode);
    wb_dec_ = speex_decoder_init(&speex_wb_mode);
    if (!nb_dec_ || !wb_dec_) return AUDIO_NO_STATE;
    // Both decoders get the high-pass filter and the perceptual enhancer.
    for (void* dec : {nb_dec_, wb_dec_}) {
        int on = 1;
        speex_decoder_ctl(dec, SPEEX_SET_HIGHPASS, &on);
        speex_decoder_ctl(dec, SPEEX_SET_ENH, &on);
    }
    return 0;
}

uint32_t codec_audio_t::decode(void* pcm, int* pcm_size, const void* payload, int length, int rate) {
    if (!pcm || !pcm_size || !payload || length < 1) return AUDIO_BAD_ARGUMENT;
    // Only 8000 and 16000 Hz have decoders; any other rate returns AUDIO_NO_STATE before *pcm_size
    // is touched.
    void* dec = rate == 8000 ? nb_dec_ : rate == 16000 ? wb_dec_ : nullptr;
    if (!dec || !dec_bits_) return AUDIO_NO_STATE;
    // One 20 ms frame in bytes: 8000 gives 320 and 16000 gives 640.
    const int frame = rate * 20 / 1000 * 2;
    // Raw 8-bit audio widens every payload byte to one sample: the output must
    // hold two bytes per payload byte, whatever its length.
    const bool raw8 = type_ == AUDIO_CODE_RAW && length != frame;
    // A raw 200-byte payload at 8000 Hz needs max(320, 400) = 400 bytes, while a 160-byte payload
    // needs only 320.
    const int64_t needed = raw8 ? std::max<int64_t>(frame, 2 * static_cast<int64_t>(length)) : frame;
    // 2 * length can pass the int range only in 64-bit math, so it is checked before the narrowing
    // below.
    if (needed > 0x7FFFFFFF) return AUDIO_BAD_ARGUMENT;
    // The needed size is reported before the type check, so a caller can grow its buffer and call
    // again.
    if (*pcm_size < needed) {
        *pcm_size = static_cast<int>(needed);
        return AUDIO_OUT_TOO_SMALL;
    }
    if (type_ != AUDIO_CODE_RAW && type_ != AUDIO_CODE_SPEEX) return AUDIO_DECODE_TYPE;
    // Clearing the buffer leaves the even byte of each widened sample at zero.
    std::memset(pcm, 0, static_cast<size_t>(*pcm_size));
    auto* out = static_cast<uint8_t*>(pcm);
    if (type_ == AUDIO_CODE_RAW) {
        const auto* in = static_cast<const uint8_t*>(payload);
        if (!raw8) {
            std::memcpy(out, in, static_cast<size_t>(frame));
        } else {
            // Each payload byte becomes the odd byte of a two-byte sample.
            for (int i = 0; i < length; ++i) out[2 * i + 1] = in[i];
        }
    } else {
        // Sized for the wide-band frame, so one buffer serves both rates.
        spx_int16_t samples[k_wb_frame_bytes / 2] = {};
        speex_bits_read_from(dec_bits_, static_cast<const char*>(payload), length);
        speex_decode_int(dec, dec_bits_, samples);
        std::memcpy(out, samples, static_cast<size_t>(frame));
    }
    *pcm_size = static_cast<int>(needed);
    return 0;
}

uint32_t codec_audio_t::encode(void* out, int* out_size, const void* pcm, int pcm_length, int rate) {
    if (!out || !pcm || !out_size || pcm_length < 1) return AUDIO_BAD_ARGUMENT;
    // A negative *out_size converts to a huge capacity, for example -1 to 4294967295, and then
    // passes every size check.
    const uint32_t capacity = static_cast<uint32_t>(*out_size);
    // The narrow-band frame size is the least output accepted for any type or rate.
    if (capacity < k_nb_frame_bytes) {
        *out_size = k_nb_frame_bytes;
        return AUDIO_OUT_TOO_SMALL;
    }
    const uint8_t* input = static_cast<const uint8_t*>(pcm);
    // Where the caller's samples are preprocessed in place: null when the
    // input is the call's own resampled copy.
    uint8_t* writable = static_cast<uint8_t*>(const_cast<void*>(pcm));
    int input_bytes = pcm_length;
    spx_int16_t resampled[k_nb_frame_bytes / 2] = {};
    // Any other positive rate is resampled to 8000 Hz into at most 160 samples; 20 ms at 44100 Hz,
    // 882 samples, becomes one narrow-band frame.
    if (rate != 8000 && rate != 16000) {
        if (rate <= 0) return AUDIO_RESAMPLE_FAILED;
        int err = 0;
        SpeexResamplerState* rs = speex_resampler_init(1, static_cast<spx_uint32_t>(rate), 8000, 3, &err);
        if (!rs || err != RESAMPLER_ERR_SUCCESS) {
            if (rs) speex_resampler_destroy(rs);
            return AUDIO_RESAMPLE_FAILED;
        }
        // An odd trailing byte is dropped, as only whole samples are copied.
        std::vector<spx_int16_t> samples(static_cast<size_t>(pcm_length) / 2);
        if (!samples.empty()) std::memcpy(samples.data(), pcm, samples.size() * 2);
        spx_uint32_t in_len = static_cast<spx_uint32_t>(samples.size());
        spx_uint32_t out_len = k_nb_frame_bytes / 2;
        // Channel 0 is the only channel, because the resampler was made for one channel.
        err = speex_resampler_process_int(rs, 0, samples.data(), &in_len, resampled, &out_len);
        speex_resampler_destroy(rs);
        if (err != RESAMPLER_ERR_SUCCESS) return AUDIO_RESAMPLE_FAILED;
        input = reinterpret_cast<const uint8_t*>(resampled);
        // With writable null, preprocessing cannot write back into the caller's buffer.
        writable = nullptr;
        input_bytes = static_cast<int>(out_len * 2);
        rate = 8000;
    }
    const int frame = rate == 8000 ? k_nb_frame_bytes : k_wb_frame_bytes;

    if (type_ == AUDIO_CODE_RAW) {
        if (rate == 16000) {
            // Nothing is written at 16000 Hz: say so with an empty output.
            *out_size = 0;
            return 0;
        }
        // Each two-byte sample gives one output byte, so 320 input bytes produce 160.
        const int n = input_bytes / 2;
        if (capacity < static_cast<uint32_t>(n)) {
            *out_size = n;
            return AUDIO_OUT_TOO_SMALL;
        }
        auto* o = static_cast<uint8_t*>(out);
        // Keeps the odd byte of each sample pair, the reverse of the widening in decode.
        for (int i = 0; i < n; ++i) o[i] = input[2 * i + 1];
        *out_size = n;
        return 0;
    }
    if (type_ != AUDIO_CODE_SPEEX) return AUDIO_ENCODE_TYPE;

    // Speex reads exactly one frame and may write up to the frame's size.
    if (input_bytes < frame) return AUDIO_BAD_ARGUMENT;
    if (capacity < static_cast<uint32_t>(frame)) {
        *out_size = frame;
        return AUDIO_OUT_TOO_SMALL;
    }
    // The rate picks the encoder, the preprocessor and the bits together, so narrow- and wide-band
    // streams never share state.
    void* enc = rate == 8000 ? nb_enc_ : wb_enc_;
    void* st = rate == 8000 ? nb_pre_ : wb_pre_;
    SpeexBits* bits = rate == 8000 ? nb_bits_ : wb_bits_;
    if (!enc || !bits) return AUDIO_NO_STATE;
    spx_int16_t samples[k_wb_frame_bytes / 2];
    std::memcpy(samples, input, static_cast<size_t>(frame));
    if (st) {
        speex_preprocess_run(pre(st), samples);
        // The preprocessor works in place: the caller's samples change too.
        if (writable) std::memcpy(writable, samples, static_cast<size_t>(frame));
    }
    // Resetting the bits means the output holds only this frame's packet.
    speex_bits_reset(bits);
    speex_encode_int(enc, samples, bits);
    // At most `frame` bytes are written, which the capacity check above guarantees room for.
    const int written = speex_bits_write(bits, static_cast<char*>(out), frame);
    *out_size = written;
    return 0;
}
