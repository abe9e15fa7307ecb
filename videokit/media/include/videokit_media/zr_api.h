/* The video kit's C boundary: sign-in and device tree, device connection and
 * live streams, codecs and pictures.
 *
 * Conventions shared by every entry:
 *  - each returns an unsigned 32-bit code: 0 success, ZR_ERR_ARGUMENT (a
 *    NULL or out-of-range argument, or a kit object that could not be made),
 *    ZR_ERR_EMPTY (the handle is valid but its object was already released),
 *    ZR_ERR_RESULT (a result object could not be made), otherwise the kit's
 *    own code with its top four bits cleared; exceptions are named below;
 *  - handles are small records holding one kit object; an entry that ends an
 *    object's life empties the handle but never frees the record, so a late
 *    call with it answers ZR_ERR_EMPTY instead of touching freed memory;
 *  - entries that talk to the platform or a device block the calling thread
 *    until the kit answers; time limits come from below (the web-service
 *    transport, the device command check), never from the entry. Do not call
 *    them from inside a frame callback.
 *  - text outputs are copied bounded and terminated.
 * The device tree is read without its lock: callers walk it only between
 * list refreshes, from one thread at a time.
 */
#ifndef VIDEOKIT_MEDIA_ZR_API_H
#define VIDEOKIT_MEDIA_ZR_API_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#include "videokit_media/pictures.h" /* YUV_PICTURE */
extern "C" {
#endif

#define ZR_OK 0u
#define ZR_ERR_ARGUMENT 0x1000003u
#define ZR_ERR_RESULT 0x1000002u
#define ZR_ERR_EMPTY 0xFFFFFFFFu
#define ZR_LOGIN_NOTICE 14u            /* sign-in accepted with a notice (text filled) */
#define ZR_LOGIN_FALLBACK_REFUSED 0x700003u
#define ZR_LOGIN_REFUSED 0x800003u       /* refused without a code of its own */
#define ZR_DECODE_FAILED 0x300005u     /* zr_decode_video: any decoder failure */
#define ZR_MAX_CHANNELS 20

/* ----- records ----- */

#pragma pack(push, 1)
typedef struct _LOGIN_PARAM {
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
    const char* os;
    const char* device;
    const char* version;
    uint32_t keep_time;
} _LOGIN_PARAM;

/* The session's user record (owned by the session). */
typedef struct _USER_INFO {
    int32_t ID;
    char* Name;
    char* NickName;
    char* Tel;
    char* Mobile;
    char* Address;
    char* RegDate;
    char* LastLoginDate;
    char* Email;
    uint8_t EmailValid;
    int32_t Actor;
    char* Role1;
    char* Role2;
    uint8_t UseAlarmService;
    int32_t UseTransferService;
} _USER_INFO;

typedef struct _CHANNEL_CAPACITY _CHANNEL_CAPACITY;

/* Device description. Texts are terminated inside their fields. One block per
 * channel the device describes, at most ZR_MAX_CHANNELS, each freed by the
 * caller with free(); total_channel is the number of blocks handed out, so a
 * loop up to it never reads past the table. Other slots are left as passed. */
typedef struct _DEVICE_INFO {
    char dev_name[260];
    char dev_type[64];
    char sn[14];
    int32_t total_channel;
    int32_t alram_in_count;
    int32_t alarm_out_count;
    int32_t sensor_count;
    _CHANNEL_CAPACITY* channel_capacity[ZR_MAX_CHANNELS];
} _DEVICE_INFO;
#pragma pack(pop)

struct _CHANNEL_CAPACITY {
    char channel_name[260];
    char video_name[260];
    bool video;
    bool audio;
    bool talk;
    bool ptz;
    int32_t audio_type;
    int32_t audio_sample;
    int32_t audio_channels;
};

typedef struct _CONNECT_NODE_PARAM {
    int32_t auth_type;
    int32_t connect_param; /* connection policy, stored as given */
    int32_t method_mask;   /* 1 direct, 2 NAT traversal, 4 relay; 0 means all */
} _CONNECT_NODE_PARAM;

#pragma pack(push, 4)
/* One media frame: the 16-byte frame header, the length and the data. Frames
 * handed to a callback start with a copy of the header and their length counts
 * it; for talk-back frames the length is that of the payload alone. */
typedef struct _FRAME_DATA {
    uint16_t channel;
    uint16_t media_kind; /* 1 video, 4 audio */
    uint16_t stream_type;
    uint16_t frame_type;
    uint64_t ms;
    uint32_t length;
    void* data;
} _FRAME_DATA;

/* Frame function: called on a kit thread, once per frame; a NULL frame
 * reports a broken stream with the error in status. */
typedef void (*zr_frame_fn)(void* user, _FRAME_DATA* frame, unsigned status);

typedef struct _OPEN_VIDEO_PARAM {
    int32_t channel;
    int32_t stream_type;
    int32_t video_type;
    zr_frame_fn callback;
    void* reserved; /* must be NULL for frames to be delivered */
    void* user;
} _OPEN_VIDEO_PARAM;

typedef struct _OPEN_VIDEO_RES {
    uint32_t channel;
    int32_t encode_type;
    int32_t image_width;
    int32_t image_height;
    int32_t fps;
    int64_t basetime; /* not written */
} _OPEN_VIDEO_RES;

typedef struct _OPEN_AUDIO_PARAM {
    int32_t channel;
    zr_frame_fn callback;
    void* user;
} _OPEN_AUDIO_PARAM;
#pragma pack(pop)

typedef struct _OPEN_AUDIO_RES {
    uint32_t channel;
    int32_t audio_type;
    int32_t sample_rate;
    int32_t audio_channels;
} _OPEN_AUDIO_RES;

typedef struct _OPEN_TALK_PARAM {
    int32_t channel;
    int32_t audio_type;
    int32_t sample_rate;
    int32_t audio_channels;
} _OPEN_TALK_PARAM;

#ifndef __cplusplus
#pragma pack(push, 4)
typedef struct YUV_PICTURE {
    uint32_t width;
    uint32_t height;
    uint32_t ystride;
    uint32_t ustride;
    uint32_t vstride;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
} YUV_PICTURE;
#pragma pack(pop)
#endif

/* ----- sign-in and device tree ----- */

/* 0, ZR_LOGIN_NOTICE (text filled, session kept), ZR_LOGIN_FALLBACK_REFUSED
 * (session kept: sign it out), or the refusal's code with the platform's text
 * and *session_out NULL. A refusal that carries code 0 answers
 * ZR_LOGIN_REFUSED, never 0. */
uint32_t zr_login(const _LOGIN_PARAM* param, void** session_out, char* text, int text_size);
uint32_t zr_logout(void* session);
uint32_t zr_get_group_list(void* session);
uint32_t zr_get_transfer_info(void* session);
uint32_t zr_get_user_info(void* session, _USER_INFO** out);
uint32_t zr_get_server_time(void* session, int64_t* seconds_out);
uint32_t zr_get_device_tree(void* session, void** tree_out);
uint32_t zr_get_tree_root(void* tree, void** node_out);
uint32_t zr_get_device_count(void* tree, int* count_out);
uint32_t zr_get_device_at(void* tree, int index, void** node_out);
uint32_t zr_release_device_tree(void* tree);
uint32_t zr_get_node_type(void* node, int* type_out);
uint32_t zr_get_node_name(void* node, char** name_out);
uint32_t zr_get_node_online(void* node, bool* online_out);

/* ----- device connection and streams ----- */

uint32_t zr_connect_node(void* node, const _CONNECT_NODE_PARAM* param, void** device_out);
uint32_t zr_connect_node_ex(void* node, void** device_out, int auth_type, int connect_param, int method_mask,
                            const char* web_url, const char* user_name);
uint32_t zr_connect_device(const char* address, uint16_t port, const char* sn, const char* user,
                           const char* password, int auth_type, void** device_out);
uint32_t zr_disconnect_device(void* device);
uint32_t zr_get_device_info(void* device, _DEVICE_INFO* info);
uint32_t zr_open_video(void* device, const _OPEN_VIDEO_PARAM* param, void** video_out);
uint32_t zr_start_video(void* video, _OPEN_VIDEO_RES* res);
uint32_t zr_stop_video(void* video);
uint32_t zr_close_video(void* video);
uint32_t zr_open_audio(void* device, const _OPEN_AUDIO_PARAM* param, _OPEN_AUDIO_RES* res, void** audio_out);
uint32_t zr_start_audio(void* audio);
uint32_t zr_stop_audio(void* audio);
uint32_t zr_close_audio(void* audio);
uint32_t zr_open_talk(void* device, const _OPEN_TALK_PARAM* param, void** talk_out);
/* Only length and data are read: the frame header sent in front of the payload
 * is built here (channel 0, audio, current time), never taken from the caller. */
uint32_t zr_send_talk(void* talk, const _FRAME_DATA* frame);
uint32_t zr_check_talk(void* talk); /* NULL: ZR_ERR_RESULT */
uint32_t zr_stop_talk(void* talk);  /* NULL: ZR_ERR_RESULT */
uint32_t zr_close_talk(void* talk); /* NULL: ZR_ERR_RESULT */

/* ----- media (no entry waits; each runs on the caller's thread) ----- */

/* type 0 raw PCM, 2 Speex. The codec is not locked: serialise its calls. */
uint32_t zr_create_audio_codec(int type, void** codec_out);
/* frame: one whole frame as delivered, its 16-byte header included. Codec codes pass unmasked. */
uint32_t zr_decode_audio(void* codec, void* pcm, int* pcm_size, const void* frame, int frame_length, int rate);
uint32_t zr_encode_audio(void* codec, void* out, int* out_size, const void* pcm, int pcm_length, int rate);
uint32_t zr_release_audio_codec(void* codec);
/* type 1 or 2 (both H.264). */
uint32_t zr_create_video_decoder(int type, void** decoder_out);
/* The picture refers to the decoder's planes: valid until its next decode or release. */
uint32_t zr_decode_video(void* decoder, const void* data, int length, void** yuv_out);
uint32_t zr_get_yuv_picture(void* yuv, YUV_PICTURE* picture);
uint32_t zr_release_yuv(void* yuv);
uint32_t zr_release_video_decoder(void* decoder);

#ifdef __cplusplus
}

#include <string>

namespace zr {
// Settings of the C boundary (defaults from PAVO_DEVICE_GUEST_USER and
// PAVO_DEVICE_GUEST_PASSWORD): the credentials a device node without a login
// key is signed in with.
struct capi_settings_t {
    std::string guest_user = "guest";
    std::string guest_password;
};
capi_settings_t capi_settings();
void set_capi_settings(capi_settings_t settings);

// Splits a device address text: "scheme://host:port", "host:port" or a
// bracketed IPv6 host ("[::1]:port", with or without a scheme). The host is
// 1 to 49 characters without spaces, the port 1 to 65535 in decimal. False
// for anything else.
bool parse_device_uri(const char* text, std::string& host, uint16_t& port);
}  // namespace zr
#endif

#endif /* VIDEOKIT_MEDIA_ZR_API_H */
