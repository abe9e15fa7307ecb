// Test support: a network for image views that never leaves the process.
// Every GET is answered on the next event-loop turn with the bytes given for
// its address, or "not found".
#pragma once

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>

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
        memcpy(data, body_.constData() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    QByteArray body_;
    qint64 pos_ = 0;
};

class CannedNetwork : public QNetworkAccessManager {
public:
    QHash<QUrl, QByteArray> bodies;
    QList<QUrl> asked;

protected:
    QNetworkReply* createRequest(Operation, const QNetworkRequest& req, QIODevice*) override {
        asked << req.url();
        return new CannedReply(req, bodies.value(req.url()), this);
    }
};

}  // namespace ui::testing
