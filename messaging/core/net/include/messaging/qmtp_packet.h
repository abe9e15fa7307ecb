// Packets of the messaging session protocol: types, the growable packet buffer, the body scramble,
// the packets the client builds, received packets and the field reader over a received body.
//
// Frame: header byte (type << 4 | dup << 3 | qos << 1 | retain), check byte (header XOR every
// encoded length byte), remaining length (base 128, least significant group first), body. Every
// body is scrambled with the 8-byte table of the settings.
#pragma once

#include "messaging/core_callback.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "messaging/net_settings.h"

namespace Corvane {

enum _QmtpType : int {
    QMTP_CONNECT = 1,
    QMTP_CONNACK = 2,
    QMTP_PUBLISH = 3,
    QMTP_PUBACK = 4,
    QMTP_QUERY = 5,
    QMTP_QUERYACK = 6,
    QMTP_QUERYCON = 7,
    QMTP_PINGREQ = 12,
    QMTP_PINGRESP = 13,
    QMTP_DISCONNECT = 14,
};


// XORs byte i with table[i % 8], in place; the same call scrambles and unscrambles.
void qmtp_payload_xor(std::uint8_t* data, std::size_t length, const ScrambleTable& table);
void qmtp_payload_xor(std::uint8_t* data, std::size_t length);  // the settings' table

// Growable byte buffer into which packets and bodies are built. Writes never go beyond the
// used size (WriteAt) or the allocation.
class CPacketBuffer {
public:
    explicit CPacketBuffer(std::size_t capacity = 2048);
    CPacketBuffer(const CPacketBuffer&) = delete;
    CPacketBuffer& operator=(const CPacketBuffer&) = delete;

    // Grows by need + 1024 when fewer than `need` bytes are free.
    void Reserve(std::size_t need);
    void PutU8(std::uint8_t v);
    void PutU16(std::uint16_t v);    // little-endian (the CONNECT keep-alive only)
    void PutU16BE(std::uint16_t v);  // big-endian
    void PutU32BE(std::uint32_t v);
    // u16 length then the bytes; an empty text is written as 00 00. Texts longer than 65535
    // bytes are cut to 65535 so that the length field stays true.
    void PutString(std::string_view text);
    void PutBytes(const void* data, std::size_t n);
    // Copies n bytes to offset; refused (false) when offset + n exceeds the used size.
    bool WriteAt(std::size_t offset, const void* data, std::size_t n);

    const std::uint8_t* Data() const { return data_.get(); }
    std::uint8_t* Data() { return data_.get(); }
    std::size_t Size() const { return used_; }
    std::size_t Capacity() const { return capacity_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

// Encodes a remaining length; returns the number of bytes written to out (at most 4 for lengths
// below 2^28; the client never builds larger bodies).
std::size_t qmtp_encode_length(std::uint32_t length, std::uint8_t out[5]);

// Base of every packet the client builds. The packet is complete after construction.
class CQmtpPackage {
public:
    virtual ~CQmtpPackage() = default;
    std::size_t Size() const { return packet_.Size(); }
    const std::uint8_t* Data() const { return packet_.Data(); }
    const CPacketBuffer& Prepare() const { return packet_; }
    virtual ICallback* Callback() const { return nullptr; }

protected:
    CQmtpPackage() = default;
    // Writes header, check byte, remaining length and body, the body scrambled.
    void Build(int type, int qos, CPacketBuffer& body, const ScrambleTable& table);
    // The same in two steps, for a body written straight into the packet: Begin writes the
    // header of a body of `bodySize` bytes (room for all of it reserved) and returns where the
    // body starts; Finish scrambles what was written from there.
    std::size_t Begin(int type, int qos, std::size_t bodySize);
    void Finish(std::size_t bodyStart, const ScrambleTable& table);

    CPacketBuffer packet_{64};
};

class CQmtpConnect : public CQmtpPackage {
public:
    CQmtpConnect(std::string_view willTopic, std::string_view willMessage, std::string_view clientId,
                 std::string_view userName, std::string_view password, int willQos, bool willRetain,
                 const ScrambleTable& table);
};

// PUBLISH (type 3) and QUERY (type 5) bodies: 8-character digest field, topic, target id,
// message id, payload. The digest field holds characters 17 to 24 of the MD5 hex of the body
// (with the field zeroed) without its last 8 bytes.
class CQmtpRequest : public CQmtpPackage {
public:
    ICallback* Callback() const override { return callback_; }
    std::uint16_t MessageId() const { return messageId_; }

protected:
    CQmtpRequest(int type, std::uint16_t messageId, const void* payload, std::size_t length,
                 std::string_view topic, std::string_view targetId, int qos, ICallback* callback,
                 const ScrambleTable& table);

private:
    ICallback* callback_;
    std::uint16_t messageId_;
};

class CQmtpPublish : public CQmtpRequest {
public:
    CQmtpPublish(std::uint16_t messageId, const void* payload, std::size_t length, std::string_view topic,
                 std::string_view targetId, int qos, ICallback* callback, const ScrambleTable& table)
        : CQmtpRequest(QMTP_PUBLISH, messageId, payload, length, topic, targetId, qos, callback, table) {}
};

class CQmtpQuery : public CQmtpRequest {
public:
    CQmtpQuery(std::uint16_t messageId, const void* payload, std::size_t length, std::string_view topic,
               std::string_view targetId, int qos, ICallback* callback, const ScrambleTable& table)
        : CQmtpRequest(QMTP_QUERY, messageId, payload, length, topic, targetId, qos, callback, table) {}
};

// PUBACK from the client: the message id only.
class CQmtpPublishAck : public CQmtpPackage {
public:
    CQmtpPublishAck(std::uint16_t messageId, const ScrambleTable& table);
};

// QUERYCON (7, message id) and DISCONNECT (14, reason): one u16, qos 0, always 5 bytes.
template <int Type>
class CQmtpSimpleAck : public CQmtpPackage {
public:
    CQmtpSimpleAck(std::uint16_t value, const ScrambleTable& table) {
        CPacketBuffer body;
        body.PutU16BE(value);
        Build(Type, 0, body, table);
    }
};
using CQmtpQueryCon = CQmtpSimpleAck<QMTP_QUERYCON>;
using CQmtpDisconnect = CQmtpSimpleAck<QMTP_DISCONNECT>;

// The three bytes of a PINGREQ.
inline constexpr std::uint8_t kQmtpPingReq[3] = {0xC0, 0xC0, 0x00};

// A received packet. The body is kept as received (scrambled) until the session unscrambles it.
struct QmtpPacket {
    int type = 0;
    int dup = 0;  // 8 or 0
    int qos = 0;
    std::uint32_t length = 0;
    std::uint32_t filled = 0;
    std::unique_ptr<std::uint8_t[]> data;  // length + 1 bytes, the last one 0; null for length 0
};

// Information handed with every received message to the receive function.

// Cursor over a received (unscrambled) body. Reads that would run past the body give 0 or absent.
class CPacketReader {
public:
    CPacketReader(const std::uint8_t* body, std::size_t length) : start_(body), length_(length) {}
    [[nodiscard]] std::uint16_t ReadU16();
    [[nodiscard]] std::uint32_t ReadU32();
    // Absent when fewer than 2 bytes remain or the length is 0 (the 2 bytes are consumed then).
    // A length running past the body gives absent and moves the cursor to the end.
    [[nodiscard]] std::optional<std::string> ReadString();
    void Skip(std::size_t n);
    // The cursor, then advances n bytes (bounded by the end of the body).
    const std::uint8_t* Take(std::size_t n);
    std::size_t Remaining() const { return length_ - pos_; }

private:
    const std::uint8_t* start_;
    std::size_t length_;
    std::size_t pos_ = 0;
};

}  // namespace Corvane
