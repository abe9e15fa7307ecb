/*
 * Adapts the messaging client to the app. csNetworkKind folds Qt's network information into kinds
 * 0, 1 and 2. CSNetworkReachability follows those on the main thread and posts the client's
 * notification only when the kind changes. csMessagingEnvironment hands the client that monitor
 * unless an environment variable fixes the kind. CSFacadeMessagingClient and CSFacadeChatKit
 * forward to one shared client, converting types and wrapping callbacks with onMain so results
 * reach callers on the main thread.
 */
#include "pavo/appshell/CSFacadeMessaging.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>
#include <pavo/services/Reachability.h>

#include <QVariantList>

namespace {

const QString kLog = QStringLiteral("app.messaging");

// Wraps `block` so that it runs on the main thread with the value it is given.
template <class... Args>
std::function<void(Args...)> onMain(std::function<void(Args...)> block) {
    // A null block stays null, so the client sees no callback rather than a wrapper around
    // nothing.
    if (!block) return nullptr;
    return [block = std::move(block)](Args... args) {
        // Arguments are copied as decayed values into the posted task, so a reference the client
        // passed, such as a const QString&, stays valid after its call returns; the block runs
        // later, never inline.
        pavo::MainQueue::post([block, ... values = std::decay_t<Args>(args)] { block(values...); });
    };
}

}  // namespace

// ---- network kind ------------------------------------------------------------------------------

int csNetworkKind(QNetworkInformation::Reachability reachability, QNetworkInformation::TransportMedium medium) {
    using R = QNetworkInformation::Reachability;
    // Unknown counts as connected. For example, Online over Cellular gives 2, Online over Ethernet
    // gives 1, and Site gives 0 whatever the medium.
    switch (reachability) {
    case R::Disconnected:
    case R::Local:
    case R::Site:
        return 0;
    case R::Online:
    case R::Unknown:
        break;
    }
    return medium == QNetworkInformation::TransportMedium::Cellular ? 2 : 1;
}

CSNetworkReachability::CSNetworkReachability(pavo::NotificationCenter& center) : center_(center) {}

// Disconnecting a connection that was never made is a no-op, so all three are released whatever
// stage was reached.
CSNetworkReachability::~CSNetworkReachability() {
    QObject::disconnect(backendConnection_);
    QObject::disconnect(reachabilityConnection_);
    QObject::disconnect(mediumConnection_);
}

int CSNetworkReachability::currentReachabilityStatus() const {
    const QNetworkInformation* info = QNetworkInformation::instance();
    // With no network information backend, the network counts as kind 1.
    if (!info) return 1;
    return csNetworkKind(info->reachability(), info->transportMedium());
}

void CSNetworkReachability::startNotifier() {
    // The platform's reachability sets its flag and emits its signal on the
    // main thread; read and connect anywhere else, the signal could fall
    // between the two and never be followed. The client starts its monitor
    // from init, on the main thread.
    Q_ASSERT_X(pavo::MainQueue::isMainThread(), "CSNetworkReachability::startNotifier",
               "the monitor is started on the main thread");
    // Each call refreshes the kind, but the connections below are made at most once.
    lastKind_ = currentReachabilityStatus();
    if (backendConnection_ || reachabilityConnection_) return;
    // The platform's reachability loads the backend once the first screen is
    // drawn; the kind is followed from then on.
    pavo::Reachability& system = pavo::Reachability::shared();
    // If the backend was already tried, the signal has passed, so following starts now instead of
    // waiting.
    if (system.systemBackendWasTried()) {
        followBackend();
    } else {
        backendConnection_ = QObject::connect(&system, &pavo::Reachability::systemBackendTried, [this] { followBackend(); });
    }
}

void CSNetworkReachability::followBackend() {
    Q_ASSERT_X(pavo::MainQueue::isMainThread(), "CSNetworkReachability::followBackend",
               "the backend is followed on the main thread");
    // One-shot: the backend signal is no longer needed once following has begun.
    QObject::disconnect(backendConnection_);
    QNetworkInformation* info = QNetworkInformation::instance();
    // With no instance, no connections are made and lastKind_ keeps what startNotifier read.
    if (!info) {
        pavo::Log::info(kLog, QStringLiteral("no network information here: the network counts as Wi-Fi"));
        return;
    }
    if (reachabilityConnection_) return;
    auto changed = [this] { networkChanged(currentReachabilityStatus()); };
    reachabilityConnection_ = QObject::connect(info, &QNetworkInformation::reachabilityChanged, changed);
    mediumConnection_ = QObject::connect(info, &QNetworkInformation::transportMediumChanged, changed);
    // Runs once now to catch a change between startNotifier's read and these connections.
    changed();
}

void CSNetworkReachability::networkChanged(int kind) {
    // The client's observer reconnects from here: main thread only.
    Q_ASSERT_X(pavo::MainQueue::isMainThread(), "CSNetworkReachability::networkChanged",
               "network changes are posted on the main thread");
    // Both signals may fire for one change, and a medium change within a kind (Wi-Fi to Ethernet,
    // both 1) posts nothing.
    if (kind == lastKind_) return;
    lastKind_ = kind;
    center_.post(qx::kQXNetworkReachabilityChangedNotification, QVariant(kind));
}

qx::QXIMClientEnvironment csMessagingEnvironment() {
    qx::QXIMClientEnvironment environment;
    // The setting fixes the network kind (the client's own monitor reads it).
    if (qEnvironmentVariableIsSet("PAVO_QX_NETWORK")) return environment;
    environment.makeReachability = [] {
        return std::make_shared<CSNetworkReachability>(pavo::NotificationCenter::defaultCenter());
    };
    return environment;
}

// ---- messaging port ----------------------------------------------------------------------------

CSFacadeMessagingClient::CSFacadeMessagingClient(std::shared_ptr<qx::QXIMClient> client) : client_(std::move(client)) {}

void CSFacadeMessagingClient::setDeviceToken(const QString& token) { client_->setDeviceToken(token); }

void CSFacadeMessagingClient::disconnect(bool keepPush) { client_->disconnect(keepPush); }

int CSFacadeMessagingClient::getTotalUnreadCount() { return client_->getTotalUnreadCount(); }

QList<WFMessagingFacade::Conversation> CSFacadeMessagingClient::getConversationList(
    const QList<int>& conversationTypes) {
    // The client takes types as a QVariantList. A null result gives an empty list, null entries
    // are skipped, and a missing targetId becomes an empty string.
    QVariantList types;
    types.reserve(conversationTypes.size());
    for (int type : conversationTypes) types << type;
    QList<Conversation> out;
    const auto list = client_->getConversationList(types);
    if (!list) return out;
    for (const auto& conversation : *list) {
        if (!conversation) continue;
        out.append({static_cast<int>(conversation->conversationType), conversation->targetId.value_or(QString())});
    }
    return out;
}

bool CSFacadeMessagingClient::clearMessages(int conversationType, const QString& targetId) {
    // Negative types are refused before the unsigned cast, which would otherwise turn -1 into a
    // huge type number.
    if (conversationType < 0) return false;
    return client_->clearMessages(static_cast<unsigned>(conversationType), targetId);
}

void CSFacadeMessagingClient::setConversationNotificationStatus(int conversationType, const QString& targetId,
                                                                bool isBlocked, std::function<void(int)> success,
                                                                std::function<void(int)> error) {
    if (conversationType < 0) {
        // Not a conversation type: refused like any other argument error.
        if (error) pavo::MainQueue::post([error] { error(-1); });
        return;
    }
    client_->setConversationNotificationStatus(static_cast<unsigned>(conversationType), targetId, isBlocked,
                                               onMain(std::move(success)), onMain(std::move(error)));
}

// ---- chat views' connection --------------------------------------------------------------------

CSFacadeChatKit::CSFacadeChatKit(std::shared_ptr<qx::QXIMClient> client) : client_(std::move(client)) {}

void CSFacadeChatKit::initWithAppKey(const QString& appKey) {
    // Initialises once per kit: later calls are ignored, whatever key they pass.
    if (started_) return;
    started_ = true;
    client_->init(appKey);
}

void CSFacadeChatKit::connectWithToken(const QString& token, std::function<void(const QString&)> success,
                                       std::function<void(int)> error, std::function<void()> tokenIncorrect) {
    // All three outcomes reach the caller on the main thread.
    client_->connectWithToken(token, onMain(std::move(success)), onMain(std::move(error)),
                              onMain(std::move(tokenIncorrect)));
}

// This is the same shared client the messaging port disconnects.
void CSFacadeChatKit::disconnect(bool keepPush) { client_->disconnect(keepPush); }
