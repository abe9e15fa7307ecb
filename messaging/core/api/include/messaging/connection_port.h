// What the client core needs from the connection layer: start and stop a connection, pass
// environment events and the device description, and hear back the session's status, received
// packets and navigation data. The core talks to the real layer through an adapter and tests put
// a scripted port in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Corvane {

// Completion of one connect: OnData with the user id of an accepted session, then OnAck exactly
// once (0 accepted, else a code of the connection layer).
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
};

struct ConnectStart {
    std::string bundleId;
    std::string cacheDir;
    std::string deviceToken;
    std::string appKey;
    std::string token;
};

class IConnectionPort {
public:
    virtual ~IConnectionPort() = default;
    // Not owned; null detaches.
    virtual void SetEvents(IConnectionEvents* events) = 0;
    virtual void Start(const ConnectStart& params, IConnectResult* result) = 0;
    virtual void Stop(int reason) = 0;
    virtual void SetEnvironment(int code) = 0;
    virtual void SetDeviceInfo(const std::string& maker, const std::string& model, const std::string& osVersion,
                               const std::string& network, const std::string& carrier) = 0;
    // A current connection exists and is not stopping.
    virtual bool HasConnection() const = 0;
    // Stops every connection and waits for their threads; nothing of the layer runs afterwards.
    virtual void Shutdown() = 0;
};

}  // namespace Corvane
