// Base of the records built key by key from a JSON object of the service.
//
// A subclass declares Q_OBJECT and one Qt property per JSON key it expects,
// named like the key ("school_id", "class_name"); the key "id" goes to the
// property "_id". Building a record walks the kept dictionary and writes
// each value through the property (so a WRITE setter that converts a value
// runs). A key without a property is logged as "ERR: Unknown '<key>' in
// <class>" and kept in rawDict.
//
// Value rules: JSON null resets the property to its default; integer
// properties take the number's integer value (cut toward zero) and boolean
// properties its truth value; text properties take texts and numbers (as
// decimal text); QVariant properties take any value unchanged. A value that
// cannot be held is logged and the property keeps its default.
//
// Subclasses that appear in archives register with
// PAVO_REGISTER_KEYED_CLASS(Class) in their .cpp.
#pragma once

#include <pavo/foundation/KeyedArchive.h>

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class CSJsonObject : public QObject, public pavo::KeyedCodable {
    Q_OBJECT
public:
    explicit CSJsonObject(QObject* parent = nullptr);
    ~CSJsonObject() override;

    // A new record of class T built from `dictionary` (a QVariantMap or a
    // JSON object); none when it is not a dictionary.
    template <class T = CSJsonObject>
    [[nodiscard]] static std::shared_ptr<T> instanceWithDictionary(const QVariant& dictionary) {
        pavo::KeyedClassRegistry::ensure<T>();
        auto record = std::make_shared<T>();
        if (!record->initWithDictionary(dictionary)) return nullptr;
        return record;
    }
    template <class T = CSJsonObject>
    [[nodiscard]] static std::shared_ptr<T> instanceWithDictionary(const QJsonObject& dictionary) {
        return instanceWithDictionary<T>(QVariant(dictionary.toVariantMap()));
    }

    // Keeps a copy of the dictionary and assigns its keys to the properties;
    // false (and rawDict cleared) when the argument is not a dictionary.
    virtual bool initWithDictionary(const QVariant& dictionary);

    // The kept dictionary (empty when none).
    QVariantMap rawDict() const { return rawDict_; }
    bool hasRawDict() const { return hasRawDict_; }
    void setRawDict(const QVariantMap& dictionary);
    void clearRawDict();

    // Sets (or, for an invalid value, removes) one key of rawDict. The
    // properties are not touched.
    void updateObject(const QVariant& object, const QString& key);
    // Merges the entries into rawDict. The properties are not touched.
    void updateObjectsFromDictionary(const QVariantMap& dictionary);
    // A copy of rawDict; empty, never absent.
    QVariantMap dictionary() const;
    // "[<class>] -> <rawDict>", secret values masked.
    virtual QString description() const;
    QString className() const;

    // Keyed coding: rawDict under "_rawDict"; restoring rebuilds the record.
    QString archiveClassName() const override;
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;

protected:
    // Assigns one JSON key to its property; false when the class has none.
    bool assignKey(const QString& key, const QVariant& value);

private:
    QVariantMap rawDict_;
    bool hasRawDict_ = false;
};

namespace CSJson {
// How the record bases print a dictionary in descriptions: compact JSON with
// the values of "accessToken", "access_token", "token" and "password" masked.
QString printed(const QVariantMap& dictionary);
}  // namespace CSJson
