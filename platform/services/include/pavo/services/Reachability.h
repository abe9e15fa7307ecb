// Whether the network can be reached, and over which kind of link: Wi-Fi
// (or a wired, unmetered link) versus a cellular or metered one. Read from
// Qt's network information backend; a setting overrides it for tests and
// the demo: setOverride() or the PAVO_REACHABILITY environment variable,
// "none", "wifi" or "cellular". Without a backend the link counts as
// reachable but not Wi-Fi (so callers ask before large downloads).
//
// The backend is a plugin (often with a system-bus connection): it is not
// loaded while the object is made at start but on the run loop's turn after
// the application's first paint (or two seconds on, when nothing is drawn),
// so the first screen is drawn first; until then the link counts as without
// a backend, and a change is signalled once it is known. Made on a thread
// other than the application's, it loads the backend at once.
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
    // Whether loading the backend has been tried (it has, or there is none).
    bool systemBackendWasTried() const { return tried_; }

signals:
    void statusChanged(pavo::Reachability::Status status);
    // Once, when loading the backend has been tried; `loaded`: there is one.
    void systemBackendTried(bool loaded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Reachability();
    void emitIfChanged();
    void loadSystemBackend();
    std::optional<Status> override_;
    Status last_ = Status::NotReachable;
    bool backend_ = false;
    bool tried_ = false;
    bool loadQueued_ = false;
};

}  // namespace pavo
