/*
 * Reads two kinds of client settings: navigation data, an XML answer turned into nested maps by
 * xmlToDictionary and then into a QXNaviDataInfo, and a local XML property list read by
 * PlistReader into QVariants and mapped onto QXLocalConfiguration fields. QXNaviDataManager keeps
 * the latest decoded navigation data and its observers under one mutex. It writes the raw XML to
 * user defaults so getNaviData can decode it again in a later run, and it tells observers after
 * each new answer. Both XML readers stop at a nesting depth of 64 and give nothing on malformed
 * input, so callers fall back to empty or default values.
 */
#include "qx/configuration.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>

namespace qx {

namespace {

// Shared by xmlToDictionary and PlistReader to bound how deeply nested their input may go.
constexpr int kMaxXmlDepth = 64;
// 1 << 20 bytes, that is 1 MiB; a larger configuration file is ignored and the defaults are kept.
constexpr qint64 kMaxConfigFileSize = 1 << 20;

}  // namespace

// ---- XML to nested maps ----------------------------------------------------------

std::optional<QVariantMap> xmlToDictionary(const QString& xml) {
    // Each element becomes a map under its name in its parent's map, and its non-whitespace text
    // goes under the key "text"; e.g. <navi><server>x</server></navi> gives {navi: {server: {text:
    // "x"}}}. Attributes are not read.
    QXmlStreamReader reader(xml);
    // A stack of (name, map) for the open elements; the bottom is the document.
    std::vector<std::pair<QString, QVariantMap>> stack;
    stack.emplace_back(QString(), QVariantMap());
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // The stack holds the document plus the open elements, and the check runs before the
            // push, so 64 nested elements are accepted and the 65th fails.
            if (static_cast<int>(stack.size()) > kMaxXmlDepth) return std::nullopt;
            stack.emplace_back(reader.name().toString(), QVariantMap());
            break;
        case QXmlStreamReader::Characters:
            // Text outside any element is dropped, and text delivered as several character events
            // under one element is concatenated.
            if (stack.size() > 1 && !reader.isWhitespace()) {
                auto& map = stack.back().second;
                map.insert(QStringLiteral("text"), map.value(QStringLiteral("text")).toString() + reader.text().toString());
            }
            break;
        case QXmlStreamReader::EndElement: {
            auto [name, map] = std::move(stack.back());
            stack.pop_back();
            auto& parent = stack.back().second;
            // When a parent has several children of the same name, only the first is kept.
            if (!parent.contains(name)) parent.insert(name, map);
            break;
        }
        default: break;
        }
    }
    // A reader error (mismatched or unclosed tags), leftover open elements, or a document with no
    // element at all gives nullopt, so an empty string fails too.
    if (reader.hasError() || stack.size() != 1 || stack.front().second.isEmpty()) return std::nullopt;
    return stack.front().second;
}

// ---- property lists ----------------------------------------------------------------------

namespace {

// Reads an XML property list into QVariants: dict becomes QVariantMap, array QVariantList, integer
// qlonglong, real double, true and false bool, data a QByteArray from Base64, date QDateTime, and
// string QString.
class PlistReader {
public:
    explicit PlistReader(const QByteArray& bytes) : reader_(bytes) {}

    std::optional<QVariant> read() {
        // The loop body returns on its first pass: the root element must be plist, and its first
        // child is taken as the whole value.
        while (reader_.readNextStartElement()) {
            if (reader_.name() != QLatin1String("plist")) return std::nullopt;
            if (!reader_.readNextStartElement()) return std::nullopt;
            auto value = readValue(0);
            if (!value || reader_.hasError()) return std::nullopt;
            return value;
        }
        return std::nullopt;
    }

private:
    // The reader stands on a value's start element; leaves it after its end.
    std::optional<QVariant> readValue(int depth) {
        // depth is 0 for the top value, so 65 levels of dict or array are accepted and a value at
        // the 66th level fails.
        if (depth > kMaxXmlDepth) return std::nullopt;
        const QString tag = reader_.name().toString();
        if (tag == QLatin1String("dict")) {
            QVariantMap map;
            while (reader_.readNextStartElement()) {
                // Inside a dict each value must be preceded by a key element; a later duplicate
                // key replaces the earlier value through insert.
                if (reader_.name() != QLatin1String("key")) return std::nullopt;
                const QString key = reader_.readElementText();
                // A key with no following value element, as in <dict><key>a</key></dict>, fails
                // the whole read.
                if (!reader_.readNextStartElement()) return std::nullopt;
                auto value = readValue(depth + 1);
                if (!value) return std::nullopt;
                map.insert(key, *value);
            }
            // The loop also ends on a premature end of document, which only hasError tells apart
            // from a proper closing tag.
            return reader_.hasError() ? std::nullopt : std::optional<QVariant>(map);
        }
        if (tag == QLatin1String("array")) {
            QVariantList list;
            while (reader_.readNextStartElement()) {
                auto value = readValue(depth + 1);
                if (!value) return std::nullopt;
                list.append(*value);
            }
            return reader_.hasError() ? std::nullopt : std::optional<QVariant>(list);
        }
        if (tag == QLatin1String("true") || tag == QLatin1String("false")) {
            reader_.skipCurrentElement();
            return QVariant(tag == QLatin1String("true"));
        }
        // readElementText reports an error for an element that has child elements, so a scalar tag
        // holding nested markup fails here.
        const QString text = reader_.readElementText();
        if (reader_.hasError()) return std::nullopt;
        if (tag == QLatin1String("string")) return QVariant(text);
        if (tag == QLatin1String("integer")) {
            bool ok = false;
            // Surrounding whitespace is allowed, but any other stray character, as in "12x",
            // rejects the value.
            const qlonglong v = text.trimmed().toLongLong(&ok);
            return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
        }
        if (tag == QLatin1String("real")) {
            bool ok = false;
            const double v = text.trimmed().toDouble(&ok);
            return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
        }
        if (tag == QLatin1String("data")) return QVariant(QByteArray::fromBase64(text.toLatin1()));
        // An unparsable date is not rejected; it yields a QVariant holding an invalid QDateTime.
        if (tag == QLatin1String("date")) return QVariant(QDateTime::fromString(text.trimmed(), Qt::ISODate));
        // Any other tag name fails the read.
        return std::nullopt;
    }

    QXmlStreamReader reader_;
};

// Bool counts as a number, so <true/> read where a number is expected converts to 1.
bool isNumber(const QVariant& v) {
    const int t = v.typeId();
    return t == QMetaType::LongLong || t == QMetaType::Double || t == QMetaType::Bool;
}

}  // namespace

std::optional<QVariant> readPropertyList(const QByteArray& bytes) {
    // Binary property lists, which start with the bytes "bplist", are not parsed and give nullopt,
    // so callers keep their defaults.
    if (bytes.startsWith("bplist")) return std::nullopt;
    return PlistReader(bytes).read();
}

// ---- navigation data ----------------------------------------------------------------

NaviDataPtr QXNaviDataInfo::decodeWithXmlString(const QString& xml) {
    // Always returns a non-null object; any parse failure or a missing navi element leaves every
    // field at its default.
    auto info = std::make_shared<QXNaviDataInfo>();
    const auto dict = xmlToDictionary(xml);
    if (!dict || !dict->contains(QStringLiteral("navi"))) return info;
    const QVariantMap navi = dict->value(QStringLiteral("navi")).toMap();
    // Gives nullopt for an absent element but an empty string for an element with no text, so
    // <server/> yields "" rather than nullopt.
    auto text = [&](const char* key) -> OptString {
        const QString name = QString::fromLatin1(key);
        if (!navi.contains(name)) return std::nullopt;
        return navi.value(name).toMap().value(QStringLiteral("text")).toString();
    };
    info->uploadServer = text("uploadServer");
    info->voipServer = text("voipServer");
    info->server = text("server");
    // location holds JSON text; the location fields are set only when it parses to an object whose
    // configure value is above 0, e.g. {"configure":1,"maxParticipant":5} turns location on with 5
    // participants.
    if (const OptString location = text("location")) {
        const auto json = parseJson(location->toUtf8());
        if (json && json->is_object()) {
            const QXDictionary d(*json);
            info->isOpenLocation = int32Value(d.objectForKey("configure")) > 0;
            if (info->isOpenLocation) {
                if (const Json* types = d.objectForKey("conversationTypes"); types && types->is_array()) {
                    QList<qint64> list;
                    for (const Json& t : *types)
                        if (t.is_number()) list.append(int64Value(&t));
                    info->locationSupportConversationTypes = list;
                }
                // An absent key leaves the field's default; a present one goes through int64Value,
                // so "10" and 10.7 both give 10.
                if (const Json* v = d.objectForKey("distanceFilter")) info->locationDistanceFilter = int64Value(v);
                if (const Json* v = d.objectForKey("maxParticipant")) info->locationMaxParticipant = int64Value(v);
                if (const Json* v = d.objectForKey("refreshInterval")) info->locationRefreshInterval = int64Value(v);
            }
        }
    }
    return info;
}

QXNaviDataManager& QXNaviDataManager::sharedInstance() {
    static QXNaviDataManager manager;
    return manager;
}

QXNaviDataManager::QXNaviDataManager(std::shared_ptr<pavo::UserDefaults> defaults) : defaults_(std::move(defaults)) {}

// With no injected defaults the standard store is used; the tests pass their own file-backed store
// instead.
pavo::UserDefaults& QXNaviDataManager::defaults() { return defaults_ ? *defaults_ : pavo::UserDefaults::standard(); }

void QXNaviDataManager::OnNaviData(const QString& xml) {
    // Decoding happens before the lock is taken; malformed XML still replaces the current data
    // with an empty info and is still persisted.
    NaviDataPtr data = QXNaviDataInfo::decodeWithXmlString(xml);
    std::vector<std::shared_ptr<QXNaviObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        naviData_ = data;
        observers = observerArray_;
    }
    // The raw XML, not the decoded object, is persisted; getNaviData decodes it again whenever the
    // cache is empty.
    defaults().setString(xml, QString::fromLatin1(kDefaultsKey));
    defaults().synchronize();
    // Called outside the lock, on a copy: an observer may add or remove
    // observers while it is told.
    for (const auto& observer : observers) observer->OnNaviDataRefresh(data);
}

// Returns the cached data, or decodes the persisted XML on first use; nullptr comes back only when
// no XML has been stored.
NaviDataPtr QXNaviDataManager::getNaviData() {
    {
        std::lock_guard lock(mutex_);
        if (naviData_) return naviData_;
    }
    const QString xml = defaults().string(QString::fromLatin1(kDefaultsKey));
    if (xml.isEmpty()) return nullptr;
    // Decoded outside the lock; if another thread filled the cache meanwhile, its value wins, so
    // all callers get the same pointer.
    NaviDataPtr data = QXNaviDataInfo::decodeWithXmlString(xml);
    std::lock_guard lock(mutex_);
    if (!naviData_) naviData_ = data;
    return naviData_;
}

void QXNaviDataManager::addNaviObserver(std::shared_ptr<QXNaviObserver> observer) {
    // Null observers are ignored; duplicates are not checked, so an observer added twice is told
    // twice.
    if (!observer) return;
    std::lock_guard lock(mutex_);
    observerArray_.push_back(std::move(observer));
}

void QXNaviDataManager::removeNaviObserver(const std::shared_ptr<QXNaviObserver>& observer) {
    std::lock_guard lock(mutex_);
    // Removes every entry equal to this pointer, duplicates included; observers are compared by
    // identity.
    observerArray_.erase(std::remove(observerArray_.begin(), observerArray_.end(), observer), observerArray_.end());
}

void QXNaviDataManager::reset() {
    std::lock_guard lock(mutex_);
    // Clears the cache and the observers but not the stored XML, so the next getNaviData decodes
    // it from defaults again.
    naviData_.reset();
    observerArray_.clear();
}

// ---- local configuration ---------------------------------------------------------------

int QXLocalConfiguration::modeForBitRate(qint64 bitRate) {
    // The index in this table is the mode, e.g. 7400 gives 4; only exact matches count, and any
    // other rate, such as 8000 or 0, falls back to mode 5.
    static const qint64 kRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
    for (int mode = 0; mode < 8; ++mode)
        if (kRates[mode] == bitRate) return mode;
    return 5;
}

QXLocalConfiguration::QXLocalConfiguration() = default;

QXLocalConfiguration::QXLocalConfiguration(const QString& path) {
    QFile file(path);
    // A file that cannot be opened or is larger than 1 MiB leaves every member at its default.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxConfigFileSize) return;
    // fromPropertyList starts from a default object, so keys missing from the file keep their
    // defaults.
    if (const auto root = readPropertyList(file.readAll())) *this = fromPropertyList(*root);
}

QXLocalConfiguration QXLocalConfiguration::fromPropertyList(const QVariant& root) {
    QXLocalConfiguration c;
    const QVariantMap top = root.toMap();
    // Gives nullopt when the section is absent or not a dict, or when the key is absent.
    auto value = [&](const char* section, const char* key) -> std::optional<QVariant> {
        const QVariant s = top.value(QString::fromLatin1(section));
        if (s.typeId() != QMetaType::QVariantMap) return std::nullopt;
        const QVariant v = s.toMap().value(QString::fromLatin1(key));
        if (!v.isValid()) return std::nullopt;
        return v;
    };
    // Numbers (and numeric strings) give their integer and float values.
    auto integer = [&](const char* section, const char* key, unsigned fallback) {
        const auto v = value(section, key);
        if (!v || !(isNumber(*v) || v->typeId() == QMetaType::QString)) return fallback;
        return static_cast<unsigned>(static_cast<qint64>(v->toDouble()));
    };
    auto real = [&](const char* section, const char* key, float fallback) {
        const auto v = value(section, key);
        if (!v || !(isNumber(*v) || v->typeId() == QMetaType::QString)) return fallback;
        return static_cast<float>(v->toDouble());
    };
    auto flag = [&](const char* section, const char* key) {
        const auto v = value(section, key);
        if (!v) return false;
        // Strings follow boolValue's rule: after optional spaces, one sign and leading zeros, a
        // first character of Y, y, T, t or 1-9 means true, so "YES" and "1" are true while "0" and
        // "no" are false.
        if (v->typeId() == QMetaType::QString) {
            const Json s = toStd(v->toString());
            return boolValue(&s);
        }
        // Numbers and bools are true when non-zero; any other type, such as a dict, is false.
        return isNumber(*v) && v->toDouble() != 0.0;
    };
    // Only numeric values are taken here, not strings; the rate is truncated and mapped to a mode,
    // e.g. 12200 gives 7.
    if (const auto rate = value("Voice", "AudioEncodingBitRate"); rate && isNumber(*rate))
        c.voiceEncodeBitRate = modeForBitRate(static_cast<qint64>(rate->toDouble()));
    c.imageQuality = real("Image", "ImageQuality", c.imageQuality);
    c.imageWidth = integer("Image", "ImageWidth", c.imageWidth);
    c.imageHeight = integer("Image", "ImageHeight", c.imageHeight);
    c.thumbnailWidth = integer("Image", "ThumbnailWidth", c.thumbnailWidth);
    c.thumbnailHeight = integer("Image", "ThumbnailHeight", c.thumbnailHeight);
    c.thumbnailQuality = real("Image", "ThumbnailQuality", c.thumbnailQuality);
    // These two flags have no fallback: a missing key sets them to false.
    c.forceKeepAlive = flag("Connection", "ForceKeepAlive");
    c.isOpenMessageReceipt = flag("Message_Read_Receipt", "isOpenMessageReceipt");
    return c;
}

QXLocalConfiguration& QXLocalConfiguration::sharedInstance() {
    // Built once, on the first call; C++ guarantees a single initialisation even when first calls
    // overlap. The PAVO_QX_CONFIG environment variable wins, then QXConfig.plist next to the
    // executable when a QCoreApplication exists, and later edits to the file are not seen.
    static QXLocalConfiguration configuration = [] {
        QString path = QString::fromLocal8Bit(qgetenv("PAVO_QX_CONFIG"));
        if (path.isEmpty() && QCoreApplication::instance())
            path = QCoreApplication::applicationDirPath() + QStringLiteral("/QXConfig.plist");
        return path.isEmpty() ? QXLocalConfiguration() : QXLocalConfiguration(path);
    }();
    return configuration;
}

}  // namespace qx
