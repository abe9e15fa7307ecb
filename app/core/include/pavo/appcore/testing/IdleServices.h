// Services for tests that run the core or the screens without the shell:
// the core's own (CSAppServices::makeCoreServices) plus idle pieces for what
// the composition root installs in the application (messaging, chat views,
// chat data source, video kit, banners, network monitor, application object,
// store lookup). Each does the least its callers need and reaches nothing
// outside the process. Tests replace any of them with their own fakes.
#pragma once

#include "pavo/appcore/CSAppServices.h"

#include <pavo/foundation/MainQueue.h>

#include <memory>

namespace pavo::testing {

// Keeps the device token and holds no messages.
class IdleMessagingClient : public CSMessagingPort {
public:
    void setDeviceToken(const QString& token) override { token_ = token; }
    void disconnect(bool) override {}
    int getTotalUnreadCount() override { return 0; }
    QList<Conversation> getConversationList(const QList<int>&) override { return {}; }
    bool clearMessages(int, const QString& targetId) override { return !targetId.isEmpty(); }
    void setConversationNotificationStatus(int, const QString&, bool isBlocked, std::function<void(int)> success,
                                           std::function<void(int)>) override {
        if (success) pavo::MainQueue::post([success, isBlocked] { success(isBlocked ? 1 : 0); });
    }
    QString token_;
};

// Takes the registrations; a connect never answers.
class IdleChatKit : public CSChatKitPort {
public:
    void initWithAppKey(const QString&) override {}
    void setGroupInfoDataSource(WFIMDataSource*) override {}
    void setUserInfoDataSource(WFIMDataSource*) override {}
    void setGroupMemberDataSource(WFIMDataSource*) override {}
    void setReceiveMessageDelegate(WFIMDataSource*) override {}
    void connectWithToken(const QString&, std::function<void(const QString&)>, std::function<void(int)>,
                          std::function<void()>) override {}
    void disconnect(bool) override {}
};

class IdleChatDataSource : public WFIMDataSource {
public:
    void reloadRelationships() override {}
    void reloadTeachers() override {}
};

// No kit: every handle holds no service (-1) and is emptied.
class IdleVideoKit : public CSVideoKit {
public:
    int kit_setup() override { return 0; }
    int zr_logout(void** handle) override {
        if (!handle || !*handle) return 0x1000003;
        *handle = nullptr;
        return -1;
    }
};

class IdleBanners : public CSAlertBanners {
public:
    void hideAllBanners() override {}
};

class IdleNetworkMonitor : public CSNetworkMonitor {
public:
    void startMonitoring() override {}
    void setNetworkActivityIndicatorEnabled(bool) override {}
};

// Always active; background tasks are counted, never run.
class IdleApplication : public CSApplicationPort {
public:
    State applicationState() const override { return Active; }
    void setApplicationIconBadgeNumber(int number) override { badge_ = number; }
    int applicationIconBadgeNumber() const override { return badge_; }
    void registerUserNotificationSettings(int) override {}
    void registerForRemoteNotifications() override {}
    double systemVersion() const override { return 8.0; }
    quint64 beginBackgroundTask(std::function<void()>) override { return ++next_; }
    void endBackgroundTask(quint64) override {}
    int badge_ = 0;
    quint64 next_ = 0;
};

// The store cannot be reached: every lookup fails on the next turn.
class IdleStoreLookup : public CSStoreLookup {
public:
    WFRequestOperationPtr reqCheckITunesUpdates(const QString&, WFHttpSuccess, WFHttpFailure failure) override {
        auto op = std::make_shared<Operation>();
        if (failure)
            pavo::MainQueue::post([op, failure] {
                failure(op, WFHttpError{QStringLiteral("NSURLErrorDomain"), -1004, QStringLiteral("无法连接到服务器。")});
            });
        return op;
    }

private:
    struct Operation : WFRequestOperation {
        void cancel() override { cancelled = true; }
        bool isCancelled() const override { return cancelled; }
        bool cancelled = false;
    };
};

inline std::shared_ptr<CSAppServices> makeIdleServices() {
    auto services = CSAppServices::makeCoreServices();
    CSAppServices& s = *services;
    s.imClient = std::make_shared<IdleMessagingClient>();
    s.imKit = std::make_shared<IdleChatKit>();
    s.imDataSource = std::make_shared<IdleChatDataSource>();
    s.videoKit = std::make_shared<IdleVideoKit>();
    s.banners = std::make_shared<IdleBanners>();
    s.networkMonitor = std::make_shared<IdleNetworkMonitor>();
    s.application = std::make_shared<IdleApplication>();
    s.storeLookup = std::make_shared<IdleStoreLookup>();
    return services;
}

}  // namespace pavo::testing
