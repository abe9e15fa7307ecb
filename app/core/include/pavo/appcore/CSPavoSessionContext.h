// What the core's records and the session archive reach of the engine: the
// REST client, the preferences, the current family relationship and the
// messaging facade. The session engine implements it and is handed to them
// (a notice's setSessionContext, the session's updateSchoolConfig); tests
// hand a fake.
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

};
