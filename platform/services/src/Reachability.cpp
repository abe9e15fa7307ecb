/*
 * Reports whether the network is reachable, and whether through a WiFi-like or a cellular-like
 * link, taken from QNetworkInformation or from an override. The system backend loads lazily.
 * Without an application, or off its thread, it loads at once; otherwise it loads on the turn
 * after the first paint or after two seconds, whichever comes first. Every change of backend,
 * override or system state goes through emitIfChanged, which emits statusChanged only when
 * currentStatus differs from last_.
 */
#include "pavo/services/Reachability.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/RunLoop.h>

#include <QCoreApplication>
#include <QEvent>

#include <QNetworkInformation>

namespace pavo {

Reachability& Reachability::shared() {
    // Never deleted, so the shared instance outlives every receiver.
    static Reachability* reachability = new Reachability;  // lives as long as the process
    return *reachability;
}

namespace {
// A process that draws nothing has the backend tried after this long.
constexpr double kBackendAtLatestSeconds = 2.0;
}  // namespace

Reachability::Reachability() {
    const QString setting = qEnvironmentVariable("PAVO_REACHABILITY");
    if (!setting.isEmpty() && !setOverride(setting))
        Log::warning(QStringLiteral("network"), QStringLiteral("PAVO_REACHABILITY must be none, wifi or cellular"));
    // Taken before any backend loads, so the first statusChanged reflects a real change.
    last_ = currentStatus();
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application on this thread there is no paint to wait for.
    if (!app || app->thread() != thread()) {
        loadSystemBackend();
        return;
    }
    // The backend waits for the first paint (see eventFilter), or a while.
    app->installEventFilter(this);
    RunLoop::main().performAfterDelay(kBackendAtLatestSeconds, this, [this] { loadSystemBackend(); });
}

bool Reachability::eventFilter(QObject*, QEvent* event) {
    // Loaded on the turn after the paint, once the frame is done.
    if (event->type() == QEvent::Paint && !tried_ && !loadQueued_) {
        loadQueued_ = true;
        QMetaObject::invokeMethod(this, [this] { loadSystemBackend(); }, Qt::QueuedConnection);
    }
    // Events are only watched, never consumed.
    return false;
}

void Reachability::loadSystemBackend() {
    // Runs once, whichever trigger comes first; removing the filter and cancelling the delayed
    // perform retire the other trigger.
    if (tried_) return;
    tried_ = true;
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    RunLoop::main().cancelPerforms(this);
    // Reuses an already loaded backend, then tries the default one, then any backend that supports
    // reachability.
    backend_ = QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend() ||
               QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (auto* info = backend_ ? QNetworkInformation::instance() : nullptr) {
        connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { emitIfChanged(); });
        connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { emitIfChanged(); });
        connect(info, &QNetworkInformation::isMeteredChanged, this, [this] { emitIfChanged(); });
    } else {
        backend_ = false;
    }
    // Emitted whether or not a backend was found.
    emit systemBackendTried(backend_);
    emitIfChanged();
}

bool Reachability::hasSystemBackend() const { return backend_; }

std::optional<Reachability::Status> Reachability::parseSetting(const QString& setting) {
    const QString text = setting.trimmed().toLower();
    // Case and surrounding spaces are ignored, so " WiFi " gives ReachableViaWiFi.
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
    // Blank text clears the override and falls back to the system status; unknown text returns
    // false and keeps the old override.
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
    // Every state except Disconnected, Unknown included, goes on to the metered and medium checks.
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
        return Status::NotReachable;
    case QNetworkInformation::Reachability::Unknown:
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        break;
    }
    // A metered link counts as cellular even over WiFi.
    if (info->isMetered()) return Status::ReachableViaWWAN;
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
    case QNetworkInformation::TransportMedium::Ethernet:
        return Status::ReachableViaWiFi;
    default:
        return Status::ReachableViaWWAN;
    }
}

// An override always wins over the system status.
Reachability::Status Reachability::currentStatus() const { return override_ ? *override_ : systemStatus(); }

void Reachability::emitIfChanged() {
    const Status now = currentStatus();
    if (now == last_) return;
    last_ = now;
    emit statusChanged(now);
}

}  // namespace pavo
