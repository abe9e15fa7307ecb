// bench_decode: decodes the same 720p and 1080p H.264 streams two ways in one run:
//   raw - libavcodec send/receive, one access unit per call, one thread;
//   kit - a codec_video_r decode into a fresh yuv_r per frame whose picture
//         record is read, as the decode entry of the C interface does.
// The streams are made by the ffmpeg command (testsrc2, libx264, B-frames).
// Printed: frames/s of each and kit/raw (the target is at least 0.9).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "videokit_media/codecs.h"

namespace {

using unit_list = std::vector<std::vector<uint8_t>>;
using clock_type = std::chrono::steady_clock;

unit_list make_stream(int w, int h, int frames) {
    const std::string path = "/tmp/pavo-bench-decode-" + std::to_string(w) + "x" + std::to_string(h) + ".h264";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                            std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) +
                            " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 50"
                            " -bsf:v h264_metadata=aud=insert -f h264 " + path;
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1F) == 9) starts.push_back(i);
    unit_list units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]), s.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

// Returns seconds; `pictures` counts the pictures produced.
double run_raw(const unit_list& units, int& pictures) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    pictures = 0;
    const auto t0 = clock_type::now();
    for (const auto& u : units) {
        pkt->data = const_cast<uint8_t*>(u.data());
        pkt->size = static_cast<int>(u.size());
        if (avcodec_send_packet(ctx, pkt) >= 0 && avcodec_receive_frame(ctx, frame) == 0) ++pictures;
    }
    const double s = std::chrono::duration<double>(clock_type::now() - t0).count();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return s;
}

double run_kit(const unit_list& units, int& pictures) {
    codec_video_r codec;
    codec.x_new_instance();
    codec->init();
    pictures = 0;
    uint64_t checksum = 0;
    const auto t0 = clock_type::now();
    for (const auto& u : units) {
        yuv_r pic;
        pic.x_new_instance();
        if (codec->decode(pic, u.data(), static_cast<int>(u.size())) == 0) {
            YUV_PICTURE p{};
            p.width = static_cast<uint32_t>(pic->width());
            p.height = static_cast<uint32_t>(pic->height());
            p.ystride = static_cast<uint32_t>(pic->ystripe());
            p.y = pic->ydata();
            checksum += p.y[0] + p.width;
            ++pictures;
        }
        pic.release();
    }
    const double s = std::chrono::duration<double>(clock_type::now() - t0).count();
    codec.release();
    if (checksum == 1) std::puts("");  // keeps the picture reads
    return s;
}

}  // namespace

int main() {
    struct size_case {
        const char* name;
        int w, h, frames;
    };
    int worst_ok = 1;
    for (const size_case& c : {size_case{"720p", 1280, 720, 150}, size_case{"1080p", 1920, 1080, 100}}) {
        const unit_list units = make_stream(c.w, c.h, c.frames);
        if (units.empty()) {
            std::fprintf(stderr, "could not make the %s stream (is the ffmpeg command installed?)\n", c.name);
            return 1;
        }
        // Alternate the two paths and keep each one's best of three runs.
        double raw = 1e9, kit = 1e9;
        int raw_pictures = 0, kit_pictures = 0;
        for (int round = 0; round < 3; ++round) {
            raw = std::min(raw, run_raw(units, raw_pictures));
            kit = std::min(kit, run_kit(units, kit_pictures));
        }
        const double ratio = raw / kit;
        std::printf("%-6s %zu units  raw %7.1f fps (%d pictures)  kit %7.1f fps (%d pictures)  kit/raw %.3f\n", c.name,
                    units.size(), raw_pictures / raw, raw_pictures, kit_pictures / kit, kit_pictures, ratio);
        if (ratio < 0.9) worst_ok = 0;
    }
    return worst_ok ? 0 : 2;
}
