#include "ImageReplyLimit.h"

#include <QNetworkReply>
#include <QVariant>

namespace ui {

namespace {
constexpr const char* kTooLarge = "pavoImageTooLarge";

void cutOff(QNetworkReply* reply) {
    if (reply->isFinished() || reply->property(kTooLarge).toBool()) return;
    reply->setProperty(kTooLarge, true);
    reply->abort();
}
}  // namespace

void limitImageReply(QNetworkReply* reply, qint64 cap) {
    auto check = [reply, cap] {
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((declared.isValid() && declared.toLongLong() > cap) || reply->bytesAvailable() > cap) cutOff(reply);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap](qint64 received, qint64 total) {
        if (received > cap || total > cap) cutOff(reply);
    });
}

bool imageReplyTooLarge(const QNetworkReply* reply) { return reply->property(kTooLarge).toBool(); }

bool readImageReply(QNetworkReply* reply, qint64 cap, QByteArray& body) {
    body.clear();
    // A finished reply holds all of its body: what is available is all there is.
    if (reply->bytesAvailable() > cap) return false;
    body = reply->readAll();
    if (body.size() <= cap) return true;
    body.clear();
    return false;
}

}  // namespace ui
