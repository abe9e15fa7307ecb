// Settings that do not come from the application's calls: the navigation
// data the core fetched (servers, location sharing) and the local
// configuration property list "QXConfig.plist".
#pragma once

#include "qx/json.h"

#include <QList>
#include <QVariant>

#include <pavo/foundation/UserDefaults.h>

#include <memory>
#include <mutex>
#include <vector>

namespace qx {

// Turns XML into nested maps: every element a map, its text under "text",
// child elements under their names (the first of equal names wins). None
// for malformed XML or nesting beyond 64 levels.
std::optional<QVariantMap> xmlToDictionary(const QString& xml);

// Reads an XML property list (dict, array, key, string, integer, real,
// true, false, data, date). None for anything else, binary lists included.
std::optional<QVariant> readPropertyList(const QByteArray& bytes);

class QXNaviDataInfo {
public:
    static std::shared_ptr<QXNaviDataInfo> decodeWithXmlString(const QString& xml);

    OptString server;
    OptString uploadServer;
    OptString voipServer;
    bool isOpenLocation = false;
    std::optional<QList<qint64>> locationSupportConversationTypes;
    qint64 locationDistanceFilter = 0;
    qint64 locationMaxParticipant = 0;
    qint64 locationRefreshInterval = 0;
    std::optional<QList<qint64>> messageReceiptSupportConversationTypes;  // never filled by the parser
};
using NaviDataPtr = std::shared_ptr<QXNaviDataInfo>;

class QXNaviObserver {
public:
    virtual ~QXNaviObserver() = default;
    virtual void OnNaviDataRefresh(NaviDataPtr naviData) = 0;
};

// Keeps the last navigation data, remembers its XML in the user defaults
// ("QX_NAVIDATAINFO_KEY") and tells observers of new data. Observers may be
// added on one thread while new data arrive on another.
class QXNaviDataManager {
public:
    static QXNaviDataManager& sharedInstance();
    // A manager over the given defaults (nullptr: the process's standard one).
    explicit QXNaviDataManager(std::shared_ptr<pavo::UserDefaults> defaults = nullptr);

    // New navigation XML from the core (its connection thread).
    void OnNaviData(const QString& xml);
    // The current data, or the data of the XML remembered from an earlier run.
    NaviDataPtr getNaviData();
    void addNaviObserver(std::shared_ptr<QXNaviObserver> observer);
    void removeNaviObserver(const std::shared_ptr<QXNaviObserver>& observer);
    // Forgets the data and the observers (tests).
    void reset();

    static constexpr const char* kDefaultsKey = "QX_NAVIDATAINFO_KEY";

private:
    pavo::UserDefaults& defaults();

    std::mutex mutex_;
    std::shared_ptr<pavo::UserDefaults> defaults_;
    NaviDataPtr naviData_;
    std::vector<std::shared_ptr<QXNaviObserver>> observerArray_;
};

class QXLocalConfiguration {
public:
    // Read once from "QXConfig.plist" in the resource folder: the setting
    // PAVO_QX_CONFIG (a file path) when set, else beside the executable.
    static QXLocalConfiguration& sharedInstance();
    // Every value at its default.
    QXLocalConfiguration();
    // The values of the property list at `path`; a missing, unreadable or
    // malformed file leaves every default.
    explicit QXLocalConfiguration(const QString& path);
    // The values of a parsed property list.
    static QXLocalConfiguration fromPropertyList(const QVariant& root);

    // AMR-NB mode index of a bit rate (5 for unknown rates).
    static int modeForBitRate(qint64 bitRate);

    int voiceEncodeBitRate = 5;
    float imageQuality = 0.3f;
    unsigned imageWidth = 960;
    unsigned imageHeight = 960;
    unsigned thumbnailWidth = 240;
    unsigned thumbnailHeight = 240;
    float thumbnailQuality = 0.3f;
    bool forceKeepAlive = false;
    bool isOpenMessageReceipt = false;
};

}  // namespace qx
