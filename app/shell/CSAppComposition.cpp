/*
 * Assembles the production services: core services, the given configuration, the shell's
 * application port and banners, a REST client from the settings, and the messaging and video ports
 * when the build enables them.
 */
#include "pavo/appshell/CSAppComposition.h"

#include "pavo/appshell/CSAppShellDelegate.h"

#include <pavo/appcore/WFHttpClient.h>

#if PAVO_APP_WITH_MESSAGING
#include "pavo/appshell/CSFacadeMessaging.h"
#endif
#if PAVO_APP_WITH_VIDEOKIT
#include "pavo/appshell/CSKitVideoPort.h"
#endif

namespace {

// The messaging port and the chat views' connection over the process-wide
// messaging client.
void installMessaging(CSAppServices& services) {
#if PAVO_APP_WITH_MESSAGING
    // The messaging port and the chat kit wrap the same shared client, so connect, disconnect and
    // unread counts act on one connection.
    qx::QXIMClient::installSharedEnvironment(csMessagingEnvironment());
    // shared_from_this requires the shared client to be owned by a shared_ptr; both wrappers then
    // keep it alive.
    auto client = qx::QXIMClient::sharedQXIMClient().shared_from_this();
    services.imClient = std::make_shared<CSFacadeMessagingClient>(client);
    services.imKit = std::make_shared<CSFacadeChatKit>(client);
#else
    (void)services;
#endif
}

void installVideoKit(CSAppServices& services) {
#if PAVO_APP_WITH_VIDEOKIT
    // Without the build flag, videoKit stays as makeCoreServices left it.
    services.videoKit = makeKitVideoPort();
#else
    (void)services;
#endif
}

}  // namespace

std::shared_ptr<CSAppServices> makeApplicationServices(const QVariantMap& configuration,
                                                       const WFHttpClientSettings& settings) {
    auto services = CSAppServices::makeCoreServices();
    services->configuration = configuration;
    CSAppShellDelegate::installApplicationPort(*services);
    services->httpClient = std::make_shared<WFHttpClient>(settings);
    // The one client object also serves store lookups, so both share its settings and state.
    services->storeLookup = services->httpClient;
    installMessaging(*services);
    installVideoKit(*services);
    return services;
}
