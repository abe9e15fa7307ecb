// Bytes from the video platform's servers as the web-service client frames and reads them: the
// transport's reply parser fed in pieces the way receives deliver them, the reading of a framed
// reply and its cookie lines, and the update server's answer body. The first byte picks the
// reader and, for the framing, the size of the pieces; the framing's bytes may hold runs
// (expand_runs.h), so that headers past the parser's bounds are reached.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "expand_runs.h"
#include "videokit_websvc/transport.h"
#include "videokit_websvc/update.h"

namespace {

// Past the header bound and a field of 64 KiB; the runs reach past it too.
constexpr std::uint64_t kMaxReply = 1u << 17;

void frame_and_read(const std::string& bytes, std::size_t piece) {
    websvc::reply_parser parser(kMaxReply);
    websvc::reply_frame f = websvc::reply_frame::more;
    std::size_t at = 0;
    while (at < bytes.size() && f == websvc::reply_frame::more) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        f = parser.put(bytes.data() + at, n);
        at += n;
    }
    if (f == websvc::reply_frame::too_large) return;
    // Complete, or ended by the end of the stream.
    if (f == websvc::reply_frame::more) parser.end_of_stream();
    if (parser.received() != at) __builtin_trap();
    const websvc::reply_reading r = parser.finish();
    if (r.code == 0) {
        // The body starts with the blank line's CR LF; chunks joined never outgrow what came.
        if (r.body.compare(0, 2, "\r\n") != 0 || r.body.size() > at + 2) __builtin_trap();
        if (r.head.size() > at || r.fault) __builtin_trap();
        websvc::cookie_jar jar = {{"old", " old=1"}, {"keep", " keep=1"}};
        websvc::take_cookies(r.head, jar, "keep");
        if (jar.size() > websvc::kMaxCookies) __builtin_trap();
        bool kept = false;
        for (std::size_t i = 0; i < jar.size(); ++i) {
            // A kept cookie goes into a header line: never a line break in it.
            if (jar[i].first.empty() || jar[i].second.find_first_of("\r\n") != std::string::npos) __builtin_trap();
            for (std::size_t k = 0; k < i; ++k)
                if (jar[k].first == jar[i].first) __builtin_trap();  // one entry per name
            kept = kept || jar[i].first == "keep";
        }
        if (!kept) __builtin_trap();  // the session cookie stays
    } else if (r.code != websvc::err_refused && r.code != websvc::err_unreadable) {
        __builtin_trap();
    } else if (r.reuse || !r.body.empty() || (!r.fault && !r.fault_text.empty())) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (pick & 0x80) {
        websvc::_ZRUpdateInfo info;
        const int code = websvc::read_update_answer(bytes, info);
        if (code != 0 && info.Files) __builtin_trap();
        const int32_t files = info.FileCount;
        if ((info.Files == nullptr) != (files == 0) || files < 0) __builtin_trap();
        // Every text keeps its terminating zero within its field.
        auto ends = [](const auto& field) { return std::memchr(field, 0, sizeof field) != nullptr; };
        if (!ends(info.Name) || !ends(info.Version) || !ends(info.ReleaseDate) || !ends(info.ReleaseNotes) ||
            !ends(info.License) || !ends(info.Message))
            __builtin_trap();
        for (int32_t i = 0; i < files; ++i)
            if (!std::memchr(info.Files + i * 512, 0, 256) || !std::memchr(info.Files + i * 512 + 256, 0, 256)) __builtin_trap();
        return 0;
    }
    frame_and_read(fuzz_input::expand_runs(data + 1, size - 1, kMaxReply + kMaxReply / 4),
                   static_cast<std::size_t>(pick % 17) + 1);
    return 0;
}
