// Builds recording files byte by byte from their layouts, for reader and
// playback tests (independent of the writer).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace media_test {

// Assembles a recording in memory, starting with a version-specific header. Record positions are
// counted from the end of that header. Version 3 files close with an index and its byte count, and
// versions 1 and 2 close with a trailer. Setters return the builder so calls can be chained, and
// each writes in place at a fixed header offset.
class recording_builder {
public:
    // version 1: 256-byte header, 12-byte record headers; 2 and 3: 224 and 16.
    explicit recording_builder(int version) : version_(version) {
        bytes_.assign(version == 1 ? 256 : 224, 0);
        const std::string text = version == 1 ? "zrv v1.0" : version == 2 ? "zrv v2.1" : "zrv v3.0";
        std::memcpy(bytes_.data(), text.data(), text.size());
        // Stores the header size at offset 32: 256 for version 1, otherwise 224.
        put32(32, static_cast<uint32_t>(bytes_.size()));
        for (int i = 0; i < 7; ++i) put32(36 + 4 * i, static_cast<uint32_t>(i + 1));  // params 1..7
        // The two text slots sit at 120 and 188 for version 1, and at 88 and 156 otherwise.
        const size_t t1 = version == 1 ? 120 : 88, t2 = version == 1 ? 188 : 156;
        std::memcpy(&bytes_[t1], "text one", 8);
        std::memcpy(&bytes_[t2], "text two", 8);
    }

    recording_builder& seconds(uint32_t s) { return put32(64, s); }
    // Stores start and end as 64-bit values at 68 and 76. These overlap the version-1 time text
    // slots that time_texts fills.
    recording_builder& start_end(uint64_t start, uint64_t end) {
        put64(68, start);
        return put64(76, end);
    }
    recording_builder& time_texts(const std::string& start, const std::string& end) {
        // Texts are cut to 24 and 28 bytes with no terminator added. Shorter texts keep the zeros
        // already in the header.
        std::memcpy(&bytes_[68], start.data(), std::min<size_t>(start.size(), 24));
        std::memcpy(&bytes_[92], end.data(), std::min<size_t>(end.size(), 28));
        return *this;
    }
    recording_builder& header_byte(size_t at, uint8_t v) {
        bytes_.at(at) = v;
        return *this;
    }

    // A record; video payloads start with a start code. Answers its position
    // counted from the end of the header.
    uint32_t record(uint32_t type, uint64_t time, std::vector<uint8_t> payload) {
        // The position is taken before appending, so it points at the record's type word.
        const uint32_t pos = static_cast<uint32_t>(bytes_.size() - header_size());
        append32(type);
        if (version_ == 1) {
            append32(static_cast<uint32_t>(time));
        } else {
            // Versions 2 and 3 store the time as two 32-bit words, low word first. Version 1 keeps
            // only the low 32 bits.
            append32(static_cast<uint32_t>(time));
            append32(static_cast<uint32_t>(time >> 32));
        }
        append32(static_cast<uint32_t>(payload.size()));
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        if (version_ == 3)
            while ((bytes_.size() - header_size()) % 4) bytes_.push_back(0);
        return pos;
    }
    // The payload must be at least 4 bytes, since the first four become the start code 00 00 00
    // 01.
    static std::vector<uint8_t> video(uint8_t tag, size_t n = 12) {
        std::vector<uint8_t> p(n, tag);
        p[0] = p[1] = p[2] = 0;
        p[3] = 1;
        return p;
    }
    // Every byte has its high bit set, so an audio payload can never contain a start code.
    static std::vector<uint8_t> audio(uint8_t tag, size_t n = 10) { return std::vector<uint8_t>(n, static_cast<uint8_t>(0x80 | tag)); }

    // Version 3: the index entries and their byte count.
    recording_builder& index(const std::vector<uint32_t>& entries) {
        for (uint32_t e : entries) append32(e);
        // The count is in bytes, four per entry, and comes last in the file.
        append32(static_cast<uint32_t>(entries.size() * 4));
        return *this;
    }
    // Versions 1 and 2: junk after the data, then "zrv..." and the data end.
    recording_builder& trailer(size_t junk) {
        // end is the absolute offset where records stop, taken before the junk is added.
        const uint32_t end = static_cast<uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), junk, 0xAB);
        std::vector<uint8_t> t(32, 0);
        std::memcpy(t.data(), "zrv trailer", 11);
        bytes_.insert(bytes_.end(), t.begin(), t.end());
        append32(end);
        return *this;
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t header_size() const { return version_ == 1 ? 256 : 224; }

private:
    recording_builder& put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    recording_builder& put64(size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    void append32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    int version_;
    std::vector<uint8_t> bytes_;
};

}  // namespace media_test
