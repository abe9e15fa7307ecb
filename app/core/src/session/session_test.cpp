// The per-user session archive: file names, opening and closing, the stored
// form, and the school configuration refresh against fake services.
#include <gtest/gtest.h>

#include "pavo/appcore/WFSchoolConfigData.h"
#include "pavo/appcore/WFSessionDataModel.h"
#include "pavo/appcore/testing/FakeServices.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/KeyedArchive.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

using pavo::testing::FakeTransport;
using pavo::testing::FakeMessagingFacade;
using pavo::testing::FakeSessionContext;

namespace {

// Non-object text gives an empty map, because only the top-level object is converted.
QVariant json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object().toVariantMap(); }

// Each test gets a fresh temporary home, so the documents folder starts empty. The current session
// is static, so TearDown invalidates it to keep one test from seeing another's session.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // Points the application paths at the temporary home; every session file path is derived
        // from it.
        pavo::AppPaths::setHome(home.path());
        facade = std::make_shared<FakeMessagingFacade>();
        context.facade = facade;
        // The context hands the session the client built over the fake transport below, so
        // requests can be counted and answered by hand.
        context.client = rest.get();
    }
    void TearDown() override {
        if (auto s = WFSessionDataModel::thisSession()) s->invalidate();
        // Resets the home so later tests do not write into a removed directory.
        pavo::AppPaths::setHome(QString());
    }
    QString docs(const QString& name) const { return QDir(pavo::AppPaths::documentsDirectory()).filePath(name); }
    QJsonObject fileJson(const QString& name) const {
        QFile f(docs(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    QTemporaryDir home;
    std::shared_ptr<FakeMessagingFacade> facade;
    // Members are built in declaration order: transport must exist before the reference and the
    // client made over it.
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    FakeTransport& client = *transport;
    std::shared_ptr<WFHttpClient> rest = pavo::testing::makeClient(transport);
    FakeSessionContext context;
};

TEST_F(SessionTest, FileNames) {
    struct Case {
        QString account;
        QString tag;
        const char* name;
    };
    const Case cases[] = {
        {"Ab12", "prod", "userSessionModelData_prod_ab12.wfar"},
        {"AB12", "prod", "userSessionModelData_prod_ab12.wfar"},
        {"13800138000", "dev", "userSessionModelData_dev_13800138000.wfar"},
        {QString(), QString(), "userSessionModelData__.wfar"},
        {"", "prod", "userSessionModelData_prod_.wfar"},
        // Names from outside stay one file in the documents folder.
        {"../../etc/passwd", "prod", "userSessionModelData_prod_%2E.%2F..%2Fetc%2Fpasswd.wfar"},
        {"a\\b", "prod", "userSessionModelData_prod_a%5Cb.wfar"},
        {QStringLiteral("a") + QChar(0) + "b", "prod", "userSessionModelData_prod_a%00b.wfar"},
        {".hidden", "prod", "userSessionModelData_prod_%2Ehidden.wfar"},
        {"a.b", "prod", "userSessionModelData_prod_a.b.wfar"},
        {"100%", "prod", "userSessionModelData_prod_100%25.wfar"},  // so encoded names cannot collide
        {"x", "../dev", "userSessionModelData_%2E.%2Fdev_x.wfar"},
        {"张三", "prod", "userSessionModelData_prod_张三.wfar"},
    };
    // Each case also checks that the path's folder is the documents folder itself, so no name
    // reaches another folder.
    for (const Case& c : cases) {
        EXPECT_EQ(WFSessionDataModel::dataFileName(c.account, c.tag), QString::fromUtf8(c.name))
            << c.account.toStdString();
        const QFileInfo path(WFSessionDataModel::dataFilePath(c.account, c.tag));
        EXPECT_EQ(path.absolutePath(), QDir(pavo::AppPaths::documentsDirectory()).absolutePath());
    }
    WFSessionDataModel session("Ab12", "prod");
    // The instance form names the file for the object's own account and tag.
    EXPECT_EQ(session.dataFileName(), "userSessionModelData_prod_ab12.wfar");
}

TEST_F(SessionTest, FirstOpenStoresAtOnceAndReopensByAccountInAnyCase) {
    auto first = WFSessionDataModel::session("Ab12", "prod");
    ASSERT_TRUE(first);
    EXPECT_EQ(WFSessionDataModel::thisSession(), first);
    const QString name = "userSessionModelData_prod_ab12.wfar";
    ASSERT_TRUE(QFile::exists(docs(name)));
    struct stat st {};
    ASSERT_EQ(::stat(docs(name).toLocal8Bit().constData(), &st), 0);
    // The archive may be read and written only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // The stored form: our container with the session's key names.
    const QJsonObject doc = fileJson(name);
    EXPECT_EQ(doc.value("format").toString(), "pavo.keyed-archive");
    EXPECT_EQ(doc.value("version").toInt(), 1);
    const QJsonObject root = doc.value("root").toObject();
    EXPECT_EQ(root.value("class").toString(), "WFSessionDataModel");
    const QJsonObject fields = root.value("fields").toObject();
    // QJsonObject lists keys in sorted order, so "_tag" comes before "_username".
    EXPECT_EQ(fields.keys(), (QStringList{"_tag", "_username"}));  // no group set made, no configuration
    // Strings are stored under "s" inside each field.
    EXPECT_EQ(fields.value("_username").toObject().value("s").toString(), "Ab12");
    EXPECT_EQ(fields.value("_tag").toObject().value("s").toString(), "prod");

    // Reopened and stored again, a set never made is still not written.
    first = WFSessionDataModel::session("Ab12", "prod");
    ASSERT_TRUE(first->store());
    EXPECT_EQ(fileJson(name).value("root").toObject().value("fields").toObject().keys(),
              (QStringList{"_tag", "_username"}));
    // Using the set marks it made, so this store writes it, under "set" as an array.
    first->imGroupTags().insert("12:345");
    ASSERT_TRUE(first->store());
    EXPECT_EQ(fileJson(name).value("root").toObject().value("fields").toObject().value("_imGroupTags").toObject()
                  .value("set").toArray(), QJsonArray{"12:345"});

    // Another case of the same account reaches the same file, yet a new object comes back and
    // becomes current.
    auto again = WFSessionDataModel::session("AB12", "prod");
    EXPECT_NE(again, first);
    EXPECT_EQ(again->username(), "Ab12");  // the stored name, case kept
    EXPECT_EQ(again->imGroupTags(), QSet<QString>{"12:345"});
    EXPECT_EQ(WFSessionDataModel::thisSession(), again);

    // Another tag means another file, with its own empty set.
    auto dev = WFSessionDataModel::session("Ab12", "dev");
    EXPECT_TRUE(dev->imGroupTags().isEmpty());
    EXPECT_EQ(dev->tag(), "dev");
    EXPECT_TRUE(QFile::exists(docs("userSessionModelData_dev_ab12.wfar")));
    // Exactly the two archives exist in the documents folder, one per tag.
    QStringList files = QDir(pavo::AppPaths::documentsDirectory()).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(files, (QStringList{"userSessionModelData_dev_ab12.wfar", "userSessionModelData_prod_ab12.wfar"}));
}

TEST_F(SessionTest, CurrentSessionAndInvalidate) {
    EXPECT_FALSE(WFSessionDataModel::thisSession());
    auto a = WFSessionDataModel::session("a", "prod");
    auto b = WFSessionDataModel::session("b", "prod");
    EXPECT_EQ(WFSessionDataModel::thisSession(), b);
    // Invalidating an object that is no longer current leaves the current one in place.
    a->invalidate();  // not current: nothing happens
    EXPECT_EQ(WFSessionDataModel::thisSession(), b);
    b->invalidate();
    EXPECT_FALSE(WFSessionDataModel::thisSession());
    EXPECT_TRUE(QFile::exists(docs("userSessionModelData_prod_b.wfar")));  // the file stays
}

TEST_F(SessionTest, ReopeningReadsTheFileAnew) {
    auto s = WFSessionDataModel::session("13800138000", "prod");
    s->imGroupTags().insert("12:1");
    ASSERT_TRUE(s->store());
    // Changed after the store, so the reopened object below does not see it.
    s->imGroupTags().insert("12:2");  // not stored
    auto reopened = WFSessionDataModel::session("13800138000", "prod");
    EXPECT_EQ(reopened->imGroupTags(), QSet<QString>{"12:1"});
    // The old object still holds its own additions.
    EXPECT_TRUE(s->imGroupTags().contains("12:2"));
}

TEST_F(SessionTest, ArchiveRoundTripKeepsGroupsAndSchoolConfig) {
    auto s = WFSessionDataModel::session("Ab12", "prod");
    s->imGroupTags() << "12:345" << "12:346";
    // The configuration is built from a dictionary of name and value strings, here three flags.
    s->setSchoolConfig(WFSchoolConfigData::instanceWithDictionary(json(R"({"school_id": 12, "config": [
        {"name": "schoolGroupChat", "value": "true"},
        {"name": "enableDietManagement", "value": "TRUE"},
        {"name": "enableFinancialManagement", "value": "true"}]})")));
    ASSERT_TRUE(s->store());

    const QJsonObject fields = fileJson(s->dataFileName()).value("root").toObject().value("fields").toObject();
    // Both optional fields are present once made, again in sorted key order.
    EXPECT_EQ(fields.keys(), (QStringList{"_imGroupTags", "_schoolConfig", "_tag", "_username"}));
    // The configuration is a nested archived object under "o", with its own class and a single
    // "_rawDict" field.
    const QJsonObject config = fields.value("_schoolConfig").toObject().value("o").toObject();
    EXPECT_EQ(config.value("class").toString(), "WFSchoolConfigData");
    EXPECT_EQ(config.value("fields").toObject().keys(), QStringList{"_rawDict"});

    s->invalidate();
    auto back = WFSessionDataModel::session("ab12", "prod");
    EXPECT_EQ(back->imGroupTags(), (QSet<QString>{"12:345", "12:346"}));
    ASSERT_TRUE(back->schoolConfig());
    EXPECT_EQ(back->schoolConfig()->school_id(), 12);
    EXPECT_TRUE(back->schoolConfig()->schoolGroupChat());
    EXPECT_TRUE(back->schoolConfig()->enableFinancialManagement());
    // The flag is read by exact text, so only lowercase "true" turns it on.
    EXPECT_FALSE(back->schoolConfig()->enableDietManagement());  // "TRUE" is not "true"
    EXPECT_EQ(back->schoolConfig()->config().size(), 3);
}

TEST_F(SessionTest, UnreadableArchiveGivesAFreshSession) {
    // Three kinds of unreadable archive: text that is not JSON, a container naming an unregistered
    // class, and an empty file.
    for (const QByteArray& junk : {QByteArray("not an archive"), QByteArray("{\"format\":\"pavo.keyed-archive\",\"version\":1,\"root\":{\"class\":\"WFNoSuchClass\",\"fields\":{}}}"),
                                   QByteArray()}) {
        const QString path = WFSessionDataModel::dataFilePath("x", "prod");
        // A fresh home may not have a documents folder yet, so it is made before the file is
        // written.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(junk);
        f.close();
        auto s = WFSessionDataModel::session("x", "prod");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->username(), "x");
        EXPECT_TRUE(s->imGroupTags().isEmpty());
        EXPECT_FALSE(s->schoolConfig());
        // The fresh session replaced the file.
        EXPECT_EQ(fileJson(s->dataFileName()).value("root").toObject().value("class").toString(), "WFSessionDataModel");
    }
}

TEST_F(SessionTest, GroupChatOffClearsAndBlocksEveryGroupConversation) {
    // Conversations of types 1, 3, 6 and 3; only the two of type 3 should be touched.
    facade->conversations = {{1, "p_1"}, {3, "g_12_345"}, {6, "sys"}, {3, "g_12_346"}};
    auto s = WFSessionDataModel::session("Ab12", "prod");
    s->updateSchoolConfig(12, &context);
    // One request, addressed by the school id in its path.
    ASSERT_EQ(client.count("reqGetConfigOfKindergarten"), 1u);
    EXPECT_EQ(client.nth("reqGetConfigOfKindergarten", 0).path(), "/api/v2/school_config/12");
    EXPECT_TRUE(facade->calls.empty());  // nothing before the reply

    // Answers the pending request as the server would, with group chat set to "false".
    client.release(client.last(), json(R"({"school_id": 12, "config": [{"name": "schoolGroupChat", "value": "false"}]})"));
    ASSERT_TRUE(s->schoolConfig());
    EXPECT_FALSE(s->schoolConfig()->schoolGroupChat());
    // The facade is asked once, for type 3 only.
    EXPECT_EQ(facade->askedTypes, QList<QList<int>>{QList<int>{3}});
    ASSERT_EQ(facade->calls.size(), 4u);
    // Each conversation is cleared before it is blocked, in the order the facade listed them.
    const std::pair<const char*, const char*> expected[] = {
        {"clear", "g_12_345"}, {"block", "g_12_345"}, {"clear", "g_12_346"}, {"block", "g_12_346"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(facade->calls[i].what, expected[i].first) << i;
        EXPECT_EQ(facade->calls[i].targetId, expected[i].second) << i;
        EXPECT_EQ(facade->calls[i].conversationType, 3) << i;
        if (facade->calls[i].what == "block") {
            EXPECT_TRUE(facade->calls[i].blocked);
        }
    }
    // Kept only in memory until the next store.
    auto reread = pavo::KeyedUnarchiver::unarchiveFile<WFSessionDataModel>(s->dataFilePath("Ab12", "prod"));
    ASSERT_TRUE(reread);
    EXPECT_FALSE(reread->schoolConfig());
}

TEST_F(SessionTest, ConfigRepliesThatChangeNothingOrKeepTheOldConfig) {
    facade->conversations = {{3, "g_1"}};
    auto s = WFSessionDataModel::session("Ab12", "prod");
    s->setSchoolConfig(WFSchoolConfigData::instanceWithDictionary(
        json(R"({"school_id": 12, "config": [{"name": "schoolGroupChat", "value": "true"}]})")));
    // Kept only to hold the first configuration alive while later replies replace it.
    const auto original = s->schoolConfig();

    // Group chat on: the configuration is taken, nothing is cleared or unblocked.
    s->updateSchoolConfig(12, &context);
    client.release(client.last(), json(R"({"school_id": 12, "config": [{"name": "schoolGroupChat", "value": "true"},
        {"name": "enableHealthRecordManagement", "value": "true"}]})"));
    // With group chat on, the reply still replaces the held configuration, which brings in the new
    // flag.
    EXPECT_TRUE(s->schoolConfig()->enableHealthRecordManagement());
    EXPECT_TRUE(facade->calls.empty());
    const auto second = s->schoolConfig();

    // A failure keeps what is held.
    s->updateSchoolConfig(12, &context);
    // The failure callback runs, and the configuration held is unchanged.
    client.fail(client.last());
    EXPECT_EQ(s->schoolConfig(), second);

    // A reply that is no object keeps what is held and clears nothing.
    s->updateSchoolConfig(12, &context);
    // A list instead of an object is refused before anything is cleared.
    client.release(client.last(), QVariantList{1, 2});
    EXPECT_EQ(s->schoolConfig(), second);
    EXPECT_TRUE(facade->calls.empty());

    // The request holds the session: a reply after it stopped being current
    // still lands in it.
    s->updateSchoolConfig(12, &context);
    // The pending request is kept before the session is invalidated.
    auto& late = client.last();
    s->invalidate();
    std::weak_ptr<WFSessionDataModel> weak = s;
    // The test drops its own pointer; the session survives only through the pointer captured by
    // the request.
    s.reset();
    ASSERT_FALSE(weak.expired());
    client.release(late, json(R"({"config": []})"));
    EXPECT_FALSE(weak.lock()->schoolConfig()->schoolGroupChat());
    // An empty config list leaves group chat off, so the one group conversation is cleared and
    // blocked: two calls.
    EXPECT_EQ(facade->calls.size(), 2u);  // empty config: group chat off
    (void)original;
}

TEST_F(SessionTest, ConfigRefreshWithoutServices) {
    auto s = WFSessionDataModel::session("Ab12", "prod");
    // Without a facade the reply is still taken, and nothing is cleared.
    context.facade = nullptr;
    s->updateSchoolConfig(12, &context);
    client.release(client.last(), json(R"({"config": [{"name": "schoolGroupChat", "value": "false"}]})"));
    ASSERT_TRUE(s->schoolConfig());  // taken, nothing to clear with

    context.client = nullptr;
    // No client means no request, so the transport still shows only the first call.
    s->updateSchoolConfig(12, &context);  // no client: nothing happens
    EXPECT_EQ(client.calls.size(), 1u);

    context.client = rest.get();
    // An object not owned by a shared_ptr sends no request.
    WFSessionDataModel standalone("y", "prod");  // not shared: refused, no crash
    standalone.updateSchoolConfig(12, &context);
    EXPECT_EQ(client.calls.size(), 1u);
}

}  // namespace
