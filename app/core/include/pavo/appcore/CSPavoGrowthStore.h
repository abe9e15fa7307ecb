// The growth-history record store: every growth-history post the service
// returned or the parent published, kept per child (`topic`) in one SQLite
// file, "Pavonest.sqlite" in the documents folder, and read back month by
// month. Main thread only. Every statement binds its values.
//
// A store file that cannot be opened (not a database, or written by another
// model) is logged with "Unresolved error %1, %2", deleted and replaced by a
// fresh empty store at the same place: the store only caches service data.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

struct EntitySenderInfo {
    QString senderId;
    QString type;  // "t" staff, "p" parent
};

struct EntityMediaInfo {
    QString url;
    QString type;  // "image" or "video"
};

// One growth-history post.
struct EntityHistoryInfo {
    qint64 uid = 0;
    QVariant timestamp;  // milliseconds since 1970 as the service sent them; none when absent
    QString content;
    QString topic;  // the child id
    std::optional<EntitySenderInfo> sender;
    QList<EntityMediaInfo> medium;  // in the order the service gave them

    double timestampValue() const { return timestamp.toDouble(); }
};

class CSCoreDataHelper;

// The posts of one month and child, newest first; refetches and tells its
// observer after every change of the store.
class EntityHistoryResultsController : public QObject {
    Q_OBJECT
public:
    EntityHistoryResultsController(CSCoreDataHelper* store, qint64 year, qint64 month, QString topic,
                                   QObject* parent = nullptr);

    bool performFetch();
    const QList<EntityHistoryInfo>& fetchedObjects() const { return objects_; }
    // Start (inclusive) and end (exclusive) in milliseconds since 1970.
    double startMs() const { return startMs_; }
    double endMs() const { return endMs_; }
    QString topic() const { return topic_; }

signals:
    void controllerDidChangeContent();

private:
    QPointer<CSCoreDataHelper> store_;
    double startMs_ = 0;
    double endMs_ = 0;
    QString topic_;
    QList<EntityHistoryInfo> objects_;
};

class CSCoreDataHelper : public QObject {
    Q_OBJECT
public:
    static const char* const kStoreFileName;  // "Pavonest.sqlite"

    // A store over the given file (created when missing).
    explicit CSCoreDataHelper(const QString& filePath, QObject* parent = nullptr);
    ~CSCoreDataHelper() override;

    // The store in the documents folder, made on first use.
    static CSCoreDataHelper* sharedInstance();
    // Replaces the shared store (nullptr: made anew on next use). For tests.
    static void setSharedInstance(std::shared_ptr<CSCoreDataHelper> store);
    static QString applicationDocumentsDirectory();

    QString filePath() const { return filePath_; }
    bool isOpen() const;

    // --- EntityHistoryInfoHelper ---
    [[nodiscard]] std::optional<EntityHistoryInfo> queryEntityWithUid(qint64 uid) const;
    // Upsert of the post dictionaries: posts with an "id" below 1 and posts
    // whose "timestamp" equals the stored one are skipped; the rest are
    // inserted or replaced (content, topic, time, sender and media) and
    // returned in input order. One transaction and one change notice.
    QList<EntityHistoryInfo> updateEntities(const QVariantList& posts);
    // The posts of the month (a month above 12 counts as 12, below 1 as 1)
    // and child, newest first, over local midnights.
    [[nodiscard]] std::unique_ptr<EntityHistoryResultsController> frCtrlForYear(qint64 year, qint64 month, const QString& topic);
    [[nodiscard]] QList<EntityHistoryInfo> fetchMonth(qint64 year, qint64 month, const QString& topic) const;
    // The medium to show for the month: walking the posts newest first and
    // each post's media in order, the first image, or the first video with
    // an address whose key (MD5HashEx of the address) the cache holds.
    [[nodiscard]] std::optional<EntityMediaInfo> mediaWhereLatestImageOfYear(
        qint64 year, qint64 month, const QString& topic,
        const std::function<bool(const QString& cacheKey)>& cacheHasKey = {}) const;
    // Deletes the post with its sender and media; false when there was none.
    [[nodiscard]] bool deleteEntity(qint64 uid);

    // [start, end) in milliseconds of the month in local time.
    static std::pair<double, double> monthWindowMs(qint64 year, qint64 month);

signals:
    // Once per merge or delete that changed something.
    void storeDidChange();

private:
    friend class EntityHistoryResultsController;
    bool open();
    bool createSchema();
    void recreate(const QString& why, const QString& detail);
    QList<EntityHistoryInfo> query(double startMs, double endMs, const QString& topic) const;
    EntityHistoryInfo load(qint64 uid) const;

    QString filePath_;
    QString connectionName_;
};

// The class operations of the history records, over the shared store.
class EntityHistoryInfoHelper {
public:
    EntityHistoryInfoHelper() = delete;
    [[nodiscard]] static std::optional<EntityHistoryInfo> queryEntityWithUid(const QVariant& uid);
    static QList<EntityHistoryInfo> updateEntities(const QVariantList& posts);
    static std::unique_ptr<EntityHistoryResultsController> frCtrlForYear(qint64 year, qint64 month,
                                                                        const QString& topic);
    static std::optional<EntityMediaInfo> mediaWhereLatestImageOfYear(
        qint64 year, qint64 month, const QString& topic,
        const std::function<bool(const QString& cacheKey)>& cacheHasKey = {});
    static void deleteEntity(const EntityHistoryInfo* entity);
};
