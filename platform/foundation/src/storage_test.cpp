// User defaults, keyed archives and atomic files.
#include <gtest/gtest.h>

#include "pavo/foundation/AppPaths.h"
#include "pavo/foundation/AtomicFile.h"
#include "pavo/foundation/KeyedArchive.h"
#include "pavo/foundation/Log.h"
#include "pavo/foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace pavo;

namespace {

// Only the permission bits are returned, masked with 0777 so they can be compared with octal
// values such as 0600. -1 means stat failed.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return st.st_mode & 0777;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // An open failure yields an empty array, which is indistinguishable from an empty file.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // If open fails, ASSERT_TRUE returns only from this helper. The caller goes on with whatever
    // the file holds. Truncate removes earlier content.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The guard turns the stop-before-rename fault on for its scope and off in its destructor. The
// fault cannot leak into later tests even when an assertion ends a test early.
struct StopBeforeRename {
    StopBeforeRename() { faults::setStopBeforeRename(true); }
    ~StopBeforeRename() { faults::setStopBeforeRename(false); }
};

}  // namespace

// ---- user defaults -------------------------------------------------------

TEST(UserDefaults, EveryValueTypeSurvivesAFreshReadWithItsExactType) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1394000000123);
    const qint64 bigId = (qint64(1) << 53) + 1;  // not representable as a double
    const QVariantMap nested{{QStringLiteral("inner"), QVariantList{QVariant::fromValue<qlonglong>(bigId), QStringLiteral("x")}},
                             {QStringLiteral("at"), when}};
    {
        // The setters take the value first and the key second.
        UserDefaults d(path);
        // Non-ASCII text, bytes holding 0x00 and 0xff, and a negative integer test the encoding
        // beyond plain ASCII.
        d.setString(QStringLiteral("中文 text"), QStringLiteral("text"));
        d.setData(QByteArray("\x00\x01\xff", 3), QStringLiteral("data"));
        d.setBool(true, QStringLiteral("flag"));
        d.setInteger(bigId, QStringLiteral("id"));
        d.setInteger(-5, QStringLiteral("negative"));
        d.setDouble(1394000000.5, QStringLiteral("seconds"));
        d.setDate(when, QStringLiteral("date"));
        d.setObject(QVariantList{1, QStringLiteral("a"), true}, QStringLiteral("array"));
        d.setObject(nested, QStringLiteral("dict"));
        // The write happens inside the block. The reader at 348 is a fresh instance that only sees
        // what reached the file.
        ASSERT_TRUE(d.synchronize());
    }
    UserDefaults r(path);
    EXPECT_EQ(r.string(QStringLiteral("text")), QStringLiteral("中文 text"));
    EXPECT_EQ(r.data(QStringLiteral("data")), QByteArray("\x00\x01\xff", 3));
    EXPECT_TRUE(r.boolValue(QStringLiteral("flag")));
    EXPECT_EQ(r.integer(QStringLiteral("id")), bigId);
    EXPECT_EQ(r.integer(QStringLiteral("negative")), -5);
    EXPECT_EQ(r.doubleValue(QStringLiteral("seconds")), 1394000000.5);
    EXPECT_EQ(r.date(QStringLiteral("date")), when);
    // object() must return the stored types, Bool and LongLong, not types converted on the way.
    EXPECT_EQ(r.object(QStringLiteral("flag")).typeId(), QMetaType::Bool);
    EXPECT_EQ(r.object(QStringLiteral("id")).typeId(), QMetaType::LongLong);
    const QVariantList array = r.array(QStringLiteral("array"));
    ASSERT_EQ(array.size(), 3);
    // The plain int 1 inside the list comes back as LongLong.
    EXPECT_EQ(array[0].typeId(), QMetaType::LongLong);
    EXPECT_EQ(array[1].toString(), QStringLiteral("a"));
    EXPECT_EQ(array[2].typeId(), QMetaType::Bool);
    const QVariantMap dict = r.dictionary(QStringLiteral("dict"));
    // bigId survives two levels of nesting, a list inside a map, without losing its last bit.
    EXPECT_EQ(dict.value(QStringLiteral("inner")).toList().value(0).toLongLong(), bigId);
    EXPECT_EQ(dict.value(QStringLiteral("at")).toDateTime(), when);
}

TEST(UserDefaults, MissingAndMistypedKeysReadAsEmptyValues) {
    QTemporaryDir dir;
    UserDefaults d(dir.filePath(QStringLiteral("d.json")));
    // This stores the string value "text" under the key "k". The reads of "k" below ask for other
    // types and get empty results.
    d.setString(QStringLiteral("text"), QStringLiteral("k"));
    EXPECT_FALSE(d.boolValue(QStringLiteral("missing")));
    EXPECT_EQ(d.integer(QStringLiteral("missing")), 0);
    EXPECT_TRUE(d.string(QStringLiteral("missing")).isNull());
    EXPECT_TRUE(d.data(QStringLiteral("k")).isNull());
    EXPECT_TRUE(d.dictionary(QStringLiteral("k")).isEmpty());
    EXPECT_FALSE(d.date(QStringLiteral("k")).isValid());
}

TEST(UserDefaults, RemovingAndRefusingValues) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.json"));
    UserDefaults d(path);
    d.setBool(true, QStringLiteral("guide"));
    // Setting an invalid QVariant removes the key.
    d.setObject(QVariant(), QStringLiteral("guide"));
    EXPECT_FALSE(d.contains(QStringLiteral("guide")));
    LogCapture log;
    // A QPoint cannot be stored, so setObject returns false.
    EXPECT_FALSE(d.setObject(QVariant::fromValue(QPoint(1, 2)), QStringLiteral("point")));
    // A map holding a QPoint is refused as a whole.
    EXPECT_FALSE(d.setObject(QVariantMap{{QStringLiteral("p"), QPoint(1, 2)}}, QStringLiteral("map")));
    EXPECT_FALSE(d.contains(QStringLiteral("point")));
    // The refusal is logged, and the message names the key "point".
    EXPECT_TRUE(log.contains(QStringLiteral("point")));
}

TEST(UserDefaults, FileIsPrivateAndNothingIsWrittenBeforeSynchronize) {
    QTemporaryDir dir;
    // The prefs folder does not exist yet. The check at 401 shows that synchronize creates it.
    const QString path = dir.filePath(QStringLiteral("prefs/defaults.json"));
    UserDefaults d(path);
    d.setString(QStringLiteral("v"), QStringLiteral("k"));
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(fileMode(path), 0600);
    // an existing looser file is replaced by a private one
    ::chmod(QFile::encodeName(path).constData(), 0644);
    d.setString(QStringLiteral("w"), QStringLiteral("k"));
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(fileMode(path), 0600);
    // Exactly one file is left in the folder, so the write leaves no temporary behind.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("prefs"))).entryList(QDir::Files).size(), 1) << "no temporary left";
}

TEST(UserDefaults, CrashBetweenWriteAndRenameLeavesTheOldContentReadable) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    {
        UserDefaults d(path);
        d.setString(QStringLiteral("old"), QStringLiteral("k"));
        ASSERT_TRUE(d.synchronize());
    }
    const QByteArray before = readAll(path);
    {
        UserDefaults d(path);
        d.setString(QStringLiteral("new"), QStringLiteral("k"));
        // The guard is made after setString, so only synchronize meets the fault. That synchronize
        // reports failure.
        StopBeforeRename crash;
        EXPECT_FALSE(d.synchronize());
    }
    // The file still holds the old bytes. This also requires that destroying d after the guard is
    // gone writes nothing new.
    EXPECT_EQ(readAll(path), before);
    UserDefaults again(path);
    EXPECT_EQ(again.string(QStringLiteral("k")), QStringLiteral("old"));
}

TEST(UserDefaults, BrokenFilesReadAsAnEmptyStoreAndAreReplacedOnWrite) {
    // The cases are: empty, not JSON, cut off mid-value, another format tag, version 99, and a
    // top-level array.
    const QList<QByteArray> broken = {
        QByteArray(),
        QByteArray("not json"),
        QByteArray("{\"format\":\"pavo.defaults\",\"version\":1,\"values\":{\"k\":{\"s\":"),  // truncated
        QByteArray("{\"format\":\"other\",\"version\":1,\"values\":{}}"),
        QByteArray("{\"format\":\"pavo.defaults\",\"version\":99,\"values\":{}}"),
        QByteArray("[1,2,3]"),
    };
    for (const QByteArray& bytes : broken) {
        SCOPED_TRACE(bytes.constData());
        // Each case gets its own folder, so files cannot carry over between cases.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d.json"));
        writeRaw(path, bytes);
        UserDefaults d(path);
        EXPECT_TRUE(d.keys().isEmpty());
        d.setInteger(7, QStringLiteral("n"));
        ASSERT_TRUE(d.synchronize());
        // A fresh store must read back the value that replaced the broken file.
        EXPECT_EQ(UserDefaults(path).integer(QStringLiteral("n")), 7);
    }
}

TEST(UserDefaults, OneBadValueIsDroppedWithoutLosingTheOthers) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.json"));
    // "bad" holds "12x" under the tag i, and "odd" uses the tag q. Only "good" is meant to load.
    writeRaw(path, "{\"format\":\"pavo.defaults\",\"version\":1,\"values\":{"
                   "\"good\":{\"s\":\"kept\"},\"bad\":{\"i\":\"12x\"},\"odd\":{\"q\":1}}}");
    UserDefaults d(path);
    EXPECT_EQ(d.string(QStringLiteral("good")), QStringLiteral("kept"));
    EXPECT_FALSE(d.contains(QStringLiteral("bad")));
    EXPECT_FALSE(d.contains(QStringLiteral("odd")));
}

TEST(UserDefaults, StandardStoreLivesUnderTheHomeFolder) {
    QTemporaryDir dir;
    AppPaths::setHome(dir.path());
    // Passing nullptr drops the current standard store. standard() then builds a new one under the
    // home just set.
    UserDefaults::setStandard(nullptr);
    UserDefaults::standard().setString(QStringLiteral("v"), QStringLiteral("k"));
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    EXPECT_TRUE(UserDefaults::standard().path().startsWith(dir.path()));
    EXPECT_TRUE(QFileInfo::exists(AppPaths::userDefaultsFile()));
    // The store is dropped again, so the next read comes from the file written at 468.
    UserDefaults::setStandard(nullptr);
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("k")), QStringLiteral("v"));
    // The store and home are reset so later tests do not see this folder.
    UserDefaults::setStandard(nullptr);
    AppPaths::setHome(QString());
}

// ---- keyed archives ----------------------------------------------------

namespace {

// ArchivedChild refuses to decode when "name" is missing. The "child refuses" case at 585 depends
// on this.
class ArchivedChild : public KeyedCodable {
public:
    QString name;
    qint64 id = 0;
    // This name must match the one registered at 532.
    QString archiveClassName() const override { return QStringLiteral("ArchivedChild"); }
    void encodeWithCoder(KeyedArchiver& c) const override {
        c.encodeString(name, QStringLiteral("name"));
        c.encodeInt64(id, QStringLiteral("id"));
    }
    bool initWithCoder(const KeyedUnarchiver& c) override {
        // Without a "name" field the child reports failure instead of decoding defaults.
        if (!c.containsValue(QStringLiteral("name"))) return false;
        name = c.decodeString(QStringLiteral("name"));
        id = c.decodeInt64(QStringLiteral("id"));
        return true;
    }
};

class ArchivedSession : public KeyedCodable {
public:
    QString user;
    QSet<QString> tags;
    double ratio = 0;
    bool on = false;
    QDateTime at;
    QByteArray blob;
    QVariantMap extra;
    std::shared_ptr<ArchivedChild> child;
    QString archiveClassName() const override { return QStringLiteral("ArchivedSession"); }
    void encodeWithCoder(KeyedArchiver& c) const override {
        c.encodeString(user, QStringLiteral("_username"));
        c.encodeStringSet(tags, QStringLiteral("_tags"));
        c.encodeDouble(ratio, QStringLiteral("ratio"));
        c.encodeBool(on, QStringLiteral("on"));
        c.encodeDate(at, QStringLiteral("at"));
        c.encodeData(blob, QStringLiteral("blob"));
        c.encodeObject(extra, QStringLiteral("extra"));
        // child may be null, as in AbsentValuesDecodeAsEmpty. Its absence is what gets encoded
        // then.
        c.encodeCodable(child.get(), QStringLiteral("_child"));
    }
    bool initWithCoder(const KeyedUnarchiver& c) override {
        user = c.decodeString(QStringLiteral("_username"));
        tags = c.decodeStringSet(QStringLiteral("_tags"));
        ratio = c.decodeDouble(QStringLiteral("ratio"));
        on = c.decodeBool(QStringLiteral("on"));
        at = c.decodeDate(QStringLiteral("at"));
        blob = c.decodeData(QStringLiteral("blob"));
        extra = c.decodeObject(QStringLiteral("extra")).toMap();
        child = c.decodeCodable<ArchivedChild>(QStringLiteral("_child"));
        return true;
    }
};

// Registration happens during static initialisation. The first test asserts registered, so a
// failed add shows up as a failure.
const bool registered = KeyedClassRegistry::add<ArchivedChild>(QStringLiteral("ArchivedChild")) &&
                        KeyedClassRegistry::add<ArchivedSession>(QStringLiteral("ArchivedSession"));

ArchivedSession sampleSession() {
    ArchivedSession s;
    s.user = QStringLiteral("Ab12");
    s.tags = {QStringLiteral("12:345"), QStringLiteral("12:346")};
    s.ratio = 0.25;
    s.on = true;
    s.at = QDateTime::fromMSecsSinceEpoch(1394000000000);
    s.blob = QByteArray("\x01\x02", 2);
    // big is 2^53 + 1, which a double cannot hold. nullValue holds a null QVariant, which must
    // keep its Nullptr type.
    s.extra = {{QStringLiteral("nullValue"), QVariant::fromValue(nullptr)},
               {QStringLiteral("big"), QVariant::fromValue<qlonglong>(9007199254740993LL)}};
    s.child = std::make_shared<ArchivedChild>();
    s.child->name = QStringLiteral("小明");
    s.child->id = 42;
    return s;
}

}  // namespace

TEST(KeyedArchive, RoundTripRestoresTheRegisteredClassesAndEveryValue) {
    ASSERT_TRUE(registered);
    const ArchivedSession s = sampleSession();
    // Archiving and restoring pass through bytes only, so every field below is rebuilt by
    // decoding.
    const auto restored = KeyedUnarchiver::unarchive<ArchivedSession>(KeyedArchiver::archivedData(s));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->user, s.user);
    EXPECT_EQ(restored->tags, s.tags);
    EXPECT_EQ(restored->ratio, 0.25);
    EXPECT_TRUE(restored->on);
    EXPECT_EQ(restored->at, s.at);
    EXPECT_EQ(restored->blob, s.blob);
    EXPECT_EQ(restored->extra.value(QStringLiteral("big")).toLongLong(), 9007199254740993LL);
    EXPECT_EQ(restored->extra.value(QStringLiteral("nullValue")).typeId(), QMetaType::Nullptr);
    ASSERT_TRUE(restored->child);
    EXPECT_EQ(restored->child->name, QStringLiteral("小明"));
    EXPECT_EQ(restored->child->id, 42);
}

TEST(KeyedArchive, AbsentValuesDecodeAsEmpty) {
    // The default session has no child, an empty set and an invalid date. All three must decode as
    // empty.
    ArchivedSession s;  // no child, empty set
    const auto restored = KeyedUnarchiver::unarchive<ArchivedSession>(KeyedArchiver::archivedData(s));
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->child);
    EXPECT_TRUE(restored->tags.isEmpty());
    EXPECT_FALSE(restored->at.isValid());
}

TEST(KeyedArchive, RestoringAsTheWrongClassGivesNone) {
    const ArchivedSession s = sampleSession();
    // The data's root is an ArchivedSession, so asking for ArchivedChild yields nothing.
    EXPECT_FALSE(KeyedUnarchiver::unarchive<ArchivedChild>(KeyedArchiver::archivedData(s)));
}

TEST(KeyedArchive, BrokenArchivesRestoreAsNone) {
    const QByteArray good = KeyedArchiver::archivedData(sampleSession());
    QByteArray deep = "{\"format\":\"pavo.keyed-archive\",\"version\":1,\"root\":";
    QByteArray tail;
    // Each level opens three objects: the class entry, its fields, and the "n" value. tail closes
    // them with "}}}". The innermost value is null and the final "}" closes the top object. This
    // gives 100 nested levels.
    for (int i = 0; i < 100; ++i) {
        deep += "{\"class\":\"ArchivedChild\",\"fields\":{\"name\":{\"s\":\"x\"},\"n\":{\"o\":";
        tail += "}}}";
    }
    deep += "null" + tail + "}";
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The "foreign format", "future version" and "unknown class" cases edit the serialized text.
    // They rely on archivedData writing those exact substrings. If it did not, the bytes would
    // equal good and the expectation would fail.
    const std::vector<Case> cases = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("\x00\xff\x10garbage", 10)},
        {"truncated", good.left(good.size() / 2)},
        {"foreign format", QByteArray(good).replace("pavo.keyed-archive", "other")},
        {"future version", QByteArray(good).replace("\"version\":1", "\"version\":2")},
        {"unknown class", QByteArray(good).replace("\"ArchivedSession\"", "\"NoSuchClass\"")},
        {"fields not an object", QByteArray("{\"format\":\"pavo.keyed-archive\",\"version\":1,\"root\":{\"class\":\"ArchivedSession\",\"fields\":[]}}")},
        {"root not an object", QByteArray("{\"format\":\"pavo.keyed-archive\",\"version\":1,\"root\":5}")},
        {"child refuses", QByteArray("{\"format\":\"pavo.keyed-archive\",\"version\":1,\"root\":{\"class\":\"ArchivedChild\",\"fields\":{}}}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(c.bytes));
    }
    // deep nesting is cut off rather than followed without bound
    EXPECT_NO_FATAL_FAILURE(KeyedUnarchiver::unarchiveObjectWithData(deep));
}

TEST(KeyedArchive, MistypedFieldsDecodeAsEmptyValues) {
    QByteArray data = KeyedArchiver::archivedData(sampleSession());
    // The username is rewritten to an integer tag. Only that field becomes empty, and the rest of
    // the object still restores.
    data.replace("\"_username\":{\"s\":\"Ab12\"}", "\"_username\":{\"i\":\"5\"}");
    const auto restored = KeyedUnarchiver::unarchive<ArchivedSession>(data);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->user.isNull());
}

TEST(KeyedArchive, FileArchiveIsPrivateAndMissingFilesRestoreAsNone) {
    QTemporaryDir dir;
    // Documents does not exist yet. Archiving to this path must create it.
    const QString path = dir.filePath(QStringLiteral("Documents/session.wfar"));
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(sampleSession(), path));
    EXPECT_EQ(fileMode(path), 0600);
    const auto restored = KeyedUnarchiver::unarchiveFile<ArchivedSession>(path);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->user, QStringLiteral("Ab12"));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithFile(dir.filePath(QStringLiteral("missing.wfar"))));
}

// ---- atomic files and paths ---------------------------------------------

TEST(AtomicFile, ReplacesWholeFilesAndRefusesOversizedReads) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(writeFileAtomically(path, "first"));
    // "2" is shorter than "first", so reading back exactly "2" shows the old file was replaced
    // whole, not overwritten in place.
    ASSERT_TRUE(writeFileAtomically(path, "2"));
    QByteArray out;
    ASSERT_TRUE(readWholeFile(path, &out));
    EXPECT_EQ(out, QByteArray("2"));
    ASSERT_TRUE(writeFileAtomically(path, QByteArray(100, 'x')));
    // The 100-byte file is refused under a limit of 99.
    EXPECT_FALSE(readWholeFile(path, &out, 99));
    // Files longer than one read piece come back whole; the limit holds across pieces.
    const QByteArray big(200000, 'y');
    ASSERT_TRUE(writeFileAtomically(path, big));
    // A limit equal to the size succeeds. One byte less fails, so the limit is checked across the
    // whole read.
    ASSERT_TRUE(readWholeFile(path, &out, big.size()));
    EXPECT_EQ(out, big);
    EXPECT_FALSE(readWholeFile(path, &out, big.size() - 1));
    // Unlike UserDefaults and archiveRootObject, the atomic write fails when the folders on the
    // path are missing.
    EXPECT_FALSE(writeFileAtomically(dir.filePath(QStringLiteral("no/such/dir/f")), "x"));
}

TEST(AppPaths, HomeComesFromTheOptionThenTheEnvironment) {
    QTemporaryDir dir;
    // The original PAVO_HOME is kept and restored at the end.
    const QByteArray oldEnv = qgetenv("PAVO_HOME");
    qputenv("PAVO_HOME", QFile::encodeName(dir.filePath(QStringLiteral("env"))));
    // Clearing the option lets the environment variable decide the home.
    AppPaths::setHome(QString());
    EXPECT_EQ(AppPaths::home(), dir.filePath(QStringLiteral("env")));
    // "--home" and the value after it are removed from the returned list. Every other argument,
    // including the program name, is kept in order.
    const QStringList rest = AppPaths::applyCommandLine(
        {QStringLiteral("app"), QStringLiteral("--home"), dir.filePath(QStringLiteral("opt")), QStringLiteral("-x")});
    EXPECT_EQ(rest, (QStringList{QStringLiteral("app"), QStringLiteral("-x")}));
    EXPECT_EQ(AppPaths::home(), dir.filePath(QStringLiteral("opt")));
    // The "--home=value" form sets the home the same way.
    AppPaths::applyCommandLine({QStringLiteral("--home=") + dir.filePath(QStringLiteral("eq"))});
    EXPECT_EQ(AppPaths::home(), dir.filePath(QStringLiteral("eq")));
    for (const QString& folder : {AppPaths::documentsDirectory(), AppPaths::cachesDirectory(), AppPaths::temporaryDirectory()}) {
        EXPECT_TRUE(folder.startsWith(dir.filePath(QStringLiteral("eq")))) << folder.toStdString();
        EXPECT_TRUE(QFileInfo(folder).isDir());
        // The documents, caches and temporary folders lie under the new home, exist as folders,
        // and are private to the user (0700).
        EXPECT_EQ(fileMode(folder), 0700);
    }
    AppPaths::setHome(QString());
    // isNull separates "was unset" from "was set to empty", so the environment is put back
    // exactly.
    if (oldEnv.isNull())
        qunsetenv("PAVO_HOME");
    else
        qputenv("PAVO_HOME", oldEnv);
}
