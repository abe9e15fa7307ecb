// Test helpers of the media library: a temporary folder, external commands,
// whole-file reads and the split of an Annex-B stream into access units.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace media_test {

class temp_dir {
public:
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pavo-media-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~temp_dir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    bool ok() const { return !path_.empty(); }

private:
    std::filesystem::path path_;
};

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline bool have_command(const char* name) { return run(std::string("command -v ") + name); }

inline std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_all(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Splits a stream written with an access-unit delimiter in front of every
// access unit (ffmpeg's h264_metadata=aud=insert) at those delimiters.
inline std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]), s.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

// Makes an Annex-B H.264 stream with ffmpeg's test source and libx264.
inline bool make_h264(const std::string& path, int w, int h, int frames, const std::string& x264_args) {
    return run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
               ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 " + x264_args +
               " -bsf:v h264_metadata=aud=insert -f h264 " + path);
}

// The reference pictures: ffmpeg's own single-threaded decode.
inline std::vector<uint8_t> reference_yuv(const std::string& stream, const std::string& out) {
    if (!run("ffmpeg -nostdin -y -threads 1 -i " + stream + " -f rawvideo -pix_fmt yuv420p " + out)) return {};
    return read_all(out);
}

// A version 3 recording written out by hand from the file layout: camera
// "cam", note "note", clock 1,700,000,000,000 ms, a 10-byte key frame at 0
// and a 3-byte audio frame at 40 ms, one index entry.
inline std::vector<uint8_t> golden_v3() {
    std::vector<uint8_t> g(280, 0);
    auto put = [&](size_t at, std::initializer_list<uint8_t> b) { std::copy(b.begin(), b.end(), g.begin() + static_cast<std::ptrdiff_t>(at)); };
    put(0x00, {'z', 'r', 'v', ' ', 'v', '3', '.', '0'});
    put(0x20, {0xe0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
    put(0x30, {4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0});
    put(0x40, {0, 0, 0, 0, 0x00, 0x68, 0xe5, 0xcf, 0x8b, 0x01, 0, 0, 0x28, 0x68, 0xe5, 0xcf});
    put(0x50, {0x8b, 0x01, 0, 0, 0xff, 0xff, 0xff, 0xff, 'c', 'a', 'm', 0});
    put(0x9c, {'n', 'o', 't', 'e', 0});
    put(0xe0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 0});
    put(0xf0, {0, 0, 0, 1, 0x65, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0, 0});
    put(0xfc, {5, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
    put(0x10c, {0x11, 0x22, 0x33, 0});
    put(0x110, {0, 0, 0, 0});
    put(0x114, {4, 0, 0, 0});
    return g;
}

}  // namespace media_test
