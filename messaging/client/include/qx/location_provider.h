// Where location sharing gets the local user's position from: the platform's
// location updates behind a small interface. Here the real one reads recorded
// NMEA sentences through QtPositioning (simulation mode); tests use a fake.
//
// Threads: made, started and stopped on the main thread; updates and
// failures are delivered there too.
#pragma once

#include "qx/location_share_contents.h"

#include <QString>

#include <functional>
#include <memory>

namespace qx {

class QXLocationProvider {
public:
    using Update = std::function<void(const QXLocation& newest)>;
    using Failure = std::function<void(const QString& description)>;
    virtual ~QXLocationProvider() = default;
    // Best accuracy, no distance filter. Authorisation is taken as granted.
    virtual void startUpdatingLocation(Update update, Failure failure) = 0;
    // No delivery after it returns.
    virtual void stopUpdatingLocation() = 0;
};
using QXLocationProviderFactory = std::function<std::unique_ptr<QXLocationProvider>()>;

// Positions replayed from a file of NMEA sentences at the pace of their own
// time stamps. A file that cannot be opened, or that ends, is reported as a
// failure.
std::unique_ptr<QXLocationProvider> makeNmeaLocationProvider(const QString& nmeaFile);

// The factory the facade uses by default: the file the setting
// "PAVO_QX_NMEA_FILE" names; without it no provider (no positions, as when
// the user refused location access).
QXLocationProviderFactory defaultLocationProviderFactory();

}  // namespace qx
