// The latest build of the application at the app-distribution service:
// GET "/apps/latest/<app id>?api_token=<token>" on the distribution host.
// The token travels only in that request: it is never logged and never part
// of a record's description.
#pragma once

#include "pavo/appcore/CSJsonEntityData.h"
#include "pavo/appcore/RecordProperty.h"
#include "pavo/appcore/ports/HttpTransportPort.h"

#include <functional>
#include <memory>
#include <optional>

class WFHttpClient;

class LatestBuildBinaryInfoData : public CSJsonEntityData {
    Q_OBJECT
    CS_PROPERTY(qint64, fsize, setFsize)

public:
    Q_INVOKABLE LatestBuildBinaryInfoData() = default;
    static std::shared_ptr<LatestBuildBinaryInfoData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonEntityData::instanceWithDictionary<LatestBuildBinaryInfoData>(dictionary);
    }

protected:
    const Fields& fields() const override;
};

// Text fields are set only when their key is present (a number becomes its
// decimal text); an absent key leaves the field a null text.
class LatestBuildInfoData : public CSJsonEntityData {
    Q_OBJECT
    CS_PROPERTY(QString, name, setName)
    CS_PROPERTY(QString, version, setVersion)
    CS_PROPERTY(QString, changelog, setChangelog)
    CS_PROPERTY(qint64, updated_at, setUpdated_at)
    CS_PROPERTY(QString, versionShort, setVersionShort)
    CS_PROPERTY(QString, build, setBuild)
    CS_PROPERTY(QString, installUrl, setInstallUrl)
    CS_PROPERTY(QString, install_url, setInstall_url)
    CS_PROPERTY(QString, update_url, setUpdate_url)
    CS_PROPERTY(std::shared_ptr<LatestBuildBinaryInfoData>, binary, setBinary)

public:
    Q_INVOKABLE LatestBuildInfoData() = default;
    static std::shared_ptr<LatestBuildInfoData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonEntityData::instanceWithDictionary<LatestBuildInfoData>(dictionary);
    }

protected:
    const Fields& fields() const override;
};

class CSLatestBuildApi {
public:
    CSLatestBuildApi() = delete;

    using Completion = std::function<void(std::shared_ptr<LatestBuildInfoData> info, std::optional<WFHttpError> error)>;

    // Through the REST client's transport (its TLS settings and
    // distribution address). The completion runs on the main thread with a
    // record, or with none and an error: transport failures, replies outside
    // 200-299 and bodies that are not a JSON object.
    static void getLatestAppInfo(WFHttpClient& client, const QString& appId, const QString& apiToken,
                                 Completion complete);
};
