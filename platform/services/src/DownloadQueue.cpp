/*
 * Runs HTTP and HTTPS GET downloads through a queue that starts at most maxConcurrent_ transfers
 * at once, keeping each body in memory or streaming it into a QSaveFile. enqueue and enqueueToFile
 * append a Task to queued_, and startNext moves tasks into running_, keyed by id. startNext wires
 * each reply's signals to handlers that look the task up again by id, so a task already removed is
 * silently ignored. finish or cancel takes the task out of running_, builds a DownloadResult and
 * passes it to complete, which calls the completion at most once; startNext then fills the freed
 * slot.
 */
#include "pavo/services/DownloadQueue.h"

#include <pavo/foundation/Log.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>

namespace pavo {

namespace {
const QString kLog = QStringLiteral("download");
}  // namespace

// One download, shared between the queue containers and the local copies taken while its result is
// reported.
struct DownloadQueue::Task {
    TaskId id = 0;
    QUrl url;
    QString filePath;  // empty: into memory
    Completion completion;
    Progress progress;
    // Becomes null by itself if the reply object is deleted elsewhere, which finish reports as "no
    // answer".
    QPointer<QNetworkReply> reply;
    // Writes to a temporary file and replaces the target only on commit, so a failed download
    // leaves any earlier file untouched.
    std::unique_ptr<QSaveFile> file;
    QByteArray data;
    // Counts every byte read, including bytes dropped after the memory limit, so the limit check
    // in finish still sees the overflow.
    qint64 received = 0;
    // Set by complete and by the destructor, so the completion runs at most once.
    bool finished = false;
};

DownloadQueue::DownloadQueue(QObject* parent) : QObject(parent) {}

// Queued tasks are dropped without a report. Running ones are marked finished and their replies
// disconnected before abort, so neither finish nor complete reaches a completion while the queue
// is destroyed.
DownloadQueue::~DownloadQueue() {
    queued_.clear();
    // running_ is emptied before any abort, so handlers fired during the abort find no task.
    const auto running = running_;
    running_.clear();
    for (const auto& task : running) {
        task->finished = true;
        if (task->reply) {
            task->reply->disconnect(this);
            task->reply->abort();
            task->reply->deleteLater();
        }
        // Discards the partial temporary file.
        if (task->file) task->file->cancelWriting();
    }
    // A manager handed in through setNetworkAccessManager belongs to the caller and is not deleted
    // here.
    if (ownsNetwork_ && network_) delete network_.data();
}

DownloadQueue& DownloadQueue::videoQueue() {
    // Never deleted, so its manager and replies stay valid until exit.
    static DownloadQueue* queue = new DownloadQueue;  // lives as long as the process
    return *queue;
}

void DownloadQueue::setMaxConcurrentDownloads(int count) {
    // A count of 0 or below becomes 1, and startNext begins waiting tasks at once when the limit
    // was raised.
    maxConcurrent_ = std::max(1, count);
    startNext();
}

void DownloadQueue::setNetworkAccessManager(QNetworkAccessManager* network) {
    // The caller keeps ownership of the new manager.
    if (ownsNetwork_ && network_) network_->deleteLater();
    network_ = network;
    ownsNetwork_ = false;
}

// Only requests started after this call use these certificates.
void DownloadQueue::addCaCertificates(const QList<QSslCertificate>& certificates) { extraCas_ << certificates; }

// Created on first use and owned by the queue from then on.
QNetworkAccessManager* DownloadQueue::network() {
    if (!network_) {
        network_ = new QNetworkAccessManager;
        ownsNetwork_ = true;
    }
    return network_;
}

DownloadQueue::TaskId DownloadQueue::enqueue(const QUrl& url, Completion completion, Progress progress) {
    return enqueueToFile(url, QString(), std::move(completion), std::move(progress));
}

// The completion may already run inside this call, before the id is returned, when the address is
// not http or https or the file cannot be opened.
DownloadQueue::TaskId DownloadQueue::enqueueToFile(const QUrl& url, const QString& filePath, Completion completion,
                                                   Progress progress) {
    auto task = std::make_shared<Task>();
    task->id = nextId_++;
    task->url = url;
    task->filePath = filePath;
    task->completion = std::move(completion);
    task->progress = std::move(progress);
    queued_.push_back(task);
    startNext();
    return task->id;
}

// Counts queued and running tasks; finish and cancel erase a task before its completion runs.
int DownloadQueue::pendingCount() const { return static_cast<int>(queued_.size()) + running_.size(); }

void DownloadQueue::startNext() {
    while (running_.size() < maxConcurrent_ && !queued_.empty()) {
        std::shared_ptr<Task> task = queued_.front();
        queued_.pop_front();
        // Compared case-insensitively, so an upper-case scheme is accepted too.
        const QString scheme = task->url.scheme().toLower();
        if (!task->url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            DownloadResult result;
            result.error = QStringLiteral("unsupported address");
            complete(task, result);
            continue;
        }
        if (!task->filePath.isEmpty()) {
            // Creates missing parent folders, e.g. "cache" for "cache/clip.mp4".
            QDir().mkpath(QFileInfo(task->filePath).absolutePath());
            task->file = std::make_unique<QSaveFile>(task->filePath);
            if (!task->file->open(QIODevice::WriteOnly)) {
                DownloadResult result;
                result.error = QStringLiteral("the file cannot be written: %1").arg(task->file->errorString());
                task->file.reset();
                complete(task, result);
                continue;
            }
        }
        QNetworkRequest request(task->url);
        // Redirects are followed, except ones that go from https to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // timeoutSeconds_ holds seconds, while the request takes milliseconds.
        request.setTransferTimeout(timeoutSeconds_ * 1000);
        if (!extraCas_.isEmpty()) {
            // The extra certificates are added on top of the default trust store, per request.
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(extraCas_);
            request.setSslConfiguration(ssl);
        }
        QNetworkReply* reply = network()->get(request);
        task->reply = reply;
        running_.insert(task->id, task);
        // The handlers capture the id, not the task, so once finish or cancel has erased the task
        // they return without touching it.
        const TaskId id = task->id;
        connect(reply, &QNetworkReply::readyRead, this, [this, id] {
            auto it = running_.find(id);
            if (it == running_.end()) return;
            Task& t = **it;
            const QByteArray chunk = t.reply->readAll();
            t.received += chunk.size();
            // abort() may report the end at once, and the task with it:
            // nothing touches `t` after it.
            if (t.file) {
                if (t.file->write(chunk) != chunk.size()) {
                    t.file->cancelWriting();
                    t.reply->abort();
                }
            } else if (t.received > maxMemoryBytes_) {
                t.data.clear();
                t.reply->abort();
            } else {
                t.data += chunk;
            }
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [this, id](qint64 received, qint64 total) {
            auto it = running_.find(id);
            if (it == running_.end() || !(*it)->progress) return;
            // Copied before the call, since the callback may cancel the task and erase it from
            // running_.
            auto progress = (*it)->progress;
            progress(received, total);
        });
        connect(reply, &QNetworkReply::finished, this, [this, id] { finish(id); });
    }
}

// Erasing first frees the slot and turns later signals for this id into no-ops. Unread bytes are
// drained under the same rules as readyRead. Checks run in order: over the memory limit, network
// error, non-2xx status, empty body; the first that matches sets the error. Example: a 404 with
// body "nope" reports "HTTP status 404".
void DownloadQueue::finish(TaskId id) {
    auto it = running_.find(id);
    if (it == running_.end()) return;
    std::shared_ptr<Task> task = *it;
    running_.erase(it);
    QNetworkReply* reply = task->reply;
    DownloadResult result;
    if (reply) {
        if (reply->bytesAvailable() > 0) {
            const QByteArray rest = reply->readAll();
            task->received += rest.size();
            if (task->file) {
                if (task->file->write(rest) != rest.size()) task->file->cancelWriting();
            } else if (task->received <= maxMemoryBytes_) {
                task->data += rest;
            } else {
                task->data.clear();
            }
        }
        // 0 when no HTTP status arrived, because a missing attribute converts to 0.
        result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!task->file && task->received > maxMemoryBytes_) {
            result.error = QStringLiteral("download too large");
        } else if (reply->error() != QNetworkReply::NoError) {
            result.error = reply->errorString();
        } else if (result.httpStatus < 200 || result.httpStatus >= 300) {
            result.error = QStringLiteral("HTTP status %1").arg(result.httpStatus);
        } else if (task->received == 0) {
            result.error = QStringLiteral("no data");
        } else {
            result.ok = true;
        }
        reply->deleteLater();
    } else {
        result.error = QStringLiteral("no answer");
    }
    if (task->file) {
        // Only a successful commit replaces the target; otherwise cancelWriting drops the
        // temporary file and the old file stays.
        if (result.ok && !task->file->commit()) {
            result.ok = false;
            result.error = QStringLiteral("the file cannot be written: %1").arg(task->file->errorString());
        }
        if (!result.ok) task->file->cancelWriting();
        if (result.ok) result.filePath = task->filePath;
        task->file.reset();
    } else if (result.ok) {
        result.data = std::move(task->data);
    }
    if (!result.ok) Log::info(kLog, QStringLiteral("download failed: %1").arg(result.error));
    // Reported before the next task starts, and the task is already out of pendingCount.
    complete(task, std::move(result));
    startNext();
}

// The completion is moved out before it is called, so a completion that calls cancel again finds
// the task finished and cannot run twice.
void DownloadQueue::complete(const std::shared_ptr<Task>& task, DownloadResult result) {
    if (task->finished) return;
    task->finished = true;
    if (task->completion) {
        auto completion = std::move(task->completion);
        completion(result);
    }
}

// Looks in queued_ first, then running_; an unknown or already finished id does nothing. The
// completion runs before cancel returns, with cancelled set.
void DownloadQueue::cancel(TaskId id) {
    for (auto it = queued_.begin(); it != queued_.end(); ++it) {
        if ((*it)->id != id) continue;
        std::shared_ptr<Task> task = *it;
        queued_.erase(it);
        DownloadResult result;
        result.cancelled = true;
        result.error = QStringLiteral("cancelled");
        complete(task, result);
        return;
    }
    auto it = running_.find(id);
    if (it == running_.end()) return;
    std::shared_ptr<Task> task = *it;
    running_.erase(it);
    if (task->reply) {
        // Disconnected before abort, so the reply's finished signal cannot reach finish and report
        // a second result.
        task->reply->disconnect(this);
        task->reply->abort();
        task->reply->deleteLater();
    }
    if (task->file) task->file->cancelWriting();
    task->file.reset();
    DownloadResult result;
    result.cancelled = true;
    result.error = QStringLiteral("cancelled");
    complete(task, result);
    startNext();
}

void DownloadQueue::cancelAll() {
    // Ids are gathered first because cancelling a running task calls startNext, which moves queued
    // tasks into running_; cancel still finds them there by id.
    std::vector<TaskId> ids;
    for (const auto& task : queued_) ids.push_back(task->id);
    for (const auto& task : std::as_const(running_)) ids.push_back(task->id);
    for (TaskId id : ids) cancel(id);
}

}  // namespace pavo
