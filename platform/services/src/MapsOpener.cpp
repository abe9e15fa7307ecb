/*
 * Checks a destination, logs a directions request to it and records the destination and its name
 * in opened_; nothing else is done here.
 */
#include "pavo/services/MapsOpener.h"

#include <pavo/foundation/Log.h>

#include <cmath>

namespace pavo {

bool MapsOpener::openDirectionsTo(const GeoCoordinate& destination, const QString& name) {
    // Refuses NaN or infinite values, latitude beyond ±90 and longitude beyond ±180.
    const bool valid = std::isfinite(destination.latitude) && std::isfinite(destination.longitude) &&
                       std::abs(destination.latitude) <= 90 && std::abs(destination.longitude) <= 180;
    if (!valid) {
        Log::warning(QStringLiteral("maps"), QStringLiteral("no directions to a place off the map"));
        return false;
    }
    // The name comes from outside: one line, no control characters.
    QString shown;
    // Control characters such as line breaks become spaces, so "A\nB" logs as "A B"; opened_ keeps
    // the name unchanged.
    for (const QChar c : name) shown.append(c.category() == QChar::Other_Control ? QChar(u' ') : c);
    Log::info(QStringLiteral("maps"), QStringLiteral("directions from the current location to %1,%2 \"%3\"")
                                          .arg(destination.latitude, 0, 'f', 6)
                                          .arg(destination.longitude, 0, 'f', 6)
                                          .arg(shown));
    opened_.push_back({destination, name});
    return true;
}

}  // namespace pavo
