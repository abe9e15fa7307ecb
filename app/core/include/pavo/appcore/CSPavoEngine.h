// The one session engine: the signed-in parent's state (login information,
// relationships, current child), the services every screen uses, the module
// badges, the push state, and the reactions to the application's life
// cycle. Observable properties notify on every set (also with an equal
// value), so `pavo::observe(engine, "badgeOfCheckin", ...)` sees each raise.
#pragma once

#include "pavo/appcore/CSAppServices.h"
#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/CSPavoPreferences.h"
#include "pavo/appcore/CSPavoSessionContext.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

Q_DECLARE_METATYPE(std::shared_ptr<CSPavoRelationshipInfo>)

class CSAppDelegate;
class CSPavoSessionStart;
class WFHttpClient;

// Module numbers shared by engine, preferences and screens.
enum CSPavoModuleType : qint64 {
    CSPavoModuleNews = 0,
    CSPavoModuleRecipe = 1,
    CSPavoModuleCheckin = 2,
    CSPavoModuleSchedule = 3,
    CSPavoModuleAssignment = 4,
    CSPavoModuleChating = 5,
    CSPavoModuleAssess = 6,
    CSPavoModuleHistory = 7,
    CSPavoModuleCCTV = 8,
    CSPavoModuleBus = 9,
};

class CSPavoEngine : public QObject, public CSPavoSessionContext {
    Q_OBJECT
    Q_PROPERTY(QVariant currentRelationship READ currentRelationshipValue NOTIFY currentRelationshipChanged)
    Q_PROPERTY(QVariantMap pendingNotificationInfo READ pendingNotificationInfo WRITE setPendingNotificationInfo
                   NOTIFY pendingNotificationInfoChanged)
    Q_PROPERTY(qint64 badgeOfNews READ badgeOfNews WRITE setBadgeOfNews NOTIFY badgeOfNewsChanged)
    Q_PROPERTY(qint64 badgeOfRecipe READ badgeOfRecipe WRITE setBadgeOfRecipe NOTIFY badgeOfRecipeChanged)
    Q_PROPERTY(qint64 badgeOfCheckin READ badgeOfCheckin WRITE setBadgeOfCheckin NOTIFY badgeOfCheckinChanged)
    Q_PROPERTY(qint64 badgeOfSchedule READ badgeOfSchedule WRITE setBadgeOfSchedule NOTIFY badgeOfScheduleChanged)
    Q_PROPERTY(qint64 badgeOfAssignment READ badgeOfAssignment WRITE setBadgeOfAssignment
                   NOTIFY badgeOfAssignmentChanged)
    Q_PROPERTY(qint64 badgeOfChating READ badgeOfChating WRITE setBadgeOfChating NOTIFY badgeOfChatingChanged)
    Q_PROPERTY(qint64 badgeOfAssess READ badgeOfAssess WRITE setBadgeOfAssess NOTIFY badgeOfAssessChanged)

public:
    // Over the application's services (the core's own when none).
    explicit CSPavoEngine(std::shared_ptr<CSAppServices> services = nullptr, QObject* parent = nullptr);
    ~CSPavoEngine() override;

    // Set-up and launch.
    void setupEngine();
    void setupAppearance();
    void setupPreferences();
    void setupHttpClient();
    bool applicationDidFinishLaunchingWithOptions(const QVariantMap& launchOptions);

    // Life cycle.
    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground() {}
    void applicationDidBecomeActive();
    void applicationWillTerminate();

    // Push and notifications.
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(const QByteArray& token);
    void applicationDidReceiveRemoteNotification(const QVariantMap& payload);
    void applicationDidReceiveLocalNotification(const QVariantMap& userInfo);
    void onRemotePushNotification(const QVariantMap& payload, bool launching);
    void onLocalNotification(const QVariantMap& userInfo, bool launching);

    // State.
    CSPavoPreferences* preferences() const override { return preferences_; }
    std::shared_ptr<CSPavoLoginInfo> loginInfo() const { return loginInfo_; }
    void setLoginInfo(std::shared_ptr<CSPavoLoginInfo> info) { loginInfo_ = std::move(info); }
    // The REST client every screen and record sends through (the services').
    WFHttpClient* httpClient() const override { return httpClient_.get(); }
    CSAppServices& services() const { return *services_; }
    // The delegate that owns this engine: session expiry goes back to it.
    void setApplicationDelegate(CSAppDelegate* delegate) { delegate_ = delegate; }
    CSAppDelegate* applicationDelegate() const { return delegate_; }
    QList<std::shared_ptr<CSPavoRelationshipInfo>> relationships() const { return relationships_; }
    void setRelationships(const QList<std::shared_ptr<CSPavoRelationshipInfo>>& r) { relationships_ = r; }
    std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const override { return currentRelationship_; }
    // The installed messaging client.
    std::shared_ptr<WFMessagingFacade> messagingFacade() const override;
    void setCurrentRelationship(std::shared_ptr<CSPavoRelationshipInfo> relationship);
    QVariantMap pendingNotificationInfo() const { return pendingNotificationInfo_; }
    void setPendingNotificationInfo(const QVariantMap& info);
    QVariantList receivedNotifications() const { return receivedNotifications_; }
    void addReceivedNotification(const QVariantMap& payload) { receivedNotifications_.append(payload); }
    QByteArray deviceToken() const { return deviceToken_; }
    void* zrServerId() const { return zrServerId_; }
    void setZrServerId(void* handle) { zrServerId_ = handle; }
    std::shared_ptr<CSLocationService> locService() const { return locService_; }

    qint64 badgeOfNews() const { return badgeOfNews_; }
    void setBadgeOfNews(qint64 v) { badgeOfNews_ = v; emit badgeOfNewsChanged(v); }
    qint64 badgeOfRecipe() const { return badgeOfRecipe_; }
    void setBadgeOfRecipe(qint64 v) { badgeOfRecipe_ = v; emit badgeOfRecipeChanged(v); }
    qint64 badgeOfCheckin() const { return badgeOfCheckin_; }
    void setBadgeOfCheckin(qint64 v) { badgeOfCheckin_ = v; emit badgeOfCheckinChanged(v); }
    qint64 badgeOfSchedule() const { return badgeOfSchedule_; }
    void setBadgeOfSchedule(qint64 v) { badgeOfSchedule_ = v; emit badgeOfScheduleChanged(v); }
    qint64 badgeOfAssignment() const { return badgeOfAssignment_; }
    void setBadgeOfAssignment(qint64 v) { badgeOfAssignment_ = v; emit badgeOfAssignmentChanged(v); }
    qint64 badgeOfChating() const { return badgeOfChating_; }
    void setBadgeOfChating(qint64 v) { badgeOfChating_ = v; emit badgeOfChatingChanged(v); }
    qint64 badgeOfAssess() const { return badgeOfAssess_; }
    void setBadgeOfAssess(qint64 v) { badgeOfAssess_ = v; emit badgeOfAssessChanged(v); }

    // The session's start-up requests (school detail, relationships, class
    // chat groups, live-video accounts, offers probe) over this engine.
    CSPavoSessionStart* sessionStart() const { return sessionStart_.get(); }

    // The REST client's absolute URL for a service path.
    QUrl urlFromPath(const QString& path) const;

    // The update checks of the module badges run through this hook until
    // they are wired (the account tier decides which run).
    using UpdateCheck = std::function<void(CSPavoEngine* engine, qint64 module)>;
    void setUpdateCheck(UpdateCheck check) { updateCheck_ = std::move(check); }
    // Runs the update checks of the signed-in account's tier for the current
    // child (CSPavoBadgeChecks::modulesOfTier): on becoming active, or when
    // the current relationship changes. Nothing without a child or a login.
    void checkUpdatesOfTier(bool becomeActive);


signals:
    void currentRelationshipChanged(const QVariant& value);
    void pendingNotificationInfoChanged(const QVariantMap& value);
    void badgeOfNewsChanged(qint64);
    void badgeOfRecipeChanged(qint64);
    void badgeOfCheckinChanged(qint64);
    void badgeOfScheduleChanged(qint64);
    void badgeOfAssignmentChanged(qint64);
    void badgeOfChatingChanged(qint64);
    void badgeOfAssessChanged(qint64);

private:
    // The client's host (push ids, session expiry) and the module update
    // checks over it.
    void wireHttpClient();
    QVariant currentRelationshipValue() const { return QVariant::fromValue(currentRelationship_); }

    CSPavoPreferences* preferences_ = nullptr;
    std::shared_ptr<CSPavoLoginInfo> loginInfo_;
    std::shared_ptr<CSAppServices> services_;
    CSAppDelegate* delegate_ = nullptr;
    std::shared_ptr<WFHttpClient> httpClient_;
    QList<std::shared_ptr<CSPavoRelationshipInfo>> relationships_;
    std::shared_ptr<CSPavoRelationshipInfo> currentRelationship_;
    QVariantMap pendingNotificationInfo_;
    QVariantList receivedNotifications_;
    QByteArray deviceToken_;
    void* zrServerId_ = nullptr;
    std::shared_ptr<CSLocationService> locService_;
    std::shared_ptr<CSPavoSessionStart> sessionStart_;
    quint64 backgroundTask_ = 0;
    UpdateCheck updateCheck_;
    qint64 badgeOfNews_ = 0, badgeOfRecipe_ = 0, badgeOfCheckin_ = 0, badgeOfSchedule_ = 0, badgeOfAssignment_ = 0,
           badgeOfChating_ = 0, badgeOfAssess_ = 0;
};
