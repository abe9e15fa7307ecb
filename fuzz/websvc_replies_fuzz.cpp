// Replies of the video platform's web service: a whole HTTP reply, the SOAP bodies
// read by the service's reply readers (plain answers, code answers, faults and the named walks
// of the listing calls) and the channel text of a device entry. The first byte picks the reader
// and, for the SOAP readers, the transport code handed with the body. A whole reply may hold
// runs (expand_runs.h), so that headers past the parser's bounds are reached.
#include <cstdint>
#include <string>

#include "expand_runs.h"
#include "videokit_websvc/soap.h"
#include "videokit_websvc/transport.h"
#include "videokit_websvc/websvc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    // Bodies are handed on as the transport holds them: the bytes, then a zero.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const unsigned code = (pick & 0x80) ? 0x10u + (pick >> 4) : 0;

    websvc::reply_reader_t reader;
    switch (pick & 0x07) {
        case 0: {
            // A whole reply in one receive, its stream ended.
            constexpr std::size_t kMaxReply = 1u << 17;
            const std::string reply = fuzz_input::expand_runs(data + 1, size - 1, kMaxReply + kMaxReply / 4);
            websvc::reply_parser parser(kMaxReply);
            if (parser.put(reply.data(), reply.size()) == websvc::reply_frame::more) parser.end_of_stream();
            const websvc::reply_reading r = parser.finish();
            if (r.code == 0 && r.body.size() > reply.size() + 2) __builtin_trap();
            (void)reader.on_bool_reply(r.code, r.code == 0 ? r.body.c_str() : nullptr);
            break;
        }
        case 1: (void)reader.on_bool_reply(code, text.c_str()); break;
        case 2: (void)reader.on_code_reply(code, text.c_str()); break;
        case 3: (void)reader.on_code_value_reply(code, text.c_str()); break;
        case 4: reader.on_fault(static_cast<int>(code) | 1, text.c_str()); break;
        case 5:
            for (const char* op : {"GetUserInfo", "GetTime", "GetGroupList", "GetDeviceList", "GetTransferServiceInfoEx",
                                   "GetDeviceTransferConfig"}) {
                const int depth = reader.walk_named(text.c_str(), op);
                if (depth < 0 || depth > 3) __builtin_trap();
                if (depth == 3) (void)reader.doc().child_count();
            }
            break;
        default: {
            const int kind = websvc::channel_kind(text);
            for (const websvc::channel_entry& c : websvc::parse_channels(text)) {
                if (c.index < 0 || c.index > 9999) __builtin_trap();
                if (c.name.size() > text.size()) __builtin_trap();
            }
            (void)kind;
            break;
        }
    }
    (void)reader.describe();
    return 0;
}
