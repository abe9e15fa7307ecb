// The messaging peer's own codec for the session protocol: framing, check byte,
// body scrambling, field encodings and the request digest field.
//
// It is independent of the client library on purpose: tests compare the
// client's bytes with the bytes built here, so a mistake in one is caught by the
// other. Builders exist for both directions so that tests can play either side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peers::messaging {

using Bytes = std::vector<uint8_t>;
using ScrambleTable = std::array<uint8_t, 8>;

// Packet types (the header's high nibble).
enum PacketType : int {
    kConnect = 1,
    kConnack = 2,
    kPublish = 3,
    kPuback = 4,
    kQuery = 5,
    kQueryAck = 6,
    kQueryCon = 7,
    kPingReq = 12,
    kPingResp = 13,
    kDisconnect = 14,
};

const char* packet_type_name(int type);

// Compiled-in default of the body scramble table, shared with our client.
const ScrambleTable& default_scramble_table();
// Environment variable that overrides the table: 16 hexadecimal digits.
inline constexpr const char* kScrambleEnv = "PAVO_QMTP_SCRAMBLE";
// 16 hexadecimal digits (upper or lower case, nothing else) -> table.
std::optional<ScrambleTable> parse_scramble_table(std::string_view hex);
std::string format_scramble_table(const ScrambleTable& table);
// The table from PAVO_QMTP_SCRAMBLE when it is set and valid, else the default.
ScrambleTable scramble_table_from_environment();

// XOR byte i with table[i % 8], in place; the same call undoes it.
void scramble(uint8_t* data, size_t size, const ScrambleTable& table);

// Base-128 remaining length, least significant group first.
Bytes encode_remaining_length(uint64_t length);
// Header byte: type << 4 | dup << 3 | qos << 1 | retain; a qos above 3 gives 0.
uint8_t header_byte(int type, int qos = 0, bool dup = false, bool retain = false);
// Header XOR every length byte.
uint8_t check_byte(uint8_t header, const Bytes& length_bytes);

// A whole packet: header, check byte, length, body scrambled with the table.
Bytes frame(uint8_t header, Bytes plain_body, const ScrambleTable& table);

// Field writer for bodies (big-endian unless named otherwise).
class BodyWriter {
public:
    BodyWriter() { bytes_.reserve(64); }  // room for a whole acknowledgement
    BodyWriter& u8(uint8_t v);
    BodyWriter& u16(uint16_t v);
    BodyWriter& u16le(uint16_t v);
    BodyWriter& u32(uint32_t v);
    // u16 length + bytes; an empty text is 00 00. Texts over 65535 bytes are cut
    // to 65535 (the length field cannot say more).
    BodyWriter& str(std::string_view s);
    BodyWriter& raw(const void* data, size_t size);
    BodyWriter& raw(std::string_view s) { return raw(s.data(), s.size()); }
    Bytes& bytes() { return bytes_; }
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

// Bounded field reader over an unscrambled body. Reads past the end give
// nothing and do not advance.
class BodyReader {
public:
    BodyReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit BodyReader(const Bytes& b) : BodyReader(b.data(), b.size()) {}

    std::optional<uint8_t> u8();
    std::optional<uint16_t> u16();
    std::optional<uint16_t> u16le();
    std::optional<uint32_t> u32();
    // Absent when fewer than 2 bytes remain, when the length is 0 (the two
    // length bytes are consumed) or when the length runs past the body (nothing
    // consumed then, and overrun() becomes true).
    std::optional<std::string> str();
    bool skip(size_t n);
    Bytes rest();
    size_t remaining() const { return size_ - pos_; }
    bool overrun() const { return overrun_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

// MD5 as 32 lower-case hexadecimal characters.
std::string md5_hex(const uint8_t* data, size_t size);
std::string md5_hex(std::string_view text);

// The 8-character digest field of a request body (plain, digest field at
// offset 0): characters 17..24 of the MD5 of the first size-8 bytes, taken with
// the field itself zeroed. Bodies shorter than 8 bytes have no digest.
std::optional<std::string> request_digest(const Bytes& plain_body);
// Writes request_digest into offset 0.
void fill_digest_field(Bytes& plain_body);

// ---- Packets the client sends -------------------------------------------

struct ConnectFields {
    std::string protocol = "Corvnt";
    uint8_t version = 3;
    uint16_t keep_alive = 10;  // written little-endian
    std::string client_id;
    std::string will_topic;
    std::string will_message;
    std::string user_name;
    std::string password;
    int will_qos = 2;
    bool will_retain = true;
};

// The flags byte the client computes from the fields.
uint8_t connect_flags(const ConnectFields& f);
Bytes build_connect(const ConnectFields& f, const ScrambleTable& table);
// PUBLISH (3) or QUERY (5) with the digest field.
Bytes build_request(int type, int qos, uint16_t id, std::string_view topic,
                    std::string_view target, std::string_view payload,
                    const ScrambleTable& table);
Bytes build_client_puback(uint16_t id, const ScrambleTable& table);
// QUERYCON (7) or DISCONNECT (14): one u16, qos 0.
Bytes build_simple(int type, uint16_t value, const ScrambleTable& table);
Bytes build_pingreq();

// ---- Packets the server sends -------------------------------------------

Bytes build_connack(uint16_t code, std::string_view user_id, const ScrambleTable& table);
Bytes build_server_publish(std::string_view topic, std::string_view target, uint16_t id,
                           std::string_view payload, int qos, bool dup,
                           const ScrambleTable& table);
struct ServerPuback {
    uint16_t id = 0;
    uint32_t date_seconds = 0;
    uint16_t status = 0;
    uint16_t millis = 0;
    std::string uid;  // empty: no text field
    bool dup = false; // the dated answer for a relayed own message
};
Bytes build_server_puback(const ServerPuback& ack, const ScrambleTable& table);
Bytes build_queryack(uint16_t id, uint32_t date_seconds, uint16_t status,
                     std::string_view payload, int qos, const ScrambleTable& table);
Bytes build_pingresp();

// ---- Reading -------------------------------------------------------------

struct Frame {
    uint8_t header = 0;
    uint8_t check = 0;
    int type = 0;
    bool dup = false;
    int qos = 0;
    bool retain = false;
    Bytes body;  // unscrambled
};

// Cuts frames out of a byte stream. A frame whose check byte does not match,
// whose length needs more than 4 bytes or exceeds the maximum is an error; the
// stream cannot be resynchronised after it.
class FrameReader {
public:
    enum class Result { kNeedMore, kFrame, kError };

    explicit FrameReader(const ScrambleTable& table, size_t max_body = 16u << 20)
        : table_(table), max_body_(max_body) {}

    void feed(const uint8_t* data, size_t size);
    void feed(const Bytes& b) { feed(b.data(), b.size()); }
    Result next(Frame& out);
    const std::string& error() const { return error_; }
    size_t buffered() const { return buffer_.size() - pos_; }

private:
    ScrambleTable table_;
    size_t max_body_;
    Bytes buffer_;
    size_t pos_ = 0;
    std::string error_;
};

// Decodes one whole packet (tests: a golden or a captured write).
std::optional<Frame> decode_packet(const Bytes& packet, const ScrambleTable& table,
                                   std::string* error = nullptr);

struct ConnectInfo {
    std::string protocol;
    uint8_t version = 0;
    uint8_t flags = 0;
    uint16_t keep_alive = 0;  // read little-endian
    std::string client_id;
    std::optional<std::string> will_topic;
    std::optional<std::string> will_message;
    std::optional<std::string> user_name;
    std::optional<std::string> password;
};
std::optional<ConnectInfo> parse_connect(const Bytes& body);

struct RequestInfo {
    std::string digest;     // the 8 bytes at offset 0, as text
    bool digest_ok = false; // they equal request_digest(body)
    std::string topic;
    std::string target;
    uint16_t id = 0;
    Bytes payload;
};
// A PUBLISH or QUERY body from the client.
std::optional<RequestInfo> parse_request(const Bytes& body);

std::string to_hex(const Bytes& b);  // "c0 c0 00"
Bytes from_hex(std::string_view hex); // spaces ignored

}  // namespace peers::messaging
