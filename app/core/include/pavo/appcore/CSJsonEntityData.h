// Lighter record base: keeps the JSON object and reads the subclass's field
// table (appcore/JsonFields.h, service rules T I F N...) from it: a missing
// or null key leaves the field's default, and keys without a row are only
// kept. Subclasses declare Q_OBJECT (for their class name in archives) and
// register with PAVO_REGISTER_KEYED_CLASS(Class).
#pragma once

#include "pavo/appcore/JsonFields.h"

#include <pavo/foundation/KeyedArchive.h>

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class CSJsonEntityData : public QObject, public pavo::KeyedCodable {
    Q_OBJECT
public:
    explicit CSJsonEntityData(QObject* parent = nullptr);
    ~CSJsonEntityData() override;

    template <class T = CSJsonEntityData>
    [[nodiscard]] static std::shared_ptr<T> instanceWithDictionary(const QVariant& dictionary) {
        pavo::KeyedClassRegistry::ensure<T>();
        auto record = std::make_shared<T>();
        if (!record->initWithDictionary(dictionary)) return nullptr;
        return record;
    }
    template <class T = CSJsonEntityData>
    [[nodiscard]] static std::shared_ptr<T> instanceWithDictionary(const QJsonObject& dictionary) {
        return instanceWithDictionary<T>(QVariant(dictionary.toVariantMap()));
    }

    // Keeps a copy of the dictionary and reads the field table from it;
    // false (and rawDict cleared) when the argument is not a dictionary.
    virtual bool initWithDictionary(const QVariant& dictionary);

    QVariantMap rawDict() const { return rawDict_; }
    bool hasRawDict() const { return hasRawDict_; }
    void clearRawDict();
    void updateObject(const QVariant& object, const QString& key);
    void updateObjectsFromDictionary(const QVariantMap& dictionary);
    QString className() const;

    // Keyed coding: rawDict under "rawDict".
    QString archiveClassName() const override;
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;

protected:
    using Fields = pavo::fields::Table<CSJsonEntityData>;
    // The record's field table; the base reads no keys.
    virtual const Fields& fields() const;
    template <class R>
    static Fields fieldsOf(const pavo::fields::Table<R>& rows) {
        return pavo::fields::asBase<CSJsonEntityData>(rows);
    }
    // For subclasses: the value of a key, none for a missing key or JSON null.
    QVariant valueNotNull(const QString& key) const;

private:
    QVariantMap rawDict_;
    bool hasRawDict_ = false;
};
