// What the home screens share besides their services (home/CSHomeServices.h):
// the next-turn perform, dates, HTML escaping and the texts of the card-swipe
// messages.
#pragma once

#include "pavo/home/CSHomeServices.h"

#include <pavo/appcore/CSPavoSchoolDayRecords.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/RunLoop.h>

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

}  // namespace home
