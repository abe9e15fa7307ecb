// The chat list as the home screen reaches it: a stand-in until the chat
// screens are built. It shows a plain notice and opens no conversation.
#pragma once

#include <appcore/CSAppServices.h>
#include <appcore/CSPavoAccountRecords.h>
#include <appcore/CSScreenRoles.h>

#include <ui/Storyboard.h>
#include <ui/ViewController.h>

#include <QList>

// Stand-in chat list: keeps the types it was made with; openChat: keeps the
// record until the view loads and then hands it to doOpenChat, which (as in
// the finished screen) opens nothing.
class CSChatListStandIn : public ui::ViewController, public CSChatListRole {
    Q_OBJECT
public:
    CSChatListStandIn();
    CSChatListStandIn(const QList<int>& displayConversationTypes, const QList<int>& collectionConversationType);

    void setDisplayConversationTypes(const QList<int>& types) override { types_ = types; }
    QList<int> displayConversationTypes() const { return types_; }
    void openChat(std::shared_ptr<WFIMNotificationUserInfo> userInfo) override;
    void doOpenChat(std::shared_ptr<WFIMNotificationUserInfo> userInfo);
    int openedChats() const { return opened_; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    QList<int> types_;
    std::shared_ptr<WFIMNotificationUserInfo> pending_;
    int opened_ = 0;
};

// Registers the chat-list stand-in in the "IM" interface file, until the
// chat screens register their own.
void registerChatListStandIn(ui::Storyboard& storyboard);

// Placeholder of the home screen (the first screen of
// "CSMainNavigationController") in builds without the home screens.
class CSMainPlaceholderViewController : public ui::ViewController {
    Q_OBJECT
protected:
    void loadView() override;
    void viewDidLoad() override;
};
