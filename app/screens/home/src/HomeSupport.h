// What the home screens share: the application delegate and engine, the
// signed-in school and the current child, page statistics, and the texts of
// the card-swipe messages.
#pragma once

#include <appcore/CSAppDelegate.h>
#include <appcore/CSPavoSchoolDayRecords.h>
#include <appcore/WFHttpClient.h>

#include <foundation/RunLoop.h>

#include <QDateTime>
#include <QString>

#include <memory>

namespace home {

// Runs `method` of `screen` on the next run-loop turn, keeping the screen
// alive until then (the performs aimed at the screen can be cancelled).
template <class T>
void performNextTurn(T* screen, void (T::*method)()) {
    auto self = std::static_pointer_cast<T>(screen->shared_from_this());
    pavo::RunLoop::main().performAfterDelay(0.0, screen, [self, method] { ((*self).*method)(); });
}

CSAppDelegate* app();
CSPavoEngine* engine();
// The application's outside services (none without a delegate).
CSAppServices* services();
// The REST client the school-day screens send through.
WFHttpClient* rest();
std::shared_ptr<CSPavoLoginInfo> loginInfo();
std::shared_ptr<CSPavoChildInfo> currentChild();
CSPavoPreferences* preferences();
QString schoolName();
qint64 schoolId();

// Overlays through the application delegate (nothing without one).
void alert(const QString& text);
void waitingAlert(const QString& text);
void hideAlert();

// Usage statistics page start and end.
void beginLogPageView(const QString& page);
void endLogPageView(const QString& page);

// Seconds since 1970 as a local date.
QDateTime dateFromSeconds(double seconds);

// The text with &, <, >, " and ' replaced by entities, for values placed
// into HTML.
QString htmlEscaped(const QString& text);

// The message of a card swipe by its type. With `markup` the nick and the
// parent name are wrapped in <font color='black'> (the values are escaped
// then); without it the texts are plain.
QString checkInOutMessage(const CSPavoCheckInOutLogInfo& record, const QString& school, const QString& nick,
                          const QString& time, bool markup);

// The service address of a stored image, resized with the suffix; empty for
// an empty path.
QUrl resizedImageUrl(const QString& path, const QString& suffix);

}  // namespace home
