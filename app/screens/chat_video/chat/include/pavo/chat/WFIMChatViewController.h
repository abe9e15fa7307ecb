// One chat: the chat views' conversation screen with a settings button in
// group chats, a private chat opened from a member's portrait, and an empty
// list after the settings cleared the group's messages.
#pragma once

#include "pavo/chat/CSChatScreens.h"

#include <pavo/chatviews/CSConversationScreen.h>

class WFChatViewSettingsViewController;

class WFChatViewSettingsViewControllerDelegate {
public:
    virtual ~WFChatViewSettingsViewControllerDelegate() = default;
    virtual void chatViewSettingsViewControllerDidClearMsg(WFChatViewSettingsViewController* controller) = 0;
};

class WFIMChatViewController : public CSConversationScreen, public WFChatViewSettingsViewControllerDelegate {
    Q_OBJECT
public:
    WFIMChatViewController(const CSChatScreenServices& services, int conversationType, const QString& targetId);

    // Opens the chat settings of this group.
    void onRightNaviItemClicked();
    // In group, discussion and chat-room chats: a private chat with the
    // member, unless it is the user or the system administrator.
    void didTapCellPortrait(const QString& userId) override;
    void chatViewSettingsViewControllerDidClearMsg(WFChatViewSettingsViewController* controller) override;

    const CSChatScreenServices& services() const { return services_; }

protected:
    void viewDidLoad() override;

private:
    CSChatScreenServices services_;
};
