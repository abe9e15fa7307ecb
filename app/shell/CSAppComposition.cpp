#include "appshell/CSAppComposition.h"

#include "appshell/CSAppShellDelegate.h"

#include <appcore/WFHttpClient.h>

std::shared_ptr<CSAppServices> makeApplicationServices(const QVariantMap& configuration,
                                                       const WFHttpClientSettings& settings) {
    auto services = CSAppServices::makeStandIns();
    services->configuration = configuration;
    CSAppShellDelegate::installApplicationPort(*services);
    services->httpClient = std::make_shared<WFHttpClient>(settings);
    services->storeLookup = services->httpClient;
    return services;
}
