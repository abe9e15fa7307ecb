// Search replies: a plain tag search over the datagram text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "videokit_utility/device_search.h"

namespace {

constexpr size_t kReplyText = 2048;

// The value of <name>...</name>: the text between the tags less its first and
// last character, ended at its first zero byte. Absent (false) when a tag is
// missing or the closing tag does not leave at least two characters after the
// opening one.
bool find(const std::string& text, const char* name, std::string* out) {
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">";
    const size_t o = text.find(open);
    if (o == std::string::npos) return false;
    const size_t c = text.find(close);
    if (c == std::string::npos) return false;
    const size_t start = o + open.size() + 1;
    if (c < start + 1) return false;  // closing tag before, or no room for the wrapping
    *out = text.substr(start, c - 1 - start);
    out->resize(std::min(out->size(), out->find('\0')));
    return true;
}

void copy_field(char* field, size_t width, const std::string& value) {
    const size_t n = std::min(value.size(), width - 1);
    std::memcpy(field, value.data(), n);
    field[n] = 0;
}

template <size_t N>
void text_field(const std::string& text, const char* name, char (&field)[N]) {
    std::string v;
    if (find(text, name, &v)) copy_field(field, N, v);
}

// The record is packed: integer fields are assigned, never reached by pointer.
int32_t int_value(const std::string& text, const char* name, int32_t absent) {
    std::string v;
    return find(text, name, &v) ? std::atoi(v.c_str()) : absent;
}

}  // namespace

int search_parse_reply(const char* data, size_t size, _DEVICE_SEARCH_RES_INL* rec) {
    std::memset(rec, 0, sizeof *rec);
    // The whole datagram, 2048 bytes at most: a zero byte ends only the value
    // it lies in (a camera may pad or end a name with one), not the reply.
    std::string text(data, std::min(size, kReplyText));
    // A pad space at the very end is dropped; spaces inside values stay.
    if (!text.empty() && text.back() == ' ') text.pop_back();

    text_field(text, "DevName", rec->DevName);
    text_field(text, "DevType", rec->DevType);
    text_field(text, "SN", rec->SN);
    text_field(text, "DevKey", rec->DevKey);
    rec->IPStatus = int_value(text, "IPStatus", rec->IPStatus);
    std::string url;
    if (!find(text, "Url", &url)) return 1;
    const size_t colon = url.rfind(':');
    const size_t slash = url.find('/');
    if (colon != std::string::npos && slash != std::string::npos)
        rec->port = static_cast<uint16_t>(std::atoi(url.c_str() + colon + 1));
    if (slash != std::string::npos) {
        const size_t from = slash + 2;
        const size_t to = colon != std::string::npos ? colon : url.size();
        if (from < to && to <= url.size()) copy_field(rec->IP, sizeof rec->IP, url.substr(from, to - from));
    }
    text_field(text, "MUrl", rec->MUrl);
    rec->VideoChannel = int_value(text, "VideoChannel", rec->VideoChannel);
    text_field(text, "Upnp", rec->Upnp);
    text_field(text, "Mac", rec->Mac);
    text_field(text, "WifiMac", rec->WifiMac);
    text_field(text, "Ver", rec->Ver);
    rec->Update = int_value(text, "Update", rec->Update);
    text_field(text, "Lot", rec->Lot);
    text_field(text, "ChannelName", rec->ChannelName);
    return 0;
}
