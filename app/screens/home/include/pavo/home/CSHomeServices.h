// What the home screens (the main screen, notices, assignments, card-swipe
// messages, the school page) use outside themselves: the application
// delegate they were made for (its overlay, its engine with the session and
// the REST client, its outside services), and the school-day screens'
// services. registerHomeScreens() hands the value to every screen it makes;
// screens never look a service up themselves, and tests build their own.
#pragma once

#include "pavo/home/CSSchoolDayServices.h"

#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appcore/CSPavoAccountRecords.h>
#include <pavo/appcore/ports/HttpTransportPort.h>

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class CSAppServices;
class CSPavoEngine;
class CSPavoPreferences;
class CSPavoSessionStart;
class WFHttpClient;

struct CSHomeServices {
    // The delegate of the running application (none: the screens show
    // nothing and send nothing).
    CSAppDelegate* app = nullptr;
    // What the school-day screens opened from the home screen get.
    CSSchoolDayServices schoolDay;

    // The services of `app`, the school-day services included.
    static CSHomeServices of(CSAppDelegate* app);

    // Read through `app` when used (each tolerates a missing one).
    CSPavoEngine* engine() const;
    // The application's outside services.
    CSAppServices* services() const;
    // The REST client the screens send through.
    WFHttpClient* rest() const;
    // The engine's start-up requests (the home screen's chain).
    CSPavoSessionStart* sessionStart() const;
    std::shared_ptr<CSPavoLoginInfo> loginInfo() const;
    std::shared_ptr<CSPavoChildInfo> currentChild() const;
    CSPavoPreferences* preferences() const;
    QString schoolName() const;
    qint64 schoolId() const;

    // The one overlay: text, waiting, hide.
    void alert(const QString& text) const;
    void waitingAlert(const QString& text) const;
    void hideAlert() const;

    // Usage statistics page start and end.
    void beginLogPageView(const QString& page) const;
    void endLogPageView(const QString& page) const;

    // A page of one of the class lists (notices, assignments) of the current
    // child's class, sent with `send`: the first page, or the 25 after
    // `afterId`. False when nothing was sent: without a child (the overlay
    // says so) or a client. `childId` is set to the child asked for.
    using ClassPageRequest = WFRequestOperationPtr (WFHttpClient::*)(qint64 schoolId, qint64 classId, qint64 from,
                                                                     qint64 to, qint64 most, WFHttpSuccess,
                                                                     WFHttpFailure);
    bool requestClassPage(ClassPageRequest send, std::optional<qint64> afterId, WFHttpSuccess success,
                          WFHttpFailure failure, QString* childId = nullptr) const;

    // The service address of a stored image, resized with the suffix; empty
    // for an empty path.
    QUrl resizedImageUrl(const QString& path, const QString& suffix) const;
};

// Base of the home screens: the services they were made with.
class CSHomeScreen {
public:
    virtual ~CSHomeScreen() = default;
    void setServices(const CSHomeServices& services) { home_ = services; }
    const CSHomeServices& homeServices() const { return home_; }

protected:
    CSHomeServices home_;
};
