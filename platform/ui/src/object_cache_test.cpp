/*
 * Exercises the on-disk object cache under a virtual clock, storing JSON values and raw bytes
 * under string keys, each with a timeout in clock units. The fixture gives every test a fresh
 * temporary folder and a scoped clock, so time advanced in one test cannot reach another. Reads
 * check expiry and, as a side effect, delete expired or unreadable entries from disk.
 * removeExpiredObjects sweeps all timed-out entries at once and returns how many it took.
 */
#include "pavo/ui/ObjectCache.h"

#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

class ObjectCacheTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    pavo::ScopedVirtualClock clock;
    // Built after dir, whose path it needs; members are constructed in declaration order.
    ui::ObjectCache cache{dir.path() + "/objects"};
};

TEST_F(ObjectCacheTest, KeepsJsonValuesUnderTheGivenKeyUntilTheTimeOut) {
    const QString key = "/api/v2/kindergarten/93/news/5";
    const QVariantList reply{QVariantMap{{"news_id", 7}, {"title", "t"}}, QVariantMap{{"news_id", 8}}};
    bool completed = false;
    // The test expects the completion callback to have run by the time setObject returns.
    EXPECT_TRUE(cache.setObject(reply, key, 86400, [&](bool ok) { completed = ok; }));
    EXPECT_TRUE(completed);
    EXPECT_TRUE(cache.hasCacheForKey(key));
    EXPECT_EQ(cache.objectForKey(key).toList().size(), 2);
    EXPECT_EQ(cache.objectForKey(key).toList().at(0).toMap().value("title").toString(), "t");
    EXPECT_FALSE(cache.hasCacheForKey("/api/v2/kindergarten/93/news/6"));

    // After 86399 of 86400 units the entry is still live; at exactly 86400 it counts as expired.
    clock->advance(86399);
    EXPECT_TRUE(cache.hasCacheForKey(key));
    clock->advance(1);
    EXPECT_FALSE(cache.hasCacheForKey(key));
    // The read that found the entry expired also deleted its file.
    EXPECT_FALSE(QFile::exists(cache.fileURLForKey(key).toLocalFile()));  // removed once seen expired
}

TEST_F(ObjectCacheTest, FileNamesAreDigestsWhateverTheKeySays) {
    // Keys with parent references, slashes and percent escapes, and the empty key, must all land
    // inside the cache folder.
    for (const QString& key : {QString("/api/v2/kindergarten/93/news/5"), QString("../../etc/passwd"),
                              QString("a/%2F../b"), QString("")}) {
        ASSERT_TRUE(cache.setObject(QVariantList{1, 2}, key));
        const QString path = cache.fileURLForKey(key).toLocalFile();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(cache.folder()).absolutePath()) << key.toStdString();
        // The file name is 64 lowercase hex characters plus .json, whatever text the key holds.
        EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression("^[0-9a-f]{64}\\.json$")));
        EXPECT_EQ(cache.objectForKey(key).toList().size(), 2);
    }
    // Four distinct keys give four files, and none was written outside the folder.
    EXPECT_EQ(QDir(cache.folder()).entryList(QDir::Files).size(), 4);
}

TEST_F(ObjectCacheTest, DamagedEntriesReadAsMissingAndGo) {
    const QString key = "k";
    ASSERT_TRUE(cache.setObject(QVariantMap{{"a", 1}}, key));
    const QString path = cache.fileURLForKey(key).toLocalFile();
    // Invalid JSON, a top-level array and an object carrying only a key field must each make the
    // entry unreadable.
    for (const QByteArray& junk : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("{\"key\":\"k\"}")}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(junk);
        f.close();
        EXPECT_FALSE(cache.objectForKey(key).isValid()) << junk.toStdString();
        // A failed read deletes the file, so the entry is written again before the next kind of
        // junk is tried.
        EXPECT_FALSE(QFile::exists(path));
        ASSERT_TRUE(cache.setObject(QVariantMap{{"a", 1}}, key));
    }
}

TEST_F(ObjectCacheTest, ReplacesRemovesAndSweeps) {
    ASSERT_TRUE(cache.setObject(QVariantList{1}, "short", 10));
    ASSERT_TRUE(cache.setObject(QVariantList{1}, "long", 100));
    ASSERT_TRUE(cache.setObject(QVariantList{1, 2, 3}, "long", 100));
    EXPECT_EQ(cache.objectForKey("long").toList().size(), 3);
    clock->advance(50);
    // At time 50 only the 10-unit entry has expired; the rewritten "long" entry keeps its 100-unit
    // timeout.
    EXPECT_EQ(cache.removeExpiredObjects(), 1);
    EXPECT_TRUE(cache.hasCacheForKey("long"));
    cache.removeCacheForKey("long");
    EXPECT_FALSE(cache.hasCacheForKey("long"));
}

TEST_F(ObjectCacheTest, AnEmptyListIsAValue) {
    // An empty list must still count as a cached value, not as a miss.
    ASSERT_TRUE(cache.setObject(QVariantList{}, "empty"));
    EXPECT_TRUE(cache.hasCacheForKey("empty"));
    EXPECT_TRUE(cache.objectForKey("empty").toList().isEmpty());
}

}  // namespace

namespace {

TEST_F(ObjectCacheTest, RawBytesGetAFileOfTheirOwnThatTheFileUrlNames) {
    const QString key = "0123456789ABCDEF0123456789ABCDEFclip.mp4";
    // The explicit length of 24 keeps the leading zero bytes, which would otherwise end the
    // literal at its first byte.
    const QByteArray bytes("\x00\x00\x00\x18" "ftypmp42 movie bytes", 24);
    bool completed = false;
    EXPECT_FALSE(cache.hasCacheForKey(key));
    EXPECT_TRUE(cache.setData(bytes, key, ui::ObjectCache::kDefaultTimeout, [&](bool ok) { completed = ok; }));
    EXPECT_TRUE(completed);
    ASSERT_TRUE(cache.hasCacheForKey(key));
    const QString path = cache.fileURLForKey(key).toLocalFile();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // setData stores the bytes as they are, so the file can be handed to other code directly.
    EXPECT_EQ(file.readAll(), bytes);  // the file itself is playable, no wrapping
    EXPECT_EQ(QFileInfo(path).dir().absolutePath(), QDir(cache.folder()).absolutePath());
    EXPECT_EQ(cache.dataForKey(key), bytes);

    // A newer download replaces the bytes under the same key.
    EXPECT_TRUE(cache.setData("second", key));
    EXPECT_EQ(cache.dataForKey(key), QByteArray("second"));

    // Advancing by exactly the default timeout is enough to expire the entry.
    clock->advance(ui::ObjectCache::kDefaultTimeout);
    EXPECT_FALSE(cache.hasCacheForKey(key));
    EXPECT_TRUE(cache.dataForKey(key).isEmpty());
    EXPECT_FALSE(QFile::exists(path));  // the bytes go with the entry
}

TEST_F(ObjectCacheTest, BytesWhoseFileVanishedAreNotCached) {
    const QString key = "k.mp4";
    ASSERT_TRUE(cache.setData("movie", key));
    // Deleting the byte file outside the cache makes the entry read as absent.
    ASSERT_TRUE(QFile::remove(cache.fileURLForKey(key).toLocalFile()));
    EXPECT_FALSE(cache.hasCacheForKey(key));
}

TEST_F(ObjectCacheTest, RemovingAndClearingTakeTheBytesToo) {
    ASSERT_TRUE(cache.setData("a", "a.mp4"));
    ASSERT_TRUE(cache.setData("b", "b.mp4"));
    const QString a = cache.fileURLForKey("a.mp4").toLocalFile();
    cache.removeCacheForKey("a.mp4");
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(cache.hasCacheForKey("b.mp4"));
    cache.clear();
    // After clear, no files at all are left in the folder.
    EXPECT_TRUE(QDir(cache.folder()).entryList(QDir::Files).isEmpty());
}

TEST_F(ObjectCacheTest, ExpirySweepTakesTheBytesOfTimedOutEntries) {
    ASSERT_TRUE(cache.setData("short", "short.mp4", 10));
    ASSERT_TRUE(cache.setData("long", "long.mp4", 100));
    const QString shortPath = cache.fileURLForKey("short.mp4").toLocalFile();
    clock->advance(50);
    // The sweep counts the one expired entry and deletes its byte file along with it.
    EXPECT_EQ(cache.removeExpiredObjects(), 1);
    EXPECT_FALSE(QFile::exists(shortPath));
    EXPECT_EQ(cache.dataForKey("long.mp4"), QByteArray("long"));
}

}  // namespace
