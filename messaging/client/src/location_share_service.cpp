/*
 * Hands out one location-sharing session per conversation and gates access by settings taken from
 * navigation data. create registers the service as a navigation observer and applies the current
 * data. Each refresh rewrites the shared settings, pushes interval and distance filter to existing
 * sessions, and registers the five location content classes. getRealTimeLocation checks the
 * settings before creating or returning a session from a keyed map. Incoming location messages are
 * routed to their session, and postReceivedMessage forwards messages to the facade on a global
 * queue.
 */
#include "qx/location_share.h"

#include <pavo/foundation/Log.h>

namespace qx {

namespace {

QString sessionKey(unsigned conversationType, const QString& targetId) {
    // The type number is followed directly by the target id, so type 3 with "g7" gives "3g7".
    return QString::number(conversationType) + targetId;
}

}  // namespace

std::shared_ptr<QXRealTimeLocationService> QXRealTimeLocationService::create(Environment environment) {
    // The service is built as a shared_ptr first, so it can be added as an observer and can hand
    // out weak pointers.
    std::shared_ptr<QXRealTimeLocationService> service(new QXRealTimeLocationService(std::move(environment)));
    if (QXNaviDataManager* navi = service->env_.naviDataManager) {
        navi->addNaviObserver(service);
        // Current data, if any, is applied at once rather than waiting for the first refresh.
        if (auto data = navi->getNaviData()) service->OnNaviDataRefresh(std::move(data));
    }
    return service;
}

QXRealTimeLocationService::QXRealTimeLocationService(Environment environment)
    : env_(std::move(environment)),
      workQueue_(std::make_shared<pavo::DispatchQueue>(QStringLiteral("qx_location_share_statemachine_queue"))) {
    // Without an injected provider factory, the default one is used, and it may yield no provider.
    if (!env_.locationProvider) env_.locationProvider = defaultLocationProviderFactory();
}

QXRealTimeLocationService::~QXRealTimeLocationService() = default;

bool QXRealTimeLocationService::configured() const {
    std::lock_guard lock(mutex_);
    return configured_;
}

std::int64_t QXRealTimeLocationService::maxParticipantsCount() const {
    std::lock_guard lock(mutex_);
    return maxParticipantsCount_;
}

void QXRealTimeLocationService::OnNaviDataRefresh(NaviDataPtr naviData) {
    // Null data is ignored and leaves the previous settings in place. The distance filter passed
    // on is fixed at 50.
    if (!naviData) return;
    // The navigation data's own distance filter is not used.
    configure(naviData->isOpenLocation, naviData->locationSupportConversationTypes, naviData->locationMaxParticipant,
              double(naviData->locationRefreshInterval), 50);
}

void QXRealTimeLocationService::configure(bool configured, const std::optional<QList<qint64>>& conversationTypes,
                                          std::int64_t maxParticipants, double refreshInterval,
                                          double distanceFilter) {
    std::vector<std::shared_ptr<QXRealTimeLocation>> sessions;
    {
        std::lock_guard lock(mutex_);
        configured_ = configured;
        allowedConversationTypes_ = conversationTypes;
        maxParticipantsCount_ = maxParticipants;
        timeInterval_ = refreshInterval;
        distanceFilter_ = distanceFilter;
        // Sessions are collected under the lock and updated after it is released, so the service
        // mutex is not held while calling into them.
        for (const auto& [key, session] : locationShareDictionary_) sessions.push_back(session);
    }
    for (const auto& session : sessions) {
        session->setRefreshTimeInterval(refreshInterval);
        session->setDistanceFilter(distanceFilter);
    }
    // Registration runs on every configure call, whether sharing is switched on or off.
    if (const auto& facade = env_.facade) {
        facade->registerMessageType(QXContentClass::of<QXRealTimeLocationStartMessage>());
        facade->registerMessageType(QXContentClass::of<QXRealTimeLocationQuitMessage>());
        facade->registerMessageType(QXContentClass::of<QXRealTimeLocationStatusMessage>());
        facade->registerMessageType(QXContentClass::of<QXRealTimeLocationJoinMessage>());
        facade->registerMessageType(QXContentClass::of<QXRealTimeLocationEndMessage>());
    }
}

void QXRealTimeLocationService::getRealTimeLocation(
    unsigned conversationType, const QString& targetId,
    std::function<void(std::shared_ptr<QXRealTimeLocationProxy>)> success,
    std::function<void(QXLocationShareErrorCode)> error) {
    bool configured = false, allowed = false;
    std::int64_t limit = 0;
    {
        std::lock_guard lock(mutex_);
        configured = configured_;
        // An absent type list allows no conversation type.
        allowed = allowedConversationTypes_ && allowedConversationTypes_->contains(qint64(conversationType));
        limit = maxParticipantsCount_;
    }
    auto fail = [&error](QXLocationShareErrorCode code) {
        if (error) error(code);
    };
    // The checks run in this order: not configured, type not allowed, then missing limit. The
    // first one that fails decides the outcome.
    if (!configured) return fail(QXLocationShareError_NOT_CONFIGURED);
    if (!allowed) return fail(QXLocationShareError_CONVERSATION_TYPE_NOT_ALLOWED);
    if (limit < 1) {
        // Sharing is on but no participant limit came with it: neither
        // block is called, as before; say so in the log.
        pavo::Log::warning(QStringLiteral("qx"), QStringLiteral("location sharing has no participant limit"));
        return;
    }
    if (conversationType == ConversationType_DISCUSSION) {
        std::weak_ptr<QXRealTimeLocationService> weak = weak_from_this();
        // A discussion is fetched first and its member count is compared with the limit. A lookup
        // failure reports DISCUSSION_NOT_FOUND.
        env_.facade->getDiscussion(
            targetId,
            [weak, targetId, limit, success, error](std::shared_ptr<QXDiscussion> discussion) {
                // The service may be gone when the fetch returns; in that case neither callback
                // runs.
                auto self = weak.lock();
                if (!self) return;
                // A missing discussion or member list counts as 0 members. With a limit of 5, six
                // members report TOO_MANY_PARTICIPANTS, while five or fewer get the session.
                const qsizetype members = discussion && discussion->memberIdList ? discussion->memberIdList->size() : 0;
                if (members > limit) {
                    if (error) error(QXLocationShareError_TOO_MANY_PARTICIPANTS);
                } else if (success) {
                    success(self->getRealTimeLocation(ConversationType_DISCUSSION, targetId));
                }
            },
            [error](int) {
                if (error) error(QXLocationShareError_DISCUSSION_NOT_FOUND);
            });
        return;
    }
    // Other conversation types get the session at once, with no member count check.
    if (success) success(getRealTimeLocation(conversationType, targetId));
}

std::shared_ptr<QXRealTimeLocation> QXRealTimeLocationService::getRealTimeLocation(unsigned conversationType,
                                                                                 const QString& targetId) {
    std::lock_guard lock(mutex_);
    // The slot is created and configured under the lock, so concurrent callers for the same key
    // get the same session.
    auto& slot = locationShareDictionary_[sessionKey(conversationType, targetId)];
    if (!slot) {
        // A new session takes the current interval, distance filter and participant timeout. Later
        // configure calls update only the first two.
        slot = QXRealTimeLocation::realTimeLocationWithtype(
            conversationType, targetId, {env_.facade, env_.locationProvider, workQueue_});
        slot->setRefreshTimeInterval(timeInterval_);
        slot->setDistanceFilter(distanceFilter_);
        slot->setLocationShareService(weak_from_this());
        slot->setParticipantTimeroutSec(participantTimeroutSec_);
    }
    return slot;
}

bool QXRealTimeLocationService::onReceived(const std::shared_ptr<QXMessage>& message) {
    if (!message || !message->content) return false;
    const auto& content = *message->content;
    // typeid gives the dynamic type, so only objects of exactly these classes match, not their
    // subclasses.
    const auto& type = typeid(content);
    // Exactly these classes (the end marker is the application's to show).
    if (type != typeid(QXRealTimeLocationStatusMessage) && type != typeid(QXRealTimeLocationQuitMessage) &&
        type != typeid(QXRealTimeLocationStartMessage) && type != typeid(QXRealTimeLocationJoinMessage))
        return false;
    // A missing target id maps to the empty string in the session key.
    getRealTimeLocation(message->conversationType, message->targetId.value_or(QString()))
        ->onReveiveLocationShareMessage(message);
    return true;
}

void QXRealTimeLocationService::postReceivedMessage(std::shared_ptr<QXMessage> message, bool save) {
    if (!env_.facade || !message) return;
    // The facade pointer is captured by value, which keeps it alive until the forward runs on the
    // global queue.
    pavo::DispatchQueue::global([facade = env_.facade, message = std::move(message), save] {
        facade->forwardMessage(message, save);
    });
}

}  // namespace qx
