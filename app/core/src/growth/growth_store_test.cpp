/*
 * Tests for CSCoreDataHelper, each run against a fresh SQLite file in a temporary directory. Posts
 * are built as variant maps and merged with updateEntities. They are then read back by uid, by
 * local calendar month, or as the month's picture. The tests also cover the results controller
 * that tracks merges and deletes, and recovery when the file on disk is unreadable or holds an
 * unrelated schema. The localMs and post helpers build the inputs, and the fixture only provides
 * the file path, so each test opens its own store.
 */
#include "pavo/appcore/CSPavoGrowthStore.h"
#include "pavo/appcore/TextHelpers.h"

#include <pavo/foundation/Log.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

// Interprets the fields in the machine's local time zone, so the epoch value depends on the zone
// the tests run in.
qint64 localMs(int y, int m, int d, int h = 0, int min = 0, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s)).toMSecsSinceEpoch();
}

// Sender is inserted only when valid, so passing QVariant() omits the key entirely. Medium is
// always inserted, even when empty.
QVariantMap post(qint64 id, QVariant timestamp, const QString& topic, const QString& content = QStringLiteral("x"),
                 QVariant sender = QVariantMap{{"id", "t1"}, {"type", "t"}},
                 QVariantList medium = {QVariantMap{{"url", "https://m/a.jpg"}, {"type", "image"}}}) {
    QVariantMap p{{"id", id}, {"timestamp", timestamp}, {"topic", topic}, {"content", content}};
    if (sender.isValid()) p.insert("sender", sender);
    p.insert("medium", medium);
    return p;
}

class GrowthStoreTest : public ::testing::Test {
protected:
    // An ASSERT here aborts the test before its body runs. The file lives inside the temporary
    // directory, which is removed with the fixture.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Pavonest.sqlite");
    }
    QTemporaryDir dir;
    QString path;
};

// The first merge returns all three posts in input order and emits one change signal. Merging the
// identical list again returns nothing and emits nothing, so unchanged posts are neither reported
// nor signalled.
TEST_F(GrowthStoreTest, MergingTwiceReturnsAllThenNothing) {
    CSCoreDataHelper store(path);
    ASSERT_TRUE(store.isOpen());
    QVariantList list{post(1, localMs(2015, 3, 2, 10), "c1"), post(2, localMs(2015, 3, 5, 10), "c1"),
                      post(3, localMs(2015, 4, 1, 9), "c2")};
    int notices = 0;
    QObject::connect(&store, &CSCoreDataHelper::storeDidChange, [&] { ++notices; });
    auto first = store.updateEntities(list);
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(first[0].uid, 1);
    EXPECT_EQ(first[2].topic, "c2");
    EXPECT_EQ(notices, 1);  // one batch per merge
    EXPECT_TRUE(store.updateEntities(list).isEmpty());
    EXPECT_EQ(notices, 1);
}

// A known id arriving with a different timestamp counts as changed. Content, sender and the whole
// media list are replaced, and the stored media keep the order of the new list.
TEST_F(GrowthStoreTest, ChangedTimestampReplacesContentSenderAndMediaInOrder) {
    CSCoreDataHelper store(path);
    store.updateEntities({post(7, 1000, "c1", "old", QVariantMap{{"id", "t1"}, {"type", "t"}},
                               {QVariantMap{{"url", "u1"}, {"type", "image"}}, QVariantMap{{"url", "u2"}, {"type", "image"}}})});
    auto changed = store.updateEntities(
        {post(7, 2000, "c1", "new", QVariantMap{{"id", "p9"}, {"type", "p"}},
              {QVariantMap{{"url", "v1"}, {"type", "video"}}, QVariantMap{{"url", "i2"}, {"type", "image"}},
               QVariantMap{{"url", "i3"}, {"type", "image"}}})});
    ASSERT_EQ(changed.size(), 1);
    auto stored = store.queryEntityWithUid(7);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content, "new");
    EXPECT_EQ(stored->timestampValue(), 2000.0);
    ASSERT_TRUE(stored->sender);
    EXPECT_EQ(stored->sender->senderId, "p9");
    ASSERT_EQ(stored->medium.size(), 3);
    EXPECT_EQ(stored->medium[0].url, "v1");
    EXPECT_EQ(stored->medium[2].url, "i3");
    // The old rows are gone, not kept beside the new ones.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peek");
    {
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Three medium rows and one sender row mean the two old media and the old sender were
        // deleted, not appended to.
        ASSERT_TRUE(q.exec("SELECT count(*) FROM medium") && q.next());
        EXPECT_EQ(q.value(0).toInt(), 3);
        ASSERT_TRUE(q.exec("SELECT count(*) FROM sender") && q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
        db.close();
    }
    // The handle is dropped before removeDatabase because Qt complains when a connection is
    // removed while a QSqlDatabase still refers to it.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("peek");
}

// Ids 0 and -4 are rejected and the bare string is skipped. The string id "6" is accepted as 6, a
// null timestamp and a non-list medium do not stop the merge, and a missing sender leaves the
// optional empty.
TEST_F(GrowthStoreTest, SkipsBadIdsAndSurvivesOddPosts) {
    CSCoreDataHelper store(path);
    QVariantList list{post(0, 1, "c"), post(-4, 1, "c"), QVariant("not a post"),
                      post(5, 1, "c", "no sender", QVariant()),
                      QVariantMap{{"id", "6"}, {"timestamp", QVariant::fromValue(nullptr)}, {"medium", "nope"}}};
    auto merged = store.updateEntities(list);
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].uid, 5);
    EXPECT_FALSE(merged[0].sender.has_value());
    EXPECT_EQ(merged[1].uid, 6);
    EXPECT_TRUE(merged[1].medium.isEmpty());
}

// A topic full of quote characters must select only its own post, and "c1" only post 1, showing
// the topic is matched literally.
TEST_F(GrowthStoreTest, TopicIsBoundNotSpliced) {
    CSCoreDataHelper store(path);
    const QString evil = "c1' OR '1'='1";
    store.updateEntities({post(1, localMs(2015, 3, 2), "c1"), post(2, localMs(2015, 3, 3), evil)});
    auto rows = store.fetchMonth(2015, 3, evil);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].uid, 2);
    EXPECT_EQ(store.fetchMonth(2015, 3, "c1").size(), 1);
}

// monthWindowMs gives a half-open [start, end) pair of epoch milliseconds at local midnights.
// December's end rolls into the next year, and month 13 yields the same window as 12.
TEST_F(GrowthStoreTest, MonthWindowsUseLocalMidnights) {
    // The tests run in Asia/Shanghai.
    struct Case {
        qint64 month;
        QDate start, end;
    } cases[] = {{3, QDate(2015, 3, 1), QDate(2015, 4, 1)},
                 {12, QDate(2015, 12, 1), QDate(2016, 1, 1)},
                 {13, QDate(2015, 12, 1), QDate(2016, 1, 1)}};
    for (const Case& c : cases) {
        auto [start, end] = CSCoreDataHelper::monthWindowMs(2015, c.month);
        EXPECT_EQ(start, double(c.start.startOfDay().toMSecsSinceEpoch())) << c.month;
        EXPECT_EQ(end, double(c.end.startOfDay().toMSecsSinceEpoch())) << c.month;
    }
    EXPECT_EQ(CSCoreDataHelper::monthWindowMs(2015, 12).first, 1448899200000.0);  // 2015-12-01 00:00 +08:00

    CSCoreDataHelper store(path);
    // Dec 1 00:00 and Dec 31 23:59:59 fall inside December, while Jan 1 00:00 and Nov 30 23:59
    // fall outside, confirming an inclusive start and an exclusive end.
    store.updateEntities({post(1, localMs(2015, 12, 1), "c"), post(2, localMs(2016, 1, 1), "c"),
                          post(3, localMs(2015, 12, 31, 23, 59, 59), "c"), post(4, localMs(2015, 11, 30, 23, 59), "c")});
    auto december = store.fetchMonth(2015, 12, "c");
    ASSERT_EQ(december.size(), 2);
    EXPECT_EQ(december[0].uid, 3);  // newest first
    EXPECT_EQ(december[1].uid, 1);
}

// The predicate reports whether a media key is cached. When it says no, the newer video is passed
// over for the older image; when it says yes, the video wins. The key asked is MD5HashEx of the
// URL, and a month with no posts yields nothing.
TEST_F(GrowthStoreTest, MonthPictureSkipsUncachedVideos) {
    CSCoreDataHelper store(path);
    store.updateEntities({post(1, localMs(2015, 5, 3), "c", "photo", QVariant(),
                               {QVariantMap{{"url", "https://m/old.jpg"}, {"type", "image"}}}),
                          post(2, localMs(2015, 5, 9), "c", "video", QVariant(),
                               {QVariantMap{{"url", "https://m/v.mp4"}, {"type", "video"}}})});
    auto none = store.mediaWhereLatestImageOfYear(2015, 5, "c", [](const QString&) { return false; });
    ASSERT_TRUE(none);
    EXPECT_EQ(none->url, "https://m/old.jpg");
    QString asked;
    auto cached = store.mediaWhereLatestImageOfYear(2015, 5, "c", [&](const QString& key) {
        asked = key;
        return true;
    });
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->url, "https://m/v.mp4");
    EXPECT_EQ(asked, CSKit::MD5HashEx("https://m/v.mp4"));
    EXPECT_FALSE(store.mediaWhereLatestImageOfYear(2015, 6, "c"));
}

// The controller is created for a month before any data exists. Each merge or successful delete
// fires controllerDidChangeContent once and updates fetchedObjects; deleting a missing uid returns
// false and fires nothing.
TEST_F(GrowthStoreTest, ControllerFollowsMergesAndDeletes) {
    CSCoreDataHelper store(path);
    auto ctrl = store.frCtrlForYear(2015, 3, "c");
    ASSERT_TRUE(ctrl->performFetch());
    EXPECT_TRUE(ctrl->fetchedObjects().isEmpty());
    int changes = 0;
    QObject::connect(ctrl.get(), &EntityHistoryResultsController::controllerDidChangeContent, [&] { ++changes; });
    store.updateEntities({post(1, localMs(2015, 3, 2), "c"), post(2, localMs(2015, 3, 8), "c")});
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(ctrl->fetchedObjects().size(), 2);
    EXPECT_TRUE(store.deleteEntity(2));
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(ctrl->fetchedObjects().size(), 1);
    EXPECT_FALSE(store.deleteEntity(2));
    EXPECT_EQ(changes, 2);
}

// Two cases: a file of repeated non-database text, and a valid SQLite file holding an unrelated
// table. Both must log "Unresolved error" and still leave a usable, empty store.
TEST_F(GrowthStoreTest, CorruptOrForeignFileIsReplacedByAnEmptyStore) {
    for (const QByteArray& content :
         {QByteArray("this is not a database at all, just some bytes that fill a page....................."),
          QByteArray()}) {
        QFile::remove(path);
        if (!content.isEmpty()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content.repeated(64));
        } else {
            // A database written by another model.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "foreign");
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec("CREATE TABLE ZHISTORY (Z_PK INTEGER PRIMARY KEY)"));
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase("foreign");
        }
        // Declared before the store so it captures whatever the constructor logs.
        pavo::LogCapture log;
        CSCoreDataHelper store(path);
        EXPECT_TRUE(store.isOpen());
        EXPECT_TRUE(log.contains("Unresolved error"));
        EXPECT_EQ(store.updateEntities({post(1, 5, "c")}).size(), 1);
        EXPECT_TRUE(store.queryEntityWithUid(1));
    }
    // And the replaced store opens again without complaint.
    pavo::LogCapture log;
    // Reopens the file recreated in the last iteration; the post merged there is still present and
    // no error is logged.
    CSCoreDataHelper again(path);
    EXPECT_FALSE(log.contains("Unresolved error"));
    EXPECT_TRUE(again.queryEntityWithUid(1));
}

}  // namespace
