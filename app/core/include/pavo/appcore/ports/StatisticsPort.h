// The statistics port: usage statistics and the crash reporter.
#pragma once

#include <QString>
#include <QVariantMap>

class CSStatistics {
public:
    virtual ~CSStatistics() = default;
    // The session settings of the launch step, then the start.
    virtual void startWithAppKey(const QString& appKey, const QString& channel, const QVariantMap& settings) = 0;
    virtual void beginLogPageView(const QString& page) = 0;
    virtual void endLogPageView(const QString& page) = 0;
};

class CSCrashReporter {
public:
    virtual ~CSCrashReporter() = default;
    virtual void installWithAppId(const QString& appId) = 0;
};
