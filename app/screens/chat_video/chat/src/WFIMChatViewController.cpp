/*
 * A conversation screen that adds three things to the base screen. Group conversations get a right
 * bar button that opens the settings screen from the "IM" storyboard, with this screen as its
 * delegate. Tapping a sender's portrait in a group, discussion or chat-room conversation pushes a
 * new private chat with that user. The settings screen's clear callback empties the loaded
 * messages and redraws them. The stored services bundle is passed to every chat this screen
 * pushes.
 */
#include "pavo/chat/WFIMChatViewController.h"

#include "ChatSupport.h"
#include "pavo/chat/WFChatViewSettingsViewController.h"

#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Storyboard.h>

namespace {
const QString kSystemAdmin = QStringLiteral("im_system_admin");
}

WFIMChatViewController::WFIMChatViewController(const CSChatScreenServices& services, int conversationType,
                                               const QString& targetId)
    : CSConversationScreen(services.kit, conversationType, targetId), services_(services) {}

void WFIMChatViewController::viewDidLoad() {
    setMessageAvatarStyle(1);
    CSConversationScreen::viewDidLoad();
    if (conversationType() == CSConversationType_GROUP) {
        // The bar button's action holds only a weak reference, so the button does not keep the
        // screen alive, and a tap after the screen is gone does nothing.
        std::weak_ptr<ViewController> weak = weak_from_this();
        chatsupport::setRightBarImage(this, QStringLiteral("v2-im-groupmembers"), [weak] {
            if (auto self = weak.lock()) static_cast<WFIMChatViewController*>(self.get())->onRightNaviItemClicked();
        });
    }
}

void WFIMChatViewController::onRightNaviItemClicked() {
    auto im = ui::Storyboard::storyboardWithName(QStringLiteral("IM"));
    auto settings = im ? std::dynamic_pointer_cast<WFChatViewSettingsViewController>(
                             im->instantiateViewControllerWithIdentifier(QStringLiteral("WFChatViewSettingsViewController")))
                       : nullptr;
    if (!settings) return;
    settings->setTargetId(targetId());
    // If this screen is not a settings delegate, the cast yields an empty pointer and the settings
    // screen gets no delegate.
    settings->setDelegate(std::dynamic_pointer_cast<WFChatViewSettingsViewControllerDelegate>(shared_from_this()));
    if (auto* nav = navigationController()) nav->pushViewController(settings, true);
}

void WFIMChatViewController::didTapCellPortrait(const QString& userId) {
    const int type = conversationType();
    if (type != CSConversationType_GROUP && type != CSConversationType_DISCUSSION && type != CSConversationType_CHATROOM)
        return;
    // Empty ids, the system admin account and the user's own id open nothing. Without a kit there
    // is no current user to compare with, so nothing opens either.
    if (userId.isEmpty() || userId == kSystemAdmin || !kit() || userId == kit()->currentUserId()) return;
    const QString name = kit()->userInfo(userId)->name();
    auto chat = std::make_shared<WFIMChatViewController>(services_, CSConversationType_PRIVATE, userId);
    chat->setTitle(name);
    if (auto* nav = navigationController()) nav->pushViewController(chat, true);
}

void WFIMChatViewController::chatViewSettingsViewControllerDidClearMsg(WFChatViewSettingsViewController*) {
    conversationDataRepository().clear();
    // The repository is emptied before the reload so the view asks for zero rows.
    if (auto* table = conversationMessageCollectionView()) table->reloadData();
}
