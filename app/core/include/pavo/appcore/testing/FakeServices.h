// Controllable stand-ins for the messaging facade and the session context,
// for tests; the REST client's fake is its transport (FakeTransport.h).
#pragma once

#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/CSPavoSchoolDayRecords.h"
#include "pavo/appcore/CSPavoSessionContext.h"
#include "pavo/appcore/testing/FakeTransport.h"
#include "pavo/appcore/WFMessagingFacade.h"
#include "pavo/appcore/ports/MessagingPort.h"

#include <pavo/foundation/MainQueue.h>

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pavo::testing {

// The one recording fake of the messaging client: device tokens,
// disconnects, conversation reads, clears and blocks.
class FakeMessagingFacade : public CSMessagingPort {
public:
    struct Call {
        QString what;  // "clear", "block" or "disconnect"
        int conversationType;
        QString targetId;
        bool blocked;
    };

    QList<Conversation> getConversationList(const QList<int>& conversationTypes) override {
        askedTypes << conversationTypes;
        QList<Conversation> out;
        for (const auto& c : conversations) {
            if (conversationTypes.contains(c.conversationType)) out << c;
        }
        return out;
    }
    bool clearMessages(int conversationType, const QString& targetId) override {
        calls.push_back({QStringLiteral("clear"), conversationType, targetId, false});
        return !targetId.isEmpty();
    }
    void setConversationNotificationStatus(int conversationType, const QString& targetId, bool isBlocked,
                                           std::function<void(int)> success, std::function<void(int)>) override {
        calls.push_back({QStringLiteral("block"), conversationType, targetId, isBlocked});
        if (success) success(isBlocked ? 0 : 1);
    }

    void setDeviceToken(const QString& token) override {
        deviceTokens << token;
        if (onDeviceToken) onDeviceToken(token);
    }
    void disconnect(bool keepPush) override { calls.push_back({QStringLiteral("disconnect"), 0, QString(), keepPush}); }
    int getTotalUnreadCount() override { return unreadCount; }

    QList<Conversation> conversations;
    QList<QList<int>> askedTypes;
    std::vector<Call> calls;
    QStringList deviceTokens;
    int unreadCount = 0;
    // Called with every device token set (tests that log the order of calls).
    std::function<void(const QString&)> onDeviceToken;
};

// A session context over test-owned services.
class FakeSessionContext : public CSPavoSessionContext {
public:

    WFHttpClient* httpClient() const override { return client; }
    CSPavoPreferences* preferences() const override { return prefs; }
    std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const override { return relationship; }
    std::shared_ptr<WFMessagingFacade> messagingFacade() const override { return facade; }

    // Makes a relationship whose parent has the given id and school.
    void setParent(const QString& parentId, qint64 schoolId) {
        auto parent = std::make_shared<CSPavoParentInfo>();
        parent->setParentId(parentId);
        parent->setSchoolId(schoolId);
        relationship = std::make_shared<CSPavoRelationshipInfo>();
        relationship->setParent(parent);
    }

    WFHttpClient* client = nullptr;
    CSPavoPreferences* prefs = nullptr;
    std::shared_ptr<CSPavoRelationshipInfo> relationship;
    std::shared_ptr<WFMessagingFacade> facade;
};

}  // namespace pavo::testing
