// Property observation: `observe(object, "key", callback)` runs the callback
// with the new value every time the Qt property's notify signal is emitted.
// Observable properties therefore emit their notify signal on every set,
// not only on a change. The observation ends when the observed object or
// the context object is destroyed, or when Observation::cancel() is called.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>

namespace pavo {

class Observation {
public:
    Observation() = default;
    bool isValid() const { return !relay_.isNull(); }
    void cancel();

private:
    friend Observation observe(QObject*, const char*, QObject*, std::function<void(const QVariant&)>);
    QPointer<QObject> relay_;
};

// `context` (may be null) bounds the observation's life and is the thread
// the callback runs on (Qt's usual connection rules). Returns an invalid
// Observation (and logs) when the object has no such property or the
// property has no notify signal.
Observation observe(QObject* object, const char* key, QObject* context,
                    std::function<void(const QVariant&)> callback);
inline Observation observe(QObject* object, const char* key, std::function<void(const QVariant&)> callback) {
    return observe(object, key, nullptr, std::move(callback));
}

}  // namespace pavo
