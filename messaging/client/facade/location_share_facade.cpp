// The facade as location sharing sees it, and the facade's typing-status
// and location-sharing operations.
#include "listeners.h"

namespace qx {

namespace {

// The facade as the location-sharing service calls it. It holds the facade weakly, and each call
// first locks it: once the facade is gone, calls return nullptr, false or none, or do nothing.
class FacadeForLocationShare : public QXLocationShareFacade {
public:
    explicit FacadeForLocationShare(std::weak_ptr<QXIMClient> client) : client_(std::move(client)) {}

    std::shared_ptr<QXMessage> sendMessage(unsigned conversationType, const QString& targetId, ContentPtr content,
                                           const OptString& pushContent, const OptString& pushData,
                                           std::function<void(std::int64_t)> success,
                                           std::function<void(int, std::int64_t)> error) override {
        // The QString targetId converts to the facade's OptString parameter; the blocks move on
        // unchanged.
        auto c = client_.lock();
        return c ? c->sendMessage(conversationType, targetId, std::move(content), pushContent, pushData,
                                  std::move(success), std::move(error))
                 : nullptr;
    }
    std::shared_ptr<QXMessage> sendStatusMessage(unsigned conversationType, const QString& targetId,
                                                 ContentPtr content, std::function<void(std::int64_t)> success,
                                                 std::function<void(int, std::int64_t)> error) override {
        auto c = client_.lock();
        return c ? c->sendStatusMessage(conversationType, targetId, std::move(content), std::move(success),
                                        std::move(error))
                 : nullptr;
    }
    // The facade's deleteMessages takes a list of QVariants holding integers, so each id is
    // wrapped as a qlonglong. An empty vector gives an empty list.
    bool deleteMessages(const std::vector<std::int64_t>& messageIds) override {
        auto c = client_.lock();
        if (!c) return false;
        QVariantList ids;
        for (std::int64_t id : messageIds) ids << QVariant::fromValue<qlonglong>(id);
        return c->deleteMessages(ids);
    }
    // None when the facade is gone, when no user is set, or when the user has no id.
    OptString currentUserId() const override {
        auto c = client_.lock();
        const auto user = c ? c->currentUserInfo() : nullptr;
        return user ? user->userId() : std::nullopt;
    }
    void getDiscussion(const QString& discussionId, std::function<void(std::shared_ptr<QXDiscussion>)> success,
                       std::function<void(int)> error) override {
        // Once the facade is gone, neither block is ever called.
        if (auto c = client_.lock()) c->getDiscussion(discussionId, std::move(success), std::move(error));
    }
    void registerMessageType(const QXContentClass& cls) override {
        if (auto c = client_.lock()) c->registerMessageType(cls);
    }
    // Goes through the facade's forwardReceivedMessage to the receive listener, so the message
    // reaches the same delegate as received ones.
    void forwardMessage(std::shared_ptr<QXMessage> message, bool save) override {
        if (auto c = client_.lock()) c->forwardReceivedMessage(std::move(message), save);
    }

private:
    std::weak_ptr<QXIMClient> client_;
};

}  // namespace

// The typing service gets two weakly capturing lambdas rather than the facade itself. Typing
// messages are sent with no push text and no result blocks, because the six-argument overload
// receives std::nullopt, nullptr and nullptr.
std::shared_ptr<QXTypingStatusService> QXIMClient::makeTypingStatusService() {
    QXTypingStatusService::Facade facade;
    std::weak_ptr<QXIMClient> weak = weak_from_this();
    facade.sendMessage = [weak](unsigned conversationType, const QString& targetId, ContentPtr content) {
        if (auto c = weak.lock())
            c->sendMessage(conversationType, targetId, std::move(content), std::nullopt, nullptr, nullptr);
    };
    facade.currentUserId = [weak]() -> OptString {
        auto c = weak.lock();
        const auto user = c ? c->currentUserInfo() : nullptr;
        return user ? user->userId() : std::nullopt;
    };
    return QXTypingStatusService::create(std::move(facade));
}

// Runs under servicesMutex_, so repeated calls make the service once: any later call returns at
// the early check. The navigation manager falls back to the shared instance when the environment
// sets none.
void QXIMClient::startLocationShareService() {
    std::lock_guard lock(servicesMutex_);
    if (locationShareService_) return;
    QXRealTimeLocationService::Environment env;
    env.facade = std::make_shared<FacadeForLocationShare>(weak_from_this());
    env.locationProvider = env_.locationProvider;
    env.naviDataManager = env_.naviDataManager ? env_.naviDataManager : &QXNaviDataManager::sharedInstance();
    locationShareService_ = QXRealTimeLocationService::create(std::move(env));
}

// Returns a copy made under the lock, so the caller keeps the service even if the member changes
// later.
std::shared_ptr<QXRealTimeLocationService> QXIMClient::realTimeLocationService() const {
    std::lock_guard lock(servicesMutex_);
    return locationShareService_;
}

// Made lazily under the lock. makeTypingStatusService does not take servicesMutex_, so calling it
// here cannot deadlock.
std::shared_ptr<QXTypingStatusService> QXIMClient::typingStatusService() {
    std::lock_guard lock(servicesMutex_);
    if (!typingStatusService_) typingStatusService_ = makeTypingStatusService();
    return typingStatusService_;
}

// Each typing call goes through typingStatusService(), so the first of them makes the service.
void QXIMClient::sendTypingStatus(unsigned conversationType, const OptString& targetId, const OptString& contentType) {
    typingStatusService()->sendTypingStatus(conversationType, targetId, contentType);
}

void QXIMClient::setQXTypingStatusDelegate(std::shared_ptr<QXTypingStatusDelegate> delegate) {
    typingStatusService()->setDelegate(std::move(delegate));
}

QXTypingStatusList QXIMClient::getCurrentTypingStatus(unsigned conversationType, const OptString& targetId) {
    return typingStatusService()->getCurrentTypingStatus(conversationType, targetId);
}

void QXIMClient::getRealTimeLocationProxy(unsigned conversationType, const OptString& targetId,
                                          std::function<void(std::shared_ptr<QXRealTimeLocationProxy>)> success,
                                          std::function<void(QXLocationShareErrorCode)> error) {
    // A copy is taken under the lock, and the rest runs without holding it.
    auto service = realTimeLocationService();
    if (!service) {  // before init: no navigation data, so not configured
        if (error) error(QXLocationShareError_NOT_CONFIGURED);
        return;
    }
    // A manager is built over the service for this one request; a missing targetId becomes an
    // empty QString.
    QXRealTimeLocationManager(service).getRealTimeLocationProxy(conversationType, targetId.value_or(QString()),
                                                                std::move(success), std::move(error));
}

void QXIMClient::forwardReceivedMessage(std::shared_ptr<QXMessage> message, bool save) {
    qxListener_->forwardMessage(std::move(message), save);
}

}  // namespace qx
