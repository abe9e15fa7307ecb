/*
 * Describes how JSON objects become the offer records. Each record class returns a table whose
 * rows pair a JSON key with a function that converts the value and stores it through the record's
 * setter. Contractor and activity records take the shared offer rows from offerRows and append
 * their own rows. Nested logo, publishing, location and price objects are built by the nested
 * class's instanceWithDictionary. Each table is a function-local static, built on the first
 * fields() call and then shared by all instances of the class.
 */
#include "pavo/appcore/WFOfferRecords.h"

#include "pavo/appcore/JsonFields.h"
#include "pavo/appcore/ValueRules.h"

PAVO_REGISTER_KEYED_CLASS(WFLogoData);
PAVO_REGISTER_KEYED_CLASS(WFPublishData);
PAVO_REGISTER_KEYED_CLASS(WFPriceData);
PAVO_REGISTER_KEYED_CLASS(WFLocationData);
PAVO_REGISTER_KEYED_CLASS(WFContractorData);
PAVO_REGISTER_KEYED_CLASS(WFActivityData);

namespace {

using namespace pavo::fields;

// Only a list gives logos; its elements that are no objects are left out.
std::optional<QList<std::shared_ptr<WFLogoData>>> readLogos(const QVariant& v) {
    // A missing or non-list value yields nullopt rather than an empty list, so setLogos can tell
    // "no logos given" apart from "an empty list".
    if (!pavo::rules::isList(v)) return std::nullopt;
    QList<std::shared_ptr<WFLogoData>> logos;
    for (const QVariant& element : v.toList()) {
        if (auto logo = WFLogoData::instanceWithDictionary(element)) logos << logo;
    }
    return logos;
}

// A coordinate at single precision, and that it was given.
template <class R>
Field<R> coordinate(const char* key, void (R::*set)(const double&), void (R::*given)(const bool&)) {
    return {key, [set, given](R& r, const QVariant& v) {
                (r.*set)(pavo::rules::toSingle(v));
                (r.*given)(true);
            }};
}

// The rows a merchant and an activity share ("id" is the uid).
template <class R>
Table<R> offerRows(Table<R> own) {
    Table<R> rows = {
        I("id", &R::setUid),
        I("agent_id", &R::setAgent_id),
        T("title", &R::setTitle),
        T("address", &R::setAddress),
        T("contact", &R::setContact),
        T("time_span", &R::setTime_span),
        T("detail", &R::setDetail),
        I("updated_at", &R::setUpdated_at),
        I("priority", &R::setPriority),
        {"logos", [](R& r, const QVariant& v) { r.setLogos(readLogos(v)); }},
        N("publishing", &R::setPublishing, &WFPublishData::instanceWithDictionary),
        N("location", &R::setLocation, &WFLocationData::instanceWithDictionary),
    };
    // Own rows come after the shared ones, so each record's table lists the common keys first.
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

}  // namespace

const CSJsonEntityData::Fields& WFLogoData::fields() const {
    using R = WFLogoData;
    static const Fields table = fieldsOf<R>({T("url", &R::setUrl)});
    return table;
}

const CSJsonEntityData::Fields& WFPublishData::fields() const {
    using R = WFPublishData;
    static const Fields table = fieldsOf<R>({
        I("publish_status", &R::setPublish_status),
        I("published_at", &R::setPublished_at),
    });
    return table;
}

const CSJsonEntityData::Fields& WFPriceData::fields() const {
    using R = WFPriceData;
    static const Fields table = fieldsOf<R>({T("origin", &R::setOrigin), T("discounted", &R::setDiscounted)});
    return table;
}

const CSJsonEntityData::Fields& WFLocationData::fields() const {
    using R = WFLocationData;
    static const Fields table = fieldsOf<R>({
        coordinate("latitude", &R::setLatitude, &R::setHasLatitude),
        coordinate("longitude", &R::setLongitude, &R::setHasLongitude),
        T("address", &R::setAddress),
    });
    return table;
}

const CSJsonEntityData::Fields& WFContractorData::fields() const {
    using R = WFContractorData;
    static const Fields table = fieldsOf<R>(offerRows<R>({T("category", &R::setCategory)}));
    return table;
}

const CSJsonEntityData::Fields& WFActivityData::fields() const {
    using R = WFActivityData;
    // Activities add a contractor link and a nested price on top of the shared rows.
    static const Fields table = fieldsOf<R>(offerRows<R>({
        I("contractor_id", &R::setContractor_id),
        N("price", &R::setPrice, &WFPriceData::instanceWithDictionary),
    }));
    return table;
}
