// Bytes from the video platform's servers as the web-service client frames and reads them: the
// transport's reply parser fed in pieces the way receives deliver them, the reading of a framed
// reply and its cookie lines, and the update server's answer body. The first byte picks the
// reader and, for the framing, the size of the pieces; the framing's bytes may hold runs
// (expand_runs.h), so that headers past the parser's bounds are reached.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "expand_runs.h"
#include "videokit_websvc/transport.h"
#include "videokit_websvc/update.h"

namespace {

// Past the header bound and a field of 64 KiB; the runs reach past it too.
constexpr std::uint64_t kMaxReply = 1u << 17;

// What a reader made of one reply: the frame it settled on (or `more` at
// the end of the bytes), where in the bytes it settled, and the reading.
struct outcome {
    websvc::reply_frame frame = websvc::reply_frame::more;
    std::size_t settled_at = 0;
    websvc::reply_reading r;
};

// Puts every byte, as a connection delivers them (those after the reply
// settled only spoil the connection), in pieces of the sizes `next` gives,
// then reads the reply; the stream ends when the reply has not settled.
template <class Sizes>
outcome put_and_read(const std::string& bytes, Sizes next) {
    websvc::reply_parser parser(kMaxReply);
    outcome o;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(next(), bytes.size() - at);
        const websvc::reply_frame f = parser.put(bytes.data() + at, n);
        at += n;
        if (o.frame == websvc::reply_frame::more && f != websvc::reply_frame::more) {
            o.frame = f;
            o.settled_at = at;
        }
    }
    if (parser.received() != at) __builtin_trap();
    if (o.frame == websvc::reply_frame::too_large) return o;
    if (o.frame == websvc::reply_frame::more) parser.end_of_stream();
    o.r = parser.finish();
    return o;
}

bool same(const outcome& a, const outcome& b) {
    if (a.frame != b.frame) return false;
    if (a.frame == websvc::reply_frame::too_large) return true;
    return a.r.code == b.r.code && a.r.body == b.r.body && a.r.head == b.r.head && a.r.fault == b.r.fault &&
           a.r.fault_text == b.r.fault_text && a.r.reuse == b.r.reuse;
}

// A server fault whose body runs to the end of the stream (its header
// declares no length, and no transfer coding that ends with "chunked") is
// not waited for: it
// settles in the receive that ends its header, and its fault text holds the
// body bytes that came with that receive, so the pieces end it where they
// settled and the whole reply where its bytes end. All else is the same.
bool fault_read_to_the_end(const std::string& bytes, const outcome& whole, const outcome& pieces) {
    if (whole.frame != websvc::reply_frame::complete || pieces.frame != websvc::reply_frame::complete) return false;
    if (whole.r.code != websvc::err_refused || !whole.r.fault) return false;
    const std::size_t blank = bytes.find("\r\n\r\n");
    if (blank == std::string::npos || pieces.settled_at < blank + 4) return false;
    std::string header = bytes.substr(0, blank + 2);
    for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t at = header.find("\r\n"); at + 2 < header.size();) {
        const std::size_t end = header.find("\r\n", at + 2);
        std::string line = header.substr(at + 2, end - at - 2);
        at = end;
        if (line.rfind("content-length:", 0) == 0) return false;
        if (line.rfind("transfer-encoding:", 0) != 0) continue;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.size() >= 25 && line.compare(line.size() - 7, 7, "chunked") == 0) return false;
    }
    const auto text_to = [&](std::size_t end) { return "\r\n\r\n" + bytes.substr(blank + 4, end - blank - 4); };
    if (whole.r.fault_text != text_to(std::min<std::size_t>(bytes.size(), kMaxReply))) return false;
    outcome expected = whole;
    expected.r.fault_text = text_to(pieces.settled_at);
    return same(expected, pieces);
}

// The platform's own ending, as the reader states it: an envelope's closing
// tag, or "</html>" and two more characters.
bool ends_like_a_reply(const std::string& bytes, std::size_t end) {
    const std::string s = bytes.substr(0, end);
    if (s.size() >= 10 && s.compare(s.size() - 10, 10, ":Envelope>") == 0) {
        const std::size_t lt = s.rfind('<');
        if (lt != std::string::npos && lt + 1 < s.size() && s[lt + 1] == '/') return true;
    }
    return s.size() >= 9 && (s.compare(s.size() - 9, 7, "</html>") == 0 || s.compare(s.size() - 9, 7, "</HTML>") == 0);
}

void check_reading(const outcome& o) {
    if (o.frame == websvc::reply_frame::too_large) return;
    const websvc::reply_reading& r = o.r;
    if (r.code == 0) {
        // The body starts with the blank line's CR LF; chunks joined never outgrow what came.
        if (r.body.compare(0, 2, "\r\n") != 0 || r.body.size() > kMaxReply + 2) __builtin_trap();
        if (r.head.size() > kMaxReply || r.fault) __builtin_trap();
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

// Each reply is read twice: whole, in one receive, and in pieces (one byte,
// 1,024 bytes, or sizes taken from the input's own bytes), and both
// readings must be the same. Two differences are by design, both where the
// pieces settle a reply before its last byte:
// - a piece that ends where the reply ends like the platform's (an
//   envelope's closing tag, "</html>" and two more) settles the reply
//   there, which the whole reply, going on past it, does not; the pieces
//   are then held to the whole reading of the bytes up to that point, the
//   rest put after it;
// - a server fault read to the end of the stream settles in the receive
//   that ends its header, with the fault text that came along
//   (fault_read_to_the_end()).
void frame_and_read(const std::string& bytes, std::uint8_t how, const std::uint8_t* sizes, std::size_t nsizes) {
    const outcome whole = put_and_read(bytes, [&] { return bytes.size() + 1; });
    std::size_t k = 0;
    const auto from_input = [&]() -> std::size_t {
        const std::uint8_t b = nsizes ? sizes[k++ % nsizes] : 0;
        return b < 0x80 ? b % 8 + 1 : static_cast<std::size_t>(b - 0x7f) * 8;
    };
    outcome pieces;
    switch (how & 0x03) {
        case 0: pieces = put_and_read(bytes, [] { return std::size_t{1}; }); break;
        case 1: pieces = put_and_read(bytes, [] { return std::size_t{1024}; }); break;
        case 2: pieces = put_and_read(bytes, [&] { return std::size_t{(how >> 2) % 17u + 1}; }); break;
        default: pieces = put_and_read(bytes, from_input); break;
    }
    check_reading(whole);
    check_reading(pieces);
    if (same(whole, pieces)) return;
    const std::size_t end = pieces.settled_at;
    if (pieces.frame == websvc::reply_frame::complete && end < bytes.size() && ends_like_a_reply(bytes, end)) {
        bool first = true;
        const outcome cut = put_and_read(bytes, [&] {
            const std::size_t n = first ? end : bytes.size();
            first = false;
            return n;
        });
        if (same(cut, pieces)) return;
    }
    if (fault_read_to_the_end(bytes, whole, pieces)) return;
    __builtin_trap();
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
    frame_and_read(fuzz_input::expand_runs(data + 1, size - 1, kMaxReply + kMaxReply / 4), pick, data + 1, size - 1);
    return 0;
}
