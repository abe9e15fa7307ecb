// Base of the records built key by key from a JSON object of the service.
//
// A subclass declares Q_OBJECT (its class name names it in logs and
// archives) and a field table (appcore/JsonFields.h, rules in
// pavo::fields::object) with one row per JSON key it takes, by the key's
// JSON name; the key "id" goes to the field `_id` (setter set_id). Building
// a record walks the kept dictionary and hands each value to its row's
// setter. A key without a row is logged as "ERR: Unknown '<key>' in
// <class>" and kept in rawDict.
//
// Value rules: JSON null resets the field to its default; integer fields
// take the number's integer value (cut toward zero) and boolean fields its
// truth value; text fields take texts and numbers (as decimal text); QVariant
// fields take any value unchanged. A value that cannot be held is logged
// and the field keeps its value.
//
// Subclasses that appear in archives register with
// PAVO_REGISTER_KEYED_CLASS(Class) in their .cpp.
#pragma once

#include "pavo/appcore/JsonFields.h"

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

    // Keeps a copy of the dictionary and assigns its keys to the fields;
    // false (and rawDict cleared) when the argument is not a dictionary.
    virtual bool initWithDictionary(const QVariant& dictionary);

    // The kept dictionary (empty when none).
    QVariantMap rawDict() const { return rawDict_; }
    bool hasRawDict() const { return hasRawDict_; }
    void setRawDict(const QVariantMap& dictionary);
    void clearRawDict();

    // Sets (or, for an invalid value, removes) one key of rawDict. The
    // fields are not touched.
    void updateObject(const QVariant& object, const QString& key);
    // Merges the entries into rawDict. The fields are not touched.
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
    using Fields = pavo::fields::Table<CSJsonObject>;
    // The record's field table; the base takes no keys.
    virtual const Fields& fields() const;
    // A subclass's rows as rows of the base (for its fields()).
    template <class R>
    static Fields fieldsOf(const pavo::fields::Table<R>& rows) {
        return pavo::fields::asBase<CSJsonObject>(rows);
    }
    // Assigns one JSON key to its field; false when the class has none.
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
