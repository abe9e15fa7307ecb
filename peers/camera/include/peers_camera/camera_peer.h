// A simulated network camera speaking the device protocol on loopback.
//
// The peer keeps its own framing, XML and digest code so that a mistake in the
// client cannot hide behind a shared implementation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peers::camera {

// Compiled-in default of the six-letter login digest word (overridable by the
// PAVO_DEVICE_DIGEST_WORD environment variable, and per peer in its settings).
const char* default_digest_word();

struct ChannelInfo {
    std::string name = "Channel";
    bool video = true;
    bool audio = true;
    bool talk = true;
    bool ptz = false;
};

struct CameraSettings {
    std::string host = "127.0.0.1";
    uint16_t port = 0;                 // 0: a free port
    int protocol_version = 2;          // 1 or 2, announced in the login reply
    bool empty_login_reply = false;    // answer the login with a bare header (protocol 1)
    size_t login_reply_padding = 0;    // characters of an extra element in the login reply
    std::string digest_word;           // empty: default_digest_word()
    std::string user_name = "admin";
    std::string password = "pavo-camera";
    std::string login_key;             // when set, the key form of the login is accepted too
    std::string serial = "PAVOCAM000001";
    bool check_serial = true;

    std::string dev_name = "Pavo Camera";
    std::string dev_type = "PC-100";
    std::vector<ChannelInfo> channels = {ChannelInfo{"Gate"}, ChannelInfo{"Hall"}};
    std::optional<std::string> total_channel_text;  // sent instead of the real count when set

    // Video: an H.264 Annex B file (for example made with ffmpeg's -f h264), looped;
    // without one, frames made at start-up from a moving pattern.
    std::string video_file;
    int video_width = 160;
    int video_height = 96;
    int video_fps = 25;
    int video_gop = 10;
    int video_frames = 20;             // frames encoded once and looped
    int video_interval_ms = 40;        // 0: send frames back to back
    int64_t video_frame_limit = 0;     // frames per stream before it goes quiet (0: no limit)

    // Audio: Speex narrowband, 8000 Hz.
    int speex_quality = 8;
    int audio_frames_per_message = 1;  // Speex frames in one data message
    int audio_interval_ms = 20;
    std::vector<size_t> audio_payload_sizes;  // tests: send filler payloads of these sizes in turn
    int audio_type = 2;                // coding number announced in the open reply
};

struct ReceivedMessage {
    uint32_t code = 0;
    uint32_t length = 0;
    uint32_t status = 0;
    uint32_t serial = 0;
    std::string body;
};

struct CameraStats {
    int connections = 0;
    int closed_connections = 0;
    int logins_ok = 0;
    int logins_refused = 0;
    int heartbeats = 0;
    int heartbeats_answered = 0;
    int video_opens = 0;
    int video_closes = 0;
    int audio_opens = 0;
    int audio_closes = 0;
    int talk_opens = 0;
    int talk_closes = 0;
    int talk_frames = 0;
    int64_t video_frames_sent = 0;
    int64_t audio_frames_sent = 0;
    std::vector<int16_t> talk_pcm;      // decoded talk-back samples
    std::vector<ReceivedMessage> received;  // every message after login, in order
    std::vector<std::string> login_bodies;
};

class CameraPeer {
public:
    explicit CameraPeer(CameraSettings settings = {});
    ~CameraPeer();
    CameraPeer(const CameraPeer&) = delete;
    CameraPeer& operator=(const CameraPeer&) = delete;

    // Encodes the media and starts listening; false with a reason in error() on failure.
    bool start();
    void stop();
    uint16_t port() const;
    const std::string& error() const;
    const CameraSettings& settings() const;

    // Fault switches, effective at once for every connection.
    void set_silent(bool on);                    // answer nothing (heartbeats included)
    void set_heartbeat_status(uint32_t status);  // status of heartbeat replies
    void set_refuse_streams(uint32_t status);    // non-zero: open replies carry this status
    void set_reply_delay(std::chrono::milliseconds delay);
    void send_bad_header();                      // every connection gets a header with bits 30..24 set
    void close_mid_frame();                      // the next video frame stops half way and the link closes
    void drop_connections();                     // every logged-in connection is closed now
    void set_repeat_talk_replies(bool on);       // every talk-back open reply goes out twice
    void set_unanswered(uint32_t code);          // requests of this code (low 16 bits) get no answer; 0: none
    void set_split_writes(bool on);              // every write goes out one byte at a time
    void send_raw(const std::string& bytes);     // tests: raw bytes to every connection

    CameraStats stats() const;
    // Waits until pred(stats) holds or the timeout passes; returns the last result of pred.
    bool wait_for(const std::function<bool(const CameraStats&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The H.264 access units the peer loops over (for tests and benchmarks).
    const std::vector<std::string>& video_frames() const;

private:
    friend struct Session;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers::camera
