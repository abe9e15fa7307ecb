/*
 * Most kit entry points are recorded by name under a lock and return the code the test put in
 * `codes` for that name, or ZR_OK when it put none. Handles are the addresses of the fake's own
 * members; node handles are the entries of nodeHandles_, and a node is found again by its offset
 * from the start. Opening video or audio keeps the caller's callback and user pointer, so tests
 * can later deliver frames the way the kit would. Decoding is not recorded and is deterministic: a
 * video frame becomes a flat YUV 4:2:0 picture whose Y is the frame's last byte, audio becomes 320
 * bytes of that last byte, and encoding keeps every 20th byte.
 */
#include "FakeZrApi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace videotest {

// Node i's handle is &nodeHandles_[i].
FakeZrApi::FakeZrApi() : nodeHandles_(64) {}
FakeZrApi::~FakeZrApi() = default;

// The name is appended before the code is looked up, so failing calls are recorded too; lock_
// guards calls_ because entry points can be called from the player's threads while tests read.
uint32_t FakeZrApi::call(const std::string& name) {
    std::lock_guard lock(lock_);
    calls_.push_back(name);
    auto it = codes.find(name);
    return it == codes.end() ? ZR_OK : it->second;
}

// Returns a copy taken under the lock, so callers can go through it while calls go on.
std::vector<std::string> FakeZrApi::calls() const {
    std::lock_guard lock(lock_);
    return calls_;
}

// Keeps call order and repeats, so a name called twice shows up twice.
std::vector<std::string> FakeZrApi::callsAmong(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& c : calls())
        if (std::find(names.begin(), names.end(), c) != names.end()) out.push_back(c);
    return out;
}

int FakeZrApi::count(const std::string& name) const {
    const auto all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), name));
}

std::vector<std::vector<uint8_t>> FakeZrApi::talkPayloads() const {
    std::lock_guard lock(lock_);
    return talk_;
}

uint32_t FakeZrApi::zr_login(const _LOGIN_PARAM* param, void** session, char*, int) {
    lastLogin = *param;
    // Null strings are stored as empty.
    lastHost = param->host ? param->host : "";
    lastUser = param->user ? param->user : "";
    lastPassword = param->password ? param->password : "";
    const uint32_t code = call("zr_login");
    // Like the kit: a refusal leaves no session, a notice keeps one.
    if (code == ZR_OK || code == ZR_LOGIN_NOTICE || code == ZR_LOGIN_FALLBACK_REFUSED) *session = &session_;
    else *session = nullptr;
    return code;
}
uint32_t FakeZrApi::zr_logout(void*) { return call("zr_logout"); }
uint32_t FakeZrApi::zr_get_group_list(void*) { return call("zr_get_group_list"); }
uint32_t FakeZrApi::zr_get_transfer_info(void*) { return call("zr_get_transfer_info"); }
uint32_t FakeZrApi::zr_get_user_info(void*, _USER_INFO** out) {
    const uint32_t code = call("zr_get_user_info");
    user_.UseTransferService = useTransferService;
    *out = userInfoMissing ? nullptr : &user_;
    return code;
}
uint32_t FakeZrApi::zr_get_server_time(void*, int64_t* s) {
    *s = 0;
    return call("zr_get_server_time");
}
uint32_t FakeZrApi::zr_get_device_tree(void*, void** tree) {
    const uint32_t code = call("zr_get_device_tree");
    // The tree handle is set only on ZR_OK.
    if (code == ZR_OK) *tree = &tree_;
    return code;
}
uint32_t FakeZrApi::zr_get_tree_root(void*, void** node) {
    *node = &root_;
    return call("zr_get_tree_root");
}
uint32_t FakeZrApi::zr_get_device_count(void*, int* count) {
    *count = static_cast<int>(nodes.size());
    return call("zr_get_device_count");
}
uint32_t FakeZrApi::zr_get_device_at(void*, int index, void** node) {
    *node = index >= 0 && index < static_cast<int>(nodes.size()) ? &nodeHandles_[static_cast<size_t>(index)] : nullptr;
    return call("zr_get_device_at");
}
uint32_t FakeZrApi::zr_release_device_tree(void*) { return call("zr_release_device_tree"); }
uint32_t FakeZrApi::zr_get_node_type(void* node, int* type) {
    *type = nodes[static_cast<size_t>(static_cast<int*>(node) - nodeHandles_.data())].type;
    return call("zr_get_node_type");
}
uint32_t FakeZrApi::zr_get_node_name(void* node, char** name) {
    *name = nodes[static_cast<size_t>(static_cast<int*>(node) - nodeHandles_.data())].name.data();
    return call("zr_get_node_name");
}
uint32_t FakeZrApi::zr_get_node_online(void* node, bool* online) {
    *online = nodes[static_cast<size_t>(static_cast<int*>(node) - nodeHandles_.data())].online;
    return call("zr_get_node_online");
}
uint32_t FakeZrApi::zr_connect_node(void*, const _CONNECT_NODE_PARAM*, void** device) {
    const uint32_t code = call("zr_connect_node");
    *device = code == ZR_OK ? &device_ : nullptr;
    return code;
}
uint32_t FakeZrApi::zr_connect_device(const char*, uint16_t, const char*, const char*, const char*, int, void** d) {
    *d = &device_;
    return call("zr_connect_device");
}
uint32_t FakeZrApi::zr_disconnect_device(void*) { return call("zr_disconnect_device"); }
uint32_t FakeZrApi::zr_get_device_info(void*, _DEVICE_INFO* info) {
    const uint32_t code = call("zr_get_device_info");
    if (code != ZR_OK) return code;
    // total_channel and the channel_capacity pointers are written with memcpy at their offsets.
    // Each channel, up to ZR_MAX_CHANNELS, gets a zeroed capacity reporting audio type 2, 8000 Hz
    // and one channel; with zero channels only the total of 0 is written.
    const int32_t total = channels;
    std::memcpy(reinterpret_cast<char*>(info) + offsetof(_DEVICE_INFO, total_channel), &total, sizeof total);
    for (int i = 0; i < channels && i < ZR_MAX_CHANNELS; ++i) {
        auto* c = static_cast<_CHANNEL_CAPACITY*>(std::calloc(1, sizeof(_CHANNEL_CAPACITY)));
        c->audio_type = 2;
        c->audio_sample = 8000;
        c->audio_channels = 1;
        std::memcpy(reinterpret_cast<char*>(info) + offsetof(_DEVICE_INFO, channel_capacity) + i * sizeof(void*), &c,
                    sizeof c);
    }
    return code;
}
uint32_t FakeZrApi::zr_open_video(void*, const _OPEN_VIDEO_PARAM* param, void** video) {
    // The callback and user pointer are kept before the code is looked up, so even a failed open
    // leaves them set.
    videoCallback = param->callback;
    videoUser = param->user;
    *video = &video_;
    return call("zr_open_video");
}
uint32_t FakeZrApi::zr_start_video(void*, _OPEN_VIDEO_RES*) { return call("zr_start_video"); }
uint32_t FakeZrApi::zr_stop_video(void*) { return call("zr_stop_video"); }
uint32_t FakeZrApi::zr_close_video(void*) { return call("zr_close_video"); }
uint32_t FakeZrApi::zr_open_audio(void*, const _OPEN_AUDIO_PARAM* param, _OPEN_AUDIO_RES* res, void** audio) {
    audioCallback = param->callback;
    audioUser = param->user;
    *res = _OPEN_AUDIO_RES{0, 2, 8000, 1};
    *audio = &audio_;
    return call("zr_open_audio");
}
uint32_t FakeZrApi::zr_start_audio(void*) { return call("zr_start_audio"); }
uint32_t FakeZrApi::zr_stop_audio(void*) { return call("zr_stop_audio"); }
uint32_t FakeZrApi::zr_close_audio(void*) { return call("zr_close_audio"); }
uint32_t FakeZrApi::zr_open_talk(void*, const _OPEN_TALK_PARAM*, void** talk) {
    *talk = &talkHandle_;
    return call("zr_open_talk");
}
uint32_t FakeZrApi::zr_send_talk(void*, const _FRAME_DATA* frame) {
    {
        std::lock_guard lock(lock_);
        const auto* p = static_cast<const uint8_t*>(frame->data);
        // Records the first 16 bytes of the _FRAME_DATA record itself as the header, then `length`
        // payload bytes; this happens before the code lookup, so refused sends are still recorded.
        std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(frame), reinterpret_cast<const uint8_t*>(frame) + 16);
        bytes.insert(bytes.end(), p, p + frame->length);
        talk_.push_back(std::move(bytes));
    }
    return call("zr_send_talk");
}
uint32_t FakeZrApi::zr_check_talk(void*) { return call("zr_check_talk"); }
uint32_t FakeZrApi::zr_stop_talk(void*) { return call("zr_stop_talk"); }
uint32_t FakeZrApi::zr_close_talk(void*) { return call("zr_close_talk"); }
uint32_t FakeZrApi::zr_create_audio_codec(int, void** codec) {
    *codec = &codec_;
    return call("zr_create_audio_codec");
}
uint32_t FakeZrApi::zr_decode_audio(void*, void* pcm, int* pcmSize, const void* frame, int frameLength, int) {
    if (frameLength < 1) return 0x40300001u;
    // Always gives 320 bytes, each equal to the frame's last byte.
    std::memset(pcm, static_cast<const uint8_t*>(frame)[frameLength - 1], 320);
    *pcmSize = 320;
    return ZR_OK;  // not recorded: called per frame on the kit thread
}
uint32_t FakeZrApi::zr_encode_audio(void*, void* out, int* outSize, const void* pcm, int pcmLength, int) {
    // "Encoding" keeps every 20th byte: 16 bytes for a 320-byte buffer.
    const auto* in = static_cast<const uint8_t*>(pcm);
    int n = 0;
    // Stops at the capacity passed in *outSize; a 320-byte buffer keeps offsets 0, 20, …, 300,
    // which is 16 bytes.
    for (int i = 0; i < pcmLength && n < *outSize; i += 20) static_cast<uint8_t*>(out)[n++] = in[i];
    *outSize = n;
    return ZR_OK;
}
uint32_t FakeZrApi::zr_release_audio_codec(void*) { return call("zr_release_audio_codec"); }
uint32_t FakeZrApi::zr_create_video_decoder(int, void** decoder) {
    *decoder = &decoder_;
    return call("zr_create_video_decoder");
}
uint32_t FakeZrApi::zr_decode_video(void*, const void* data, int length, void** yuv) {
    if (length < 1) return ZR_DECODE_FAILED;
    const uint8_t y = static_cast<const uint8_t*>(data)[length - 1];
    // Y, U and V planes in one buffer of width × height × 3 / 2 bytes, all 128 so the chroma is
    // neutral; then the Y plane is set to the frame's last byte. For a 64 × 48 picture that is
    // 3072 Y bytes plus 768 each for U and V.
    planes_.assign(static_cast<size_t>(width_ * height_ * 3 / 2), 128);
    std::memset(planes_.data(), y, static_cast<size_t>(width_ * height_));
    *yuv = &yuv_;
    return ZR_OK;
}
uint32_t FakeZrApi::zr_get_yuv_picture(void*, YUV_PICTURE* p) {
    std::memset(p, 0, sizeof *p);
    p->width = static_cast<uint32_t>(width_);
    p->height = static_cast<uint32_t>(height_);
    // Y is a full-width row; U and V are half width. U starts after the Y plane and V a quarter
    // plane later; all point into planes_, which the next decode overwrites.
    p->ystride = static_cast<uint32_t>(width_);
    p->ustride = p->vstride = static_cast<uint32_t>(width_ / 2);
    p->y = planes_.data();
    p->u = planes_.data() + width_ * height_;
    p->v = p->u + width_ * height_ / 4;
    return ZR_OK;
}
uint32_t FakeZrApi::zr_release_yuv(void*) { return ZR_OK; }
uint32_t FakeZrApi::zr_release_video_decoder(void*) { return call("zr_release_video_decoder"); }

}  // namespace videotest
