// Preferences: the stored keys and values, the edge cases of loading and
// saving, and the server profiles.
#include <gtest/gtest.h>

#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSPavoPreferences.h"
#include "pavo/appcore/WFHttpClient.h"
#include "pavo/appcore/CSPavoSchoolDayRecords.h"
#include "pavo/appcore/CSPavoServerProfiles.h"
#include "pavo/appcore/WFIMTokenData.h"
#include "pavo/appcore/testing/FakeServices.h"

#include <pavo/foundation/UserDefaults.h>
#include <pavo/foundation/VirtualClock.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Repeats the prefix as a literal, so a change to the prefix in the code makes these tests fail.
const QString P = QStringLiteral("com.wrenfold.Pavonest.Preferences.");

// Text that is not a JSON object gives an empty map.
QVariantMap json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object().toVariantMap(); }

class PreferencesTest : public ::testing::Test {
protected:
    // Each test gets a new temporary folder, a store file inside it and preferences loaded from
    // that still empty store.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("defaults.json");
        defaults = std::make_shared<pavo::UserDefaults>(path);
        prefs = std::make_unique<CSPavoPreferences>(defaults);
        prefs->loadPreferences();
    }
    // A second object over what is on disk, as after a restart.
    std::unique_ptr<CSPavoPreferences> restarted() {
        // A separate store over the same file, so only data that has been synchronized to disk is
        // seen.
        auto store = std::make_shared<pavo::UserDefaults>(path);
        auto p = std::make_unique<CSPavoPreferences>(store);
        p->loadPreferences();
        return p;
    }
    std::shared_ptr<pavo::UserDefaults> reopenStore() { return std::make_shared<pavo::UserDefaults>(path); }

    // Builds a record that is valid by the cases further down: a non-zero school id and error code
    // 0. It carries every text field and a token.
    std::shared_ptr<CSPavoLoginInfo> login(qint64 schoolId = 12, qint64 errorCode = 0) {
        auto info = std::make_shared<CSPavoLoginInfo>();
        info->setAccessToken("4f1c9a7e");
        info->setAccountName("13800138000");
        info->setSchoolName("阳光幼儿园");
        info->setUsername("王芳");
        info->setSchoolId(schoolId);
        info->setErrorCode(errorCode);
        info->setMemberStatus("paid");
        info->setImToken(WFIMTokenData::instanceWithDictionary(
            QVariant(json(R"({"source": "im", "token": "tok-1", "user_id": "u_1"})"))));
        return info;
    }

    QTemporaryDir dir;
    QString path;
    std::shared_ptr<pavo::UserDefaults> defaults;
    std::unique_ptr<CSPavoPreferences> prefs;
};

TEST_F(PreferencesTest, FreshInstall) {
    // With an empty store every field reads as absent, false, zero or null. The server profile is
    // the production one because no tag is stored.
    EXPECT_FALSE(prefs->loginInfo());
    EXPECT_FALSE(prefs->guideShown());
    EXPECT_FALSE(prefs->guideHomeShown());
    EXPECT_FALSE(prefs->enabledCommercial());
    EXPECT_EQ(prefs->currentRelationshipUid(), 0);
    EXPECT_TRUE(prefs->deviceToken().isNull());
    EXPECT_TRUE(prefs->defaultUsername().isNull());
    EXPECT_TRUE(prefs->configTag().isNull());
    EXPECT_FALSE(prefs->baiduPushInfo());
    EXPECT_TRUE(prefs->historyAccounts().isEmpty());
    EXPECT_EQ(prefs->getServerSettings().value("tag").toString(), "prod");
    EXPECT_EQ(prefs->timestampOfModule(0, "c_1"), 0.0);
}

// The golden picture of the store after a typical save.
TEST_F(PreferencesTest, StoredKeysAndValuesAfterATypicalSave) {
    // The clock is pinned to a UTC time, so the history entry's time can be compared exactly.
    pavo::ScopedVirtualClock clock(QDateTime(QDate(2014, 6, 1), QTime(9, 30), Qt::UTC));
    prefs->setDeviceToken(QByteArray::fromHex("0a1b2c3d"));
    prefs->setDefaultUsername("13800138000");
    prefs->setGuideShown(true);
    // Setting false removes the key, so this key is missing from the expected list below.
    prefs->setGuideHomeShown(false);
    prefs->setEnabledCommercial(true);
    prefs->setConfigTag("dev");
    prefs->setCurrentRelationshipUid(3301);
    prefs->setLoginInfo(login());
    auto push = std::make_shared<CSPavoPushChannelInfo>();
    push->setAppId("app-1");
    push->setUserId("user-1");
    push->setChannelId("chan-1");
    prefs->setBaiduPushInfo(push);
    prefs->addHistoryAccount("13800138000");
    prefs->setTimestamp(1400000000.5, 0, "c_1");
    prefs->setTimestamp(1400000100.0, 2, "c_1");
    prefs->setTimestamp(1300000000.0, 0, "c_2");
    // The fake context's parent p_1 at school 12 gives the mark "12-501-p_1".
    pavo::testing::FakeSessionContext context;
    context.setParent("p_1", 12);
    auto news = CSPavoInterpreter::decodeNewsInfo(QVariant(json(R"({"news_id": 501})")));
    news->setSessionContext(&context);
    prefs->markNews(news.get());

    const auto store = reopenStore();  // what is on disk
    QStringList keys = store->keys();
    keys.sort();
    // Eleven keys. The home-guide key is absent because its value is false.
    QStringList expected = {P + "baiduPushInfo",   P + "commercial",      P + "defaultUsername",
                            P + "deviceToken",     P + "guideShown_v2.8", P + "historyAccounts",
                            P + "loginInfo",       P + "markedNews",      P + "relationshipUID",
                            P + "serverSettings.v2", P + "timestamps"};
    expected.sort();
    EXPECT_EQ(keys, expected);

    EXPECT_EQ(store->object(P + "deviceToken"), QVariant(QByteArray::fromHex("0a1b2c3d")));
    EXPECT_EQ(store->object(P + "defaultUsername"), QVariant(QStringLiteral("13800138000")));
    EXPECT_EQ(store->object(P + "guideShown_v2.8"), QVariant(true));
    EXPECT_EQ(store->object(P + "commercial"), QVariant(true));
    EXPECT_EQ(store->object(P + "serverSettings.v2"), QVariant(QStringLiteral("dev")));
    // The relationship id must be stored as a 64-bit integer, not as a text or a double.
    EXPECT_EQ(store->object(P + "relationshipUID").typeId(), QMetaType::LongLong);
    EXPECT_EQ(store->integer(P + "relationshipUID"), 3301);

    const QVariantMap loginDict = store->dictionary(P + "loginInfo");
    const QVariantMap expectedLogin = {
        {"accessToken", "4f1c9a7e"},   {"accountName", "13800138000"}, {"schoolName", "阳光幼儿园"},
        {"username", "王芳"},          {"schoolId", qint64(12)},       {"errorCode", qint64(0)},
        {"memberStatus", "paid"},
        {"imToken", QVariantMap{{"source", "im"}, {"token", "tok-1"}, {"user_id", "u_1"}}},
    };
    EXPECT_EQ(loginDict, expectedLogin);

    EXPECT_EQ(store->dictionary(P + "baiduPushInfo"),
              (QVariantMap{{"userId", "user-1"}, {"channelId", "chan-1"}, {"appId", "app-1"}}));
    const QVariantMap history = store->dictionary(P + "historyAccounts");
    ASSERT_EQ(history.keys(), QStringList{"13800138000"});
    EXPECT_EQ(history.value("13800138000").toDateTime(), QDateTime(QDate(2014, 6, 1), QTime(9, 30), Qt::UTC));
    const QVariantMap times = store->dictionary(P + "timestamps");
    EXPECT_EQ(times, (QVariantMap{{"c_1", QVariantMap{{"Module_0", 1400000000.5}, {"Module_2", 1400000100.0}}},
                                  {"c_2", QVariantMap{{"Module_0", 1300000000.0}}}}));
    // Timestamps keep their fraction as a double, as 1400000000.5 above shows.
    EXPECT_EQ(times.value("c_1").toMap().value("Module_0").typeId(), QMetaType::Double);
    EXPECT_EQ(store->array(P + "markedNews"), QVariantList{"12-501-p_1"});

    // The file is private to the user.
    struct stat st {};
    // The file mode must allow only the owner to read and write.
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // And everything reads back.
    const auto back = restarted();
    EXPECT_EQ(back->deviceToken(), QByteArray::fromHex("0a1b2c3d"));
    EXPECT_TRUE(back->guideShown());
    EXPECT_FALSE(back->guideHomeShown());
    EXPECT_TRUE(back->enabledCommercial());
    EXPECT_EQ(back->configTag(), "dev");
    EXPECT_EQ(back->currentRelationshipUid(), 3301);
    ASSERT_TRUE(back->loginInfo());
    // Compares propertyMap, which keeps null fields apart from empty ones, against a freshly built
    // record.
    EXPECT_EQ(back->loginInfo()->propertyMap(), login()->propertyMap());
    ASSERT_TRUE(back->baiduPushInfo());
    EXPECT_EQ(back->baiduPushInfo()->channelId(), "chan-1");
    EXPECT_EQ(back->timestampOfModule(2, "c_1"), 1400000100.0);
    EXPECT_TRUE(back->hasMarkedNews(news.get()));
    // The stored tag "dev" selects the development profile after the restart.
    EXPECT_EQ(back->getServerSettings().value("tag").toString(), "dev");
}

TEST_F(PreferencesTest, NoneRemovesKeysAndNoLeftovers) {
    prefs->setDeviceToken("ab");
    prefs->setDefaultUsername("x");
    prefs->setGuideShown(true);
    prefs->setGuideHomeShown(true);
    prefs->setConfigTag("dev");
    prefs->setLoginInfo(login());

    // Clearing each field removes its key. Commercial was never set, so it never appears.
    prefs->setDeviceToken(QByteArray());
    prefs->setDefaultUsername(QString());
    prefs->setGuideShown(false);
    prefs->setGuideHomeShown(false);
    prefs->setConfigTag(QString());
    prefs->setLoginInfo(nullptr);
    prefs->setBaiduPushInfo(std::make_shared<CSPavoPushChannelInfo>());  // not valid: not stored

    const auto store = reopenStore();
    QStringList keys = store->keys();
    keys.sort();
    // Only the four keys that every save writes remain.
    EXPECT_EQ(keys, (QStringList{P + "historyAccounts", P + "markedNews", P + "relationshipUID", P + "timestamps"}));
    const auto back = restarted();
    EXPECT_FALSE(back->guideShown());
    EXPECT_FALSE(back->loginInfo());
}

TEST_F(PreferencesTest, InvalidStoredLoginReadsNoneAndIsRemovedAtTheNextSave) {
    struct Case {
        qint64 schoolId;
        qint64 errorCode;
        bool valid;
    };
    // A school id of 0 or a non-zero error code makes the record invalid, while a negative school
    // id is accepted.
    for (const Case& c : {Case{0, 0, false}, Case{12, 1001, false}, Case{12, 0, true}, Case{-3, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.schoolId << "/" << c.errorCode);
        QVariantMap stored = {{"accessToken", "a"}, {"accountName", "b"}, {"schoolName", "c"}, {"username", "d"},
                              {"schoolId", c.schoolId}, {"errorCode", c.errorCode}, {"imToken", QVariantMap()}};
        // Writes straight to the store, as if another version of the app had stored the record.
        defaults->setObject(stored, P + "loginInfo");
        defaults->synchronize();
        auto p = restarted();
        EXPECT_EQ(bool(p->loginInfo()), c.valid);
        // Still on disk until the next save ...
        EXPECT_TRUE(reopenStore()->contains(P + "loginInfo"));
        // A save from the restarted object removes the invalid record, because only valid logins
        // are written.
        p->savePreferences();
        // ... which removes an invalid one.
        EXPECT_EQ(reopenStore()->contains(P + "loginInfo"), c.valid);
        // A store that reflects the file after the save, so the next case's write does not bring
        // back stale data.
        defaults = reopenStore();
    }
}

TEST_F(PreferencesTest, LoginWithEmptyTextsAndWithoutMemberStatusOrToken) {
    auto info = std::make_shared<CSPavoLoginInfo>();
    // Empty texts are fine; validity depends only on the numbers.
    info->setAccessToken("");
    info->setAccountName("");
    info->setSchoolName("");
    info->setUsername("");
    info->setSchoolId(5);
    EXPECT_TRUE(info->isValid());
    prefs->setLoginInfo(info);

    const QVariantMap stored = reopenStore()->dictionary(P + "loginInfo");
    EXPECT_FALSE(stored.contains("memberStatus"));  // reads back as missing
    // With no token set, an empty map is still stored under its key.
    EXPECT_EQ(stored.value("imToken"), QVariant(QVariantMap()));
    // Seven entries: the four texts, the two numbers and the token.
    EXPECT_EQ(stored.size(), 7);

    const auto back = restarted()->loginInfo();
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->memberStatus().isNull());
    EXPECT_EQ(back->schoolId(), 5);
    EXPECT_EQ(back->accessToken(), "");
    // The stored empty token dictionary gives a token record without fields.
    ASSERT_TRUE(back->imToken());
    EXPECT_TRUE(back->imToken()->token().isNull());

    // A stored token that is not a dictionary gives no token record.
    QVariantMap raw = reopenStore()->dictionary(P + "loginInfo");
    raw.insert("imToken", "garbage");
    // A fresh store, so the edited map is written over the file as it is now.
    defaults = reopenStore();
    defaults->setObject(raw, P + "loginInfo");
    defaults->synchronize();
    ASSERT_TRUE(restarted()->loginInfo());
    EXPECT_FALSE(restarted()->loginInfo()->imToken());
}

TEST_F(PreferencesTest, CommercialStaysYes) {
    // A save always writes the relationship id. Its absence next shows that a false call saved
    // nothing at all.
    prefs->setEnabledCommercial(false);
    EXPECT_FALSE(reopenStore()->contains(P + "commercial"));
    EXPECT_FALSE(reopenStore()->contains(P + "relationshipUID"));  // NO saved nothing
    prefs->setEnabledCommercial(true);
    // A false call after true is ignored, and the flag stays on.
    prefs->setEnabledCommercial(false);
    EXPECT_TRUE(prefs->enabledCommercial());
    EXPECT_EQ(reopenStore()->object(P + "commercial"), QVariant(true));
    EXPECT_TRUE(restarted()->enabledCommercial());
    // A stored NO (from elsewhere) is left untouched by saves.
    defaults = reopenStore();
    // Only true is ever written, so a stored false is never changed or removed.
    defaults->setBool(false, P + "commercial");
    defaults->synchronize();
    auto p = restarted();
    p->savePreferences();
    EXPECT_EQ(reopenStore()->object(P + "commercial"), QVariant(false));
}

TEST_F(PreferencesTest, TimestampsPerChildAndModule) {
    prefs->setTimestamp(100.0, 0, "c_1");
    prefs->setTimestamp(200.0, 1, "c_1");
    prefs->setTimestamp(300.0, 0, "c_2");
    // Same child and module, so the earlier 100.0 is overwritten.
    prefs->setTimestamp(150.0, 0, "c_1");  // replaces
    EXPECT_EQ(prefs->timestampOfModule(0, "c_1"), 150.0);
    EXPECT_EQ(prefs->timestampOfModule(1, "c_1"), 200.0);
    EXPECT_EQ(prefs->timestampOfModule(0, "c_2"), 300.0);
    // A missing module, an unknown child and both kinds of empty child id all read as 0.0.
    EXPECT_EQ(prefs->timestampOfModule(1, "c_2"), 0.0);
    EXPECT_EQ(prefs->timestampOfModule(0, "c_3"), 0.0);
    EXPECT_EQ(prefs->timestampOfModule(0, ""), 0.0);
    EXPECT_EQ(prefs->timestampOfModule(0, QString()), 0.0);
    EXPECT_EQ(restarted()->timestampOfModule(1, "c_1"), 200.0);

    // An empty child id changes nothing and saves nothing.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    prefs->setTimestamp(999.0, 0, "");
    prefs->setTimestamp(999.0, 0, QString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(prefs->timestampOfModule(0, ""), 0.0);
}

TEST_F(PreferencesTest, HistoryAccounts) {
    pavo::ScopedVirtualClock clock(QDateTime(QDate(2014, 6, 1), QTime(9, 0), Qt::UTC));
    prefs->addHistoryAccount("");
    prefs->addHistoryAccount(QString());
    EXPECT_TRUE(prefs->historyAccounts().isEmpty());
    prefs->addHistoryAccount("13800138000");
    // One hour later. When the first account is added again at 11:00 its time is replaced, while
    // the other keeps 10:00.
    clock->advance(3600);
    prefs->addHistoryAccount("13900139000");
    clock->advance(3600);
    prefs->addHistoryAccount("13800138000");
    const QVariantMap history = restarted()->historyAccounts();
    EXPECT_EQ(history.size(), 2);
    EXPECT_EQ(history.value("13800138000").toDateTime(), QDateTime(QDate(2014, 6, 1), QTime(11, 0), Qt::UTC));
    EXPECT_EQ(history.value("13900139000").toDateTime(), QDateTime(QDate(2014, 6, 1), QTime(10, 0), Qt::UTC));
}

TEST_F(PreferencesTest, MarkedNewsPerParentAndSchool) {
    pavo::testing::FakeSessionContext context;
    // The notice's own school_id of 99 plays no part; the mark uses the parent's school.
    auto news = CSPavoInterpreter::decodeNewsInfo(QVariant(json(R"({"news_id": 501, "school_id": 99})")));
    auto other = CSPavoInterpreter::decodeNewsInfo(QVariant(json(R"({"news_id": 502})")));
    news->setSessionContext(&context);
    other->setSessionContext(&context);

    // A null notice gives no mark, so nothing is found and nothing is stored.
    EXPECT_FALSE(prefs->hasMarkedNews(nullptr));
    prefs->markNews(nullptr);
    context.setParent("p_1", 12);
    prefs->setDefaultUsername("only this is written by a full save");
    prefs->markNews(news.get());
    // Marking the same notice twice leaves a single entry.
    prefs->markNews(news.get());
    EXPECT_TRUE(prefs->hasMarkedNews(news.get()));
    EXPECT_FALSE(prefs->hasMarkedNews(other.get()));
    // The school comes from the parent, not from the notice.
    EXPECT_EQ(reopenStore()->array(P + "markedNews"), QVariantList{"12-501-p_1"});

    context.setParent("p_2", 12);  // another parent on the same phone
    EXPECT_FALSE(prefs->hasMarkedNews(news.get()));
    context.setParent("p_1", 13);  // the same parent id at another school
    EXPECT_FALSE(prefs->hasMarkedNews(news.get()));
    // Marked again under school 13, so a second mark joins the first.
    prefs->markNews(news.get());
    QStringList marks;
    for (const QVariant& v : reopenStore()->array(P + "markedNews")) marks << v.toString();
    marks.sort();
    EXPECT_EQ(marks, (QStringList{"12-501-p_1", "13-501-p_1"}));

    // Without a parent nothing is marked or found.
    context.relationship.reset();
    EXPECT_FALSE(prefs->hasMarkedNews(news.get()));
    context.setParent("p_1", 12);
    // The marks survive a restart once the parent is back.
    EXPECT_TRUE(restarted()->hasMarkedNews(news.get()));
}

// A parent whose id is empty still keeps a confirmed receipt's mark, so the
// list does not ask the service again on every load.
TEST_F(PreferencesTest, MarkWithAnEmptyParentIdIsKeptAsGiven) {
    pavo::testing::FakeSessionContext context;
    auto news = CSPavoInterpreter::decodeNewsInfo(QVariant(json(R"({"news_id": 501})")));
    news->setSessionContext(&context);
    // An empty parent id still yields the mark "12-501-", ending in the separator.
    context.setParent("", 12);
    EXPECT_FALSE(prefs->hasMarkedNews(news.get()));
    prefs->markNews(news.get());
    EXPECT_TRUE(prefs->hasMarkedNews(news.get()));
    EXPECT_EQ(reopenStore()->array(P + "markedNews"), QVariantList{"12-501-"});
    EXPECT_TRUE(restarted()->hasMarkedNews(news.get()));
    context.setParent("p_1", 12);
    EXPECT_FALSE(prefs->hasMarkedNews(news.get()));
}

TEST_F(PreferencesTest, PushChannelValidity) {
    struct Case {
        const char* app;
        const char* user;
        const char* channel;
        bool valid;
    };
    // All three ids must be non-empty for the record to be valid.
    for (const Case& c : {Case{"a", "u", "c", true}, Case{"", "u", "c", false}, Case{"a", "", "c", false},
                          Case{"a", "u", "", false}}) {
        auto push = std::make_shared<CSPavoPushChannelInfo>();
        push->setAppId(c.app);
        push->setUserId(c.user);
        push->setChannelId(c.channel);
        EXPECT_EQ(push->isValid(), c.valid);
        prefs->setBaiduPushInfo(push);
        // An invalid record removes the key, and a restart finds none.
        EXPECT_EQ(reopenStore()->contains(P + "baiduPushInfo"), c.valid);
        EXPECT_EQ(bool(restarted()->baiduPushInfo()), c.valid);
    }
}

TEST_F(PreferencesTest, DescriptionsMaskSecrets) {
    // The test expects the printed text to leave out the access token and the token value but to
    // show the account name.
    const QString text = login()->description();
    EXPECT_FALSE(text.contains("4f1c9a7e")) << text.toStdString();
    EXPECT_FALSE(text.contains("tok-1")) << text.toStdString();
    EXPECT_TRUE(text.contains("13800138000"));
    const QJsonObject printed = QJsonDocument::fromJson(text.toUtf8()).object();
    // Eight fields are printed, the same eight that propertyMap has.
    EXPECT_EQ(printed.size(), 8);
    // A missing member status and token show as empty texts.
    CSPavoLoginInfo bare;
    const QJsonObject empty = QJsonDocument::fromJson(bare.description().toUtf8()).object();
    // toString("x") returns "x" unless the value is text, so "" proves that an empty text was
    // printed.
    EXPECT_EQ(empty.value("memberStatus").toString("x"), "");
    EXPECT_EQ(empty.value("imToken").toString("x"), "");
}

TEST_F(PreferencesTest, BrokenStoredValuesReadAsDefaults) {
    // Texts sit where maps are expected, and the marks list mixes a text with a number and a map.
    defaults->setString("junk", P + "loginInfo");
    defaults->setString("junk", P + "timestamps");
    defaults->setString("junk", P + "historyAccounts");
    defaults->setObject(QVariantList{"ok-1-p", 5, QVariantMap()}, P + "markedNews");
    defaults->setString("yes", P + "guideShown_v2.8");
    defaults->setString("12", P + "relationshipUID");
    defaults->synchronize();
    auto p = restarted();
    EXPECT_FALSE(p->loginInfo());
    EXPECT_EQ(p->timestampOfModule(0, "c"), 0.0);
    EXPECT_TRUE(p->historyAccounts().isEmpty());
    // The text "yes" reads as true, and the text "12" reads as the number 12.
    EXPECT_TRUE(p->guideShown());
    EXPECT_EQ(p->currentRelationshipUid(), 12);
    // Any save rewrites every key, so the broken values are replaced.
    p->setTimestamp(5.0, 1, "c");  // a save over the broken values works
    EXPECT_EQ(restarted()->timestampOfModule(1, "c"), 5.0);
    // Only the text item of the mixed list survives the rewrite.
    EXPECT_EQ(reopenStore()->array(P + "markedNews"), QVariantList{"ok-1-p"});
}

// ---- server profiles ----------------------------------------------------

class ServerProfilesTest : public ::testing::Test {
protected:
    // Profile state is process-wide static and outlives each test, so the given list, explicit
    // path and environment variable are all cleared, and the cache last of all.
    void TearDown() override {
        (void)CSPavoServerProfiles::setProfiles({});
        CSPavoServerProfiles::setProfilesPath(QString());
        qunsetenv(CSPavoServerProfiles::kEnvironmentVariable);
        CSPavoServerProfiles::reload();
    }
    QString write(const QByteArray& bytes) {
        // Numbered names keep files from overwriting each other. The file closes when f goes out
        // of scope, so its bytes are on disk before they are read.
        const QString p = dir.filePath(QStringLiteral("profiles_%1.json").arg(++n));
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }
    QTemporaryDir dir;
    int n = 0;
};

TEST_F(ServerProfilesTest, ShippedFileHasTheTwoProfilesInTheirForms) {
    // With no overrides, resolvedPath must find one of the candidate files.
    const QString shipped = CSPavoServerProfiles::resolvedPath();
    ASSERT_FALSE(shipped.isEmpty());
    QString error;
    const QVariantList list = CSPavoServerProfiles::readProfilesFile(shipped, &error);
    ASSERT_EQ(list.size(), 2) << error.toStdString();
    EXPECT_EQ(list, CSPavoServerProfiles::builtInProfiles());  // the fallback matches the file

    const QVariantMap prod = list.at(0).toMap();
    const QVariantMap dev = list.at(1).toMap();
    EXPECT_EQ(prod.value("name").toString(), "产品服务器");
    EXPECT_EQ(prod.value("tag").toString(), "prod");
    EXPECT_EQ(dev.value("name").toString(), "测试服务器");
    EXPECT_EQ(dev.value("tag").toString(), "dev");
    for (const QVariantMap& p : {prod, dev}) {
        EXPECT_EQ(p.size(), 6);
        // These patterns check only the shape of each field.
        const QRegularExpression url(QRegularExpression::anchoredPattern("https://[A-Za-z0-9.-]+(:[0-9]+)?"));
        EXPECT_TRUE(url.match(p.value("url").toString()).hasMatch()) << p.value("url").toString().toStdString();
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("[A-Za-z0-9]{24}"))
                        .match(p.value("baidu_api_key").toString())
                        .hasMatch());
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("[a-z0-9]{13}"))
                        .match(p.value("corvane_app_id").toString())
                        .hasMatch());
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("KEFU[0-9]{15}"))
                        .match(p.value("corvane_service_user_id").toString())
                        .hasMatch());
    }
}

TEST_F(ServerProfilesTest, ProfileInUseFollowsTheTag) {
    QTemporaryDir d;
    auto store = std::make_shared<pavo::UserDefaults>(d.filePath("p.json"));
    CSPavoPreferences prefs(store);
    prefs.loadPreferences();
    struct Case {
        QString tag;
        const char* expected;
    };
    // A null, empty, unknown or wrongly cased tag falls back to production, since the match is
    // exact.
    for (const Case& c : {Case{QString(), "prod"}, Case{"", "prod"}, Case{"prod", "prod"}, Case{"dev", "dev"},
                          Case{"staging", "prod"}, Case{"DEV", "prod"}}) {
        prefs.setConfigTag(c.tag);
        EXPECT_EQ(prefs.getServerSettings().value("tag").toString(), c.expected) << c.tag.toStdString();
    }
    EXPECT_EQ(prefs.getSupportServerSettingsList().size(), 2);
    EXPECT_EQ(prefs.getSupportServerSettingsList().first().toMap().value("tag").toString(), "prod");
}

TEST_F(ServerProfilesTest, OverridesPointTheProfilesElsewhere) {
    const QByteArray local = R"({"profiles": [
        {"name": "测试服务器", "tag": "dev", "url": "https://127.0.0.1:8443", "baidu_api_key": "k",
         "corvane_app_id": "a", "corvane_service_user_id": "KEFU000000000000001"},
        {"name": "产品服务器", "tag": "prod", "url": "https://127.0.0.1:9443", "baidu_api_key": "k",
         "corvane_app_id": "a", "corvane_service_user_id": "KEFU000000000000002"}]})";
    const QString fromEnv = write(local);
    qputenv(CSPavoServerProfiles::kEnvironmentVariable, fromEnv.toLocal8Bit());
    // The environment is read only when profiles() resolves again, so the cache is dropped first.
    CSPavoServerProfiles::reload();
    QVariantList list = CSPavoServerProfiles::profiles();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).toMap().value("tag").toString(), "prod");  // production first whatever the file order
    EXPECT_EQ(list.at(0).toMap().value("url").toString(), "https://127.0.0.1:9443");

    // The command-line option wins over the environment.
    QByteArray other = local;
    other.replace("9443", "7443");
    const QString fromOption = write(other);
    // The option and its value are taken out. setProfilesPath sets a path that wins over the
    // environment and clears the cache, so the next read uses the new file.
    const QStringList rest =
        CSPavoServerProfiles::applyCommandLine({"pavonest", "--server-profiles", fromOption, "--home", "/x"});
    EXPECT_EQ(rest, (QStringList{"pavonest", "--home", "/x"}));
    EXPECT_EQ(CSPavoServerProfiles::profiles().at(0).toMap().value("url").toString(), "https://127.0.0.1:7443");
    // The "=" form works as well and points back to the first file.
    CSPavoServerProfiles::applyCommandLine({"--server-profiles=" + fromEnv});
    EXPECT_EQ(CSPavoServerProfiles::resolvedPath(), fromEnv);
}

TEST_F(ServerProfilesTest, ProfilesGivenInProcessWinAndAreChecked) {
    QVariantMap local = CSPavoServerProfiles::builtInProfiles().at(0).toMap();
    local.insert("url", "https://127.0.0.1:18443");
    QVariantMap dev = CSPavoServerProfiles::builtInProfiles().at(1).toMap();
    QString error;
    ASSERT_TRUE(CSPavoServerProfiles::setProfiles({dev, local}, &error)) << error.toStdString();
    // Given profiles win even over an explicit path to a missing file.
    CSPavoServerProfiles::setProfilesPath(dir.filePath("missing.json"));
    EXPECT_EQ(CSPavoServerProfiles::profiles().at(0).toMap().value("url").toString(), "https://127.0.0.1:18443");

    QVariantMap broken = local;
    broken.remove("corvane_app_id");
    // A profile missing a key is refused with a reason, and the earlier given list stays in force.
    EXPECT_FALSE(CSPavoServerProfiles::setProfiles({broken}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(CSPavoServerProfiles::profiles().at(0).toMap().value("url").toString(), "https://127.0.0.1:18443");

    EXPECT_TRUE(CSPavoServerProfiles::setProfiles({}));
    CSPavoServerProfiles::setProfilesPath(QString());
    // Nothing is set now, so the shipped file is found and parses to the built-in list.
    EXPECT_EQ(CSPavoServerProfiles::profiles(), CSPavoServerProfiles::builtInProfiles());
}

// A profile in use without an address sends the client to the configured
// production profile, not to the compiled-in one.
TEST_F(ServerProfilesTest, ProfileWithoutAddressFallsBackToTheConfiguredProduction) {
    QVariantMap prod = CSPavoServerProfiles::builtInProfiles().at(0).toMap();
    prod.insert("url", "https://127.0.0.1:18443");
    QVariantMap dev = CSPavoServerProfiles::builtInProfiles().at(1).toMap();
    // parseProfiles accepts an empty address.
    dev.insert("url", "");
    QString error;
    ASSERT_TRUE(CSPavoServerProfiles::setProfiles({prod, dev}, &error)) << error.toStdString();

    auto store = std::make_shared<pavo::UserDefaults>(dir.filePath("p.json"));
    auto prefs = std::make_shared<CSPavoPreferences>(store);
    prefs->loadPreferences();
    // Installed as the shared preferences for the loop below, then cleared at the end so later
    // tests build their own.
    CSPavoPreferences::setDefaultPreferences(prefs);
    for (const char* tag : {"dev", "prod"}) {
        prefs->setConfigTag(tag);
        WFHttpClientSettings settings = WFHttpClientSettings::defaults();
        // Cleared so the client has no address of its own and must take one from the profiles.
        settings.serviceBaseUrl = QUrl();
        WFHttpClient client(settings);
        EXPECT_EQ(client.serviceBaseUrl().toString(), "https://127.0.0.1:18443") << tag;
    }
    CSPavoPreferences::setDefaultPreferences(nullptr);
}

TEST_F(ServerProfilesTest, BrokenFilesAreRefusedWithAReason) {
    // In order: not JSON, a top-level list, "profiles" not a list, an item that is not an object,
    // no "prod", a key that is not text, a non-http address, and "prod" twice.
    const char* const cases[] = {
        "not json",
        R"([])",
        R"({"profiles": {}})",
        R"({"profiles": [5]})",
        R"({"profiles": [{"name": "x", "tag": "dev", "url": "https://a", "baidu_api_key": "k", "corvane_app_id": "a", "corvane_service_user_id": "s"}]})",
        R"({"profiles": [{"name": "x", "tag": "prod", "url": "https://a", "baidu_api_key": 5, "corvane_app_id": "a", "corvane_service_user_id": "s"}]})",
        R"({"profiles": [{"name": "x", "tag": "prod", "url": "ftp://a", "baidu_api_key": "k", "corvane_app_id": "a", "corvane_service_user_id": "s"}]})",
        R"({"profiles": [{"name": "x", "tag": "prod", "url": "https://a", "baidu_api_key": "k", "corvane_app_id": "a", "corvane_service_user_id": "s"},
                         {"name": "y", "tag": "prod", "url": "https://b", "baidu_api_key": "k", "corvane_app_id": "a", "corvane_service_user_id": "s"}]})",
    };
    for (const char* c : cases) {
        QString error;
        EXPECT_TRUE(CSPavoServerProfiles::parseProfiles(QByteArray(c), &error).isEmpty()) << c;
        EXPECT_FALSE(error.isEmpty()) << c;
    }
    // A broken file in use falls back to the built-in profiles.
    CSPavoServerProfiles::setProfilesPath(write("{broken"));
    EXPECT_EQ(CSPavoServerProfiles::profiles(), CSPavoServerProfiles::builtInProfiles());
    CSPavoServerProfiles::setProfilesPath(dir.filePath("missing.json"));
    EXPECT_EQ(CSPavoServerProfiles::profiles(), CSPavoServerProfiles::builtInProfiles());
}

}  // namespace
