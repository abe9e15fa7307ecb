// Recording files as local playback reads them: the file is opened by path, the reader of its
// version is made, then frames are read forwards, backwards and after seeks, as the playback
// steps and jumps do. The input is written to a file in /dev/shm first.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "videokit_media/recording.h"

namespace {

std::string g_path;

// One frame; its block is freed at once. False when there is none.
bool step(playback_manage_t& reader, bool forward, bool with_data) {
    playback_frame_info_ f{};
    const bool ok = forward ? reader.next_frame(&f, with_data) : reader.prev_frame(&f, with_data);
    if (ok && f.data) {
        // The whole block the reader handed out is readable.
        volatile std::uint8_t sink = 0;
        for (std::uint32_t i = 0; i < f.length; i += 97) sink = sink ^ f.data[i];
        if (f.length) sink = sink ^ f.data[f.length - 1];
    }
    kit::mem_free(f.data);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = "/dev/shm/pavo-fuzz-recording-" + std::to_string(::getpid()) + ".zrv";
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The last bytes steer the reading; the rest is the file.
    FuzzedDataProvider steer(data, size);
    const std::uint8_t moves = steer.ConsumeIntegral<std::uint8_t>();
    const double where = steer.ConsumeProbability<double>();
    const std::size_t file_size = steer.remaining_bytes();

    std::FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (file_size && std::fwrite(data, 1, file_size, f) != file_size) __builtin_trap();
    std::fclose(f);

    playback_file_info_ info{};
    std::uint32_t error = 0;
    std::unique_ptr<playback_manage_t> reader(create_playback_manage(g_path.c_str(), &info, &error));
    if (!reader) return 0;
    if (info.first_text[sizeof info.first_text - 1] || info.second_text[sizeof info.second_text - 1]) __builtin_trap();
    (void)reader->base_time();

    int n = 0;
    while (n < 64 && step(*reader, true, n % 2 == 0)) ++n;
    while (n > 0 && step(*reader, false, n % 3 != 0)) --n;
    for (int i = 0; i < 8; ++i) {
        const bool forward = (moves >> i) & 1;
        if (i % 3 == 0) (void)reader->seek(i == 0 ? where * 100.0 : (moves * i) % 101);
        for (int k = 0; k < 4 && step(*reader, forward, true); ++k) {}
    }
    (void)reader->resync();
    reader->close();
    return 0;
}
