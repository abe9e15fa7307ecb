// The one place where the school-day screens get their services: the running
// application's delegate, engine and REST client are looked up here (when a
// service is used), and every screen is made with the result.
#include "home/CSSchoolDayServices.h"

#include "home/CSPavoCheckinLogListViewController.h"
#include "home/CSPavoAssessViewController.h"
#include "home/CSPavoBusMainViewController.h"
#include "home/CSPavoCheckinViewController.h"
#include "home/CSPavoMainViewController.h"
#include "home/CSPavoRecipeViewController.h"
#include "home/CSPavoScheduleViewController.h"

#include <appcore/CSAppDelegate.h>
#include <appcore/CSAppServices.h>
#include <appcore/CSPavoEngine.h>
#include <appcore/CSPavoPreferences.h>
#include <appcore/WFHttpClient.h>

#include <ui/Storyboard.h>

namespace {

CSPavoEngine* engine() {
    auto* app = CSAppDelegate::shared();
    return app ? app->engine() : nullptr;
}

template <class T>
void addScreen(ui::Storyboard& sb, const QString& scene, const QString& segueFromHome,
               const CSSchoolDayServices& services) {
    auto make = [services] { return std::static_pointer_cast<ui::ViewController>(std::make_shared<T>(services)); };
    sb.addScene(scene, make);
    sb.addSegue(typeid(CSPavoMainViewController), segueFromHome, ui::Segue::Kind::Push, make);
}

}  // namespace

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

void CSSchoolDayServices::raiseModuleTime(qint64 module, double seconds) const {
    CSPavoPreferences* store = prefs();
    if (!store) return;
    auto current = child();
    const QString childId = current ? current->childId() : QString();
    if (store->timestampOfModule(module, childId) < seconds) store->setTimestamp(seconds, module, childId);
}

CSSchoolDayServices schoolDayServicesOfApplication() {
    CSSchoolDayServices s;
    s.httpClient = []() -> WFHttpClient* {
        auto* e = engine();
        return e ? e->httpClient() : nullptr;
    };
    s.schoolId = []() -> qint64 {
        auto* e = engine();
        auto login = e ? e->loginInfo() : nullptr;
        return login ? login->schoolId() : 0;
    };
    s.currentChild = []() -> std::shared_ptr<CSPavoChildInfo> {
        auto* e = engine();
        auto relationship = e ? e->currentRelationship() : nullptr;
        return relationship ? relationship->child() : nullptr;
    };
    s.preferences = []() -> CSPavoPreferences* {
        auto* e = engine();
        return e ? e->preferences() : nullptr;
    };
    s.badgeSource = []() -> QObject* { return engine(); };
    s.alert = [](const QString& text) {
        if (auto* app = CSAppDelegate::shared()) app->alert(text);
    };
    s.waitingAlert = [](const QString& text) {
        if (auto* app = CSAppDelegate::shared()) app->waitingAlert(text);
    };
    s.hideAlert = [] {
        if (auto* app = CSAppDelegate::shared()) app->hideAlert();
    };
    s.beginLogPageView = [](const QString& page) {
        auto* app = CSAppDelegate::shared();
        if (auto stats = app ? app->services().statistics : nullptr) stats->beginLogPageView(page);
    };
    s.endLogPageView = [](const QString& page) {
        auto* app = CSAppDelegate::shared();
        if (auto stats = app ? app->services().statistics : nullptr) stats->endLogPageView(page);
    };
    s.locationService = []() -> std::shared_ptr<CSLocationService> {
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
    sb.push<CSPavoCheckinViewController, CSPavoCheckinLogListViewController>(QStringLiteral("segue.checkinLogList"));
}
