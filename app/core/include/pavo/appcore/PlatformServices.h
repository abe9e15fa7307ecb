// The platform services behind the address-book, maps and network-monitor
// ports: the contacts file, the location service over a position source and
// the platform's reachability. The application's services use them; tests
// hand in their own book or source.
#pragma once

#include "pavo/appcore/ports/AddressBookPort.h"
#include "pavo/appcore/ports/ApplicationPort.h"
#include "pavo/appcore/ports/MapsPort.h"

#include <pavo/services/AddressBook.h>
#include <pavo/services/LocationService.h>
#include <pavo/services/Reachability.h>

#include <QObject>

#include <memory>

// The address-book port over the platform's book (none: an empty book).
std::shared_ptr<CSAddressBook> makePlatformAddressBook(std::shared_ptr<pavo::AddressBook> book);
// The location port over the platform's location service fed by `source`.
std::shared_ptr<CSLocationService> makePlatformLocationService(std::shared_ptr<pavo::LocationSource> source);
// This machine has no positioning hardware: the position
// PAVO_SIMULATED_POSITION names ("lat,lon"), else one a few hundred metres
// from the demo school's bus, delivered every 30 seconds while running.
std::shared_ptr<pavo::LocationSource> makeSimulatedLocationSource();

// The network monitor over the platform's reachability
// (pavo::Reachability::shared(), first asked when monitoring starts): once
// started it follows the link (none, Wi-Fi, cellular) and logs each change
// under "network". This machine has no status bar, so the activity
// indicator is a setting that is only kept.
class CSPlatformNetworkMonitor : public CSNetworkMonitor {
public:
    void startMonitoring() override;
    void setNetworkActivityIndicatorEnabled(bool enabled) override { indicator_ = enabled; }

    bool isMonitoring() const { return bool(following_); }
    // The link as last seen (NotReachable until monitoring starts).
    pavo::Reachability::Status status() const { return status_; }
    bool networkActivityIndicatorEnabled() const { return indicator_; }

private:
    // Owns the connection: it ends with the monitor.
    std::unique_ptr<QObject> following_;
    pavo::Reachability::Status status_ = pavo::Reachability::Status::NotReachable;
    bool indicator_ = false;
};
std::shared_ptr<CSNetworkMonitor> makePlatformNetworkMonitor();
