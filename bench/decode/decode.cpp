// ./pavo bench decode [--rounds N] [--smoke]
//
// Decodes the same 720p and 1080p H.264 streams two ways in one run:
//   raw - libavcodec send/receive, one access unit per call, one thread,
//         calling the library's own functions;
//   kit - a codec_video_r decode into a fresh yuv_r per frame whose picture
//         record is read, as the decode entry of the C interface does; the kit
//         calls FFmpeg through the forwarders that load it on first use, as
//         in the app.
// This program links the forwarders, not FFmpeg: the raw side opens libavcodec
// by the soname the forwarders open (the same library, loaded once) and looks
// its functions up itself. A check makes sure that the kit's calls land in the
// forwarders and the raw side's in the library, and that the program starts
// without libavcodec.
// The streams are made by the ffmpeg command (testsrc2, libx264, B-frames).
// Both decode on this thread and are timed with its CPU time; in every round
// the two decoders go through the stream together, taking turns unit by unit
// (the one that goes first alternates by unit and by round). Correctness:
// both give the same number of pictures in every pass, and the MD5 of all
// pictures' planes is the same both ways. Goal: the kit decodes at least 0.9
// times the raw rate. A short run (--smoke) decodes 8 frames of each size.
#include <dlfcn.h>
#include <unistd.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "bench_harness.h"
#include "pavo/digest/md5.h"
#include "pavo/ffmpeg_lazy/ffmpeg_lazy.h"
#include "videokit_media/codecs.h"

namespace {

using unit_list = std::vector<std::vector<uint8_t>>;

unit_list make_stream(int w, int h, int frames) {
    // A file of this run's own: another run may make its streams at the same time.
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pavo-bench-decode-XXXXXX.h264";
    const int fd = ::mkstemps(path.data(), 5);
    if (fd < 0) return {};
    ::close(fd);
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                            std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) +
                            " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 50"
                            " -bsf:v h264_metadata=aud=insert -f h264 " + path;
    if (std::system(cmd.c_str()) != 0) {
        std::remove(path.c_str());
        return {};
    }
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

// One picture's planes, row by row (the visible width of each plane).
void addPicture(pavo::digest::Md5& md5, int w, int h, const uint8_t* const planes[3], const int strides[3]) {
    for (int p = 0; p < 3; ++p) {
        const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
        for (int r = 0; r < ph; ++r) md5.update(planes[p] + static_cast<ptrdiff_t>(r) * strides[p], static_cast<size_t>(pw));
    }
}

// The libavcodec and libavutil functions the raw side calls, looked up in the
// libraries themselves (the names in this program are the forwarders').
struct RawFfmpeg {
    decltype(&avcodec_find_decoder) find_decoder = nullptr;
    decltype(&avcodec_alloc_context3) alloc_context = nullptr;
    decltype(&avcodec_open2) open = nullptr;
    decltype(&avcodec_free_context) free_context = nullptr;
    decltype(&avcodec_send_packet) send_packet = nullptr;
    decltype(&avcodec_receive_frame) receive_frame = nullptr;
    decltype(&av_packet_alloc) packet_alloc = nullptr;
    decltype(&av_packet_free) packet_free = nullptr;
    decltype(&av_frame_alloc) frame_alloc = nullptr;
    decltype(&av_frame_free) frame_free = nullptr;
};

// Opens the libraries by the sonames the forwarders open, so both sides decode
// with the one copy of libavcodec loaded; a missing library or function ends the run.
RawFfmpeg openRawFfmpeg() {
    using pavo::ffmpeg_lazy::Library;
    using pavo::ffmpeg_lazy::libraryFileName;
    auto open = [](Library library) {
        const std::string name = libraryFileName(library);
        void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        bench::gate(handle != nullptr, "cannot open %s: %s", name.c_str(), dlerror());
        return handle;
    };
    void* avcodec = open(Library::AvCodec);
    void* avutil = open(Library::AvUtil);
    auto find = [](void* handle, const char* name, auto& function) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
        bench::gate(function != nullptr, "the library has no %s", name);
        return reinterpret_cast<void*>(function);
    };
    RawFfmpeg raw;
    find(avcodec, "avcodec_find_decoder", raw.find_decoder);
    find(avcodec, "avcodec_alloc_context3", raw.alloc_context);
    find(avcodec, "avcodec_open2", raw.open);
    find(avcodec, "avcodec_free_context", raw.free_context);
    const void* send = find(avcodec, "avcodec_send_packet", raw.send_packet);
    const void* receive = find(avcodec, "avcodec_receive_frame", raw.receive_frame);
    find(avcodec, "av_packet_alloc", raw.packet_alloc);
    find(avcodec, "av_packet_free", raw.packet_free);
    find(avutil, "av_frame_alloc", raw.frame_alloc);
    find(avutil, "av_frame_free", raw.frame_free);
    // The names this program (and so the kit) calls are the forwarders, not the library's functions.
    bench::gate(reinterpret_cast<const void*>(&avcodec_send_packet) != send &&
                    reinterpret_cast<const void*>(&avcodec_receive_frame) != receive,
                "the kit calls libavcodec directly, not through the forwarders");
    bench::gate(pavo::ffmpeg_lazy::unresolvedFunctions().empty(), "the forwarders cannot reach every function");
    return raw;
}

// Whether libavcodec is mapped into this process.
bool avcodecLoaded() {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("libavcodec") != std::string::npos;
}

const RawFfmpeg& rawFfmpeg() {
    static const RawFfmpeg raw = openRawFfmpeg();
    return raw;
}

// Raw libavcodec, one access unit per call.
class RawDecoder {
public:
    RawDecoder() : f_(rawFfmpeg()) {
        const AVCodec* codec = f_.find_decoder(AV_CODEC_ID_H264);
        ctx_ = f_.alloc_context(codec);
        f_.open(ctx_, codec, nullptr);
        frame_ = f_.frame_alloc();
        pkt_ = f_.packet_alloc();
    }
    ~RawDecoder() {
        f_.packet_free(&pkt_);
        f_.frame_free(&frame_);
        f_.free_context(&ctx_);
    }
    // True when the unit gave a picture; with `md5`, its planes are added.
    bool decode(const std::vector<uint8_t>& u, pavo::digest::Md5* md5) {
        pkt_->data = const_cast<uint8_t*>(u.data());
        pkt_->size = static_cast<int>(u.size());
        if (f_.send_packet(ctx_, pkt_) < 0 || f_.receive_frame(ctx_, frame_) != 0) return false;
        if (md5) {
            const uint8_t* planes[3] = {frame_->data[0], frame_->data[1], frame_->data[2]};
            const int strides[3] = {frame_->linesize[0], frame_->linesize[1], frame_->linesize[2]};
            addPicture(*md5, frame_->width, frame_->height, planes, strides);
        }
        return true;
    }

private:
    const RawFfmpeg& f_;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
};

// The kit: a codec_video_r decode into a fresh yuv_r per unit whose picture
// record is read, as the decode entry of the C interface does.
class KitDecoder {
public:
    KitDecoder() {
        codec_.x_new_instance();
        codec_->init();
    }
    ~KitDecoder() { codec_.release(); }
    bool decode(const std::vector<uint8_t>& u, pavo::digest::Md5* md5) {
        yuv_r pic;
        pic.x_new_instance();
        bool got = false;
        if (codec_->decode(pic, u.data(), static_cast<int>(u.size())) == 0) {
            YUV_PICTURE p{};
            p.width = static_cast<uint32_t>(pic->width());
            p.height = static_cast<uint32_t>(pic->height());
            p.ystride = static_cast<uint32_t>(pic->ystripe());
            p.y = pic->ydata();
            checksum_ += p.y[0] + p.width;
            got = true;
            if (md5) {
                const uint8_t* planes[3] = {pic->ydata(), pic->udata(), pic->vdata()};
                const int strides[3] = {pic->ystripe(), pic->ustripe(), pic->vstripe()};
                addPicture(*md5, pic->width(), pic->height(), planes, strides);
            }
        }
        pic.release();
        return got;
    }
    uint64_t checksum() const { return checksum_; }

private:
    codec_video_r codec_;
    uint64_t checksum_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);  // first: the kit's threads use OpenSSL to the end
    const bool smoke = bench::shortRunFrom(argc, argv);
    const int rounds = bench::roundsFrom(argc, argv);
    struct size_case {
        const char* name;
        int w, h, frames;
    };
    const int smokeFrames = 8;
    std::printf("decode: H.264 through the kit's video codec and picture objects (FFmpeg through the\n"
                "forwarders, as in the app) against raw libavcodec on the same access units; this thread's CPU\n"
                "time per picture, the two decoders taking turns unit by unit\n");
    // As the app, this program starts without FFmpeg: the forwarders load it on the first call.
    bench::gate(!avcodecLoaded(), "libavcodec is loaded at start: the program links FFmpeg, not the forwarders");
    rawFfmpeg();
    for (const size_case& c : {size_case{"720p", 1280, 720, smoke ? smokeFrames : 150},
                               size_case{"1080p", 1920, 1080, smoke ? smokeFrames : 100}}) {
        const unit_list units = make_stream(c.w, c.h, c.frames);
        bench::gate(!units.empty(), "could not make the %s stream (is the ffmpeg command installed?)", c.name);
        // The same pictures both ways, bit for bit.
        std::string rawDigest, kitDigest;
        int pictures = 0;
        {
            RawDecoder raw;
            KitDecoder kit;
            pavo::digest::Md5 rawMd5, kitMd5;
            int rawPictures = 0, kitPictures = 0;
            for (const auto& u : units) {
                rawPictures += raw.decode(u, &rawMd5);
                kitPictures += kit.decode(u, &kitMd5);
            }
            rawDigest = pavo::digest::toHex(rawMd5.finish());
            kitDigest = pavo::digest::toHex(kitMd5.finish());
            // The decoder holds back as many pictures as the stream reorders (no flush at the end).
            bench::gate(rawPictures == kitPictures && rawPictures >= c.frames - 4, "%s: %d and %d pictures from %d frames",
                        c.name, rawPictures, kitPictures, c.frames);
            bench::gate(rawDigest == kitDigest, "%s: the pictures' MD5 differ (raw %s, kit %s)", c.name,
                        rawDigest.c_str(), kitDigest.c_str());
            pictures = rawPictures;
        }
        bench::Comparison cmp;
        cmp.title = std::string(c.name) + ", " + std::to_string(units.size()) + " access units, pictures' MD5 " + rawDigest;
        cmp.baselineName = "raw libavcodec send/receive";
        cmp.subjectName = "codec_video_r::decode into yuv_r";
        cmp.ratioKind = bench::Ratio::SubjectSpeed;
        uint64_t sink = 0;
        for (int round = 0; round < rounds; ++round) {
            // Both decoders go through the stream together, unit by unit, the one that goes
            // first alternating by unit and by round: whatever else the machine does falls on
            // both alike.
            RawDecoder raw;
            KitDecoder kit;
            double rawCpu = 0, kitCpu = 0;
            int rawPictures = 0, kitPictures = 0;
            for (std::size_t i = 0; i < units.size(); ++i) {
                auto timeRaw = [&] {
                    const double t0 = bench::threadCpu();
                    rawPictures += raw.decode(units[i], nullptr);
                    rawCpu += bench::threadCpu() - t0;
                };
                auto timeKit = [&] {
                    const double t0 = bench::threadCpu();
                    kitPictures += kit.decode(units[i], nullptr);
                    kitCpu += bench::threadCpu() - t0;
                };
                if ((i + static_cast<std::size_t>(round)) % 2 == 0) {
                    timeRaw();
                    timeKit();
                } else {
                    timeKit();
                    timeRaw();
                }
            }
            bench::gate(rawPictures == pictures && kitPictures == pictures, "%s: %d and %d pictures, expected %d",
                        c.name, rawPictures, kitPictures, pictures);
            sink += kit.checksum();
            cmp.add(rawCpu / pictures, kitCpu / pictures);
        }
        const bench::Goal goal = bench::Goal::AtLeast(0.9);
        cmp.print(&goal);
        if (sink == 1) std::puts("");  // keeps the picture reads
    }
    std::printf("check: every pass gave the same pictures; kit and raw pictures have the same MD5\n");
    return bench::finish();
}
