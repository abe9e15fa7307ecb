// Without the REST client the engine has no requests to send: the screens
// say so in the log and stay where they are.
#include "MainStoryboard.h"

#include <foundation/Log.h>

void installRestClient() {
    pavo::Log::warning(QStringLiteral("app"), QStringLiteral("REST client not built: sign-in cannot reach a service"));
}
