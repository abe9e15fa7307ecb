// Packet buffer, scramble, packet builders and body reader.
#include "messaging/qmtp_packet.h"

#include <algorithm>
#include <cstring>

#include "messaging/core_util.h"

namespace Corvane {

void qmtp_payload_xor(std::uint8_t* data, std::size_t length, const ScrambleTable& table) {
    for (std::size_t i = 0; i < length; ++i) data[i] ^= table[i & 7];
}

void qmtp_payload_xor(std::uint8_t* data, std::size_t length) {
    qmtp_payload_xor(data, length, netSettings().scramble);
}

// ---- CPacketBuffer --------------------------------------------------------------------------------

CPacketBuffer::CPacketBuffer(std::size_t capacity)
    : data_(new std::uint8_t[capacity ? capacity : 1]), capacity_(capacity ? capacity : 1) {}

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

bool CPacketBuffer::WriteAt(std::size_t offset, const void* data, std::size_t n) {
    if (offset > used_ || n > used_ - offset) return false;
    if (n) std::memcpy(data_.get() + offset, data, n);
    return true;
}

void CPacketBuffer::Scramble(const ScrambleTable& table) { qmtp_payload_xor(data_.get(), used_, table); }

// ---- Packets --------------------------------------------------------------------------------------------

std::size_t qmtp_encode_length(std::uint32_t length, std::uint8_t out[5]) {
    std::size_t n = 0;
    do {
        std::uint8_t byte = length & 0x7F;
        length >>= 7;
        if (length) byte |= 0x80;
        out[n++] = byte;
    } while (length && n < 5);
    return n;
}

void CQmtpPackage::Build(int type, int qos, CPacketBuffer& body, const ScrambleTable& table) {
    if (qos < 0 || qos > 3) qos = 0;
    std::uint8_t header = static_cast<std::uint8_t>(((type & 0x0F) << 4) | (qos << 1));
    body.Scramble(table);
    std::uint8_t len[5];
    std::size_t n = qmtp_encode_length(static_cast<std::uint32_t>(body.Size()), len);
    std::uint8_t check = header;
    for (std::size_t i = 0; i < n; ++i) check ^= len[i];
    packet_.Reserve(2 + n + body.Size());
    packet_.PutU8(header);
    packet_.PutU8(check);
    packet_.PutBytes(len, n);
    packet_.PutBytes(body.Data(), body.Size());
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
    Build(QMTP_CONNECT, willQos, body, table);
}

CQmtpRequest::CQmtpRequest(int type, std::uint16_t messageId, const void* payload, std::size_t length,
                           std::string_view topic, std::string_view targetId, int qos, ICallback* callback,
                           const ScrambleTable& table)
    : callback_(callback), messageId_(messageId) {
    CPacketBuffer body;
    static const std::uint8_t zeros[8] = {0};
    body.PutBytes(zeros, 8);
    body.PutString(topic);
    body.PutString(targetId);
    body.PutU16BE(messageId);
    if (payload && length) body.PutBytes(payload, length);
    std::string hex = md5Hex(body.Data(), body.Size() - 8);
    body.WriteAt(0, hex.data() + 16, 8);
    Build(type, qos, body, table);
}

CQmtpPublishAck::CQmtpPublishAck(std::uint16_t messageId, const ScrambleTable& table) {
    CPacketBuffer body;
    body.PutU16BE(messageId);
    Build(QMTP_PUBACK, 0, body, table);
}

// ---- CPacketReader ---------------------------------------------------------------------------------------

std::uint16_t CPacketReader::ReadU16() {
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
    if (n == 0) return std::nullopt;
    if (n > Remaining()) {
        pos_ = length_;
        return std::nullopt;
    }
    std::string s(reinterpret_cast<const char*>(start_ + pos_), n);
    pos_ += n;
    return s;
}

void CPacketReader::Skip(std::size_t n) { pos_ += std::min(n, Remaining()); }

const std::uint8_t* CPacketReader::Take(std::size_t n) {
    const std::uint8_t* at = start_ + pos_;
    Skip(n);
    return at;
}

}  // namespace Corvane
