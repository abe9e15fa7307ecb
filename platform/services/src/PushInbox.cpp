/*
 * Polls a folder for JSON files and hands each JSON object to a callback. Every file it looks at
 * is deleted, so no payload is delivered twice. start creates the folder, limits it to its owner
 * and runs poll on a timer; stop ends both the timer and delivery.
 */
#include "pavo/services/PushInbox.h"

#include <pavo/foundation/Log.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace pavo {

namespace {
const QString kLog = QStringLiteral("push");
}

PushInbox::PushInbox(QString folder) : folder_(std::move(folder)) {}

void PushInbox::start(std::function<void(const QVariantMap&)> deliver, double interval) {
    deliver_ = std::move(deliver);
    if (QDir().mkpath(folder_))
        QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    timer_.start(interval, true, [this] { poll(); });
}

void PushInbox::stop() {
    timer_.invalidate();
    deliver_ = nullptr;
}

int PushInbox::poll() {
    if (!deliver_) return 0;
    const QFileInfoList files =
        QDir(folder_).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    int delivered = 0;
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        QVariantMap payload;
        bool ok = false;
        // Oversized, unreadable or non-object files are still removed below, so a bad file is
        // never retried.
        if (info.size() > kMaxPayloadBytes) {
            Log::warning(kLog, QStringLiteral("payload %1 is larger than %2 bytes; dropped")
                                   .arg(info.fileName())
                                   .arg(kMaxPayloadBytes));
        } else if (file.open(QIODevice::ReadOnly)) {
            QJsonParseError error;
            // Reading at most one byte past the limit bounds memory even if the file grew after
            // its size was checked.
            const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxPayloadBytes + 1), &error);
            if (doc.isObject()) {
                payload = doc.object().toVariantMap();
                ok = true;
            } else {
                Log::warning(kLog, QStringLiteral("payload %1 is not a JSON object; dropped").arg(info.fileName()));
            }
            file.close();
        }
        // Removal comes before delivery. If it fails, the inbox stops rather than deliver the same
        // file again on the next poll.
        if (!QFile::remove(info.filePath())) {
            Log::warning(kLog, QStringLiteral("cannot remove %1; the inbox stops").arg(info.fileName()));
            stop();
            return delivered;
        }
        // deliver_ is checked again because an earlier delivery may have called stop.
        if (ok && deliver_) {
            deliver_(payload);
            ++delivered;
        }
    }
    return delivered;
}

}  // namespace pavo
