// Select loop of the messaging connection, on poll() with a self-pipe for wake-ups.
#include "messaging/socket_handler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Corvane {

namespace {
// Runs a poll() loop over registered sockets keyed by descriptor, with a non-blocking self-pipe
// that Wake writes to so that interest changes and close requests cut a wait short. Each RunCycle
// admits queued additions and polls once, dispatching read and write events. It then runs deferred
// notifications, connect dispatch, timeouts, closing and removal, each pass only when its flag or
// list says so. Sockets are marked by id during the passes and erased afterwards in RemovalPass;
// removed and rejected sockets are told through NotifyRemoved.
std::int64_t nowSeconds() { return netClock()->NowSeconds(); }
}  // namespace

// Wake and WaitOnce use the pipe only when its ends are non-negative, so a failed pipe2 leaves the
// loop without wake-ups.
SocketHandler::SocketHandler() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

// Closes each registered socket; the lists hold only pointers, which are dropped.
SocketHandler::~SocketHandler() {
    for (auto& [fd, socket] : registered_) {
        if (socket) socket->Close();
    }
    registered_.clear();
    additions_.clear();
    rejected_.clear();
    removals_.clear();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

// Only queued; the socket joins the poll set in the next cycle's RegisterAdditions.
void SocketHandler::Register(QXSocket* socket) {
    if (socket) additions_.push_back(socket);
}

// Removes the first entry that is this socket or null, searching the registered map, then
// additions, then rejected.
void SocketHandler::Unregister(QXSocket* socket) {
    for (auto it = registered_.begin(); it != registered_.end(); ++it) {
        if (it->second == socket || it->second == nullptr) {
            registered_.erase(it);
            return;
        }
    }
    for (auto* list : {&additions_, &rejected_}) {
        auto it = std::find_if(list->begin(), list->end(), [&](QXSocket* s) { return s == socket || s == nullptr; });
        if (it != list->end()) {
            list->erase(it);
            return;
        }
    }
}

// Ignored for a socket without a descriptor; the wake makes a blocked poll return and rebuild its
// event mask.
void SocketHandler::SetInterest(QXSocket* socket, bool read, bool write) {
    if (!socket || socket->Fd() < 0) return;
    socket->SetInterestFlags(read, write);
    Wake();
}

// One byte per wake; a failed write on a full pipe is ignored, since unread bytes still wake the
// poll.
void SocketHandler::Wake() {
    if (wakeWrite_ >= 0) {
        std::uint8_t b = 1;
        (void)!::write(wakeWrite_, &b, 1);
    }
}

bool SocketHandler::IsRegistered(const QXSocket* socket) const {
    for (const auto& [fd, s] : registered_) {
        if (s == socket) return true;
    }
    return false;
}

// Includes sockets not yet admitted and rejected ones; Connect compares this count with
// SocketLimit.
int SocketHandler::SocketCount() const {
    return static_cast<int>(registered_.size() + additions_.size() + rejected_.size());
}

// Marked by id so the entry can be found even if the socket's descriptor has changed; a socket
// marked twice is notified once.
void SocketHandler::MarkForRemoval(QXSocket* socket) {
    if (!socket) return;
    if (std::find(removals_.begin(), removals_.end(), socket->Id()) != removals_.end()) return;
    socket->NotifyRemoved();
    removals_.push_back(socket->Id());
}

// Admits sockets while under SocketLimit, leaving the rest for a later cycle, and rejects any
// without a descriptor. When two share a descriptor number, the larger id replaces the old socket,
// which is marked for removal. A socket already closing is registered only to be closed and
// removed.
void SocketHandler::RegisterAdditions() {
    while (!additions_.empty() && static_cast<int>(registered_.size()) < SocketLimit()) {
        QXSocket* s = additions_.front();
        additions_.pop_front();
        if (!s || s->Fd() < 0) {
            rejected_.push_back(s);
            continue;
        }
        auto found = registered_.find(s->Fd());
        if (found != registered_.end()) {
            QXSocket* old = found->second;
            if (old == s) continue;
            if (!old || s->Id() <= old->Id()) {
                rejected_.push_back(s);
                continue;
            }
            MarkForRemoval(old);
            registered_.erase(found);
        }
        if (s->Closing()) {
            registered_[s->Fd()] = s;
            MarkForRemoval(s);
            s->Close();
            continue;
        }
        if (s->ConnectPending()) connectDispatch_.store(true);
        if (s->HasTimeout()) timeoutsArmed_.store(true);
        TcpSocket* tcp = s->AsTcp();
        // A connecting socket waits only to write; others wait to read, and also to write if bytes
        // are queued.
        if (tcp && tcp->Connecting()) {
            s->SetInterestFlags(false, true);
        } else {
            s->SetInterestFlags(true, tcp && tcp->QueuedBytes() > 0);
        }
        maxFd_ = std::max(maxFd_, s->Fd());
        registered_[s->Fd()] = s;
    }
}

// A negative timeout polls without waiting. Sockets and pollfds are pushed in the same order so
// index i pairs them, with the wake pipe last.
int SocketHandler::WaitOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<QXSocket*> sockets;
    fds.reserve(registered_.size() + 1);
    for (auto& [fd, s] : registered_) {
        short events = 0;
        if (s) {
            if (s->WantsRead()) events |= POLLIN;
            if (s->WantsWrite()) events |= POLLOUT;
        }
        fds.push_back({fd, events, 0});
        sockets.push_back(s);
    }
    if (wakeRead_ >= 0) fds.push_back({wakeRead_, POLLIN, 0});
    int r = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? 0 : timeoutMs);
    if (r <= 0) return r;
    // Drains every wake byte so the next poll does not return at once.
    if (wakeRead_ >= 0 && (fds.back().revents & POLLIN)) {
        std::uint8_t drain[64];
        while (::read(wakeRead_, drain, sizeof(drain)) > 0) {
        }
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        QXSocket* s = sockets[i];
        short re = fds[i].revents;
        if (!re) continue;
        // A null entry or invalid descriptor triggers a check of all registered descriptors.
        if (!s || (re & POLLNVAL)) {
            DropStaleDescriptors();
            continue;
        }
        // The socket may have been closed by an earlier handler in this cycle.
        auto still = [&] { return s->Fd() == fds[i].fd; };
        TcpSocket* tcp = s->AsTcp();
        if (tcp && tcp->Connecting()) {
            // A failed connect shows as an error or hang-up; HandleWritable reads SO_ERROR.
            if (re & (POLLOUT | POLLERR | POLLHUP)) s->HandleWritable();
            continue;
        }
        // Hang-up and error go to the read handler so that recv reports the end of stream or the
        // error.
        if ((re & (POLLIN | POLLHUP | POLLERR)) && still()) s->HandleReadable();
        if ((re & POLLOUT) && still()) s->HandleWritable();
        // An error that the handlers did not turn into a lost line still requests a close.
        if ((re & POLLERR) && still() && !s->Lost()) s->RequestClose();
    }
    return r;
}

// Marks sockets that are null, lost, whose descriptor changed, or whose descriptor a zero-wait
// poll reports as invalid.
void SocketHandler::DropStaleDescriptors() {
    for (auto& [fd, s] : registered_) {
        if (!s || fd < 0 || s->Fd() != fd || s->Lost()) {
            MarkForRemoval(s);
            continue;
        }
        pollfd probe{fd, POLLIN, 0};
        if (::poll(&probe, 1, 0) >= 0 && (probe.revents & POLLNVAL)) MarkForRemoval(s);
    }
}

// Each socket is marked established before queued bytes are flushed and NotifyConnected runs, so
// sends made from the callback are no longer held as pre-connect data.
void SocketHandler::ConnectDispatch() {
    connectDispatch_.store(false);
    for (auto& [fd, s] : registered_) {
        if (!s || !s->ConnectPending()) continue;
        s->SetEstablished(true);
        TcpSocket* tcp = s->AsTcp();
        if (tcp && tcp->QueuedBytes() > 0) s->HandleWritable();
        s->NotifyConnected();
        s->SetConnectPending(false);
    }
}

// The armed flag stays set only while some socket has a timer. A connect timeout restarts the
// timer with the connect length.
void SocketHandler::TimeoutPass(std::int64_t now) {
    timeoutsArmed_.store(false);
    for (auto& [fd, s] : registered_) {
        if (!s || !s->HasTimeout()) continue;
        timeoutsArmed_.store(true);
        if (!s->TimedOut(now)) continue;
        s->SetTimeout(0);
        TcpSocket* tcp = s->AsTcp();
        if (tcp && tcp->Connecting()) {
            s->NotifyConnectTimeout();
            s->SetTimeout(tcp->ConnectTimeout());
        } else {
            s->NotifyTimeout();
        }
    }
}

// closePending_ stays set while any socket is registered, so this pass runs every cycle once it
// has started.
void SocketHandler::ClosingPass(std::int64_t now) {
    closePending_.store(false);
    for (auto& [fd, s] : registered_) {
        if (!s) continue;
        closePending_.store(true);
        if (s->Lost()) {
            MarkForRemoval(s);
            continue;
        }
        TcpSocket* tcp = s->AsTcp();
        if (!tcp) {
            if (s->Closing()) {
                s->SetInterestFlags(false, false);
                s->Close();
                MarkForRemoval(s);
            }
            continue;
        }
        // An established, healthy line closing within 4 seconds of the request waits for its queue
        // to empty, gets a FIN, and is closed on a later cycle.
        if (s->Established() && tcp->LineOk() && s->Closing() && s->SecondsSinceCloseRequest(now) <= 4) {
            if (tcp->QueuedBytes() > 0) continue;
            if (tcp->WriteSideShut()) {
                s->SetInterestFlags(false, false);
                s->Close();
                MarkForRemoval(s);
            } else {
                ::shutdown(fd, SHUT_WR);
                tcp->SetWriteSideShut();
            }
            continue;
        }
        // A socket that is closing but not established is closed at once.
        if (!s->Established() && s->Closing()) {
            s->SetInterestFlags(false, false);
            s->Close();
            MarkForRemoval(s);
        }
    }
}

// Erases by id, then drops null entries, and sets maxFd_ to the map's last key.
void SocketHandler::RemovalPass() {
    for (std::uint64_t id : removals_) {
        for (auto it = registered_.begin(); it != registered_.end(); ++it) {
            if (it->second && it->second->Id() == id) {
                registered_.erase(it);
                break;
            }
        }
    }
    removals_.clear();
    for (auto it = registered_.begin(); it != registered_.end();) {
        if (!it->second) it = registered_.erase(it); else ++it;
    }
    maxFd_ = registered_.empty() ? 0 : registered_.rbegin()->first;
}

int SocketHandler::RunCycle(int timeoutMs) {
    if (!additions_.empty()) RegisterAdditions();
    int r = WaitOnce(timeoutMs);
    for (auto& [fd, s] : registered_) {
        if (s) s->ProcessDeferred();
    }
    if (connectDispatch_.load()) ConnectDispatch();
    if (timeoutsArmed_.load()) TimeoutPass(netClock()->NowSeconds());
    if (closePending_.load()) ClosingPass(nowSeconds());
    if (!removals_.empty()) RemovalPass();
    // Rejected sockets are told last, after all passes.
    while (!rejected_.empty()) {
        QXSocket* s = rejected_.front();
        rejected_.pop_front();
        if (s) s->NotifyRemoved();
    }
    return r;
}

}  // namespace Corvane
