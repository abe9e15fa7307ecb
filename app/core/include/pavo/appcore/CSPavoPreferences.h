// What the application remembers between runs: the signed-in parent's login
// information, the selected relationship, the push token and channel ids,
// the guide flags, the accounts that signed in on this phone, the newest item
// time per child and module, the notices marked as read, the offers flag and
// the chosen server profile. Every key is stored with the prefix
// "com.wrenfold.Pavonest.Preferences."; every setter writes all keys back.
#pragma once

#include "pavo/appcore/RecordProperty.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>

#include <memory>

namespace pavo {
class UserDefaults;
}

class WFIMTokenData;
class CSPavoNewsInfo;

// The signed-in parent's login information.
class CSPavoLoginInfo {
    CS_PROPERTY(QString, accessToken, setAccessToken)
    CS_PROPERTY(QString, accountName, setAccountName)
    CS_PROPERTY(QString, schoolName, setSchoolName)
    CS_PROPERTY(QString, username, setUsername)
    CS_PROPERTY(qint64, schoolId, setSchoolId)
    CS_PROPERTY(qint64, errorCode, setErrorCode)
    CS_PROPERTY(QString, memberStatus, setMemberStatus)  // "free" or "paid"
    CS_PROPERTY(std::shared_ptr<WFIMTokenData>, imToken, setImToken)

public:
    // A school and no error; the texts may be empty.
    bool isValid() const { return schoolId_ != 0 && errorCode_ == 0; }
    QVariantMap propertyMap() const;
    // The eight fields (a missing member status or token as an empty text),
    // with the access token and the chat token masked.
    QString description() const;
};

// The push channel ids reported after binding.
class CSPavoPushChannelInfo {
    CS_PROPERTY(QString, appId, setAppId)
    CS_PROPERTY(QString, userId, setUserId)
    CS_PROPERTY(QString, channelId, setChannelId)

public:
    bool isValid() const { return !appId_.isEmpty() && !userId_.isEmpty() && !channelId_.isEmpty(); }
    QString description() const;
};

class CSPavoPreferences {
public:
    static const QString kKeyPrefix;  // "com.wrenfold.Pavonest.Preferences."

    // Over the given store (tests pass their own).
    explicit CSPavoPreferences(std::shared_ptr<pavo::UserDefaults> defaults);
    ~CSPavoPreferences();
    CSPavoPreferences(const CSPavoPreferences&) = delete;
    CSPavoPreferences& operator=(const CSPavoPreferences&) = delete;

    // The one preferences object over the standard store, loaded on first use.
    static CSPavoPreferences* defaultPreferences();
    // Replaces the shared object (nullptr: made anew on next use). For tests.
    static void setDefaultPreferences(std::shared_ptr<CSPavoPreferences> preferences);

    void loadPreferences();
    void savePreferences();

    QByteArray deviceToken() const { return deviceToken_; }
    void setDeviceToken(const QByteArray& token);
    QString defaultUsername() const { return defaultUsername_; }
    void setDefaultUsername(const QString& name);
    bool guideShown() const { return guideShown_; }
    void setGuideShown(bool shown);
    bool guideHomeShown() const { return guideHomeShown_; }
    void setGuideHomeShown(bool shown);
    bool enabledCommercial() const { return enabledCommercial_; }
    // YES sets the flag and saves; NO does nothing.
    void setEnabledCommercial(bool enabled);
    QString configTag() const { return configTag_; }
    void setConfigTag(const QString& tag);
    qint64 currentRelationshipUid() const { return currentRelationshipUid_; }
    void setCurrentRelationshipUid(qint64 uid);
    std::shared_ptr<CSPavoLoginInfo> loginInfo() const { return loginInfo_; }
    // None, or an invalid login information, makes the save remove the stored one.
    void setLoginInfo(std::shared_ptr<CSPavoLoginInfo> info);
    std::shared_ptr<CSPavoPushChannelInfo> baiduPushInfo() const { return baiduPushInfo_; }
    void setBaiduPushInfo(std::shared_ptr<CSPavoPushChannelInfo> info);

    // Account name -> date of the last sign-in on this phone.
    QVariantMap historyAccounts() const { return historyAccounts_; }
    void addHistoryAccount(const QString& accountName);

    double timestampOfModule(qint64 module, const QString& childId) const;
    void setTimestamp(double seconds, qint64 ofModule, const QString& forChild);

    // The mark key is "<parent's schoolId>-<newsId>-<parentId>" of the current
    // relationship's parent; without a current parent nothing is marked.
    void markNews(const CSPavoNewsInfo* news);
    bool hasMarkedNews(const CSPavoNewsInfo* news) const;

    // The two server profiles (production first) and the one in use.
    QVariantList getSupportServerSettingsList() const;
    QVariantMap getServerSettings() const;

    std::shared_ptr<pavo::UserDefaults> userDefaults() const { return defaults_; }

private:
    QString key(const char* name) const;
    QString markKey(const CSPavoNewsInfo* news) const;

    std::shared_ptr<pavo::UserDefaults> defaults_;
    QByteArray deviceToken_;
    QString defaultUsername_;
    bool guideShown_ = false;
    bool guideHomeShown_ = false;
    bool enabledCommercial_ = false;
    QString configTag_;
    qint64 currentRelationshipUid_ = 0;
    std::shared_ptr<CSPavoLoginInfo> loginInfo_;
    std::shared_ptr<CSPavoPushChannelInfo> baiduPushInfo_;
    QVariantMap historyAccounts_;
    QVariantMap timestamps_;
    QSet<QString> markedNews_;
};
