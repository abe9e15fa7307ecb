// Sockets of the messaging connection: the base socket the select loop drives, the non-blocking
// TCP socket with its send queue and receive ring, and the frame reader that cuts the received
// byte stream into packets.
//
// Threads: every event operation runs on the loop's thread. Send, SetInterest and RequestClose
// may also be called from other threads; the send queue and the descriptor are guarded by the
// socket's send lock, and a write failure seen on another thread is reported (NotifyLineLost) on
// the loop's thread in its next cycle.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/qmtp_packet.h"

namespace Corvane {

class ISocketHandler;
class TcpSocket;

// IPv4 socket address.
class CInetAddress {
public:
    // A dotted IPv4 text and a port; valid when the text is a dotted address.
    CInetAddress(const std::string& dotted, int port);
    // The any-address with a port.
    explicit CInetAddress(int port);
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t Length() const { return sizeof(addr_); }
    int Family() const { return AF_INET; }
    int Port() const { return ntohs(addr_.sin_port); }
    bool Valid() const { return valid_; }

private:
    sockaddr_in addr_{};
    bool valid_ = false;
};

class QXSocket {
public:
    explicit QXSocket(ISocketHandler* handler);
    virtual ~QXSocket();
    QXSocket(const QXSocket&) = delete;
    QXSocket& operator=(const QXSocket&) = delete;

    virtual int Close();
    virtual bool IsReady() const;
    virtual int Send(const void* data, std::size_t length);
    virtual void HandleReadable() {}
    virtual void HandleWritable() {}
    virtual void RequestClose();
    virtual void NotifyRemoved() {}
    virtual void NotifyConnected() {}
    virtual void NotifyConnectFailed() {}
    virtual void ApplyOptions(int fd) = 0;
    virtual void NotifyLineLost() {}
    virtual void NotifyTimeout() {}
    virtual void NotifyConnectTimeout() {}
    // Reports held back from other threads; called by the loop once per cycle.
    virtual void ProcessDeferred() {}
    virtual TcpSocket* AsTcp() { return nullptr; }

    // Arms (seconds > 0, start = now) or disarms (0) the time-out.
    void SetTimeout(std::int64_t seconds);
    bool HasTimeout() const { return timeoutStart_ > 0 && timeoutLength_ > 0; }
    // now - start > length: a 5-second time-out fires 6 or more whole seconds after arming.
    bool TimedOut(std::int64_t now) const { return timeoutStart_ > 0 && now - timeoutStart_ > timeoutLength_; }
    std::int64_t SecondsSinceCloseRequest(std::int64_t now) const { return now - closeTime_.load(); }
    void SetConnectPending(bool pending);
    bool ConnectPending() const { return connectPending_; }
    static int SetNonBlocking(int fd, bool on);
    int SocketError() const;

    int Fd() const { return fd_.load(); }
    bool Closing() const { return closing_.load(); }
    bool Established() const { return established_.load(); }
    void SetEstablished(bool v) { established_.store(v); }
    bool Lost() const { return lost_.load(); }
    std::uint64_t Id() const { return id_; }
    ISocketHandler* Handler() const { return handler_; }
    // Interest the loop polls for; set by SetInterest of the handler.
    bool WantsRead() const { return wantRead_.load(); }
    bool WantsWrite() const { return wantWrite_.load(); }
    void SetInterestFlags(bool read, bool write) {
        wantRead_.store(read);
        wantWrite_.store(write);
    }

protected:
    // Creates a socket; the descriptor is in fd only during ApplyOptions. -1 on failure.
    int CreateSocket(int family, int type);
    void SetInterest(bool read, bool write);

    ISocketHandler* handler_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> closing_{false};
    std::atomic<bool> established_{false};
    std::atomic<std::int64_t> closeTime_{0};
    std::int64_t timeoutStart_ = 0;
    std::int64_t timeoutLength_ = 0;
    std::atomic<bool> lost_{false};
    const std::uint64_t id_;
    bool connectPending_ = false;
    std::atomic<bool> wantRead_{false};
    std::atomic<bool> wantWrite_{false};
    mutable std::mutex sendMutex_;  // send queue and the descriptor's use for sending and closing
};

// Received bytes not yet cut into packets, with the packet whose body is still arriving.
class CRingBuffer {
public:
    static constexpr std::size_t kCapacity = 20480;
    CRingBuffer() : storage_(new std::uint8_t[kCapacity]) {}
    // All or nothing: false (nothing stored) when the bytes do not fit.
    bool Write(const std::uint8_t* data, std::size_t n);
    // Copies n bytes (null destination: discards). With fewer held, copies what is held, sets n
    // to that and returns false.
    bool Read(std::uint8_t* destination, std::size_t& n);
    std::size_t Count() const { return count_; }
    std::size_t Free() const { return kCapacity - count_; }
    void Clear();

    std::size_t count_ = 0;
    std::size_t readPos_ = 0;
    std::size_t writePos_ = 0;
    std::unique_ptr<QmtpPacket> pending;

private:
    std::unique_ptr<std::uint8_t[]> storage_;
};

// Cuts the next packet out of the ring. Returns 1 with a complete packet, 0 when more bytes are
// needed (a check-byte mismatch empties the ring and also gives 0), -1 when the peer broke the
// framing bounds (more than 4 length bytes or a length above maxPacket): the line is unusable.
// While a PUBACK or QUERYACK body is arriving, its message id is reported through partialAckId
// once its first two body bytes are in.
[[nodiscard]] int qmtp_read_packet(CRingBuffer& ring, std::unique_ptr<QmtpPacket>& packet, std::uint16_t& partialAckId,
                     std::uint32_t maxPacket, const ScrambleTable& table);

struct CSendBlock {
    static constexpr std::size_t kSize = 20480;
    std::size_t readOffset = 0;
    std::size_t fill = 0;
    std::size_t remaining = 0;
    std::unique_ptr<std::uint8_t[]> data{new std::uint8_t[kSize]};
};

class TcpSocket : public QXSocket {
public:
    explicit TcpSocket(ISocketHandler* handler);
    ~TcpSocket() override;

    // Connects to a dotted IPv4 address or a host name (first IPv4 address of the resolver).
    // 1 when the connect succeeded or is under way, 0 on failure.
    int Open(const std::string& host, int port);
    int Connect(const CInetAddress& remote, const CInetAddress& local);

    int Close() override;
    bool IsReady() const override;
    // 0 sent or queued while up; -3 queued before the connection is established; -2 neither
    // ready nor connecting; -1 the line failed while sending.
    int Send(const void* data, std::size_t length) override;
    void HandleReadable() override;
    void HandleWritable() override;
    void ApplyOptions(int fd) override;
    void NotifyConnectTimeout() override;
    void ProcessDeferred() override;
    virtual void ProcessBytes(const std::uint8_t* data, std::size_t length) { (void)data; (void)length; }
    TcpSocket* AsTcp() override { return this; }

    bool Connecting() const { return connecting_.load(); }
    int ConnectTimeout() const { return connectTimeout_; }
    bool LineOk() const { return lineOk_.load(); }
    bool WriteSideShut() const { return writeSideShut_.load(); }
    void SetWriteSideShut() { writeSideShut_.store(true); }
    std::uint64_t QueuedBytes() const;

protected:
    // Reports the line lost and asks for the close (read failure, end of stream, broken framing).
    void MarkLineLost(bool endOfStream);

    CRingBuffer ring_;

private:
    // One send call; marks the line lost on a hard error. Caller holds sendMutex_.
    long RawSendLocked(const std::uint8_t* data, std::size_t n);
    void AppendLocked(const std::uint8_t* data, std::size_t n);
    void FlushLocked();
    // Read interest and the given write interest, waking the loop only for a change.
    void WantInterestLocked(bool write);

    std::atomic<bool> connecting_{false};
    int connectTimeout_;
    std::atomic<bool> lineOk_{true};
    std::atomic<bool> writeSideShut_{false};
    std::atomic<bool> lineLostPending_{false};
    static constexpr std::size_t kReadBatch = 64 * 1024;  // what one read hands over at most
    std::unique_ptr<std::uint8_t[]> readBuffer_;
    std::deque<std::unique_ptr<CSendBlock>> queue_;
    CSendBlock* current_ = nullptr;
    std::uint64_t queued_ = 0;
};

}  // namespace Corvane
