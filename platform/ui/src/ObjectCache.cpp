/*
 * Stores JSON-compatible values on disk with an expiry time, one file per key, named by the
 * SHA-256 digest of the key. Each entry file holds the key, the expiry in milliseconds and the
 * value; raw bytes go to a sibling .data file, and the entry then holds a marker map that points
 * to it. Reads check each entry, delete damaged or expired ones and ignore entries whose stored
 * key differs. A shared instance is created lazily under the caches directory and can be replaced.
 */
#include "pavo/ui/ObjectCache.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/AtomicFile.h>
#include <pavo/foundation/Log.h>
#include <pavo/foundation/RunLoop.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace ui {

namespace {

const QString kLog = QStringLiteral("cache");
// Entries are our own files, but a damaged disk must not make us read
// without bound.
constexpr qint64 kMaxEntryBytes = 32 * 1024 * 1024;

std::shared_ptr<ObjectCache>& sharedRef() {
    static std::shared_ptr<ObjectCache> cache;
    return cache;
}

// The entry value that marks bytes kept in their own file.
const QString kDataMarker = QStringLiteral("__cachedDataFile");

qint64 nowMs() { return pavo::RunLoop::main().now().toMSecsSinceEpoch(); }

}  // namespace

ObjectCache::ObjectCache(QString folder) : folder_(std::move(folder)) {
    QDir().mkpath(folder_);
    // The folder is limited to owner read, write and search.
    QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

ObjectCache& ObjectCache::sharedCache() {
    auto& cache = sharedRef();
    if (!cache) cache = std::make_shared<ObjectCache>(pavo::AppPaths::cachesDirectory() + QStringLiteral("/objects"));
    return *cache;
}

void ObjectCache::setSharedCache(std::shared_ptr<ObjectCache> cache) { sharedRef() = std::move(cache); }

QString ObjectCache::fileNameForKey(const QString& key) {
    // The hex digest turns any key into a fixed-length name of 64 hex characters plus ".json",
    // whatever characters the key holds.
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".json");
}

QString ObjectCache::pathForKey(const QString& key) const { return folder_ + QLatin1Char('/') + fileNameForKey(key); }

QString ObjectCache::dataPathForKey(const QString& key) const {
    QString path = pathForKey(key);
    // Swaps the ".json" ending for ".data", so both files of a key share one digest.
    path.chop(5);  // ".json"
    return path + QStringLiteral(".data");
}

QUrl ObjectCache::fileURLForKey(const QString& key) const {
    const QString data = dataPathForKey(key);
    // Points at the raw bytes when a data file exists, else at the entry itself.
    return QUrl::fromLocalFile(QFile::exists(data) ? data : pathForKey(key));
}

bool ObjectCache::hasCacheForKey(const QString& key) const {
    // Goes through objectForKey, so expired or damaged entries count as missing and are removed as
    // a side effect.
    const QVariant value = objectForKey(key);
    if (!value.isValid()) return false;
    // Raw bytes count only while their file is there.
    if (value.typeId() == QMetaType::QVariantMap && value.toMap().contains(kDataMarker))
        return QFile::exists(dataPathForKey(key));
    return true;
}

QVariant ObjectCache::objectForKey(const QString& key) const {
    const QString path = pathForKey(key);
    if (!QFile::exists(path)) return {};
    QByteArray bytes;
    // Files that cannot be read within the size limit are deleted, so later reads stop failing on
    // them.
    if (!pavo::readWholeFile(path, &bytes, kMaxEntryBytes)) {
        pavo::Log::warning(kLog, QStringLiteral("unreadable cache entry removed"));
        QFile::remove(path);
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    const QJsonObject entry = doc.object();
    // An entry needs a "value" and a numeric "expires"; anything else is deleted as damaged.
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !entry.contains(QStringLiteral("value")) ||
        !entry.value(QStringLiteral("expires")).isDouble()) {
        pavo::Log::warning(kLog, QStringLiteral("damaged cache entry removed"));
        QFile::remove(path);
        return {};
    }
    // A different key with the same digest: not ours (and not damaged).
    if (entry.value(QStringLiteral("key")).toString() != key) return {};
    // An entry expiring exactly now counts as expired, and its data file is deleted along with it.
    if (static_cast<qint64>(entry.value(QStringLiteral("expires")).toDouble()) <= nowMs()) {
        QFile::remove(path);
        QFile::remove(dataPathForKey(key));
        return {};
    }
    return entry.value(QStringLiteral("value")).toVariant();
}

bool ObjectCache::setObject(const QVariant& value, const QString& forKey, double withTimeout,
                            const std::function<void(bool)>& completion) {
    const QJsonValue json = QJsonValue::fromVariant(value);
    // Fails when the value has no JSON form: a non-null value that converts to null, or an
    // undefined result.
    bool ok = !(json.isNull() && !value.isNull()) && !json.isUndefined();
    if (ok) {
        QJsonObject entry;
        entry.insert(QStringLiteral("key"), forKey);
        // A timeout in seconds becomes an absolute time in milliseconds: 60 gives now plus 60000.
        entry.insert(QStringLiteral("expires"), static_cast<double>(nowMs() + static_cast<qint64>(withTimeout * 1000)));
        entry.insert(QStringLiteral("value"), json);
        QDir().mkpath(folder_);
        ok = pavo::writeFileAtomically(pathForKey(forKey), QJsonDocument(entry).toJson(QJsonDocument::Compact));
        if (!ok) pavo::Log::warning(kLog, QStringLiteral("cache entry could not be written"));
    }
    // The completion runs synchronously with the same result that is returned, including on
    // failure.
    if (completion) completion(ok);
    return ok;
}

bool ObjectCache::setData(const QByteArray& data, const QString& forKey, double withTimeout,
                          const std::function<void(bool)>& completion) {
    QDir().mkpath(folder_);
    const QString dataPath = dataPathForKey(forKey);
    // The bytes first, then the entry that makes them count: a crash in
    // between leaves no entry pointing at half a file.
    bool ok = pavo::writeFileAtomically(dataPath, data);
    if (ok) {
        // The marker map names the data file, and hasCacheForKey uses it to check that the bytes
        // still exist.
        ok = setObject(QVariantMap{{kDataMarker, fileNameForKey(forKey).chopped(5) + QStringLiteral(".data")}},
                       forKey, withTimeout);
        // The bytes are removed again when their entry cannot be written, so no orphan data file
        // stays behind.
        if (!ok) QFile::remove(dataPath);
    } else {
        pavo::Log::warning(kLog, QStringLiteral("cache data could not be written"));
    }
    if (completion) completion(ok);
    return ok;
}

QByteArray ObjectCache::dataForKey(const QString& key) const {
    // Raw bytes are returned only while the key has a live entry.
    if (!objectForKey(key).isValid()) return {};
    QFile file(dataPathForKey(key));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void ObjectCache::removeCacheForKey(const QString& key) {
    // Either file may be missing; removing it then changes nothing.
    QFile::remove(pathForKey(key));
    QFile::remove(dataPathForKey(key));
}

int ObjectCache::removeExpiredObjects() {
    int removed = 0;
    const QDir dir(folder_);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const QString path = dir.filePath(name);
        QByteArray bytes;
        bool expired = true;
        // Entries that cannot be read, or that lack a numeric expiry, are treated as expired.
        if (pavo::readWholeFile(path, &bytes, kMaxEntryBytes)) {
            const QJsonObject entry = QJsonDocument::fromJson(bytes).object();
            const QJsonValue expires = entry.value(QStringLiteral("expires"));
            expired = !expires.isDouble() || static_cast<qint64>(expires.toDouble()) <= nowMs();
        }
        // An entry counts as removed only when its .json file was deleted; its .data file goes
        // with it.
        if (expired && QFile::remove(path)) {
            QString data = path;
            data.chop(5);
            QFile::remove(data + QStringLiteral(".data"));
            ++removed;
        }
    }
    return removed;
}

void ObjectCache::clear() {
    const QDir dir(folder_);
    // Removes every entry and data file but leaves the folder in place.
    for (const QString& name : dir.entryList({QStringLiteral("*.json"), QStringLiteral("*.data")}, QDir::Files))
        QFile::remove(dir.filePath(name));
}

}  // namespace ui
