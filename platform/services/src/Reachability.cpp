#include "pavo/services/Reachability.h"

#include <pavo/foundation/Log.h>

#include <QNetworkInformation>

namespace pavo {

Reachability& Reachability::shared() {
    static Reachability* reachability = new Reachability;  // lives as long as the process
    return *reachability;
}

Reachability::Reachability() {
    backend_ = QNetworkInformation::loadDefaultBackend() ||
               QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (auto* info = QNetworkInformation::instance()) {
        connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { emitIfChanged(); });
        connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { emitIfChanged(); });
        connect(info, &QNetworkInformation::isMeteredChanged, this, [this] { emitIfChanged(); });
    } else {
        backend_ = false;
    }
    const QString setting = qEnvironmentVariable("PAVO_REACHABILITY");
    if (!setting.isEmpty() && !setOverride(setting))
        Log::warning(QStringLiteral("network"), QStringLiteral("PAVO_REACHABILITY must be none, wifi or cellular"));
    last_ = currentStatus();
}

bool Reachability::hasSystemBackend() const { return backend_; }

std::optional<Reachability::Status> Reachability::parseSetting(const QString& setting) {
    const QString text = setting.trimmed().toLower();
    if (text == QLatin1String("none")) return Status::NotReachable;
    if (text == QLatin1String("wifi")) return Status::ReachableViaWiFi;
    if (text == QLatin1String("cellular")) return Status::ReachableViaWWAN;
    return std::nullopt;
}

QString Reachability::statusName(Status status) {
    switch (status) {
    case Status::NotReachable:
        return QStringLiteral("none");
    case Status::ReachableViaWiFi:
        return QStringLiteral("wifi");
    case Status::ReachableViaWWAN:
        return QStringLiteral("cellular");
    }
    return {};
}

bool Reachability::setOverride(const QString& setting) {
    if (setting.trimmed().isEmpty()) {
        override_.reset();
    } else {
        const auto status = parseSetting(setting);
        if (!status) return false;
        override_ = status;
    }
    emitIfChanged();
    return true;
}

Reachability::Status Reachability::systemStatus() const {
    const QNetworkInformation* info = backend_ ? QNetworkInformation::instance() : nullptr;
    // Nothing to ask: reachable, but not known to be an unmetered link.
    if (!info) return Status::ReachableViaWWAN;
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
        return Status::NotReachable;
    case QNetworkInformation::Reachability::Unknown:
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        break;
    }
    if (info->isMetered()) return Status::ReachableViaWWAN;
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
    case QNetworkInformation::TransportMedium::Ethernet:
        return Status::ReachableViaWiFi;
    default:
        return Status::ReachableViaWWAN;
    }
}

Reachability::Status Reachability::currentStatus() const { return override_ ? *override_ : systemStatus(); }

void Reachability::emitIfChanged() {
    const Status now = currentStatus();
    if (now == last_) return;
    last_ = now;
    emit statusChanged(now);
}

}  // namespace pavo
