// Connects the engine's update checks to the module badge checks.
#include "MainStoryboard.h"

#include <appcore/CSPavoBadges.h>
#include <appcore/CSPavoEngine.h>
#include <appcore/WFHttpClient.h>

// The context reads preferences, login and relationship from the engine at each call. The checks
// object is captured by raw pointer, and the engine's update check forwards each module id to
// `checkUpdates`.
void installUpdateChecks(CSPavoEngine* engine) {
    auto* checks = new CSPavoBadgeChecks(
        WFHttpClient::sharedInstance(),
        CSPavoBadgeChecks::contextFor(
            engine, [engine] { return engine->preferences(); }, [engine] { return engine->loginInfo(); },
            [engine] { return engine->currentRelationship(); }),
        engine);
    engine->setUpdateCheck([checks](CSPavoEngine*, qint64 module) { checks->checkUpdates(module); });
}
