// Base socket, TCP socket with send queue and receive ring, and the frame reader.
#include "messaging/qmtp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "messaging/socket_handler.h"

namespace Corvane {

namespace {
// Wraps an IPv4 TCP descriptor for a poll-driven handler. QXSocket holds the descriptor, close
// state and timeout, and passes interest changes to its ISocketHandler; TcpSocket adds a
// non-blocking connect, a queue of fixed-size send blocks and a receive path. Bytes read in
// HandleReadable go to ProcessBytes, and qmtp_read_packet cuts frames out of a CRingBuffer,
// keeping a partly received frame in the ring's pending slot across calls. Sends take sendMutex_
// and either go to the kernel or join the queue that HandleWritable drains; before the line is
// established they are only queued. Closing takes two steps: RequestClose flags the socket and
// wakes the handler, which calls Close later.
std::atomic<std::uint64_t> g_nextSocketId{1};

std::int64_t nowSeconds() { return netClock()->NowSeconds(); }
}  // namespace

// ---- CInetAddress ------------------------------------------------------------------------------------

CInetAddress::CInetAddress(const std::string& dotted, int port) {
    addr_.sin_family = AF_INET;
    addr_.sin_port = htons(static_cast<std::uint16_t>(port));
    // An empty or non-dotted string leaves the address invalid, and Open then tries a name lookup.
    valid_ = !dotted.empty() && ::inet_pton(AF_INET, dotted.c_str(), &addr_.sin_addr) == 1;
}

// Wildcard local address; with port 0 the kernel picks the port, and Connect skips bind.
CInetAddress::CInetAddress(int port) {
    addr_.sin_family = AF_INET;
    addr_.sin_port = htons(static_cast<std::uint16_t>(port));
    addr_.sin_addr.s_addr = htonl(INADDR_ANY);
    valid_ = true;
}

// ---- QXSocket -------------------------------------------------------------------------------------------

QXSocket::QXSocket(ISocketHandler* handler) : handler_(handler), id_(g_nextSocketId.fetch_add(1)) {}

// Unregisters before closing so the handler's loop no longer holds this socket; the qualified call
// runs this class's Close.
QXSocket::~QXSocket() {
    if (handler_) handler_->Unregister(this);
    if (fd_.load() >= 0) QXSocket::Close();
}

// Interest is cleared before taking sendMutex_, and the exchange makes a second Close return 0
// without closing again.
int QXSocket::Close() {
    SetInterest(false, false);
    std::lock_guard<std::mutex> lock(sendMutex_);
    int fd = fd_.exchange(-1);
    if (fd < 0) return 0;
    return ::close(fd);
}

bool QXSocket::IsReady() const { return fd_.load() >= 0 && !closing_.load(); }

// The base class has no transport, so every send returns -1.
int QXSocket::Send(const void*, std::size_t) { return -1; }

// Only flags the close; the descriptor stays open until the handler's ClosingPass calls Close.
// closeTime_ feeds SecondsSinceCloseRequest, which bounds the graceful shutdown there.
void QXSocket::RequestClose() {
    closing_.store(true);
    established_.store(false);
    closeTime_.store(nowSeconds());
    if (handler_) {
        handler_->SetClosePending(true);
        handler_->Wake();
    }
}

// A positive length arms the timer from now and makes the handler run its timeout pass; zero or
// less disarms it, and TimeoutPass recomputes the handler's flag.
void QXSocket::SetTimeout(std::int64_t seconds) {
    if (seconds > 0) {
        timeoutStart_ = nowSeconds();
        timeoutLength_ = seconds;
        if (handler_) handler_->SetTimeoutsArmed(true);
    } else {
        timeoutStart_ = 0;
        timeoutLength_ = 0;
    }
}

// The handler flag makes the next cycle run ConnectDispatch, which marks the socket established
// and reports the connection.
void QXSocket::SetConnectPending(bool pending) {
    connectPending_ = pending;
    if (handler_) handler_->SetConnectDispatch(pending);
}

// Read-modify-write of the status flags so other flags are kept; returns -1 if either fcntl fails.
int QXSocket::SetNonBlocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags);
}

// Reads the socket's pending error, which is how a non-blocking connect's outcome is learned once
// it turns writable; if getsockopt itself fails, errno is returned.
int QXSocket::SocketError() const {
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd_.load(), SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

// fd_ holds the descriptor only while ApplyOptions runs, so the socket does not count as open
// until Connect stores it after connect succeeds or starts. On failure the close is requested and
// -1 returned.
int QXSocket::CreateSocket(int family, int type) {
    int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        RequestClose();
        return -1;
    }
    fd_.store(fd);
    ApplyOptions(fd);
    fd_.store(-1);
    return fd;
}

// Without a handler the flags are set directly; with one, the handler sets them and wakes its poll
// so the new event mask is used.
void QXSocket::SetInterest(bool read, bool write) {
    if (handler_) {
        handler_->SetInterest(this, read, write);
    } else {
        SetInterestFlags(read, write);
    }
}

// ---- CRingBuffer -------------------------------------------------------------------------------------------

bool CRingBuffer::Write(const std::uint8_t* data, std::size_t n) {
    // A write that does not fit whole is refused and nothing is stored.
    if (count_ + n > kCapacity) return false;
    // Copies in at most two pieces. Example with capacity 8, writePos_ 6 and n 4: first is 2, the
    // other 2 bytes land at offsets 0 and 1, and writePos_ becomes 2.
    std::size_t first = std::min(n, kCapacity - writePos_);
    std::memcpy(storage_.get() + writePos_, data, first);
    if (n > first) std::memcpy(storage_.get(), data + first, n - first);
    writePos_ = (writePos_ + n) % kCapacity;
    count_ += n;
    return true;
}

// Sets n to the count taken and returns true only if all n bytes were there; a null destination
// discards them. Emptying the ring rewinds both positions to 0.
bool CRingBuffer::Read(std::uint8_t* destination, std::size_t& n) {
    if (n == 0) return true;
    bool all = count_ >= n;
    std::size_t take = all ? n : count_;
    std::size_t first = std::min(take, kCapacity - readPos_);
    if (destination) {
        std::memcpy(destination, storage_.get() + readPos_, first);
        if (take > first) std::memcpy(destination + first, storage_.get(), take - first);
    }
    readPos_ = (readPos_ + take) % kCapacity;
    count_ -= take;
    if (count_ == 0) readPos_ = writePos_ = 0;
    n = take;
    return all;
}

// Also drops a partly assembled frame.
void CRingBuffer::Clear() {
    count_ = readPos_ = writePos_ = 0;
    pending.reset();
}

// Returns 1 with packet set for a whole frame, 0 when more bytes are needed or a bad header was
// discarded, and -1 when the length runs past four bytes or exceeds maxPacket. A frame is a type
// byte, a check byte, a 7-bit variable length with the low group first, and the body. For an
// incomplete PUBACK or QUERYACK, partialAckId comes from the first two body bytes XORed with the
// first two table entries.
int qmtp_read_packet(CRingBuffer& ring, std::unique_ptr<QmtpPacket>& packet, std::uint16_t& partialAckId,
                     std::uint32_t maxPacket, const ScrambleTable& table) {
    auto reportPartial = [&](const QmtpPacket& p) {
        if ((p.type == QMTP_PUBACK || p.type == QMTP_QUERYACK) && p.filled >= 2) {
            partialAckId = static_cast<std::uint16_t>(((p.data[0] ^ table[0]) << 8) | (p.data[1] ^ table[1]));
        }
    };
    // Resumes a frame begun on an earlier call, taking only the bytes it still lacks so any
    // following frame stays in the ring.
    if (ring.pending) {
        QmtpPacket& p = *ring.pending;
        std::size_t n = p.length - p.filled;
        ring.Read(p.data.get() + p.filled, n);
        p.filled += static_cast<std::uint32_t>(n);
        if (p.filled == p.length) {
            packet = std::move(ring.pending);
            return 1;
        }
        reportPartial(p);
        return 0;
    }

    // Reads never move stored bytes, so restoring these three indices puts a header cut off
    // mid-length back whole for the next call.
    const std::size_t count = ring.count_, readPos = ring.readPos_, writePos = ring.writePos_;
    auto restore = [&] {
        ring.count_ = count;
        ring.readPos_ = readPos;
        ring.writePos_ = writePos;
    };
    if (ring.Count() < 2) return 0;
    std::uint8_t head[2];
    std::size_t n = 2;
    ring.Read(head, n);
    std::uint32_t length = 0;
    bool complete = false;
    // Each byte adds 7 bits, the top bit meaning another byte follows. Example: 0x96 then 0x01
    // gives 0x16 | (1 << 7) = 150.
    for (int i = 0; i < 4; ++i) {
        std::uint8_t b = 0;
        std::size_t one = 1;
        // The header is split across reads: undo everything taken, the two head bytes included.
        if (!ring.Read(&b, one)) {
            restore();
            return 0;
        }
        length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            complete = true;
            break;
        }
    }
    if (!complete) return -1;  // a fifth length byte: beyond what the protocol allows

    std::uint8_t enc[5];
    std::size_t encN = qmtp_encode_length(length, enc);
    // The check byte must equal the type byte XORed with each byte of the length as re-encoded; on
    // a mismatch the frame boundary is unknown, so the whole ring is dropped.
    std::uint8_t check = head[0];
    for (std::size_t i = 0; i < encN; ++i) check ^= enc[i];
    if (check != head[1]) {
        ring.Clear();
        return 0;
    }
    // Rejected after the header is consumed and before any body is allocated.
    if (length > maxPacket) return -1;

    auto p = std::make_unique<QmtpPacket>();
    // Type in the high nibble, dup in bit 3, qos in bits 1 and 2.
    p->type = head[0] >> 4;
    p->dup = head[0] & 0x08;
    p->qos = (head[0] >> 1) & 0x03;
    p->length = length;
    if (length == 0) {
        packet = std::move(p);
        return 1;
    }
    // One extra byte holds a terminating zero after the body.
    p->data.reset(new std::uint8_t[length + 1]);
    p->data[length] = 0;
    std::size_t got = length;
    ring.Read(p->data.get(), got);
    p->filled = static_cast<std::uint32_t>(got);
    // A partial body is parked in ring.pending, and the next call completes it through the resume
    // branch.
    if (p->filled < length) {
        reportPartial(*p);
        ring.pending = std::move(p);
        return 0;
    }
    packet = std::move(p);
    return 1;
}

// ---- TcpSocket ---------------------------------------------------------------------------------------------

TcpSocket::TcpSocket(ISocketHandler* handler)
    : QXSocket(handler), connectTimeout_(netSettings().connectTimeoutSeconds),
      readBuffer_(new std::uint8_t[kReadBatch]) {}

// Clears handler_ after unregistering so the base destructor, and SetInterest inside Close, no
// longer call into the handler.
TcpSocket::~TcpSocket() {
    if (handler_) {
        handler_->Unregister(this);
        handler_ = nullptr;
    }
    if (fd_.load() >= 0) TcpSocket::Close();
}

// A host that is not a dotted quad is resolved, and the first IPv4 result is used. If the lookup
// fails, remote stays invalid and Connect requests a close. The wildcard local address with port 0
// means no bind.
int TcpSocket::Open(const std::string& host, int port) {
    CInetAddress remote(host, port);
    if (!remote.Valid() && !host.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
            char text[INET_ADDRSTRLEN] = {0};
            auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
            ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
            remote = CInetAddress(text, port);
        }
        if (res) ::freeaddrinfo(res);
    }
    return Connect(remote, CInetAddress(0));
}

// Returns 1 when connected or in progress, or 0 on failure, with the close already requested. It
// also refuses when the handler is at its socket limit.
int TcpSocket::Connect(const CInetAddress& remote, const CInetAddress& local) {
    if (!remote.Valid()) {
        RequestClose();
        return 0;
    }
    if (handler_ && handler_->SocketCount() >= handler_->SocketLimit()) {
        RequestClose();
        return 0;
    }
    // A retry drops the earlier attempt's timer so that the timer is started again below.
    if (connecting_.load()) {
        connecting_.store(false);
        SetTimeout(0);
    }
    int fd = CreateSocket(remote.Family(), SOCK_STREAM);
    if (fd < 0) return 0;
    if (SetNonBlocking(fd, true) < 0) {
        RequestClose();
        ::close(fd);
        return 0;
    }
    if (local.Port() != 0 && ::bind(fd, local.Address(), local.Length()) < 0) {
        RequestClose();
        ::close(fd);
        return 0;
    }
    // When connect succeeds at once, there is no writable wait; the connect-pending flag lets
    // ConnectDispatch finish the job on the next cycle.
    if (::connect(fd, remote.Address(), remote.Length()) == 0) {
        fd_.store(fd);
        SetConnectPending(true);
        SetInterest(true, false);
        return 1;
    }
    // In progress: wait for writability, where HandleWritable checks SO_ERROR; the timer starts
    // once per attempt.
    if (errno == EINPROGRESS) {
        fd_.store(fd);
        if (!connecting_.load()) {
            connecting_.store(true);
            SetTimeout(connectTimeout_);
        }
        SetInterest(false, true);
        return 1;
    }
    RequestClose();
    ::close(fd);
    return 0;
}

// While the line is usable, sends FIN unless it was already sent, then makes one non-blocking read
// of up to 1000 bytes to drop waiting data before the base closes the descriptor.
int TcpSocket::Close() {
    int fd = fd_.load();
    if (fd < 0) return 0;
    SetNonBlocking(fd, true);
    if (!lost_.load() && established_.load() && !writeSideShut_.load()) ::shutdown(fd, SHUT_WR);
    if (!lost_.load()) {
        std::uint8_t discard[1000];
        (void)::recv(fd, discard, sizeof(discard), 0);
    }
    return QXSocket::Close();
}

// Unlike the base, a socket still connecting is not ready.
bool TcpSocket::IsReady() const { return fd_.load() >= 0 && !connecting_.load() && !closing_.load(); }

// Applied before connect: SO_REUSEADDR for the optional bind, keepalive, and TCP_NODELAY so small
// frames are not held back by Nagle's algorithm.
void TcpSocket::ApplyOptions(int fd) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// The line-lost callback runs before RequestClose and the lost flags; end of stream also marks the
// write side as shut.
void TcpSocket::MarkLineLost(bool endOfStream) {
    NotifyLineLost();
    RequestClose();
    lineOk_.store(false);
    lost_.store(true);
    if (endOfStream) writeSideShut_.store(true);
}

void TcpSocket::HandleReadable() {
    int fd = fd_.load();
    if (fd < 0) return;
    // One read takes everything the socket holds, up to a batch: a shorter
    // answer means nothing more was waiting, so no second read is tried.
    ssize_t n = ::recv(fd, readBuffer_.get(), kReadBatch, 0);
    // recv returning 0 is the peer's end of stream; any error other than would-block or interrupt
    // counts as a failed line.
    if (n > 0) {
        ProcessBytes(readBuffer_.get(), static_cast<std::size_t>(n));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    MarkLineLost(n == 0);
}

// While connecting, writability means the connect finished. If SO_ERROR is 0, the socket switches
// to read interest and ConnectDispatch reports the connection; any other value disarms the timer,
// requests a close and reports the failure. Once connected, writability drains the send queue.
void TcpSocket::HandleWritable() {
    if (connecting_.load()) {
        int err = SocketError();
        if (err != 0) {
            SetInterest(false, false);
            connecting_.store(false);
            SetTimeout(0);
            RequestClose();
            NotifyConnectFailed();
        } else {
            SetInterest(true, false);
            connecting_.store(false);
            SetTimeout(0);
            SetConnectPending(true);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    FlushLocked();
}

// Called from the handler's TimeoutPass when the connect timer runs out.
void TcpSocket::NotifyConnectTimeout() {
    RequestClose();
    NotifyConnectFailed();
    connecting_.store(false);
    SetTimeout(0);
}

// A send failure inside RawSendLocked only sets lineLostPending_; the callback is delivered here,
// from the handler's cycle, without sendMutex_ held.
void TcpSocket::ProcessDeferred() {
    if (lineLostPending_.exchange(false)) NotifyLineLost();
}

// Returns the bytes sent, 0 on EINTR, or -1 on would-block or error. A hard error marks the line
// lost and leaves its notification to ProcessDeferred.
long TcpSocket::RawSendLocked(const std::uint8_t* data, std::size_t n) {
    int fd = fd_.load();
    if (fd < 0) return -1;
    ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        lineOk_.store(false);
        lost_.store(true);
        lineLostPending_.store(true);
        RequestClose();
    }
    if (r < 0 && (errno == EINTR)) return 0;
    return static_cast<long>(r);
}

// Fills the tail block current_ and opens a new CSendBlock::kSize block each time one fills;
// queued_ counts all unsent bytes. Example, if kSize is 4096 and the tail holds 1000: appending
// 5000 puts 3096 in the tail and 1904 in a new block.
void TcpSocket::AppendLocked(const std::uint8_t* data, std::size_t n) {
    queued_ += n;
    while (n > 0) {
        if (!current_ || current_->fill == CSendBlock::kSize) {
            queue_.push_back(std::make_unique<CSendBlock>());
            current_ = queue_.back().get();
        }
        std::size_t k = std::min(n, CSendBlock::kSize - current_->fill);
        std::memcpy(current_->data.get() + current_->fill, data, k);
        current_->fill += k;
        current_->remaining += k;
        data += k;
        n -= k;
    }
}

// Sends from the head block until the kernel takes less than the whole block. current_ is cleared
// when its block is popped, so the next append opens a fresh block, and write interest stays on
// only while data remains.
void TcpSocket::FlushLocked() {
    while (!queue_.empty()) {
        CSendBlock& b = *queue_.front();
        long r = RawSendLocked(b.data.get() + b.readOffset, b.remaining);
        // 0 or -1 means interrupted, would block or failed; the rest waits for the next writable
        // event.
        if (r < 1) break;
        b.remaining -= static_cast<std::size_t>(r);
        queued_ -= static_cast<std::uint64_t>(r);
        b.readOffset += static_cast<std::size_t>(r);
        if (b.remaining > 0) break;
        if (current_ == &b) current_ = nullptr;
        queue_.pop_front();
    }
    if (!lost_.load()) SetInterest(true, !queue_.empty());
}

std::uint64_t TcpSocket::QueuedBytes() const {
    std::lock_guard<std::mutex> lock(sendMutex_);
    return queued_;
}

// Returns -2 when closed or closing, -3 when queued before the line is established
// (ConnectDispatch flushes it), -1 if the send lost the line, and otherwise 0 once sent or queued.
// If bytes are already queued, new data goes behind them to keep the order.
int TcpSocket::Send(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!IsReady() && !connecting_.load()) return -2;
    if (!established_.load()) {
        AppendLocked(bytes, length);
        return -3;
    }
    if (current_) {
        AppendLocked(bytes, length);
        WantInterestLocked(true);
        return 0;
    }
    long r = RawSendLocked(bytes, length);
    if (r < 0 && lost_.load()) return -1;
    // Whatever the kernel did not take, all of it on would-block, is queued.
    std::size_t sent = r > 0 ? static_cast<std::size_t>(r) : 0;
    if (sent < length) AppendLocked(bytes + sent, length - sent);
    WantInterestLocked(!queue_.empty());
    return 0;
}

void TcpSocket::WantInterestLocked(bool write) {
    // The loop is woken only when what it waits for changes: a send the kernel took whole, on a
    // socket that already waits to read and not to write, leaves it asleep.
    if (WantsRead() && WantsWrite() == write) return;
    SetInterest(true, write);
}

}  // namespace Corvane
