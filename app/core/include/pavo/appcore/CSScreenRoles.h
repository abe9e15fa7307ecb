// What one screen needs of another screen it opens but does not own: the
// chat list (reached from the home screen's chat module and from chat
// pushes), the public-service chat (from the settings' customer-service row)
// and the live-video camera list (reached through "segue.cctv").
// The screens that play these roles register themselves in the interface
// files ("IM" for the chat list under kChatListIdentifier, the "segue.cctv"
// push of "Main" for the camera list); the opener finds them by role, never
// by class.
#pragma once

#include "pavo/appcore/CSAppServices.h"
#include "pavo/appcore/CSPavoAccountRecords.h"

#include <QList>
#include <QString>

#include <memory>

class CSChatListRole {
public:
    // The scene identifier of the chat list in the "IM" interface file.
    static constexpr const char* kChatListIdentifier = "chatList";

    virtual ~CSChatListRole() = default;
    // The conversation types the list shows (set before it is shown).
    virtual void setDisplayConversationTypes(const QList<int>& types) = 0;
    // Opens the conversation of a chat push (once the list's view is loaded).
    virtual void openChat(std::shared_ptr<WFIMNotificationUserInfo> userInfo) = 0;
};

// The chat views' public-service chat (the customer-service chat of the
// settings): the "IM" file's scene kPublicServiceChatIdentifier.
class CSPublicServiceChatRole {
public:
    static constexpr const char* kPublicServiceChatIdentifier = "publicServiceChat";

    virtual ~CSPublicServiceChatRole() = default;
    // The conversation (type 7 or 8 and the account's id), set before it is shown.
    virtual void setPublicServiceConversation(int conversationType, const QString& targetId) = 0;
};

class CSCameraListRole {
public:
    virtual ~CSCameraListRole() = default;
    // The live-video account to sign in with; `isTrail` for the
    // demonstration account.
    virtual void setVideoMember(std::shared_ptr<CSPavoVideoMember> member) = 0;
    virtual void setIsTrail(bool isTrail) = 0;
};
