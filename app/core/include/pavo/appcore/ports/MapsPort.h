// The maps port: the map package's location service, the user's position
// handed to one delegate on the main thread.
#pragma once

#include <optional>

// A position in degrees (WGS 84).
struct CSGeoPosition {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const CSGeoPosition&) const = default;
    // Great-circle distance in metres.
    double distanceTo(const CSGeoPosition& other) const;
};

class CSLocationService;

class CSLocationServiceDelegate {
public:
    virtual ~CSLocationServiceDelegate() = default;
    virtual void locationServiceDidUpdateUserLocation(CSLocationService* service, const CSGeoPosition& position) = 0;
};

// Made by the application's services; a screen starts it, sets itself as the
// delegate while it shows, and clears the delegate before it goes.
class CSLocationService {
public:
    virtual ~CSLocationService() = default;
    virtual void startUserLocationService() = 0;
    virtual void stopUserLocationService() = 0;
    virtual bool isRunning() const = 0;
    // The last position, none before the first.
    virtual std::optional<CSGeoPosition> location() const = 0;
    virtual CSLocationServiceDelegate* delegate() const = 0;
    virtual void setDelegate(CSLocationServiceDelegate* delegate) = 0;
};
