// Lighter record base: keeps the JSON object and lets each subclass read its
// own keys from rawDict. Subclasses declare Q_OBJECT (for their class name in
// archives) and register with PAVO_REGISTER_KEYED_CLASS(Class).
#pragma once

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

    // Keeps a copy of the dictionary; false (and rawDict cleared) when the
    // argument is not a dictionary. No key is assigned to any property.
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
    // For subclasses: the value of a key, none for a missing key or JSON null.
    QVariant valueNotNull(const QString& key) const;

private:
    QVariantMap rawDict_;
    bool hasRawDict_ = false;
};
