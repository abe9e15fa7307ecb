/*
 * Builds the XML request bodies sent to a device, reads its XML replies into fixed records, and
 * wraps incoming media bodies as frame records. Every request body keeps a trailing zero byte
 * inside the returned string. Reply readers move a CXml cursor from the root onto a named child
 * and then read that element's text or attributes. The device-info record owns a calloc'd table of
 * calloc'd channel entries, and copying it hands that ownership on through the moved flag instead
 * of duplicating the table. package_frame either builds a 16-byte frame header in front of the
 * body or takes the one already at the body's start.
 */
#include "videokit_device/media_records.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "videokit_runtime/xml.h"
#include "xml_print.h"

namespace {

// Fills a fixed char field with text cut to field_size - 1 bytes; zero-filling first keeps the
// field terminated and leaves it empty for null text, so a 300-character name in a 260-byte field
// keeps 259.
void copy_cut(char* field, size_t field_size, const char* text) {
    std::memset(field, 0, field_size);
    if (!text) return;
    size_t n = strnlen(text, field_size - 1);
    std::memcpy(field, text, n);
}

// A kit text as a string ("" for none); the kit text is freed.
std::string take_text(char* t) {
    kit_text owned(t);
    return owned ? std::string(owned.get()) : std::string();
}

// Frees each entry and then the table; slots left null for missing channels go to free, which
// ignores null.
void free_channels(PROTO_CHANNEL_CAP_** table, uint32_t count) {
    if (!table) return;
    for (uint32_t i = 0; i < count; ++i) std::free(table[i]);
    std::free(table);
}

}  // namespace

// Starts all zero, so fields a reply leaves out read as 0, and moved is 0, meaning this record
// owns its table.
PROTO_DEV_INFO_RESP_::PROTO_DEV_INFO_RESP_() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

// A shallow copy that takes over the table: the source is marked moved so its destructor frees
// nothing, while the copy keeps the source's old flag and owns the table only if the source did.
PROTO_DEV_INFO_RESP_::PROTO_DEV_INFO_RESP_(const PROTO_DEV_INFO_RESP_& o) {
    std::memcpy(static_cast<void*>(this), &o, sizeof *this);
    const_cast<PROTO_DEV_INFO_RESP_&>(o).moved = 1;
}

// Hands the table over as the copy constructor does; the self-check stops a record from freeing
// its own table and then marking itself moved.
PROTO_DEV_INFO_RESP_& PROTO_DEV_INFO_RESP_::operator=(const PROTO_DEV_INFO_RESP_& o) {
    if (this == &o) return *this;
    // A table this record still owns would be lost: free it first.
    if (!moved && channels) free_channels(channels, total_channel);
    std::memcpy(static_cast<void*>(this), &o, sizeof *this);
    const_cast<PROTO_DEV_INFO_RESP_&>(o).moved = 1;
    return *this;
}

// Frees the table only while this record owns it, that is while moved is 0.
PROTO_DEV_INFO_RESP_::~PROTO_DEV_INFO_RESP_() {
    if (!moved && channels) {
        free_channels(channels, total_channel);
        channels = nullptr;
    }
}

// Wall-clock milliseconds since the system clock's epoch.
uint64_t system_milliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Writes Channel, StreamType and VideoType as child elements; for {0, 1, 0} the result is 146
// characters plus the zero byte, 147 in all.
std::string make_open_video_body(const PROTO_OPEN_RTV_REQ_& req) {
    xml_writer w;
    w.child("Channel", std::to_string(req.channel));
    w.child("StreamType", std::to_string(req.stream_type));
    w.child("VideoType", std::to_string(req.video_type));
    std::string s = w.print();
    // The zero byte stays inside the string, so its size counts the terminator.
    s.push_back('\0');
    return s;
}

std::string make_key_frame_body(int32_t channel, int32_t stream_type) {
    xml_writer w;
    w.child("Channel", std::to_string(channel));
    w.child("StreamType", std::to_string(stream_type));
    std::string s = w.print();
    s.push_back('\0');
    return s;
}

std::string make_open_audio_body(int32_t channel) {
    xml_writer w;
    w.child("Channel", std::to_string(channel));
    std::string s = w.print();
    s.push_back('\0');
    return s;
}

// The audio format goes out as attributes of one Audio element, not as child elements.
std::string make_talk_body(const PROTO_TALK_REQ_& req) {
    xml_writer w;
    w.child("Channel", std::to_string(req.channel));
    w.child_attributes("Audio", {{"Type", std::to_string(req.type)},
                                 {"Sample", std::to_string(req.sample)},
                                 {"AudioChannel", std::to_string(req.audio_channel)}});
    std::string s = w.print();
    s.push_back('\0');
    return s;
}

// Written by hand rather than through the writer, with a space, five tabs and a space between
// pieces; the result is 105 bytes with its zero.
std::string make_device_info_body() {
    static const char gap[] = " \t\t\t\t\t ";
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    s += gap;
    s += "<Message>";
    s += gap;
    s += "<Target Name=\"DevBase\" />";
    s += gap;
    s += "</Message>";
    s.push_back('\0');
    return s;
}

// Replies are read through the kit's XML service: its getters strip one pair of
// enclosing quotes and give the default for an empty text or attribute.

namespace {

// An open reply: its "Channel" text and the attributes of its `format` element,
// read by `read_format` with the cursor on that element. Every field stays 0
// when the text is missing or does not parse, or the element is missing.
template <class R, class F>
void parse_open_reply(const char* text, R* out, const char* format, F read_format) {
    // A null out is ignored; otherwise *out is reset before decoding, so a failed or partial parse
    // never keeps values from an earlier reply.
    if (!out) return;
    *out = R{};
    CXml x;
    if (!text || x.decode(text) != 0) return;
    // Each lookup goes from the root to the named child and the getter then reads that child; a
    // missing element leaves its fields at 0.
    if (x.get_root().first_child("Channel")) out->channel = x.get_int(0);
    if (x.get_root().first_child(format)) read_format(x, *out);
}

}  // namespace

void parse_open_video_reply(const char* text, PROTO_OPEN_RTV_RESP_* out) {
    parse_open_reply(text, out, "Video", [](CXml& x, PROTO_OPEN_RTV_RESP_& r) {
        r.encoding = x.get_attribute_int("Encoding", 0);
        r.image_width = x.get_attribute_int("ImageWidth", 0);
        r.image_height = x.get_attribute_int("ImageHeight", 0);
        r.fps = x.get_attribute_int("Fps", 0);
        r.gop_size = x.get_attribute_int("GopSize", 0);
    });
}

void parse_open_audio_reply(const char* text, PROTO_OPEN_RTA_RESP_* out) {
    parse_open_reply(text, out, "Audio", [](CXml& x, PROTO_OPEN_RTA_RESP_& r) {
        r.type = x.get_attribute_int("Type", 0);
        r.sample = x.get_attribute_int("Sample", 0);
        r.audio_channel = x.get_attribute_int("AudioChannel", 0);
    });
}

// Unlike the open-reply readers, out is not reset: only found elements overwrite fields, so a
// freshly zeroed record gives 0 for anything missing, while a count or flag element without text
// reads -1.
void parse_device_info_reply(const char* text, PROTO_DEV_INFO_RESP_& out) {
    CXml x;
    // A reply that does not parse leaves no root: every lookup below finds nothing.
    if (text && *text) (void)x.decode(text);
    // Each call starts again at the root and leaves x on the named child, so the getter right
    // after it reads that child.
    auto top = [&x](const char* name) { return x.get_root().first_child(name); };
    if (top("DevName")) copy_cut(out.dev_name, sizeof out.dev_name, take_text(x.get_string()).c_str());
    if (top("DevType")) copy_cut(out.dev_type, sizeof out.dev_type, take_text(x.get_string()).c_str());
    if (top("SN")) copy_cut(out.sn, sizeof out.sn, take_text(x.get_string()).c_str());
    if (top("TotalChannel")) {
        int n = x.get_int(-1);
        // A negative count (also the -1 of an empty element) reads as none; a larger
        // count than any device has is clamped so the table stays bounded.
        out.total_channel = n < 0 ? 0u : (static_cast<uint32_t>(n) > max_device_channels ? max_device_channels
                                                                                         : static_cast<uint32_t>(n));
    }
    if (top("AlarmInCount")) out.alarm_in_count = x.get_int(-1);
    if (top("AlarmOutCount")) out.alarm_out_count = x.get_int(-1);
    if (top("Sensor")) out.sensor = x.get_int(-1);
    if (top("AudioMix")) out.audio_mix = x.get_int(-1);

    // At least one slot is allocated, so channels is non-null even for zero channels or a reply
    // that did not parse; calloc leaves every slot null until its channel is read.
    out.channels = static_cast<PROTO_CHANNEL_CAP_**>(std::calloc(out.total_channel ? out.total_channel : 1,
                                                                  sizeof(PROTO_CHANNEL_CAP_*)));
    // With no table, a zero count keeps every loop over channels from touching it.
    if (!out.channels) {
        out.total_channel = 0;
        return;
    }
    for (uint32_t i = 0; i < out.total_channel; ++i) {
        // Channel elements are named by index, such as Channel0 and Channel1; a missing one leaves
        // its slot null.
        if (!top(("Channel" + std::to_string(i)).c_str())) continue;
        const CXml channel = x;  // each lookup below starts again from the channel element
        // Returns whether the child was found together with the cursor left on it; copying the
        // channel cursor keeps an earlier lookup's position from affecting the next.
        auto under = [&channel](const char* name) {
            CXml c = channel;
            return std::make_pair(c.first_child(name), c);
        };
        // calloc zeroes the entry, so every field not read below stays 0; a failed allocation
        // leaves the slot null.
        auto* cap = static_cast<PROTO_CHANNEL_CAP_*>(std::calloc(1, sizeof(PROTO_CHANNEL_CAP_)));
        if (!cap) continue;
        out.channels[i] = cap;
        auto [has_video, video] = under("Video");
        // Without a Video child the channel's other capabilities are not read, so the entry stays
        // all zero apart from nothing.
        if (!has_video) continue;
        // Support defaults to 1 when absent or empty, and any non-zero value becomes 1.
        cap->video_support = video.get_attribute_int("Support", 1) != 0 ? 1 : 0;
        copy_cut(cap->video_name, sizeof cap->video_name, take_text(video.get_attribute("Name")).c_str());
        if (auto [found, audio] = under("Audio"); found) {
            cap->audio_support = audio.get_attribute_int("Support", 1) != 0 ? 1 : 0;
            cap->audio_type = audio.get_attribute_int("Type", -1);
            cap->audio_sample = audio.get_attribute_int("Sample", -1);
            cap->audio_channel = audio.get_attribute_int("AudioChannel", -1);
        }
        // Talk and Ptz keep the low byte of Support with -1 as default, so an element without
        // Support reads 0xFF and Support 2 reads 2.
        if (auto [found, talk] = under("Talk"); found)
            cap->talk_support = static_cast<uint8_t>(talk.get_attribute_int("Support", -1) & 0xFF);
        if (auto [found, ptz] = under("Ptz"); found)
            cap->ptz_support = static_cast<uint8_t>(ptz.get_attribute_int("Support", -1) & 0xFF);
        if (auto [found, name] = under("Channel"); found)
            copy_cut(cap->channel_name, sizeof cap->channel_name, take_text(name.get_attribute("Name")).c_str());
    }
}

// The frame header has to fill exactly the room a port leaves in front of a body, or package_frame
// could not write it there.
static_assert(sizeof(PROTO_FRAME_HEAD_) == net::frame_header_room);

// Turns one incoming body into a frame record. With serial 0 the header is built from the
// arguments and placed before the body; otherwise the body must already start with a header and
// the record points at it in place. Returns false only when a block cannot be allocated or a
// serial-tagged body is shorter than a header.
bool package_frame(const net::net_port_header_t& header, const uint8_t* body, size_t length,
                   uint16_t media_kind, uint16_t channel, uint16_t stream_type, uint64_t now_ms,
                   PROTO_FRAME_DATA_& record, std::unique_ptr<uint8_t[]>& block, uint8_t* room_in_front) {
    // Clearing record and block first makes a null body give an all-zero record with no block,
    // counted as success.
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    block.reset();
    if (!body) return true;
    if (header.serial == 0) {
        record.head.channel = channel;
        record.head.media_kind = media_kind;
        record.head.stream_type = stream_type;
        // The frame type is the low 16 bits of the status: 0x00070002 gives 2.
        record.head.frame_type = static_cast<uint16_t>(header.status & 0xFFFFu);
        record.head.time_ms = now_ms;
        // The length counts the header too, so a 1000-byte body gives 1016.
        record.length = static_cast<uint32_t>(length + sizeof record.head);
        // room_in_front must be the bytes directly before body, so header and body end up
        // contiguous without copying the body, and the record points into the caller's buffer.
        if (room_in_front) {
            std::memcpy(room_in_front, &record.head, sizeof record.head);
            record.data = room_in_front;
            return true;
        }
        // Otherwise header and body are copied into a new block held by the caller's block
        // pointer, which must outlive the record; nothrow turns allocation failure into a false
        // return.
        block.reset(new (std::nothrow) uint8_t[length + sizeof(PROTO_FRAME_HEAD_)]);
        if (!block) return false;
        std::memcpy(block.get(), &record.head, sizeof record.head);
        if (length) std::memcpy(block.get() + sizeof record.head, body, length);
        record.data = block.get();
        return true;
    }
    // The body already begins with a frame header; the record borrows the body without copying, so
    // the body must outlive it.
    if (length < sizeof(PROTO_FRAME_HEAD_)) return false;
    std::memcpy(&record.head, body, sizeof record.head);
    record.length = static_cast<uint32_t>(length);
    record.data = const_cast<uint8_t*>(body);
    return true;
}

// Chooses by the record's length, header included: 176 or 336 gives 5, anything else 6, e.g. on
// the serial-0 path a 160- or 320-byte body. Only record.head changes, not the header bytes at
// data.
void set_audio_frame_type(PROTO_FRAME_DATA_& record) {
    record.head.frame_type = (record.length == 176 || record.length == 336) ? 5 : 6;
}
