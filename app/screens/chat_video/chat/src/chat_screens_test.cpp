// The chat list, chat, chat settings and group members screens over the real
// messaging client, against the messaging peer in this process: the parent
// "p_93_Some(1)_13800000001" with one child in class 3 of school 93, a
// teacher and another parent of the class who post on command.
#include "pavo/chat/CSChatScreens.h"
#include "pavo/chat/WFChatViewSettingsViewController.h"
#include "pavo/chat/WFIMChatListViewController.h"
#include "pavo/chat/WFIMChatViewController.h"
#include "pavo/chat/WFIMGroupMembersViewController.h"

#include <pavo/appcore/WFHttpClient.h>
#include <pavo/appcore/testing/FakeTransport.h>

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/MainQueue.h>
#include <messaging/client_core.h>
#include <messaging/net_settings.h>
#include <messaging/storage.h>
#include <peers_messaging/messaging_peer.h>
#include <qx/text_contents.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Window.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>
#include <qx/testing/peer_fixture.h>

#include <atomic>
#include <chrono>

namespace {

namespace pm = peers::messaging;

const QString kMe = QStringLiteral("p_93_Some(1)_13800000001");
const QString kTeacher = QStringLiteral("t_93_Some(7)_wang");
const QString kOtherParent = QStringLiteral("p_93_Some(2)_13800000002");
const QString kAdmin = QStringLiteral("im_system_admin");
const QString kGroup = QStringLiteral("93_3");

// The cell of a row once the table has laid itself out.
template <class Cell>
Cell* cellAt(ui::TableView* table, ui::IndexPath path) {
    QCoreApplication::processEvents();
    return static_cast<Cell*>(table->cellForRowAtIndexPath(path));
}

using qx::testing::pumpUntil;

pm::PeerMessage text(const QString& from, const std::string& body, int type = 1, const QString& group = {}) {
    pm::PeerMessage m;
    m.from = from.toStdString();
    m.type = type;
    m.group_id = group.toStdString();
    m.classname = "QX:TxtMsg";
    m.content = "{\"content\":\"" + body + "\"}";
    return m;
}

// Names as the chat data source gives them.
class Directory : public CSChatInfoSource {
public:
    void getUserInfoWithUserId(const QString& userId, const QString&,
                               std::function<void(std::shared_ptr<qx::QXUserInfo>)> completion) override {
        static const QHash<QString, QString> names = {
            {kTeacher, QStringLiteral("王老师")}, {kOtherParent, QStringLiteral("小明妈妈")}, {kAdmin, QStringLiteral("系统管理员")}};
        completion(std::make_shared<qx::QXUserInfo>(userId, names.value(userId, userId), std::nullopt));
    }
    void getGroupInfoWithGroupId(const QString& groupId,
                                 std::function<void(std::shared_ptr<qx::QXGroup>)> completion) override {
        completion(std::make_shared<qx::QXGroup>(groupId, groupId == kGroup ? QStringLiteral("大一班") : groupId,
                                                 std::nullopt));
    }
};

std::shared_ptr<CSPavoRelationshipInfo> relationship(qint64 school, qint64 classId, const QString& parentId,
                                                     const QString& childId, const QString& className) {
    auto r = std::make_shared<CSPavoRelationshipInfo>();
    auto parent = std::make_shared<CSPavoParentInfo>();
    parent->setSchoolId(school);
    parent->setParentId(parentId);
    auto child = std::make_shared<CSPavoChildInfo>();
    child->setChildId(childId);
    child->setClassId(classId);
    child->setClassName(className);
    r->setParent(parent);
    r->setChild(child);
    return r;
}

class ChatScreensTest : public qx::testing::MessagingPeerFixture {
protected:
    void configurePeer(pm::PeerSettings& settings) override { settings.tokens = {{"tok-parent", kMe.toStdString()}}; }
    void SetUp() override {
        startPeerAndClient();
        if (HasFatalFailure()) return;
        client_->init(QStringLiteral("app1"));
        kit_ = std::make_shared<CSChatViewsKit>(client_);
        kit_->install();
        kit_->setUserInfoDataSource(&directory_);
        kit_->setGroupInfoDataSource(&directory_);

        transport_ = std::make_shared<pavo::testing::FakeTransport>();
        rest_ = pavo::testing::makeClient(transport_);
        relationships_ = {relationship(93, 3, QStringLiteral("1"), QStringLiteral("c1"), QStringLiteral("大一班"))};
        services_.kit = kit_;
        services_.httpClient = [this] { return rest_.get(); };
        services_.relationships = [this] { return relationships_; };
        services_.currentRelationship = [this] { return relationships_.value(0); };
        services_.schoolName = [] { return QStringLiteral("  阳光幼儿园 \n"); };
        services_.groupChatAllowed = [this] { return groupChat_; };
        services_.groupDisturb = [this](const QString& id) { return disturb_.value(id); };
        services_.setGroupDisturb = [this](const QString& id, bool on) { disturb_[id] = on; };
        services_.alert = [this](const QString& t) { alerts_ << t; };
        services_.waitingAlert = [this](const QString& t) { alerts_ << QStringLiteral("wait:") + t; };
        services_.hideAlert = [this] { alerts_ << QStringLiteral("hide"); };
        services_.openURL = [this](const QUrl& url) {
            opened_ << url;
            return false;
        };
        ui::Storyboard::registerTable(QStringLiteral("IM"), [this](ui::Storyboard& sb) { registerChatScreens(sb, services_); });
    }

    void TearDown() override {
        if (auto* sheet = ui::ActionSheet::current()) sheet->dismiss();
        if (auto* alert = ui::AlertView::current()) alert->dismiss();
        window_.reset();
        nav_.reset();
        stopCore();
        kit_.reset();
        stopPeerAndClient();
        ui::Storyboard::clearTables();
    }

    void signIn() {
        std::atomic<bool> connected{false};
        client_->connectWithToken(QStringLiteral("tok-parent"), [&](const QString&) { connected = true; }, [](int) {},
                                  [] {});
        ASSERT_TRUE(pumpUntil([&] { return connected && client_->getConnectionStatus() == qx::ConnectionStatus_Connected; }));
        ASSERT_EQ(kit_->currentUserId(), kMe);
    }

    // Shows `root` in a navigation controller in a window.
    template <class T>
    std::shared_ptr<T> show(std::shared_ptr<T> root) {
        window_ = std::make_unique<ui::Window>();
        nav_ = std::make_shared<ui::NavigationController>(root);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        QCoreApplication::processEvents();
        return root;
    }
    std::shared_ptr<WFIMChatListViewController> showList() {
        return show(std::make_shared<WFIMChatListViewController>(services_, QList<int>{1, 2, 3, 6}, QList<int>{}));
    }
    template <class T>
    std::shared_ptr<T> top() const {
        return std::dynamic_pointer_cast<T>(nav_->topViewController());
    }
    static CSConversationModelPtr rowOf(const WFIMChatListViewController& list, const QString& target) {
        for (const auto& row : list.conversationListDataSource())
            if (row->targetId == target) return row;
        return nullptr;
    }
    static CSConversationListCell* cellOf(const WFIMChatListViewController& list, const QString& target) {
        QCoreApplication::processEvents();
        const auto& rows = list.conversationListDataSource();
        for (int i = 0; i < static_cast<int>(rows.size()); ++i)
            if (rows[i]->targetId == target)
                return static_cast<CSConversationListCell*>(list.conversationListTableView()->cellForRowAtIndexPath({0, i}));
        return nullptr;
    }

    std::shared_ptr<CSChatViewsKit> kit_;
    Directory directory_;
    std::shared_ptr<pavo::testing::FakeTransport> transport_;
    std::shared_ptr<WFHttpClient> rest_;
    QList<std::shared_ptr<CSPavoRelationshipInfo>> relationships_;
    bool groupChat_ = true;
    QHash<QString, bool> disturb_;
    QStringList alerts_;
    QList<QUrl> opened_;
    CSChatScreenServices services_;
    std::unique_ptr<ui::Window> window_;
    std::shared_ptr<ui::NavigationController> nav_;
};

TEST_F(ChatScreensTest, ClassGroupRowInvitesToChatUntilAMessageExists) {
    // A second child without a class adds no row.
    relationships_ << relationship(93, 0, QStringLiteral("1"), QStringLiteral("c2"), QString());
    signIn();
    auto list = showList();
    EXPECT_EQ(list->title(), QStringLiteral("会话列表"));
    ASSERT_EQ(list->conversationListDataSource().size(), 1u);
    auto row = rowOf(*list, kGroup);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->conversationType, 3);
    EXPECT_EQ(row->lastestMessageId, -1);
    EXPECT_EQ(row->conversationTitle, QStringLiteral("大一班"));
    auto* cell = cellOf(*list, kGroup);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->messageContentLabel()->text(), QStringLiteral("点击开始会话"));

    peer_->deliver(kMe.toStdString(), text(kTeacher, "早上好", 3, kGroup));
    ASSERT_TRUE(pumpUntil([&] {
        auto r = rowOf(*list, kGroup);
        return r && r->lastestMessageId > 0;
    }));
    EXPECT_EQ(list->conversationListDataSource().size(), 1u);
    EXPECT_EQ(cellOf(*list, kGroup)->messageContentLabel()->text(), QStringLiteral("早上好"));

    // The row opens the group chat with its title.
    list->conversationListTableView()->selectRowAtIndexPath({0, 0});
    auto chat = top<WFIMChatViewController>();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->conversationType(), 3);
    EXPECT_EQ(chat->targetId(), kGroup);
    EXPECT_EQ(chat->title(), QStringLiteral("大一班"));
    ASSERT_EQ(chat->conversationDataRepository().size(), 1u);
    EXPECT_EQ(csTextOf(chat->conversationDataRepository()[0]->content), QStringLiteral("早上好"));
}

TEST_F(ChatScreensTest, WithoutGroupChatGroupsAreHiddenAndNeverCountAsUnread) {
    groupChat_ = false;
    signIn();
    peer_->deliver(kMe.toStdString(), text(kTeacher, "班级通知", 3, kGroup));
    peer_->deliver(kMe.toStdString(), text(kTeacher, "hello"));
    auto list = showList();
    ASSERT_TRUE(pumpUntil([&] { return rowOf(*list, kTeacher) != nullptr; }));
    EXPECT_FALSE(rowOf(*list, kGroup));  // neither the stored group nor a placeholder
    EXPECT_EQ(list->conversationListDataSource().size(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return client_->getMessageCount(3, kGroup) == 1; }));
    list->refreshConversationTableViewIfNeeded();
    EXPECT_EQ(client_->getUnreadCount(3, kGroup), 0);
    EXPECT_EQ(client_->getUnreadCount(1, kTeacher), 1);
}

TEST_F(ChatScreensTest, SentTextAppearsAndIsAcknowledged) {
    signIn();
    auto list = showList();
    auto chat = std::make_shared<WFIMChatViewController>(services_, 1, kTeacher);
    nav_->pushViewController(chat, true);
    chat->inputTextView()->setText(QStringLiteral("老师您好"));
    QTest::mouseClick(chat->sendButton(), Qt::LeftButton);
    EXPECT_TRUE(chat->inputTextView()->text().isEmpty());
    ASSERT_EQ(chat->conversationDataRepository().size(), 1u);
    auto sent = chat->conversationDataRepository()[0];
    EXPECT_EQ(csTextOf(sent->content), QStringLiteral("老师您好"));
    EXPECT_EQ(sent->messageDirection, qx::MessageDirection_SEND);
    ASSERT_TRUE(pumpUntil([&] { return sent->sentStatus == qx::SentStatus_SENT; }));
    auto* cell = cellAt<CSMessageCell>(chat->conversationMessageCollectionView(), {0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->contentLabel()->text(), QStringLiteral("老师您好"));
    EXPECT_TRUE(cell->statusLabel()->isHidden());
    // Blank text sends nothing.
    chat->sendTextMessage(QStringLiteral("  "));
    EXPECT_EQ(chat->conversationDataRepository().size(), 1u);

    // The list behind shows the chat with the sent text.
    nav_->tapBack();
    auto row = rowOf(*list, kTeacher);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->conversationTitle, QStringLiteral("王老师"));
    EXPECT_EQ(csTextOf(row->lastestMessage), QStringLiteral("老师您好"));
}

TEST_F(ChatScreensTest, ReceivedTextRaisesTheUnreadCountUntilRead) {
    signIn();
    auto list = showList();
    peer_->deliver(kMe.toStdString(), text(kTeacher, "明天带水杯"));
    peer_->deliver(kMe.toStdString(), text(kTeacher, "谢谢"));
    ASSERT_TRUE(pumpUntil([&] {
        auto r = rowOf(*list, kTeacher);
        return r && r->unreadMessageCount == 2;
    }));
    auto* cell = cellOf(*list, kTeacher);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->bubbleTipView()->isHidden());
    EXPECT_EQ(cell->bubbleTipView()->text(), QStringLiteral("2"));

    const int teacherRow = rowOf(*list, kTeacher) == list->conversationListDataSource()[0] ? 0 : 1;
    list->conversationListTableView()->selectRowAtIndexPath({0, teacherRow});
    auto chat = top<WFIMChatViewController>();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->conversationDataRepository().size(), 2u);
    EXPECT_EQ(client_->getUnreadCount(1, kTeacher), 0);
    // A message arriving while the chat is in view is read at once.
    peer_->deliver(kMe.toStdString(), text(kTeacher, "再见"));
    ASSERT_TRUE(pumpUntil([&] { return chat->conversationDataRepository().size() == 3; }));
    EXPECT_EQ(client_->getUnreadCount(1, kTeacher), 0);

    nav_->tapBack();
    EXPECT_EQ(rowOf(*list, kTeacher)->unreadMessageCount, 0);
    EXPECT_TRUE(cellOf(*list, kTeacher)->bubbleTipView()->isHidden());
}

TEST_F(ChatScreensTest, PortraitInAGroupOpensAPrivateChatExceptForTheUserAndTheAdmin) {
    signIn();
    auto chat = show(std::make_shared<WFIMChatViewController>(services_, 3, kGroup));
    peer_->deliver(kMe.toStdString(), text(kTeacher, "大家好", 3, kGroup));
    ASSERT_TRUE(pumpUntil([&] { return chat->conversationDataRepository().size() == 1; }));
    auto* cell = cellAt<CSMessageCell>(chat->conversationMessageCollectionView(), {0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->nicknameLabel()->text(), QStringLiteral("王老师"));
    QTest::mouseClick(cell->portraitButton(), Qt::LeftButton);
    auto opened = top<WFIMChatViewController>();
    ASSERT_NE(opened, chat);
    EXPECT_EQ(opened->conversationType(), 1);
    EXPECT_EQ(opened->targetId(), kTeacher);
    EXPECT_EQ(opened->title(), QStringLiteral("王老师"));
    nav_->tapBack();

    struct Case {
        int type;
        QString tapped;
        bool opens;
    } cases[] = {
        {3, kMe, false}, {3, kAdmin, false}, {3, QString(), false}, {1, kTeacher, false},
        {2, kOtherParent, true}, {4, kOtherParent, true}, {3, kOtherParent, true},
    };
    for (const auto& c : cases) {
        nav_->popToRootViewControllerAnimated(false);
        auto screen = std::make_shared<WFIMChatViewController>(services_, c.type, QStringLiteral("g"));
        nav_->pushViewController(screen, false);
        screen->didTapCellPortrait(c.tapped);
        const auto topNow = top<WFIMChatViewController>();
        EXPECT_EQ(topNow != screen, c.opens) << c.type << " " << c.tapped.toStdString();
        if (c.opens) {
            EXPECT_EQ(topNow->title(), QStringLiteral("小明妈妈"));
        }
    }
    // Only group chats carry the settings button.
    EXPECT_TRUE(chat->navigationItem().rightBarButtonItem());
    auto privateChat = std::make_shared<WFIMChatViewController>(services_, 1, kTeacher);
    nav_->pushViewController(privateChat, false);
    EXPECT_FALSE(privateChat->navigationItem().rightBarButtonItem());
}

TEST_F(ChatScreensTest, SettingsSwitchShowsTheStoredFlagThenTheServers) {
    signIn();
    // The service knows the group as not blocked (status 1); the stored flag says "do not disturb".
    std::atomic<int> unblocked{-100};
    client_->setConversationNotificationStatus(3, kGroup, false, [&](int s) { unblocked = s; }, [](int) {});
    ASSERT_TRUE(pumpUntil([&] { return unblocked != -100; }));
    EXPECT_EQ(unblocked, 1);
    disturb_[kGroup] = true;

    auto chat = show(std::make_shared<WFIMChatViewController>(services_, 3, kGroup));
    chat->onRightNaviItemClicked();
    auto settings = top<WFChatViewSettingsViewController>();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->targetId(), kGroup);
    EXPECT_EQ(settings->labSchoolName()->text(), QStringLiteral("阳光幼儿园"));
    EXPECT_EQ(settings->labClassName()->text(), QStringLiteral("大一班"));
    EXPECT_TRUE(settings->switchDistribu()->isChecked());  // the stored flag first
    ASSERT_TRUE(pumpUntil([&] { return !settings->switchDistribu()->isChecked(); }));  // then the server's

    // Switching on stores the flag and blocks the group on the server.
    QTest::mouseClick(settings->switchDistribu(), Qt::LeftButton);
    EXPECT_TRUE(disturb_.value(kGroup));
    auto status = std::make_shared<std::atomic<int>>(-100);
    ASSERT_TRUE(pumpUntil([&] {
        client_->getConversationNotificationStatus(3, kGroup, [status](int s) { *status = s; }, [](int) {});
        pavo::MainQueue::drain();
        return *status == 0;
    }));
}

TEST_F(ChatScreensTest, ClearingShowsSuccessAndEmptiesTheChat) {
    signIn();
    peer_->deliver(kMe.toStdString(), text(kTeacher, "一", 3, kGroup));
    peer_->deliver(kMe.toStdString(), text(kOtherParent, "二", 3, kGroup));
    ASSERT_TRUE(pumpUntil([&] { return client_->getMessageCount(3, kGroup) == 2; }));
    auto chat = show(std::make_shared<WFIMChatViewController>(services_, 3, kGroup));
    ASSERT_EQ(chat->conversationDataRepository().size(), 2u);
    chat->onRightNaviItemClicked();
    auto settings = top<WFChatViewSettingsViewController>();
    ASSERT_TRUE(settings);

    settings->tableView()->selectRowAtIndexPath({0, 3});
    auto* alert = ui::AlertView::current();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), QStringLiteral("提示"));
    EXPECT_EQ(alert->message(), QStringLiteral("清空群组消息？"));
    EXPECT_EQ(alert->buttonTitles(), (QStringList{QStringLiteral("取消"), QStringLiteral("确定")}));
    ASSERT_TRUE(alert->tapButtonWithTitle(QStringLiteral("确定")));
    ASSERT_TRUE(pumpUntil([&] { return alerts_.contains(QStringLiteral("清除成功")); }));
    EXPECT_TRUE(chat->conversationDataRepository().empty());
    EXPECT_EQ(client_->getMessageCount(3, kGroup), 0);
    nav_->tapBack();
    EXPECT_TRUE(chat->conversationDataRepository().empty());
    EXPECT_EQ(chat->conversationMessageCollectionView()->numberOfRowsInSection(0), 0);
}

QVariantMap teacherJson(int uid, const QString& name, const QString& phone) {
    return {{"uid", uid}, {"name", name}, {"phone", phone}, {"login_name", QStringLiteral("t%1").arg(uid)},
            {"school_id", 93}};
}

QVariantMap relationshipJson(int id, int parentId, const QString& parentPhone, const QString& childId,
                             const QString& nick, const QString& relation) {
    return {{"id", id},
            {"relationship", relation},
            {"parent", QVariantMap{{"id", parentId}, {"parent_id", QString::number(parentId)}, {"phone", parentPhone},
                                   {"school_id", 93}}},
            {"child", QVariantMap{{"child_id", childId}, {"nick", nick}, {"class_id", 3}, {"school_id", 93}}}};
}

TEST_F(ChatScreensTest, MembersScreenFetchesEachListOnceAndDialsOnlyWhomItMay) {
    transport_->cannedReply(QStringLiteral("/kindergarten/93/class/3/manager"),
                            QVariantList{teacherJson(7, QStringLiteral("王"), QStringLiteral("13900000007")),
                                         teacherJson(8, QStringLiteral("李"), QString())});
    // My child c1 with me (parent 1) and grandma (parent 3); another family's child c9.
    transport_->cannedReply(
        QStringLiteral("/kindergarten/93/relationship"),
        QVariantList{relationshipJson(1, 1, QStringLiteral("13800000001"), QStringLiteral("c1"), QStringLiteral("小宝贝儿子"), QStringLiteral("妈妈")),
                     relationshipJson(2, 2, QStringLiteral("13800000002"), QStringLiteral("c9"), QStringLiteral("小明"), QStringLiteral("妈妈")),
                     relationshipJson(3, 3, QStringLiteral("13800000003"), QStringLiteral("c1"), QStringLiteral("小宝贝儿子"), QStringLiteral("奶奶"))});
    signIn();
    auto chat = show(std::make_shared<WFIMChatViewController>(services_, 3, kGroup));
    chat->onRightNaviItemClicked();
    auto settings = top<WFChatViewSettingsViewController>();
    ASSERT_TRUE(settings);
    settings->tableView()->selectRowAtIndexPath({1, 0});
    auto members = top<WFIMGroupMembersViewController>();
    ASSERT_TRUE(members);
    EXPECT_EQ(members->title(), QStringLiteral("群成员"));
    EXPECT_EQ(members->schoolId(), 93);
    EXPECT_EQ(members->classId(), 3);
    ASSERT_TRUE(pumpUntil([&] { return members->tableView()->numberOfRowsInSection(0) == 2; }));
    EXPECT_TRUE(alerts_.contains(QStringLiteral("wait:正在获取数据")));

    members->segMemberType()->tapSegment(1);
    ASSERT_TRUE(pumpUntil([&] { return members->tableView()->numberOfSections() == 2; }));
    members->segMemberType()->tapSegment(0);
    members->segMemberType()->tapSegment(1);
    pavo::MainQueue::drain();
    EXPECT_EQ(transport_->count(QStringLiteral("/kindergarten/93/class/3/manager")), 1u);
    EXPECT_EQ(transport_->count(QStringLiteral("/kindergarten/93/relationship")), 1u);
    EXPECT_EQ(members->requestsMade(), 2);
    EXPECT_EQ(transport_->last(QStringLiteral("/kindergarten/93/relationship")).query(QStringLiteral("class_id")),
              QStringLiteral("3"));

    // Parents: grouped by child in reply order; only grandma (my child's other family member) can be called.
    ASSERT_EQ(members->relationshipGroupList().size(), 2);
    auto* table = members->tableView();
    struct Row {
        ui::IndexPath path;
        QString title;
        bool callable;
    } parents[] = {
        {{0, 0}, QStringLiteral("小宝贝儿妈妈"), false},  // the user
        {{0, 1}, QStringLiteral("小宝贝儿奶奶"), true},
        {{1, 0}, QStringLiteral("小明妈妈"), false},      // another family
    };
    for (const auto& r : parents) {
        auto* cell = cellAt<WFIMGroupTeacherTableViewCell>(table, r.path);
        ASSERT_TRUE(cell) << r.title.toStdString();
        EXPECT_EQ(cell->labTitle()->text(), r.title);
        EXPECT_EQ(!cell->btnCall()->isHidden(), r.callable) << r.title.toStdString();
    }
    auto* grandma = cellAt<WFIMGroupTeacherTableViewCell>(table, {0, 1});
    QTest::mouseClick(grandma->btnCall(), Qt::LeftButton);
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(opened_[0], QUrl(QStringLiteral("tel://13800000003")));
    EXPECT_EQ(alerts_.last(), QStringLiteral("拨打电话失败"));  // the desktop refuses

    // A parent row opens the private chat with the built id; the user's own row opens nothing.
    table->selectRowAtIndexPath({1, 0});
    auto opened = top<WFIMChatViewController>();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->targetId(), QStringLiteral("p_93_Some(2)_13800000002"));
    EXPECT_EQ(opened->title(), QStringLiteral("小明妈妈"));
    nav_->tapBack();
    table->selectRowAtIndexPath({0, 0});
    EXPECT_EQ(top<WFIMGroupMembersViewController>(), members);

    // Teachers: the one without a phone shows no call button; a row opens the teacher's chat.
    members->segMemberType()->tapSegment(0);
    pavo::MainQueue::drain();
    auto* wang = cellAt<WFIMGroupTeacherTableViewCell>(table, {0, 0});
    auto* li = cellAt<WFIMGroupTeacherTableViewCell>(table, {0, 1});
    ASSERT_TRUE(wang && li);
    EXPECT_EQ(wang->labTitle()->text(), QStringLiteral("王老师"));
    EXPECT_FALSE(wang->btnCall()->isHidden());
    EXPECT_TRUE(li->btnCall()->isHidden());
    table->selectRowAtIndexPath({0, 0});
    ASSERT_TRUE(top<WFIMChatViewController>());
    EXPECT_EQ(top<WFIMChatViewController>()->targetId(), QStringLiteral("t_93_Some(7)_t7"));
}

TEST_F(ChatScreensTest, MembersOfAnIdWithoutSchoolAndClassAreNotFetched) {
    for (const QString& id : {QStringLiteral("93"), QStringLiteral("93_3_1"), QStringLiteral("93_0")}) {
        auto members = std::make_shared<WFIMGroupMembersViewController>(services_);
        members->setTargetId(id);
        members->view();
        members->segMemberType()->tapSegment(1);
        pavo::MainQueue::drain();
        EXPECT_EQ(members->requestsMade(), 0) << id.toStdString();
    }
    EXPECT_TRUE(transport_->calls.empty());
}

TEST_F(ChatScreensTest, ClassPickerOpensTheMembersOfTheChosenClass) {
    relationships_ << relationship(93, 5, QStringLiteral("1"), QStringLiteral("c2"), QStringLiteral("大二班"));
    auto list = showList();
    list->onRightNaviItemClicked();
    auto* sheet = ui::ActionSheet::current();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), QStringLiteral("请选择一个班级"));
    EXPECT_EQ(sheet->buttonTitles(), (QStringList{QStringLiteral("大一班"), QStringLiteral("大二班"), QStringLiteral("取消")}));
    ASSERT_TRUE(sheet->tapButtonWithTitle(QStringLiteral("大二班")));
    auto members = top<WFIMGroupMembersViewController>();
    ASSERT_TRUE(members);
    EXPECT_EQ(members->targetId(), QStringLiteral("93_5"));
}

TEST_F(ChatScreensTest, PushRecordWaitsForTheListToLoadAndOpensNothing) {
    auto list = std::make_shared<WFIMChatListViewController>(services_, QList<int>{1, 6}, QList<int>{});
    auto info = WFIMNotificationUserInfo::instanceWithDictionary(QVariantMap{{"tId", "7"}, {"cType", 3}});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tId(), "7");
    list->openChat(info);
    EXPECT_EQ(list->openedChats(), 0);
    list->view();
    EXPECT_EQ(list->openedChats(), 0);  // handed over on the main queue
    pavo::MainQueue::drain();
    EXPECT_EQ(list->openedChats(), 1);
    list->openChat(info);  // loaded: at once
    EXPECT_EQ(list->openedChats(), 2);
    EXPECT_EQ(list->displayConversationTypeArray(), (QList<int>{1, 6}));
}

TEST(ChatIds, PrivateChatIdsAndTelephoneUrls) {
    EXPECT_EQ(csClassGroupId(12, 3), QStringLiteral("12_3"));
    EXPECT_EQ(csTeacherChatId(12, QVariant(7.0), QStringLiteral("wang")), QStringLiteral("t_12_Some(7)_wang"));
    EXPECT_EQ(csParentChatId(12, QVariant(42), QStringLiteral("138")), QStringLiteral("p_12_Some(42)_138"));
    struct Case {
        QString phone;
        QString url;  // empty: nothing to dial
    } cases[] = {
        {QStringLiteral(" 13800000001\n"), QStringLiteral("tel://13800000001")},
        {QStringLiteral("+86 138-0000-0001"), QStringLiteral("tel:+8613800000001")},
        {QStringLiteral("138;rm -rf"), QString()},
        {QStringLiteral("138?x=1"), QString()},
        {QStringLiteral("1+38"), QString()},
        {QStringLiteral("+"), QString()},
        {QStringLiteral("１３８"), QString()},  // full-width digits are not dialled
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        const QUrl url = csTelUrl(c.phone);
        EXPECT_EQ(url.isValid() ? url.toString() : QString(), c.url) << c.phone.toStdString();
    }
}

}  // namespace
