/*
 * Turns objects that implement KeyedCodable into a compact JSON archive and back. Each object
 * becomes a form holding its class name and a "fields" object filled by its encodeWithCoder.
 * Nested objects are tagged {"o": form}, string sets {"set": [...]}, and other values go through
 * typed::encode. Reading checks the "format" and "version" header, then restore() asks
 * KeyedClassRegistry for a fresh instance by class name and lets initWithCoder read the fields,
 * each nested level one deeper. A process-wide, mutex-guarded registry maps class names to
 * factories and must hold a class before its archives can be read.
 */
#include "pavo/foundation/KeyedArchive.h"

#include "TypedValue.h"
#include "pavo/foundation/AtomicFile.h"
#include "pavo/foundation/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <map>
#include <mutex>

namespace pavo {

namespace {

const QString kCategory = QStringLiteral("archive");
const QString kFormat = QStringLiteral("pavo.keyed-archive");
constexpr int kVersion = 1;
// Deepest nesting restore() accepts: the root is depth 0, so at most 65 levels of objects are
// read.
constexpr int kMaxObjectDepth = 64;

struct Registry {
    std::mutex mutex;
    std::map<QString, KeyedClassRegistry::Factory> factories;
};

Registry& registry() {
    // Allocated once and never freed, so it stays usable however late in the process a class is
    // looked up.
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

// Reaches the coders' fields for the functions below.
class KeyedArchiveAccess {
public:
    static QJsonObject objectForm(const KeyedCodable& object) {
        // A fresh archiver for each object, so a nested object's fields land in its own form and
        // not in its parent's.
        KeyedArchiver coder;
        object.encodeWithCoder(coder);
        QJsonObject form;
        form.insert(QStringLiteral("class"), object.archiveClassName());
        form.insert(QStringLiteral("fields"), coder.fields_);
        return form;
    }

    static std::shared_ptr<KeyedCodable> restore(const QJsonValue& formValue, int depth) {
        // A depth past the limit and non-object input both give null, and the calling
        // decodeCodable then returns null as well.
        if (depth > kMaxObjectDepth || !formValue.isObject()) return nullptr;
        const QJsonObject form = formValue.toObject();
        const QString className = form.value(QStringLiteral("class")).toString();
        const QJsonValue fields = form.value(QStringLiteral("fields"));
        if (className.isEmpty() || !fields.isObject()) return nullptr;
        std::shared_ptr<KeyedCodable> object = KeyedClassRegistry::make(className);
        if (!object) {
            Log::warning(kCategory, QStringLiteral("no class registered as '%1'").arg(className));
            return nullptr;
        }
        KeyedUnarchiver coder;
        coder.fields_ = fields.toObject();
        coder.depth_ = depth;
        // An object whose initWithCoder reports failure is dropped and null is returned, not a
        // half-read instance.
        if (!object->initWithCoder(coder)) return nullptr;
        return object;
    }

    static void put(KeyedArchiver& a, const QString& key, const QJsonValue& v) { a.fields_.insert(key, v); }
    static QJsonValue get(const KeyedUnarchiver& u, const QString& key) { return u.fields_.value(key); }
    static int depth(const KeyedUnarchiver& u) { return u.depth_; }
};

KeyedCodable::~KeyedCodable() = default;

bool KeyedClassRegistry::add(const QString& className, Factory factory) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    // A name added twice keeps the later factory; the result is always true.
    registry().factories[className] = std::move(factory);
    return true;
}

std::shared_ptr<KeyedCodable> KeyedClassRegistry::make(const QString& className) {
    Factory f;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        auto it = registry().factories.find(className);
        if (it == registry().factories.end()) return nullptr;
        // The factory is copied out and called after the lock is released, so a factory may itself
        // use the registry without blocking on its mutex.
        f = it->second;
    }
    return f();
}

bool KeyedClassRegistry::contains(const QString& className) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().factories.count(className) > 0;
}

KeyedArchiver::KeyedArchiver() = default;
KeyedArchiver::~KeyedArchiver() = default;

void KeyedArchiver::encodeObject(const QVariant& value, const QString& key) {
    // An invalid QVariant writes nothing, so the key stays absent from the fields.
    if (!value.isValid()) return;
    const QJsonValue tagged = typed::encode(value);
    // An undefined result means typed::encode has no form for this type; the value is logged and
    // skipped.
    if (tagged.isUndefined()) {
        Log::error(kCategory, QStringLiteral("cannot archive a value of type %1 under '%2'")
                                  .arg(QString::fromLatin1(value.typeName()), key));
        return;
    }
    fields_.insert(key, tagged);
}

void KeyedArchiver::encodeString(const QString& value, const QString& key) { encodeObject(value, key); }
void KeyedArchiver::encodeData(const QByteArray& value, const QString& key) { encodeObject(value, key); }
void KeyedArchiver::encodeBool(bool value, const QString& key) { encodeObject(value, key); }
// Wrapped as qlonglong, one of the types decodeInt64 accepts.
void KeyedArchiver::encodeInt64(qint64 value, const QString& key) { encodeObject(QVariant::fromValue<qlonglong>(value), key); }
void KeyedArchiver::encodeDouble(double value, const QString& key) { encodeObject(value, key); }
void KeyedArchiver::encodeDate(const QDateTime& value, const QString& key) {
    // An invalid date writes nothing under the key.
    if (value.isValid()) encodeObject(value, key);
}

void KeyedArchiver::encodeStringSet(const QSet<QString>& value, const QString& key) {
    // Sorting makes equal sets produce identical archives whatever the hash order: {"b","a"} is
    // always written as ["a","b"].
    QStringList sorted(value.begin(), value.end());
    sorted.sort();
    QJsonObject tagged;
    tagged.insert(QStringLiteral("set"), QJsonArray::fromStringList(sorted));
    fields_.insert(key, tagged);
}

void KeyedArchiver::encodeCodable(const KeyedCodable* value, const QString& key) {
    if (!value) return;
    QJsonObject tagged;
    tagged.insert(QStringLiteral("o"), KeyedArchiveAccess::objectForm(*value));
    fields_.insert(key, tagged);
}

QByteArray KeyedArchiver::archivedData(const KeyedCodable& root) {
    QJsonObject doc;
    doc.insert(QStringLiteral("format"), kFormat);
    doc.insert(QStringLiteral("version"), kVersion);
    doc.insert(QStringLiteral("root"), KeyedArchiveAccess::objectForm(root));
    // Compact JSON, with no indentation or newlines.
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

bool KeyedArchiver::archiveRootObject(const KeyedCodable& root, const QString& path) {
    // Creates the parent directory first, so a file in a folder that does not exist yet can be
    // written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeFileAtomically(path, archivedData(root));
}

KeyedUnarchiver::KeyedUnarchiver() = default;
KeyedUnarchiver::~KeyedUnarchiver() = default;

bool KeyedUnarchiver::containsValue(const QString& key) const { return fields_.contains(key); }

QVariant KeyedUnarchiver::decodeObject(const QString& key) const { return typed::decode(fields_.value(key)); }

QString KeyedUnarchiver::decodeString(const QString& key) const {
    const QVariant v = decodeObject(key);
    // A value stored under another type reads as a null string; it is not converted.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QByteArray KeyedUnarchiver::decodeData(const QString& key) const {
    const QVariant v = decodeObject(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

bool KeyedUnarchiver::decodeBool(const QString& key) const {
    const QVariant v = decodeObject(key);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    // Integers are also accepted, so 0 reads as false and any other number as true.
    if (v.typeId() == QMetaType::LongLong) return v.toLongLong() != 0;
    return false;
}

qint64 KeyedUnarchiver::decodeInt64(const QString& key) const {
    const QVariant v = decodeObject(key);
    // A stored bool reads as 0 or 1.
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Bool) return v.toLongLong();
    return 0;
}

double KeyedUnarchiver::decodeDouble(const QString& key) const {
    const QVariant v = decodeObject(key);
    // Integers are widened to double; any other type gives 0.0.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong) return v.toDouble();
    return 0.0;
}

QDateTime KeyedUnarchiver::decodeDate(const QString& key) const {
    const QVariant v = decodeObject(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

QSet<QString> KeyedUnarchiver::decodeStringSet(const QString& key) const {
    QSet<QString> out;
    const QJsonValue v = fields_.value(key);
    // Expects the {"set": [...]} shape from encodeStringSet; any other shape gives an empty set,
    // and non-string elements are skipped.
    if (!v.isObject()) return out;
    const QJsonValue arr = v.toObject().value(QStringLiteral("set"));
    if (!arr.isArray()) return out;
    for (const QJsonValue& e : arr.toArray())
        if (e.isString()) out.insert(e.toString());
    return out;
}

std::shared_ptr<KeyedCodable> KeyedUnarchiver::decodeCodable(const QString& key) const {
    const QJsonValue v = fields_.value(key);
    if (!v.isObject()) return nullptr;
    // One level deeper than this coder, so chains of nested objects stop at kMaxObjectDepth.
    return KeyedArchiveAccess::restore(v.toObject().value(QStringLiteral("o")), depth_ + 1);
}

std::shared_ptr<KeyedCodable> KeyedUnarchiver::unarchiveObjectWithData(const QByteArray& data) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        // Empty input fails quietly; only non-empty unreadable data is logged.
        if (!data.isEmpty()) Log::warning(kCategory, QStringLiteral("archive is not readable"));
        return nullptr;
    }
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != kFormat) {
        Log::warning(kCategory, QStringLiteral("not a keyed archive"));
        return nullptr;
    }
    // A missing or non-numeric version reads as -1 and is reported as -1.
    const int version = root.value(QStringLiteral("version")).toInt(-1);
    if (version != kVersion) {
        Log::warning(kCategory, QStringLiteral("archive version %1 is not supported").arg(version));
        return nullptr;
    }
    return KeyedArchiveAccess::restore(root.value(QStringLiteral("root")), 0);
}

std::shared_ptr<KeyedCodable> KeyedUnarchiver::unarchiveObjectWithFile(const QString& path) {
    QByteArray bytes;
    // A file that cannot be read gives null without a log entry here.
    if (!readWholeFile(path, &bytes)) return nullptr;
    return unarchiveObjectWithData(bytes);
}

}  // namespace pavo
