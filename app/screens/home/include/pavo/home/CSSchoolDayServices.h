// What the school-day screens (card swipes, assessments, recipes, schedule,
// school bus) use outside themselves, handed to each screen when it is made.
// Screens never look a service up themselves: registerSchoolDayScreens() is
// where they are handed out (the value is made once, from the application
// delegate, by schoolDayServicesOf), and tests hand in their own.
#pragma once

#include <pavo/appcore/CSPavoAccountRecords.h>
#include <pavo/appcore/ports/HttpTransportPort.h>
#include <pavo/appcore/ports/MapsPort.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class CSAppDelegate;
class CSPavoPreferences;
class WFHttpClient;

namespace ui {
class Storyboard;
}

struct CSSchoolDayServices {
    // The REST client the requests go to (none: nothing is sent).
    std::function<WFHttpClient*()> httpClient;
    // Session values, read when used: the signed-in school and the current child.
    std::function<qint64()> schoolId;
    std::function<std::shared_ptr<CSPavoChildInfo>()> currentChild;
    std::function<CSPavoPreferences*()> preferences;
    // The object whose "badgeOfCheckin" property the card-swipe screen observes.
    std::function<QObject*()> badgeSource;
    // The one overlay: text, waiting, hide.
    std::function<void(const QString&)> alert;
    std::function<void(const QString&)> waitingAlert;
    std::function<void()> hideAlert;
    // Usage statistics page start and end.
    std::function<void(const QString&)> beginLogPageView;
    std::function<void(const QString&)> endLogPageView;
    // The location service behind the parent's position on the bus map.
    std::function<std::shared_ptr<CSLocationService>()> locationService;

    // Small helpers over the members above (each tolerates a missing one).
    WFHttpClient* client() const { return httpClient ? httpClient() : nullptr; }
    qint64 school() const { return schoolId ? schoolId() : 0; }
    std::shared_ptr<CSPavoChildInfo> child() const { return currentChild ? currentChild() : nullptr; }
    CSPavoPreferences* prefs() const { return preferences ? preferences() : nullptr; }
    void showAlert(const QString& text) const {
        if (alert) alert(text);
    }
    void showWaiting(const QString& text) const {
        if (waitingAlert) waitingAlert(text);
    }
    void hide() const {
        if (hideAlert) hideAlert();
    }
    void pageBegan(const QString& page) const {
        if (beginLogPageView) beginLogPageView(page);
    }
    void pageEnded(const QString& page) const {
        if (endLogPageView) endLogPageView(page);
    }
    // The screens' failure callback: the error's text as the overlay.
    WFHttpFailure alertOnFailure() const {
        return [show = alert](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (show) show(error.localizedDescription);
        };
    }
    // Before a request about the current child: the client to send it with,
    // `child` set and the waiting overlay showing `waiting`. None when nothing
    // can be sent (no child: the overlay says so; no client: nothing shown).
    WFHttpClient* startChildRequest(std::shared_ptr<CSPavoChildInfo>& child, const QString& waiting) const;
    // Stores `seconds` as the module's time for the current child when it is
    // newer than the stored one.
    void raiseModuleTime(qint64 module, double seconds) const;
};

// The services of the application with that delegate (its overlay, its
// engine's REST client and session, statistics, the engine's location
// service), read through the delegate when used. None: nothing is shown or
// sent.
CSSchoolDayServices schoolDayServicesOf(CSAppDelegate* app);

// Scenes "CSPavoCheckinViewController", "CSPavoAssessViewController",
// "CSPavoRecipeViewController", "CSPavoScheduleViewController",
// "CSPavoBusMainViewController"; segues from the home screen "segue.checkin",
// "segue.assess", "segue.recipe", "segue.schedule", "segue.bus". Every screen gets `services`. (The card-swipe screen's
// "segue.checkinLogList" opens a home screen: registerHomeScreens adds it.)
void registerSchoolDayScreens(ui::Storyboard& storyboard, const CSSchoolDayServices& services);
