/*
 * Keeps a key-to-value settings store in memory and persists it as a JSON file holding a format
 * name, a version and the values in TypedValue's tagged form. The constructor loads the file once.
 * Setters validate and normalize values and mark the store dirty. synchronize writes the whole map
 * back only when something changed or the file is missing. Every access takes one mutex that
 * guards values_ and dirty_, and typed getters return an empty or zero value when the stored type
 * does not fit. A process-wide instance is created lazily by standardShared and can be replaced
 * with setStandard.
 */
#include "pavo/foundation/UserDefaults.h"

#include "TypedValue.h"
#include "pavo/foundation/AppPaths.h"
#include "pavo/foundation/AtomicFile.h"
#include "pavo/foundation/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace pavo {

namespace {

const QString kCategory = QStringLiteral("defaults");
const QString kFormat = QStringLiteral("pavo.defaults");
constexpr int kVersion = 1;

// Function-local statics, so the shared instance and its lock are created on first use.
std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<UserDefaults>& standardSlot() {
    static std::shared_ptr<UserDefaults> s;
    return s;
}

}  // namespace

// When readWholeFile fails, the store starts empty; nothing is written until synchronize.
UserDefaults::UserDefaults(const QString& path) : path_(path) {
    QByteArray bytes;
    if (!readWholeFile(path_, &bytes)) return;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    const QJsonObject root = doc.object();
    // The whole file is ignored unless it is an object with the expected format name, version 1
    // and a values object; toInt(-1) makes a missing version count as a mismatch.
    if (err.error != QJsonParseError::NoError || !doc.isObject() || root.value(QStringLiteral("format")).toString() != kFormat ||
        root.value(QStringLiteral("version")).toInt(-1) != kVersion || !root.value(QStringLiteral("values")).isObject()) {
        Log::warning(kCategory, QStringLiteral("ignoring unreadable settings file %1").arg(path_));
        return;
    }
    const QJsonObject values = root.value(QStringLiteral("values")).toObject();
    // Values are checked one by one, so a broken entry is dropped with a warning while the rest
    // still load.
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QVariant v = typed::decode(it.value());
        if (v.isValid())
            values_.insert(it.key(), v);
        else
            Log::warning(kCategory, QStringLiteral("dropping unreadable value under '%1'").arg(it.key()));
    }
}

UserDefaults& UserDefaults::standard() { return *standardShared(); }

// The first call creates the instance at AppPaths' path. The returned shared_ptr keeps that
// instance alive even if setStandard later replaces it.
std::shared_ptr<UserDefaults> UserDefaults::standardShared() {
    std::lock_guard<std::mutex> lock(standardMutex());
    if (!standardSlot()) standardSlot() = std::make_shared<UserDefaults>(AppPaths::userDefaultsFile());
    return standardSlot();
}

// Passing nullptr empties the slot, so the next standardShared call loads a fresh instance from
// the settings file.
void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard<std::mutex> lock(standardMutex());
    standardSlot() = std::move(defaults);
}

QVariant UserDefaults::object(const QString& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.value(key);
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.contains(key);
}

QStringList UserDefaults::keys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.keys();
}

// Only an exact type match is returned; e.g. a key holding the integer 5 gives an empty string.
QString UserDefaults::string(const QString& key) const {
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QByteArray UserDefaults::data(const QString& key) const {
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

// Stored values always come from decode, so integers are LongLong and floats Double here. A string
// is true when its first non-space character is Y, y, T, t or 1 to 9; e.g. ' yes' is true, '0.5'
// and '-1' are false.
bool UserDefaults::boolValue(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::LongLong: return v.toLongLong() != 0;
    case QMetaType::Double: return v.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        if (s.isEmpty()) return false;
        const QChar c = s.at(0);
        return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    default: return false;
    }
}

qint64 UserDefaults::integer(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong: return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        // The negated range test also sends NaN to 0; values inside the range are cut toward zero,
        // e.g. 2.9 gives 2.
        if (!(d > -9.2e18 && d < 9.2e18)) return 0;
        return static_cast<qint64>(d);
    }
    // Text that is not a whole integer after trimming, e.g. '12abc' or '3.5', gives 0.
    case QMetaType::QString: return v.toString().trimmed().toLongLong();
    default: return 0;
    }
}

double UserDefaults::doubleValue(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double: return v.toDouble();
    case QMetaType::QString: return v.toString().trimmed().toDouble();
    default: return 0.0;
    }
}

QDateTime UserDefaults::date(const QString& key) const {
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

QVariantList UserDefaults::array(const QString& key) const {
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QVariantMap UserDefaults::dictionary(const QString& key) const {
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

bool UserDefaults::isStorable(const QVariant& value) {
    // A null value is accepted inside lists and maps but not as a whole setting.
    return value.typeId() != QMetaType::Nullptr && typed::isPlain(value);
}

bool UserDefaults::setObject(const QVariant& value, const QString& key) {
    // An invalid QVariant means removal, so setObject(QVariant(), key) acts like removeObject.
    if (!value.isValid()) {
        removeObject(key);
        return true;
    }
    if (!isStorable(value)) {
        Log::error(kCategory, QStringLiteral("refusing a value of type %1 under '%2'")
                                  .arg(QString::fromLatin1(value.typeName()), key));
        return false;
    }
    // Keep one representation per type so readers see what they stored.
    const QVariant normal = typed::decode(typed::encode(value));
    // The round trip runs before the lock is taken; e.g. an int 5 is stored as qlonglong 5 and a
    // QStringList as a QVariantList.
    std::lock_guard<std::mutex> lock(mutex_);
    values_.insert(key, normal);
    dirty_ = true;
    return true;
}

void UserDefaults::setString(const QString& value, const QString& key) { setObject(value, key); }
void UserDefaults::setData(const QByteArray& value, const QString& key) { setObject(value, key); }
void UserDefaults::setBool(bool value, const QString& key) { setObject(value, key); }
void UserDefaults::setInteger(qint64 value, const QString& key) { setObject(QVariant::fromValue<qlonglong>(value), key); }
void UserDefaults::setDouble(double value, const QString& key) { setObject(value, key); }
// An invalid date has no tagged form, so it removes the key rather than being refused with an
// error.
void UserDefaults::setDate(const QDateTime& value, const QString& key) {
    if (!value.isValid())
        removeObject(key);
    else
        setObject(value, key);
}

void UserDefaults::removeObject(const QString& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a real removal marks the store dirty, so removing an absent key causes no write.
    if (values_.remove(key) > 0) dirty_ = true;
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A clean store is still written when its file does not exist, so the first synchronize
    // creates the file. The mutex stays held through the write, so setters wait for it.
    if (!dirty_ && QFileInfo::exists(path_)) return true;
    QJsonObject values;
    for (auto it = values_.cbegin(); it != values_.cend(); ++it) values.insert(it.key(), typed::encode(it.value()));
    QJsonObject root;
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("version"), kVersion);
    root.insert(QStringLiteral("values"), values);
    // The parent directory is created first so the write has somewhere to go.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    if (!writeFileAtomically(path_, QJsonDocument(root).toJson(QJsonDocument::Compact))) return false;
    // dirty_ is cleared only after a successful write, so a failed synchronize is retried by the
    // next call.
    dirty_ = false;
    return true;
}

}  // namespace pavo
