// What the core's records reach through the application delegate's engine:
// the REST client, the preferences, the current family relationship and the
// messaging facade. The
// session engine implements it and installs itself with setCurrent(); tests
// install a fake.
#pragma once

#include <memory>

class WFHttpClient;
class WFMessagingFacade;
class CSPavoPreferences;
class CSPavoRelationshipInfo;

class CSPavoSessionContext {
public:
    virtual ~CSPavoSessionContext() = default;

    virtual WFHttpClient* httpClient() const = 0;
    virtual CSPavoPreferences* preferences() const = 0;
    virtual std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const = 0;
    // The messaging facade the session archive clears blocked chats with.
    virtual std::shared_ptr<WFMessagingFacade> messagingFacade() const = 0;

    // The context in use, or none. Main thread only.
    static CSPavoSessionContext* current();
    static void setCurrent(CSPavoSessionContext* context);
};
