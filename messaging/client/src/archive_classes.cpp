// One place that makes every archivable record of the facade known to the
// keyed-archive registry, so that a message restores its content whatever
// was linked or used before.
#include "qx/message.h"
#include "qx/location_share_contents.h"
#include "qx/media_contents.h"
#include "qx/public_service.h"
#include "qx/text_contents.h"
#include "qx/typing_status.h"
#include "qx/voice_message.h"

#include <mutex>

namespace qx {

namespace {

// Registers T with the keyed-archive registry under the name T::className() returns, so each
// content class supplies its own archived name.
template <class T>
void add() {
    pavo::KeyedClassRegistry::add<T>(T::className());
}

}  // namespace

// May be called any number of times from any thread: std::call_once runs the list once per
// process, and concurrent callers wait until that first run finishes.
void registerArchiveClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // These five records are keyed by literal strings instead of className(), so changing a
        // literal changes the name the registry knows that class by.
        pavo::KeyedClassRegistry::add<QXMessage>(QStringLiteral("QXMessage"));
        pavo::KeyedClassRegistry::add<QXConversation>(QStringLiteral("QXConversation"));
        pavo::KeyedClassRegistry::add<QXUserInfo>(QStringLiteral("QXUserInfo"));
        pavo::KeyedClassRegistry::add<QXDetailUserInfo>(QStringLiteral("QXDetailUserInfo"));
        pavo::KeyedClassRegistry::add<QXGroup>(QStringLiteral("QXGroup"));
        // Each remaining content type takes its key from its own className(); a class left out of
        // this list cannot be found by name in the registry.
        add<QXMessageContent>();
        add<QXStatusMessage>();
        add<QXUnknownMessage>();
        add<QXTextMessage>();
        add<QXInformationNotificationMessage>();
        add<QXCommandMessage>();
        add<QXCommandNotificationMessage>();
        add<QXContactNotificationMessage>();
        add<QXProfileNotificationMessage>();
        add<QXGroupNotificationMessage>();
        add<QXDiscussionNotificationMessage>();
        add<QXReadReceiptMessage>();
        add<QXRecallMessage>();
        add<QXHandShakeMessage>();
        add<QXSuspendMessage>();
        add<QXVoiceMessage>();
        add<QXImageMessage>();
        add<QXLocationMessage>();
        add<QXRichContentMessage>();
        add<QXPublicServiceRichContentMessage>();
        add<QXPublicServiceMultiRichContentMessage>();
        add<QXPublicServiceCommandMessage>();
        add<QXTypingStatusMessage>();
        add<QXRealTimeLocationStartMessage>();
        add<QXRealTimeLocationJoinMessage>();
        add<QXRealTimeLocationQuitMessage>();
        add<QXRealTimeLocationStatusMessage>();
        add<QXRealTimeLocationEndMessage>();
    });
}

}  // namespace qx
