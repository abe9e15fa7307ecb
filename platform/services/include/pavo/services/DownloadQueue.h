// A queue of plain HTTP GET downloads, run one after another (or a few at
// a time), each into memory or into a file. Progress and completion come
// on the thread that owns the queue (the main thread). A download that
// ends without data (an error, an HTTP status other than 2xx, an empty
// body) completes as a failure. Certificates are always checked; a test
// may add a CA with addCaCertificates().
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace pavo {

struct DownloadResult {
    bool ok = false;
    QByteArray data;     // the body, for downloads into memory
    QString filePath;    // the file written, for downloads into a file
    int httpStatus = 0;  // 0 when no answer came
    QString error;       // why it failed ("no data" for an empty body)
    bool cancelled = false;
};

class DownloadQueue : public QObject {
    Q_OBJECT
public:
    using TaskId = quint64;
    using Progress = std::function<void(qint64 received, qint64 total)>;  // total -1: unknown
    using Completion = std::function<void(const DownloadResult& result)>;

    // Bodies kept in memory larger than this fail (files have no limit
    // but the disk).
    static constexpr qint64 kMaxMemoryBytes = 512LL * 1024 * 1024;

    explicit DownloadQueue(QObject* parent = nullptr);
    ~DownloadQueue() override;  // cancels what is left, without completions

    // The application's queue for video files.
    static DownloadQueue& videoQueue();

    // Downloads run at once up to this count (1 by default).
    void setMaxConcurrentDownloads(int count);
    void setNetworkAccessManager(QNetworkAccessManager* network);
    void addCaCertificates(const QList<QSslCertificate>& certificates);
    // Bodies kept in memory larger than this fail (kMaxMemoryBytes by default).
    void setMaxMemoryBytes(qint64 bytes) { maxMemoryBytes_ = bytes; }
    // Seconds without any data before a download fails (60 by default).
    void setTransferTimeout(int seconds) { timeoutSeconds_ = seconds; }

    // Queues a GET into memory.
    TaskId enqueue(const QUrl& url, Completion completion, Progress progress = {});
    // Queues a GET into `filePath`: written to a temporary file beside it
    // and renamed over it only when the download completes with data.
    TaskId enqueueToFile(const QUrl& url, const QString& filePath, Completion completion, Progress progress = {});

    // Cancels one download; its completion runs with cancelled = true.
    void cancel(TaskId id);
    void cancelAll();
    int pendingCount() const;  // queued and running

private:
    struct Task;
    void startNext();
    void finish(TaskId id);
    void complete(const std::shared_ptr<Task>& task, DownloadResult result);
    QNetworkAccessManager* network();
    QPointer<QNetworkAccessManager> network_;
    bool ownsNetwork_ = false;
    int maxConcurrent_ = 1;
    int timeoutSeconds_ = 60;
    qint64 maxMemoryBytes_ = kMaxMemoryBytes;
    TaskId nextId_ = 1;
    std::deque<std::shared_ptr<Task>> queued_;
    QHash<TaskId, std::shared_ptr<Task>> running_;
    QList<QSslCertificate> extraCas_;
};

}  // namespace pavo
