// Media transfers over HTTP/1.1 with the storage service: the parser of one answer, a plain or
// TLS stream, the multipart upload and the resumable download, and the transfer threads.
//
// A transfer runs on a thread of its own and reports through IUpdownCallback on that thread:
// progress percentages, then exactly one OnTransferDone. Downloads stream into a partial file
// (never the whole body in memory) that is renamed to its final name once complete; a broken
// transfer keeps the partial file for a later ranged request when the server accepts ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messaging/net_settings.h"

namespace Corvane {

// Parser of one HTTP answer fed piece by piece. The body is handed out as it arrives (TakeBody)
// and never runs past the announced total; there is no chunked or compressed body decoding, so
// such answers are refused rather than stored as they are.
class CHttpResponse {
public:
    // `preloaded`: bytes of an earlier partial download already kept; a 206 answer must continue
    // right after them. `maxTotal`: the largest full length accepted.
    explicit CHttpResponse(std::int64_t preloaded = 0,
                           std::int64_t maxTotal = std::numeric_limits<std::int64_t>::max());

    // Feeds one received piece. False once the answer is unusable (Error() says why); nothing
    // more is read from it afterwards.
    bool Feed(const char* data, std::size_t length);
    // The body bytes received since the last call.
    std::string TakeBody();

    bool HeadersComplete() const { return headersComplete_; }
    // The whole body has been received.
    bool Complete() const { return complete_; }
    int Status() const { return status_; }
    const std::string& Reason() const { return reason_; }
    // The first header of that name (compared without regard to case), or null.
    const std::string* Header(std::string_view name) const;
    // Full length of the resource (0 until known or when not announced).
    std::int64_t Total() const { return total_; }
    // Body bytes so far, counted from the start of the resource.
    std::int64_t Received() const { return received_; }
    // Where this answer's body starts in the resource: after the preloaded bytes for a 206, else 0
    // (a 200 to a ranged request restarts the content).
    std::int64_t Offset() const { return offset_; }
    const std::string& Error() const { return error_; }

    static constexpr std::size_t kMaxHeaderBytes = 4096;

private:
    bool ParseHead();
    bool Fail(std::string text);
    void AddBody(const char* data, std::size_t length);

    std::int64_t preloaded_;
    std::int64_t maxTotal_;
    std::string head_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
    std::string reason_;
    std::string error_;
    int status_ = 0;
    std::int64_t total_ = 0;
    std::int64_t received_ = 0;
    std::int64_t offset_ = 0;
    bool headersComplete_ = false;
    bool complete_ = false;
};

// Parts of a media address.
struct MediaAddress {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string path;  // request target, "/" at least, the query included
};
// Splits an "http://" or "https://" address; false for any other scheme, an empty host, a bad
// port or bytes that cannot appear in a request line (controls, spaces).
bool parseMediaAddress(std::string_view address, MediaAddress& out);

// Results of a transfer, called on its thread.
class IUpdownCallback {
public:
    virtual ~IUpdownCallback() = default;
    virtual void OnTransferProgress(int percent) = 0;
    // Exactly once: 0 and a text (the upload's "success", the download's final file path) or a
    // failure code and its text.
    virtual void OnTransferDone(int status, const std::string& text) = 0;
};

// The form boundary of uploads and the closing line after the file part.
inline constexpr std::string_view kUploadBoundary = "--IZHG0299T9H751T9328VK22Y8L26UBVMRP1";
// The request of an upload: head and multipart body.
std::string buildUploadRequest(const std::string& host, int port, const std::string& token, const std::string& key,
                               const std::string& contentType, std::string_view data);

struct UploadJob {
    std::string token;
    std::string key;
    std::string contentType;
    std::string data;
    std::string host;  // empty: the settings' upload host
    int port = 0;
};
// Posts the form to the storage host and reads its status line.
void runUpload(const UploadJob& job, IUpdownCallback& callback);

struct DownloadJob {
    std::string address;
    std::string partialPath;  // resumable content between attempts
    std::string finalPath;    // where the complete file is placed
};
// Fetches the address into finalPath (through partialPath).
void runDownload(const DownloadJob& job, IUpdownCallback& callback);

// The upload host named by the last navigation answer (empty host: back to the settings).
void setNavigatedUploadHost(const std::string& host, int port);

// Transfer threads. Start fails (false) when no thread can be made. Stop cancels the running
// transfers (each still reports once) and waits for their threads; new transfers may start after.
bool startTransferThread(std::function<void()> work);
void stopTransferThreads();

}  // namespace Corvane
