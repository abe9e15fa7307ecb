/*
 * Reads school configuration from JSON and answers questions about a school's properties. The IM
 * token and config entry records map JSON keys straight to setters. A school config hands its
 * "config" value to setConfig, which keeps the usable entries and then has reloadData copy the
 * known feature switches into boolean fields. CSPavoSchoolInfo answers property questions by
 * scanning its properties list and prints itself through printDescription.
 */
#include "pavo/appcore/CSPavoSchoolInfo.h"
#include "pavo/appcore/ValueRules.h"
#include "pavo/appcore/WFIMTokenData.h"
#include "pavo/appcore/WFSchoolConfigData.h"

PAVO_REGISTER_KEYED_CLASS(WFIMTokenData);
PAVO_REGISTER_KEYED_CLASS(WFConfigData);
PAVO_REGISTER_KEYED_CLASS(WFSchoolConfigData);

namespace {
QVariant text(const QString& s) { return s.isNull() ? QVariant() : QVariant(s); }
}  // namespace

const CSJsonObject::Fields& WFIMTokenData::fields() const {
    using R = WFIMTokenData;
    using namespace pavo::fields::object;
    static const Fields table = fieldsOf<R>({
        text("source", &R::setSource), text("token", &R::setToken), text("user_id", &R::setUser_id),
    });
    return table;
}

const CSJsonObject::Fields& WFConfigData::fields() const {
    using R = WFConfigData;
    using namespace pavo::fields::object;
    static const Fields table = fieldsOf<R>({text("name", &R::setName), text("value", &R::setValue)});
    return table;
}

// "config": objects become entries (see setConfig).
const CSJsonObject::Fields& WFSchoolConfigData::fields() const {
    using R = WFSchoolConfigData;
    using namespace pavo::fields::object;
    static const Fields table = fieldsOf<R>({
        integer("school_id", &R::setSchool_id),
        {"config", [](R& r, const QVariant& v) { r.setConfig(v); }},
    });
    return table;
}

bool CSPavoSchoolInfo::hasProperty(const QString& name) const {
    if (name.isEmpty()) return false;
    // Entries that are not maps, or whose name is not a string, are skipped. The first matching
    // name decides, and its value is read by toBool, so "1", "true" and "yes" all count. An
    // unknown name gives false.
    for (const QVariant& entry : properties()) {
        if (!pavo::rules::isMap(entry)) continue;
        const QVariantMap map = entry.toMap();
        const QVariant entryName = pavo::rules::lookup(map, QStringLiteral("name"));
        if (entryName.typeId() == QMetaType::QString && entryName.toString() == name)
            return pavo::rules::toBool(pavo::rules::lookup(map, QStringLiteral("value")));
    }
    return false;
}

QVariantMap CSPavoSchoolInfo::propertyMap() const {
    return {{"schoolId", schoolId()},         {"timestamp", timestamp()},
            {"phone", text(phone())},         {"desc", text(desc())},
            {"schoolLogoUrl", text(schoolLogoUrl())}, {"name", text(name())},
            {"fullName", text(fullName())},   {"address", text(address())},
            {"properties", properties()},     {"token", text(token())}};
}

QString CSPavoSchoolInfo::description() const { return pavo::records::printDescription(propertyMap()); }

void WFSchoolConfigData::setConfig(const QVariant& list) {
    QList<std::shared_ptr<WFConfigData>> entries;
    // A non-list value empties the entries and clears hasConfig_, so reloadData then has nothing
    // to apply.
    if (!pavo::rules::isList(list)) {
        config_.clear();
        hasConfig_ = false;
        reloadData();
        return;
    }
    for (const QVariant& element : list.toList()) {
        // Maps are decoded, and a value already holding exactly a shared_ptr<WFConfigData> is
        // taken as is. Anything else, and any null result, is dropped.
        if (pavo::rules::isMap(element)) {
            if (auto entry = WFConfigData::instanceWithDictionary(element)) entries << entry;
        } else if (element.canConvert<std::shared_ptr<WFConfigData>>() &&
                   element.metaType() == QMetaType::fromType<std::shared_ptr<WFConfigData>>()) {
            if (auto entry = element.value<std::shared_ptr<WFConfigData>>()) entries << entry;
        }
    }
    setConfig(entries);
}

void WFSchoolConfigData::setConfig(const QList<std::shared_ptr<WFConfigData>>& entries) {
    config_ = entries;
    hasConfig_ = true;
    reloadData();
}

void WFSchoolConfigData::reloadData() {
    for (const auto& entry : config_) {
        // Flags are only written for names found in config_, and a later entry with the same name
        // overrides an earlier one. A flag whose name is absent keeps its current value.
        if (!entry) continue;
        // Only the exact text "true" turns a switch on; "True" or "1" leave it off, unlike toBool
        // in hasProperty.
        const bool on = entry->value() == QLatin1String("true");
        const QString name = entry->name();
        if (name == QLatin1String("enableHealthRecordManagement")) enableHealthRecordManagement_ = on;
        else if (name == QLatin1String("enableFinancialManagement")) enableFinancialManagement_ = on;
        else if (name == QLatin1String("enableWarehouseManagement")) enableWarehouseManagement_ = on;
        else if (name == QLatin1String("enableDietManagement")) enableDietManagement_ = on;
        else if (name == QLatin1String("schoolGroupChat")) schoolGroupChat_ = on;
    }
}
