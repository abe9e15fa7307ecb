/*
 * Adapts the pavo platform's address book, location source and reachability to the app core's CS
 * port interfaces, and provides the factories that build them. PlatformAddressBook forwards access
 * requests and copies contacts into CSContact values only while access is granted.
 * PlatformLocationService owns a pavo::LocationService, registers itself as that service's
 * delegate, and relays each update, converted by toPort, to its own CS delegate.
 * CSPlatformNetworkMonitor follows the shared Reachability's statusChanged signal once
 * startMonitoring has run, keeping status_ current.
 */
#include "pavo/appcore/PlatformServices.h"

#include <pavo/foundation/Log.h>

namespace {

class PlatformAddressBook : public CSAddressBook {
public:
    explicit PlatformAddressBook(std::shared_ptr<pavo::AddressBook> book) : book_(std::move(book)) {}

    void requestAccess(std::function<void(bool)> granted) override { book_->requestAccessWithCompletion(std::move(granted)); }

    QList<CSContact> people() const override {
        QList<CSContact> out;
        // Without granted access the book is not read, so revoking access makes people() empty
        // even though the book still holds contacts.
        if (!book_->accessGranted()) return out;
        // Copies identifier, compositeName and phones in the book's order; any other contact
        // fields are dropped.
        for (const pavo::Contact& c : book_->people()) out << CSContact{c.identifier, c.compositeName, c.phones};
        return out;
    }

private:
    std::shared_ptr<pavo::AddressBook> book_;
};

CSGeoPosition toPort(const pavo::GeoCoordinate& c) { return {c.latitude, c.longitude}; }

class PlatformLocationService : public CSLocationService, private pavo::LocationServiceDelegate {
public:
    explicit PlatformLocationService(std::shared_ptr<pavo::LocationSource> source) : service_(std::move(source)) {
        // Because service_ is a member, this registration cannot outlive the object that receives
        // it.
        service_.setDelegate(this);
    }

    void startUserLocationService() override { service_.startUserLocationService(); }
    void stopUserLocationService() override { service_.stopUserLocationService(); }
    bool isRunning() const override { return service_.isRunning(); }
    std::optional<CSGeoPosition> location() const override {
        const auto last = service_.location();
        // Empty when the platform service has no last position yet, for example before any update
        // has arrived.
        return last ? std::optional<CSGeoPosition>(toPort(*last)) : std::nullopt;
    }
    CSLocationServiceDelegate* delegate() const override { return delegate_; }
    // The pointer is not owned. Setting null only stops forwarding; service_ keeps tracking, so
    // location() still moves.
    void setDelegate(CSLocationServiceDelegate* delegate) override { delegate_ = delegate; }

private:
    void locationServiceDidUpdateUserLocation(pavo::LocationService*, const pavo::GeoCoordinate& position) override {
        // Passes this, not the pavo service, so the receiver sees the CS port it registered with.
        if (delegate_) delegate_->locationServiceDidUpdateUserLocation(this, toPort(position));
    }

    pavo::LocationService service_;
    CSLocationServiceDelegate* delegate_ = nullptr;
};

}  // namespace

double CSGeoPosition::distanceTo(const CSGeoPosition& other) const {
    return pavo::metersBetween({latitude, longitude}, {other.latitude, other.longitude});
}

std::shared_ptr<CSAddressBook> makePlatformAddressBook(std::shared_ptr<pavo::AddressBook> book) {
    // A null book is replaced by one parsed from an empty JSON array, so the port never
    // dereferences null and lists no contacts.
    if (!book) book = pavo::AddressBook::fromJson("[]");
    return std::make_shared<PlatformAddressBook>(std::move(book));
}

std::shared_ptr<CSLocationService> makePlatformLocationService(std::shared_ptr<pavo::LocationSource> source) {
    return std::make_shared<PlatformLocationService>(std::move(source));
}

std::shared_ptr<pavo::LocationSource> makeSimulatedLocationSource() {
    return std::make_shared<pavo::SimulatedLocationSource>(
        pavo::SimulatedLocationSource::positionFromEnvironment({31.2228, 121.5365}), 30.0);
}

void CSPlatformNetworkMonitor::startMonitoring() {
    // following_ doubles as the started flag, so a second call neither reconnects nor logs again.
    if (following_) return;
    pavo::Reachability& reachability = pavo::Reachability::shared();
    // following_ is the connection's context object, so destroying it with the monitor disconnects
    // the lambda before its captured this dangles.
    following_ = std::make_unique<QObject>();
    // The status is read once here so status() is right before any change signal arrives; before
    // the first start it is never updated.
    status_ = reachability.currentStatus();
    pavo::Log::info(QStringLiteral("network"),
                    QStringLiteral("monitoring the link: %1").arg(pavo::Reachability::statusName(status_)));
    QObject::connect(&reachability, &pavo::Reachability::statusChanged, following_.get(),
                     [this](pavo::Reachability::Status status) {
                         // The log uses status_ as the old value, so it must run before status_ is
                         // overwritten below.
                         pavo::Log::info(QStringLiteral("network"),
                                         QStringLiteral("link %1 -> %2")
                                             .arg(pavo::Reachability::statusName(status_),
                                                  pavo::Reachability::statusName(status)));
                         status_ = status;
                     });
}

std::shared_ptr<CSNetworkMonitor> makePlatformNetworkMonitor() {
    return std::make_shared<CSPlatformNetworkMonitor>();
}
