// File classes of the recordings and snapshots, and the media clock.
//
// Paths are opened as the bytes they are: the process locale is never
// switched, so opening a file is safe from any thread.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "videokit_media/recording.h"
#include "videokit_runtime/timer.h"

namespace utility {

namespace {
// Any origin other than start or current maps to the end.
std::ios::seekdir dir(seek_origin o) {
    return o == seek_origin::start ? std::ios::beg : o == seek_origin::current ? std::ios::cur : std::ios::end;
}
}  // namespace

bool CFileReader::Open(const char* path, std::ios::openmode mode) {
    if (!path) return false;
    if (in_.is_open()) in_.close();
    in_.clear();
    in_.open(path, mode);
    return in_.is_open();
}

// Reading past the end sets failbit as well as eofbit, so a short last read returns false while
// *count gives the bytes that did arrive; the flags are then cleared so Seek and later reads still
// work.
bool CFileReader::Read(void* buffer, uint32_t length, uint32_t* count) {
    in_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(length));
    if (count) *count = static_cast<uint32_t>(in_.gcount());
    const bool ok = !in_.fail() && !in_.bad();
    if (in_.eof()) in_.clear();  // a short read at the end leaves the stream usable
    return ok;
}

bool CFileReader::Seek(seek_origin origin, int64_t offset) {
    in_.clear();
    in_.seekg(offset, dir(origin));
    return !in_.fail();
}

// Leaves the read position at the start of the file whatever it was before; a failed tellg, which
// gives -1, is reported as 0.
int64_t CFileReader::Size() {
    in_.clear();
    in_.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(in_.tellg());
    in_.seekg(0, std::ios::beg);
    return size < 0 ? 0 : size;
}

bool CFileWriter::Open(const char* path, std::ios::openmode mode) {
    if (!path) return false;
    if (out_.is_open()) out_.close();
    out_.clear();
    out_.open(path, mode);
    return out_.is_open();
}

bool CFileWriter::Write(const void* buffer, uint32_t length) {
    out_.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
    return !out_.fail() && !out_.bad();
}

// Unlike the reader, earlier error flags are not cleared here, so after a failed write this seek
// fails too.
bool CFileWriter::Seek(seek_origin origin, int64_t offset) {
    out_.seekp(offset, dir(origin));
    return !out_.fail();
}

// Returns -1 once the stream has failed.
int64_t CFileWriter::Tell() { return static_cast<int64_t>(out_.tellp()); }

}  // namespace utility

namespace {
// The atomic pointer lets media_set_wall_clock swap clocks while other threads read it without a
// lock; null means the system clock.
std::atomic<uint64_t (*)()> g_wall_clock{nullptr};
std::mutex g_sleeper_mutex;
std::function<void(uint32_t)> g_sleeper;
}  // namespace

void media_set_wall_clock(uint64_t (*now_ms)()) { g_wall_clock.store(now_ms); }

uint64_t media_wall_clock_ms() {
    if (auto f = g_wall_clock.load()) return f();
    return times_r::get_sys_millseconds();
}

void media_set_sleeper(std::function<void(uint32_t)> sleeper) {
    std::lock_guard lock(g_sleeper_mutex);
    g_sleeper = std::move(sleeper);
}

// Copies the sleeper under the lock and calls it outside, so a long sleep never blocks
// media_set_sleeper and a sleeper may replace itself without deadlock.
void media_sleep_ms(uint32_t ms) {
    std::function<void(uint32_t)> s;
    {
        std::lock_guard lock(g_sleeper_mutex);
        s = g_sleeper;
    }
    if (s)
        s(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
