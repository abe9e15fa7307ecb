// The application's composition root: every outside service built once, at
// start-up, and handed to the delegate (which hands it to the engine and,
// through the interface files, to the screens).
#pragma once

#include <pavo/appcore/CSAppServices.h>
#include <pavo/appcore/WFHttpClientSettings.h>

#include <QVariantMap>

#include <memory>

// The core's own services (CSAppServices::makeCoreServices: the platform's
// address book, location and network monitor, and the stand-ins for the
// services this machine has none of), the REST client over the Qt transport
// with `settings` (its store lookup too), the platform's application object,
// the banners over the application's window and the controls' look, the
// messaging port and the chat views' connection over the process-wide
// messaging client, and the video kit's own entries (each when the app is
// built with it). `configuration` holds the services' identifiers and keys
// (see CSAppServices::configuration).
std::shared_ptr<CSAppServices> makeApplicationServices(const QVariantMap& configuration,
                                                       const WFHttpClientSettings& settings);
