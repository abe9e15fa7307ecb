#include "videokit_device/media_records.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include <tinyxml.h>

#include "xml_print.h"

namespace {

void copy_cut(char* field, size_t field_size, const char* text) {
    std::memset(field, 0, field_size);
    if (!text) return;
    size_t n = strnlen(text, field_size - 1);
    std::memcpy(field, text, n);
}

// Text of an element, without one pair of enclosing double quotes.
std::string element_text(TiXmlElement* e) {
    const char* t = e ? e->GetText() : nullptr;
    std::string s = t ? t : "";
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

int element_int(TiXmlElement* e, int def) {
    const char* t = e ? e->GetText() : nullptr;
    if (!t || !*t) return def;
    return static_cast<int>(std::strtol(t, nullptr, 10));
}

int attribute_int(TiXmlElement* e, const char* name, int def) {
    const char* a = e ? e->Attribute(name) : nullptr;
    if (!a) return def;
    return static_cast<int>(std::strtol(a, nullptr, 10));
}

void free_channels(PROTO_CHANNEL_CAP_** table, uint32_t count) {
    if (!table) return;
    for (uint32_t i = 0; i < count; ++i) std::free(table[i]);
    std::free(table);
}

}  // namespace

PROTO_DEV_INFO_RESP_::PROTO_DEV_INFO_RESP_() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

PROTO_DEV_INFO_RESP_::PROTO_DEV_INFO_RESP_(const PROTO_DEV_INFO_RESP_& o) {
    std::memcpy(static_cast<void*>(this), &o, sizeof *this);
    const_cast<PROTO_DEV_INFO_RESP_&>(o).moved = 1;
}

PROTO_DEV_INFO_RESP_& PROTO_DEV_INFO_RESP_::operator=(const PROTO_DEV_INFO_RESP_& o) {
    if (this == &o) return *this;
    // A table this record still owns would be lost: free it first.
    if (!moved && channels) free_channels(channels, total_channel);
    std::memcpy(static_cast<void*>(this), &o, sizeof *this);
    const_cast<PROTO_DEV_INFO_RESP_&>(o).moved = 1;
    return *this;
}

PROTO_DEV_INFO_RESP_::~PROTO_DEV_INFO_RESP_() {
    if (!moved && channels) {
        free_channels(channels, total_channel);
        channels = nullptr;
    }
}

uint64_t system_milliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::string make_open_video_body(const PROTO_OPEN_RTV_REQ_& req) {
    xml_writer w;
    w.child("Channel", std::to_string(req.channel));
    w.child("StreamType", std::to_string(req.stream_type));
    w.child("VideoType", std::to_string(req.video_type));
    std::string s = w.print();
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

void parse_open_video_reply(const char* text, PROTO_OPEN_RTV_RESP_* out) {
    if (!out) return;
    *out = PROTO_OPEN_RTV_RESP_{};
    if (!text) return;
    TiXmlDocument doc;
    doc.Parse(text);
    TiXmlElement* root = doc.RootElement();
    if (!root) return;
    out->channel = element_int(root->FirstChildElement("Channel"), 0);
    TiXmlElement* v = root->FirstChildElement("Video");
    out->encoding = attribute_int(v, "Encoding", 0);
    out->image_width = attribute_int(v, "ImageWidth", 0);
    out->image_height = attribute_int(v, "ImageHeight", 0);
    out->fps = attribute_int(v, "Fps", 0);
    out->gop_size = attribute_int(v, "GopSize", 0);
}

void parse_open_audio_reply(const char* text, PROTO_OPEN_RTA_RESP_* out) {
    if (!out) return;
    *out = PROTO_OPEN_RTA_RESP_{};
    if (!text) return;
    TiXmlDocument doc;
    doc.Parse(text);
    TiXmlElement* root = doc.RootElement();
    if (!root) return;
    out->channel = element_int(root->FirstChildElement("Channel"), 0);
    TiXmlElement* a = root->FirstChildElement("Audio");
    out->type = attribute_int(a, "Type", 0);
    out->sample = attribute_int(a, "Sample", 0);
    out->audio_channel = attribute_int(a, "AudioChannel", 0);
}

void parse_device_info_reply(const char* text, PROTO_DEV_INFO_RESP_& out) {
    TiXmlDocument doc;
    if (text && *text) doc.Parse(text);
    TiXmlElement* root = doc.RootElement();
    if (root) {
        if (TiXmlElement* e = root->FirstChildElement("DevName"))
            copy_cut(out.dev_name, sizeof out.dev_name, element_text(e).c_str());
        if (TiXmlElement* e = root->FirstChildElement("DevType"))
            copy_cut(out.dev_type, sizeof out.dev_type, element_text(e).c_str());
        if (TiXmlElement* e = root->FirstChildElement("SN")) copy_cut(out.sn, sizeof out.sn, element_text(e).c_str());
        if (TiXmlElement* e = root->FirstChildElement("TotalChannel")) {
            int n = element_int(e, -1);
            // A negative count (also the -1 of an empty element) reads as none; a larger
            // count than any device has is clamped so the table stays bounded.
            out.total_channel = n < 0 ? 0u : (static_cast<uint32_t>(n) > max_device_channels ? max_device_channels
                                                                                             : static_cast<uint32_t>(n));
        }
        if (TiXmlElement* e = root->FirstChildElement("AlarmInCount")) out.alarm_in_count = element_int(e, -1);
        if (TiXmlElement* e = root->FirstChildElement("AlarmOutCount")) out.alarm_out_count = element_int(e, -1);
        if (TiXmlElement* e = root->FirstChildElement("Sensor")) out.sensor = element_int(e, -1);
        if (TiXmlElement* e = root->FirstChildElement("AudioMix")) out.audio_mix = element_int(e, -1);
    }
    out.channels = static_cast<PROTO_CHANNEL_CAP_**>(std::calloc(out.total_channel ? out.total_channel : 1,
                                                                  sizeof(PROTO_CHANNEL_CAP_*)));
    if (!out.channels) {
        out.total_channel = 0;
        return;
    }
    for (uint32_t i = 0; root && i < out.total_channel; ++i) {
        TiXmlElement* ch = root->FirstChildElement(("Channel" + std::to_string(i)).c_str());
        if (!ch) continue;
        auto* cap = static_cast<PROTO_CHANNEL_CAP_*>(std::calloc(1, sizeof(PROTO_CHANNEL_CAP_)));
        if (!cap) continue;
        out.channels[i] = cap;
        TiXmlElement* video = ch->FirstChildElement("Video");
        if (!video) continue;
        cap->video_support = attribute_int(video, "Support", 1) != 0 ? 1 : 0;
        copy_cut(cap->video_name, sizeof cap->video_name, video->Attribute("Name"));
        if (TiXmlElement* a = ch->FirstChildElement("Audio")) {
            cap->audio_support = attribute_int(a, "Support", 1) != 0 ? 1 : 0;
            cap->audio_type = attribute_int(a, "Type", -1);
            cap->audio_sample = attribute_int(a, "Sample", -1);
            cap->audio_channel = attribute_int(a, "AudioChannel", -1);
        }
        if (TiXmlElement* t = ch->FirstChildElement("Talk"))
            cap->talk_support = static_cast<uint8_t>(attribute_int(t, "Support", -1) & 0xFF);
        if (TiXmlElement* p = ch->FirstChildElement("Ptz"))
            cap->ptz_support = static_cast<uint8_t>(attribute_int(p, "Support", -1) & 0xFF);
        if (TiXmlElement* n = ch->FirstChildElement("Channel"))
            copy_cut(cap->channel_name, sizeof cap->channel_name, n->Attribute("Name"));
    }
}

bool package_frame(const net::net_port_header_t& header, const uint8_t* body, size_t length,
                   uint16_t media_kind, uint16_t channel, uint16_t stream_type, uint64_t now_ms,
                   PROTO_FRAME_DATA_& record, std::unique_ptr<uint8_t[]>& block) {
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    block.reset();
    if (!body) return true;
    if (header.serial == 0) {
        record.head.channel = channel;
        record.head.media_kind = media_kind;
        record.head.stream_type = stream_type;
        record.head.frame_type = static_cast<uint16_t>(header.status & 0xFFFFu);
        record.head.time_ms = now_ms;
        block.reset(new (std::nothrow) uint8_t[length + sizeof(PROTO_FRAME_HEAD_)]);
        if (!block) return false;
        std::memcpy(block.get(), &record.head, sizeof record.head);
        if (length) std::memcpy(block.get() + sizeof record.head, body, length);
        record.length = static_cast<uint32_t>(length + sizeof record.head);
        record.data = block.get();
        return true;
    }
    if (length < sizeof(PROTO_FRAME_HEAD_)) return false;
    std::memcpy(&record.head, body, sizeof record.head);
    record.length = static_cast<uint32_t>(length);
    record.data = const_cast<uint8_t*>(body);
    return true;
}

void set_audio_frame_type(PROTO_FRAME_DATA_& record) {
    record.head.frame_type = (record.length == 176 || record.length == 336) ? 5 : 6;
}
