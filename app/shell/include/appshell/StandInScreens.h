// The chat list and the live-video camera list as the home screen reaches
// them. Both are stand-ins until the chat and live-video screens are built:
// they show a plain notice, open no conversation and sign in to nothing.
#pragma once

#include <appcore/CSAppDelegate.h>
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

// Stand-in camera list: keeps the member and the trial flag and says that
// live video is not built yet; it does not sign in to the video platform.
class CSCameraListStandIn : public ui::ViewController, public CSCameraListRole {
    Q_OBJECT
public:
    void setVideoMember(std::shared_ptr<CSPavoVideoMember> member) override { videoMember_ = std::move(member); }
    std::shared_ptr<CSPavoVideoMember> videoMember() const { return videoMember_; }
    void setIsTrail(bool trail) override { isTrail_ = trail; }
    bool isTrail() const { return isTrail_; }

protected:
    void loadView() override;

private:
    std::shared_ptr<CSPavoVideoMember> videoMember_;
    bool isTrail_ = false;
};

// Registers the chat-list stand-in in the "IM" interface file, until the
// chat screens register their own.
void registerChatListStandIn(ui::Storyboard& storyboard);

// Placeholder of the home screen (the first screen of
// "CSMainNavigationController") in builds without the home screens: the
// school of `app`'s session and a button that logs out of it (none: an
// empty page whose button does nothing).
class CSMainPlaceholderViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit CSMainPlaceholderViewController(CSAppDelegate* app = nullptr) : app_(app) {}

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    CSAppDelegate* app_;
};
