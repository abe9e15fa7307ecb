// Packet buffer, scramble, packet builders and body reader.
#include "messaging/qmtp_packet.h"

#include <algorithm>
#include <cstring>

#include "messaging/core_util.h"

namespace Corvane {

void qmtp_payload_xor(std::uint8_t* data, std::size_t length, const ScrambleTable& table) {
    // Eight bytes at a time: byte i of a word at offset 8k meets table[i].
    std::uint64_t pattern;
    // Copying the table and each word with memcpy keeps their byte order in memory. The word XOR
    // therefore equals the byte loop below on any endianness and needs no alignment.
    std::memcpy(&pattern, table.data(), sizeof pattern);
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        word ^= pattern;
        std::memcpy(data + i, &word, sizeof word);
    }
    // i is a multiple of 8 here, so i & 7 continues the same pattern for the tail.
    for (; i < length; ++i) data[i] ^= table[i & 7];
}

// Uses the table of the current settings, read through a full settings copy on each call.
void qmtp_payload_xor(std::uint8_t* data, std::size_t length) {
    qmtp_payload_xor(data, length, netSettings().scramble);
}

// ---- CPacketBuffer --------------------------------------------------------------------------------

CPacketBuffer::CPacketBuffer(std::size_t capacity)
    : data_(new std::uint8_t[capacity ? capacity : 1]), capacity_(capacity ? capacity : 1) {}

// Grows to capacity plus need plus 1024 spare bytes: capacity 16 with 10 used and need 20 becomes
// 1060. Used bytes move to the new block, so pointers from Data() taken before a growth become
// invalid.
void CPacketBuffer::Reserve(std::size_t need) {
    if (capacity_ - used_ >= need) return;
    std::size_t next = capacity_ + need + 1024;
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[next]);
    if (used_) std::memcpy(grown.get(), data_.get(), used_);
    data_ = std::move(grown);
    capacity_ = next;
}

void CPacketBuffer::PutU8(std::uint8_t v) {
    Reserve(1);
    data_[used_++] = v;
}

// Low byte first, unlike the BE writers.
void CPacketBuffer::PutU16(std::uint16_t v) {
    Reserve(2);
    data_[used_++] = static_cast<std::uint8_t>(v & 0xFF);
    data_[used_++] = static_cast<std::uint8_t>(v >> 8);
}

void CPacketBuffer::PutU16BE(std::uint16_t v) {
    Reserve(2);
    data_[used_++] = static_cast<std::uint8_t>(v >> 8);
    data_[used_++] = static_cast<std::uint8_t>(v & 0xFF);
}

void CPacketBuffer::PutU32BE(std::uint32_t v) {
    Reserve(4);
    for (int shift = 24; shift >= 0; shift -= 8) data_[used_++] = static_cast<std::uint8_t>(v >> shift);
}

// Texts longer than 65535 bytes are cut to that length, and the length is written as a two-byte
// big-endian prefix.
void CPacketBuffer::PutString(std::string_view text) {
    std::size_t n = std::min<std::size_t>(text.size(), 0xFFFF);
    Reserve(n + 4);
    PutU16BE(static_cast<std::uint16_t>(n));
    PutBytes(text.data(), n);
}

void CPacketBuffer::PutBytes(const void* data, std::size_t n) {
    if (n == 0) return;
    Reserve(n);
    std::memcpy(data_.get() + used_, data, n);
    used_ += n;
}

// Only overwrites bytes already written. A range reaching past Size() is refused and changes
// nothing.
bool CPacketBuffer::WriteAt(std::size_t offset, const void* data, std::size_t n) {
    if (offset > used_ || n > used_ - offset) return false;
    if (n) std::memcpy(data_.get() + offset, data, n);
    return true;
}


// ---- Packets --------------------------------------------------------------------------------------------

std::size_t qmtp_encode_length(std::uint32_t length, std::uint8_t out[5]) {
    // Seven bits per byte, low group first, with the high bit set while more follow: 300 becomes
    // 0xAC 0x02 and 0 becomes one 0x00. A 32-bit length always fits in five bytes.
    std::size_t n = 0;
    do {
        std::uint8_t byte = length & 0x7F;
        length >>= 7;
        if (length) byte |= 0x80;
        out[n++] = byte;
    } while (length && n < 5);
    return n;
}

// Writes a header with type in the high nibble and qos in bits 1-2, then a check byte equal to the
// header XOR each length byte, then the length. It returns the offset where the body starts. An
// out-of-range qos becomes 0, and the reserve covers the whole packet, so body writes do not
// regrow it.
std::size_t CQmtpPackage::Begin(int type, int qos, std::size_t bodySize) {
    if (qos < 0 || qos > 3) qos = 0;
    std::uint8_t header = static_cast<std::uint8_t>(((type & 0x0F) << 4) | (qos << 1));
    std::uint8_t len[5];
    std::size_t n = qmtp_encode_length(static_cast<std::uint32_t>(bodySize), len);
    std::uint8_t check = header;
    for (std::size_t i = 0; i < n; ++i) check ^= len[i];
    packet_.Reserve(2 + n + bodySize);
    packet_.PutU8(header);
    packet_.PutU8(check);
    packet_.PutBytes(len, n);
    return packet_.Size();
}

void CQmtpPackage::Finish(std::size_t bodyStart, const ScrambleTable& table) {
    // Scrambles only from bodyStart on, so the header, check byte and length stay plain.
    qmtp_payload_xor(packet_.Data() + bodyStart, packet_.Size() - bodyStart, table);
}

void CQmtpPackage::Build(int type, int qos, CPacketBuffer& body, const ScrambleTable& table) {
    const std::size_t start = Begin(type, qos, body.Size());
    packet_.PutBytes(body.Data(), body.Size());
    Finish(start, table);
}

CQmtpConnect::CQmtpConnect(std::string_view willTopic, std::string_view willMessage, std::string_view clientId,
                           std::string_view userName, std::string_view password, int willQos, bool willRetain,
                           const ScrambleTable& table) {
    std::uint8_t flags = 0;
    if (!userName.empty()) flags |= 0x80;
    if (!password.empty()) flags |= 0x40;
    if (!willTopic.empty()) flags |= 0x04;
    if (willQos != 0) flags |= static_cast<std::uint8_t>((willQos & 0x03) << 1);
    if (willRetain) flags |= 0x20;

    CPacketBuffer body;
    body.PutString("Corvnt");
    body.PutU8(3);
    body.PutU8(flags);
    body.PutU16(10);  // keep-alive, little-endian on the wire
    body.PutString(clientId);
    if (!willTopic.empty()) {
        body.PutString(willTopic);
        body.PutString(willMessage);
    }
    if (!userName.empty()) body.PutString(userName);
    if (!password.empty()) body.PutString(password);
    // willQos also becomes the qos of the packet header.
    Build(QMTP_CONNECT, willQos, body, table);
}

CQmtpRequest::CQmtpRequest(int type, std::uint16_t messageId, const void* payload, std::size_t length,
                           std::string_view topic, std::string_view targetId, int qos, ICallback* callback,
                           const ScrambleTable& table)
    : callback_(callback), messageId_(messageId) {
    // The body goes straight into the packet, whose header is known from the body's size: one
    // buffer of the packet's size, the payload copied once, digested once, scrambled in place.
    const std::size_t texts = std::min<std::size_t>(topic.size(), 0xFFFF) + std::min<std::size_t>(targetId.size(), 0xFFFF);
    // A null payload is treated as empty, so the size below matches what is written.
    if (!payload) length = 0;
    // Must equal the bytes written below, because the length is written before the body: 8 digest
    // bytes, two length prefixes with their texts, the 2-byte message id, then the payload.
    const std::size_t start = Begin(type, qos, 8 + 2 + 2 + texts + 2 + length);
    static const std::uint8_t zeros[8] = {0};
    packet_.PutBytes(zeros, 8);
    packet_.PutString(topic);
    packet_.PutString(targetId);
    packet_.PutU16BE(messageId);
    packet_.PutBytes(payload, length);
    const std::size_t bodySize = packet_.Size() - start;
    // The digest covers everything after the eight placeholder bytes. Characters 16 to 23 of its
    // hex text replace the zeros before the body is scrambled.
    std::string hex = md5Hex(packet_.Data() + start, bodySize - 8);
    packet_.WriteAt(start, hex.data() + 16, 8);
    Finish(start, table);
}

CQmtpPublishAck::CQmtpPublishAck(std::uint16_t messageId, const ScrambleTable& table) {
    CPacketBuffer body;
    body.PutU16BE(messageId);
    Build(QMTP_PUBACK, 0, body, table);
}

// ---- CPacketReader ---------------------------------------------------------------------------------------

std::uint16_t CPacketReader::ReadU16() {
    // Big-endian. A short read returns 0 without moving the position.
    if (Remaining() < 2) return 0;
    std::uint16_t v = static_cast<std::uint16_t>((start_[pos_] << 8) | start_[pos_ + 1]);
    pos_ += 2;
    return v;
}

std::uint32_t CPacketReader::ReadU32() {
    if (Remaining() < 4) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | start_[pos_ + i];
    pos_ += 4;
    return v;
}

std::optional<std::string> CPacketReader::ReadString() {
    if (Remaining() < 2) return std::nullopt;
    std::size_t n = ReadU16();
    // A zero length is reported like a short buffer. A length past the end moves the position to
    // the end, so later reads fail as well.
    if (n == 0) return std::nullopt;
    if (n > Remaining()) {
        pos_ = length_;
        return std::nullopt;
    }
    std::string s(reinterpret_cast<const char*>(start_ + pos_), n);
    pos_ += n;
    return s;
}

// Never moves past the end.
void CPacketReader::Skip(std::size_t n) { pos_ += std::min(n, Remaining()); }

const std::uint8_t* CPacketReader::Take(std::size_t n) {
    // Returns the position before the skip even when fewer than n bytes remain, so the caller must
    // check Remaining first.
    const std::uint8_t* at = start_ + pos_;
    Skip(n);
    return at;
}

}  // namespace Corvane
