// Test support: a network for image views that never leaves the process.
// Every GET is answered on the next event-loop turn with the bytes given for
// its address, or "not found"; an address given as a stream is answered a
// chunk per turn, as a large download arrives.
#pragma once

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ui::testing {

// A network that answers every GET with the bytes given for its address.
class CannedReply : public QNetworkReply {
public:
    CannedReply(const QNetworkRequest& req, QByteArray body, QObject* parent) : QNetworkReply(parent), body_(std::move(body)) {
        setRequest(req);
        setUrl(req.url());
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly);
        if (body_.isNull()) setError(ContentNotFoundError, "missing");
        QTimer::singleShot(0, this, [this] {
            emit readyRead();
            setFinished(true);
            emit finished();
        });
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return body_.size() - pos_ + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = std::min<qint64>(max, body_.size() - pos_);
        if (n <= 0) return 0;
        memcpy(data, body_.constData() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    QByteArray body_;
    qint64 pos_ = 0;
};

// A body handed out a chunk per event-loop turn: `head`, then filler bytes up
// to `size`. With a declared length the headers (Content-Length) come a turn
// before the first chunk.
struct Stream {
    QByteArray head;
    qint64 size = 0;
    qint64 declaredLength = -1;  // none
    qint64 chunk = 256 * 1024;
    // How far the transfer got.
    struct Log {
        qint64 handedOut = 0;
        bool aborted = false;
        bool finished = false;
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

class StreamedReply : public QNetworkReply {
public:
    StreamedReply(const QNetworkRequest& req, Stream stream, QObject* parent) : QNetworkReply(parent), s_(std::move(stream)) {
        setRequest(req);
        setUrl(req.url());
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly);
        if (s_.declaredLength >= 0) setHeader(QNetworkRequest::ContentLengthHeader, s_.declaredLength);
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
        timer_.start();
    }
    void abort() override {
        if (isFinished()) return;
        timer_.stop();
        s_.log->aborted = true;
        setError(OperationCanceledError, QStringLiteral("aborted"));
        finish();
    }
    qint64 bytesAvailable() const override { return s_.log->handedOut - pos_ + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = std::min<qint64>(max, s_.log->handedOut - pos_);
        if (n <= 0) return 0;
        const qint64 fromHead = std::clamp<qint64>(s_.head.size() - pos_, 0, n);
        if (fromHead > 0) memcpy(data, s_.head.constData() + pos_, fromHead);
        memset(data + fromHead, 'x', n - fromHead);
        pos_ += n;
        return n;
    }

private:
    void step() {
        if (!headersSent_) {
            headersSent_ = true;
            emit metaDataChanged();
            if (s_.declaredLength >= 0) return;
        }
        if (isFinished()) return;
        s_.log->handedOut = std::min(s_.size, s_.log->handedOut + s_.chunk);
        emit readyRead();
        if (isFinished()) return;  // aborted by a reader
        emit downloadProgress(s_.log->handedOut, s_.declaredLength);
        if (isFinished()) return;
        if (s_.log->handedOut >= s_.size) {
            timer_.stop();
            finish();
        }
    }
    void finish() {
        s_.log->finished = true;
        setFinished(true);
        emit finished();
    }

    Stream s_;
    QTimer timer_;
    qint64 pos_ = 0;
    bool headersSent_ = false;
};

class CannedNetwork : public QNetworkAccessManager {
public:
    QHash<QUrl, QByteArray> bodies;
    QHash<QUrl, Stream> streams;
    QList<QUrl> asked;

protected:
    QNetworkReply* createRequest(Operation, const QNetworkRequest& req, QIODevice*) override {
        asked << req.url();
        if (streams.contains(req.url())) return new StreamedReply(req, streams.value(req.url()), this);
        return new CannedReply(req, bodies.value(req.url()), this);
    }
};

// A network that notes every address asked for and then does what Qt's own
// does (reads a file: address from disk, for one).
class RecordingNetwork : public QNetworkAccessManager {
public:
    QList<QUrl> asked;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& req, QIODevice* body) override {
        asked << req.url();
        return QNetworkAccessManager::createRequest(op, req, body);
    }
};

}  // namespace ui::testing
