#include "pavo/appcore/WFOfferRecords.h"

#include "pavo/appcore/ValueRules.h"

PAVO_REGISTER_KEYED_CLASS(WFLogoData);
PAVO_REGISTER_KEYED_CLASS(WFPublishData);
PAVO_REGISTER_KEYED_CLASS(WFPriceData);
PAVO_REGISTER_KEYED_CLASS(WFLocationData);
PAVO_REGISTER_KEYED_CLASS(WFContractorData);
PAVO_REGISTER_KEYED_CLASS(WFActivityData);

namespace {

using namespace pavo::rules;

// Each reader leaves the field untouched when the key is missing or null.
template <class Set>
void readInteger(const QVariant& v, Set set) {
    if (v.isValid()) set(toInt64(v));
}
template <class Set>
void readText(const QVariant& v, Set set) {
    if (!v.isValid()) return;
    const QString s = toText(v);
    if (!s.isNull()) set(s);
}
template <class Set>
void readCoordinate(const QVariant& v, Set set) {
    if (v.isValid()) set(toSingle(v));
}

std::optional<QList<std::shared_ptr<WFLogoData>>> readLogos(const QVariant& v) {
    if (!isList(v)) return std::nullopt;
    QList<std::shared_ptr<WFLogoData>> logos;
    for (const QVariant& element : v.toList()) {
        if (auto logo = WFLogoData::instanceWithDictionary(element)) logos << logo;
    }
    return logos;
}

}  // namespace

bool WFLogoData::initWithDictionary(const QVariant& dictionary) {
    if (!CSJsonEntityData::initWithDictionary(dictionary)) return false;
    readText(valueNotNull("url"), [this](const QString& s) { setUrl(s); });
    return true;
}

bool WFPublishData::initWithDictionary(const QVariant& dictionary) {
    if (!CSJsonEntityData::initWithDictionary(dictionary)) return false;
    readInteger(valueNotNull("publish_status"), [this](qint64 i) { setPublish_status(i); });
    readInteger(valueNotNull("published_at"), [this](qint64 i) { setPublished_at(i); });
    return true;
}

bool WFPriceData::initWithDictionary(const QVariant& dictionary) {
    if (!CSJsonEntityData::initWithDictionary(dictionary)) return false;
    readText(valueNotNull("origin"), [this](const QString& s) { setOrigin(s); });
    readText(valueNotNull("discounted"), [this](const QString& s) { setDiscounted(s); });
    return true;
}

bool WFLocationData::initWithDictionary(const QVariant& dictionary) {
    if (!CSJsonEntityData::initWithDictionary(dictionary)) return false;
    readCoordinate(valueNotNull("latitude"), [this](double d) {
        setLatitude(d);
        setHasLatitude(true);
    });
    readCoordinate(valueNotNull("longitude"), [this](double d) {
        setLongitude(d);
        setHasLongitude(true);
    });
    readText(valueNotNull("address"), [this](const QString& s) { setAddress(s); });
    return true;
}

bool WFContractorData::initWithDictionary(const QVariant& dictionary) {
    if (!CSJsonEntityData::initWithDictionary(dictionary)) return false;
    readInteger(valueNotNull("id"), [this](qint64 i) { setUid(i); });
    readInteger(valueNotNull("agent_id"), [this](qint64 i) { setAgent_id(i); });
    readText(valueNotNull("category"), [this](const QString& s) { setCategory(s); });
    readText(valueNotNull("title"), [this](const QString& s) { setTitle(s); });
    readText(valueNotNull("address"), [this](const QString& s) { setAddress(s); });
    readText(valueNotNull("contact"), [this](const QString& s) { setContact(s); });
    readText(valueNotNull("time_span"), [this](const QString& s) { setTime_span(s); });
    readText(valueNotNull("detail"), [this](const QString& s) { setDetail(s); });
    readInteger(valueNotNull("updated_at"), [this](qint64 i) { setUpdated_at(i); });
    readInteger(valueNotNull("priority"), [this](qint64 i) { setPriority(i); });
    setLogos(readLogos(valueNotNull("logos")));
    setPublishing(WFPublishData::instanceWithDictionary(valueNotNull("publishing")));
    setLocation(WFLocationData::instanceWithDictionary(valueNotNull("location")));
    return true;
}

bool WFActivityData::initWithDictionary(const QVariant& dictionary) {
    if (!CSJsonEntityData::initWithDictionary(dictionary)) return false;
    readInteger(valueNotNull("id"), [this](qint64 i) { setUid(i); });
    readInteger(valueNotNull("agent_id"), [this](qint64 i) { setAgent_id(i); });
    readInteger(valueNotNull("contractor_id"), [this](qint64 i) { setContractor_id(i); });
    readText(valueNotNull("title"), [this](const QString& s) { setTitle(s); });
    readText(valueNotNull("address"), [this](const QString& s) { setAddress(s); });
    readText(valueNotNull("contact"), [this](const QString& s) { setContact(s); });
    readText(valueNotNull("time_span"), [this](const QString& s) { setTime_span(s); });
    readText(valueNotNull("detail"), [this](const QString& s) { setDetail(s); });
    readInteger(valueNotNull("updated_at"), [this](qint64 i) { setUpdated_at(i); });
    readInteger(valueNotNull("priority"), [this](qint64 i) { setPriority(i); });
    setLogos(readLogos(valueNotNull("logos")));
    setPublishing(WFPublishData::instanceWithDictionary(valueNotNull("publishing")));
    setPrice(WFPriceData::instanceWithDictionary(valueNotNull("price")));
    setLocation(WFLocationData::instanceWithDictionary(valueNotNull("location")));
    return true;
}
