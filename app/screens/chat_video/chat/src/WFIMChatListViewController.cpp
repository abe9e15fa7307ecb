/*
 * Shows the chat list and reshapes its rows before each reload. When the school forbids group
 * chat, group conversations are hidden and marked read. When it allows group chat, each class
 * group of the user's children with no conversation yet gets a placeholder row. Selecting a row
 * pushes a chat screen for it, and the bar button lists the children's classes and pushes the
 * chosen class's members. A push record that arrives before the view loads is kept and handed to
 * doOpenChat once viewDidLoad runs.
 */
#include "pavo/chat/WFIMChatListViewController.h"

#include "ChatSupport.h"
#include "pavo/chat/WFIMChatViewController.h"
#include "pavo/chat/WFIMGroupMembersViewController.h"

#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/RunLoop.h>
#include <qx/text_contents.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Storyboard.h>

#include <set>

WFIMChatListViewController::WFIMChatListViewController(const CSChatScreenServices& services,
                                                       const QList<int>& displayConversationTypes,
                                                       const QList<int>& collectionConversationType)
    : CSConversationListScreen(services.kit, displayConversationTypes, collectionConversationType),
      services_(services) {}

void WFIMChatListViewController::viewDidLoad() {
    // The avatar style is set before the base class's viewDidLoad runs.
    setConversationAvatarStyle(1);
    CSConversationListScreen::viewDidLoad();
    setTitle(QStringLiteral("会话列表"));
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The button holds the list weakly, so it never keeps a closed screen alive.
    chatsupport::setRightBarImage(this, QStringLiteral("v2-im-groupmembers"), [weak] {
        if (auto self = weak.lock()) static_cast<WFIMChatListViewController*>(self.get())->onRightNaviItemClicked();
    });
    if (pending_) {
        // The record is moved out of the field first, so it is handed over once. The post runs
        // doOpenChat after viewDidLoad returns and holds the screen strongly until then.
        auto record = std::move(pending_);
        pending_.reset();
        auto self = shared_from_this();
        pavo::MainQueue::post([self, record] { static_cast<WFIMChatListViewController*>(self.get())->doOpenChat(record); });
    }
}

void WFIMChatListViewController::openChat(std::shared_ptr<WFIMNotificationUserInfo> userInfo) {
    // Before the view is loaded only the latest record is kept, and an earlier pending one is
    // replaced.
    if (!isViewLoaded()) {
        pending_ = std::move(userInfo);
        return;
    }
    doOpenChat(std::move(userInfo));
}

void WFIMChatListViewController::doOpenChat(std::shared_ptr<WFIMNotificationUserInfo>) { ++openedChats_; }

void WFIMChatListViewController::onRightNaviItemClicked() {
    const auto relationships = services_.relationshipList();
    QStringList titles;
    // There is one title per relationship, empty when it has no child, so titles and relationships
    // share their indexes.
    for (const auto& r : relationships) titles << (r && r->child() ? r->child()->className() : QString());
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto* sheet = new ui::ActionSheet(
        QStringLiteral("请选择一个班级"), QStringLiteral("取消"), QString(), titles,
        [weak, relationships](ui::ActionSheet* s, int index) {
            auto self = weak.lock();
            if (!self || index == s->cancelButtonIndex()) return;
            // When cancel sits first the indexes are shifted by one: tapping the first class gives
            // index 1 and so relationship 0.
            const int at = s->cancelButtonIndex() == 0 ? index - 1 : index;
            if (at < 0 || at >= relationships.size()) return;
            const auto& r = relationships.at(at);
            auto im = ui::Storyboard::storyboardWithName(QStringLiteral("IM"));
            auto screen = im ? std::dynamic_pointer_cast<WFIMGroupMembersViewController>(
                                   im->instantiateViewControllerWithIdentifier(QStringLiteral("WFIMGroupMembersViewController")))
                             : nullptr;
            if (!screen) return;
            screen->setTargetId(csClassGroupId(r->parent() ? r->parent()->schoolId() : 0,
                                               r->child() ? r->child()->classId() : 0));
            if (auto* nav = self->navigationController()) nav->pushViewController(screen, true);
        });
    sheet->show();
}

std::vector<CSConversationModelPtr> WFIMChatListViewController::willReloadTableData(
    std::vector<CSConversationModelPtr> dataSource) {
    // Class groups of the parent's children, in id order so rows keep their place.
    std::set<QString> classGroups;
    for (const auto& r : services_.relationshipList()) {
        if (!r || !r->parent() || !r->child()) continue;
        if (r->parent()->schoolId() > 0 && r->child()->classId() > 0)
            classGroups.insert(csClassGroupId(r->parent()->schoolId(), r->child()->classId()));
    }
    const bool groupChat = services_.allowsGroupChat();
    std::vector<CSConversationModelPtr> rows;
    for (const auto& model : dataSource) {
        if (!model) continue;
        if (model->conversationType == CSConversationType_GROUP && !groupChat) {
            // Hidden group conversations never count as unread.
            if (kit() && kit()->client()) kit()->client()->clearMessagesUnreadStatus(CSConversationType_GROUP, model->targetId);
        } else {
            rows.push_back(model);
        }
        // Each existing conversation's id is removed from the class groups whether its row is
        // shown or hidden, so only groups with no conversation are left for placeholders.
        classGroups.erase(model->targetId);
    }
    if (groupChat) {
        // Each placeholder takes the current time as both its received and sent time, and -1 as
        // its message id.
        const qint64 now = pavo::RunLoop::main().now().toMSecsSinceEpoch();
        for (const QString& groupId : classGroups) {
            auto conversation = std::make_shared<qx::QXConversation>();
            conversation->targetId = groupId;
            conversation->conversationType = CSConversationType_GROUP;
            auto row = std::make_shared<CSConversationModel>(CSConversationModel::ConversationModel_NORMAL, conversation,
                                                             QVariant());
            row->receivedTime = now;
            row->sentTime = now;
            row->lastestMessage =
                qx::QXInformationNotificationMessage::notificationWithMessage(QStringLiteral("点击开始会话"), std::nullopt);
            row->lastestMessageId = -1;
            // Placeholders come after every existing row, in the set's string order of group ids.
            rows.push_back(row);
        }
    }
    return rows;
}

void WFIMChatListViewController::onSelectedTableRow(int, const CSConversationModelPtr& model, ui::IndexPath) {
    if (!model) return;
    // Each selection makes a fresh chat screen for the row's type and target, titled as the row;
    // without a navigation controller nothing is shown.
    auto chat = std::make_shared<WFIMChatViewController>(services_, model->conversationType, model->targetId);
    chat->setTitle(model->conversationTitle);
    if (auto* nav = navigationController()) nav->pushViewController(chat, true);
}
