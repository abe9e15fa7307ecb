// A keyed store of JSON values on disk with a time-out per entry. Keys are
// any strings (service paths, addresses); each key is kept in a file whose
// name is the SHA-256 digest of the key, so no key can name a path outside
// the cache folder. The key is stored inside the file as well and compared
// on reading. Expiry uses the run loop's clock. Everything runs on the
// calling thread (the main thread): a write has finished when it returns.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

namespace ui {

class ObjectCache {
public:
    static constexpr double kDefaultTimeout = 86400.0;  // one day

    // A cache over `folder` (created with mode 0700 when needed).
    explicit ObjectCache(QString folder);

    // The application's cache (under the caches folder, "objects").
    static ObjectCache& sharedCache();
    // Replaces the shared cache (nullptr: made anew on next use). For tests.
    static void setSharedCache(std::shared_ptr<ObjectCache> cache);

    QString folder() const { return folder_; }

    // Whether an entry for the key exists and has not timed out.
    bool hasCacheForKey(const QString& key) const;
    // The stored value (a JSON value: map, list, text, number, bool), or an
    // invalid QVariant when there is none, it timed out or the file is
    // damaged (a damaged or timed-out file is removed).
    QVariant objectForKey(const QString& key) const;
    // The file that holds the key's entry (whether or not it exists).
    QUrl fileURLForKey(const QString& key) const;

    // Stores the value with a time-out in seconds; false when the value is
    // not JSON-representable or the file cannot be written (the old entry
    // then stays). `completion` runs after the write with the outcome.
    bool setObject(const QVariant& value, const QString& forKey, double withTimeout = kDefaultTimeout,
                   const std::function<void(bool ok)>& completion = {});

    // Stores raw bytes (a downloaded or uploaded file) under the key, with a
    // time-out; the bytes get a file of their own, which fileURLForKey()
    // then names (so a player can open it). Same outcome rules as setObject.
    bool setData(const QByteArray& data, const QString& forKey, double withTimeout = kDefaultTimeout,
                 const std::function<void(bool ok)>& completion = {});
    // The bytes stored with setData, or an empty array.
    QByteArray dataForKey(const QString& key) const;

    void removeCacheForKey(const QString& key);
    // Removes every timed-out entry; returns how many went.
    int removeExpiredObjects();
    void clear();

    // The file name used for a key (digest and ".json").
    static QString fileNameForKey(const QString& key);

private:
    QString pathForKey(const QString& key) const;
    QString dataPathForKey(const QString& key) const;
    QString folder_;
};

}  // namespace ui
