// Set-up, connection, connection status, reconnection and suspension.
#include "listeners.h"

#include "qx/internal_client.h"
#include "qx/media_contents.h"
#include "qx/public_service.h"
#include "qx/text_contents.h"
#include "qx/utilities.h"
#include "qx/voice_message.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <QCoreApplication>
#include <QDir>

namespace qx {

namespace {

// Log category used by every message this file writes.
const QString kLog = QStringLiteral("qx");
// User-defaults keys: the app key that init last stored, and the device token that setDeviceToken
// last stored, which init later hands to the core.
const QString kAppKeyDefaultsKey = QStringLiteral("qxAppKey");
const QString kDeviceTokenDefaultsKey = QStringLiteral("qxDeviceToken");

// Network kind from the setting PAVO_QX_NETWORK; reachable over Wi-Fi when
// nothing says otherwise.
class SettingReachability : public QXReachability {
public:
    // Reads the variable on every call, trimmed and lower-cased: "none" gives 0 and "cellular"
    // gives 2. Anything else gives 1, including an unset variable or " Wi-Fi ". So " Cellular "
    // yields 2.
    int currentReachabilityStatus() const override {
        const QString v = qEnvironmentVariable("PAVO_QX_NETWORK").trimmed().toLower();
        if (v == QLatin1String("none")) return 0;
        if (v == QLatin1String("cellular")) return 2;
        return 1;
    }
};

// Linear scan of a short list; an empty list yields false.
bool isOneOf(std::int64_t v, std::initializer_list<std::int64_t> values) {
    for (auto x : values)
        if (v == x) return true;
    return false;
}

}  // namespace

// ---- instance ------------------------------------------------------------------------------

namespace {
// Guards the shared environment both while it is installed and while the shared client is built
// from it.
std::mutex sharedEnvironmentMutex;
QXIMClientEnvironment& sharedEnvironment() {
    static QXIMClientEnvironment environment;
    return environment;
}
}  // namespace

// Only matters before the first sharedQXIMClient call. The shared client is built once from a copy
// (create takes the environment by value), so a later install does not reach it.
void QXIMClient::installSharedEnvironment(QXIMClientEnvironment environment) {
    std::lock_guard lock(sharedEnvironmentMutex);
    sharedEnvironment() = std::move(environment);
}

QXIMClient& QXIMClient::sharedQXIMClient() {
    // Never destroyed: the core may call its listeners until the process ends.
    static auto* shared = [] {
        std::lock_guard lock(sharedEnvironmentMutex);
        return new std::shared_ptr<QXIMClient>(create(sharedEnvironment()));
    }();
    return **shared;
}

// Every facade must be owned by a shared_ptr. onMain, the observers, the timers and the connect
// listeners all use weak_from_this, which is empty otherwise, so their callbacks would silently do
// nothing.
std::shared_ptr<QXIMClient> QXIMClient::create(QXIMClientEnvironment environment) {
    return std::shared_ptr<QXIMClient>(new QXIMClient(std::move(environment)));
}

// Fills in the defaults: a reachability factory that builds a SettingReachability on each call,
// and a private statistics object when none is supplied.
QXIMClient::QXIMClient(QXIMClientEnvironment environment) : env_(std::move(environment)) {
    if (!env_.makeReachability) env_.makeReachability = [] { return std::make_shared<SettingReachability>(); };
    statistics_ = env_.statistics ? env_.statistics : std::make_shared<QXUsageStatistics>();
    qxListener_ = std::make_unique<QXReceiveMessageListener>(*this);
    internalClient_ = std::make_unique<QXIMInternalClient>(*this);
    sendQueue_ = std::make_unique<pavo::DispatchQueue>(QStringLiteral("com.corvane.sendmessageQueue"));
    reconnectQueue_ = std::make_unique<pavo::DispatchQueue>(QStringLiteral("com.corvane.reconnectQueue"));
    discussionQueue_ = std::make_unique<pavo::DispatchQueue>(QStringLiteral("com.corvane.discussionQueue"));
}

QXIMClient::~QXIMClient() {
    {
        // A facade that is ending makes no connect: a retry's connect still
        // on the reconnect queue, which runs out below, is not made.
        std::lock_guard order(connectOrder_);
        // Bumping the turn under connectOrder_ makes a retry job still queued see a turn it did
        // not record, so it skips im_connect.
        ++connectTurn_;
    }
    // Stop hearing application and network notifications before the queues are drained.
    for (auto id : observers_) notificationCenter().removeObserver(id);
    // A retry waiting out its 0.1 s delay would otherwise still fire against this object.
    if (reconnectDelay_) pavo::RunLoop::main().invalidate(reconnectDelay_);
    // Finish the queued work before the listeners it may name go away. A
    // queue cannot wait for itself: when the last owner lets go on one of
    // them, that queue is left to run out on its own.
    for (auto* queue : {&sendQueue_, &reconnectQueue_, &discussionQueue_}) {
        // When the last owner lets go on one of these queues, reset would wait for itself; release
        // drops the pointer without destroying that queue.
        if ((*queue)->isCurrent()) {
            (void)queue->release();
        } else {
            queue->reset();
        }
    }
    // The core's listeners are detached before the unique_ptrs that own them are destroyed with
    // the facade.
    if (naviDataListener_) im_set_navi_data_listener(nullptr);
    if (statusListener_) im_set_connection_status_listener(nullptr);
    // Always cleared, because qxListener_ is created in the constructor.
    im_set_receive_message_listener(nullptr);
    // A caller may keep a service longer than this facade: what it was
    // handed to call goes with the facade, and the navigation data (a
    // process-wide manager) stop reaching location sharing.
    std::lock_guard lock(servicesMutex_);
    // Under servicesMutex_, so service set-up elsewhere cannot race this detachment.
    if (typingStatusService_) typingStatusService_->setDelegate(nullptr);
    if (locationShareService_)
        (env_.naviDataManager ? *env_.naviDataManager : QXNaviDataManager::sharedInstance())
            .removeNaviObserver(locationShareService_);
}

// Each of these three accessors falls back to the process-wide instance when the environment
// leaves the pointer unset.
pavo::UserDefaults& QXIMClient::defaults() const {
    return env_.defaults ? *env_.defaults : pavo::UserDefaults::standard();
}

pavo::NotificationCenter& QXIMClient::notificationCenter() const {
    return env_.center ? *env_.center : pavo::NotificationCenter::defaultCenter();
}

const QXLocalConfiguration& QXIMClient::localConfiguration() const {
    return env_.localConfiguration ? *env_.localConfiguration : QXLocalConfiguration::sharedInstance();
}

// The job holds only a weak reference, so posting does not extend the facade's life. If the facade
// is gone when the main queue runs the job, it is dropped.
void QXIMClient::onMain(std::function<void(QXIMClient&)> fn) {
    std::weak_ptr<QXIMClient> weak = weak_from_this();
    pavo::MainQueue::post([weak, fn = std::move(fn)] {
        if (auto c = weak.lock()) fn(*c);
    });
}

// ---- properties ----------------------------------------------------------------------------

std::shared_ptr<QXWatchKitStatusDelegate> QXIMClient::watchKitStatusDelegate() const {
    std::lock_guard lock(mutex_);
    // Delegates are held weakly; once their owner drops them this returns null.
    return watchKitStatusDelegate_.lock();
}

void QXIMClient::setWatchKitStatusDelegate(std::weak_ptr<QXWatchKitStatusDelegate> delegate) {
    std::lock_guard lock(mutex_);
    watchKitStatusDelegate_ = std::move(delegate);
}

std::shared_ptr<QXUserInfo> QXIMClient::currentUserInfo() const {
    std::lock_guard lock(mutex_);
    return currentUserInfo_;
}

void QXIMClient::setCurrentUserInfo(std::shared_ptr<QXUserInfo> user) {
    std::lock_guard lock(mutex_);
    currentUserInfo_ = std::move(user);
}

OptString QXIMClient::appKey() const {
    std::lock_guard lock(mutex_);
    return appKey_;
}

OptString QXIMClient::currentToken() const {
    std::lock_guard lock(mutex_);
    return currentToken_;
}

QString QXIMClient::deviceId() const {
    std::lock_guard lock(mutex_);
    return deviceId_;
}

std::set<QString> QXIMClient::chatRoomList() const {
    std::lock_guard lock(mutex_);
    // The room list is absent while there is no token; callers then see an empty set.
    return chatRoomList_.value_or(std::set<QString>());
}

// Any token, even the same one again, restarts the room list empty, and clearing the token drops
// it. reconnect never calls this, which is why rejoinChatRoomList still finds the rooms after a
// retry.
void QXIMClient::setCurrentToken(const OptString& token) {
    std::lock_guard lock(mutex_);
    currentToken_ = token;
    if (token) {
        chatRoomList_ = std::set<QString>();
    } else {
        chatRoomList_.reset();
    }
}

std::shared_ptr<QXConnectionStatusChangeDelegate> QXIMClient::connectionStatusDelegate() const {
    std::lock_guard lock(mutex_);
    return connectionStatusDelegate_.lock();
}

void QXIMClient::tellStatusDelegate(std::int64_t status) {
    // The delegate is called on the caller's thread, with mutex_ already released by
    // connectionStatusDelegate.
    if (auto d = connectionStatusDelegate()) d->onConnectionStatusChanged(status);
}

// ---- start-up ------------------------------------------------------------------------------

void QXIMClient::init(const OptString& appKey) {
    {
        // init forgets the status delegate, so a caller must set it again after init (the test
        // fixture's connected() does this).
        std::lock_guard lock(mutex_);
        connectionStatusDelegate_.reset();
    }
    // 1 means foreground; startRetry and networkChanged only reconnect in this mode.
    sdkRunningMode_ = 1;

    pavo::NotificationCenter& center = notificationCenter();
    // A repeated init replaces the observers rather than adding duplicates.
    for (auto id : observers_) center.removeObserver(id);
    observers_.clear();
    std::weak_ptr<QXIMClient> weak = weak_from_this();
    auto observe = [&](const QString& name, std::function<void(QXIMClient&, const pavo::Notification&)> handler) {
        observers_.push_back(center.addObserver(nullptr, name, [weak, handler](const pavo::Notification& n) {
            if (auto c = weak.lock()) handler(*c, n);
        }));
    };
    observe(kQXApplicationDidEnterBackgroundNotification, [](QXIMClient& c, const auto&) { c.handleAppSuspend(); });
    observe(kQXApplicationWillEnterForegroundNotification, [](QXIMClient& c, const auto&) { c.handleAppResume(); });
    observe(kQXNetworkReachabilityChangedNotification,
            [](QXIMClient& c, const pavo::Notification& n) { c.networkChanged(n); });

    // A fresh monitor on each init.
    reachability_ = env_.makeReachability();
    if (reachability_) reachability_->startNotifier();

    // Without a key, init only installs the observers and reachability: no core set-up and no
    // content types.
    if (!appKey || appKey->isEmpty()) return;

    pavo::UserDefaults& store = defaults();
    {
        std::lock_guard lock(mutex_);
        // Loads the stored key first. The defaults are written, and synchronised, only when the
        // given key differs from it.
        appKey_ = store.contains(kAppKeyDefaultsKey) ? OptString(store.string(kAppKeyDefaultsKey)) : std::nullopt;
    }
    if (this->appKey() != appKey) {
        {
            std::lock_guard lock(mutex_);
            appKey_ = appKey;
        }
        store.setString(*appKey, kAppKeyDefaultsKey);
        store.synchronize();
    }
    // The device token saved by setDeviceToken becomes the device id and is passed to
    // im_init_client.
    const QString token = store.string(kDeviceTokenDefaultsKey);
    {
        std::lock_guard lock(mutex_);
        deviceId_ = token;
    }

    const QString documents = QXUtilities::applicationDocumentsDirectory();
    const QString cache = QXUtilities::corvImageCacheDirectory();
    QDir().mkpath(cache);
    // Bundle name order: the environment's value, then the organisation domain, then the
    // application name.
    QString bundle = env_.bundleIdentifier;
    if (bundle.isEmpty()) bundle = QCoreApplication::organizationDomain();
    if (bundle.isEmpty()) bundle = QCoreApplication::applicationName();
    // The std::string temporaries live until the call ends, so their c_str pointers stay valid for
    // im_init_client.
    im_init_client(appKey->toStdString().c_str(), bundle.toStdString().c_str(), token.toStdString().c_str(),
                   cache.toStdString().c_str(), documents.toStdString().c_str());

    // Registration order and flags reach the core exactly as listed here.
    registerMessageType(QXContentClass::of<QXTextMessage>());
    registerMessageType(QXContentClass::of<QXImageMessage>());
    registerMessageType(QXContentClass::of<QXVoiceMessage>());
    registerMessageType(QXContentClass::of<QXDiscussionNotificationMessage>());
    registerMessageType(QXContentClass::of<QXRichContentMessage>());
    registerMessageType(QXContentClass::of<QXGroupNotificationMessage>());
    registerMessageType(QXContentClass::of<QXContactNotificationMessage>());
    registerMessageType(QXContentClass::of<QXProfileNotificationMessage>());
    registerMessageType(QXContentClass::of<QXCommandNotificationMessage>());
    registerMessageType(QXContentClass::of<QXInformationNotificationMessage>());
    registerMessageType(QXContentClass::of<QXLocationMessage>());
    registerMessageType(QXContentClass::of<QXPublicServiceMultiRichContentMessage>());
    registerMessageType(QXContentClass::of<QXPublicServiceRichContentMessage>());
    registerMessageType(QXContentClass::of<QXPublicServiceCommandMessage>());
    registerMessageType(QXContentClass::of<QXReadReceiptMessage>());
    registerMessageType(QXContentClass::of<QXCommandMessage>());
    registerMessageType(QXContentClass::of<QXTypingStatusMessage>());

    // Set after every type is registered, so incoming messages map to known classes.
    im_set_receive_message_listener(qxListener_.get());
    // Intercepts location-sharing messages on the receive path; configured
    // from the navigation data held already and from every new one.
    startLocationShareService();
    QXNaviDataManager& navi = env_.naviDataManager ? *env_.naviDataManager : QXNaviDataManager::sharedInstance();
    // Created on the first init with a key and reused by later ones; im_set_navi_data_listener is
    // called each time.
    if (!naviDataListener_) naviDataListener_ = std::make_unique<QXNaviDataListener>(navi);
    im_set_navi_data_listener(naviDataListener_.get());
    statistics_->start(*appKey);
}

void QXIMClient::registerMessageType(const QXContentClass& cls) {
    QXMessageMapper::sharedMapper().registerMessageType(cls, cls.objectName);
    // Status contents are never stored: the core hears of them as flag 0.
    const unsigned flag = (cls.persistentFlag & MessagePersistent_STATUS) ? 0 : cls.persistentFlag;
    im_register_message_type(cls.objectName.toStdString().c_str(), static_cast<int>(flag));
}

void QXIMClient::setDeviceToken(const OptString& deviceToken) {
    if (!deviceToken) {
        // Both malformed cases are only logged. The token, even a null one, still goes to the core
        // on the next line.
        pavo::Log::error(kLog, QStringLiteral("deviceToken类型错误，参考demo的获取deviceToken的处理！"));
    } else if (deviceToken->contains(QLatin1Char('<')) || deviceToken->contains(QLatin1Char('>')) ||
               deviceToken->contains(QLatin1Char(' '))) {
        pavo::Log::error(kLog, QStringLiteral("deviceToken格式错误，参考demo的获取deviceToken的处理！"));
    }
    im_set_device_token(utf8(deviceToken).c_str());
    // A null, empty or unchanged token stops here: nothing is stored and no reconnect happens.
    if (!deviceToken || deviceToken->isEmpty() || *deviceToken == deviceId()) return;
    {
        std::lock_guard lock(mutex_);
        deviceId_ = *deviceToken;
    }
    defaults().setString(*deviceToken, kDeviceTokenDefaultsKey);
    defaults().synchronize();
    statistics_->deviceTokenChanged(*deviceToken);
    // A kick, a connect under way or a sign-out keeps its status; the new token is only stored.
    if (isOneOf(connectionStatus_, {ConnectionStatus_KICKED_OFFLINE_BY_OTHER_CLIENT, ConnectionStatus_Connecting,
                                    ConnectionStatus_SignOut}))
        return;
    // Unconnected lets the reconnect() 0.3 s later pass its Connected check.
    connectionStatus_ = ConnectionStatus_Unconnected;
    std::weak_ptr<QXIMClient> weak = weak_from_this();
    pavo::RunLoop::main().performAfterDelay(0.3, this, [weak] {
        if (auto c = weak.lock()) c->reconnect();
    });
}

void QXIMClient::setDeviceInfo() {
    const std::string model = QXUtilities::currentDeviceModel().toStdString();
    const std::string os = QXUtilities::currentSystemVersion().toStdString();
    const std::string network = utf8(QXUtilities::currentNetWork());
    const std::string carrier = QXUtilities::currentCarrier().toStdString();
    // The manufacturer string is fixed; the other four come from QXUtilities.
    im_set_device_info("Apple", model.c_str(), os.c_str(), network.c_str(), carrier.c_str());
}

void QXIMClient::setEnviromentChangedListener(int code, const OptString& attachment) {
    if (!attachment) {
        // A null attachment is sent as a null pointer with length 0.
        im_set_environment(code, nullptr, 0);
        return;
    }
    const QByteArray bytes = attachment->toUtf8();
    // Sends the UTF-8 bytes and their size; bytes outlives the call.
    im_set_environment(code, bytes.constData(), static_cast<int>(bytes.size()));
}

void QXIMClient::setReceiveMessageDelegate(std::weak_ptr<QXIMClientReceiveMessageDelegate> delegate,
                                           std::any object) {
    qxListener_->setDelegate(std::move(delegate), std::move(object));
}

void QXIMClient::setQXConnectionStatusChangeDelegate(std::weak_ptr<QXConnectionStatusChangeDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        // One status listener for the facade's life. It is registered with the core on each call,
        // and only the delegate is replaced.
        if (!statusListener_) statusListener_ = std::make_unique<QXConnectionStatusChangeListener>(*this);
        connectionStatusDelegate_ = std::move(delegate);
    }
    im_set_connection_status_listener(statusListener_.get());
}

// ---- connection ----------------------------------------------------------------------------

void QXIMClient::connectWithToken(const OptString& token, ConnectSuccessBlock success, ErrorCodeBlock error,
                                  VoidBlock tokenIncorrect) {
    // Null, empty, or leading or trailing whitespace fails synchronously with -1000 and leaves
    // status Unconnected and no token. For example, " token" and "token\n" are both refused.
    if (!token || token->isEmpty() || *token != token->trimmed()) {
        if (error) error(-1000);
        tellStatusDelegate(ConnectionStatus_Unconnected);
        connectionStatus_ = ConnectionStatus_Unconnected;
        setCurrentToken(std::nullopt);
        return;
    }
    setDeviceInfo();
    // The same token is accepted again only after a kick. In every other state it fails
    // synchronously, even while that connect is still under way.
    if (currentToken() == token) {
        if (connectionStatus_ != ConnectionStatus_KICKED_OFFLINE_BY_OTHER_CLIENT) {
            if (error) error(-1000);
            pavo::Log::warning(kLog, QStringLiteral("Warning: 不要用同一个token多次connect，sdk会自动做好重连工作！！！"));
            return;
        }
    } else if (connectionStatus_ == ConnectionStatus_Connecting) {
        pavo::Log::warning(kLog, QStringLiteral("Warning: connect只能调用一次，仅当token无效时才会再次调用connect。"));
        if (error) pavo::DispatchQueue::global([error] { error(-1000); });
        return;
    }
    // The delegate hears Connecting before the status field changes.
    tellStatusDelegate(ConnectionStatus_Connecting);
    connectionStatus_ = ConnectionStatus_Connecting;
    setCurrentToken(token);
    {
        std::lock_guard lock(mutex_);
        // Replaces the blocks of any earlier connect.
        connectBlocks_ = {std::move(success), std::move(error), std::move(tokenIncorrect)};
    }
    // Held across im_connect, so a queued retry job cannot check its turn and connect in between.
    // The new turn, carried by the listener, marks this connect as the latest.
    std::lock_guard order(connectOrder_);
    // A retry's connect still to go would take this one's place.
    im_connect(token->toStdString().c_str(), new QXConnectAckListener(weak_from_this(), ++connectTurn_));
}

void QXIMClient::disconnect(bool isReceivePush) {
    // Set without telling the delegate.
    connectionStatus_ = ConnectionStatus_SignOut;
    {
        std::lock_guard order(connectOrder_);
        ++connectTurn_;  // a retry's connect still to go would connect again the user who signs out
        // 2 keeps push delivery after sign-out; 4 does not.
        im_disconnect(isReceivePush ? 2 : 4);
    }
    setCurrentToken(std::nullopt);
    setCurrentUserInfo(nullptr);
}

// ---- reconnection --------------------------------------------------------------------------

void QXIMClient::reconnect(ConnectSuccessBlock success, ErrorCodeBlock error) {
    // A connect under way is left alone here, unlike in reconnect(), which lets it through to this
    // check.
    if (isOneOf(connectionStatus_, {ConnectionStatus_KICKED_OFFLINE_BY_OTHER_CLIENT, ConnectionStatus_Connecting,
                                    ConnectionStatus_SignOut}))
        return;
    connectionStatus_ = ConnectionStatus_Connecting;
    tellStatusDelegate(ConnectionStatus_Connecting);
    const OptString token = currentToken();
    std::weak_ptr<QXIMClient> weak = weak_from_this();
    // With no token there is nothing to retry. The back-off is stopped on the main queue and the
    // error block gets 31004 on the global queue.
    if (!token) {
        onMain([](QXIMClient& c) { c.stopRetry(); });
        if (error) pavo::DispatchQueue::global([error] { error(31004); });
        tellStatusDelegate(ConnectionStatus_Unconnected);
        connectionStatus_ = ConnectionStatus_Unconnected;
        return;
    }
    // The 120 s guard. If no answer clears it first, connectTimerExpired turns Connecting into an
    // error and restarts the back-off.
    connectTimer_.start(120, false, [weak] {
        if (auto c = weak.lock()) c->connectTimerExpired();
    });
    {
        // The token-incorrect block of the application's connect stays.
        std::lock_guard lock(mutex_);
        // Chat rooms are rejoined before the caller's success block runs.
        connectBlocks_.success = [weak, success](const QString& userId) {
            if (auto c = weak.lock()) c->rejoinChatRoomList();
            if (success) success(userId);
        };
        connectBlocks_.error = std::move(error);
    }
    // The connects and sign-outs so far: one that comes after this retry,
    // even within its delay, stands, and the retry makes none.
    const std::uint64_t turn = connectTurn_.load();
    // At most one retry delay is pending; a newer retry replaces the older one.
    if (reconnectDelay_) pavo::RunLoop::main().invalidate(reconnectDelay_);
    reconnectDelay_ = pavo::RunLoop::main().performAfterDelay(0.1, this, [weak, token, turn] {
        auto c = weak.lock();
        if (!c) return;
        // The delay has fired, so its handle is dropped and the destructor will not invalidate it.
        c->reconnectDelay_ = 0;
        // No reference of its own: the facade's end waits for this queue,
        // and is never left to this job.
        c->reconnectQueue_->async([c = c.get(), weak, text = token->toStdString(), turn] {
            std::lock_guard order(c->connectOrder_);
            // The retry's connect takes a turn of its own: the answer of the
            // connect it follows is no longer the latest.
            if (c->connectTurn_ == turn) im_connect(text.c_str(), new QXConnectAckListener(weak, ++c->connectTurn_));
        });
    });
}

void QXIMClient::reconnect() {
    // The retry timer is cleared first, whether this call came from it or not, so startRetry can
    // schedule the next step.
    retryTimer_.invalidate();
    if (isSuspended_) return;
    // Suspended, connected, kicked, signed out or tokenless: nothing to reconnect.
    if (isOneOf(connectionStatus_, {ConnectionStatus_Connected, ConnectionStatus_KICKED_OFFLINE_BY_OTHER_CLIENT,
                                    ConnectionStatus_SignOut}) ||
        !currentToken())
        return;
    reconnect([](const QString&) {}, [](int) {});
}

void QXIMClient::connectTimerExpired() {
    connectTimer_.invalidate();
    // A guard firing after any answer has changed the status does nothing.
    if (connectionStatus_ == ConnectionStatus_Connecting) {
        connectionStatus_ = ConnectionStatus_ConnectionError;
        startRetry();
    }
}

void QXIMClient::clearConnectTimer() { connectTimer_.invalidate(); }

void QXIMClient::startRetry() {
    // retryCount_ indexes the table for the first five retries; every later one waits 120 s. For
    // example, the third retry (count 2) waits 10 s and the sixth waits 120 s.
    static constexpr double kBackOff[] = {1, 5, 10, 30, 60};
    // No retry while one is pending, while suspended, without a token, or in the background.
    if (retryTimer_.isValid() || isSuspended_ || !currentToken() || sdkRunningMode_ != 1) return;
    const double delay = retryCount_ <= 4 ? kBackOff[retryCount_] : 120;
    std::weak_ptr<QXIMClient> weak = weak_from_this();
    retryTimer_.start(delay, false, [weak] {
        if (auto c = weak.lock()) c->reconnect();
    });
    ++retryCount_;
}

// Resets the back-off, so the next loss retries after 1 s again.
void QXIMClient::stopRetry() {
    retryCount_ = 0;
    retryTimer_.invalidate();
}

void QXIMClient::rejoinChatRoomList() {
    // Iterates a copy, so joining rooms cannot disturb the set being walked.
    const std::set<QString> rooms = chatRoomList();
    for (const QString& room : rooms) rejoinChatRoom(room, -1, [] {}, [](int) {});
}

void QXIMClient::rejoinChatRoom(const QString& roomId, int messageCount, VoidBlock success, ErrorCodeBlock error) {
    joinChatRoomWith(false, roomId, messageCount, std::move(success), std::move(error), 1);
}

void QXIMClient::networkChanged(const pavo::Notification& notification) {
    int network = 1;
    bool isKind = false;
    const int kind = notification.object.toInt(&isKind);
    // Only a non-string object that converts to an int counts, so the string "0" is rejected. An
    // unknown object is logged and treated as reachable (1).
    if (isKind && notification.object.typeId() != QMetaType::QString) {
        network = kind;
        tellStatusDelegate(qx_status_from_code(network));
    } else {
        pavo::Log::error(kLog, QStringLiteral("Error unknown reachabily obj"));
    }
    // After a kick or a sign-out the delegate is still told the network kind, but nothing else
    // changes.
    if (isOneOf(connectionStatus_, {ConnectionStatus_KICKED_OFFLINE_BY_OTHER_CLIENT, ConnectionStatus_SignOut}))
        return;
    connectionStatus_ = ConnectionStatus_Unconnected;
    stopRetry();
    // Network lost: the core hears 101 and no reconnect is tried.
    if (network == 0) {
        setEnviromentChangedListener(101, std::nullopt);
        return;
    }
    // Only a foreground client reconnects on a network return.
    if (sdkRunningMode_ != 0) reconnect();
}

void QXIMClient::handleAppSuspend() {
    sdkRunningMode_ = 0;
    // 102 tells the core the application went to the background.
    setEnviromentChangedListener(102, std::nullopt);
    // There are no background tasks here; the grace period is a run-loop timer.
    backgroundTask_ = true;
    suspendTimer_.invalidate();
    // With forceKeepAlive the connection is kept and no grace period is set up.
    if (localConfiguration().forceKeepAlive) return;
    std::weak_ptr<QXIMClient> weak = weak_from_this();
    // The 120 s grace period before delaySuspend.
    suspendTimer_.start(120, false, [weak] {
        if (auto c = weak.lock()) c->delaySuspend();
    });
}

void QXIMClient::delaySuspend() {
    suspendTimer_.invalidate();
    stopRetry();
    // The application came back during the grace period: nothing is suspended.
    if (sdkRunningMode_ == 1) {
        backgroundTask_ = false;
        isSuspended_ = false;
        return;
    }
    setEnviromentChangedListener(107, std::nullopt);
    isSuspended_ = true;
    // A kick or a sign-out keeps its status through the suspension.
    if (!isOneOf(connectionStatus_, {ConnectionStatus_KICKED_OFFLINE_BY_OTHER_CLIENT, ConnectionStatus_SignOut}))
        connectionStatus_ = ConnectionStatus_Unconnected;
    std::weak_ptr<QXIMClient> weak = weak_from_this();
    // One second later the background flag clears.
    suspendDelayTimer_.start(1, false, [weak] {
        if (auto c = weak.lock()) c->delayEndBackgroundTask();
    });
}

void QXIMClient::delayEndBackgroundTask() {
    suspendDelayTimer_.invalidate();
    backgroundTask_ = false;
}

void QXIMClient::handleAppResume() {
    // Resuming undoes all suspension state before reconnect(), which would refuse while still
    // suspended.
    sdkRunningMode_ = 1;
    setEnviromentChangedListener(103, std::nullopt);
    suspendTimer_.invalidate();
    suspendDelayTimer_.invalidate();
    stopRetry();
    backgroundTask_ = false;
    isSuspended_ = false;
    reconnect();
}

int QXIMClient::getCurrentNetworkStatus() const {
    // A new monitor on every call, from the factory the constructor always sets; a null monitor
    // counts as reachable (1).
    auto monitor = env_.makeReachability();
    return monitor ? monitor->currentReachabilityStatus() : 1;
}

}  // namespace qx
