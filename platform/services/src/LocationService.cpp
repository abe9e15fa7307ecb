/*
 * Passes user positions from a LocationSource to a delegate, and provides a simulated source that
 * repeats one fixed position on the main run loop. LocationService starts the source once and
 * forwards each position through onPosition while running. A shared alive flag drops deliveries
 * that arrive after the service is destroyed. metersBetween gives the great-circle distance
 * between two coordinates.
 */
#include "pavo/services/LocationService.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/RunLoop.h>

#include <QStringList>

#include <cmath>
#include <cstdlib>

namespace pavo {

double metersBetween(const GeoCoordinate& a, const GeoCoordinate& b) {
    // Mean Earth radius in metres; one degree of latitude along a meridian works out to about
    // 111195 m.
    constexpr double kRadius = 6371008.8;
    constexpr double kRad = M_PI / 180.0;
    const double dLat = (b.latitude - a.latitude) * kRad;
    const double dLon = (b.longitude - a.longitude) * kRad;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(a.latitude * kRad) * std::cos(b.latitude * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Haversine distance. The clamp keeps rounding from pushing the asin argument past 1, which
    // would give NaN.
    return 2 * kRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

SimulatedLocationSource::SimulatedLocationSource(GeoCoordinate position, double interval)
    : position_(position), interval_(interval) {}

SimulatedLocationSource::~SimulatedLocationSource() { stop(); }

void SimulatedLocationSource::start(std::function<void(const GeoCoordinate&)> deliver) {
    // Stopping first cancels timers left over from an earlier start.
    stop();
    deliver_ = std::move(deliver);
    // The first position arrives after half a second; a positive interval then repeats it.
    RunLoop::main().performAfterDelay(0.5, this, [this] {
        if (deliver_) deliver_(position_);
        if (interval_ > 0)
            RunLoop::main().scheduleTimer(interval_, true, this, [this] {
                if (deliver_) deliver_(position_);
            });
    });
}

void SimulatedLocationSource::stop() {
    // Cancels every perform and timer registered with this object as owner.
    RunLoop::main().invalidateAll(this);
    deliver_ = nullptr;
}

GeoCoordinate SimulatedLocationSource::positionFromEnvironment(GeoCoordinate fallback) {
    const QString text = QString::fromLocal8Bit(qgetenv("PAVO_SIMULATED_POSITION"));
    if (text.isEmpty()) return fallback;
    // Example: "52.5, 13.4" gives 52.5,13.4, while "91,0", "52.5" or "a,b" log a warning and
    // return fallback.
    const QStringList parts = text.split(QLatin1Char(','));
    bool okLat = false, okLon = false;
    const double lat = parts.size() == 2 ? parts[0].trimmed().toDouble(&okLat) : 0;
    const double lon = parts.size() == 2 ? parts[1].trimmed().toDouble(&okLon) : 0;
    if (!okLat || !okLon || std::abs(lat) > 90 || std::abs(lon) > 180) {
        pavo::Log::warning(QStringLiteral("location"),
                           QStringLiteral("PAVO_SIMULATED_POSITION is not \"lat,lon\": %1").arg(text));
        return fallback;
    }
    return {lat, lon};
}

LocationService::LocationService(std::shared_ptr<LocationSource> source) : source_(std::move(source)) {}

LocationService::~LocationService() {
    *alive_ = false;
    if (running_ && source_) source_->stop();
}

void LocationService::startUserLocationService() {
    if (running_ || !source_) return;
    running_ = true;
    std::weak_ptr<bool> alive = alive_;
    source_->start([this, alive](const GeoCoordinate& position) {
        if (auto a = alive.lock(); a && *a) onPosition(position);
    });
}

void LocationService::stopUserLocationService() {
    if (!running_) return;
    running_ = false;
    if (source_) source_->stop();
}

void LocationService::onPosition(const GeoCoordinate& position) {
    // Positions that arrive after stopUserLocationService are ignored.
    if (!running_) return;
    location_ = position;
    if (delegate_) delegate_->locationServiceDidUpdateUserLocation(this, position);
}

}  // namespace pavo
