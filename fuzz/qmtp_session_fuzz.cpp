// The session's receive path: a session that is connected and has requests waiting is handed
// the server's bytes in pieces. Every request must be completed exactly once (the rest when the
// session goes away), whatever the server sends.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/net_settings.h"
#include "messaging/qmtp_session.h"
#include "messaging/socket_handler.h"

using namespace Corvane;

namespace {

// The select loop is not needed: nothing here waits on a descriptor.
class NoLoop : public ISocketHandler {
public:
    void Register(QXSocket*) override {}
    void Unregister(QXSocket*) override {}
    int WaitOnce(int) override { return 0; }
    void SetInterest(QXSocket*, bool, bool) override {}
    int RunCycle(int) override { return 0; }
    bool IsRegistered(const QXSocket*) const override { return false; }
    int SocketCount() const override { return 0; }
    int SocketLimit() const override { return 1024; }
    void SetConnectDispatch(bool) override {}
    void SetTimeoutsArmed(bool) override {}
    void SetClosePending(bool) override {}
    void Wake() override {}
};

// A session whose line is one end of a local socket pair (what it sends is never read).
class Session : public CQxSocket {
public:
    Session(ISocketHandler* loop, std::shared_ptr<SessionRecord> record, int fd) : CQxSocket(loop, std::move(record)) {
        SetNonBlocking(fd, true);
        fd_.store(fd);
        SetEstablished(true);
    }
};

class Request : public ICallback {
public:
    int OnData(const char* data, std::size_t length) override {
        if (length && !data) __builtin_trap();
        volatile char sink = 0;
        for (std::size_t i = 0; i < length; ++i) sink = sink ^ data[i];
        return 0;
    }
    void OnAck(int, const std::string&) override { ++acks; }
    void OnText(const std::string&) override {}
    int acks = 0;
};

class Listener : public IConnectionListener {
public:
    bool OnReceive(const std::string&, const std::string&, int, const std::uint8_t* payload, std::size_t length,
                   const QmtpPacketInfo&) override {
        if (length && !payload) __builtin_trap();
        volatile std::uint8_t sink = 0;
        for (std::size_t i = 0; i < length; ++i) sink = sink ^ payload[i];
        // Both answers: kept (acknowledged) and not kept (left unacknowledged).
        return (length & 1) == 0;
    }
};

// A CONNACK with code 0, as the server sends it.
std::vector<std::uint8_t> connackOk(const ScrambleTable& table) {
    std::uint8_t body[2] = {0, 0};
    qmtp_payload_xor(body, 2, table);
    return {0x20, 0x22, 0x02, body[0], body[1]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const NetSettings settings = netSettings();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    NoLoop loop;
    Listener listener;
    auto record = std::make_shared<SessionRecord>();
    record->listener.store(&listener);
    std::vector<std::unique_ptr<Request>> requests;
    {
        Session session(&loop, record, pair[0]);
        Request connect;
        record->SetPending(&connect);
        const auto ack = connackOk(settings.scramble);
        session.ProcessBytes(ack.data(), ack.size());
        if (!session.Connected()) __builtin_trap();

        // Requests with ids 1..n, some queries with the same key (they share one entry).
        const int n = in.ConsumeIntegralInRange<int>(0, 6);
        for (int i = 0; i < n; ++i) {
            requests.push_back(std::make_unique<Request>());
            const std::string payload(1, static_cast<char>('a' + (i % 2)));
            SessionResult r = in.ConsumeBool()
                                  ? session.Query("topic", "target", 1, payload.data(), payload.size(), requests.back().get())
                                  : session.Publish("topic", "target", 1, payload.data(), payload.size(), requests.back().get());
            r.Complete(&listener);
        }
        while (in.remaining_bytes() > 0 && !session.Lost()) {
            const std::size_t piece = in.ConsumeIntegralInRange<std::size_t>(1, 2048);
            std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(piece);
            if (bytes.empty()) break;  // the connection never hands over an empty read
            session.ProcessBytes(bytes.data(), bytes.size());
        }
        record->listener.store(nullptr);
    }
    for (const auto& r : requests)
        if (r->acks != 1) __builtin_trap();  // lost or completed twice
    ::close(pair[1]);
    return 0;
}
