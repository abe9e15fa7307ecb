#include "ImageReplyLimit.h"

#include <QNetworkReply>
#include <QVariant>

#include <utility>

namespace ui {

namespace {

constexpr const char* kCollected = "pavoImageBody";

// The body read out of a reply so far, kept with the reply: a child of it
// known by its name.
class Collected : public QObject {
public:
    explicit Collected(QNetworkReply* reply) : QObject(reply) { setObjectName(QLatin1String(kCollected)); }
    QByteArray body;
    bool tooLarge = false;
};

Collected* collected(const QNetworkReply* reply) {
    return static_cast<Collected*>(reply->findChild<QObject*>(QLatin1String(kCollected), Qt::FindDirectChildrenOnly));
}

void cutOff(QNetworkReply* reply, Collected* got) {
    if (reply->isFinished() || got->tooLarge) return;
    got->tooLarge = true;
    got->body.clear();
    reply->abort();
}

}  // namespace

void limitImageReply(QNetworkReply* reply, qint64 cap) {
    // The checks below run on this thread when it gets to them; meanwhile the
    // network thread reads on, but only until the reply's buffer holds the
    // cap. What arrives is read out of that buffer at each check, so the
    // transfer goes on while this thread keeps up, and no more than about
    // twice the cap is held whatever it is doing.
    reply->setReadBufferSize(cap);
    auto* got = new Collected(reply);
    auto check = [reply, got, cap] {
        if (got->tooLarge) return;
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > cap) return cutOff(reply, got);
        // One byte beyond the cap is enough to tell.
        const qint64 room = cap + 1 - got->body.size();
        if (const qint64 take = qMin(reply->bytesAvailable(), room); take > 0) got->body += reply->read(take);
        if (got->body.size() > cap) cutOff(reply, got);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, got, cap](qint64 received, qint64 total) {
        if (received > cap || total > cap) cutOff(reply, got);
    });
}

bool imageReplyTooLarge(const QNetworkReply* reply) {
    const Collected* got = collected(reply);
    return got && got->tooLarge;
}

bool readImageReply(QNetworkReply* reply, qint64 cap, QByteArray& body) {
    body.clear();
    Collected* got = collected(reply);
    if (got && got->tooLarge) return false;
    QByteArray all = got ? std::exchange(got->body, {}) : QByteArray();
    // A finished reply holds the rest of its body: what is available is all
    // there is.
    if (reply->bytesAvailable() > cap - all.size()) return false;
    all += reply->readAll();
    if (all.size() > cap) return false;
    body = std::move(all);
    return true;
}

}  // namespace ui
