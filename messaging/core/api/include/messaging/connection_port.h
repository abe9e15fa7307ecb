// What the client core needs from the connection layer: start and stop a connection, pass
// environment events and the device description, and hear back the session's status, received
// packets and navigation data. The core talks to the real layer through an adapter and tests put
// a scripted port in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/core_callback.h"

namespace Corvane {

// Completion of one connect: OnData with the user id of an accepted session, then OnAck exactly
// once (0 accepted, else a code of the connection layer; 30001 when the connect was stopped before
// its answer, or given up for a later connect).
class IConnectResult {
public:
    virtual ~IConnectResult() = default;
    virtual void OnData(const char* data, std::size_t length) = 0;
    virtual void OnAck(int code, const std::string& text) = 0;
};

// Process-wide events of the connection layer, called on a connection's thread.
class IConnectionEvents {
public:
    virtual ~IConnectionEvents() = default;
    virtual void OnStatus(int code, const std::string& text) = 0;
    virtual void OnNaviData(const std::string& xml) = 0;
    // A PUBLISH of the server, or the dated answer of a relayed own message (empty topic, null
    // payload). For a PUBLISH that asks for an acknowledgement, true lets the layer acknowledge
    // it: the message is safely stored (or needs no storing); false leaves it unacknowledged so
    // that the server delivers it again.
    virtual bool OnReceive(const std::string& topic, const std::string& targetId, int qos,
                           const std::uint8_t* payload, std::size_t length, const QmtpPacketInfo& info) {
        (void)topic; (void)targetId; (void)qos; (void)payload; (void)length; (void)info;
        return true;
    }
    // The PUBLISH packets one read of the socket delivered, in order: the receiver commits what
    // it keeps of them together and sets `keep` per packet before any is acknowledged. The
    // default hands them to OnReceive one at a time.
    virtual void OnReceiveBatch(std::vector<ReceivedPublish>& batch) {
        for (ReceivedPublish& p : batch) p.keep = OnReceive(p.topic, p.targetId, p.qos, p.payload, p.length, p.info);
    }
};

struct ConnectStart {
    std::string bundleId;
    std::string cacheDir;
    std::string deviceToken;
    std::string appKey;
    std::string token;
    // The core's number of the connect (see ConnectParams::connect).
    std::uint64_t connect = 0;
};

class IConnectionPort {
public:
    virtual ~IConnectionPort() = default;
    // Not owned; null detaches.
    virtual void SetEvents(IConnectionEvents* events) = 0;
    // `result` hears this connect's answer and no other's; the port keeps it while it may call it.
    virtual void Start(const ConnectStart& params, std::shared_ptr<IConnectResult> result) = 0;
    // `connect`: the core's number of the sign-out, counted with its connects (ConnectStart::connect).
    virtual void Stop(int reason, std::uint64_t connect) = 0;
    virtual void SetEnvironment(int code) = 0;
    virtual void SetDeviceInfo(const std::string& maker, const std::string& model, const std::string& osVersion,
                               const std::string& network, const std::string& carrier) = 0;
    // A current connection exists and is not stopping.
    virtual bool HasConnection() const = 0;
    // Stops every connection and waits for their threads; nothing of the layer runs afterwards.
    virtual void Shutdown() = 0;
    // Requests of the commands: completed through the callback exactly once (OnData / OnText
    // first when the answer carries them). A port that carries nothing completes at once with
    // 30001 (no connection) or 30002 "net unavailable." (a connection exists).
    virtual void Publish(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                         std::size_t length, ICallback* callback) {
        (void)topic; (void)targetId; (void)qos; (void)payload; (void)length;
        Unavailable(callback);
    }
    virtual void Query(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                       std::size_t length, ICallback* callback) {
        (void)topic; (void)targetId; (void)qos; (void)payload; (void)length;
        Unavailable(callback);
    }

protected:
    void Unavailable(ICallback* callback) {
        if (!callback) return;
        if (HasConnection()) {
            callback->OnAck(30002, "net unavailable.");
        } else {
            callback->OnAck(30001, "");
        }
    }
};

}  // namespace Corvane
