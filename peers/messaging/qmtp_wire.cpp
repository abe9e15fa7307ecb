/*
 * Builds and parses the framed packets that peers exchange. Each frame is a header byte holding
 * type, dup, qos and retain, then a check byte, a 7-bit remaining length, and a body XORed with an
 * 8-byte scramble table. Builders assemble bodies with BodyWriter and hand them to frame, which
 * scrambles the body and then prepends header, check and length. FrameReader reverses this on a
 * byte stream, and parse_connect and parse_request take the descrambled body apart with
 * BodyReader. Request and server publish bodies start with an 8-byte digest field, which is filled
 * before framing because the digest covers the plain body.
 */
#include "peers_messaging/qmtp_wire.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace peers::messaging {

namespace {

// Our own choice: no outside party fixes these bytes. Overridable by
// PAVO_QMTP_SCRAMBLE and per peer in its settings.
constexpr ScrambleTable kDefaultScramble = {0x7A, 0x1C, 0xE5, 0x39, 0xB2, 0x4D, 0x86, 0xF0};

// Returns the value of one hex digit in either case, or -1 for any other character;
// parse_scramble_table and from_hex both rely on the -1 to spot non-digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// FrameReader::next refuses a frame whose remaining length needs more than this many 7-bit groups,
// which caps announced lengths at 268435455.
constexpr size_t kMaxLengthBytes = 4;

}  // namespace

// Gives a readable name for a packet type for messages and logs; any value outside the listed
// constants gives "UNKNOWN".
const char* packet_type_name(int type) {
    switch (type) {
    case kConnect: return "CONNECT";
    case kConnack: return "CONNACK";
    case kPublish: return "PUBLISH";
    case kPuback: return "PUBACK";
    case kQuery: return "QUERY";
    case kQueryAck: return "QUERYACK";
    case kQueryCon: return "QUERYCON";
    case kPingReq: return "PINGREQ";
    case kPingResp: return "PINGRESP";
    case kDisconnect: return "DISCONNECT";
    default: return "UNKNOWN";
    }
}

const ScrambleTable& default_scramble_table() { return kDefaultScramble; }

// Accepts exactly 16 hex digits in either case, two per entry with the high nibble first; any
// other length or any non-hex character gives nullopt rather than a partial table.
std::optional<ScrambleTable> parse_scramble_table(std::string_view hex) {
    if (hex.size() != 16) return std::nullopt;
    ScrambleTable t{};
    for (size_t i = 0; i < 8; ++i) {
        int hi = hex_value(hex[2 * i]);
        int lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        t[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return t;
}

// Inverse of parse_scramble_table that always writes 16 lowercase digits, so a setting parsed from
// upper case comes back lowercased.
std::string format_scramble_table(const ScrambleTable& table) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : table) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A variable that is set but cannot be parsed falls back to the built-in table just like an unset
// one, so a typo silently keeps the default.
ScrambleTable scramble_table_from_environment() {
    if (const char* v = std::getenv(kScrambleEnv)) {
        if (auto t = parse_scramble_table(v)) return *t;
    }
    return kDefaultScramble;
}

// XOR is its own inverse, so this same call scrambles outgoing bodies in frame and restores
// incoming ones in FrameReader::next.
void scramble(uint8_t* data, size_t size, const ScrambleTable& table) {
    // Eight bytes at a time: the table is one word, and the loop over whole words vectorises
    // (a byte loop cannot, the table might alias the data).
    uint64_t key;
    // Copying the table into one word keeps its byte order, so byte k of each 8-byte block meets
    // table[k] on any endianness, exactly as a byte loop would do.
    std::memcpy(&key, table.data(), sizeof key);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        word ^= key;
        std::memcpy(data + i, &word, sizeof word);
    }
    // The tail starts at a multiple of 8, so i % 8 picks the table up again from entry 0; in a
    // 21-byte body the last 5 bytes are XORed with entries 0 to 4.
    for (; i < size; ++i) data[i] ^= table[i % 8];
}

// Writes seven bits per byte, lowest group first, with the top bit set while more groups follow; a
// length of 0 still yields one 0x00 byte. For 128 the first group is 0, which with the
// continuation bit gives 0x80, and the next group 1 gives 0x01.
Bytes encode_remaining_length(uint64_t length) {
    Bytes out;
    do {
        uint8_t b = length & 0x7F;
        length >>= 7;
        if (length) b |= 0x80;
        out.push_back(b);
    } while (length);
    return out;
}

// Puts the type in the high nibble (masked to four bits), dup at 0x08, qos in bits 1 and 2, and
// retain in bit 0; a qos outside 0..3 is written as 0 instead of spilling into the dup or type
// bits.
uint8_t header_byte(int type, int qos, bool dup, bool retain) {
    uint8_t q = (qos >= 0 && qos <= 3) ? static_cast<uint8_t>(qos) : 0;
    return static_cast<uint8_t>((type & 0x0F) << 4 | (dup ? 0x08 : 0) | q << 1 | (retain ? 1 : 0));
}

// XORs the header with every length byte; for a pingreq, header 0xC0 with its single length byte
// 0x00 gives 0xC0 again.
uint8_t check_byte(uint8_t header, const Bytes& length_bytes) {
    uint8_t c = header;
    for (uint8_t b : length_bytes) c ^= b;
    return c;
}

// Only the body is scrambled, while header, check and length bytes stay in the clear so
// FrameReader can cut frames before it descrambles. Scrambling keeps the size, so the length can
// be encoded afterwards.
Bytes frame(uint8_t header, Bytes body, const ScrambleTable& table) {
    scramble(body.data(), body.size(), table);
    Bytes len = encode_remaining_length(body.size());
    Bytes out;
    out.reserve(2 + len.size() + body.size());
    out.push_back(header);
    out.push_back(check_byte(header, len));
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---- BodyWriter ----

BodyWriter& BodyWriter::u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}
// Big-endian, high byte first, which is how BodyReader::u16 reads it back.
BodyWriter& BodyWriter::u16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
}
// Little-endian counterpart; in this file it is used only for the connect keep-alive.
BodyWriter& BodyWriter::u16le(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}
BodyWriter& BodyWriter::u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
}
// A string longer than 65535 bytes is cut to 65535 so the length prefix still fits. An empty
// string writes only a 00 00 prefix, which BodyReader::str reads back as absent.
BodyWriter& BodyWriter::str(std::string_view s) {
    size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
    u16(static_cast<uint16_t>(n));
    return raw(s.data(), n);
}
BodyWriter& BodyWriter::raw(const void* data, size_t size) {
    auto p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}

// ---- BodyReader ----

std::optional<uint8_t> BodyReader::u8() {
    // Every reader first checks the bytes left and returns nullopt without moving pos_ when too
    // few remain.
    if (remaining() < 1) return std::nullopt;
    return data_[pos_++];
}
std::optional<uint16_t> BodyReader::u16() {
    if (remaining() < 2) return std::nullopt;
    uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}
std::optional<uint16_t> BodyReader::u16le() {
    if (remaining() < 2) return std::nullopt;
    // Low byte first, matching BodyWriter::u16le.
    uint16_t v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}
std::optional<uint32_t> BodyReader::u32() {
    if (remaining() < 4) return std::nullopt;
    uint32_t v = 0;
    // Shifts the bytes in most significant first, matching BodyWriter::u32.
    for (int i = 0; i < 4; ++i) v = v << 8 | data_[pos_ + i];
    pos_ += 4;
    return v;
}
std::optional<std::string> BodyReader::str() {
    if (remaining() < 2) return std::nullopt;
    // The length is peeked without being consumed, so a short or overrunning read leaves pos_ at
    // the prefix.
    size_t n = static_cast<size_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    // A zero length consumes the prefix but reports absent, so callers cannot tell an empty string
    // from a missing one.
    if (n == 0) {
        pos_ += 2;
        return std::nullopt;
    }
    // remaining() is at least 2 here, so the subtraction cannot wrap. A length that runs past the
    // end sets overrun_, which parse_connect and parse_request test through overrun().
    if (remaining() - 2 < n) {
        overrun_ = true;
        return std::nullopt;
    }
    std::string s(reinterpret_cast<const char*>(data_ + pos_ + 2), n);
    pos_ += 2 + n;
    return s;
}
// All or nothing: a skip that is too long moves nothing.
bool BodyReader::skip(size_t n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
}
// Takes every byte left and leaves the reader at the end; this is how a request payload without a
// length prefix is read.
Bytes BodyReader::rest() {
    Bytes b(data_ + pos_, data_ + size_);
    pos_ = size_;
    return b;
}

// ---- Digest ----

namespace {

// MD5 looked up once: a lookup per digest costs more than digesting a short body.
const EVP_MD* md5_algorithm() {
    // EVP_MD_fetch searches the default library context; if the fetch fails, the built-in EVP_md5
    // object is used. The function-local static runs this lambda once, even when several threads
    // call it.
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched ? fetched : EVP_md5();
    }();
    return md;
}

// A context per thread, kept from one digest to the next.
EVP_MD_CTX* thread_context() {
    // Holder frees the context when its thread ends. If EVP_MD_CTX_new failed, ctx is null, and
    // md5_hex and request_digest both check for that before use; EVP_DigestInit_ex resets the
    // reused context on every digest.
    struct Holder {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Holder() { EVP_MD_CTX_free(ctx); }
    };
    thread_local Holder holder;
    return holder.ctx;
}

// Lowercase hex, two characters per byte with the high nibble first.
std::string lower_hex(const unsigned char* md, unsigned len) {
    static const char* digits = "0123456789abcdef";
    std::string s(2 * len, '0');
    for (unsigned i = 0; i < len; ++i) {
        s[2 * i] = digits[md[i] >> 4];
        s[2 * i + 1] = digits[md[i] & 15];
    }
    return s;
}

}  // namespace

// Any OpenSSL failure, or a digest that is not 16 bytes, returns an empty string instead of
// throwing.
std::string md5_hex(const uint8_t* data, size_t size) {
    EVP_MD_CTX* ctx = thread_context();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx, md5_algorithm(), nullptr) != 1 || EVP_DigestUpdate(ctx, data, size) != 1 ||
        EVP_DigestFinal_ex(ctx, md, &len) != 1 || len != 16)
        return {};
    return lower_hex(md, len);
}

// Overload that hashes the characters of text.
std::string md5_hex(std::string_view text) {
    return md5_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The digest of the body without its last 8 bytes, with the digest field (its first 8 bytes)
// read as zeros; the body itself is not copied.
std::optional<std::string> request_digest(const Bytes& plain_body) {
    // A body shorter than the 8 trailing bytes cannot hold the field; returning nullopt here makes
    // fill_digest_field do nothing.
    if (plain_body.size() < 8) return std::nullopt;
    const size_t covered = plain_body.size() - 8;
    // field is capped by covered so that short bodies work: a 12-byte body covers 4 bytes, all
    // inside the field, and hashes 4 zeros; a 30-byte body hashes 8 zeros and then bytes 8 to 21.
    const size_t field = std::min<size_t>(covered, 8);
    static const uint8_t zeros[8] = {};
    EVP_MD_CTX* ctx = thread_context();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The two updates stand in for hashing a copy of the body with its first bytes zeroed.
    if (!ctx || EVP_DigestInit_ex(ctx, md5_algorithm(), nullptr) != 1 || EVP_DigestUpdate(ctx, zeros, field) != 1 ||
        EVP_DigestUpdate(ctx, plain_body.data() + field, covered - field) != 1 ||
        EVP_DigestFinal_ex(ctx, md, &len) != 1 || len != 16)
        return std::nullopt;
    // Only characters 16 to 23 of the 32 hex digits are kept, which is the hex of digest bytes 8
    // to 11.
    return lower_hex(md, len).substr(16, 8);
}

void fill_digest_field(Bytes& plain_body) {
    // The 8 hex characters overwrite the field as ASCII. Because request_digest reads the field as
    // zeros, filling it again gives the same bytes; a body that is too short or a failed digest
    // leaves the body unchanged.
    if (auto d = request_digest(plain_body)) std::memcpy(plain_body.data(), d->data(), 8);
}

// ---- Client packets ----

uint8_t connect_flags(const ConnectFields& f) {
    // Sets user name 0x80, password 0x40, will retain 0x20 and will present 0x04; the will qos
    // goes into bits 1 and 2.
    uint8_t flags = 0;
    if (!f.user_name.empty()) flags |= 0x80;
    if (!f.password.empty()) flags |= 0x40;
    if (!f.will_topic.empty()) flags |= 0x04;
    if (f.will_qos != 0) flags |= static_cast<uint8_t>((f.will_qos & 3) << 1);
    if (f.will_retain) flags |= 0x20;
    return flags;
}

// Writes protocol, version, flags, keep-alive (little-endian, unlike the other integers) and
// client id. Will topic and message, user name and password follow only when non-empty, matching
// the flag bits parse_connect uses to read them back. The header qos carries will_qos.
Bytes build_connect(const ConnectFields& f, const ScrambleTable& table) {
    BodyWriter w;
    w.str(f.protocol).u8(f.version).u8(connect_flags(f)).u16le(f.keep_alive).str(f.client_id);
    if (!f.will_topic.empty()) w.str(f.will_topic).str(f.will_message);
    if (!f.user_name.empty()) w.str(f.user_name);
    if (!f.password.empty()) w.str(f.password);
    return frame(header_byte(kConnect, f.will_qos), w.take(), table);
}

Bytes build_request(int type, int qos, uint16_t id, std::string_view topic,
                    std::string_view target, std::string_view payload,
                    const ScrambleTable& table) {
    BodyWriter w;
    // The body starts with 8 zero bytes for the digest, then topic, target and a big-endian id.
    // The payload follows with no length prefix, so it runs to the end of the body.
    w.raw(Bytes(8, 0).data(), 8).str(topic).str(target).u16(id).raw(payload);
    Bytes body = w.take();
    // The digest is computed over the plain body, so it must be filled before frame scrambles it.
    fill_digest_field(body);
    return frame(header_byte(type, qos), std::move(body), table);
}

Bytes build_client_puback(uint16_t id, const ScrambleTable& table) {
    return frame(header_byte(kPuback), BodyWriter().u16(id).take(), table);
}

Bytes build_simple(int type, uint16_t value, const ScrambleTable& table) {
    return frame(header_byte(type), BodyWriter().u16(value).take(), table);
}

// Fixed bytes: the pingreq header, a check byte equal to the header because the only length byte
// is 0, and no body, so no table is needed.
Bytes build_pingreq() { return {0xC0, 0xC0, 0x00}; }

// ---- Server packets ----

Bytes build_connack(uint16_t code, std::string_view user_id, const ScrambleTable& table) {
    BodyWriter w;
    w.u16(code);
    // Only code 0 carries the user id; any other code sends the two-byte code alone.
    if (code == 0) w.str(user_id);
    return frame(header_byte(kConnack), w.take(), table);
}

Bytes build_server_publish(std::string_view topic, std::string_view target, uint16_t id,
                           std::string_view payload, int qos, bool dup,
                           const ScrambleTable& table) {
    BodyWriter w;
    // Same layout as build_request, but with four zero bytes between the digest field and the
    // topic.
    w.raw(Bytes(8, 0).data(), 8).u32(0).str(topic).str(target).u16(id).raw(payload);
    Bytes body = w.take();
    fill_digest_field(body);
    return frame(header_byte(kPublish, qos, dup), std::move(body), table);
}

Bytes build_server_puback(const ServerPuback& ack, const ScrambleTable& table) {
    BodyWriter w;
    // Writes id, date, status and millis big-endian; the uid is appended only when non-empty, and
    // dup goes into the header.
    w.u16(ack.id).u32(ack.date_seconds).u16(ack.status).u16(ack.millis);
    if (!ack.uid.empty()) w.str(ack.uid);
    return frame(header_byte(kPuback, 0, ack.dup), w.take(), table);
}

Bytes build_queryack(uint16_t id, uint32_t date_seconds, uint16_t status,
                     std::string_view payload, int qos, const ScrambleTable& table) {
    BodyWriter w;
    // No digest field here; the payload follows the status without a length prefix.
    w.u16(id).u32(date_seconds).u16(status).raw(payload);
    return frame(header_byte(kQueryAck, qos), w.take(), table);
}

// Same shape as build_pingreq, with the pingresp header.
Bytes build_pingresp() { return {0xD0, 0xD0, 0x00}; }

// ---- Reading ----

void FrameReader::feed(const uint8_t* data, size_t size) {
    // Compacts before appending. When everything has been consumed the buffer is emptied.
    // Otherwise the consumed prefix is erased only once it is over 64 KiB and more than half the
    // buffer, so small reads do not each cause an erase. A partly received frame after pos_ is
    // kept either way.
    if (pos_ > 0 && pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    } else if (pos_ > 65536 && pos_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

FrameReader::Result FrameReader::next(Frame& out) {
    // After any error the reader returns kError for good, since a stream that lost its framing
    // cannot be cut again.
    if (!error_.empty()) return Result::kError;
    size_t avail = buffer_.size() - pos_;
    // A frame needs at least a header, a check byte and one length byte.
    if (avail < 3) return Result::kNeedMore;
    const uint8_t* p = buffer_.data() + pos_;
    uint64_t length = 0;
    // Length groups start at offset 2, after header and check. Nothing is consumed until a whole
    // frame is present, so after kNeedMore the next call parses again from pos_.
    size_t i = 2;
    for (int shift = 0;; shift += 7) {
        // This test comes before waiting for more bytes, so four continuation bytes fail at once
        // even if a fifth has not arrived.
        if (i - 2 >= kMaxLengthBytes) {
            error_ = "remaining length longer than 4 bytes";
            return Result::kError;
        }
        if (i >= avail) return Result::kNeedMore;
        uint8_t b = p[i++];
        length |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    uint8_t check = p[0];
    // The check is verified before the length is compared with max_body_, so a damaged length byte
    // is reported as a check mismatch whenever the XOR catches it.
    for (size_t k = 2; k < i; ++k) check ^= p[k];
    if (check != p[1]) {
        error_ = "check byte mismatch";
        return Result::kError;
    }
    // The frame is refused as soon as its length is known, before the announced body is waited for
    // or buffered.
    if (length > max_body_) {
        error_ = "announced length " + std::to_string(length) + " over the maximum";
        return Result::kError;
    }
    if (avail - i < length) return Result::kNeedMore;
    out.header = p[0];
    out.check = p[1];
    // Unpacks the same bit positions that header_byte writes.
    out.type = p[0] >> 4;
    out.dup = (p[0] & 0x08) != 0;
    out.qos = (p[0] >> 1) & 3;
    out.retain = (p[0] & 1) != 0;
    out.body.assign(p + i, p + i + length);
    // The copied body is descrambled with this reader's table, while the buffer keeps the
    // scrambled bytes until compaction.
    scramble(out.body.data(), out.body.size(), table_);
    pos_ += i + length;
    return Result::kFrame;
}

std::optional<Frame> decode_packet(const Bytes& packet, const ScrambleTable& table,
                                   std::string* error) {
    // No size limit is applied because the packet is already in memory; the packet must consist of
    // exactly one frame.
    FrameReader r(table, SIZE_MAX);
    r.feed(packet);
    Frame f;
    switch (r.next(f)) {
    case FrameReader::Result::kFrame:
        // Bytes left after the decoded frame count as an error, not as a second packet.
        if (r.buffered() != 0) {
            if (error) *error = "trailing bytes after the packet";
            return std::nullopt;
        }
        return f;
    case FrameReader::Result::kNeedMore:
        if (error) *error = "packet incomplete";
        return std::nullopt;
    case FrameReader::Result::kError:
        if (error) *error = r.error();
        return std::nullopt;
    }
    // Reached only if next returns a value other than the three handled above.
    return std::nullopt;
}

std::optional<ConnectInfo> parse_connect(const Bytes& body) {
    BodyReader r(body);
    ConnectInfo c;
    // Protocol, version, flags and keep-alive are all read before one combined check; a
    // zero-length protocol counts as missing and rejects the body.
    auto proto = r.str();
    auto version = r.u8();
    auto flags = r.u8();
    auto keep = r.u16le();
    if (!proto || !version || !flags || !keep) return std::nullopt;
    c.protocol = *proto;
    c.version = *version;
    c.flags = *flags;
    c.keep_alive = *keep;
    // The client id needs at least its length prefix; a zero length gives an empty id rather than
    // a failure.
    if (r.remaining() < 2) return std::nullopt;
    c.client_id = r.str().value_or("");
    if (r.overrun()) return std::nullopt;
    // Optional fields are read only when their flag bit is set. A zero-length or missing field
    // stays unset, and only an overrunning length rejects the body.
    if (c.flags & 0x04) {
        c.will_topic = r.str();
        c.will_message = r.str();
    }
    if (c.flags & 0x80) c.user_name = r.str();
    if (c.flags & 0x40) c.password = r.str();
    if (r.overrun()) return std::nullopt;
    return c;
}

std::optional<RequestInfo> parse_request(const Bytes& body) {
    // Too short to hold the digest field.
    if (body.size() < 8) return std::nullopt;
    RequestInfo info;
    info.digest.assign(reinterpret_cast<const char*>(body.data()), 8);
    // A digest mismatch does not reject the body; digest_ok reports it to the caller.
    info.digest_ok = request_digest(body) == info.digest;
    BodyReader r(body);
    r.skip(8);
    // Checking remaining() before str separates a missing length prefix, which rejects the body,
    // from a zero length, which gives an empty topic.
    if (r.remaining() < 2) return std::nullopt;
    info.topic = r.str().value_or("");
    if (r.overrun() || r.remaining() < 2) return std::nullopt;
    info.target = r.str().value_or("");
    if (r.overrun()) return std::nullopt;
    auto id = r.u16();
    if (!id) return std::nullopt;
    info.id = *id;
    // Everything after the id is payload, which may be empty.
    info.payload = r.rest();
    return info;
}

// Lowercase byte pairs separated by single spaces, for test messages and logs.
std::string to_hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// Skips any character that is not a hex digit, such as a space, so "0a 1B" and "0a1b" give the
// same bytes; a trailing odd digit is dropped.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    int hi = -1;
    for (char c : hex) {
        int v = hex_value(c);
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

}  // namespace peers::messaging
