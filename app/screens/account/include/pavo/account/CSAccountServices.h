// What the settings, family and offer screens use outside themselves. Each
// screen is given one CSAccountServices value when it is made (by the
// interface-file registration below) and reaches nothing else: the
// delegate's overlay and logout, the engine's session state, the REST
// client, statistics, the push channel's ids, the application object
// (opening addresses, ending the process), the address book, the location
// service of the offers, and a few settings.
#pragma once

#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/ports/AddressBookPort.h>
#include <pavo/appcore/ports/MapsPort.h>
#include <pavo/appcore/ports/PushPort.h>
#include <pavo/appcore/ports/StatisticsPort.h>

#include <pavo/ui/Application.h>
#include <pavo/ui/Storyboard.h>

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <typeindex>

class WFHttpClient;

struct CSAccountServices {
    CSAppDelegate* app = nullptr;
    CSPavoEngine* engine = nullptr;
    WFHttpClient* http = nullptr;
    std::shared_ptr<CSStatistics> statistics;
    std::shared_ptr<CSPushChannel> pushChannel;
    ui::Application* application = nullptr;
    std::shared_ptr<CSAddressBook> addressBook;
    // A location service of the offers list's own (none: no distances).
    std::function<std::shared_ptr<CSLocationService>()> makeLocationService;

    QString appVersion;       // short version, e.g. "2.9.0"
    QString appBuild;         // build number
    QString storeId;          // the application's id at the store lookup
    QUrl downloadLink;        // the short download address shared with friends
    QUrl mediaDownloadBase;   // where uploaded pictures are served
    bool developerScreens = false;  // the two developer screens are reachable

    // The services of the application with that delegate, read once (call
    // after launch, when the delegate has its engine); the settings come
    // from the application's configuration.
    static CSAccountServices of(CSAppDelegate* app);

    // The REST client; when there is none the waiting overlay goes, a line
    // is logged and the caller sends nothing.
    WFHttpClient* client() const;
};

// Base of the screens here: the services and the statistics page calls.
class CSServicedScreen {
public:
    virtual ~CSServicedScreen() = default;
    void setServices(const CSAccountServices& services) { services_ = services; }
    const CSAccountServices& services() const { return services_; }

protected:
    CSAppDelegate* app() const { return services_.app; }
    CSPavoEngine* engine() const { return services_.engine; }
    // The REST client; when there is none the waiting overlay goes, a line
    // is logged and the caller sends nothing.
    WFHttpClient* http() const;
    qint64 schoolId() const;
    std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const;
    void alert(const QString& text) const;
    void alert(const QString& text, const QString& title) const;
    void waitingAlert(const QString& text) const;
    void hideAlert() const;
    void pageBegin(const QString& page) const;
    void pageEnd(const QString& page) const;
    // Opens an address with the application; false when nothing opened it.
    bool openURL(const QUrl& url) const;

    CSAccountServices services_;
};

// Registers the settings, child, family and invitation screens into "Main";
// "segue.settings3" starts at the screen class `home`. Every screen is made
// with `services`.
void registerSettingsScenes(ui::Storyboard& storyboard, std::type_index home, const CSAccountServices& services);
// Registers the offers screens: the "Commercial" interface file.
void registerCommercialScenes(ui::Storyboard& storyboard, const CSAccountServices& services);
