// The chat list, chat, chat settings and group members screens over the real
// messaging client, against the messaging peer in this process: the parent
// "p_93_Some(1)_13800000001" with one child in class 3 of school 93, a
// teacher and another parent of the class who post on command.
#include "pavo/chat/CSChatScreens.h"
#include "pavo/chat/WFChatViewSettingsViewController.h"
#include "pavo/chat/WFIMChatListViewController.h"
#include "pavo/chat/WFIMChatViewController.h"
#include "pavo/chat/WFIMGroupMembersViewController.h"

#include <pavo/appcore/CSScreenRoles.h>
#include <pavo/chatviews/CSPublicServiceConversationScreen.h>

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
#include <pavo/ui/ImageView.h>
#include <pavo/ui/testing/CannedNetwork.h>
#include <pavo/ui/Application.h>
#include <pavo/ui/PopupMenu.h>
#include <pavo/ui/Switch.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Window.h>

#include <QBuffer>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>
#include <qx/testing/peer_fixture.h>

#include <atomic>
#include <mutex>
#include <chrono>

namespace {

namespace pm = peers::messaging;

// The signed-in user's id, which is what configurePeer maps the token "tok-parent" to.
const QString kMe = QStringLiteral("p_93_Some(1)_13800000001");
const QString kTeacher = QStringLiteral("t_93_Some(7)_wang");
const QString kOtherParent = QStringLiteral("p_93_Some(2)_13800000002");
// Equal to the chat screen's system-admin id, so tapping this account's portrait opens nothing.
const QString kAdmin = QStringLiteral("im_system_admin");
// The class group of school 93 and class 3, in the "school_class" form that the members screen
// splits.
const QString kGroup = QStringLiteral("93_3");

// The cell of a row once the table has laid itself out.
template <class Cell>
Cell* cellAt(ui::TableView* table, ui::IndexPath path) {
    // Pending events are processed first so the table lays itself out before the cell is looked
    // up.
    QCoreApplication::processEvents();
    return static_cast<Cell*>(table->cellForRowAtIndexPath(path));
}

using qx::testing::pumpUntil;

// A one-colour PNG.
QByteArray solidPng(QColor colour) {
    // An 80×80 single-colour image, encoded as PNG in memory. A failed save is reported as a test
    // failure.
    QImage image(80, 80, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

// The colours at the centre and just inside the top-left corner of a picture as drawn.
struct Drawn {
    QColor centre, corner;
};
Drawn drawnAt(QWidget* view) {
    // Grabs the widget as drawn on screen. Pixel (1, 1) is inside the corner, where a round
    // picture leaves the background visible.
    const QImage image = view->grab().toImage();
    return {image.pixelColor(image.rect().center()), image.pixelColor(1, 1)};
}
// Waits until the picture shows `colour` in its centre; then its corner tells
// whether it is round.
bool showsRound(QWidget* view, QColor colour) {
    // Waiting for the centre colour keeps the corner check from running against the placeholder
    // while the picture is still loading.
    EXPECT_TRUE(pumpUntil([&] { return drawnAt(view).centre == colour; })) << "the picture was never shown";
    auto* image = qobject_cast<ui::ImageView*>(view);
    if (image) {
        // The radius must also equal half the shown width, which is what the members cell sets in
        // its resize handler.
        EXPECT_DOUBLE_EQ(image->cornerRadius(), image->width() / 2.0);
    }
    // True means round: the corner pixel shows something other than the picture's colour.
    return drawnAt(view).corner != colour;
}

// Builds a text message from `from`. It defaults to type 1 with no group; the tests pass type 3
// and the group id for group messages, and type 7 for the service account. The body is placed into
// the JSON as given, without escaping, so bodies here contain no quotes or backslashes.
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
    // Answers at once, with the known display name or else the id itself. A portrait is included
    // only when one was set for that id.
    void getUserInfoWithUserId(const QString& userId, const QString&,
                               std::function<void(std::shared_ptr<qx::QXUserInfo>)> completion) override {
        static const QHash<QString, QString> names = {
            {kTeacher, QStringLiteral("王老师")}, {kOtherParent, QStringLiteral("小明妈妈")}, {kAdmin, QStringLiteral("系统管理员")}};
        const QString portrait = portraits.value(userId);
        completion(std::make_shared<qx::QXUserInfo>(userId, names.value(userId, userId),
                                                    portrait.isEmpty() ? qx::OptString() : qx::OptString(portrait)));
    }
    // Portrait addresses by user id (none: no portrait).
    QHash<QString, QString> portraits;
    void getGroupInfoWithGroupId(const QString& groupId,
                                 std::function<void(std::shared_ptr<qx::QXGroup>)> completion) override {
        // Only kGroup gets the class name and the set picture. Any other group is named by its id
        // and has no picture.
        const bool known = groupId == kGroup;
        completion(std::make_shared<qx::QXGroup>(groupId, known ? QStringLiteral("大一班") : groupId,
                                                 known && !groupPortrait.isEmpty() ? qx::OptString(groupPortrait)
                                                                                   : std::nullopt));
    }
    // The class group's picture address (none: no picture).
    QString groupPortrait;
};

// Builds a relationship linking a parent of a school to a child in a class. The first test passes
// class 0 and an empty class name for a child without a class.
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

// Runs a messaging peer and the real client in this process. It then wires the chat screens'
// services to fields of the fixture, so each test can set the data the screens read and inspect
// what they did.
class ChatScreensTest : public qx::testing::MessagingPeerFixture {
protected:
    void configurePeer(pm::PeerSettings& settings) override {
        // The token maps to kMe, so signIn connects as that parent.
        settings.tokens = {{"tok-parent", kMe.toStdString()}};
        // The customer-service account, with a menu.
        pm::PeerAccount service;
        // A public-service account whose extra JSON holds an introduction and a two-item menu. The
        // stored-account test expects those two menu buttons after subscribing.
        service.type = "mc";
        service.id = "KEFU145201000000001";
        service.name = "客服";
        service.extra = R"({"introduction":"家园客服","menu":[{"id":"21","name":"入园咨询","type":2},)"
                        R"({"id":"22","name":"常见问题","type":1,"url":"https://example.org/faq"}]})";
        settings.accounts.push_back(service);
    }
    void SetUp() override {
        startPeerAndClient();
        // Stops early if the peer or client failed to start, leaving the rest of the fixture
        // unset.
        if (HasFatalFailure()) return;
        client_->init(QStringLiteral("app1"));
        kit_ = std::make_shared<CSChatViewsKit>(client_);
        kit_->install();
        kit_->setUserInfoDataSource(&directory_);
        kit_->setGroupInfoDataSource(&directory_);

        transport_ = std::make_shared<pavo::testing::FakeTransport>();
        // An HTTP client over a fake transport, so the members screen's requests get canned
        // replies and are counted per path.
        rest_ = pavo::testing::makeClient(transport_);
        // One relationship by default: parent 1 with child c1 in class 3 of school 93. This gives
        // the single class-group row.
        relationships_ = {relationship(93, 3, QStringLiteral("1"), QStringLiteral("c1"), QStringLiteral("大一班"))};
        services_.kit = kit_;
        services_.httpClient = [this] { return rest_.get(); };
        services_.relationships = [this] { return relationships_; };
        services_.currentRelationship = [this] { return relationships_.value(0); };
        // The school name carries surrounding spaces and a newline. The settings test expects them
        // trimmed.
        services_.schoolName = [] { return QStringLiteral("  阳光幼儿园 \n"); };
        services_.groupChatAllowed = [this] { return groupChat_; };
        services_.groupDisturb = [this](const QString& id) { return disturb_.value(id); };
        services_.setGroupDisturb = [this](const QString& id, bool on) { disturb_[id] = on; };
        // Alerts, waiting alerts and hides all go into one list in order. Waiting alerts are
        // prefixed "wait:" and hides are logged as "hide".
        services_.alert = [this](const QString& t) { alerts_ << t; };
        services_.waitingAlert = [this](const QString& t) { alerts_ << QStringLiteral("wait:") + t; };
        services_.hideAlert = [this] { alerts_ << QStringLiteral("hide"); };
        // Records each URL and reports that it was not opened, as on a desktop. The call button
        // then shows its failure alert.
        services_.openURL = [this](const QUrl& url) {
            opened_ << url;
            return false;
        };
        // The "IM" storyboard is registered with this fixture's services, so every screen
        // instantiated from it shares them.
        ui::Storyboard::registerTable(QStringLiteral("IM"), [this](ui::Storyboard& sb) { registerChatScreens(sb, services_); });
        // Portraits load through the canned network, which also records every address asked of it.
        ui::ImageView::setNetwork(&pictures_);
    }

    // Teardown dismisses any open sheet or alert, then drops the window and navigation stack and
    // calls stopCore. It then resets the services, so their lambdas no longer capture the fixture,
    // followed by the kit and the peer. Last, it clears the global storyboard table and image
    // network set in SetUp.
    void TearDown() override {
        if (auto* sheet = ui::ActionSheet::current()) sheet->dismiss();
        if (auto* alert = ui::AlertView::current()) alert->dismiss();
        window_.reset();
        nav_.reset();
        stopCore();
        services_ = {};
        kit_.reset();
        stopPeerAndClient();
        ui::Storyboard::clearTables();
        ui::ImageView::setNetwork(nullptr);
    }

    // A one-colour picture served at a web address, as portraits are.
    QString solidPicture(const QString& name, QColor colour) {
        const QUrl url(QStringLiteral("https://pictures.test/%1-%2.png").arg(name, colour.name().mid(1)));
        pictures_.bodies.insert(url, solidPng(colour));
        return url.toString();
    }

    void signIn() {
        // Atomic because the connect callback sets it while the pump loop reads it.
        std::atomic<bool> connected{false};
        client_->connectWithToken(QStringLiteral("tok-parent"), [&](const QString&) { connected = true; }, [](int) {},
                                  [] {});
        // Waits for both the success callback and the connected status, then checks that the kit
        // sees the user as kMe.
        ASSERT_TRUE(pumpUntil([&] { return connected && client_->getConnectionStatus() == qx::ConnectionStatus_Connected; }));
        ASSERT_EQ(kit_->currentUserId(), kMe);
    }

    // Shows `root` in a navigation controller in a window.
    template <class T>
    std::shared_ptr<T> show(std::shared_ptr<T> root) {
        // Each call replaces the window and navigation controller, dropping any earlier screen
        // stack.
        window_ = std::make_unique<ui::Window>();
        nav_ = std::make_shared<ui::NavigationController>(root);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        QCoreApplication::processEvents();
        return root;
    }
    std::shared_ptr<WFIMChatListViewController> showList() {
        // The list shows conversation types 1, 2, 3 and 6.
        return show(std::make_shared<WFIMChatListViewController>(services_, QList<int>{1, 2, 3, 6}, QList<int>{}));
    }
    template <class T>
    std::shared_ptr<T> top() const {
        // Returns null when the top screen is not a T.
        return std::dynamic_pointer_cast<T>(nav_->topViewController());
    }
    // Returns the list model row for a target id, or null.
    static CSConversationModelPtr rowOf(const WFIMChatListViewController& list, const QString& target) {
        for (const auto& row : list.conversationListDataSource())
            if (row->targetId == target) return row;
        return nullptr;
    }
    // Finds the visible cell for a target by its index in the list data. Events are processed
    // first so the table is laid out.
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
    ui::testing::CannedNetwork pictures_;
    std::shared_ptr<pavo::testing::FakeTransport> transport_;
    std::shared_ptr<WFHttpClient> rest_;
    // State the services read (relationships_, groupChat_, disturb_) and state they record into
    // (alerts_, opened_), all reset for each test.
    QList<std::shared_ptr<CSPavoRelationshipInfo>> relationships_;
    bool groupChat_ = true;
    QHash<QString, bool> disturb_;
    QStringList alerts_;
    QList<QUrl> opened_;
    CSChatScreenServices services_;
    std::unique_ptr<ui::Window> window_;
    std::shared_ptr<ui::NavigationController> nav_;
};

// A class from the user's relationships shows as a group row before any message exists, with
// last-message id -1 and an invitation text. The first group message then fills that same row
// instead of adding one, and selecting the row opens the group chat.
TEST_F(ChatScreensTest, ClassGroupRowInvitesToChatUntilAMessageExists) {
    // A second child without a class adds no row.
    relationships_ << relationship(93, 0, QStringLiteral("1"), QStringLiteral("c2"), QString());
    signIn();
    auto list = showList();
    EXPECT_EQ(list->title(), QStringLiteral("会话列表"));
    // A single row: the class-less second child adds none.
    ASSERT_EQ(list->conversationListDataSource().size(), 1u);
    auto row = rowOf(*list, kGroup);
    ASSERT_TRUE(row);
    // Type 3 is the group conversation type in these tests.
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
    // The chat loads the one stored group message.
    ASSERT_EQ(chat->conversationDataRepository().size(), 1u);
    EXPECT_EQ(csTextOf(chat->conversationDataRepository()[0]->content), QStringLiteral("早上好"));
}

// With group chat off, a stored group message gives no row. Refreshing the list leaves the group's
// unread count at zero, while the private chat keeps its count of 1.
TEST_F(ChatScreensTest, WithoutGroupChatGroupsAreHiddenAndNeverCountAsUnread) {
    groupChat_ = false;
    signIn();
    peer_->deliver(kMe.toStdString(), text(kTeacher, "班级通知", 3, kGroup));
    peer_->deliver(kMe.toStdString(), text(kTeacher, "hello"));
    auto list = showList();
    ASSERT_TRUE(pumpUntil([&] { return rowOf(*list, kTeacher) != nullptr; }));
    EXPECT_FALSE(rowOf(*list, kGroup));  // neither the stored group nor a placeholder
    EXPECT_EQ(list->conversationListDataSource().size(), 1u);
    // Waits until the group message is stored, so the zero unread count below is not just an early
    // read.
    ASSERT_TRUE(pumpUntil([&] { return client_->getMessageCount(3, kGroup) == 1; }));
    list->refreshConversationTableViewIfNeeded();
    EXPECT_EQ(client_->getUnreadCount(3, kGroup), 0);
    EXPECT_EQ(client_->getUnreadCount(1, kTeacher), 1);
}

// Sending from the input bar clears the bar, adds one outgoing message at once, and marks it sent
// once the peer acknowledges it. Blank text adds nothing. Going back, the list row shows the sent
// text under the teacher's name.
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
    // The status moves to sent only after the peer's acknowledgement, hence the wait.
    ASSERT_TRUE(pumpUntil([&] { return sent->sentStatus == qx::SentStatus_SENT; }));
    auto* cell = cellAt<CSMessageCell>(chat->conversationMessageCollectionView(), {0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->contentLabel()->text(), QStringLiteral("老师您好"));
    // The status label is hidden once the message is sent.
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

// Two incoming texts show as a count of 2 on the row. Opening the chat clears the count, a message
// arriving while the chat is in view stays read, and the list shows no badge after going back.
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

    // The group row from the default relationship is also listed, and the order is not fixed, so
    // the teacher's index is looked up.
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

// Tapping the teacher's portrait in a group opens a private chat titled with the teacher's name.
// The cases that follow check each rule of didTapCellPortrait.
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
    // Each case starts from the root with a fresh screen for target "g"; the screen is no longer
    // on top only if a chat was pushed. Types 2, 3 and 4 open for another parent. Type 1, and the
    // user, the admin or an empty id, open nothing.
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
    // Sets the group as not blocked on the server, and the callback reports status 1.
    client_->setConversationNotificationStatus(3, kGroup, false, [&](int s) { unblocked = s; }, [](int) {});
    ASSERT_TRUE(pumpUntil([&] { return unblocked != -100; }));
    EXPECT_EQ(unblocked, 1);
    // The stored flag disagrees with the server on purpose, so the two stages of the switch can be
    // told apart.
    disturb_[kGroup] = true;

    auto chat = show(std::make_shared<WFIMChatViewController>(services_, 3, kGroup));
    chat->onRightNaviItemClicked();
    auto settings = top<WFChatViewSettingsViewController>();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->targetId(), kGroup);
    EXPECT_EQ(settings->labSchoolName()->text(), QStringLiteral("阳光幼儿园"));
    EXPECT_EQ(settings->labClassName()->text(), QStringLiteral("大一班"));
    // The control is a switch (its row shows no check box).
    EXPECT_EQ(settings->view()->findChild<ui::Switch*>(QStringLiteral("switchDistribu")), settings->switchDistribu());
    EXPECT_FALSE(settings->view()->findChild<QCheckBox*>());
    EXPECT_TRUE(settings->switchDistribu()->isChecked());  // the stored flag first
    ASSERT_TRUE(pumpUntil([&] { return !settings->switchDistribu()->isChecked(); }));  // then the server's

    // Switching on stores the flag and blocks the group on the server.
    QTest::mouseClick(settings->switchDistribu(), Qt::LeftButton);
    EXPECT_TRUE(disturb_.value(kGroup));
    // Held by a shared pointer so a callback arriving after this step still writes to live memory.
    auto status = std::make_shared<std::atomic<int>>(-100);
    // Asks the server again on each round, draining the main queue so the reply is delivered,
    // until it reports status 0.
    ASSERT_TRUE(pumpUntil([&] {
        client_->getConversationNotificationStatus(3, kGroup, [status](int s) { *status = s; }, [](int) {});
        pavo::MainQueue::drain();
        return *status == 0;
    }));
}

// Confirming the clear in the settings alert empties both the stored and the shown messages and
// logs the success alert. The chat is still empty after going back.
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

    // Row 3 of section 0 is the settings row that asks to clear the messages.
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

TEST_F(ChatScreensTest, ClearingThatTheStoreRefusesSaysSoAndKeepsTheChat) {
    // Not signed in: the client has no store open, so nothing can be cleared.
    auto chat = show(std::make_shared<WFIMChatViewController>(services_, 3, kGroup));
    // This message exists only in the screen's list, not in any store, so clearing fails in the
    // store while this message must stay in view.
    auto kept = std::make_shared<qx::QXMessage>(3, kGroup, qx::MessageDirection_RECEIVE, 1,
                                                qx::QXTextMessage::messageWithContent(QStringLiteral("一")));
    chat->conversationDataRepository().push_back(kept);
    chat->onRightNaviItemClicked();
    auto settings = top<WFChatViewSettingsViewController>();
    ASSERT_TRUE(settings);
    settings->tableView()->selectRowAtIndexPath({0, 3});
    ASSERT_TRUE(ui::AlertView::current());
    ASSERT_TRUE(ui::AlertView::current()->tapButtonWithTitle(QStringLiteral("确定")));
    ASSERT_TRUE(pumpUntil([&] { return alerts_.contains(QStringLiteral("清除失败")); }));
    EXPECT_FALSE(alerts_.contains(QStringLiteral("清除成功")));
    nav_->tapBack();
    ASSERT_EQ(chat->conversationDataRepository().size(), 1u);
    // The very same object is still there, not a reloaded copy.
    EXPECT_EQ(chat->conversationDataRepository()[0], kept);
}

// In a group chat, the sender's name sits above the bubble and to the right of the portrait, and
// the portrait is drawn round.
TEST_F(ChatScreensTest, GroupChatShowsNamesAboveBubblesAndTheSendersRoundPortraits) {
    directory_.portraits[kTeacher] = solidPicture(QStringLiteral("teacher"), Qt::red);
    signIn();
    peer_->deliver(kMe.toStdString(), text(kTeacher, "大家好，明天九点开会", 3, kGroup));
    ASSERT_TRUE(pumpUntil([&] { return client_->getMessageCount(3, kGroup) == 1; }));
    auto chat = show(std::make_shared<WFIMChatViewController>(services_, 3, kGroup));
    auto* cell = cellAt<CSMessageCell>(chat->conversationMessageCollectionView(), {0, 0});
    ASSERT_TRUE(cell);
    const QRect name = cell->nicknameLabel()->geometry();
    const QRect portrait = cell->portraitButton()->geometry();
    EXPECT_EQ(cell->nicknameLabel()->text(), QStringLiteral("王老师"));
    EXPECT_LT(name.bottom(), cell->bubbleRect().top());
    EXPECT_GT(name.left(), portrait.right());
    // The teacher's portrait is the red picture set in the directory.
    EXPECT_TRUE(showsRound(cell->portraitImageView(), Qt::red));
}

// A portrait in the chat list loads from its web address and is drawn round.
TEST_F(ChatScreensTest, ChatListPortraitsAreLoadedRound) {
    directory_.portraits[kTeacher] = solidPicture(QStringLiteral("teacher"), Qt::blue);
    signIn();
    peer_->deliver(kMe.toStdString(), text(kTeacher, "您好"));
    auto list = showList();
    ASSERT_TRUE(pumpUntil([&] { return rowOf(*list, kTeacher) != nullptr; }));
    auto* cell = cellOf(*list, kTeacher);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(showsRound(cell->portraitImageView(), Qt::blue));
}

// The class group's picture is the app's own: a file of its bundle folder
// that the chat data source names. The list row and the chat settings show
// it. People's portraits are the text of the service's records and load from
// the web only: a file address there is never read.
TEST_F(ChatScreensTest, TheGroupPictureIsTheAppsOwnFileAndPortraitsAreNot) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Writes a single-colour image into the temporary folder and returns its file address.
    auto picture = [&](const QString& name, QColor colour) {
        QImage image(80, 80, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path));
        return QUrl::fromLocalFile(path).toString();
    };
    directory_.groupPortrait = picture(QStringLiteral("v2-im-group@2x.png"), Qt::green);
    directory_.portraits[kTeacher] = picture(QStringLiteral("portrait.png"), Qt::red);
    signIn();
    peer_->deliver(kMe.toStdString(), text(kTeacher, "您好"));
    auto list = showList();
    ASSERT_TRUE(pumpUntil([&] { return rowOf(*list, kTeacher) != nullptr; }));
    auto* group = cellOf(*list, kGroup);
    ASSERT_TRUE(group);
    // The group row draws the green file named by the data source.
    EXPECT_TRUE(pumpUntil([&] { return drawnAt(group->portraitImageView()).centre == QColor(Qt::green); }));
    auto* teacher = cellOf(*list, kTeacher);
    ASSERT_TRUE(teacher);
    // Gives any load a fixed number of event rounds. The teacher's file address must still leave
    // the default portrait afterwards.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(teacher->portraitImageView()->image().toImage() == CSChatViewsKit::defaultPortrait().toImage());

    list.reset();  // goes with its window
    auto chat = show(std::make_shared<WFIMChatViewController>(services_, 3, kGroup));
    chat->onRightNaviItemClicked();
    auto settings = top<WFChatViewSettingsViewController>();
    ASSERT_TRUE(settings);
    // The settings screen shows the same group file.
    EXPECT_TRUE(pumpUntil([&] { return drawnAt(settings->imgIcon()).centre == QColor(Qt::green); }));
    // Nothing was asked of the network, for the group's file or the portrait's.
    EXPECT_TRUE(pictures_.asked.isEmpty()) << pictures_.asked.first().toString().toStdString();
}

// What the client sent to the service, as the peer saw it.
class SentLog {
public:
    // Registers as the peer's message observer and records each sent message with its target under
    // a lock, since the test's reads may overlap the peer's calls. The destructor unregisters, so
    // no call reaches a destroyed log.
    explicit SentLog(pm::MessagingPeer& peer) : peer_(peer) {
        peer_.set_message_observer([this](const std::string& target, const pm::PeerMessage& m) {
            std::lock_guard<std::mutex> guard(lock_);
            sent_.push_back({target, m});
        });
    }
    ~SentLog() { peer_.set_message_observer(nullptr); }
    // The commands sent to `target` as "cmd data" (type 7 conversations).
    QStringList commands(const std::string& target) const {
        QStringList out;
        for (const QString& json : contents(target, "QX:PSCmd", 7)) {
            const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
            out << (o.value(QStringLiteral("cmd")).toString() + QLatin1Char(' ') + o.value(QStringLiteral("data")).toString())
                       .trimmed();
        }
        return out;
    }
    // The contents of the messages of one class sent to `target`, in order.
    QStringList contents(const std::string& target, const std::string& classname, int type) const {
        std::lock_guard<std::mutex> guard(lock_);
        QStringList out;
        for (const auto& [to, m] : sent_)
            if (to == target && m.classname == classname && m.type == type) out << QString::fromStdString(m.content);
        return out;
    }

private:
    pm::MessagingPeer& peer_;
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, pm::PeerMessage>> sent_;
};

// The public-service account set up in configurePeer.
const QString kService = QStringLiteral("KEFU145201000000001");

// The "IM" file's public-service chat, opened as the settings open it.
std::shared_ptr<CSPublicServiceConversationScreen> openServiceChat(const QString& target) {
    // Returns null when the "IM" storyboard is missing or the instantiated screen lacks the
    // public-service role.
    auto im = ui::Storyboard::storyboardWithName(QStringLiteral("IM"));
    auto screen = im ? im->instantiateViewControllerWithIdentifier(
                           QString::fromLatin1(CSPublicServiceChatRole::kPublicServiceChatIdentifier))
                     : nullptr;
    auto* role = dynamic_cast<CSPublicServiceChatRole*>(screen.get());
    if (!role) return nullptr;
    // Type 7 is the public-service conversation type in these tests.
    role->setPublicServiceConversation(7, target);
    screen->setTitle(QStringLiteral("客服"));
    return std::dynamic_pointer_cast<CSPublicServiceConversationScreen>(screen);
}

// Builds a menu item. idOrUrl becomes the id for Click and the url for View, and children are kept
// only for SubMenu.
qx::MenuItemPtr menuItem(const QString& name, std::uint64_t type, const QString& idOrUrl,
                         std::vector<qx::MenuItemPtr> children = {}) {
    auto item = std::make_shared<qx::QXPublicServiceMenuItem>();
    item->name = name;
    item->type = type;
    if (type == qx::QXPublicServiceMenuItem::Click) item->id = idOrUrl;
    if (type == qx::QXPublicServiceMenuItem::View) item->url = idOrUrl;
    if (type == qx::QXPublicServiceMenuItem::SubMenu) item->subMenuItems = std::move(children);
    return item;
}

// Opening the service chat sends one "entry" command, and with no stored profile the input bar
// shows instead of a menu. A sent text reaches the peer as a type-7 text and is the only message
// in the chat, and the service's reply adds a second.
TEST_F(ChatScreensTest, CustomerServiceChatGreetsTheAccountAndChatsWithoutAMenu) {
    signIn();
    SentLog sent(*peer_);
    auto chat = openServiceChat(kService);
    ASSERT_TRUE(chat);
    show(chat);
    EXPECT_EQ(chat->conversationType(), 7);
    EXPECT_EQ(chat->targetId(), kService);
    EXPECT_EQ(chat->title(), QStringLiteral("客服"));
    // Opening tells the account.
    ASSERT_TRUE(pumpUntil([&] { return sent.commands(kService.toStdString()).size() == 1; }));
    EXPECT_EQ(sent.commands(kService.toStdString()), QStringList{QStringLiteral("entry")});
    // No stored account, no menu: the input bar.
    EXPECT_FALSE(chat->publicServiceProfile());
    EXPECT_TRUE(chat->menuBar()->isHidden());
    EXPECT_TRUE(chat->menuSwitchButton()->isHidden());
    EXPECT_FALSE(chat->inputTextView()->isHidden());

    chat->inputTextView()->setText(QStringLiteral("请问怎么绑定接送卡？"));
    QTest::mouseClick(chat->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return sent.contents(kService.toStdString(), "QX:TxtMsg", 7).size() == 1; }));
    // Only the text is a message of the conversation; the command is not.
    ASSERT_EQ(chat->conversationDataRepository().size(), 1u);
    EXPECT_EQ(csTextOf(chat->conversationDataRepository()[0]->content), QStringLiteral("请问怎么绑定接送卡？"));
    EXPECT_EQ(client_->getMessageCount(7, kService), 1);

    // The service's answer shows in the chat.
    pm::PeerMessage answer = text(kService, "您好，请在设置里选择绑定接送卡。", 7);
    peer_->deliver(kMe.toStdString(), answer);
    ASSERT_TRUE(pumpUntil([&] { return chat->conversationDataRepository().size() == 2; }));
}

TEST_F(ChatScreensTest, PublicServiceMenuSendsCommandsOpensLinksAndSubMenus) {
    signIn();
    SentLog sent(*peer_);
    QList<QUrl> opened;
    // Captures the URLs the app hands to the system and reports success; the hook is cleared at
    // the end of the test.
    ui::Application::shared().setOpenURLHook([&](const QUrl& url) {
        opened << url;
        return true;
    });
    auto chat = openServiceChat(kService);
    ASSERT_TRUE(chat);
    show(chat);
    auto profile = std::make_shared<qx::QXPublicServiceProfile>();
    profile->publicServiceId = kService;
    profile->name = QStringLiteral("客服");
    profile->menu = std::make_shared<qx::QXPublicServiceMenu>();
    profile->menu->menuItems = {
        menuItem(QStringLiteral("课程"), qx::QXPublicServiceMenuItem::Click, QStringLiteral("12")),
        menuItem(QStringLiteral("官网"), qx::QXPublicServiceMenuItem::View, QStringLiteral("https://example.org/a")),
        menuItem(QStringLiteral("更多"), qx::QXPublicServiceMenuItem::SubMenu, QString(),
                 {menuItem(QStringLiteral("联系"), qx::QXPublicServiceMenuItem::Click, QStringLiteral("13")),
                  menuItem(QStringLiteral("脚本"), qx::QXPublicServiceMenuItem::View, QStringLiteral("file:///etc/passwd")),
                  menuItem(QStringLiteral("其他"), qx::QXPublicServiceMenuItem::SubMenu, QString(),
                           {menuItem(QStringLiteral("关于"), qx::QXPublicServiceMenuItem::Click, QStringLiteral("14"))})}),
    };
    // The profile is set after the screen is shown, so the menu must appear on the live screen and
    // replace the input bar.
    chat->setPublicServiceProfile(profile);
    // The menu replaces the input bar.
    ASSERT_EQ(chat->menuButtons().size(), 3);
    EXPECT_FALSE(chat->menuBar()->isHidden());
    EXPECT_TRUE(chat->inputTextView()->isVisibleTo(chat->view()) == false);
    EXPECT_EQ(chat->menuButtons()[0]->text(), QStringLiteral("课程"));
    // Only the end of the sub-menu button's text is checked.
    EXPECT_TRUE(chat->menuButtons()[2]->text().endsWith(QStringLiteral("更多")));

    const std::string to = kService.toStdString();
    auto commands = [&] { return sent.commands(to); };
    // The entry command comes first, so menu commands start at index 1.
    ASSERT_TRUE(pumpUntil([&] { return commands().size() == 1; }));  // "entry"
    QTest::mouseClick(chat->menuButtons()[0], Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return commands().size() == 2; }));
    EXPECT_EQ(commands()[1], QStringLiteral("CLICK 12"));

    // A link: the system shows the page (no web screen in this build), the account hears of it.
    QTest::mouseClick(chat->menuButtons()[1], Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return commands().size() == 3; }));
    EXPECT_EQ(commands()[2], QStringLiteral("VIEW https://example.org/a"));
    // The hook saw exactly this web link.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/a"))}));

    // A sub-menu lists its items; picking one sends its command.
    QTest::mouseClick(chat->menuButtons()[2], Qt::LeftButton);
    auto* popup = ui::PopupMenu::current();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->itemTitles(), (QStringList{QStringLiteral("联系"), QStringLiteral("脚本"), QStringLiteral("其他")}));
    ASSERT_TRUE(popup->selectItemWithTitle(QStringLiteral("联系")));
    ASSERT_TRUE(pumpUntil([&] { return commands().size() == 4; }));
    EXPECT_EQ(commands()[3], QStringLiteral("CLICK 13"));
    // A link that is not a web address is never handed to the system.
    QTest::mouseClick(chat->menuButtons()[2], Qt::LeftButton);
    ASSERT_TRUE(ui::PopupMenu::current());
    ASSERT_TRUE(ui::PopupMenu::current()->selectItemWithTitle(QStringLiteral("脚本")));
    ASSERT_TRUE(pumpUntil([&] { return commands().size() == 5; }));
    // The file link still sends its VIEW command, but the hook has still seen only the first link.
    EXPECT_EQ(opened.size(), 1);
    // A sub-menu inside a sub-menu opens its own pop-up.
    QTest::mouseClick(chat->menuButtons()[2], Qt::LeftButton);
    ASSERT_TRUE(ui::PopupMenu::current()->selectItemWithTitle(QStringLiteral("其他")));
    ASSERT_TRUE(pumpUntil([&] {
        auto* nested = ui::PopupMenu::current();
        return nested && nested->itemTitles() == QStringList{QStringLiteral("关于")};
    }));
    ASSERT_TRUE(ui::PopupMenu::current()->selectItemWithTitle(QStringLiteral("关于")));
    ASSERT_TRUE(pumpUntil([&] { return commands().size() == 6; }));
    EXPECT_EQ(commands()[5], QStringLiteral("CLICK 14"));
    // Six commands were sent and none of them became a message of the conversation.
    EXPECT_TRUE(chat->conversationDataRepository().empty());  // commands are not messages

    // The keyboard button brings the input bar back, the menu button the menu.
    QTest::mouseClick(chat->keyboardButton(), Qt::LeftButton);
    EXPECT_TRUE(chat->menuBar()->isHidden());
    EXPECT_TRUE(chat->inputTextView()->isVisibleTo(chat->view()));
    EXPECT_TRUE(chat->menuSwitchButton()->isVisibleTo(chat->view()));
    QTest::mouseClick(chat->menuSwitchButton(), Qt::LeftButton);
    EXPECT_FALSE(chat->menuBar()->isHidden());
    ui::Application::shared().setOpenURLHook({});
}

// After subscribing, the stored account's profile supplies the menu from configurePeer: two
// buttons, the first being that menu's first item.
TEST_F(ChatScreensTest, PublicServiceChatShowsTheMenuOfTheStoredAccount) {
    signIn();
    std::atomic<int> followed{0};
    client_->subscribePublicService(7, kService, [&] { followed = 1; }, [&](int) { followed = -1; });
    ASSERT_TRUE(pumpUntil([&] { return followed != 0; }));
    ASSERT_EQ(followed, 1);
    auto chat = openServiceChat(kService);
    ASSERT_TRUE(chat);
    show(chat);
    ASSERT_TRUE(chat->publicServiceProfile());
    ASSERT_EQ(chat->menuButtons().size(), 2);
    EXPECT_EQ(chat->menuButtons()[0]->text(), QStringLiteral("入园咨询"));
    EXPECT_FALSE(chat->menuBar()->isHidden());
}

// A teacher record as the members endpoint returns it. The login name is "t" plus the uid, so uid
// 7 gives "t7", which ends the teacher chat id checked at the end of the members test.
QVariantMap teacherJson(int uid, const QString& name, const QString& phone, const QString& portrait = {}) {
    return {{"uid", uid}, {"name", name}, {"phone", phone}, {"login_name", QStringLiteral("t%1").arg(uid)},
            {"school_id", 93}, {"portrait", portrait}};
}

// A relationship record. parent_id is the parent's id as text, which the members screen compares
// with the user's parent id.
QVariantMap relationshipJson(int id, int parentId, const QString& parentPhone, const QString& childId,
                             const QString& nick, const QString& relation) {
    return {{"id", id},
            {"relationship", relation},
            {"parent", QVariantMap{{"id", parentId}, {"parent_id", QString::number(parentId)}, {"phone", parentPhone},
                                   {"school_id", 93}}},
            {"child", QVariantMap{{"child_id", childId}, {"nick", nick}, {"class_id", 3}, {"school_id", 93}}}};
}

// Walks from the group settings to the members screen. Each list is fetched once however often the
// segments switch, parents are grouped by child in reply order, only the other family member of
// the user's child can be called, and rows open private chats.
TEST_F(ChatScreensTest, MembersScreenFetchesEachListOnceAndDialsOnlyWhomItMay) {
    const QString wangPortrait = solidPicture(QStringLiteral("wang"), Qt::green);
    // Canned replies are keyed by path. School 93 and class 3 come from kGroup.
    transport_->cannedReply(QStringLiteral("/kindergarten/93/class/3/manager"),
                            QVariantList{teacherJson(7, QStringLiteral("王"), QStringLiteral("13900000007"), wangPortrait),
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
    // Row 0 of section 1 in the settings opens the members screen.
    settings->tableView()->selectRowAtIndexPath({1, 0});
    auto members = top<WFIMGroupMembersViewController>();
    ASSERT_TRUE(members);
    EXPECT_EQ(members->title(), QStringLiteral("群成员"));
    EXPECT_EQ(members->schoolId(), 93);
    EXPECT_EQ(members->classId(), 3);
    // Two teacher rows appear once the reply is in, after the waiting alert.
    ASSERT_TRUE(pumpUntil([&] { return members->tableView()->numberOfRowsInSection(0) == 2; }));
    EXPECT_TRUE(alerts_.contains(QStringLiteral("wait:正在获取数据")));

    members->segMemberType()->tapSegment(1);
    ASSERT_TRUE(pumpUntil([&] { return members->tableView()->numberOfSections() == 2; }));
    // Switching back and forth is served from the kept lists: each path is requested once, and
    // requestsMade is 2.
    members->segMemberType()->tapSegment(0);
    members->segMemberType()->tapSegment(1);
    pavo::MainQueue::drain();
    EXPECT_EQ(transport_->count(QStringLiteral("/kindergarten/93/class/3/manager")), 1u);
    EXPECT_EQ(transport_->count(QStringLiteral("/kindergarten/93/relationship")), 1u);
    EXPECT_EQ(members->requestsMade(), 2);
    // The class id travels as a query parameter.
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
        // The call button is shown only on the grandma row.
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
    // The user's own row builds csParentChatId(93, 1, "13800000001"), which equals kMe. Nothing is
    // pushed, and the members screen stays on top.
    table->selectRowAtIndexPath({0, 0});
    EXPECT_EQ(top<WFIMGroupMembersViewController>(), members);

    // Teachers: the one without a phone shows no call button; a row opens the teacher's chat.
    members->segMemberType()->tapSegment(0);
    // Lets the posted table reload run after switching back to teachers.
    pavo::MainQueue::drain();
    auto* wang = cellAt<WFIMGroupTeacherTableViewCell>(table, {0, 0});
    auto* li = cellAt<WFIMGroupTeacherTableViewCell>(table, {0, 1});
    ASSERT_TRUE(wang && li);
    EXPECT_EQ(wang->labTitle()->text(), QStringLiteral("王老师"));
    // Wang's web portrait is green and drawn round.
    EXPECT_TRUE(showsRound(wang->imgIcon(), Qt::green));
    EXPECT_FALSE(wang->btnCall()->isHidden());
    EXPECT_TRUE(li->btnCall()->isHidden());
    table->selectRowAtIndexPath({0, 0});
    ASSERT_TRUE(top<WFIMChatViewController>());
    // School 93, uid 7 and login name t7 build this id.
    EXPECT_EQ(top<WFIMChatViewController>()->targetId(), QStringLiteral("t_93_Some(7)_t7"));
}

// Ids without exactly two positive parts lead to no request on either segment.
TEST_F(ChatScreensTest, MembersOfAnIdWithoutSchoolAndClassAreNotFetched) {
    // "93" and "93_3_1" fail the two-part split. "93_0" parses, but class 0 fails the positive
    // check.
    for (const QString& id : {QStringLiteral("93"), QStringLiteral("93_3_1"), QStringLiteral("93_0")}) {
        auto members = std::make_shared<WFIMGroupMembersViewController>(services_);
        members->setTargetId(id);
        // Touching the view loads it, which runs viewDidLoad and its first reloadData.
        members->view();
        members->segMemberType()->tapSegment(1);
        pavo::MainQueue::drain();
        EXPECT_EQ(members->requestsMade(), 0) << id.toStdString();
    }
    // Nothing reached the fake transport at all.
    EXPECT_TRUE(transport_->calls.empty());
}

// With two classes, the list's right button offers a sheet of class names plus a cancel button.
// Choosing a class opens the members screen for that class's group id.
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
    // School 93 and class 5 give "93_5".
    EXPECT_EQ(members->targetId(), QStringLiteral("93_5"));
}

// A push record handed in before the list has loaded is held. Loading the view passes it on
// through the main queue, and once the list is loaded a second record is counted at once.
TEST_F(ChatScreensTest, PushRecordWaitsForTheListToLoadAndOpensNothing) {
    auto list = std::make_shared<WFIMChatListViewController>(services_, QList<int>{1, 6}, QList<int>{});
    auto info = WFIMNotificationUserInfo::instanceWithDictionary(QVariantMap{{"tId", "7"}, {"cType", 3}});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tId(), "7");
    list->openChat(info);
    EXPECT_EQ(list->openedChats(), 0);
    list->view();
    // Nothing is counted until the main queue is drained.
    EXPECT_EQ(list->openedChats(), 0);  // handed over on the main queue
    pavo::MainQueue::drain();
    EXPECT_EQ(list->openedChats(), 1);
    list->openChat(info);  // loaded: at once
    EXPECT_EQ(list->openedChats(), 2);
    EXPECT_EQ(list->displayConversationTypeArray(), (QList<int>{1, 6}));
}

// Checks the id builders and which phone strings become telephone addresses.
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
