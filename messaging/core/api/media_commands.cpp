// Upload and download commands of the core, over the transfers of the network folder.
#include "messaging/media_commands.h"

#include <cstdio>
#include <utility>

#include "messaging/client_core.h"
#include "messaging/core_util.h"
#include "messaging/http_transfer.h"

namespace Corvane {

// Raw and percent-encoded slashes become underscores, so the text can only ever be one path
// component, e.g. "a%2F.." becomes "a_..". When the result fails isSafePathComponent or is over
// 128 characters, the name is instead the md5 hex of the original text.
std::string safeMediaComponent(const std::string& text) {
    std::string name = text;
    replaceAll(name, "%2F", "_");
    replaceAll(name, "%2f", "_");
    replaceAll(name, "/", "_");
    if (!isSafePathComponent(name) || name.size() > 128) return md5Hex(text);
    return name;
}

std::string mediaNameOfAddress(const std::string& address) {
    std::string name = address.substr(0, address.find('?'));
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

namespace {

// Reported with status 30002 whenever startTransferThread refuses to start a worker.
const char* const kNoThread = "could not start the transfer";

// The directory of a medium's local copies (ending in "/"), created 0700; empty when there is no
// user yet or it cannot be made.
std::string mediaDirectory(const std::string& cacheDir, const std::string& userId, int conversationType,
                           const std::string& targetId, int mediaType) {
    // Without a cache directory or a bound user there is no folder at all. The upload then skips
    // its local copy and the download fails. The empty check also makes the back() call below
    // valid.
    if (cacheDir.empty() || userId.empty()) return {};
    std::string dir = cacheDir;
    if (dir.back() != '/') dir += '/';
    // The target goes through safeMediaComponent, so a target such as "../x" or ".." stays one
    // folder below the conversation-kind folder.
    dir += userFolderName(userId) + "/Cache/" + conversationCacheName(conversationType) + "/" + safeMediaComponent(targetId) + "/" +
           cacheKindName(mediaType) + "/";
    return makeDirectories(dir, 0700) ? dir : std::string();
}

// Writes the whole file, replacing what was there.
bool writeWholeFile(const std::string& path, const std::string& data) {
    // "wb" truncates an existing file, so a shorter new copy leaves no old tail behind.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose is checked too, because buffered bytes may only fail to reach the disk when the file
    // is closed.
    return std::fclose(f) == 0 && ok;
}

// What both transfer commands share: the listener, its progress and its one result.
class CTransferCommand : public CCommand, public IUpdownCallback {
public:
    // The listener is not owned and must stay valid until OnComplete has been called.
    explicit CTransferCommand(ImageListener* listener) : listener_(listener) {}
    void OnTransferProgress(int percent) override { listener_->OnProgress(percent); }

protected:
    // The one result; the command is gone afterwards.
    void Finish(int status, const std::string& text) {
        // Callers must return right after Finish: the object is destroyed here and no member may
        // be read afterwards.
        listener_->OnComplete(status, text.c_str());
        delete this;
    }

private:
    ImageListener* listener_;
};

// Runs in three steps. Step 0 asks "qnTkn" for an upload token. Step 1 uploads on a transfer
// thread. Step 2 asks "qnUrl" for the download address of the key, then keeps a local copy and
// reports that address.
class CSendFileCommand : public CTransferCommand {
public:
    // key_ is built from contentType_, which works only because contentType_ is declared before
    // key_ in the member list.
    CSendFileCommand(std::string cacheDir, std::string targetId, int conversationType, int mediaType,
                     std::string data, ImageListener* listener)
        : CTransferCommand(listener),
          cacheDir_(std::move(cacheDir)),
          targetId_(std::move(targetId)),
          conversationType_(conversationType),
          mediaType_(mediaType),
          data_(std::move(data)),
          contentType_(uploadMimeName(mediaType)),
          key_(mediaFileName(contentType_)) {}

    // userId is only known after the base class has bound the core, so the local path is worked
    // out here. An empty localPath_ means the upload keeps no local copy.
    void SetCore(CClientCore* c) override {
        CCommand::SetCore(c);
        const std::string dir = mediaDirectory(cacheDir_, userId, conversationType_, targetId_, mediaType_);
        if (!dir.empty()) localPath_ = dir + safeMediaComponent(key_);
    }

    // Keeps the failure text before the base class handles the ack, because Deliver reports it
    // through Finish.
    void OnAck(int status, const std::string& text) override {
        if (status != 0) failText_ = text;
        CCommand::OnAck(status, text);
    }

    void Encode() override {
        if (step_ == 1) {
            // The job is moved into the thread's lambda. The command itself receives progress and
            // OnTransferDone from that thread.
            UploadJob job{token_, key_, contentType_, data_, {}, 0};
            if (!startTransferThread([this, job = std::move(job)] { runUpload(job, *this); })) {
                Finish(30002, kNoThread);
            }
            return;
        }
        // Steps 0 and 2 send the same request type, and only the address query carries the key.
        CPayload p = NewPayload("GetQNdownloadUrlInput");
        p.SetInt("type", mediaType_);
        if (step_ == 2) p.Set("key", key_);
        SendQuery(step_ == 0 ? "qnTkn" : "qnUrl", "", p.Serialize());
    }

    void Decode() override {
        // The token from step 0 is what the upload in step 1 sends to the host.
        if (step_ == 0) token_ = Answer("GetQNupTokenOutput").Text("token");
        if (step_ == 2) address_ = Answer("AddUnpushPeriodInput").Text("startTime");
    }

    void Deliver() override {
        // A refused token or address query ends the command with the status and text from OnAck.
        if (ackStatus != 0) return Finish(ackStatus, failText_);
        if (step_ == 0) {
            // Moves on to the upload. Clearing hasAnswer keeps the token answer from counting as
            // an answer in the next round.
            step_ = 1;
            hasAnswer = false;
            return Encode();
        }
        if (address_.empty()) return Finish(30002, "no download address for the upload");
        // The local copy is a convenience: the upload succeeded even when it cannot be written.
        if (!localPath_.empty()) (void)writeWholeFile(localPath_, data_);
        Finish(0, address_);
    }

    // Called from the transfer thread. A refused upload passes the host's status and text straight
    // through, e.g. 403 with "Forbidden", and no address query is sent.
    void OnTransferDone(int status, const std::string& text) override {
        if (status != 0) return Finish(status, text);
        step_ = 2;
        Encode();
    }

private:
    std::string cacheDir_, targetId_;
    int conversationType_, mediaType_;
    std::string data_;
    std::string contentType_, key_, token_, address_, localPath_, failText_;
    int step_ = 0;
};

// Serves the cached copy when there is one; otherwise it downloads into a partial file that
// becomes the local copy.
class CDownFileCommand : public CTransferCommand {
public:
    CDownFileCommand(std::string cacheDir, std::string targetId, int conversationType, int mediaType,
                     std::string address, ImageListener* listener)
        : CTransferCommand(listener),
          cacheDir_(std::move(cacheDir)),
          targetId_(std::move(targetId)),
          conversationType_(conversationType),
          mediaType_(mediaType),
          address_(std::move(address)) {}

    void SetCore(CClientCore* c) override {
        CCommand::SetCore(c);
        const std::string dir = mediaDirectory(cacheDir_, userId, conversationType_, targetId_, mediaType_);
        if (dir.empty()) return;
        // Two downloads of one address share this path, whatever their query strings.
        localPath_ = dir + safeMediaComponent(mediaNameOfAddress(address_));
        // "<cache>/<user>/Cache/" exists once the media directory below it does.
        std::string cache = cacheDir_;
        if (cache.back() != '/') cache += '/';
        // The partial file is keyed by the md5 of the address without its query. A cut download of
        // "x.jpg?v=1" is therefore resumed by a later download of "x.jpg".
        partialPath_ = cache + userId + "/Cache/" + md5Hex(address_.substr(0, address_.find('?'))) + ".tmp";
    }

    void Encode() override {
        if (localPath_.empty()) {
            // No user yet (nothing connected) or the folder cannot be made.
            return userId.empty() ? Finish(30001, "") : Finish(30002, "create directory error");
        }
        // A cached copy answers at once, with no request to the host.
        if (pathExists(localPath_)) return Finish(0, localPath_);
        DownloadJob job{address_, partialPath_, localPath_};
        if (!startTransferThread([this, job = std::move(job)] { runDownload(job, *this); })) {
            Finish(30002, kNoThread);
        }
    }
    void Decode() override {}
    // Reached only through a query ack; the status passes through with empty text.
    void Deliver() override { Finish(ackStatus, ""); }
    // Called from the transfer thread with the final status, and the path of the local copy on
    // success.
    void OnTransferDone(int status, const std::string& text) override { Finish(status, text); }

private:
    std::string cacheDir_, targetId_;
    int conversationType_, mediaType_;
    std::string address_;
    std::string localPath_, partialPath_;
};

}  // namespace

void sendFile(const std::string& targetId, int conversationType, int mediaType, std::string data,
              ImageListener* listener) {
    // The cache directory is read once here; a command keeps it even if the core's settings change
    // later.
    CClientCore* core = CClientCore::Current();
    CCommand::Start(new CSendFileCommand(core->CacheDirectory(), targetId, conversationType, mediaType,
                                         std::move(data), listener),
                    core);
}

void downloadMediaFile(const std::string& targetId, int conversationType, int mediaType, const std::string& address,
                       ImageListener* listener) {
    CClientCore* core = CClientCore::Current();
    CCommand::Start(new CDownFileCommand(core->CacheDirectory(), targetId, conversationType, mediaType, address,
                                         listener),
                    core);
}

void stopMediaTransfers() { stopTransferThreads(); }

}  // namespace Corvane
