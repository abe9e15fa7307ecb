/*
 * Builds an AddressBook from the environment, a file or JSON text; fromEnvironment and fromFile
 * fall back to an empty, access-granted book when they cannot read, and fromFile hands the bytes
 * on to fromJson. Access requests answer later through the main queue with the grant value read at
 * the time of the call.
 */
#include "pavo/services/AddressBook.h"

#include <pavo/foundation/MainQueue.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pavo {

std::shared_ptr<AddressBook> AddressBook::fromEnvironment() {
    const QString path = qEnvironmentVariable("PAVO_ADDRESS_BOOK");
    // An unset or empty variable gives an empty book with access granted and no error.
    return path.isEmpty() ? std::make_shared<AddressBook>() : fromFile(path);
}

std::shared_ptr<AddressBook> AddressBook::fromFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        auto book = std::make_shared<AddressBook>();
        book->error_ = QStringLiteral("cannot read %1").arg(path);
        return book;
    }
    // The size is checked before anything is read, so an oversized file is never loaded.
    if (f.size() > kMaxFileBytes) {
        auto book = std::make_shared<AddressBook>();
        book->error_ = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes);
        return book;
    }
    return fromJson(f.readAll());
}

std::shared_ptr<AddressBook> AddressBook::fromJson(const QByteArray& json) {
    auto book = std::make_shared<AddressBook>();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    QJsonArray list;
    if (doc.isArray()) {
        list = doc.array();
    } else if (doc.isObject()) {
        const QJsonObject o = doc.object();
        // A missing or non-boolean "access" counts as granted.
        book->granted_ = o.value(QStringLiteral("access")).toBool(true);
        list = o.value(QStringLiteral("people")).toArray();
    } else {
        // Reached for unparsable JSON and for anything that is neither an array nor an object.
        book->error_ = QStringLiteral("not a contacts list: %1").arg(err.errorString());
        return book;
    }
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject p = list.at(i).toObject();
        // Entries that are not objects become empty objects here, so they are skipped along with
        // "{}".
        if (p.isEmpty()) continue;
        Contact c;
        // The index counts skipped entries too: for [a, 5, b], a gets "0" and b gets "2".
        c.identifier = QString::number(i);
        c.compositeName = p.value(QStringLiteral("name")).toString();
        for (const QJsonValue& v : p.value(QStringLiteral("phones")).toArray())
            if (v.isString()) c.phones << v.toString();
        book->people_ << c;
    }
    return book;
}

void AddressBook::requestAccessWithCompletion(std::function<void(bool granted)> completion) {
    if (!completion) return;
    // Captured now, so a later setAccessGranted does not change this answer.
    const bool granted = granted_;
    MainQueue::post([completion = std::move(completion), granted] { completion(granted); });
}

}  // namespace pavo
