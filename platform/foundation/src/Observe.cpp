/*
 * Calls a callback with a Qt property's new value each time the property's notify signal fires.
 * observe() finds the property by name, creates an ObserveRelay connected to the notify signal and
 * parented to the context object (or to the observed one), and returns an Observation holding it.
 * The relay goes away with its parent, with the observed object, or through Observation::cancel().
 */
#include "pavo/foundation/Observe.h"

#include "pavo/foundation/Log.h"

#include <QMetaProperty>

#include <atomic>

namespace pavo {

namespace {

// Receives the notify signal and reads the property's new value.
class ObserveRelay : public QObject {
    Q_OBJECT
public:
    ObserveRelay(QObject* object, QMetaProperty property, std::function<void(const QVariant&)> callback, QObject* parent)
        : QObject(parent), object_(object), property_(property), callback_(std::move(callback)) {}

public slots:
    void fire() {
        // The cancelled flag covers signals delivered before the deferred delete runs.
        if (!object_ || cancelled) return;
        callback_(property_.read(object_));
    }

public:
    std::atomic<bool> cancelled{false};

private:
    QPointer<QObject> object_;
    QMetaProperty property_;
    std::function<void(const QVariant&)> callback_;
};

}  // namespace

void Observation::cancel() {
    if (auto* relay = qobject_cast<ObserveRelay*>(relay_.data())) {
        relay->cancelled = true;
        relay->deleteLater();
    }
    relay_.clear();
}

Observation observe(QObject* object, const char* key, QObject* context, std::function<void(const QVariant&)> callback) {
    Observation result;
    // Failure returns an Observation with no relay.
    if (!object || !key) return result;
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(key);
    if (index < 0) {
        Log::error(QStringLiteral("observe"), QStringLiteral("%1 has no property '%2'")
                                                  .arg(QString::fromLatin1(meta->className()), QString::fromLatin1(key)));
        return result;
    }
    const QMetaProperty property = meta->property(index);
    if (!property.hasNotifySignal()) {
        Log::error(QStringLiteral("observe"), QStringLiteral("%1.%2 has no notify signal")
                                                  .arg(QString::fromLatin1(meta->className()), QString::fromLatin1(key)));
        return result;
    }
    QObject* owner = context ? context : object;
    // Created without a parent because moveToThread requires that; setParent follows once relay
    // and owner share a thread.
    auto* relay = new ObserveRelay(object, property, std::move(callback), nullptr);
    relay->moveToThread(owner->thread());
    relay->setParent(owner);
    // The observation also ends when the observed object goes away.
    if (owner != object) QObject::connect(object, &QObject::destroyed, relay, &QObject::deleteLater);
    const int fireIndex = relay->metaObject()->indexOfSlot("fire()");
    // notifySignal() is a QMetaMethod, so the slot is also looked up as a QMetaMethod to connect
    // the pair.
    QObject::connect(object, property.notifySignal(), relay, relay->metaObject()->method(fireIndex));
    result.relay_ = relay;
    return result;
}

}  // namespace pavo

#include "Observe.moc"
