/*
 * Shows the group's chat settings as a fixed table of five hand-made cells, which reloadData fills
 * from the services and the messaging client. loadView makes the table and the cells, viewDidLoad
 * wires the table to this screen and fills the cells, and the data source maps index paths onto
 * them. The do-not-disturb switch writes both the local setting and the client's notification
 * status. Clearing runs in the background and then reports back on the main queue to the alert,
 * the chat views and the delegate.
 */
#include "pavo/chat/WFChatViewSettingsViewController.h"

#include "pavo/chat/WFIMGroupMembersViewController.h"

#include <pavo/foundation/MainQueue.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Theme.h>

#include <QHBoxLayout>

namespace {
// Tag set on the clear-messages confirmation alert.
constexpr int kClearAlertTag = 1011;

// Makes one row with the title at the left, a stretch, then the optional accessory reparented into
// the cell at the right, all 15 px in from both edges.
ui::TableViewCell* staticCell(const QString& identifier, const QString& title, QWidget* accessory) {
    auto* cell = new ui::TableViewCell(identifier);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(15, 0, 15, 0);
    auto* label = new QLabel(title, cell);
    label->setFont(ui::Theme::systemFont(16));
    row->addWidget(label);
    row->addStretch(1);
    if (accessory) {
        accessory->setParent(cell);
        row->addWidget(accessory);
    }
    return cell;
}
}  // namespace

WFChatViewSettingsViewController::WFChatViewSettingsViewController(const CSChatScreenServices& services)
    : services_(services) {}

// The cells are made without a parent, so this screen deletes them; a QPointer turns null once Qt
// has deleted its cell, and deleting null does nothing.
WFChatViewSettingsViewController::~WFChatViewSettingsViewController() {
    for (auto& cell : cells_) delete cell.data();
}

void WFChatViewSettingsViewController::loadView() {
    auto* v = new QWidget;
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, QColor(239, 239, 244));
    v->setPalette(p);
    auto* layout = new QVBoxLayout(v);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new ui::TableView(v);
    table_->setObjectName(QStringLiteral("tableView"));
    layout->addWidget(table_);

    labSchoolName_ = new QLabel;
    labSchoolName_->setObjectName(QStringLiteral("labSchoolName"));
    labSchoolName_->setStyleSheet(QStringLiteral("color: rgb(120,120,120);"));
    cells_[0] = staticCell(QStringLiteral("settings.school"), QStringLiteral("学校"), labSchoolName_);

    // The class row's accessory is a box holding the 36 px group picture followed by the class
    // name.
    auto* classBox = new QWidget;
    auto* classRow = new QHBoxLayout(classBox);
    classRow->setContentsMargins(0, 0, 0, 0);
    imgIcon_ = new ui::ImageView(classBox);
    imgIcon_->setObjectName(QStringLiteral("imgIcon"));
    imgIcon_->setFixedSize(36, 36);
    labClassName_ = new QLabel(classBox);
    labClassName_->setObjectName(QStringLiteral("labClassName"));
    labClassName_->setStyleSheet(QStringLiteral("color: rgb(120,120,120);"));
    classRow->addWidget(imgIcon_);
    classRow->addWidget(labClassName_);
    cells_[1] = staticCell(QStringLiteral("settings.class"), QStringLiteral("班级"), classBox);

    switchDistribu_ = new ui::Switch;
    switchDistribu_->setObjectName(QStringLiteral("switchDistribu"));
    cells_[2] = staticCell(QStringLiteral("settings.disturb"), QStringLiteral("消息免打扰"), switchDistribu_);
    cells_[3] = staticCell(QStringLiteral("settings.clear"), QStringLiteral("清空聊天记录"), nullptr);
    cells_[4] = staticCell(QStringLiteral("settings.members"), QStringLiteral("群成员"), new QLabel(QStringLiteral(">")));
    // Only the user's taps change the flag (not the screen setting it).
    connect(switchDistribu_, &ui::Switch::valueChanged, this, [this] { onSwitchDistribuValueChanged(); });
    setView(v);
}

void WFChatViewSettingsViewController::viewDidLoad() {
    setTitle(QStringLiteral("聊天设置"));
    table_->setDataSource(this);
    table_->setDelegate(this);
    // The table is loaded before the labels are filled, but the cells are the same objects, so the
    // later reloadData changes their contents in place.
    table_->reloadData();
    reloadData();
}

void WFChatViewSettingsViewController::reloadData() {
    labSchoolName_->setText(services_.schoolName ? services_.schoolName().trimmed() : QString());
    auto group = services_.kit ? services_.kit->groupInfo(targetId_) : nullptr;
    labClassName_->setText(group ? group->groupName().value_or(QString()) : QString());
    const QPixmap placeholder = CSChatViewsKit::picture(QStringLiteral("v2-im-group"));
    const QString portrait = group ? group->portraitUri().value_or(QString()) : QString();
    // With no group or no portrait address the placeholder is shown directly; otherwise the chat
    // views load the portrait with the same placeholder.
    if (portrait.isEmpty()) imgIcon_->setImage(placeholder);
    else CSChatViewsKit::showGroupPicture(imgIcon_, portrait, placeholder);
    // The switch first shows the local setting, or off when there is no lookup. The client's
    // answer then replaces it: status 0 turns it on and any other status turns it off, while a
    // failed query leaves the local value.
    switchDistribu_->setOn(services_.groupDisturb ? services_.groupDisturb(targetId_) : false);
    if (services_.kit && services_.kit->client() && !targetId_.isEmpty()) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        services_.kit->client()->getConversationNotificationStatus(
            CSConversationType_GROUP, targetId_,
            [weak](int status) {
                // The answer is applied on the main queue, and only while the screen still exists,
                // since the callback holds it weakly.
                pavo::MainQueue::post([weak, status] {
                    auto self = weak.lock();
                    if (!self) return;
                    static_cast<WFChatViewSettingsViewController*>(self.get())->switchDistribu_->setOn(status == 0);
                });
            },
            [](int) {});
    }
    reloadUI();
}

void WFChatViewSettingsViewController::onSwitchDistribuValueChanged() {
    // The new value goes to the local setting and to the client's notification status for this
    // group, and the client's result and errors are ignored.
    const bool on = switchDistribu_->isOn();
    if (services_.setGroupDisturb) services_.setGroupDisturb(targetId_, on);
    if (services_.kit && services_.kit->client())
        services_.kit->client()->setConversationNotificationStatus(CSConversationType_GROUP, targetId_, on, [](int) {},
                                                                   [](int) {});
}

void WFChatViewSettingsViewController::clearCache() {
    // The kit and target are copied so the background work never reads the screen's fields off the
    // main thread.
    auto kit = services_.kit;
    const QString target = targetId_;
    // Held strongly: the overlay and the chat behind must hear of the clear.
    auto self = shared_from_this();
    services_.runInBackground([kit, target, self] {
        // The clear counts as failed when there is no kit or client, as well as when the client
        // refuses.
        const bool cleared = kit && kit->client() && kit->client()->clearMessages(CSConversationType_GROUP, target);
        pavo::MainQueue::post([self, cleared] {
            auto* screen = static_cast<WFChatViewSettingsViewController*>(self.get());
            if (cleared) screen->clearCacheSuccess();
            else screen->clearCacheFailure();
        });
    });
}

void WFChatViewSettingsViewController::clearCacheSuccess() {
    services_.showAlert(QStringLiteral("清除成功"));
    // The chat views are told the conversations changed, then the delegate hears of the clear if
    // it is still alive.
    if (services_.kit) services_.kit->notifyConversationsChanged();
    if (auto delegate = delegate_.lock()) delegate->chatViewSettingsViewControllerDidClearMsg(this);
}

void WFChatViewSettingsViewController::clearCacheFailure() {
    // The messages are still stored: the chat behind keeps showing them.
    services_.showAlert(QStringLiteral("清除失败"));
}

int WFChatViewSettingsViewController::numberOfSectionsInTableView(ui::TableView*) { return 2; }

int WFChatViewSettingsViewController::tableViewNumberOfRowsInSection(ui::TableView*, int section) {
    return section == 0 ? 4 : 1;
}

ui::TableViewCell* WFChatViewSettingsViewController::tableViewCellForRowAtIndexPath(ui::TableView*,
                                                                                  ui::IndexPath indexPath) {
    // Section 1 maps to the members cell, 4, and section 0 uses the row itself; for example,
    // section 0 row 2 gives cells_[2], the switch. Any index outside 0 to 4 yields nullptr.
    const int index = indexPath.section == 0 ? indexPath.row : 4;
    return index >= 0 && index < 5 ? cells_[index].data() : nullptr;
}

double WFChatViewSettingsViewController::tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath indexPath) {
    // Only the class row is taller, 56 instead of 44, to fit the 36 px picture.
    return indexPath.section == 0 && indexPath.row == 1 ? 56 : 44;
}

double WFChatViewSettingsViewController::tableViewHeightForHeaderInSection(ui::TableView*, int) { return 20; }

void WFChatViewSettingsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tableView,
                                                                       ui::IndexPath indexPath) {
    tableView->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section == 0 && indexPath.row == 3) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        auto* alert = new ui::AlertView(QStringLiteral("提示"), QStringLiteral("清空群组消息？"), QStringLiteral("取消"),
                                        {QStringLiteral("确定")}, [weak](ui::AlertView*, int index) {
                                            auto self = weak.lock();
                                            if (self && index == 1)
                                                static_cast<WFChatViewSettingsViewController*>(self.get())->clearCache();
                                        });
        alert->setProperty("tag", kClearAlertTag);
        alert->show();
    } else if (indexPath.section == 1) {
        // The members segue is registered for this screen type, and prepareForSegue hands the
        // group id to its destination.
        performSegueWithIdentifier(QStringLiteral("segue.im.groupmembers"));
    }
}

void WFChatViewSettingsViewController::prepareForSegue(ui::Segue& segue, const ui::Sender&) {
    // Other segues pass through untouched, and a destination that is not the members screen is
    // left alone.
    if (segue.identifier() != QLatin1String("segue.im.groupmembers")) return;
    if (auto members = segue.destination<WFIMGroupMembersViewController>()) members->setTargetId(targetId_);
}
