// The app's messaging ports served by the messaging client (qx::QXIMClient):
// the messaging port the engine, the session and the home screen use, and the
// chat views' connection entries (set-up, connect at the main process,
// disconnect at sign-out).
//
// The client reports results on its own threads; these adapters hand every
// block the app gives them back to the main thread (pavo::MainQueue::post),
// so the app's code always runs there.
#pragma once

#include <pavo/appcore/ports/MessagingPort.h>

#include <pavo/foundation/NotificationCenter.h>

#include <qx/im_client.h>

#include <QNetworkInformation>

#include <memory>

// Network kind as the messaging client counts it: 0 none, 1 Wi-Fi or wired,
// 2 cellular. A network Qt cannot judge counts as reachable over Wi-Fi, so an
// unknown state never keeps the client from connecting.
int csNetworkKind(QNetworkInformation::Reachability reachability, QNetworkInformation::TransportMedium medium);

// Internet-route monitor over Qt's network information. When the kind changes
// it posts kQXNetworkReachabilityChangedNotification on `center` with the new
// kind as the notification's object. Without a network-information backend
// it reports Wi-Fi and never posts. The backend is the one the platform's
// reachability loads once the first screen is drawn: until then the kind is
// Wi-Fi, and a different kind read then is posted. Main thread only (the
// client starts it from init; debug builds check).
class CSNetworkReachability : public qx::QXReachability {
public:
    explicit CSNetworkReachability(pavo::NotificationCenter& center);
    ~CSNetworkReachability() override;
    int currentReachabilityStatus() const override;
    void startNotifier() override;

    // Posts the kind `kind` when it differs from the last one posted or
    // reported (what the network-information signals call).
    void networkChanged(int kind);

private:
    void followBackend();

    pavo::NotificationCenter& center_;
    int lastKind_ = -1;
    QMetaObject::Connection backendConnection_, reachabilityConnection_, mediumConnection_;
};

// The environment the process-wide messaging client is made with: the
// default notification centre and a CSNetworkReachability over it, unless the
// setting PAVO_QX_NETWORK ("none", "wifi", "cellular") fixes the network kind.
qx::QXIMClientEnvironment csMessagingEnvironment();

// CSMessagingPort over the messaging client.
class CSFacadeMessagingClient : public CSMessagingPort {
public:
    explicit CSFacadeMessagingClient(std::shared_ptr<qx::QXIMClient> client);

    void setDeviceToken(const QString& token) override;
    void disconnect(bool keepPush) override;
    int getTotalUnreadCount() override;
    // The stored conversations of the given types as {type, target}; none
    // (or a list the client refuses) gives an empty list.
    QList<Conversation> getConversationList(const QList<int>& conversationTypes) override;
    bool clearMessages(int conversationType, const QString& targetId) override;
    // Both blocks run on the main thread.
    void setConversationNotificationStatus(int conversationType, const QString& targetId, bool isBlocked,
                                           std::function<void(int status)> success,
                                           std::function<void(int errorCode)> error) override;

    const std::shared_ptr<qx::QXIMClient>& client() const { return client_; }

private:
    std::shared_ptr<qx::QXIMClient> client_;
};

// The chat views' connection entries over the messaging client. The chat
// screens are not built yet: the data-source setters keep nothing.
class CSFacadeChatKit : public CSChatKitPort {
public:
    explicit CSFacadeChatKit(std::shared_ptr<qx::QXIMClient> client);

    // Starts the client with the messaging key (once; later calls are ignored).
    void initWithAppKey(const QString& appKey) override;
    void setGroupInfoDataSource(WFIMDataSource*) override {}
    void setUserInfoDataSource(WFIMDataSource*) override {}
    void setGroupMemberDataSource(WFIMDataSource*) override {}
    void setReceiveMessageDelegate(WFIMDataSource*) override {}
    // Connects with the chat token; the three blocks run on the main thread.
    void connectWithToken(const QString& token, std::function<void(const QString& userId)> success,
                          std::function<void(int status)> error, std::function<void()> tokenIncorrect) override;
    void disconnect(bool keepPush) override;

private:
    std::shared_ptr<qx::QXIMClient> client_;
    bool started_ = false;
};
