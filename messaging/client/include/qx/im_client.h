// The messaging facade: the one object through which the application and
// the chat views reach every messaging operation. It starts the core, keeps
// the connection status, reconnects by itself, sends, stores and receives
// messages and forwards the server operations.
//
// Threads:
// - Call the facade from the main thread (store reads and sends may come
//   from any thread).
// - Result blocks and the receive delegate run on the core's thread that
//   reported the result (or on the caller's thread when the core refused the
//   call at once); connect blocks run on the global queue; connection-status
//   changes reach their delegate on the main thread. Callers that need the
//   main thread hop there themselves.
// - Delegates are held weakly: a delegate that went away is simply not
//   called.
#pragma once

#include "qx/configuration.h"
#include "qx/location_share.h"
#include "qx/media_contents.h"
#include "qx/message.h"
#include "qx/public_service.h"
#include "qx/typing_status.h"
#include "qx/user_data.h"
#include "qx/user_models.h"

#include <pavo/foundation/DispatchQueue.h>
#include <pavo/foundation/NotificationCenter.h>
#include <pavo/foundation/RunLoop.h>
#include <pavo/foundation/UserDefaults.h>

#include <QVariantMap>

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace Corvane {
class ConnectAckListener;
class ExceptionListener;
class NaviDataListener;
}  // namespace Corvane

namespace qx {

class QXIMInternalClient;
class QXReceiveMessageListener;
class QXConnectAckListener;
class QXConnectionStatusChangeListener;
class QXNaviDataListener;

// Notification names of the facade.
inline const QString kQXNetworkReachabilityChangedNotification = QStringLiteral("kQXNetworkReachabilityChangedNotification");
inline const QString kQXLibDispatchReadReceiptNotification = QStringLiteral("kQXLibDispatchReadReceiptNotification");
inline const QString kQXNeedReloadDiscussionListNotification = QStringLiteral("kQXNeedReloadDiscussionListNotification");
inline const QString KNotificationclearTheConversationMessages = QStringLiteral("KNotificationclearTheConversationMessages");
// The application's lifecycle notifications (posted by the platform's application object).
inline const QString kQXApplicationDidEnterBackgroundNotification = QStringLiteral("app.applicationDidEnterBackground");
inline const QString kQXApplicationWillEnterForegroundNotification = QStringLiteral("app.applicationWillEnterForeground");

// Connection status values kept by the facade.
enum QXConnectionStatus : std::int64_t {
    ConnectionStatus_Connected = 0,
    ConnectionStatus_KICKED_OFFLINE_BY_OTHER_CLIENT = 6,
    ConnectionStatus_Connecting = 10,
    ConnectionStatus_Unconnected = 11,
    ConnectionStatus_SignOut = 12,
    ConnectionStatus_ConnectionError = -1,
};

// Blocks.
using ConnectSuccessBlock = std::function<void(const QString& userId)>;
using ErrorCodeBlock = std::function<void(int status)>;
using VoidBlock = std::function<void()>;
using SendSuccessBlock = std::function<void(std::int64_t messageId)>;
using SendErrorBlock = std::function<void(int errorCode, std::int64_t messageId)>;
using ProgressBlock = std::function<void(int progress, std::int64_t messageId)>;

// Translates a core code or a network kind into a connection status value.
std::int64_t qx_status_from_code(int code);

class QXConnectionStatusChangeDelegate {
public:
    virtual ~QXConnectionStatusChangeDelegate() = default;
    virtual void onConnectionStatusChanged(std::int64_t status) = 0;
};

class QXIMClientReceiveMessageDelegate {
public:
    virtual ~QXIMClientReceiveMessageDelegate() = default;
    virtual void onReceived(std::shared_ptr<QXMessage> message, int left, const std::any& object) = 0;
};

// Observer of the facade's work (every method optional).
class QXWatchKitStatusDelegate {
public:
    virtual ~QXWatchKitStatusDelegate() = default;
    virtual void notifyWatchKitSendMessage(const std::shared_ptr<QXMessage>&) {}
    virtual void notifyWatchKitDeleteMessages(const std::vector<std::int64_t>&) {}
    virtual void notifyWatchKitClearMessages(unsigned, const QString&) {}
    virtual void notifyWatchKitClearUnReadStatus(unsigned, const QString&) {}
    virtual void notifyWatchKitClearConversations(const std::vector<int>&) {}
    virtual void notifyWatchKitCreateDiscussion(const QString&, const QStringList&) {}
    virtual void notifyWatchKitAddMemberToDiscussion(const QString&, const QStringList&) {}
    virtual void notifyWatchKitRemoveMemberFromDiscussion(const QString&, const QString&) {}
    virtual void notifyWatchKitQuitDiscussion(const QString&) {}
    virtual void notifyWatchKitConnectionStatusChanged(std::int64_t) {}
    virtual void notifyWatchKitReceivedMessage(const std::shared_ptr<QXMessage>&) {}
    virtual void notifyWatchKitSendMessageCompletion(std::int64_t, int) {}
    virtual void notifyWatchKitUploadFileProgress(int, std::int64_t) {}
    virtual void notifyWatchKitCreateDiscussionSuccess(const QString&) {}
    virtual void notifyWatchKitCreateDiscussionError(int) {}
    virtual void notifyWatchKitDiscussionOperationCompletion(int, int) {}
};

// The internet-route monitor. Network kinds: 0 not reachable, 1 Wi-Fi or
// wired, 2 cellular. When the network changes it posts
// kQXNetworkReachabilityChangedNotification with the new kind as the
// notification's object.
class QXReachability {
public:
    virtual ~QXReachability() = default;
    virtual int currentReachabilityStatus() const = 0;
    virtual void startNotifier() {}
};

// The platform's usage-statistics reporter (no service exists here; the
// default one does nothing).
class QXUsageStatistics {
public:
    virtual ~QXUsageStatistics() = default;
    virtual void start(const QString& appKey) { (void)appKey; }
    virtual void deviceTokenChanged(const QString& token) { (void)token; }
    virtual void pushOpened(const QString& pushId) { (void)pushId; }
    virtual void recordEvent(const QString& key, const QVariantMap& segmentation, int count, std::optional<double> sum) {
        (void)key, (void)segmentation, (void)count, (void)sum;
    }
    virtual void recordLocation(double latitude, double longitude) { (void)latitude, (void)longitude; }
    virtual void recordUserDetails(const QVariantMap& details) { (void)details; }
};

// Handed to the caller that uploads a picture itself: report through the
// three blocks.
class QXUploadImageStatusListener {
public:
    QXUploadImageStatusListener(std::shared_ptr<QXMessage> message, std::function<void(int)> uploadProgress,
                                std::function<void(const QString&)> uploadSuccess,
                                std::function<void(int)> uploadError)
        : currentMessage(std::move(message)), updateBlock(std::move(uploadProgress)),
          successBlock(std::move(uploadSuccess)), errorBlock(std::move(uploadError)) {}

    std::shared_ptr<QXMessage> currentMessage;
    std::function<void(int progress)> updateBlock;
    std::function<void(const QString& imageUrl)> successBlock;
    std::function<void(int errorCode)> errorBlock;
};

// What the facade takes from its surroundings. Every member has a default.
struct QXIMClientEnvironment {
    std::shared_ptr<pavo::UserDefaults> defaults;     // nullptr: the standard store
    pavo::NotificationCenter* center = nullptr;       // nullptr: the default centre
    // Makes a reachability monitor (nullptr: the setting PAVO_QX_NETWORK,
    // "none"/"wifi"/"cellular", else always reachable over Wi-Fi).
    std::function<std::shared_ptr<QXReachability>()> makeReachability;
    std::shared_ptr<QXUsageStatistics> statistics;    // nullptr: does nothing
    QString bundleIdentifier;                         // empty: the application's domain or name
    QXNaviDataManager* naviDataManager = nullptr;     // nullptr: the shared manager; outlives the facade
    const QXLocalConfiguration* localConfiguration = nullptr;  // nullptr: the shared one
    // Where location sharing reads the local position (empty: the default,
    // recorded NMEA named by "PAVO_QX_NMEA_FILE").
    QXLocationProviderFactory locationProvider;
};

class QXIMClient : public std::enable_shared_from_this<QXIMClient> {
public:
    // The process-wide instance, made on first use with the environment
    // installed before (the defaults otherwise).
    static QXIMClient& sharedQXIMClient();
    // Sets what the process-wide instance is made with; no effect once it exists.
    static void installSharedEnvironment(QXIMClientEnvironment environment);
    // A separate instance (tests, and the shared one).
    static std::shared_ptr<QXIMClient> create(QXIMClientEnvironment environment = {});
    ~QXIMClient();
    QXIMClient(const QXIMClient&) = delete;
    QXIMClient& operator=(const QXIMClient&) = delete;

    // ---- set-up and connection ----
    void initWithAppKey(const OptString& appKey) { init(appKey); }
    void init(const OptString& appKey);
    void setDeviceToken(const OptString& deviceToken);
    void connectWithToken(const OptString& token, ConnectSuccessBlock success, ErrorCodeBlock error,
                          VoidBlock tokenIncorrect);
    void disconnect(bool isReceivePush);
    void disconnect() { disconnect(true); }
    void logout() { disconnect(false); }
    std::int64_t getConnectionStatus() const { return connectionStatus_.load(); }
    void setReceiveMessageDelegate(std::weak_ptr<QXIMClientReceiveMessageDelegate> delegate, std::any object);
    void setQXConnectionStatusChangeDelegate(std::weak_ptr<QXConnectionStatusChangeDelegate> delegate);
    void registerMessageType(const QXContentClass& cls);
    void setDeviceInfo();
    void setEnviromentChangedListener(int code, const OptString& attachment);

    std::uint64_t sdkRunningMode() const { return sdkRunningMode_.load(); }
    std::shared_ptr<QXWatchKitStatusDelegate> watchKitStatusDelegate() const;
    void setWatchKitStatusDelegate(std::weak_ptr<QXWatchKitStatusDelegate> delegate);
    std::shared_ptr<QXUserInfo> currentUserInfo() const;
    void setCurrentUserInfo(std::shared_ptr<QXUserInfo> user);
    OptString appKey() const;
    OptString currentToken() const;
    QString deviceId() const;
    std::set<QString> chatRoomList() const;
    bool isSuspended() const { return isSuspended_.load(); }

    // ---- sending ----
    std::shared_ptr<QXMessage> sendMessage(unsigned conversationType, const OptString& targetId, ContentPtr content,
                                           const OptString& pushContent, SendSuccessBlock success, SendErrorBlock error);
    std::shared_ptr<QXMessage> sendMessage(unsigned conversationType, const OptString& targetId, ContentPtr content,
                                           const OptString& pushContent, const OptString& pushData,
                                           SendSuccessBlock success, SendErrorBlock error);
    std::shared_ptr<QXMessage> sendStatusMessage(unsigned conversationType, const OptString& targetId,
                                                 ContentPtr content, SendSuccessBlock success, SendErrorBlock error);
    std::shared_ptr<QXMessage> sendMessage(unsigned conversationType, const OptString& targetId, ContentPtr content,
                                           const OptString& pushContent, const OptString& pushData, int transferType,
                                           SendSuccessBlock success, SendErrorBlock error);
    std::shared_ptr<QXMessage> sendImageMessage(unsigned conversationType, const OptString& targetId,
                                                ContentPtr content, const OptString& pushContent,
                                                ProgressBlock progress, SendSuccessBlock success, SendErrorBlock error);
    std::shared_ptr<QXMessage> sendImageMessage(unsigned conversationType, const OptString& targetId,
                                                ContentPtr content, const OptString& pushContent,
                                                const OptString& pushData, ProgressBlock progress,
                                                SendSuccessBlock success, SendErrorBlock error);
    std::shared_ptr<QXMessage> sendImageMessage(
        unsigned conversationType, const OptString& targetId, ContentPtr content, const OptString& pushContent,
        const OptString& pushData, std::function<void(std::shared_ptr<QXUploadImageStatusListener>)> uploadPrepare,
        ProgressBlock progress, SendSuccessBlock success, SendErrorBlock error);
    std::shared_ptr<QXMessage> insertMessage(unsigned conversationType, const OptString& targetId,
                                             const OptString& senderUserId, unsigned sendStatus, ContentPtr content);
    void downloadMediaFile(unsigned conversationType, const OptString& targetId, int mediaType,
                           const OptString& mediaUrl, std::function<void(int progress)> progress,
                           std::function<void(const QString& mediaPath)> success, ErrorCodeBlock error);
    void sendReadReceiptMessage(unsigned conversationType, const OptString& targetId, std::int64_t timestamp);
    void sendReadReceiptMessage(unsigned conversationType, const OptString& targetId, std::int64_t timestamp,
                                std::uint64_t type, const OptString& messageUId);
    bool getConversationMessageReceiptStatus(unsigned conversationType) const;
    OptData decodeAMRToWAVE(const OptData& data);
    OptData encodeWAVEToAMR(const OptData& data, int channel, int nBitsPerSample);

    // ---- conversations and stored messages ----
    // Type lists hold numbers (QVariant of an integer kind); anything else
    // makes the list invalid.
    std::optional<std::vector<std::shared_ptr<QXConversation>>> getConversationList(
        const std::optional<QVariantList>& conversationTypeList);
    std::shared_ptr<QXConversation> getConversation(unsigned conversationType, const OptString& targetId);
    std::optional<std::vector<std::shared_ptr<QXMessage>>> getHistoryMessages(
        unsigned conversationType, const OptString& targetId, const OptString& objectName,
        std::int64_t oldestMessageId, int count);
    std::optional<std::vector<std::shared_ptr<QXMessage>>> getHistoryMessages(
        unsigned conversationType, const OptString& targetId, std::int64_t oldestMessageId, int count);
    std::optional<std::vector<std::shared_ptr<QXMessage>>> getLatestMessages(unsigned conversationType,
                                                                             const OptString& targetId, int count);
    std::shared_ptr<QXMessage> getMessage(std::int64_t messageId);
    bool deleteMessages(const std::optional<QVariantList>& messageIds);
    bool clearMessages(unsigned conversationType, const OptString& targetId);
    bool clearMessagesUnreadStatus(unsigned conversationType, const OptString& targetId);
    bool clearConversations(const std::optional<QVariantList>& conversationTypeList);
    void getRemoteHistoryMessages(unsigned conversationType, const OptString& targetId, std::int64_t recordTime,
                                  int count, std::function<void(std::vector<std::shared_ptr<QXMessage>>)> success,
                                  ErrorCodeBlock error);
    bool removeConversation(unsigned conversationType, const OptString& targetId);
    bool setConversationToTop(unsigned conversationType, const OptString& targetId, bool isTop);
    int getTotalUnreadCount();
    int getUnreadCount(unsigned conversationType, const OptString& targetId);
    int getUnreadCount(const std::optional<QVariantList>& conversationTypes);
    int getMessageCount(unsigned conversationType, const OptString& targetId);
    std::int64_t getMessageSendTime(std::int64_t messageId);
    bool setMessageExtra(std::int64_t messageId, const OptString& value);
    bool setMessageReceivedStatus(std::int64_t messageId, unsigned receivedStatus);
    bool setMessageSentStatus(std::int64_t messageId, unsigned sentStatus);
    OptString getTextMessageDraft(unsigned conversationType, const OptString& targetId);
    bool saveTextMessageDraft(unsigned conversationType, const OptString& targetId, const OptString& content);
    bool clearTextMessageDraft(unsigned conversationType, const OptString& targetId);

    // ---- groups, discussions, chat rooms, customer service ----
    void syncGroups(const std::optional<std::vector<std::shared_ptr<QXGroup>>>& groupList, VoidBlock success,
                    ErrorCodeBlock error);
    void syncGroupsWithMaxCount(int maxCount, const std::optional<std::vector<std::shared_ptr<QXGroup>>>& groups,
                                VoidBlock success, ErrorCodeBlock error);
    void joinGroup(const OptString& groupId, const OptString& groupName, VoidBlock success, ErrorCodeBlock error);
    void quitGroup(const OptString& groupId, VoidBlock success, ErrorCodeBlock error);
    void createDiscussion(const OptString& name, const std::optional<QStringList>& userIdList,
                          std::function<void(std::shared_ptr<QXDiscussion>)> success, ErrorCodeBlock error);
    void addMemberToDiscussion(const OptString& discussionId, const std::optional<QStringList>& userIdList,
                               std::function<void(std::shared_ptr<QXDiscussion>)> success, ErrorCodeBlock error);
    void removeMemberFromDiscussion(const OptString& discussionId, const OptString& userId,
                                    std::function<void(std::shared_ptr<QXDiscussion>)> success, ErrorCodeBlock error);
    void quitDiscussion(const OptString& discussionId, std::function<void(std::shared_ptr<QXDiscussion>)> success,
                        ErrorCodeBlock error);
    void setDiscussionName(const OptString& discussionId, const OptString& name, VoidBlock success,
                           ErrorCodeBlock error);
    void setDiscussionInviteStatus(const OptString& discussionId, bool isOpen, VoidBlock success, ErrorCodeBlock error);
    void getDiscussion(const OptString& discussionId, std::function<void(std::shared_ptr<QXDiscussion>)> success,
                       ErrorCodeBlock error);
    void joinChatRoom(const OptString& targetId, int messageCount, VoidBlock success, ErrorCodeBlock error);
    void joinExistChatRoom(const OptString& targetId, int messageCount, VoidBlock success, ErrorCodeBlock error);
    void quitChatRoom(const OptString& targetId, VoidBlock success, ErrorCodeBlock error);
    void getChatRoomInfo(const OptString& targetId, int count, int order,
                         std::function<void(std::shared_ptr<QXChatRoomInfo>)> success, ErrorCodeBlock error);
    void joinCustomerServiceChat(const OptString& customerServiceUserId, VoidBlock success, ErrorCodeBlock error);
    void quitCustomerServiceChat(const OptString& customerServiceUserId, VoidBlock success, ErrorCodeBlock error);

    // ---- blacklist, notifications, user data, public services ----
    void addToBlacklist(const OptString& userId, VoidBlock success, ErrorCodeBlock error);
    void removeFromBlacklist(const OptString& userId, VoidBlock success, ErrorCodeBlock error);
    void getBlacklistStatus(const OptString& userId, std::function<void(int bizStatus)> success, ErrorCodeBlock error);
    void getBlacklist(std::function<void(std::optional<QStringList>)> success, ErrorCodeBlock error);
    void setNotificationQuietHours(const OptString& startTime, int spanMins, VoidBlock success, ErrorCodeBlock error);
    void removeNotificationQuietHours(VoidBlock success, ErrorCodeBlock error);
    void getNotificationQuietHours(std::function<void(const OptString& startTime, int spanMins)> success,
                                   ErrorCodeBlock error);
    void setConversationNotificationQuietHours(const OptString& startTime, int spanMins, VoidBlock success,
                                               ErrorCodeBlock error);
    void removeConversationNotificationQuietHours(VoidBlock success, ErrorCodeBlock error);
    void setConversationNotificationStatus(unsigned conversationType, const OptString& targetId, bool isBlocked,
                                           std::function<void(int nStatus)> success, ErrorCodeBlock error);
    void getConversationNotificationStatus(unsigned conversationType, const OptString& targetId,
                                           std::function<void(int nStatus)> success, ErrorCodeBlock error);
    void searchPublicService(int searchType, const OptString& searchKey,
                             std::function<void(std::vector<std::shared_ptr<QXPublicServiceProfile>>)> success,
                             ErrorCodeBlock error);
    void searchPublicServiceByType(unsigned publicServiceType, int searchType, const OptString& searchKey,
                                   std::function<void(std::vector<std::shared_ptr<QXPublicServiceProfile>>)> success,
                                   ErrorCodeBlock error);
    void subscribePublicService(unsigned publicServiceType, const OptString& publicServiceId, VoidBlock success,
                                ErrorCodeBlock error);
    void unsubscribePublicService(unsigned publicServiceType, const OptString& publicServiceId, VoidBlock success,
                                  ErrorCodeBlock error);
    std::shared_ptr<QXPublicServiceProfile> getPublicServiceProfile(unsigned publicServiceType,
                                                                    const OptString& publicServiceId);
    void getPublicServiceProfile(const OptString& targetId, unsigned type,
                                 std::function<void(std::shared_ptr<QXPublicServiceProfile>)> onSuccess,
                                 ErrorCodeBlock onError);
    std::optional<std::vector<std::shared_ptr<QXPublicServiceProfile>>> getPublicServiceList();
    void getUserData(std::function<void(std::shared_ptr<QXUserData>)> success, ErrorCodeBlock error);
    void syncUserData(const std::shared_ptr<QXUserData>& userData, VoidBlock success, ErrorCodeBlock error);
    void uploadUserInfoWithName(const OptString& name, const OptString& data,
                                std::function<void(const QString& token)> success, ErrorCodeBlock error);
    // The web screen of a public-service page (a ui::ViewController), made by
    // the maker the web library installs (installPublicServiceWebViewControllerMaker);
    // nullptr while none is installed. The account or conversation that opens
    // the page (type, id, name) keys the user's grants; type 0 stands for none.
    using PublicServiceWebViewControllerMaker = std::function<std::shared_ptr<QObject>(
        const QString& urlString, unsigned publicServiceType, const QString& publicServiceId,
        const QString& publicServiceName)>;
    static void setPublicServiceWebViewControllerMaker(PublicServiceWebViewControllerMaker maker);
    std::shared_ptr<QObject> getPublicServiceWebViewController(const QString& urlString,
                                                               unsigned publicServiceType = 0,
                                                               const QString& publicServiceId = {},
                                                               const QString& publicServiceName = {});
    void getUserInfo(const OptString& userId, std::function<void(std::shared_ptr<QXUserInfo>)> success,
                     ErrorCodeBlock error);
    // Push payloads: the "ext" dictionary of a payload of this service.
    static std::optional<QVariantMap> getPushExtraFromRemoteNotification(const QVariantMap& userInfo);
    static std::optional<QVariantMap> getPushExtraFromLaunchOptions(const QVariantMap& launchOptions);
    void recordLaunchOptionsEvent(const QVariantMap& launchOptions);
    void recordLocalNotificationEvent(const QVariantMap& notificationUserInfo);
    void recordRemoteNotificationEvent(const QVariantMap& userInfo);
    void recordEvent(const QString& key, int count);
    void recordEvent(const QString& key, int count, double sum);
    void recordEvent(const QString& key, const QVariantMap& segmentation, int count);
    void recordEvent(const QString& key, const QVariantMap& segmentation, int count, double sum);
    void recordLocation(double latitude, double longitude);
    void recordUserDetails(const QVariantMap& userDetails);
    static QString getSDKVersion() { return QStringLiteral("2.4.8"); }
    int getCurrentNetworkStatus() const;

    // ---- typing status and location sharing ----
    void sendTypingStatus(unsigned conversationType, const OptString& targetId, const OptString& contentType);
    // Retained; called on the main thread.
    void setQXTypingStatusDelegate(std::shared_ptr<QXTypingStatusDelegate> delegate);
    QXTypingStatusList getCurrentTypingStatus(unsigned conversationType, const OptString& targetId);
    void getRealTimeLocationProxy(unsigned conversationType, const OptString& targetId,
                                  std::function<void(std::shared_ptr<QXRealTimeLocationProxy>)> success,
                                  std::function<void(QXLocationShareErrorCode)> error);
    std::shared_ptr<QXTypingStatusService> typingStatusService();
    // Made by init; none before.
    std::shared_ptr<QXRealTimeLocationService> realTimeLocationService() const;
    // Hands a message of the library's own to the receive delegate, stored
    // first when `save` (location sharing's announcements and end markers).
    void forwardReceivedMessage(std::shared_ptr<QXMessage> message, bool save);

    // The discussion fetch shared by the receive path and the discussion
    // operations.
    static void fetchDiscussionInfo(const QString& discussionId,
                                    std::function<void(std::shared_ptr<QXDiscussion>)> success, ErrorCodeBlock error);

    // The one internal client of this facade (reaches the private retry operations).
    QXIMInternalClient& internalClient() { return *internalClient_; }
    pavo::DispatchQueue& discussionQueue() { return *discussionQueue_; }
    // Where a retry's connect is made.
    pavo::DispatchQueue& reconnectQueue() { return *reconnectQueue_; }
    pavo::NotificationCenter& notificationCenter() const;
    const QXLocalConfiguration& localConfiguration() const;
    // Runs `fn` on the main thread later, unless this facade is gone by then.
    void onMain(std::function<void(QXIMClient&)> fn);

private:
    friend class QXIMInternalClient;
    friend class QXConnectAckListener;
    friend class QXConnectionStatusChangeListener;
    friend class QXReceiveMessageListener;

    explicit QXIMClient(QXIMClientEnvironment environment);
    void setUp();

    pavo::UserDefaults& defaults() const;
    void setCurrentToken(const OptString& token);
    void clearCurrentToken() { setCurrentToken(std::nullopt); }
    void tellStatusDelegate(std::int64_t status);
    std::shared_ptr<QXConnectionStatusChangeDelegate> connectionStatusDelegate() const;

    // Reconnection (main thread).
    void reconnect(ConnectSuccessBlock success, ErrorCodeBlock error);
    void reconnect();
    void startRetry();
    void stopRetry();
    void connectTimerExpired();
    void clearConnectTimer();
    void rejoinChatRoomList();
    void rejoinChatRoom(const QString& roomId, int messageCount, VoidBlock success, ErrorCodeBlock error);
    void networkChanged(const pavo::Notification& notification);
    void handleAppSuspend();
    void delaySuspend();
    void delayEndBackgroundTask();
    void handleAppResume();

    // Sending helpers: the new message with its encoded body; the stored
    // image message ready for its upload.
    std::shared_ptr<QXMessage> newMessage(unsigned conversationType, const QString& targetId,
                                          const ContentPtr& content, const OptString& senderUserId,
                                          unsigned sentStatus, std::string& json);
    struct ImageUpload;
    std::optional<ImageUpload> prepareImage(unsigned conversationType, const OptString& targetId,
                                            const ContentPtr& content, const OptString& pushContent,
                                            const OptString& pushData, ProgressBlock progress,
                                            SendSuccessBlock success, SendErrorBlock error);
    void afterSend(const std::shared_ptr<QXMessage>& message);
    std::shared_ptr<QXTypingStatusService> makeTypingStatusService();
    void startLocationShareService();
    void joinChatRoomWith(bool exist, const OptString& targetId, int messageCount, VoidBlock success,
                          ErrorCodeBlock error, int rejoin);
    void addChatRoom(const QString& roomId);

    QXIMClientEnvironment env_;
    std::shared_ptr<QXUsageStatistics> statistics_;

    std::atomic<std::int64_t> connectionStatus_{ConnectionStatus_Unconnected};
    std::atomic<std::uint64_t> sdkRunningMode_{0};
    std::atomic<bool> isSuspended_{false};

    mutable std::mutex mutex_;  // guards the values below
    std::weak_ptr<QXConnectionStatusChangeDelegate> connectionStatusDelegate_;
    std::weak_ptr<QXWatchKitStatusDelegate> watchKitStatusDelegate_;
    std::shared_ptr<QXUserInfo> currentUserInfo_;
    OptString appKey_;
    OptString currentToken_;
    QString deviceId_;
    std::optional<std::set<QString>> chatRoomList_;
    // The blocks of the latest connect, for its answer.
    struct ConnectBlocks {
        ConnectSuccessBlock success;
        ErrorCodeBlock error;
        VoidBlock tokenIncorrect;
    };
    ConnectBlocks connectBlocks_;

    std::unique_ptr<QXReceiveMessageListener> qxListener_;
    std::unique_ptr<QXConnectionStatusChangeListener> statusListener_;
    std::unique_ptr<QXNaviDataListener> naviDataListener_;
    std::unique_ptr<QXIMInternalClient> internalClient_;
    std::unique_ptr<pavo::DispatchQueue> sendQueue_;
    std::unique_ptr<pavo::DispatchQueue> reconnectQueue_;
    std::unique_ptr<pavo::DispatchQueue> discussionQueue_;
    // Orders the connects and sign-outs: each takes a turn under the lock,
    // and each connect's listener carries its turn (QXConnectAckListener),
    // so only the answer of the latest connect is acted on. A retry's connect,
    // made on the reconnect queue, is made only in the turn it was scheduled
    // in, so it comes wholly before the application's next connect or sign-out
    // or not at all; a facade that is ending takes a turn, and makes none.
    // Nothing done under the lock takes it again: the core's answers made
    // during a call are only posted to the main thread.
    std::mutex connectOrder_;
    std::atomic<std::uint64_t> connectTurn_{0};  // changed under connectOrder_

    mutable std::mutex servicesMutex_;  // guards the two services (made on first use / by init)
    std::shared_ptr<QXTypingStatusService> typingStatusService_;
    std::shared_ptr<QXRealTimeLocationService> locationShareService_;

    std::shared_ptr<QXReachability> reachability_;
    std::vector<pavo::NotificationCenter::ObserverId> observers_;

    // Reconnection and suspension (main thread only).
    pavo::Timer connectTimer_;
    pavo::Timer retryTimer_;
    pavo::Timer suspendTimer_;
    pavo::Timer suspendDelayTimer_;
    pavo::TimerId reconnectDelay_ = 0;
    int retryCount_ = 0;
    bool backgroundTask_ = false;
};

}  // namespace qx

Q_DECLARE_METATYPE(std::shared_ptr<qx::QXDiscussion>)
