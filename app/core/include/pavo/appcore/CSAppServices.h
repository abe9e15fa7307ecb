// The outside services the application delegate and the session engine
// call: the messaging facade, the ready-made chat views, the chat data
// source, the video kit's start and sign-out entries, and the platform's
// push channel, usage statistics, crash reporter, sharing, banners,
// location service, network monitor and application object.
//
// Each is an interface with one installed implementation, declared in its
// own header under appcore/ports/ and named by its role. The application
// builds one CSAppServices value at start-up (its composition root,
// app/shell) and hands it to the delegate, which hands it to the engine and
// the screens; nothing looks the services up. A service left empty is not
// called. makeCoreServices() gives what the core makes by itself: the
// platform's address book, location service and network monitor
// (appcore/PlatformServices.h), and stand-ins for the services this machine
// has no counterpart of (push channel, usage statistics, crash reporter,
// social sharing), which log what they are asked.
#pragma once

#include "pavo/appcore/ports/AddressBookPort.h"
#include "pavo/appcore/ports/ApplicationPort.h"
#include "pavo/appcore/ports/MapsPort.h"
#include "pavo/appcore/ports/MessagingPort.h"
#include "pavo/appcore/ports/PushPort.h"
#include "pavo/appcore/ports/SharingPort.h"
#include "pavo/appcore/ports/StatisticsPort.h"
#include "pavo/appcore/ports/StoreLookupPort.h"
#include "pavo/appcore/ports/VideoKitPort.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class WFHttpClient;

struct CSAppServices {
    // The REST client over the application's HTTP transport (the Qt one; a
    // fake in tests). None: nothing is sent.
    std::shared_ptr<WFHttpClient> httpClient;
    std::shared_ptr<CSMessagingPort> imClient;
    std::shared_ptr<CSChatKitPort> imKit;
    std::shared_ptr<WFIMDataSource> imDataSource;
    std::shared_ptr<CSVideoKit> videoKit;
    std::shared_ptr<CSPushChannel> pushChannel;
    std::shared_ptr<CSStatistics> statistics;
    std::shared_ptr<CSCrashReporter> crashReporter;
    std::shared_ptr<CSSocialSharing> sharing;
    std::shared_ptr<CSAlertBanners> banners;
    std::shared_ptr<CSNetworkMonitor> networkMonitor;
    std::shared_ptr<CSApplicationPort> application;
    // The contacts (the file PAVO_ADDRESS_BOOK names).
    std::shared_ptr<CSAddressBook> addressBook;
    // The application store's record of the app (the REST client once made).
    std::shared_ptr<CSStoreLookup> storeLookup;
    // A new location service over the simulated position; the engine makes
    // the application's one at launch, the offers list its own.
    std::function<std::shared_ptr<CSLocationService>()> makeLocationService;
    // Applies the standard controls' look (set by the user-interface layer).
    std::function<void()> applyAppearance;

    // Identifiers and keys of the outside services (statistics id, sharing
    // key, WeChat application id and secret, crash-reporter id). They are
    // settings, never compiled in; an empty value leaves the service idle.
    QVariantMap configuration;
    QString configValue(const QString& key) const { return configuration.value(key).toString(); }

    // The core's own services (above); no REST client, messaging, video
    // kit, banners or application object, and no configuration.
    static std::shared_ptr<CSAppServices> makeCoreServices();
};
