// Codec objects of the kit: H.264 video ("uid.impl.codec.video"), raw PCM and
// Speex audio ("uid.impl.codec.audio"), and the three registered media objects
// that do nothing (video player, audio player, audio collector).
#pragma once

#include <cstdint>

#include "videokit_media/pictures.h"

// Only used through a pointer, so the incomplete type is enough here.
struct callback_m;

// All five handle classes in this header call this one function from ensure_registered.
void register_codec_binders();

// Result codes of the codecs.
enum : uint32_t {
    // The codes count up by one from 0x40300001 to 0x40300010. The video and audio codec slots
    // return them as uint32_t; the player and collector slots return int instead.
    VIDEO_NO_DECODER = 0x40300001,
    VIDEO_NO_ENCODER = 0x40300002,
    VIDEO_NO_CONTEXT = 0x40300003,
    VIDEO_OPEN_FAILED = 0x40300004,
    VIDEO_NO_FRAME = 0x40300005,
    VIDEO_BUSY = 0x40300006,
    VIDEO_BAD_ARGUMENT = 0x40300007,
    VIDEO_NO_PICTURE = 0x40300008,
    VIDEO_ENCODE_FAILED = 0x40300009,
    VIDEO_SHORT_INPUT = 0x4030000a,
    AUDIO_NO_STATE = 0x4030000b,
    AUDIO_BAD_ARGUMENT = 0x4030000c,
    AUDIO_OUT_TOO_SMALL = 0x4030000d,
    AUDIO_DECODE_TYPE = 0x4030000e,
    AUDIO_ENCODE_TYPE = 0x4030000f,
    AUDIO_RESAMPLE_FAILED = 0x40300010,
};

// Stored by the video codec and read by nothing.
enum EVideoCodeType : int { VIDEO_CODE_H264 = 0 };
// 0 raw PCM, 2 Speex.
enum EAudioCodeType : int { AUDIO_CODE_RAW = 0, AUDIO_CODE_SPEEX = 2 };


// ----- video codec -----

struct codec_video_slots {
    // Every slot takes the object as its first void* argument; the ix wrapper below supplies it,
    // so callers pass only the remaining arguments.
    uint32_t (*init)(void* self);
    uint32_t (*init2)(void* self, int width, int height);
    void (*clean)(void* self);
    void (*reset)(void* self);
    // The picture is passed as a yuv_r handle, by value.
    uint32_t (*decode)(void* self, yuv_r pic, const void* data, int length);
    // The encoded result comes back through out and out_length, not through the return value,
    // which is a result code.
    uint32_t (*encode)(void* self, const void** out, int* out_length, const void* in, int in_length, int width,
                       int height, int bit_rate);
    void (*set_code_type)(void* self, EVideoCodeType type);
};

// Each KIT_MEDIA_CALL member is a template that takes its arguments by value and forwards them to
// kit_call with the handle (H) and the slot's address. The macro comes from pictures.h, so that
// include must stay. A new object follows the same three steps: a slot struct, an ix template with
// one call per slot, and a handle class.
template <class H, class Base>
struct codec_video_ix : Base {
    KIT_MEDIA_CALL(codec_video_slots, init)
    KIT_MEDIA_CALL(codec_video_slots, init2)
    KIT_MEDIA_CALL(codec_video_slots, clean)
    KIT_MEDIA_CALL(codec_video_slots, reset)
    KIT_MEDIA_CALL(codec_video_slots, decode)
    KIT_MEDIA_CALL(codec_video_slots, encode)
    KIT_MEDIA_CALL(codec_video_slots, set_code_type)
};

// The handle combines the slot table with the typed calls from codec_video_ix and the generic
// object calls from object_ix.
class codec_video_r : public kit_handle_t<codec_video_r, codec_video_slots, false, lookup_mode::now>,
                      public codec_video_ix<codec_video_r, object_ix<codec_video_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.codec.video";
    // This is the same function the other four classes call.
    static void ensure_registered() { register_codec_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// ----- audio codec -----

struct codec_audio_slots {
    uint32_t (*init)(void* self);
    void (*clean)(void* self);
    // pcm_size is a pointer so that the callee can report a size back; rate is passed with each
    // call.
    uint32_t (*decode)(void* self, void* pcm, int* pcm_size, const void* payload, int length, int rate);
    // The encoded bytes go to out, and their size to out_size.
    uint32_t (*encode)(void* self, void* out, int* out_size, const void* pcm, int pcm_length, int rate);
    void (*set_code_type)(void* self, EAudioCodeType type);
};

template <class H, class Base>
struct codec_audio_ix : Base {
    KIT_MEDIA_CALL(codec_audio_slots, init)
    KIT_MEDIA_CALL(codec_audio_slots, clean)
    KIT_MEDIA_CALL(codec_audio_slots, decode)
    KIT_MEDIA_CALL(codec_audio_slots, encode)
    KIT_MEDIA_CALL(codec_audio_slots, set_code_type)
};

class codec_audio_r : public kit_handle_t<codec_audio_r, codec_audio_slots, false, lookup_mode::now>,
                      public codec_audio_ix<codec_audio_r, object_ix<codec_audio_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.codec.audio";
    static void ensure_registered() { register_codec_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// ----- objects that are registered but do nothing -----

struct video_player_slots {
    // These slots return int, not the uint32_t result codes above.
    int (*init)(void* self);
    int (*uninit)(void* self);
    void (*start)(void* self);
    void (*stop)(void* self);
    void (*insert_frame)(void* self, const char* data, int length);
    int (*get_buffer_size)(void* self);
    void (*set_wnd)(void* self, void* window);
    // The three parameters are unnamed integers; callers go by position.
    void (*set_image_param)(void* self, int a, int b, int c);
};

template <class H, class Base>
struct video_player_ix : Base {
    KIT_MEDIA_CALL(video_player_slots, init)
    KIT_MEDIA_CALL(video_player_slots, uninit)
    KIT_MEDIA_CALL(video_player_slots, start)
    KIT_MEDIA_CALL(video_player_slots, stop)
    KIT_MEDIA_CALL(video_player_slots, insert_frame)
    KIT_MEDIA_CALL(video_player_slots, get_buffer_size)
    KIT_MEDIA_CALL(video_player_slots, set_wnd)
    KIT_MEDIA_CALL(video_player_slots, set_image_param)
};

class video_player_r : public kit_handle_t<video_player_r, video_player_slots, false, lookup_mode::now>,
                       public video_player_ix<video_player_r, object_ix<video_player_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.codec.video_player";
    static void ensure_registered() { register_codec_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

struct audio_collector_slots {
    // init takes five unnamed integers.
    int (*init)(void* self, int a, int b, int c, int d, int e);
    // Only needs callback_m by pointer, which the forward declaration allows.
    void (*set_audio_data_cb)(void* self, callback_m* cb);
    int (*start)(void* self);
    int (*stop)(void* self);
};

template <class H, class Base>
struct audio_collector_ix : Base {
    KIT_MEDIA_CALL(audio_collector_slots, init)
    KIT_MEDIA_CALL(audio_collector_slots, set_audio_data_cb)
    KIT_MEDIA_CALL(audio_collector_slots, start)
    KIT_MEDIA_CALL(audio_collector_slots, stop)
};

class audio_collector_r : public kit_handle_t<audio_collector_r, audio_collector_slots, false, lookup_mode::now>,
                          public audio_collector_ix<audio_collector_r, object_ix<audio_collector_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.codec.audio_collector";
    static void ensure_registered() { register_codec_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

struct audio_player_slots {
    // The first argument after self is an untyped pointer.
    int (*init)(void* self, void* a, int b, int c, int d, int e);
    void (*start)(void* self);
    void (*stop)(void* self);
    void (*insert_frame)(void* self, const char* data, int length);
};

template <class H, class Base>
struct audio_player_ix : Base {
    KIT_MEDIA_CALL(audio_player_slots, init)
    KIT_MEDIA_CALL(audio_player_slots, start)
    KIT_MEDIA_CALL(audio_player_slots, stop)
    KIT_MEDIA_CALL(audio_player_slots, insert_frame)
};

class audio_player_r : public kit_handle_t<audio_player_r, audio_player_slots, false, lookup_mode::now>,
                       public audio_player_ix<audio_player_r, object_ix<audio_player_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.codec.audio_player";
    static void ensure_registered() { register_codec_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};
