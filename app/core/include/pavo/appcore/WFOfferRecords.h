// Partner-offer records: merchants, their activities and the small records
// nested in them. Each reads its keys through its field table:
// integers by their integer value (a number or a text of digits), texts by
// their text form (12 reads "12"), coordinates at single precision, nested
// records only from objects, logo lists only from lists (without the
// elements that are not objects). Missing and null keys leave the default.
#pragma once

#include "pavo/appcore/CSJsonEntityData.h"
#include "pavo/appcore/RecordProperty.h"

#include <QList>

#include <optional>

class WFLogoData : public CSJsonEntityData {
    Q_OBJECT
    CS_PROPERTY(QString, url, setUrl)

public:
    // Invokable so the meta-object system can construct the record without arguments, as each
    // record class here also allows.
    Q_INVOKABLE WFLogoData() = default;
    // Passes the concrete type to the base template, so the returned record is a WFLogoData filled
    // through this class's field table rather than the base's.
    static std::shared_ptr<WFLogoData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonEntityData::instanceWithDictionary<WFLogoData>(dictionary);
    }

protected:
    // The table the base reads the dictionary through; each record class here gives its own, so
    // keys it does not list fill no property.
    const Fields& fields() const override;
};

// Both values are integers, so "3" and 3 read the same, and a missing or null key leaves 0.
class WFPublishData : public CSJsonEntityData {
    Q_OBJECT
    CS_PROPERTY(qint64, publish_status, setPublish_status)
    CS_PROPERTY(qint64, published_at, setPublished_at)

public:
    Q_INVOKABLE WFPublishData() = default;
    static std::shared_ptr<WFPublishData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonEntityData::instanceWithDictionary<WFPublishData>(dictionary);
    }

protected:
    const Fields& fields() const override;
};

// Both prices are kept as texts: a number 12 in the reply reads "12", so callers compare or format
// them as strings.
class WFPriceData : public CSJsonEntityData {
    Q_OBJECT
    CS_PROPERTY(QString, origin, setOrigin)
    CS_PROPERTY(QString, discounted, setDiscounted)

public:
    Q_INVOKABLE WFPriceData() = default;
    static std::shared_ptr<WFPriceData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonEntityData::instanceWithDictionary<WFPriceData>(dictionary);
    }

protected:
    const Fields& fields() const override;
};

// Coordinates are doubles but read at single precision, so 39.904211 keeps only about seven
// significant digits. A missing key leaves 0, so a 0 coordinate alone does not tell whether the
// key was there.
class WFLocationData : public CSJsonEntityData {
    Q_OBJECT
    CS_PROPERTY(double, latitude, setLatitude)
    CS_PROPERTY(double, longitude, setLongitude)
    CS_PROPERTY(QString, address, setAddress)
    CS_PROPERTY(bool, hasLatitude, setHasLatitude)
    CS_PROPERTY(bool, hasLongitude, setHasLongitude)

public:
    Q_INVOKABLE WFLocationData() = default;
    static std::shared_ptr<WFLocationData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonEntityData::instanceWithDictionary<WFLocationData>(dictionary);
    }

protected:
    const Fields& fields() const override;
};

// A partner merchant.
class WFContractorData : public CSJsonEntityData {
    Q_OBJECT
    CS_PROPERTY(qint64, uid, setUid)
    CS_PROPERTY(qint64, agent_id, setAgent_id)
    CS_PROPERTY(QString, category, setCategory)
    CS_PROPERTY(QString, title, setTitle)
    CS_PROPERTY(QString, address, setAddress)
    CS_PROPERTY(QString, contact, setContact)
    CS_PROPERTY(QString, time_span, setTime_span)
    CS_PROPERTY(QString, detail, setDetail)
    CS_PROPERTY(std::optional<QList<std::shared_ptr<WFLogoData>>>, logos, setLogos)
    CS_PROPERTY(qint64, updated_at, setUpdated_at)
    CS_PROPERTY(std::shared_ptr<WFPublishData>, publishing, setPublishing)
    CS_PROPERTY(qint64, priority, setPriority)
    CS_PROPERTY(std::shared_ptr<WFLocationData>, location, setLocation)

public:
    Q_INVOKABLE WFContractorData() = default;
    static std::shared_ptr<WFContractorData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonEntityData::instanceWithDictionary<WFContractorData>(dictionary);
    }

protected:
    // The nested publishing and location records are filled only from objects, so a text or list
    // under those keys leaves the pointer null. The logos stay unset when the key is missing or is
    // not a list, and non-object elements are dropped: [{"url":"a"}, 5] gives one logo.
    const Fields& fields() const override;
};

// One activity or offer of a merchant.
class WFActivityData : public CSJsonEntityData {
    Q_OBJECT
    CS_PROPERTY(bool, joined, setJoined)  // set once the parent is enrolled; not archived
    CS_PROPERTY(qint64, uid, setUid)
    CS_PROPERTY(qint64, agent_id, setAgent_id)
    CS_PROPERTY(qint64, contractor_id, setContractor_id)
    CS_PROPERTY(QString, title, setTitle)
    CS_PROPERTY(QString, address, setAddress)
    CS_PROPERTY(QString, contact, setContact)
    CS_PROPERTY(QString, time_span, setTime_span)
    CS_PROPERTY(QString, detail, setDetail)
    CS_PROPERTY(std::optional<QList<std::shared_ptr<WFLogoData>>>, logos, setLogos)
    CS_PROPERTY(qint64, updated_at, setUpdated_at)
    CS_PROPERTY(std::shared_ptr<WFPublishData>, publishing, setPublishing)
    CS_PROPERTY(std::shared_ptr<WFPriceData>, price, setPrice)
    CS_PROPERTY(qint64, priority, setPriority)
    CS_PROPERTY(std::shared_ptr<WFLocationData>, location, setLocation)

public:
    Q_INVOKABLE WFActivityData() = default;
    static std::shared_ptr<WFActivityData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonEntityData::instanceWithDictionary<WFActivityData>(dictionary);
    }

protected:
    // Same rules as the merchant's table, with price as a third nested record that is filled only
    // from an object and otherwise stays null.
    const Fields& fields() const override;
};
