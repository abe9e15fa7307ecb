// The parent's list of chats: private chats and, when the school allows it,
// one group chat per class of the parent's children (a row saying
// "点击开始会话" until the group has a conversation). A row opens the chat
// screen; the bar button picks a class and opens its members.
#pragma once

#include "pavo/chat/CSChatScreens.h"

#include <pavo/appcore/CSScreenRoles.h>
#include <pavo/appcore/ports/MessagingPort.h>

#include <pavo/chatviews/CSConversationListScreen.h>

class WFIMChatListViewController : public CSConversationListScreen, public CSChatListRole {
    Q_OBJECT
public:
    // initWithDisplayConversationTypes:collectionConversationType:
    WFIMChatListViewController(const CSChatScreenServices& services, const QList<int>& displayConversationTypes,
                               const QList<int>& collectionConversationType);

    void setDisplayConversationTypes(const QList<int>& types) override { setDisplayConversationTypeArray(types); }
    // openChat: the push record is handed to doOpenChat once the view is
    // loaded; doOpenChat opens nothing (a chat push shows the list).
    void openChat(std::shared_ptr<WFIMNotificationUserInfo> userInfo) override;
    void doOpenChat(std::shared_ptr<WFIMNotificationUserInfo> userInfo);
    int openedChats() const { return openedChats_; }

    void onRightNaviItemClicked();
    std::vector<CSConversationModelPtr> willReloadTableData(std::vector<CSConversationModelPtr> dataSource) override;
    void onSelectedTableRow(int conversationModelType, const CSConversationModelPtr& model,
                            ui::IndexPath indexPath) override;

    const CSChatScreenServices& services() const { return services_; }

protected:
    void viewDidLoad() override;

private:
    CSChatScreenServices services_;
    std::shared_ptr<WFIMNotificationUserInfo> pending_;
    int openedChats_ = 0;
};
