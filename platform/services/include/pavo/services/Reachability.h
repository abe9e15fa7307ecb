// Whether the network can be reached, and over which kind of link: Wi-Fi
// (or a wired, unmetered link) versus a cellular or metered one. Read from
// Qt's network information backend; a setting overrides it for tests and
// the demo: setOverride() or the PAVO_REACHABILITY environment variable,
// "none", "wifi" or "cellular". Without a backend the link counts as
// reachable but not Wi-Fi (so callers ask before large downloads).
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pavo {

class Reachability : public QObject {
    Q_OBJECT
public:
    enum class Status { NotReachable, ReachableViaWiFi, ReachableViaWWAN };

    static Reachability& shared();

    Status currentStatus() const;
    bool isReachable() const { return currentStatus() != Status::NotReachable; }
    bool isReachableViaWiFi() const { return currentStatus() == Status::ReachableViaWiFi; }
    bool isReachableViaWWAN() const { return currentStatus() == Status::ReachableViaWWAN; }

    // "none", "wifi", "cellular" (case-insensitive); an empty text removes
    // the override. False (and nothing changes) for another text.
    bool setOverride(const QString& setting);
    std::optional<Status> overrideStatus() const { return override_; }
    static std::optional<Status> parseSetting(const QString& setting);
    static QString statusName(Status status);  // "none" / "wifi" / "cellular"

    // What the system backend says, ignoring the override.
    Status systemStatus() const;
    bool hasSystemBackend() const;

signals:
    void statusChanged(pavo::Reachability::Status status);

private:
    Reachability();
    void emitIfChanged();
    std::optional<Status> override_;
    Status last_ = Status::NotReachable;
    bool backend_ = false;
};

}  // namespace pavo
