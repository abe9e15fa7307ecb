// The chat settings: per class group ("<school id>_<class id>"), whether the
// parent switched the group's notifications off (do not disturb). Kept in the
// keyed archive "WFIMSettingsModel.wfar" in the store folder, written at once
// on every change (atomically, mode 0600). Main thread.
#pragma once

#include <pavo/foundation/KeyedArchive.h>

#include <QString>
#include <QVariantMap>

#include <memory>

class WFIMSettingsModel : public pavo::KeyedCodable {
public:
    // init: an empty model keeping its archive in `storeFolder` (empty: none).
    explicit WFIMSettingsModel(QString storeFolder = QString());
    ~WFIMSettingsModel() override;

    // sharedInstance, with the folder handed in: the archive, or a new empty
    // model when there is none or it cannot be read. The application makes
    // one and keeps it.
    static std::shared_ptr<WFIMSettingsModel> open(const QString& storeFolder);
    // loadFromLocalData: none when the file is missing, holds no root object
    // or cannot be decoded.
    static std::shared_ptr<WFIMSettingsModel> loadFromLocalData(const QString& storeFolder);

    // "WFIMSettingsModel.wfar".
    static QString dataFileName();
    QString dataFilePath() const;

    // setGroup:disturb: sets the flag of a group (an empty id sets nothing),
    // then writes the archive in either case.
    void setGroup(const QString& groupId, bool disturb);
    // getGroupDistrubEnabled: the stored flag; false when none.
    bool getGroupDisturbEnabled(const QString& groupId) const;
    // Writes the archive; false when it could not (the flags in memory stay).
    bool store() const;

    // Group id -> bool.
    const QVariantMap& modelData() const { return modelData_; }
    QString storeFolder() const { return storeFolder_; }

    // Keyed coding: the dictionary under "_modelData".
    QString archiveClassName() const override { return QStringLiteral("WFIMSettingsModel"); }
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;

private:
    // The empty hook init and initWithCoder end with.
    void setup() {}

    QString storeFolder_;
    QVariantMap modelData_;
};
