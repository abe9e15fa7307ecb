// The user-defaults store: one settings file of typed values (text, data,
// bool, 64-bit integer, double, date, arrays and dictionaries of these).
// Changes live in memory until synchronize(), which writes the whole file
// atomically with mode 0600. Thread-safe.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace pavo {

class UserDefaults {
public:
    // Reads the file at `path` when there is one; an unreadable or broken
    // file reads as an empty store (and is replaced by the next synchronize).
    explicit UserDefaults(const QString& path);

    // The process's store (AppPaths::userDefaultsFile()).
    static UserDefaults& standard();
    static std::shared_ptr<UserDefaults> standardShared();
    // Replaces the process's store; nullptr makes the next standard() reopen
    // the file under the current home. For tests.
    static void setStandard(std::shared_ptr<UserDefaults> defaults);

    QString path() const { return path_; }

    // The stored value, or an invalid QVariant. Values are QString,
    // QByteArray, bool, qint64 (qlonglong), double, QDateTime, QVariantList
    // and QVariantMap.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;

    QString string(const QString& key) const;        // none when not a text
    QByteArray data(const QString& key) const;       // none when not data
    bool boolValue(const QString& key) const;        // NO when missing
    qint64 integer(const QString& key) const;        // 0 when missing
    double doubleValue(const QString& key) const;    // 0 when missing
    QDateTime date(const QString& key) const;        // invalid when not a date
    QVariantList array(const QString& key) const;
    QVariantMap dictionary(const QString& key) const;

    // Stores a value; an invalid QVariant removes the key. Values of another
    // type than listed above are refused (logged, returns false).
    bool setObject(const QVariant& value, const QString& key);
    void setString(const QString& value, const QString& key);
    void setData(const QByteArray& value, const QString& key);
    void setBool(bool value, const QString& key);
    void setInteger(qint64 value, const QString& key);
    void setDouble(double value, const QString& key);
    void setDate(const QDateTime& value, const QString& key);
    void removeObject(const QString& key);

    // Writes the store when it changed since the last write; true on success.
    bool synchronize();

    // True when the value (recursively) is of a type the store keeps.
    static bool isStorable(const QVariant& value);

private:
    QString path_;
    mutable std::mutex mutex_;
    QVariantMap values_;
    bool dirty_ = false;
};

}  // namespace pavo
