/*
 * Replays positions from an NMEA file as a location provider, chosen through an environment
 * variable. Starting opens the file, hands it to a Qt NMEA source in simulation mode, and turns
 * each valid fix into a QXLocation passed to the update callback. Source errors reach the failure
 * callback as an error number. Stopping stops and disconnects the source, then releases it before
 * the file it reads from.
 */
#include "qx/location_provider.h"

#include <QFile>
#include <QNmeaPositionInfoSource>
#include <QPointer>

namespace qx {

namespace {

class NmeaLocationProvider : public QXLocationProvider {
public:
    explicit NmeaLocationProvider(QString path) : path_(std::move(path)) {}
    ~NmeaLocationProvider() override { stopUpdatingLocation(); }

    // Any earlier run is stopped first, so only one file and one source are live at a time. If the
    // file cannot be opened, failure gets Qt's error text and nothing is kept.
    void startUpdatingLocation(Update update, Failure failure) override {
        stopUpdatingLocation();
        auto file = std::make_unique<QFile>(path_);
        if (!file->open(QIODevice::ReadOnly)) {
            if (failure) failure(QStringLiteral("cannot read positions: %1").arg(file->errorString()));
            return;
        }
        source_ = std::make_unique<QNmeaPositionInfoSource>(QNmeaPositionInfoSource::SimulationMode);
        source_->setDevice(file.get());
        file_ = std::move(file);
        // Both connections use the source as their context object, so they end when the source is
        // reset.
        QObject::connect(source_.get(), &QGeoPositionInfoSource::positionUpdated, source_.get(),
                         [update](const QGeoPositionInfo& info) {
                             if (!info.isValid() || !update) return;
                             QXLocation l;
                             l.latitude = info.coordinate().latitude();
                             l.longitude = info.coordinate().longitude();
                             // Altitude is filled only for 3D fixes, and each accuracy only when
                             // the sentence carried it; otherwise those fields keep their
                             // defaults.
                             if (info.coordinate().type() == QGeoCoordinate::Coordinate3D)
                                 l.altitude = info.coordinate().altitude();
                             if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy))
                                 l.horizontalAccuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
                             if (info.hasAttribute(QGeoPositionInfo::VerticalAccuracy))
                                 l.verticalAccuracy = info.attribute(QGeoPositionInfo::VerticalAccuracy);
                             l.timestamp = info.timestamp().toMSecsSinceEpoch();
                             update(l);
                         });
        QObject::connect(source_.get(), &QGeoPositionInfoSource::errorOccurred, source_.get(),
                         [failure](QGeoPositionInfoSource::Error error) {
                             if (failure) failure(QStringLiteral("position source error %1").arg(int(error)));
                         });
        // An interval of 0 lets the source pass on each fix as soon as it is replayed.
        source_->setUpdateInterval(0);
        source_->startUpdates();
    }

    void stopUpdatingLocation() override {
        if (source_) {
            source_->stopUpdates();
            source_->disconnect();
        }
        source_.reset();
        file_.reset();
    }

private:
    QString path_;
    std::unique_ptr<QFile> file_;
    std::unique_ptr<QNmeaPositionInfoSource> source_;
};

}  // namespace

std::unique_ptr<QXLocationProvider> makeNmeaLocationProvider(const QString& nmeaFile) {
    return std::make_unique<NmeaLocationProvider>(nmeaFile);
}

QXLocationProviderFactory defaultLocationProviderFactory() {
    return []() -> std::unique_ptr<QXLocationProvider> {
        // The variable is read each time the factory is called, not when the factory is built. An
        // unset or empty variable yields a null provider, which callers must accept.
        const QString path = qEnvironmentVariable("PAVO_QX_NMEA_FILE");
        if (path.isEmpty()) return nullptr;
        return makeNmeaLocationProvider(path);
    };
}

}  // namespace qx
