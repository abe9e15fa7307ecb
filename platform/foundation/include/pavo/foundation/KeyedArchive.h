// Keyed archives: a record writes its values under key names of its own
// choosing (those names are the contract of the file) and is restored by the
// class name stored with it. The container is our own versioned format; a
// broken or foreign archive restores as none, never as a crash.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <type_traits>

namespace pavo {

class KeyedArchiver;
class KeyedUnarchiver;

// A record that can be written into and restored from a keyed archive.
class KeyedCodable {
public:
    virtual ~KeyedCodable();
    // The name under which the class is registered (KeyedClassRegistry).
    virtual QString archiveClassName() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
    // Restores the record from the coder; false restores it as none.
    virtual bool initWithCoder(const KeyedUnarchiver& coder) = 0;
};

class KeyedClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<KeyedCodable>()>;
    // Registers a factory of empty instances; returns true (for static
    // registration: `static const bool r = KeyedClassRegistry::add<T>("T");`).
    static bool add(const QString& className, Factory factory);
    template <class T>
    static bool add(const QString& className) {
        return add(className, [] { return std::static_pointer_cast<KeyedCodable>(std::make_shared<T>()); });
    }
    static std::shared_ptr<KeyedCodable> make(const QString& className);
    static bool contains(const QString& className);

    // Registers a Qt class (Q_OBJECT or Q_GADGET, default-constructible)
    // under its meta-object class name, once.
    template <class T>
    static void ensure() {
        if constexpr (requires { T::staticMetaObject.className(); } && std::is_default_constructible_v<T> &&
                      !std::is_abstract_v<T>) {
            static const bool once = add<T>(QString::fromLatin1(T::staticMetaObject.className()));
            (void)once;
        }
    }
};

// Registers a Qt record class at program start (put it in the class's .cpp).
#define PAVO_REGISTER_KEYED_CLASS(T) \
    static const bool pavoKeyedClassRegistered_##T = ::pavo::KeyedClassRegistry::add<T>(QString::fromLatin1(T::staticMetaObject.className()))

class KeyedArchiver {
public:
    KeyedArchiver();
    ~KeyedArchiver();

    // Plain values: QString, QByteArray, bool, integers, double, QDateTime,
    // QVariantList, QVariantMap (and JSON null inside them). An invalid
    // QVariant writes nothing. A value of another type is skipped and logged.
    void encodeObject(const QVariant& value, const QString& key);
    void encodeString(const QString& value, const QString& key);
    void encodeData(const QByteArray& value, const QString& key);
    void encodeBool(bool value, const QString& key);
    void encodeInt64(qint64 value, const QString& key);
    void encodeDouble(double value, const QString& key);
    void encodeDate(const QDateTime& value, const QString& key);
    void encodeStringSet(const QSet<QString>& value, const QString& key);
    // A nested record (none writes nothing).
    void encodeCodable(const KeyedCodable* value, const QString& key);
    void encodeCodable(const std::shared_ptr<const KeyedCodable>& value, const QString& key) {
        encodeCodable(value.get(), key);
    }

    // The archive of a root record.
    static QByteArray archivedData(const KeyedCodable& root);
    // Writes the archive atomically (mode 0600); false on failure.
    static bool archiveRootObject(const KeyedCodable& root, const QString& path);

private:
    friend class KeyedArchiveAccess;
    QJsonObject fields_;
};

class KeyedUnarchiver {
public:
    KeyedUnarchiver();
    ~KeyedUnarchiver();

    bool containsValue(const QString& key) const;
    // Plain values; an invalid QVariant when absent or not a plain value.
    QVariant decodeObject(const QString& key) const;
    QString decodeString(const QString& key) const;       // none when not a text
    QByteArray decodeData(const QString& key) const;
    bool decodeBool(const QString& key) const;            // NO when absent
    qint64 decodeInt64(const QString& key) const;         // 0 when absent
    double decodeDouble(const QString& key) const;        // 0 when absent
    QDateTime decodeDate(const QString& key) const;
    QSet<QString> decodeStringSet(const QString& key) const;  // empty when absent
    // A nested record; none when absent, of an unregistered class, not a T,
    // or when its initWithCoder refuses.
    std::shared_ptr<KeyedCodable> decodeCodable(const QString& key) const;
    template <class T>
    std::shared_ptr<T> decodeCodable(const QString& key) const {
        KeyedClassRegistry::ensure<T>();
        return std::dynamic_pointer_cast<T>(decodeCodable(key));
    }

    static std::shared_ptr<KeyedCodable> unarchiveObjectWithData(const QByteArray& data);
    static std::shared_ptr<KeyedCodable> unarchiveObjectWithFile(const QString& path);
    template <class T>
    static std::shared_ptr<T> unarchive(const QByteArray& data) {
        KeyedClassRegistry::ensure<T>();
        return std::dynamic_pointer_cast<T>(unarchiveObjectWithData(data));
    }
    template <class T>
    static std::shared_ptr<T> unarchiveFile(const QString& path) {
        KeyedClassRegistry::ensure<T>();
        return std::dynamic_pointer_cast<T>(unarchiveObjectWithFile(path));
    }

private:
    friend class KeyedArchiveAccess;
    QJsonObject fields_;
    int depth_ = 0;
};

}  // namespace pavo
