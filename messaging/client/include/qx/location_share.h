// Real-time location sharing: the members of a conversation see each
// other's positions while they share.
//
// - QXRealTimeLocationService keeps one session per conversation, takes its
//   settings from the navigation data, decides whether a session may be
//   handed out, intercepts the location-sharing messages on the receive path
//   and posts the sessions' own messages to the application.
// - QXRealTimeLocation is one session: a state machine of five states over
//   the participants, their last positions, the local position updates and a
//   refresh timer.
//
// Threads: every state change runs on the session's machine queue
// ("qx_location_share_name"); observer calls and observer-list changes on the
// service's queue ("qx_location_share_statemachine_queue"), shared by every
// session. The refresh timer and the delayed reports live on the main run
// loop (pavo::RunLoop::main()) and may be invalidated from any thread; the
// position source lives on the main thread. The readers (getParticipants,
// getLocation, getStatus) may be called from any thread and answer copies.
#pragma once

#include "qx/configuration.h"
#include "qx/location_provider.h"
#include "qx/location_share_contents.h"
#include "qx/message.h"
#include "qx/state_machine.h"
#include "qx/user_models.h"

#include <pavo/foundation/DispatchQueue.h>
#include <pavo/foundation/RunLoop.h>

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qx {

enum QXLocationShareStatus : int {
    QXLocationShareStatus_IDLE = 0,
    QXLocationShareStatus_INCOMING = 1,
    QXLocationShareStatus_OUTGOING = 2,
    QXLocationShareStatus_CONNECTED = 3,
};

enum QXLocationShareEvent : std::int64_t {
    QXLocationShareEvent_START = 0,
    QXLocationShareEvent_JOIN = 1,
    QXLocationShareEvent_QUIT = 2,
    QXLocationShareEvent_START_RECEIVED = 3,
    QXLocationShareEvent_JOIN_RECEIVED = 4,
    QXLocationShareEvent_QUIT_RECEIVED = 5,
    QXLocationShareEvent_POSITION_RECEIVED = 6,
    QXLocationShareEvent_OWN_POSITION = 7,
    QXLocationShareEvent_START_NOT_SENT = 8,
    QXLocationShareEvent_REFRESH_TICK = 10,
    QXLocationShareEvent_OWN_POSITION_FAILED = 11,
    QXLocationShareEvent_SHUT_DOWN = 12,
};

enum QXLocationShareErrorCode : int {
    QXLocationShareError_NOT_CONFIGURED = 0,
    QXLocationShareError_CONVERSATION_TYPE_NOT_ALLOWED = 1,
    QXLocationShareError_TOO_MANY_PARTICIPANTS = 2,
    QXLocationShareError_DISCUSSION_NOT_FOUND = 3,
};

// Observer of a session; every method is optional.
class QXLocationShareObserver {
public:
    virtual ~QXLocationShareObserver() = default;
    virtual void onRealTimeLocationStatusChange(QXLocationShareStatus) {}
    virtual void onReceiveLocation(const QXLocation&, const QString& fromUserId) { (void)fromUserId; }
    virtual void onParticipantsJoin(const QString&) {}
    virtual void onParticipantsQuit(const QString&) {}
    virtual void onUpdateLocationFailed(const QString&) {}
    virtual void onStartRealTimeLocationFailed(std::int64_t) {}
};

// What the application uses of a session.
class QXRealTimeLocationProxy {
public:
    virtual ~QXRealTimeLocationProxy() = default;
    virtual void startRealTimeLocation() = 0;
    virtual void joinRealTimeLocation() = 0;
    virtual void quitRealTimeLocation() = 0;
    virtual void addRealTimeLocationObserver(std::shared_ptr<QXLocationShareObserver> observer) = 0;
    virtual void removeRealTimeLocationObserver(const std::shared_ptr<QXLocationShareObserver>& observer) = 0;
    // A copy of the participants' user ids, in the order they were added.
    virtual std::vector<QString> getParticipants() const = 0;
    virtual QXLocationShareStatus getStatus() const = 0;
    virtual std::optional<QXLocation> getLocation(const QString& userId) const = 0;
};

// What location sharing needs of the messaging facade.
class QXLocationShareFacade {
public:
    virtual ~QXLocationShareFacade() = default;
    virtual std::shared_ptr<QXMessage> sendMessage(unsigned conversationType, const QString& targetId,
                                                   ContentPtr content, const OptString& pushContent,
                                                   const OptString& pushData,
                                                   std::function<void(std::int64_t messageId)> success,
                                                   std::function<void(int errorCode, std::int64_t messageId)> error) = 0;
    virtual std::shared_ptr<QXMessage> sendStatusMessage(unsigned conversationType, const QString& targetId,
                                                         ContentPtr content,
                                                         std::function<void(std::int64_t messageId)> success,
                                                         std::function<void(int, std::int64_t)> error) = 0;
    virtual bool deleteMessages(const std::vector<std::int64_t>& messageIds) = 0;
    virtual OptString currentUserId() const = 0;
    virtual void getDiscussion(const QString& discussionId, std::function<void(std::shared_ptr<QXDiscussion>)> success,
                               std::function<void(int)> error) = 0;
    virtual void registerMessageType(const QXContentClass& cls) = 0;
    // The receive listener's forwarding: stores the message first when
    // `save`, then hands it to the application's receive delegate.
    virtual void forwardMessage(std::shared_ptr<QXMessage> message, bool save) = 0;
};

// The receive path asks this before its own handling; true: handled here.
class QXRealTimeLocationReceiveMessageDelegate {
public:
    virtual ~QXRealTimeLocationReceiveMessageDelegate() = default;
    virtual bool onReceived(const std::shared_ptr<QXMessage>& message) = 0;
};

class QXRealTimeLocationService;

class QXRealTimeLocation : public QXRealTimeLocationProxy, public std::enable_shared_from_this<QXRealTimeLocation> {
public:
    struct Context {
        std::shared_ptr<QXLocationShareFacade> facade;
        QXLocationProviderFactory locationProvider;
        std::shared_ptr<pavo::DispatchQueue> workQueue;  // observer work, shared with the service
    };
    static std::shared_ptr<QXRealTimeLocation> realTimeLocationWithtype(unsigned conversationType,
                                                                        const QString& targetId, Context context);
    ~QXRealTimeLocation() override;

    void startRealTimeLocation() override;
    void joinRealTimeLocation() override;
    void quitRealTimeLocation() override;
    void addRealTimeLocationObserver(std::shared_ptr<QXLocationShareObserver> observer) override;
    void removeRealTimeLocationObserver(const std::shared_ptr<QXLocationShareObserver>& observer) override;
    std::vector<QString> getParticipants() const override;
    QXLocationShareStatus getStatus() const override;
    std::optional<QXLocation> getLocation(const QString& userId) const override;

    void onReveiveLocationShareMessage(const std::shared_ptr<QXMessage>& message);
    void shutDownRealTimeLocation(std::any object);

    unsigned conversationType() const { return conversationType_; }
    const QString& targetId() const { return targetId_; }
    double refreshTimeInterval() const { return refreshTimeInterval_.load(); }
    void setRefreshTimeInterval(double seconds) { refreshTimeInterval_ = seconds; }
    // A value below 5 reads (and is kept) as 10.
    double distanceFilter();
    void setDistanceFilter(double metres) { distanceFilter_ = metres; }
    std::int64_t participantTimeroutSec() const { return participantTimeroutSec_.load(); }
    void setParticipantTimeroutSec(std::int64_t seconds) { participantTimeroutSec_ = seconds; }
    void setLocationShareService(std::weak_ptr<QXRealTimeLocationService> service);
    QXStateMachine& stateMachine() { return *machine_; }

private:
    QXRealTimeLocation(unsigned conversationType, QString targetId, Context context);
    void buildStates();

    std::shared_ptr<QXRealTimeLocationService> service() const;
    // Machine queue only.
    OptString me() const;
    void addUser(const QString& userId);
    void removeUser(const QString& userId);
    bool isParticipant(const QString& userId) const;
    void recordPosition(const QString& userId, const QXLocation& location, bool report);
    void checkParticipants();
    void sendStart();
    void sendJoin();
    void sendQuit();
    void sendOwnPosition();
    void insertEndMarker();
    void startRefreshTimer();
    void stopRefreshTimer();
    void startUpdateLoaction();
    void stopUpdateLocation();

    // Reports.
    void reportStatus(QXLocationShareStatus status);
    void reportStartFailure(std::int64_t messageId);
    void report(std::function<void(QXLocationShareObserver&)> call);

    const unsigned conversationType_;
    const QString targetId_;
    Context context_;
    std::atomic<double> refreshTimeInterval_{0};
    std::atomic<double> distanceFilter_{0};
    std::atomic<std::int64_t> participantTimeroutSec_{15};
    mutable std::mutex mutex_;  // guards the values below (changed on the machine queue)
    std::weak_ptr<QXRealTimeLocationService> service_;
    std::vector<QString> currentParticipants_;
    std::map<QString, QXLocation> currentLocations_;

    std::vector<std::shared_ptr<QXLocationShareObserver>> delegateArray_;  // work queue only
    pavo::TimerId refreshTimer_ = 0;                                       // machine queue only
    std::unique_ptr<QXLocationProvider> locationManager_;                  // main thread only

    std::shared_ptr<QXStateMachine> machine_;
    std::shared_ptr<QXState> idleState_, endState_, incommingState_, outGoingState_, connectedState_;
};

class QXRealTimeLocationService : public QXNaviObserver,
                                  public QXRealTimeLocationReceiveMessageDelegate,
                                  public std::enable_shared_from_this<QXRealTimeLocationService> {
public:
    struct Environment {
        std::shared_ptr<QXLocationShareFacade> facade;
        QXLocationProviderFactory locationProvider;  // empty: defaultLocationProviderFactory()
        QXNaviDataManager* naviDataManager = nullptr;  // observed when set (and read once at creation)
    };
    static std::shared_ptr<QXRealTimeLocationService> create(Environment environment);
    ~QXRealTimeLocationService() override;

    // The admitted way to a session (the answer may come on another thread
    // for a discussion).
    void getRealTimeLocation(unsigned conversationType, const QString& targetId,
                             std::function<void(std::shared_ptr<QXRealTimeLocationProxy>)> success,
                             std::function<void(QXLocationShareErrorCode)> error);
    // Finds or makes the session, without any check.
    std::shared_ptr<QXRealTimeLocation> getRealTimeLocation(unsigned conversationType, const QString& targetId);
    void configure(bool configured, const std::optional<QList<qint64>>& conversationTypes,
                   std::int64_t maxParticipants, double refreshInterval, double distanceFilter);
    void OnNaviDataRefresh(NaviDataPtr naviData) override;
    bool onReceived(const std::shared_ptr<QXMessage>& message) override;
    void postReceivedMessage(std::shared_ptr<QXMessage> message, bool save);

    bool configured() const;
    std::int64_t maxParticipantsCount() const;
    pavo::DispatchQueue& workQueue() { return *workQueue_; }

private:
    explicit QXRealTimeLocationService(Environment environment);

    Environment env_;
    mutable std::mutex mutex_;  // guards the values and the table below
    bool configured_ = false;
    double timeInterval_ = 0;
    std::optional<QList<qint64>> allowedConversationTypes_;
    std::int64_t maxParticipantsCount_ = 0;
    double distanceFilter_ = 0;
    const std::int64_t participantTimeroutSec_ = 15;
    std::map<QString, std::shared_ptr<QXRealTimeLocation>> locationShareDictionary_;
    std::shared_ptr<pavo::DispatchQueue> workQueue_;
};

// The application's entry: forwards to the service.
class QXRealTimeLocationManager {
public:
    explicit QXRealTimeLocationManager(std::shared_ptr<QXRealTimeLocationService> service)
        : service_(std::move(service)) {}
    void getRealTimeLocationProxy(unsigned conversationType, const QString& targetId,
                                  std::function<void(std::shared_ptr<QXRealTimeLocationProxy>)> success,
                                  std::function<void(QXLocationShareErrorCode)> error) {
        service_->getRealTimeLocation(conversationType, targetId, std::move(success), std::move(error));
    }

private:
    std::shared_ptr<QXRealTimeLocationService> service_;
};

}  // namespace qx
