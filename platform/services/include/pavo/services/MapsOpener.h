// The phone's maps application, asked for directions to a place. This
// machine has none: the opener writes what would be shown to the log
// (category "maps") and keeps it, and says that the maps opened.
#pragma once

#include "pavo/services/LocationService.h"

#include <QString>

#include <vector>

namespace pavo {

class MapsOpener {
public:
    struct Request {
        GeoCoordinate destination;
        QString name;  // as given (the log line has control characters removed)
    };

    virtual ~MapsOpener() = default;
    // Directions from the current location to `destination`; false when the
    // coordinate is not a place on earth (nothing opens then).
    virtual bool openDirectionsTo(const GeoCoordinate& destination, const QString& name);
    const std::vector<Request>& opened() const { return opened_; }

private:
    std::vector<Request> opened_;
};

}  // namespace pavo
