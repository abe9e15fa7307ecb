// Named notifications with an object and user info, delivered synchronously
// on the posting thread to the observers registered for the name (and, when
// an observer gave one, for that object). An observer tied to a QObject is
// removed when that object is destroyed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pavo {

struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    using ObserverId = quint64;

    static NotificationCenter& defaultCenter();

    // Observes `name` (empty: every name) from `object` (invalid: any
    // object); the observer is removed when `owner` is destroyed (or with
    // removeObserver). `owner` may be null: then only removeObserver ends it.
    ObserverId addObserver(const QObject* owner, const QString& name, Callback callback,
                           const QVariant& object = QVariant());
    void removeObserver(ObserverId id);
    // Removes every observer tied to `owner` (optionally only for `name`).
    void removeObserver(const QObject* owner, const QString& name = QString());

    void post(const QString& name, const QVariant& object = QVariant(), const QVariantMap& userInfo = {});
    void post(const Notification& notification);

    std::size_t observerCount() const;

private:
    struct Observer {
        ObserverId id;
        QPointer<const QObject> owner;
        bool hasOwner;
        QString name;
        QVariant object;
        std::shared_ptr<Callback> callback;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    void purgeDead();

    mutable std::mutex mutex_;
    std::vector<Observer> observers_;
    ObserverId nextId_ = 1;
};

}  // namespace pavo
