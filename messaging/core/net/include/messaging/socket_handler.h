// The event loop of the messaging connection: keeps the registered sockets by descriptor, waits on
// them with poll() once per cycle, dispatches readiness, then runs the passes that complete
// connects, fire time-outs, close sockets that asked to be closed and drop removed sockets.
//
// Only the connection thread runs cycles. SetInterest and Wake may be called from any thread:
// they change the socket's interest flags and wake a waiting poll through a self-pipe.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "messaging/qmtp_socket.h"

namespace Corvane {

class ISocketHandler {
public:
    virtual ~ISocketHandler() = default;
    virtual void Register(QXSocket* socket) = 0;
    virtual void Unregister(QXSocket* socket) = 0;
    virtual int WaitOnce(int timeoutMs) = 0;
    virtual void SetInterest(QXSocket* socket, bool read, bool write) = 0;
    virtual int RunCycle(int timeoutMs) = 0;
    virtual bool IsRegistered(const QXSocket* socket) const = 0;
    virtual int SocketCount() const = 0;
    virtual int SocketLimit() const = 0;
    virtual void SetConnectDispatch(bool flag) = 0;
    virtual void SetTimeoutsArmed(bool flag) = 0;
    virtual void SetClosePending(bool flag) = 0;
    virtual void Wake() = 0;
};

class SocketHandler : public ISocketHandler {
public:
    SocketHandler();
    // Closes every registered socket; never deletes one.
    ~SocketHandler() override;
    SocketHandler(const SocketHandler&) = delete;
    SocketHandler& operator=(const SocketHandler&) = delete;

    void Register(QXSocket* socket) override;
    void Unregister(QXSocket* socket) override;
    int WaitOnce(int timeoutMs) override;
    void SetInterest(QXSocket* socket, bool read, bool write) override;
    int RunCycle(int timeoutMs) override;
    bool IsRegistered(const QXSocket* socket) const override;
    int SocketCount() const override;
    int SocketLimit() const override { return 1024; }
    void SetConnectDispatch(bool flag) override { connectDispatch_.store(flag); }
    void SetTimeoutsArmed(bool flag) override { timeoutsArmed_.store(flag); }
    void SetClosePending(bool flag) override { closePending_.store(flag); }
    void Wake() override;
    int MaxFd() const { return maxFd_; }

private:
    void RegisterAdditions();
    void MarkForRemoval(QXSocket* socket);
    void DropStaleDescriptors();
    void ConnectDispatch();
    void TimeoutPass(std::int64_t now);
    void ClosingPass(std::int64_t now);
    void RemovalPass();

    std::map<int, QXSocket*> registered_;
    std::list<QXSocket*> additions_;
    std::list<QXSocket*> rejected_;
    int maxFd_ = 0;
    std::vector<std::uint64_t> removals_;
    std::atomic<bool> connectDispatch_{false};
    std::atomic<bool> timeoutsArmed_{false};
    std::atomic<bool> closePending_{false};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

}  // namespace Corvane
