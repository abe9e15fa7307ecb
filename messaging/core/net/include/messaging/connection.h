// The connection layer: the one live connection to the messaging server.
//
// A connection is a record with its own thread. The thread looks the server up through
// navigation, opens the TCP socket, runs the select loop and the protocol session, and checks the
// session's timers once per cycle until the connection ends. A redirect from the server makes it
// navigate again, a bounded number of times; reconnecting after a drop is the caller's work.
//
// The owner (the client core) registers one IConnectionListener and then starts, stops and feeds
// connections. Every call here may be made from any thread. Listener calls and request
// completions run on the record's thread, never while a lock of this layer is held, with two
// exceptions that complete synchronously on the caller's thread: a request or a connect that finds
// no usable connection.
//
// Requests and the connect complete through Corvane::ICallback (qmtp_packet.h): OnData and OnText
// first when the answer carries them, then OnAck exactly once. The callback is not owned; the
// layer never touches it after OnAck, so a command may delete itself there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/qmtp_packet.h"

namespace Corvane {

// Environment events passed in by the application.
enum ConnectionEnvironment : int {
    kEnvNetworkLost = 101,
    kEnvBackground = 102,
    kEnvForeground = 103,
    kEnvPingNow = 105,
    kEnvBackgroundTimeOver = 107,
};

// DISCONNECT reasons the client sends.
enum DisconnectReason : int {
    kDisconnectNormal = 2,    // disconnect, also when the background time ran out
    kDisconnectReplaced = 3,  // a new connection replaces this one (the socket closes at once)
    kDisconnectLogout = 4,
};

// Codes of the connection layer (with their texts in the functions that report them).
enum ConnectionCode : int {
    kCodeNoConnection = 30001,
    kCodeConnectFailed = 30002,
    kCodeResponseTimeout = 30003,
    kCodeNaviNoMemory = 30000,
    kCodeNaviSendFailed = 30004,
    kCodeNaviConnectFailed = 30005,
    kCodeNaviReceiveFailed = 30006,
    kCodeNaviBadStatus = 30007,
    kCodeNaviNoServer = 30008,
    kCodeNaviResolveFailed = 30009,
    kCodeConnectNotStarted = 30010,
    kCodeSocketDisconnect = 30011,
    kCodePingSendFailed = 30012,
    kCodePingNoResponse = 30013,
    kCodeSendFailed = 30014,
    kCodeConnackTimeout = 31000,
    kCodeServerUnavailable = 31003,
    kCodeTokenIncorrect = 31004,
    kCodeServerKick = 31010,
    kCodeServerException = 31011,
};

// Process-wide events of the layer. Called on a record's thread.
class IConnectionListener {
public:
    virtual ~IConnectionListener() = default;
    // Session events without a request to report to: 30002, 30011, 30012, 30013, 31010, 31011,
    // and 30001 for an event with no connection. Of these, 30002, 30011, 30013, 31010 and 31011
    // mean the session is gone.
    virtual void OnStatus(int code, const std::string& text) { (void)code; (void)text; }
    // A PUBLISH from the server (payload not empty; date 0 in info), or the dated answer of a
    // relayed message (a PUBACK with the dup bit: empty topic and target, payload null and 0,
    // info.date the date when its status is 0, else -1). The bytes live only during the call.
    // A PUBLISH that asks for an acknowledgement (qos not 0, dup clear) is acknowledged after
    // this returns, and only when it returns true: the receiver has committed what it keeps.
    virtual bool OnReceive(const std::string& topic, const std::string& targetId, int qos,
                           const std::uint8_t* payload, std::size_t length, const QmtpPacketInfo& info) {
        (void)topic; (void)targetId; (void)qos; (void)payload; (void)length; (void)info;
        return true;
    }
    // The PUBLISH packets of the server that one read of the socket delivered, in order, each with
    // a payload. The receiver commits what it keeps of them together and sets `keep` per packet
    // (it neither adds nor removes entries);
    // those that ask for an acknowledgement are acknowledged after this returns, and only when
    // kept. The default hands them to OnReceive one at a time.
    virtual void OnReceiveBatch(std::vector<ReceivedPublish>& batch) {
        for (ReceivedPublish& p : batch) p.keep = OnReceive(p.topic, p.targetId, p.qos, p.payload, p.length, p.info);
    }
    // The navigation XML after every successful navigation request (not after a cache hit).
    virtual void OnNaviData(const std::string& xml) { (void)xml; }
};

struct ConnectParams {
    std::string bundleId;     // CONNECT will topic ("CONNECT" when empty)
    std::string cacheDir;     // navigation caches; empty keeps the previous directory
    std::string deviceToken;  // CONNECT client id ("Corvanecid" when empty)
    std::string appKey;       // CONNECT user name, navigation appId
    std::string token;        // user token: CONNECT password, navigation token
    // The caller's number of the connect, rising: two callers' starts may cross on their way here,
    // and the one numbered last is the later connect.
    std::uint64_t connect = 0;
};

class ConnectionLayer {
public:
    ConnectionLayer();
    // Stops every connection and joins its thread (as Shutdown).
    ~ConnectionLayer();
    ConnectionLayer(const ConnectionLayer&) = delete;
    ConnectionLayer& operator=(const ConnectionLayer&) = delete;

    // Not owned; must outlive the layer or be replaced (null: none) before it goes away.
    void SetListener(IConnectionListener* listener);

    // Starts a connection. The connect callback gets OnData(user id) and OnAck(0, "0") on
    // acceptance, or exactly one OnAck with the failure code: navigation 30000/30004..30009/31004,
    // 30010, 30002, 30011, 30014, 31000, 31001..31009 (31003 also when redirects are used up),
    // 30002 "network unavaliable" when the loop ended unanswered after environment event 102,
    // and 30001 "net unavailable." when the connection was stopped before it was answered.
    // A current connection started at most 2 seconds ago with the same token is kept: when its
    // connect is answered, the callback gets OnData(the user its session was accepted for) and
    // OnAck(0, "0") at once; while it is not, the callback takes over that answer and the earlier
    // callback gets OnAck(30001, "net unavailable.") at once. Any other current connection (older,
    // another token, or answered without a user) is stopped with reason 3 first; a Stop, Shutdown
    // or later Start that comes while this one waits after that stop stands: this one makes no
    // connection and its callback gets OnAck(30001, "net unavailable."). So does, at once, a Start
    // numbered below one that came before it (`ConnectParams::connect`): the later connect stands.
    void Start(const ConnectParams& params, ICallback* connectCallback);
    // Stops the current connection: a DISCONNECT with the reason when the session is up. `connect`
    // numbers the stop with the starts (`ConnectParams::connect`): a Start numbered below it that
    // comes after it is answered as above.
    void Stop(int reason, std::uint64_t connect = 0);
    // Requests. With no connection: OnAck(30001, "") at once and OnStatus(30001, ""); a connection
    // that is stopping: OnAck(30001, ""); a session not connected: OnAck(30002, "net unavailable.")
    // and OnStatus(30002, "net unavailable"). A publish with qos 0 (a status message) is not
    // acknowledged by the server: it completes as soon as it is written, with OnAck(0, text) where
    // text is the local time as for a PUBACK (seconds followed by three digits of milliseconds).
    // An acknowledged publish gets OnText(message UId) when the PUBACK carries one, then
    // OnAck(status, seconds + three digits of milliseconds); a query gets OnData(answer) when the
    // answer is not empty, then OnAck(status, seconds). Otherwise the acknowledgement completes it, or 30003 after the
    // request time-out, or 30014 when it cannot be written.
    void Publish(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                 std::size_t length, ICallback* callback);
    // As Publish; a query with the same topic, target id and payload as a pending one sends
    // nothing and completes together with it.
    void Query(const std::string& topic, const std::string& targetId, int qos, const void* payload,
               std::size_t length, ICallback* callback);
    // Environment events (ConnectionEnvironment). No connection: OnStatus(30001, "").
    void SetEnvironment(int code);
    // The device description of the CONNECT will message: the five texts joined with "|", every
    // "-" replaced by "_".
    void SetDeviceInfo(const std::string& maker, const std::string& model, const std::string& osVersion,
                       const std::string& network, const std::string& carrier);
    std::string DeviceInfo() const;

    // True while a current connection exists and its session has been accepted (CONNACK 0) and
    // not dropped since.
    bool Connected() const;
    // True while a current connection exists that is not stopping and whose loop has not ended
    // for good (the session lets go of the record before it reports the end).
    bool HasConnection() const;
    // Stops every connection and waits for their threads to end. Nothing of this layer runs
    // afterwards; a later Start works again.
    void Shutdown();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Device description as written into the CONNECT will message.
std::string connectionDeviceDescription(const std::string& maker, const std::string& model,
                                        const std::string& osVersion, const std::string& network,
                                        const std::string& carrier);

}  // namespace Corvane
