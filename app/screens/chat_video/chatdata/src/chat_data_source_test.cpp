// The chat data source: who is behind a chat id, merging reloads, the archive
// and what a received group message does.
#include "pavo/chatdata/CSChatDataSource.h"

#include <pavo/appcore/CSPavoAccountRecords.h>
#include <pavo/appcore/testing/FakeServices.h>
#include <pavo/appcore/testing/FakeTransport.h>
#include <pavo/appcore/testing/IdleServices.h>

#include <pavo/foundation/AtomicFile.h>
#include <pavo/foundation/MainQueue.h>

#include <qx/message.h>
#include <qx/user_models.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using pavo::testing::FakeSessionContext;
using pavo::testing::FakeTransport;

// Builds a relationship dictionary as the service sends it; class_name is added only when given,
// which lets parent 41's class 7 be a class without a name.
QVariantMap relationship(int id, const QString& rel, int parentId, const QVariant& parentSchool,
                         const QString& portrait, const QVariant& classId, int childSchool, const QString& nick,
                         const QVariant& className = QVariant()) {
    QVariantMap child{{"class_id", classId}, {"school_id", childSchool}, {"nick", nick}};
    if (className.isValid()) child.insert("class_name", className);
    return {{"id", id},
            {"relationship", rel},
            {"parent", QVariantMap{{"id", parentId}, {"school_id", parentSchool}, {"portrait", portrait}}},
            {"child", child}};
}

// A teacher dictionary with uid, school, name and portrait.
QVariantMap teacher(int uid, int school, const QString& name, const QString& portrait) {
    return {{"uid", uid}, {"school_id", school}, {"name", name}, {"portrait", portrait}};
}

// School 12: parent 34 has two children (classes 3 and 5), parent 40 one
// child in class 3, parent 41 one child in class 7 (a class without a name,
// a nick whose fourth unit starts a surrogate pair). Teacher 7 is of school
// 12, teacher 8 of school 99.
QVariantList schoolRelationships() {
    // Parent 42 belongs to school 13, so it resolves group "13_3" but never a school 12 parent id.
    return {relationship(1, "妈妈", 34, 12, "p34.png", 3, 12, "小明明明明明", "大一班"),
            relationship(2, "妈妈", 34, 12, "p34b.png", 5, 12, "小红", "中二班"),
            relationship(3, "爸爸", 40, 12, "p40.png", 3, 12, "乐乐", "大一班"),
            relationship(4, "奶奶", 41, 12, "p41.png", 7, 12, QStringLiteral("abc\U0001F600")),
            relationship(5, "爸爸", 42, 13, "p42.png", 3, 13, "豆豆", "小一班")};
}
QVariantList schoolTeachers() { return {teacher(7, 12, "王", "t7.png"), teacher(8, 99, "李", "t8.png")}; }

// Records each cache clear in order, so a test can check which caches a reload cleared.
class RecordingKit : public pavo::testing::IdleChatKit {
public:
    void clearUserInfoCache() override { calls << "users"; }
    void clearGroupInfoCache() override { calls << "groups"; }
    QStringList calls;
};

class RecordingFacade : public WFMessagingFacade {
public:
    QList<Conversation> getConversationList(const QList<int>&) override { return {}; }
    // Records each clear as "type:target" and notes whether every call ran on the main thread.
    bool clearMessages(int type, const QString& target) override {
        cleared << QStringLiteral("%1:%2").arg(type).arg(target);
        onMainThread = onMainThread && pavo::MainQueue::isMainThread();
        return true;
    }
    void setConversationNotificationStatus(int, const QString&, bool, std::function<void(int)>,
                                           std::function<void(int)>) override {}
    QStringList cleared;
    bool onMainThread = true;
};

class ChatDataSourceTest : public ::testing::Test {
protected:
    // The current parent is 34 at school 12, so reloads ask the fake transport for the school 12
    // paths.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        transport_ = std::make_shared<FakeTransport>();
        client_ = pavo::testing::makeClient(transport_);
        context_.client = client_.get();
        context_.facade = facade_;
        context_.setParent(QStringLiteral("34"), 12);
    }
    CSChatServices services() {
        CSChatServices s;
        s.context = &context_;
        s.chatKit = kit_;
        // Reads groupChat_ when called, so a test can switch group chat on after the source was
        // built.
        s.groupChatAllowed = [this] { return groupChat_; };
        s.storeFolder = dir_.path();
        s.bundleFolder = dir_.path() + QStringLiteral("/bundle");
        return s;
    }
    std::shared_ptr<CSChatDataSource> filled() {
        // Fills the lists by merging directly, with no network, no archive write and no cache
        // clear.
        auto source = std::make_shared<CSChatDataSource>(services());
        source->mergeRelationships(schoolRelationships());
        source->mergeTeachers(schoolTeachers());
        return source;
    }

    QTemporaryDir dir_;
    std::shared_ptr<FakeTransport> transport_;
    std::shared_ptr<WFHttpClient> client_;
    std::shared_ptr<RecordingKit> kit_ = std::make_shared<RecordingKit>();
    std::shared_ptr<RecordingFacade> facade_ = std::make_shared<RecordingFacade>();
    FakeSessionContext context_;
    bool groupChat_ = false;
};

TEST_F(ChatDataSourceTest, UserIdsBecomeNamesAndPortraits) {
    auto source = filled();
    struct Case {
        const char* userId;
        const char* group;
        QString name;
        QString portrait;
    };
    const QString noPortrait;
    // Each case gives a user id, a group, and the name and portrait expected; an empty portrait
    // means none is expected at all.
    const Case cases[] = {
        {"im_system_admin", "", "系统管理员", noPortrait},
        {"im_system_admin", "12_3", "系统管理员", noPortrait},
        // One child: nick then relationship, with or without the group.
        {"p_12_Some(40)_13800000040", "", "乐乐爸爸", "p40.png"},
        {"p_12_Some(40)_13800000040", "12_3", "乐乐爸爸", "p40.png"},
        {"p_12_Some(40)_13800000040", "12_5", "家长", noPortrait},
        // Two children: both nicks (cut at 4 units) without a group, the
        // class's child within one; the last relationship's portrait.
        {"p_12_Some(34)_13800000034", "", "小明明明,小红的亲属", "p34b.png"},
        {"p_12_Some(34)_13800000034", "12_3", "小明明明妈妈", "p34.png"},
        {"p_12_Some(34)_13800000034", "12_5", "小红妈妈", "p34b.png"},
        // A nick is never cut inside a surrogate pair.
        {"p_12_Some(41)_x", "", "abc奶奶", "p41.png"},
        // Group ids that do not split into two parts count as no group.
        {"p_12_Some(34)_x", "123", "小明明明,小红的亲属", "p34b.png"},
        {"p_12_Some(34)_x", "12_3_4", "小明明明,小红的亲属", "p34b.png"},
        // The school is compared by its integer value, the parent as text.
        {"p_012_Some(40)_x", "", "乐乐爸爸", "p40.png"},
        {"p_13_Some(40)_x", "", "家长", noPortrait},
        {"p_12_Some(040)_x", "", "家长", noPortrait},
        {"p_12_Some(99)_x", "", "家长", noPortrait},
        // A capital P matches the pattern but is no parent.
        {"P_12_Some(40)_x", "", "P_12_Some(40)_x", noPortrait},
        {"t_12_Some(7)_wang", "", "王老师", "t7.png"},
        {"t_12_Some(7)_wang", "12_3", "王老师", "t7.png"},
        // A teacher of another school, an unknown teacher, other kinds.
        {"t_12_Some(8)_li", "", "t_12_Some(8)_li", noPortrait},
        {"t_12_Some(9)_x", "", "t_12_Some(9)_x", noPortrait},
        {"x_12_Some(40)_y", "", "x_12_Some(40)_y", noPortrait},
        {"p_12_34_x", "", "p_12_34_x", noPortrait},
        {"", "", "", noPortrait},
    };
    // The completion must run exactly once and synchronously for each case, echoing the user id.
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 in '%2'").arg(c.userId, c.group).toStdString());
        int calls = 0;
        source->getUserInfoWithUserId(QString::fromUtf8(c.userId), QString::fromUtf8(c.group),
                                      [&](const qx::QXUserInfo& info) {
                                          ++calls;
                                          EXPECT_EQ(info.userId().value_or(QString()), QString::fromUtf8(c.userId));
                                          EXPECT_EQ(info.storedName().value_or(QString()), c.name);
                                          EXPECT_EQ(info.portraitUri().value_or(QString()), c.portrait);
                                          EXPECT_EQ(info.portraitUri().has_value(), !c.portrait.isEmpty());
                                      });
        EXPECT_EQ(calls, 1);
    }
    // The short form is the lookup without a group.
    QString name;
    // The two-argument form must give the result of a lookup without a group.
    source->getUserInfoWithUserId(QStringLiteral("p_12_Some(34)_x"),
                                  [&](const qx::QXUserInfo& info) { name = info.name(); });
    EXPECT_EQ(name, "小明明明,小红的亲属");
}

TEST_F(ChatDataSourceTest, GroupIdsBecomeClassNamesWithTheGroupPicture) {
    auto source = filled();
    const QString picture =
        QUrl::fromLocalFile(dir_.path() + QStringLiteral("/bundle/v2-im-group@2x.png")).toString();
    struct Case {
        const char* groupId;
        std::optional<QString> name;
        std::optional<QString> portrait;
    };
    // "12_7" expects an empty name rather than none, while unknown or malformed ids give their own
    // id and no portrait.
    const Case cases[] = {
        {"12_3", QStringLiteral("大一班"), picture},
        {"12_5", QStringLiteral("中二班"), picture},
        {"13_3", QStringLiteral("小一班"), picture},
        {"12_7", QString(), picture},  // a known class without a name
        {"12_9", QStringLiteral("12_9"), std::nullopt},
        {"123", QStringLiteral("123"), std::nullopt},
        {"12_3_4", QStringLiteral("12_3_4"), std::nullopt},
        {"012_3", QStringLiteral("012_3"), std::nullopt},  // compared as text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groupId);
        int calls = 0;
        source->getGroupInfoWithGroupId(QString::fromUtf8(c.groupId), [&](const qx::QXGroup& group) {
            ++calls;
            EXPECT_EQ(group.groupId(), qx::OptString(QString::fromUtf8(c.groupId)));
            EXPECT_EQ(group.groupName(), c.name);
            EXPECT_EQ(group.portraitUri(), c.portrait);
        });
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(ChatDataSourceTest, ReloadsMergeByIdKeepTheLengthAndShowNewValuesAfterARestart) {
    auto source = std::make_shared<CSChatDataSource>(services());
    // The canned replies answer the requests the reloads make for school 12.
    transport_->cannedReply(QStringLiteral("GET /kindergarten/12/relationship"), schoolRelationships());
    transport_->cannedReply(QStringLiteral("GET /kindergarten/12/employee"), schoolTeachers());
    source->reloadRelationships();
    source->reloadTeachers();
    // Runs the queued replies, which merge, store and clear caches.
    pavo::MainQueue::drain();
    ASSERT_EQ(source->relationshipInfoList().size(), 5);
    ASSERT_EQ(source->teacherInfoList().size(), 2);
    EXPECT_EQ(transport_->last(QStringLiteral("GET /kindergarten/12/relationship")).query("class_id"), QString());
    // Relationships reload first and clear both caches, then teachers clear only users.
    EXPECT_EQ(kit_->calls, (QStringList{"users", "groups", "users"}));

    // The server renames teacher 7 and relationship 3, adds teacher 10, and
    // sends an element that is no object.
    QVariantList teachers{teacher(7, 12, "王芳", "t7new.png"), teacher(10, 12, "赵", "t10.png"), QVariant(5)};
    QVariantList relationships{relationship(3, "父亲", 40, 12, "p40.png", 3, 12, "乐乐", "大一班")};
    source->mergeTeachers(teachers);
    source->mergeRelationships(relationships);
    ASSERT_TRUE(source->store());
    // Teacher 7 is updated in place and teacher 10 appended, so three; relationship 3 updates in
    // place, so five.
    EXPECT_EQ(source->teacherInfoList().size(), 3);
    EXPECT_EQ(source->relationshipInfoList().size(), 5);
    // The record made before keeps its values until it is made again.
    QString name;
    source->getUserInfoWithUserId(QStringLiteral("t_12_Some(7)_w"), [&](const qx::QXUserInfo& i) { name = i.name(); });
    EXPECT_EQ(name, "王老师");

    // Reads back the archive written by the store() above; records rebuilt from their merged
    // dictionaries show the new names and portrait.
    auto reread = CSChatDataSource::open(services());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->teacherInfoList().size(), 3);
    EXPECT_EQ(reread->relationshipInfoList().size(), 5);
    EXPECT_TRUE(reread->classInfoList().isEmpty());
    EXPECT_EQ(reread->resolveUser(QStringLiteral("t_12_Some(7)_w")).name, "王芳老师");
    EXPECT_EQ(reread->resolveUser(QStringLiteral("t_12_Some(7)_w")).portrait, "t7new.png");
    EXPECT_EQ(reread->resolveUser(QStringLiteral("p_12_Some(40)_x")).name, "乐乐父亲");
    EXPECT_EQ(reread->resolveUser(QStringLiteral("t_12_Some(10)_z")).name, "赵老师");
}

TEST_F(ChatDataSourceTest, AFailedOrMalformedReloadChangesNothing) {
    // The first reload fails with status 500 and the second gets a map instead of a list: neither
    // may change lists, caches or the archive.
    auto source = filled();
    source->reloadTeachers();
    transport_->fail(QStringLiteral("GET /kindergarten/12/employee"), 500);
    source->reloadRelationships();
    transport_->succeed(QStringLiteral("GET /kindergarten/12/relationship"), QVariantMap{{"error_code", 0}});
    pavo::MainQueue::drain();
    EXPECT_EQ(source->teacherInfoList().size(), 2);
    EXPECT_EQ(source->relationshipInfoList().size(), 5);
    EXPECT_TRUE(kit_->calls.isEmpty());
    // No successful reload means no store, so the archive file must not exist yet.
    EXPECT_FALSE(QFile::exists(source->dataFilePath()));

    // An empty reply still stores and clears the caches.
    source->reloadTeachers();
    transport_->succeed(QStringLiteral("GET /kindergarten/12/employee"), QVariantList());
    pavo::MainQueue::drain();
    EXPECT_EQ(kit_->calls, QStringList{"users"});
    EXPECT_TRUE(QFile::exists(source->dataFilePath()));
}

TEST_F(ChatDataSourceTest, TheArchiveIsPrivateAndAnUndecodableOneStartsEmpty) {
    auto source = filled();
    ASSERT_TRUE(source->store());
    const QString path = QDir(dir_.path()).filePath("WFIMDataSource.wfar");
    EXPECT_EQ(source->dataFilePath(), path);
    // The archive must not be readable or writable by group or others.
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    // Each unreadable file must make loadFromLocalData give none and open give an empty source
    // that resolves ids to themselves.
    for (const QByteArray& garbage : {QByteArray("not an archive"), QByteArray("{\"format\":1}"), QByteArray()}) {
        SCOPED_TRACE(garbage.toStdString());
        ASSERT_TRUE(pavo::writeFileAtomically(path, garbage));
        EXPECT_FALSE(CSChatDataSource::loadFromLocalData(dir_.path()));
        auto fresh = CSChatDataSource::open(services());
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh->relationshipInfoList().isEmpty());
        EXPECT_TRUE(fresh->teacherInfoList().isEmpty());
        EXPECT_EQ(fresh->resolveUser(QStringLiteral("t_12_Some(7)_w")).name, "t_12_Some(7)_w");
    }
    // With the file gone, loadFromLocalData must give none as well.
    QFile::remove(path);
    EXPECT_FALSE(CSChatDataSource::loadFromLocalData(dir_.path()));
}

TEST_F(ChatDataSourceTest, GroupMessagesWhileGroupChatIsOffClearTheirConversationOnTheMainThread) {
    auto source = filled();
    auto message = [](unsigned type, const QString& target) {
        auto m = std::make_shared<qx::QXMessage>();
        m->conversationType = type;
        m->targetId = target;
        return m;
    };
    // Delivered on another thread, as the messaging client does.
    std::thread delivery([&] {
        source->onQXIMReceiveMessage(message(3, "12_3"), 1);
        source->onQXIMReceiveMessage(message(1, "p_12_Some(40)_x"), 0);
        source->onQXIMReceiveMessage(nullptr, 0);
    });
    delivery.join();
    // Nothing is cleared before the main queue runs, since the work is posted.
    EXPECT_TRUE(facade_->cleared.isEmpty());
    pavo::MainQueue::drain();
    // Only the group message is cleared, and on the main thread.
    EXPECT_EQ(facade_->cleared, QStringList{"3:12_3"});
    EXPECT_TRUE(facade_->onMainThread);

    // With group chat allowed, a new group message must leave its conversation alone.
    groupChat_ = true;
    source->onQXIMReceiveMessage(message(3, "12_5"), 0);
    pavo::MainQueue::drain();
    EXPECT_EQ(facade_->cleared, QStringList{"3:12_3"});
}

TEST_F(ChatDataSourceTest, LookupsOnAnotherThreadDuringReloadsSeeWholeLists) {
    auto source = filled();
    std::atomic<bool> done{false};
    std::atomic<int> lookups{0};
    // Looks up parent 34 and a group on another thread while the main thread merges; every result
    // must still name both children.
    std::thread reader([&] {
        do {
            const auto r = source->resolveUser(QStringLiteral("p_12_Some(34)_x"));
            EXPECT_TRUE(r.name == "小明明明,小红的亲属") << r.name.toStdString();
            source->getGroupInfoWithGroupId(QStringLiteral("12_3"), [](const qx::QXGroup&) {});
            ++lookups;
        } while (!done.load());
    });
    for (int i = 0; i < 200; ++i) {
        // Each relationship has a new id and parent, so it is appended without touching parent 34;
        // teacher 7 is merged in place each time.
        source->mergeRelationships({relationship(100 + i, "爸爸", 500 + i, 12, "x.png", 3, 12, "新")});
        source->mergeTeachers({teacher(7, 12, "王", "t7.png")});
    }
    done = true;
    reader.join();
    // Five starting relationships plus two hundred appended.
    EXPECT_EQ(source->relationshipInfoList().size(), 205);
    EXPECT_GT(lookups.load(), 0);
}

}  // namespace
