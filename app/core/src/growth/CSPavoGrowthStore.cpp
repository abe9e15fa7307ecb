/*
 * Stores growth history posts in SQLite through Qt SQL, across history, sender and medium tables,
 * each helper on its own named connection. Opening checks user_version and the table count: an
 * empty file gets the schema, while an unreadable or other-version store is deleted and rebuilt.
 * updateEntities merges reply posts in one transaction and emits storeDidChange, which makes each
 * EntityHistoryResultsController refetch its month window. EntityHistoryInfoHelper forwards to a
 * process-wide instance that sharedInstance creates lazily and setSharedInstance can replace.
 */
#include "pavo/appcore/CSPavoGrowthStore.h"

#include "pavo/appcore/TextHelpers.h"
#include "pavo/appcore/ValueRules.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/Log.h>

#include <QAtomicInt>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const char* const kCategory = "growth";
const int kSchemaVersion = 1;

// A function-local static holds the shared helper until it is replaced or the program ends.
std::shared_ptr<CSCoreDataHelper>& sharedSlot() {
    static std::shared_ptr<CSCoreDataHelper> store;
    return store;
}

// Qt registers SQL connections by name process-wide, so each helper gets its own name, such as
// pavo-growth-0 and then pavo-growth-1. The atomic counter gives different numbers even when
// helpers are built concurrently.
QString nextConnectionName() {
    static QAtomicInt counter;
    return QStringLiteral("pavo-growth-%1").arg(counter.fetchAndAddRelaxed(1));
}

// An absent or null key becomes a null QString variant, which binds as SQL NULL; any other value
// goes through toText.
QVariant textValue(const QVariantMap& map, const char* key) {
    const QVariant v = CSKit::valueForKeyNotNull(map, QString::fromLatin1(key));
    if (!v.isValid()) return QVariant(QMetaType(QMetaType::QString));  // SQL NULL
    return pavo::rules::toText(v);
}

}  // namespace

const char* const CSCoreDataHelper::kStoreFileName = "Pavonest.sqlite";

CSCoreDataHelper::CSCoreDataHelper(const QString& filePath, QObject* parent)
    : QObject(parent), filePath_(filePath), connectionName_(nextConnectionName()) {
    // Opening cannot throw; callers learn the outcome from isOpen.
    open();
}

CSCoreDataHelper::~CSCoreDataHelper() {
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

QString CSCoreDataHelper::applicationDocumentsDirectory() { return pavo::AppPaths::documentsDirectory(); }

CSCoreDataHelper* CSCoreDataHelper::sharedInstance() {
    // Built on first use at Pavonest.sqlite in the documents directory.
    if (!sharedSlot())
        sharedSlot() = std::make_shared<CSCoreDataHelper>(applicationDocumentsDirectory() + QLatin1Char('/') +
                                                          QString::fromLatin1(kStoreFileName));
    return sharedSlot().get();
}

// Passing null makes the next sharedInstance call build a fresh default store.
void CSCoreDataHelper::setSharedInstance(std::shared_ptr<CSCoreDataHelper> store) { sharedSlot() = std::move(store); }

bool CSCoreDataHelper::isOpen() const {
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    return db.isValid() && db.isOpen();
}

bool CSCoreDataHelper::open() {
    QString problem, detail;
    {
        // The connection is reused when the name is already registered and is added otherwise.
        QSqlDatabase db = QSqlDatabase::contains(connectionName_)
                              ? QSqlDatabase::database(connectionName_, false)
                              : QSqlDatabase::addDatabase("QSQLITE", connectionName_);
        db.setDatabaseName(filePath_);
        if (!db.open()) {
            problem = db.lastError().text();
            detail = QStringLiteral("open");
        } else {
            // -1 means "not read"; a successful read gives zero or more.
            int version = -1;
            int tables = -1;
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next()) version = q.value(0).toInt();
            // The table count is only asked when the version could be read.
            if (version >= 0 && q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && q.next())
                tables = q.value(0).toInt();
            if (version < 0 || tables < 0) {
                problem = q.lastError().text();
                detail = QStringLiteral("unreadable store");
            } else if (version == 0 && tables == 0) {
                q.finish();
                if (!createSchema()) {
                    problem = QStringLiteral("cannot create the tables");
                    detail = QStringLiteral("schema");
                }
            } else if (version != kSchemaVersion) {
                problem = QStringLiteral("incompatible store (model version %1)").arg(version);
                detail = QStringLiteral("model");
            }
        }
    }
    // Runs outside the block so the handle held there is released before recreate removes the
    // connection.
    if (!problem.isEmpty()) recreate(problem, detail);
    // Reports the final state, including whether recreate succeeded.
    return isOpen();
}

bool CSCoreDataHelper::createSchema() {
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery q(db);
    const char* statements[] = {
        "CREATE TABLE history (uid INTEGER PRIMARY KEY, timestamp REAL, content TEXT, topic TEXT)",
        "CREATE INDEX history_topic_time ON history (topic, timestamp)",
        "CREATE TABLE sender (history_uid INTEGER PRIMARY KEY, sender_id TEXT, type TEXT)",
        ("CREATE TABLE medium (history_uid INTEGER NOT NULL, position INTEGER NOT NULL, url TEXT, type TEXT, "
         "PRIMARY KEY (history_uid, position))"),
        "PRAGMA user_version = 1",
    };
    for (const char* s : statements) {
        if (!q.exec(QString::fromLatin1(s))) {
            pavo::Log::error(kCategory, QStringLiteral("schema: %1").arg(q.lastError().text()));
            return false;
        }
    }
    return true;
}

// The store file and its journal, WAL and shm companions are deleted so no stale journal is
// applied to the new file. If rebuilding fails, the connection is left closed, so isOpen is false
// and every query returns nothing.
void CSCoreDataHelper::recreate(const QString& why, const QString& detail) {
    pavo::Log::error(kCategory, QStringLiteral("Unresolved error %1, %2").arg(why, detail));
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(filePath_ + QString::fromLatin1(suffix));
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connectionName_);
    db.setDatabaseName(filePath_);
    if (!db.open() || !createSchema()) {
        pavo::Log::error(kCategory, QStringLiteral("the growth-history store cannot be created at %1").arg(filePath_));
        db.close();
    }
}

// Expects an open store and a uid that may be missing; a missing uid gives a default-built record.
// A NULL timestamp becomes an invalid QVariant, only the first sender row is used, and media come
// back in position order.
EntityHistoryInfo CSCoreDataHelper::load(qint64 uid) const {
    EntityHistoryInfo info;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT uid, timestamp, content, topic FROM history WHERE uid = ?"));
    q.addBindValue(uid);
    if (!q.exec() || !q.next()) return info;
    info.uid = q.value(0).toLongLong();
    info.timestamp = q.value(1).isNull() ? QVariant() : QVariant(q.value(1).toDouble());
    info.content = q.value(2).toString();
    info.topic = q.value(3).toString();
    QSqlQuery s(db);
    s.prepare(QStringLiteral("SELECT sender_id, type FROM sender WHERE history_uid = ?"));
    s.addBindValue(uid);
    if (s.exec() && s.next()) info.sender = EntitySenderInfo{s.value(0).toString(), s.value(1).toString()};
    QSqlQuery m(db);
    m.prepare(QStringLiteral("SELECT url, type FROM medium WHERE history_uid = ? ORDER BY position"));
    m.addBindValue(uid);
    if (m.exec())
        while (m.next()) info.medium.append(EntityMediaInfo{m.value(0).toString(), m.value(1).toString()});
    return info;
}

// The existence check comes first so a missing uid gives nullopt rather than the empty record load
// would return.
std::optional<EntityHistoryInfo> CSCoreDataHelper::queryEntityWithUid(qint64 uid) const {
    if (!isOpen()) return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    q.prepare(QStringLiteral("SELECT 1 FROM history WHERE uid = ? LIMIT 1"));
    q.addBindValue(uid);
    if (!q.exec() || !q.next()) return std::nullopt;
    return load(uid);
}

// Merges posts in one transaction. Non-map items and ids below 1 are skipped. Only written posts
// are returned, reloaded after the commit, and storeDidChange is emitted only when at least one
// was written.
QList<EntityHistoryInfo> CSCoreDataHelper::updateEntities(const QVariantList& posts) {
    QList<EntityHistoryInfo> changed;
    if (!isOpen()) return changed;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    db.transaction();
    QList<qint64> uids;
    for (const QVariant& item : posts) {
        if (item.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap post = item.toMap();
        const qint64 uid = pavo::rules::toInt64(post.value(QStringLiteral("id")));
        if (uid < 1) continue;
        const QVariant ts = CSKit::valueForKeyNotNull(post, QStringLiteral("timestamp"));
        // A missing timestamp is bound as a NULL double.
        const QVariant tsValue = ts.isValid() ? QVariant(pavo::rules::toDouble(ts)) : QVariant(QMetaType(QMetaType::Double));

        QSqlQuery find(db);
        find.prepare(QStringLiteral("SELECT timestamp FROM history WHERE uid = ?"));
        find.addBindValue(uid);
        const bool exists = find.exec() && find.next();
        // A post is unchanged when it exists and both timestamps are present and equal, for
        // example 1000.0 stored and 1000 in the reply. A post with no timestamp is always
        // rewritten.
        if (exists && ts.isValid() && !find.value(0).isNull() && find.value(0).toDouble() == tsValue.toDouble())
            continue;

        QSqlQuery write(db);
        if (exists) {
            write.prepare(QStringLiteral("UPDATE history SET timestamp = ?, content = ?, topic = ? WHERE uid = ?"));
            write.addBindValue(tsValue);
            write.addBindValue(textValue(post, "content"));
            write.addBindValue(textValue(post, "topic"));
            write.addBindValue(uid);
        } else {
            write.prepare(QStringLiteral("INSERT INTO history (uid, timestamp, content, topic) VALUES (?, ?, ?, ?)"));
            write.addBindValue(uid);
            write.addBindValue(tsValue);
            write.addBindValue(textValue(post, "content"));
            write.addBindValue(textValue(post, "topic"));
        }
        // A failed write skips only this post; the rest of the transaction goes on.
        if (!write.exec()) {
            pavo::Log::warning(kCategory, QStringLiteral("cannot store post %1: %2").arg(uid).arg(write.lastError().text()));
            continue;
        }
        // The old sender and media rows are deleted so the reply's rows replace them. A post
        // without a sender ends up with none.
        for (const char* table : {"sender", "medium"}) {
            QSqlQuery del(db);
            del.prepare(QStringLiteral("DELETE FROM %1 WHERE history_uid = ?").arg(QString::fromLatin1(table)));
            del.addBindValue(uid);
            del.exec();
        }
        const QVariant sender = CSKit::valueForKeyNotNull(post, QStringLiteral("sender"));
        if (sender.typeId() == QMetaType::QVariantMap) {
            const QVariantMap s = sender.toMap();
            QSqlQuery ins(db);
            ins.prepare(QStringLiteral("INSERT INTO sender (history_uid, sender_id, type) VALUES (?, ?, ?)"));
            ins.addBindValue(uid);
            ins.addBindValue(textValue(s, "id"));
            ins.addBindValue(textValue(s, "type"));
            ins.exec();
        }
        const QVariant medium = CSKit::valueForKeyNotNull(post, QStringLiteral("medium"));
        if (medium.typeId() == QMetaType::QVariantList) {
            // Only map items advance the position, so for [map, "x", map] the positions are 0 and
            // 1, without a gap.
            int position = 0;
            for (const QVariant& m : medium.toList()) {
                if (m.typeId() != QMetaType::QVariantMap) continue;
                const QVariantMap mm = m.toMap();
                QSqlQuery ins(db);
                ins.prepare(
                    QStringLiteral("INSERT INTO medium (history_uid, position, url, type) VALUES (?, ?, ?, ?)"));
                ins.addBindValue(uid);
                ins.addBindValue(position++);
                ins.addBindValue(textValue(mm, "url"));
                ins.addBindValue(textValue(mm, "type"));
                ins.exec();
            }
        }
        uids.append(uid);
    }
    // On a failed commit everything is rolled back, nothing is returned and no signal is sent.
    if (!db.commit()) {
        pavo::Log::warning(kCategory, QStringLiteral("merge not saved: %1").arg(db.lastError().text()));
        db.rollback();
        return changed;
    }
    for (qint64 uid : uids) changed.append(load(uid));
    if (!changed.isEmpty()) emit storeDidChange();
    return changed;
}

// Clamps the month to 1..12, so 0 acts as January and 13 as December. The window is half-open and
// runs from local midnight on the month's first day to the next month's first day; December ends
// on 1 January of the next year.
std::pair<double, double> CSCoreDataHelper::monthWindowMs(qint64 year, qint64 month) {
    if (month > 12) month = 12;
    if (month < 1) month = 1;
    const int y = static_cast<int>(year);
    const QDate start(y, static_cast<int>(month), 1);
    const QDate end = month == 12 ? QDate(y + 1, 1, 1) : QDate(y, static_cast<int>(month) + 1, 1);
    return {static_cast<double>(start.startOfDay().toMSecsSinceEpoch()),
            static_cast<double>(end.startOfDay().toMSecsSinceEpoch())};
}

// Matches the half-open window and the exact topic, newest first. Posts with a NULL timestamp
// never match. The uids are collected first, then each post is loaded.
QList<EntityHistoryInfo> CSCoreDataHelper::query(double startMs, double endMs, const QString& topic) const {
    QList<EntityHistoryInfo> out;
    if (!isOpen()) return out;
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    q.prepare(QStringLiteral(
        "SELECT uid FROM history WHERE timestamp >= ? AND timestamp < ? AND topic = ? ORDER BY timestamp DESC"));
    q.addBindValue(startMs);
    q.addBindValue(endMs);
    q.addBindValue(topic);
    if (!q.exec()) return out;
    QList<qint64> uids;
    while (q.next()) uids.append(q.value(0).toLongLong());
    for (qint64 uid : uids) out.append(load(uid));
    return out;
}

QList<EntityHistoryInfo> CSCoreDataHelper::fetchMonth(qint64 year, qint64 month, const QString& topic) const {
    const auto [start, end] = monthWindowMs(year, month);
    return query(start, end, topic);
}

std::unique_ptr<EntityHistoryResultsController> CSCoreDataHelper::frCtrlForYear(qint64 year, qint64 month,
                                                                                 const QString& topic) {
    return std::make_unique<EntityHistoryResultsController>(this, year, month, topic);
}

// Walks the month's posts newest first and each post's media in position order. It returns the
// first image, or a video whose non-empty url gives a key, made by CSKit::MD5HashEx, that
// cacheHasKey reports present; without cacheHasKey, videos never match.
std::optional<EntityMediaInfo> CSCoreDataHelper::mediaWhereLatestImageOfYear(
    qint64 year, qint64 month, const QString& topic, const std::function<bool(const QString&)>& cacheHasKey) const {
    for (const EntityHistoryInfo& post : fetchMonth(year, month, topic)) {
        for (const EntityMediaInfo& m : post.medium) {
            if (m.type == QLatin1String("image")) return m;
            if (m.type == QLatin1String("video") && !m.url.isEmpty() && cacheHasKey && cacheHasKey(CSKit::MD5HashEx(m.url)))
                return m;
        }
    }
    return std::nullopt;
}

// Child rows are deleted before the history row. removed keeps only the last statement's count, so
// the result and the signal depend on whether a history row went.
bool CSCoreDataHelper::deleteEntity(qint64 uid) {
    if (!isOpen()) return false;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    db.transaction();
    int removed = 0;
    for (const char* sql : {"DELETE FROM medium WHERE history_uid = ?", "DELETE FROM sender WHERE history_uid = ?",
                            "DELETE FROM history WHERE uid = ?"}) {
        QSqlQuery q(db);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(uid);
        q.exec();
        removed = q.numRowsAffected();
    }
    db.commit();
    if (removed > 0) emit storeDidChange();
    return removed > 0;
}

// ---------------------------------------------------------------------------

EntityHistoryResultsController::EntityHistoryResultsController(CSCoreDataHelper* store, qint64 year, qint64 month,
                                                               QString topic, QObject* parent)
    : QObject(parent), store_(store), topic_(std::move(topic)) {
    // The window is fixed at construction; later store changes refetch the same month.
    std::tie(startMs_, endMs_) = CSCoreDataHelper::monthWindowMs(year, month);
    if (store)
        connect(store, &CSCoreDataHelper::storeDidChange, this, [this] {
            performFetch();
            emit controllerDidChangeContent();
        });
}

// Without a store the result is false and objects_ is left as it was. Otherwise objects_ is
// replaced, and false means a closed store made the list empty.
bool EntityHistoryResultsController::performFetch() {
    if (!store_) return false;
    objects_ = store_->query(startMs_, endMs_, topic_);
    return store_->isOpen();
}

// ---------------------------------------------------------------------------

std::optional<EntityHistoryInfo> EntityHistoryInfoHelper::queryEntityWithUid(const QVariant& uid) {
    // An absent uid returns before the shared store is touched, so no store is created for it.
    if (pavo::rules::isAbsent(uid)) return std::nullopt;
    return CSCoreDataHelper::sharedInstance()->queryEntityWithUid(pavo::rules::toInt64(uid));
}

QList<EntityHistoryInfo> EntityHistoryInfoHelper::updateEntities(const QVariantList& posts) {
    return CSCoreDataHelper::sharedInstance()->updateEntities(posts);
}

std::unique_ptr<EntityHistoryResultsController> EntityHistoryInfoHelper::frCtrlForYear(qint64 year, qint64 month,
                                                                                      const QString& topic) {
    return CSCoreDataHelper::sharedInstance()->frCtrlForYear(year, month, topic);
}

std::optional<EntityMediaInfo> EntityHistoryInfoHelper::mediaWhereLatestImageOfYear(
    qint64 year, qint64 month, const QString& topic, const std::function<bool(const QString&)>& cacheHasKey) {
    return CSCoreDataHelper::sharedInstance()->mediaWhereLatestImageOfYear(year, month, topic, cacheHasKey);
}

void EntityHistoryInfoHelper::deleteEntity(const EntityHistoryInfo* entity) {
    // A null entity is ignored. A failed or empty deletion is only logged.
    if (entity && !CSCoreDataHelper::sharedInstance()->deleteEntity(entity->uid))
        pavo::Log::warning(kCategory, QStringLiteral("Could not delete record %1").arg(entity->uid));
}
