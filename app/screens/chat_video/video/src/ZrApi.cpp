/*
 * Puts the video kit's C entry points behind the ZrApi interface, so screens reach the kit through
 * a shared object that tests can swap for a fake. KitZrApi passes straight through: each override
 * hands its arguments to the global function of the same name and returns that function's uint32_t
 * status untouched. Handle lifetimes, out-parameters and error codes therefore follow the kit's
 * own rules. realZrApi hands out one process-wide instance, and building that instance runs the
 * kit's one-time setup, so the kit is set up before any call goes through the wrapper.
 */
#include "pavo/video/ZrApi.h"

#include <videokit_runtime/kit_setup.h>

#include <mutex>

namespace video {
namespace {

// Each entry forwards to the kit's function of the same name.
class KitZrApi : public ZrApi {
public:
    // std::call_once runs kit_setup at most once per process, however many KitZrApi objects are
    // built and from however many threads. If kit_setup throws, the flag stays unset and the next
    // construction tries again.
    KitZrApi() {
        static std::once_flag started;
        std::call_once(started, [] { kit_setup(); });
    }

    // The leading :: picks the kit's global function rather than this member of the same name,
    // which would otherwise call itself without end.
    uint32_t zr_login(const _LOGIN_PARAM* p, void** s, char* t, int n) override { return ::zr_login(p, s, t, n); }
    uint32_t zr_logout(void* s) override { return ::zr_logout(s); }
    uint32_t zr_get_group_list(void* s) override { return ::zr_get_group_list(s); }
    uint32_t zr_get_transfer_info(void* s) override { return ::zr_get_transfer_info(s); }
    uint32_t zr_get_user_info(void* s, _USER_INFO** o) override { return ::zr_get_user_info(s, o); }
    uint32_t zr_get_server_time(void* s, int64_t* o) override { return ::zr_get_server_time(s, o); }
    uint32_t zr_get_device_tree(void* s, void** o) override { return ::zr_get_device_tree(s, o); }
    uint32_t zr_get_tree_root(void* t, void** o) override { return ::zr_get_tree_root(t, o); }
    uint32_t zr_get_device_count(void* t, int* o) override { return ::zr_get_device_count(t, o); }
    uint32_t zr_get_device_at(void* t, int i, void** o) override { return ::zr_get_device_at(t, i, o); }
    uint32_t zr_release_device_tree(void* t) override { return ::zr_release_device_tree(t); }
    uint32_t zr_get_node_type(void* n, int* o) override { return ::zr_get_node_type(n, o); }
    uint32_t zr_get_node_name(void* n, char** o) override { return ::zr_get_node_name(n, o); }
    uint32_t zr_get_node_online(void* n, bool* o) override { return ::zr_get_node_online(n, o); }

    uint32_t zr_connect_node(void* n, const _CONNECT_NODE_PARAM* p, void** d) override {
        return ::zr_connect_node(n, p, d);
    }
    uint32_t zr_connect_device(const char* a, uint16_t port, const char* sn, const char* u, const char* pw, int auth,
                               void** d) override {
        return ::zr_connect_device(a, port, sn, u, pw, auth, d);
    }
    uint32_t zr_disconnect_device(void* d) override { return ::zr_disconnect_device(d); }
    uint32_t zr_get_device_info(void* d, _DEVICE_INFO* i) override { return ::zr_get_device_info(d, i); }
    uint32_t zr_open_video(void* d, const _OPEN_VIDEO_PARAM* p, void** v) override { return ::zr_open_video(d, p, v); }
    uint32_t zr_start_video(void* v, _OPEN_VIDEO_RES* r) override { return ::zr_start_video(v, r); }
    uint32_t zr_stop_video(void* v) override { return ::zr_stop_video(v); }
    uint32_t zr_close_video(void* v) override { return ::zr_close_video(v); }
    uint32_t zr_open_audio(void* d, const _OPEN_AUDIO_PARAM* p, _OPEN_AUDIO_RES* r, void** a) override {
        return ::zr_open_audio(d, p, r, a);
    }
    uint32_t zr_start_audio(void* a) override { return ::zr_start_audio(a); }
    uint32_t zr_stop_audio(void* a) override { return ::zr_stop_audio(a); }
    uint32_t zr_close_audio(void* a) override { return ::zr_close_audio(a); }
    uint32_t zr_open_talk(void* d, const _OPEN_TALK_PARAM* p, void** t) override { return ::zr_open_talk(d, p, t); }
    uint32_t zr_send_talk(void* t, const _FRAME_DATA* f) override { return ::zr_send_talk(t, f); }
    uint32_t zr_check_talk(void* t) override { return ::zr_check_talk(t); }
    uint32_t zr_stop_talk(void* t) override { return ::zr_stop_talk(t); }
    uint32_t zr_close_talk(void* t) override { return ::zr_close_talk(t); }

    uint32_t zr_create_audio_codec(int type, void** c) override { return ::zr_create_audio_codec(type, c); }
    uint32_t zr_decode_audio(void* c, void* pcm, int* n, const void* f, int len, int rate) override {
        return ::zr_decode_audio(c, pcm, n, f, len, rate);
    }
    uint32_t zr_encode_audio(void* c, void* out, int* n, const void* pcm, int len, int rate) override {
        return ::zr_encode_audio(c, out, n, pcm, len, rate);
    }
    uint32_t zr_release_audio_codec(void* c) override { return ::zr_release_audio_codec(c); }
    uint32_t zr_create_video_decoder(int type, void** d) override { return ::zr_create_video_decoder(type, d); }
    uint32_t zr_decode_video(void* d, const void* data, int len, void** y) override {
        return ::zr_decode_video(d, data, len, y);
    }
    uint32_t zr_get_yuv_picture(void* y, YUV_PICTURE* p) override { return ::zr_get_yuv_picture(y, p); }
    uint32_t zr_release_yuv(void* y) override { return ::zr_release_yuv(y); }
    uint32_t zr_release_video_decoder(void* d) override { return ::zr_release_video_decoder(d); }
};

}  // namespace

// The function-local static is built on the first call, which C++11 makes safe across threads, and
// every later call returns a copy of the same shared_ptr. The kit setup in the constructor
// therefore runs on that first call. The object lives until static destruction at program exit,
// even when no caller holds it.
std::shared_ptr<ZrApi> realZrApi() {
    static std::shared_ptr<ZrApi> kit = std::make_shared<KitZrApi>();
    return kit;
}

}  // namespace video
