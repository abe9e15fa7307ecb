#include "pavo/appshell/CSAppComposition.h"

#include "pavo/appshell/CSAppShellDelegate.h"

#include <pavo/appcore/WFHttpClient.h>

#if PAVO_APP_WITH_MESSAGING
#include "pavo/appshell/CSFacadeMessaging.h"
#endif

namespace {

// The messaging port and the chat views' connection over the process-wide
// messaging client, unless the configuration asks for the stand-ins.
void installMessaging(CSAppServices& services) {
#if PAVO_APP_WITH_MESSAGING
    if (services.configuration.value(QStringLiteral("messagingStandIn")).toBool()) return;
    qx::QXIMClient::installSharedEnvironment(csMessagingEnvironment());
    auto client = qx::QXIMClient::sharedQXIMClient().shared_from_this();
    services.imClient = std::make_shared<CSFacadeMessagingClient>(client);
    services.imKit = std::make_shared<CSFacadeChatKit>(client);
#else
    (void)services;
#endif
}

}  // namespace

std::shared_ptr<CSAppServices> makeApplicationServices(const QVariantMap& configuration,
                                                       const WFHttpClientSettings& settings) {
    auto services = CSAppServices::makeStandIns();
    services->configuration = configuration;
    CSAppShellDelegate::installApplicationPort(*services);
    services->httpClient = std::make_shared<WFHttpClient>(settings);
    services->storeLookup = services->httpClient;
    installMessaging(*services);
    return services;
}
