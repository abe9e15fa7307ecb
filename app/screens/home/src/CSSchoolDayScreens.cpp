// The school-day screens' services over an application delegate (its engine
// and REST client are read when a service is used), and their registration:
// every screen is made with the value it is handed.
#include "pavo/home/CSSchoolDayServices.h"

#include "pavo/home/CSPavoAssessViewController.h"
#include "pavo/home/CSPavoBusMainViewController.h"
#include "pavo/home/CSPavoCheckinViewController.h"
#include "pavo/home/CSPavoMainViewController.h"
#include "pavo/home/CSPavoRecipeViewController.h"
#include "pavo/home/CSPavoScheduleViewController.h"

#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appshell/CSPullList.h>
#include <pavo/appcore/CSAppServices.h>
#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoPreferences.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/ui/Storyboard.h>

namespace {

// Registers a screen type both as a named scene and as a push segue from the main screen.
template <class T>
void addScreen(ui::Storyboard& sb, const QString& scene, const QString& segueFromHome,
               const CSSchoolDayServices& services) {
    // The lambda holds its own copy of services, and each call builds a new controller from that
    // copy.
    auto make = [services] { return std::static_pointer_cast<ui::ViewController>(std::make_shared<T>(services)); };
    sb.addScene(scene, make);
    // The segue is keyed by the main controller's type together with the segue name.
    sb.addSegue(typeid(CSPavoMainViewController), segueFromHome, ui::Segue::Kind::Push, make);
}

}  // namespace

// Sets current to the child and returns the client to request with. Without a child it alerts and
// returns null. Without a client it returns null with no alert and no waiting indicator.
WFHttpClient* CSSchoolDayServices::startChildRequest(std::shared_ptr<CSPavoChildInfo>& current,
                                                    const QString& waiting) const {
    current = child();
    if (!current) {
        showAlert(QStringLiteral("没有宝宝信息。"));
        return nullptr;
    }
    WFHttpClient* rest = client();
    if (rest) showWaiting(waiting);
    return rest;
}

// When there is no child, the time is recorded under an empty child id.
void CSSchoolDayServices::raiseModuleTime(qint64 module, double seconds) const {
    auto current = child();
    csRaiseModuleTime(prefs(), module, current ? current->childId() : QString(), seconds);
}

CSSchoolDayServices schoolDayServicesOf(CSAppDelegate* app) {
    CSSchoolDayServices s;
    // A null app yields default-constructed services with none of the callbacks assigned.
    if (!app) return s;
    // Every callback keeps the raw app pointer, so the app must outlive the returned services.
    auto engine = [app] { return app->engine(); };
    s.httpClient = [engine]() -> WFHttpClient* {
        auto* e = engine();
        return e ? e->httpClient() : nullptr;
    };
    // Returns 0 when there is no engine or no login.
    s.schoolId = [engine]() -> qint64 {
        auto* e = engine();
        auto login = e ? e->loginInfo() : nullptr;
        return login ? login->schoolId() : 0;
    };
    s.currentChild = [engine]() -> std::shared_ptr<CSPavoChildInfo> {
        auto* e = engine();
        auto relationship = e ? e->currentRelationship() : nullptr;
        return relationship ? relationship->child() : nullptr;
    };
    s.preferences = [engine]() -> CSPavoPreferences* {
        auto* e = engine();
        return e ? e->preferences() : nullptr;
    };
    // The badge source is the engine itself, which is null when there is none.
    s.badgeSource = [engine]() -> QObject* { return engine(); };
    s.alert = [app](const QString& text) { app->alert(text); };
    s.waitingAlert = [app](const QString& text) { app->waitingAlert(text); };
    s.hideAlert = [app] { app->hideAlert(); };
    // The statistics service is looked up on each call and skipped when absent.
    s.beginLogPageView = [app](const QString& page) {
        if (auto stats = app->services().statistics) stats->beginLogPageView(page);
    };
    s.endLogPageView = [app](const QString& page) {
        if (auto stats = app->services().statistics) stats->endLogPageView(page);
    };
    s.locationService = [engine]() -> std::shared_ptr<CSLocationService> {
        auto* e = engine();
        return e ? e->locService() : nullptr;
    };
    return s;
}

void registerSchoolDayScreens(ui::Storyboard& sb, const CSSchoolDayServices& services) {
    addScreen<CSPavoCheckinViewController>(sb, QStringLiteral("CSPavoCheckinViewController"),
                                           QStringLiteral("segue.checkin"), services);
    addScreen<CSPavoAssessViewController>(sb, QStringLiteral("CSPavoAssessViewController"),
                                          QStringLiteral("segue.assess"), services);
    addScreen<CSPavoRecipeViewController>(sb, QStringLiteral("CSPavoRecipeViewController"),
                                          QStringLiteral("segue.recipe"), services);
    addScreen<CSPavoScheduleViewController>(sb, QStringLiteral("CSPavoScheduleViewController"),
                                            QStringLiteral("segue.schedule"), services);
    addScreen<CSPavoBusMainViewController>(sb, QStringLiteral("CSPavoBusMainViewController"),
                                           QStringLiteral("segue.bus"), services);
}
