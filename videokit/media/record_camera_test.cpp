// The camera peer's H.264 stream through a recording and back: the video
// extracted by the reader decodes with the ffmpeg command exactly as the
// source does.
#include <gtest/gtest.h>

#include <memory>

#include "media_fixtures.h"
#include "peers_camera/camera_peer.h"
#include "videokit_media/recording.h"

namespace {

using namespace media_test;

// Looks for a start code 00 00 01 followed by a NAL header whose low five bits are 5, an H.264 IDR
// slice. A four-byte start code matches through its last three bytes.
bool has_idr(const std::string& au) {
    for (size_t i = 0; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 5) return true;
    return false;
}

TEST(CameraRecording, ExtractedVideoDecodesLikeTheSource) {
    if (!have_command("ffmpeg")) GTEST_SKIP() << "ffmpeg command not installed";
    peers::camera::CameraSettings cs;
    cs.video_width = 320;
    cs.video_height = 240;
    cs.video_frames = 30;
    peers::camera::CameraPeer peer(cs);
    // On failure, the peer's own error text is printed.
    ASSERT_TRUE(peer.start()) << peer.error();
    const std::vector<std::string> source = peer.video_frames();
    peer.stop();
    ASSERT_EQ(source.size(), 30u);

    temp_dir dir;
    _LOCAL_RECORD_PARAM_INL p{};
    std::snprintf(p.path, sizeof p.path, "%s", dir.file("cam.zrv").c_str());
    std::strcpy(p.text1, "Gate");
    local_record_r rec;
    ASSERT_TRUE(rec.x_new_instance());
    ASSERT_EQ(rec->init(p), 0u);
    // Video frames are 40 ms apart, and each audio record sits 20 ms after its video frame.
    const uint64_t start = 1700000000000ull;
    std::string source_stream;
    for (size_t i = 0; i < source.size(); ++i) {
        // As the device sends them: the frame header in front of the access
        // unit, key frames as type 0, the others as type 1, audio in between.
        PROTO_FRAME_DATA_ f{};
        f.head.media_kind = 1;
        f.head.stream_type = 1;
        f.head.frame_type = has_idr(source[i]) ? 0 : 1;
        f.head.time_ms = start + 40 * i;
        std::string bytes(16, '\0');
        // The record payload is the 16-byte frame header followed by the access unit, and the
        // length counts both.
        std::memcpy(bytes.data(), &f.head, 16);
        bytes += source[i];
        f.length = static_cast<uint32_t>(bytes.size());
        f.data = bytes.data();
        uint32_t seconds = 0;
        ASSERT_EQ(rec->record(&f, &seconds), 0u) << i;
        // Holds only the access units, which is exactly what extraction must return.
        source_stream += source[i];

        // The audio payload is filler bytes; only the record count is checked later.
        std::string audio(16 + 38, '\x5a');
        PROTO_FRAME_DATA_ a{};
        a.head.media_kind = 4;
        a.head.frame_type = 5;
        a.head.time_ms = start + 40 * i + 20;
        a.length = static_cast<uint32_t>(audio.size());
        a.data = audio.data();
        ASSERT_EQ(rec->record(&a, &seconds), 0u);
    }
    ASSERT_EQ(rec->uninit(), 0u);
    rec.release();

    playback_file_info_ info{};
    uint32_t error = 0;
    std::unique_ptr<playback_manage_t> reader(create_playback_manage(dir.file("cam.zrv").c_str(), &info, &error));
    ASSERT_NE(reader, nullptr) << std::hex << error;
    // The expected span runs from the first video record at start to the last audio record at
    // start + 40 * 29 + 20, which is 1180 ms.
    EXPECT_EQ(info.duration, 40u * 29 + 20);
    std::string extracted;
    size_t video = 0, audio = 0;
    playback_frame_info_ f{};
    while (reader->next_frame(&f, true)) {
        // Kinds 0 and 1 are video and kind 2 is audio. Every handed-out data block belongs to the
        // caller and is freed here.
        if (f.kind <= 1) {
            extracted.append(reinterpret_cast<const char*>(f.data), f.length);
            ++video;
        } else if (f.kind == 2) {
            ++audio;
        }
        kit::mem_free(f.data);
    }
    EXPECT_EQ(video, source.size());
    EXPECT_EQ(audio, source.size());
    // Byte equality also proves that the 16-byte frame headers were stripped.
    EXPECT_EQ(extracted, source_stream);

    write_all(dir.file("source.h264"), std::vector<uint8_t>(source_stream.begin(), source_stream.end()));
    write_all(dir.file("extracted.h264"), std::vector<uint8_t>(extracted.begin(), extracted.end()));
    auto md5_of = [&](const std::string& name) {
        const std::string out = dir.file(name + ".md5");
        // ffmpeg decodes to raw yuv420p and writes an MD5 over the frames, so two streams match
        // only if they decode to identical pictures.
        EXPECT_TRUE(run("ffmpeg -nostdin -y -threads 1 -i " + dir.file(name) + " -f rawvideo -pix_fmt yuv420p -f md5 " + out));
        const auto bytes = read_all(out);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string frames_out = dir.file("frames.txt");
    // ffprobe decodes every frame to count them, so all 30 must survive the round trip.
    ASSERT_EQ(std::system(("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                           "-of csv=p=0 " + dir.file("extracted.h264") + " > " + frames_out).c_str()),
              0);
    const auto count = read_all(frames_out);
    EXPECT_EQ(std::stoi(std::string(count.begin(), count.end())), 30);
    const std::string want = md5_of("source.h264");
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(md5_of("extracted.h264"), want);
}

}  // namespace
