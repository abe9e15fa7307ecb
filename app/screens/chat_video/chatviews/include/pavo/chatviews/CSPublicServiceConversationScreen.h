// The conversation screen of a public-service account (conversation types 7
// and 8): the messages and input bar of the chat views, and, when the
// account's stored profile has a menu, a menu bar in place of the input bar
// (a button switches between the two). When the screen opens it tells the
// account with the command "entry". A command item sends "CLICK" with its
// id; a link item opens its page and sends "VIEW" with its address; a
// sub-menu item shows its items in a pop-up menu. Commands are not kept
// among the conversation's messages.
#pragma once

#include "pavo/chatviews/CSConversationScreen.h"

#include <qx/public_service.h>

#include <QList>

#include <memory>

namespace ui {
class PopupMenu;
}

class CSPublicServiceConversationScreen : public CSConversationScreen {
    Q_OBJECT
public:
    CSPublicServiceConversationScreen(std::shared_ptr<CSChatViewsKit> kit, int conversationType,
                                      const QString& targetId);
    ~CSPublicServiceConversationScreen() override;

    // The account's profile (read from the client's store when the view
    // loads); its menu, if any, replaces the menu bar's buttons.
    void setPublicServiceProfile(std::shared_ptr<qx::QXPublicServiceProfile> profile);
    const std::shared_ptr<qx::QXPublicServiceProfile>& publicServiceProfile() const { return profile_; }

    // The menu bar (hidden while the account has no menu or the input bar is
    // chosen), its item buttons in menu order, and the buttons that switch
    // to the input bar and back to the menu.
    QWidget* menuBar() const { return menuBar_; }
    const QList<QPushButton*>& menuButtons() const { return menuButtons_; }
    QPushButton* keyboardButton() const { return keyboardButton_; }
    QPushButton* menuSwitchButton() const { return menuSwitch_; }
    // Shows the menu bar (true) or the input bar (false); the menu only when
    // there is one.
    void showMenu(bool menu);

    // A menu item was tapped; `from` anchors a sub-menu's pop-up.
    void didTapMenuItem(const qx::MenuItemPtr& item, QWidget* from = nullptr);

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void rebuildMenu();
    void sendCommand(const std::shared_ptr<qx::QXPublicServiceCommandMessage>& command);
    void openPage(const QString& url);
    bool hasMenu() const;

    std::shared_ptr<qx::QXPublicServiceProfile> profile_;
    QWidget* menuBar_ = nullptr;
    QPushButton* keyboardButton_ = nullptr;
    QPushButton* menuSwitch_ = nullptr;
    QList<QPushButton*> menuButtons_;
    std::unique_ptr<ui::PopupMenu> subMenu_;
};
