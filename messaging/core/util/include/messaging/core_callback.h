// Completion interface shared by the connection layer and the commands, and the description of a
// packet the server sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Corvane {

// Completion interface of a request sent through the session. A command implements it; the
// session calls OnData and OnText (when the answer carries them) and then OnAck exactly once.
// After OnAck the session never touches the callback again (a command may delete itself there).
class ICallback {
public:
    virtual ~ICallback() = default;
    // Bytes carried by the answer: a QUERYACK payload, or the user id of a CONNACK.
    virtual int OnData(const char* data, std::size_t length) { (void)data; (void)length; return 0; }
    // Completion: 0 success, else a server status or one of the layer's codes.
    virtual void OnAck(int status, const std::string& text) = 0;
    // Text carried by an acknowledgement (the message UId of a PUBACK).
    virtual void OnText(const std::string& text) { (void)text; }
};

// What the receive path learns of a server packet besides topic, target and payload.
struct QmtpPacketInfo {
    std::uint16_t dup = 0;
    std::uint16_t messageId = 0;
    std::int64_t date = 0;  // seconds
    std::uint16_t milliseconds = 0;
    std::string text;
    // The user the session that received the packet was accepted for (the user id of its
    // acceptance; empty before it): whatever the packet brings belongs to that user alone.
    std::string userId;
};

// One PUBLISH of the server among those a single read of the socket delivered. The payload bytes
// live only during the call that hands the publish over.
struct ReceivedPublish {
    std::string topic;
    std::string targetId;
    int qos = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t length = 0;
    QmtpPacketInfo info;
    // Set by the receiver: false when the message could not be kept; it is then left
    // unacknowledged, so that the server delivers it again.
    bool keep = true;
};

}  // namespace Corvane
