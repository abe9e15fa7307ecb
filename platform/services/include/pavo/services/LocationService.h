// The phone's location service: the user's position from a source (a
// simulated one on this machine, a fake in tests), handed to one delegate on
// the main thread. Also the distance between two positions on the map.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pavo {

struct GeoCoordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const GeoCoordinate&) const = default;
};

// Metres between two positions over the earth's surface (spherical earth,
// mean radius 6 371 008.8 m).
double metersBetween(const GeoCoordinate& a, const GeoCoordinate& b);

// Where positions come from. `start` begins delivering on the main thread;
// `stop` ends it (no delivery after it returns).
class LocationSource {
public:
    virtual ~LocationSource() = default;
    virtual void start(std::function<void(const GeoCoordinate&)> deliver) = 0;
    virtual void stop() = 0;
};

// A fixed position, delivered 0.5 s after start and then every `interval`
// seconds (0: once), through the main run loop.
class SimulatedLocationSource : public LocationSource {
public:
    explicit SimulatedLocationSource(GeoCoordinate position, double interval = 0);
    ~SimulatedLocationSource() override;
    void start(std::function<void(const GeoCoordinate&)> deliver) override;
    void stop() override;
    // The position "PAVO_SIMULATED_POSITION" names ("lat,lon"), else `fallback`.
    static GeoCoordinate positionFromEnvironment(GeoCoordinate fallback);

private:
    GeoCoordinate position_;
    double interval_;
    std::function<void(const GeoCoordinate&)> deliver_;
};

class LocationService;

class LocationServiceDelegate {
public:
    virtual ~LocationServiceDelegate() = default;
    virtual void locationServiceDidUpdateUserLocation(LocationService* service, const GeoCoordinate& position) = 0;
};

class LocationService {
public:
    explicit LocationService(std::shared_ptr<LocationSource> source);
    ~LocationService();
    LocationService(const LocationService&) = delete;
    LocationService& operator=(const LocationService&) = delete;

    void startUserLocationService();
    void stopUserLocationService();
    bool isRunning() const { return running_; }
    // The last position, none before the first.
    std::optional<GeoCoordinate> location() const { return location_; }
    LocationServiceDelegate* delegate() const { return delegate_; }
    void setDelegate(LocationServiceDelegate* delegate) { delegate_ = delegate; }

private:
    void onPosition(const GeoCoordinate& position);

    std::shared_ptr<LocationSource> source_;
    std::optional<GeoCoordinate> location_;
    LocationServiceDelegate* delegate_ = nullptr;
    bool running_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pavo
