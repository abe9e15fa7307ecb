// Media made by the camera peer: H.264 from a moving pattern, Speex audio,
// and decoding of the talk-back it receives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace peers::camera {

struct VideoFrame {
    std::string data;   // one Annex B access unit
    bool key = false;
};

// Encodes `count` frames of a moving pattern with libavcodec (libx264).
bool encode_pattern_video(int width, int height, int fps, int gop, int count,
                          std::vector<VideoFrame>& out, std::string& error);

// Splits an H.264 Annex B file into access units with libavcodec's parser, and
// reads the picture size from the first decodable frame. At most `max_frames`
// units are kept; the file must start with a key frame.
bool load_h264_file(const std::string& path, size_t max_frames, std::vector<VideoFrame>& out, int& width,
                    int& height, std::string& error);

// Encodes `count` 20 ms frames of a tone with Speex narrowband at 8000 Hz.
bool encode_tone_speex(int quality, int count, std::vector<std::string>& out, std::string& error);

class SpeexTalkDecoder {
public:
    SpeexTalkDecoder();
    ~SpeexTalkDecoder();
    SpeexTalkDecoder(const SpeexTalkDecoder&) = delete;
    SpeexTalkDecoder& operator=(const SpeexTalkDecoder&) = delete;
    // Decodes every Speex frame in the payload; returns the number of frames.
    int decode(const uint8_t* data, size_t size, std::vector<int16_t>& pcm);

private:
    void* state_ = nullptr;
};

}  // namespace peers::camera
