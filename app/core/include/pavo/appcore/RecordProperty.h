// Accessor pairs for the plain service records: CS_PROPERTY(QString, title,
// setTitle) declares `title()`, `setTitle()` and the stored value `title_`.
// A new record holds an absent (null) text, an empty list, no nested record,
// 0 and NO.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

#define CS_PROPERTY(Type, name, Setter)                        \
public:                                                         \
    const Type& name() const { return name##_; }                \
    void Setter(const Type& value) { name##_ = value; }         \
                                                                \
private:                                                        \
    Type name##_{};

namespace pavo::records {

// The diagnostic text of a record: the property map printed as a dictionary
// (keys in sorted order), with the values of secret keys masked.
QString printDescription(const QVariantMap& properties);

// Boxes a nested record's property map for a description (none stays none).
template <class R>
QVariant nestedProperties(const std::shared_ptr<R>& record) {
    return record ? QVariant(record->propertyMap()) : QVariant();
}

// A text that reads as an empty text when absent (for descriptions).
inline QString orEmpty(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

}  // namespace pavo::records
