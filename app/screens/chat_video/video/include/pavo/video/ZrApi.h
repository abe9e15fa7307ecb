// The video kit's C entries as the live-video screens call them. The screens
// hold one ZrApi and never call a zr_* function themselves, so tests hand in
// a fake that answers from a script and records the calls; realZrApi() is the
// kit itself. Codes, records and handle rules are the kit's (zr_api.h).
#pragma once

// The kit's C++ headers (reached through zr_api.h) use names that Qt defines
// as macros; they are lifted around the include so either may come first.
#include <pavo/foundation/QtKeywordsLifted.h>
#include <videokit_media/zr_api.h>
#include <pavo/foundation/QtKeywordsRestored.h>

#include <memory>

namespace video {

class ZrApi {
public:
    virtual ~ZrApi() = default;

    // Sign-in and device tree.
    virtual uint32_t zr_login(const _LOGIN_PARAM* param, void** session, char* text, int textSize) = 0;
    virtual uint32_t zr_logout(void* session) = 0;
    virtual uint32_t zr_get_group_list(void* session) = 0;
    virtual uint32_t zr_get_transfer_info(void* session) = 0;
    virtual uint32_t zr_get_user_info(void* session, _USER_INFO** out) = 0;
    virtual uint32_t zr_get_server_time(void* session, int64_t* seconds) = 0;
    virtual uint32_t zr_get_device_tree(void* session, void** tree) = 0;
    virtual uint32_t zr_get_tree_root(void* tree, void** node) = 0;
    virtual uint32_t zr_get_device_count(void* tree, int* count) = 0;
    virtual uint32_t zr_get_device_at(void* tree, int index, void** node) = 0;
    virtual uint32_t zr_release_device_tree(void* tree) = 0;
    virtual uint32_t zr_get_node_type(void* node, int* type) = 0;
    virtual uint32_t zr_get_node_name(void* node, char** name) = 0;
    virtual uint32_t zr_get_node_online(void* node, bool* online) = 0;

    // Device connection and streams.
    virtual uint32_t zr_connect_node(void* node, const _CONNECT_NODE_PARAM* param, void** device) = 0;
    virtual uint32_t zr_connect_device(const char* address, uint16_t port, const char* sn, const char* user,
                                       const char* password, int authType, void** device) = 0;
    virtual uint32_t zr_disconnect_device(void* device) = 0;
    virtual uint32_t zr_get_device_info(void* device, _DEVICE_INFO* info) = 0;
    virtual uint32_t zr_open_video(void* device, const _OPEN_VIDEO_PARAM* param, void** video) = 0;
    virtual uint32_t zr_start_video(void* video, _OPEN_VIDEO_RES* res) = 0;
    virtual uint32_t zr_stop_video(void* video) = 0;
    virtual uint32_t zr_close_video(void* video) = 0;
    virtual uint32_t zr_open_audio(void* device, const _OPEN_AUDIO_PARAM* param, _OPEN_AUDIO_RES* res,
                                   void** audio) = 0;
    virtual uint32_t zr_start_audio(void* audio) = 0;
    virtual uint32_t zr_stop_audio(void* audio) = 0;
    virtual uint32_t zr_close_audio(void* audio) = 0;
    virtual uint32_t zr_open_talk(void* device, const _OPEN_TALK_PARAM* param, void** talk) = 0;
    virtual uint32_t zr_send_talk(void* talk, const _FRAME_DATA* frame) = 0;
    virtual uint32_t zr_check_talk(void* talk) = 0;
    virtual uint32_t zr_stop_talk(void* talk) = 0;
    virtual uint32_t zr_close_talk(void* talk) = 0;

    // Codecs and pictures.
    virtual uint32_t zr_create_audio_codec(int type, void** codec) = 0;
    virtual uint32_t zr_decode_audio(void* codec, void* pcm, int* pcmSize, const void* frame, int frameLength,
                                     int rate) = 0;
    virtual uint32_t zr_encode_audio(void* codec, void* out, int* outSize, const void* pcm, int pcmLength,
                                     int rate) = 0;
    virtual uint32_t zr_release_audio_codec(void* codec) = 0;
    virtual uint32_t zr_create_video_decoder(int type, void** decoder) = 0;
    virtual uint32_t zr_decode_video(void* decoder, const void* data, int length, void** yuv) = 0;
    virtual uint32_t zr_get_yuv_picture(void* yuv, YUV_PICTURE* picture) = 0;
    virtual uint32_t zr_release_yuv(void* yuv) = 0;
    virtual uint32_t zr_release_video_decoder(void* decoder) = 0;
};

// The kit's own entries; the kit is started (kit_setup) on first use.
std::shared_ptr<ZrApi> realZrApi();

}  // namespace video
