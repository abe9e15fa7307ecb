// The chat screens and what they are made with. registerChatScreens puts
// them into the "IM" interface file: the chat list (scene "chatList", the
// CSChatListRole the home screen opens), the chat views' public-service chat
// (scene "publicServiceChat", the CSPublicServiceChatRole the settings'
// customer service opens), the chat settings
// ("WFChatViewSettingsViewController"), the group members
// ("WFIMGroupMembersViewController") and the settings' segue
// "segue.im.groupmembers". Every screen gets one CSChatScreenServices value;
// chatScreenServicesOf(delegate) is the one place that reads the running
// application's objects.
#pragma once

#include <pavo/chatdata/CSChatIds.h>

#include <pavo/appcore/CSPavoAccountRecords.h>

#include <pavo/chatviews/CSChatViewsKit.h>

#include <pavo/ui/Storyboard.h>

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class WFHttpClient;

struct CSChatScreenServices {
    // The chat views' facade (messaging client, names, received messages).
    std::shared_ptr<CSChatViewsKit> kit;
    // The REST client (null: requests are not made).
    std::function<WFHttpClient*()> httpClient;
    // The engine's relationships and current relationship.
    std::function<QList<std::shared_ptr<CSPavoRelationshipInfo>>()> relationships;
    std::function<std::shared_ptr<CSPavoRelationshipInfo>()> currentRelationship;
    // The signed-in parent's school name.
    std::function<QString()> schoolName;
    // Whether the current session's school allows class group chat.
    std::function<bool()> groupChatAllowed;
    // The do-not-disturb flag of a class group (the chat settings model).
    std::function<bool(const QString& groupId)> groupDisturb;
    std::function<void(const QString& groupId, bool disturb)> setGroupDisturb;
    // The application delegate's overlay.
    std::function<void(const QString& text)> alert;
    std::function<void(const QString& text)> waitingAlert;
    std::function<void()> hideAlert;
    // Opens a system URL ("tel:"); false when the system refuses.
    std::function<bool(const QUrl& url)> openURL;
    // Runs work off the main thread (clearing stored messages).
    std::function<void(std::function<void()> work)> background;

    // Null-safe helpers.
    QList<std::shared_ptr<CSPavoRelationshipInfo>> relationshipList() const {
        return relationships ? relationships() : QList<std::shared_ptr<CSPavoRelationshipInfo>>();
    }
    std::shared_ptr<CSPavoRelationshipInfo> current() const { return currentRelationship ? currentRelationship() : nullptr; }
    bool allowsGroupChat() const { return groupChatAllowed && groupChatAllowed(); }
    void showAlert(const QString& text) const { if (alert) alert(text); }
    void showWaiting(const QString& text) const { if (waitingAlert) waitingAlert(text); }
    void hide() const { if (hideAlert) hideAlert(); }
    WFHttpClient* rest() const { return httpClient ? httpClient() : nullptr; }
    void runInBackground(std::function<void()> work) const;
};


class CSAppDelegate;

void registerChatScreens(ui::Storyboard& storyboard, const CSChatScreenServices& services);

// The services of the running application: the process-wide chat views'
// facade over the messaging client, the engine's relationships, the session's
// school configuration, the delegate's overlay and the application's URL
// opener (each read when used).
CSChatScreenServices chatScreenServicesOf(CSAppDelegate& app);
