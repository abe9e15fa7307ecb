// The application's composition root: every outside service built once, at
// start-up, and handed to the delegate (which hands it to the engine and,
// through the interface files, to the screens).
#pragma once

#include <pavo/appcore/CSAppServices.h>
#include <pavo/appcore/WFHttpClientSettings.h>

#include <QVariantMap>

#include <memory>

// The REST client over the Qt transport with `settings` (its store lookup
// too), the platform's application object and controls' look, the messaging
// port and the chat views' connection over the process-wide messaging client
// (when the app is built with it and `configuration` does not set
// "messagingStandIn"), and stand-ins for the video-kit adapters and the other
// platform services until those are wired. `configuration` holds the
// services' identifiers and keys (see CSAppServices::configuration).
std::shared_ptr<CSAppServices> makeApplicationServices(const QVariantMap& configuration,
                                                       const WFHttpClientSettings& settings);
