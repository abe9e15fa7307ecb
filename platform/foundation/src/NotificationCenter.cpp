/*
 * Delivers named notifications to observers that registered a callback, optionally filtered by
 * name and by an object value and optionally tied to an owner QObject. Observers sit in a
 * mutex-guarded list, and each carries a shared alive flag that removal clears. post() picks the
 * matching observers under the lock and calls them after releasing it, so a callback may add or
 * remove observers; those removed mid-post are skipped. Observers whose owner has been destroyed
 * are purged on add, on post and on owner-based removal.
 */
#include "pavo/foundation/NotificationCenter.h"

namespace pavo {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed, so posting still works during exit.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const QObject* owner, const QString& name,
                                                               Callback callback, const QVariant& object) {
    std::lock_guard<std::mutex> lock(mutex_);
    purgeDead();
    const ObserverId id = nextId_++;
    // hasOwner records whether an owner was given, which tells a null owner apart from one that
    // has since died.
    observers_.push_back(Observer{id, QPointer<const QObject>(owner), owner != nullptr, name, object,
                                  std::make_shared<Callback>(std::move(callback)), std::make_shared<std::atomic<bool>>(true)});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end();) {
        if (it->id == id) {
            *it->alive = false;
            it = observers_.erase(it);
        } else {
            ++it;
        }
    }
}

void NotificationCenter::removeObserver(const QObject* owner, const QString& name) {
    if (!owner) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end();) {
        // An empty name removes every observer of this owner.
        if (it->hasOwner && it->owner.data() == owner && (name.isEmpty() || it->name == name)) {
            *it->alive = false;
            it = observers_.erase(it);
        } else {
            ++it;
        }
    }
    purgeDead();
}

void NotificationCenter::purgeDead() {
    for (auto it = observers_.begin(); it != observers_.end();) {
        if (it->hasOwner && it->owner.isNull()) {
            *it->alive = false;
            it = observers_.erase(it);
        } else {
            ++it;
        }
    }
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& notification) {
    struct Target {
        QPointer<const QObject> owner;
        bool hasOwner;
        std::shared_ptr<Callback> callback;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    std::vector<Target> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        purgeDead();
        for (const Observer& o : observers_) {
            // An empty observer name matches every notification; an invalid object matches any
            // object.
            if (!o.name.isEmpty() && o.name != notification.name) continue;
            if (o.object.isValid() && !(o.object == notification.object)) continue;
            targets.push_back(Target{o.owner, o.hasOwner, o.callback, o.alive});
        }
    }
    for (const Target& t : targets) {
        // An observer removed (or whose owner died) by an earlier callback of
        // this post is not called any more.
        if (!*t.alive) continue;
        // The owner may have died during an earlier callback of this post.
        if (t.hasOwner && t.owner.isNull()) continue;
        (*t.callback)(notification);
    }
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Observer& o : observers_)
        if (!o.hasOwner || !o.owner.isNull()) ++n;
    return n;
}

}  // namespace pavo
