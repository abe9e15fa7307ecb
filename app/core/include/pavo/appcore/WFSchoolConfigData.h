// The school's feature configuration: a list of name/value entries from which
// five switches are derived. A switch is on only for the exact text "true".
#pragma once

#include "pavo/appcore/CSJsonObject.h"

#include <QList>

// One configuration entry.
class WFConfigData : public CSJsonObject {
    Q_OBJECT

public:
    Q_INVOKABLE WFConfigData() = default;

    static std::shared_ptr<WFConfigData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFConfigData>(dictionary);
    }

    QString name() const { return name_; }
    void setName(const QString& v) { name_ = v; }
    QString value() const { return value_; }
    void setValue(const QString& v) { value_ = v; }

protected:
    const Fields& fields() const override;

private:
    QString name_;
    QString value_;
};

class WFSchoolConfigData : public CSJsonObject {
    Q_OBJECT

public:
    Q_INVOKABLE WFSchoolConfigData() = default;

    static std::shared_ptr<WFSchoolConfigData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFSchoolConfigData>(dictionary);
    }

    qint64 school_id() const { return school_id_; }
    void setSchool_id(qint64 v) { school_id_ = v; }

    // The entries in the service's order.
    QList<std::shared_ptr<WFConfigData>> config() const { return config_; }
    bool hasConfig() const { return hasConfig_; }
    // Objects become entries, entries are kept, anything else is skipped;
    // then the switches are derived again.
    void setConfig(const QVariant& list);
    void setConfig(const QList<std::shared_ptr<WFConfigData>>& entries);
    // Derives the five switches from the entries; a switch without an entry
    // keeps its value, and of repeated entries the last wins.
    void reloadData();

    bool enableHealthRecordManagement() const { return enableHealthRecordManagement_; }
    bool enableFinancialManagement() const { return enableFinancialManagement_; }
    bool enableWarehouseManagement() const { return enableWarehouseManagement_; }
    bool enableDietManagement() const { return enableDietManagement_; }
    bool schoolGroupChat() const { return schoolGroupChat_; }

protected:
    const Fields& fields() const override;

private:
    qint64 school_id_ = 0;
    QList<std::shared_ptr<WFConfigData>> config_;
    bool hasConfig_ = false;
    bool enableHealthRecordManagement_ = false;
    bool enableFinancialManagement_ = false;
    bool enableWarehouseManagement_ = false;
    bool enableDietManagement_ = false;
    bool schoolGroupChat_ = false;
};

Q_DECLARE_METATYPE(std::shared_ptr<WFConfigData>)
