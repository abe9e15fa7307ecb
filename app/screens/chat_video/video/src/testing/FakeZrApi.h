// A scripted stand-in for the kit's entries: a device tree of named nodes,
// codes to answer per entry, and a record of every call in order. Video
// "decoding" turns a frame into a flat picture whose Y value is the frame's
// last byte; audio "decoding" gives 320 bytes of the frame's last byte.
#pragma once

#include "pavo/video/ZrApi.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace videotest {

// Scripted implementation of video::ZrApi for tests. Public fields set before use shape the
// answers: nodes forms the device tree and codes picks the code each entry answers. Every entry
// goes through the private call(), and the record it keeps is read back through calls(),
// callsAmong(), count() and talkPayloads(). session() and nodeAt(i) give the addresses of private
// ints that serve as handles, so a test can compare them with what the code under test passes in.
// The frame callbacks and their user pointers are public, so a test can also call them directly
// with a frame.
class FakeZrApi : public video::ZrApi {
public:
    // One scripted device-tree node; a node left with its defaults has type 1 and is online.
    struct Node {
        std::string name;
        int type = 1;
        bool online = true;
    };

    FakeZrApi();
    ~FakeZrApi() override;

    // Script.
    std::vector<Node> nodes;
    std::map<std::string, uint32_t> codes;  // entry name -> code answered
    int32_t useTransferService = 0;
    bool userInfoMissing = false;
    int channels = 1;

    // Record.
    std::vector<std::string> calls() const;
    // Returns a copy, as calls() and talkPayloads() do, so a result stays valid while the record
    // keeps growing.
    std::vector<std::string> callsAmong(const std::vector<std::string>& names) const;
    int count(const std::string& name) const;
    std::vector<std::vector<uint8_t>> talkPayloads() const;
    _LOGIN_PARAM lastLogin{};
    std::string lastUser, lastPassword, lastHost;
    zr_frame_fn videoCallback = nullptr;
    void* videoUser = nullptr;
    zr_frame_fn audioCallback = nullptr;
    void* audioUser = nullptr;
    void* session() { return &session_; }
    // i must be below the number of node handles, since operator[] does no range check; the
    // pointer is no longer valid if nodeHandles_ reallocates.
    void* nodeAt(size_t i) { return &nodeHandles_[i]; }

    uint32_t zr_login(const _LOGIN_PARAM* param, void** session, char* text, int textSize) override;
    uint32_t zr_logout(void* session) override;
    uint32_t zr_get_group_list(void* session) override;
    uint32_t zr_get_transfer_info(void* session) override;
    uint32_t zr_get_user_info(void* session, _USER_INFO** out) override;
    uint32_t zr_get_server_time(void* session, int64_t* seconds) override;
    uint32_t zr_get_device_tree(void* session, void** tree) override;
    uint32_t zr_get_tree_root(void* tree, void** node) override;
    uint32_t zr_get_device_count(void* tree, int* count) override;
    uint32_t zr_get_device_at(void* tree, int index, void** node) override;
    uint32_t zr_release_device_tree(void* tree) override;
    uint32_t zr_get_node_type(void* node, int* type) override;
    uint32_t zr_get_node_name(void* node, char** name) override;
    uint32_t zr_get_node_online(void* node, bool* online) override;
    uint32_t zr_connect_node(void* node, const _CONNECT_NODE_PARAM* param, void** device) override;
    uint32_t zr_connect_device(const char*, uint16_t, const char*, const char*, const char*, int, void**) override;
    uint32_t zr_disconnect_device(void* device) override;
    uint32_t zr_get_device_info(void* device, _DEVICE_INFO* info) override;
    uint32_t zr_open_video(void* device, const _OPEN_VIDEO_PARAM* param, void** video) override;
    uint32_t zr_start_video(void* video, _OPEN_VIDEO_RES* res) override;
    uint32_t zr_stop_video(void* video) override;
    uint32_t zr_close_video(void* video) override;
    uint32_t zr_open_audio(void* device, const _OPEN_AUDIO_PARAM* param, _OPEN_AUDIO_RES* res, void** audio) override;
    uint32_t zr_start_audio(void* audio) override;
    uint32_t zr_stop_audio(void* audio) override;
    uint32_t zr_close_audio(void* audio) override;
    uint32_t zr_open_talk(void* device, const _OPEN_TALK_PARAM* param, void** talk) override;
    uint32_t zr_send_talk(void* talk, const _FRAME_DATA* frame) override;
    uint32_t zr_check_talk(void* talk) override;
    uint32_t zr_stop_talk(void* talk) override;
    uint32_t zr_close_talk(void* talk) override;
    uint32_t zr_create_audio_codec(int type, void** codec) override;
    uint32_t zr_decode_audio(void* codec, void* pcm, int* pcmSize, const void* frame, int frameLength, int rate) override;
    uint32_t zr_encode_audio(void* codec, void* out, int* outSize, const void* pcm, int pcmLength, int rate) override;
    uint32_t zr_release_audio_codec(void* codec) override;
    uint32_t zr_create_video_decoder(int type, void** decoder) override;
    uint32_t zr_decode_video(void* decoder, const void* data, int length, void** yuv) override;
    uint32_t zr_get_yuv_picture(void* yuv, YUV_PICTURE* picture) override;
    uint32_t zr_release_yuv(void* yuv) override;
    uint32_t zr_release_video_decoder(void* decoder) override;

private:
    uint32_t call(const std::string& name);
    // Mutable so that the const readers can lock it too.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::vector<std::vector<uint8_t>> talk_;
    // Distinct members have distinct addresses, so pointers to them can stand for different kinds
    // of handle without clashing.
    int session_ = 0, tree_ = 0, root_ = 0, device_ = 0, video_ = 0, audio_ = 0, talkHandle_ = 0, codec_ = 0,
        decoder_ = 0, yuv_ = 0;
    std::vector<int> nodeHandles_;
    _USER_INFO user_{};
    std::vector<uint8_t> planes_;
    // The decoded picture's size, 64 by 48 by default; at one byte per sample, its Y plane is 64 ×
    // 48 = 3072 bytes.
    int width_ = 64, height_ = 48;
};

}  // namespace videotest
