// Blacklist, notifications, user data, public services, push payloads and
// usage statistics.
#include "listeners.h"
#include <mutex>

namespace qx {

namespace {

bool blank(const OptString& text) { return !text || text->isEmpty(); }

// The "qx" dictionary of a push of this service ("cType" "SYS" or "PH").
std::optional<QVariantMap> servicePush(const QVariantMap& payload) {
    const QVariant qx = payload.value(QStringLiteral("qx"));
    if (qx.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap push = qx.toMap();
    const QVariant type = push.value(QStringLiteral("cType"));
    if (type.typeId() != QMetaType::QString) return std::nullopt;
    if (type.toString() != QLatin1String("SYS") && type.toString() != QLatin1String("PH")) return std::nullopt;
    return push;
}

std::shared_ptr<QXPublicServiceProfile> profileFromRecord(const CPublicServiceRecord& r) {
    auto p = std::make_shared<QXPublicServiceProfile>();
    p->publicServiceId = optTextOf(r.publicServiceId);
    p->name = optTextOf(r.name);
    p->portraitUrl = optTextOf(r.portraitUrl);
    p->publicServiceType = static_cast<std::uint64_t>(r.conversationType);
    p->initContent(optTextOf(r.settings));
    return p;
}

}  // namespace

void QXIMClient::addToBlacklist(const OptString& userId, VoidBlock success, ErrorCodeBlock error) {
    // When the id is absent or empty the method returns at once: nothing reaches the core and
    // neither callback runs, so callers waiting on a callback get no answer.
    if (blank(userId)) return;
    // The std::string from utf8 is a temporary that lives until the end of this full expression,
    // so its c_str pointer stays valid for the whole call into the core.
    im_add_to_blacklist(utf8(userId).c_str(), new QXBlackListOperationListener(std::move(success), std::move(error)));
}

void QXIMClient::removeFromBlacklist(const OptString& userId, VoidBlock success, ErrorCodeBlock error) {
    if (blank(userId)) return;
    // Same blank-id guard and listener type as addToBlacklist, so success and error are reported
    // the same way for adding and removing.
    im_remove_from_blacklist(utf8(userId).c_str(),
                             new QXBlackListOperationListener(std::move(success), std::move(error)));
}

void QXIMClient::getBlacklistStatus(const OptString& userId, std::function<void(int)> success, ErrorCodeBlock error) {
    if (blank(userId)) return;
    // The success callback receives the status as an int taken from the core's reply; a blank id
    // again means no callback at all.
    im_get_blacklist_status(utf8(userId).c_str(), new QXBlackListStatusListener(std::move(success), std::move(error)));
}

void QXIMClient::getBlacklist(std::function<void(std::optional<QStringList>)> success, ErrorCodeBlock error) {
    // No argument needs checking, so the request always goes to the core and the listener reports
    // the list or an error code.
    im_get_blacklist(new QXBlacklistInfoListener(std::move(success), std::move(error)));
}

void QXIMClient::setNotificationQuietHours(const OptString& startTime, int spanMins, VoidBlock success,
                                           ErrorCodeBlock error) {
    // Unlike the blacklist calls, startTime is not checked for blank, so an absent start time is
    // passed on as whatever utf8 yields for it.
    im_set_notification_quiet_hours(utf8(startTime).c_str(), spanMins,
                                    new QXPublishAckPushSettiongOperationListener(std::move(success), std::move(error)));
}

void QXIMClient::removeNotificationQuietHours(VoidBlock success, ErrorCodeBlock error) {
    // Uses the same acknowledgement listener as setNotificationQuietHours, so both setting and
    // removing report through a VoidBlock.
    im_remove_notification_quiet_hours(
        new QXPublishAckPushSettiongOperationListener(std::move(success), std::move(error)));
}

void QXIMClient::getNotificationQuietHours(std::function<void(const OptString&, int)> success, ErrorCodeBlock error) {
    // The success callback receives the start time and the span in minutes, matching the two
    // values setNotificationQuietHours sends.
    im_get_notification_quiet_hours(new QXPushSettingOperationListener(std::move(success), std::move(error)));
}

void QXIMClient::setConversationNotificationQuietHours(const OptString& startTime, int spanMins, VoidBlock success,
                                                       ErrorCodeBlock error) {
    // Takes no conversation or target, so this changes the same global quiet hours as
    // setNotificationQuietHours.
    setNotificationQuietHours(startTime, spanMins, std::move(success), std::move(error));
}

void QXIMClient::removeConversationNotificationQuietHours(VoidBlock success, ErrorCodeBlock error) {
    // Forwards to the global removal, so it clears quiet hours for every conversation, not just
    // one.
    removeNotificationQuietHours(std::move(success), std::move(error));
}

void QXIMClient::setConversationNotificationStatus(unsigned conversationType, const OptString& targetId,
                                                   bool isBlocked, std::function<void(int)> success,
                                                   ErrorCodeBlock error) {
    if (blank(targetId)) return;
    // The bool is sent to the core as 1 for blocked and 0 otherwise.
    im_set_conversation_notification_status(utf8(targetId).c_str(), static_cast<int>(conversationType),
                                            isBlocked ? 1 : 0,
                                            new QXStatusAckListener(std::move(success), std::move(error)));
}

void QXIMClient::getConversationNotificationStatus(unsigned conversationType, const OptString& targetId,
                                                   std::function<void(int)> success, ErrorCodeBlock error) {
    if (blank(targetId)) return;
    // The listener is created before the local lookup so that one object serves both outcomes: it
    // is either handed to the server request or completed directly below.
    auto* listener = new QXStatusAckListener(std::move(success), std::move(error));
    const std::string target = utf8(targetId);
    // -100 marks "not stored": then the server is asked.
    std::uint32_t value = static_cast<std::uint32_t>(-100);
    // value keeps the sentinel only if the local store writes nothing into it. As a uint32 the
    // sentinel is 2^32 - 100 = 4294967196, so a stored status is compared against that.
    im_get_local_notification_status(target.c_str(), static_cast<int>(conversationType), &value);
    if (value == static_cast<std::uint32_t>(-100)) {
        im_get_conversation_notification_status(target.c_str(), static_cast<int>(conversationType), listener);
        return;
    }
    // A locally stored status is passed to the success callback right here, on the caller's
    // thread, with result code 0 and no server round trip.
    listener->OnComplete(0, static_cast<int>(value));
}

void QXIMClient::searchPublicService(int searchType, const OptString& searchKey, ProfilesBlock success,
                                     ErrorCodeBlock error) {
    // Passes kind 0, the same value searchPublicServiceByType uses for any type other than MC and
    // MP.
    im_search_public_service(utf8(searchKey).c_str(), 0, searchType,
                             new QXPublicServiceSearchListener(std::move(success), std::move(error)));
}

void QXIMClient::searchPublicServiceByType(unsigned publicServiceType, int searchType, const OptString& searchKey,
                                           ProfilesBlock success, ErrorCodeBlock error) {
    // Maps the service type to the core's search kind: ConversationType_MC gives 1,
    // ConversationType_MP gives 2, anything else gives 0.
    const int kind = publicServiceType == ConversationType_MC ? 1 : publicServiceType == ConversationType_MP ? 2 : 0;
    im_search_public_service(utf8(searchKey).c_str(), kind, searchType,
                             new QXPublicServiceSearchListener(std::move(success), std::move(error)));
}

void QXIMClient::subscribePublicService(unsigned publicServiceType, const OptString& publicServiceId,
                                        VoidBlock success, ErrorCodeBlock error) {
    // The third argument 1 subscribes; unsubscribePublicService sends the same call with 0.
    im_subscribe_public_service(utf8(publicServiceId).c_str(), static_cast<int>(publicServiceType), 1,
                                new QXPublicServiceSubscribeListener(std::move(success), std::move(error)));
}

void QXIMClient::unsubscribePublicService(unsigned publicServiceType, const OptString& publicServiceId,
                                          VoidBlock success, ErrorCodeBlock error) {
    // Same core call as subscribing, with flag 0, so both report through the same listener type.
    im_subscribe_public_service(utf8(publicServiceId).c_str(), static_cast<int>(publicServiceType), 0,
                                new QXPublicServiceSubscribeListener(std::move(success), std::move(error)));
}

std::shared_ptr<QXPublicServiceProfile> QXIMClient::getPublicServiceProfile(unsigned publicServiceType,
                                                                            const OptString& publicServiceId) {
    CPublicServiceRecord record;
    // The record is filled only on success; a false return yields nullptr instead of a partly
    // filled profile.
    if (!im_get_public_service_profile(utf8(publicServiceId).c_str(), static_cast<int>(publicServiceType), &record))
        return nullptr;
    return profileFromRecord(record);
}

void QXIMClient::getPublicServiceProfile(const OptString& targetId, unsigned type,
                                         std::function<void(std::shared_ptr<QXPublicServiceProfile>)> onSuccess,
                                         ErrorCodeBlock onError) {
    // Runs synchronously, so the callbacks fire on the caller's thread before this method returns.
    if (auto profile = getPublicServiceProfile(type, targetId)) {
        if (onSuccess) onSuccess(profile);
    } else if (onError) {
        // A missing profile is reported as error code 0 because the synchronous lookup yields no
        // error code of its own.
        onError(0);
    }
}

std::optional<std::vector<std::shared_ptr<QXPublicServiceProfile>>> QXIMClient::getPublicServiceList() {
    CAccountRecord* accounts = nullptr;
    int count = 0;
    if (!im_get_public_service_list(&accounts, &count)) {
        // The array is freed on failure too; delete[] on a null pointer does nothing, so this is
        // fine even if the core set nothing.
        delete[] accounts;
        return std::nullopt;
    }
    std::vector<std::shared_ptr<QXPublicServiceProfile>> list;
    // The null check guards against a success that returns no array; in that case the result is an
    // empty list, not nullopt.
    for (int i = 0; accounts && i < count; ++i) list.push_back(profileFromAccount(accounts[i]));
    delete[] accounts;
    return list;
}

void QXIMClient::getUserData(std::function<void(std::shared_ptr<QXUserData>)> success, ErrorCodeBlock error) {
    im_get_user_data(new QXGetUserDataListener(std::move(success), std::move(error)));
}

void QXIMClient::syncUserData(const std::shared_ptr<QXUserData>& userData, VoidBlock success, ErrorCodeBlock error) {
    if (!userData) return;
    // A null userData returns without calling either callback. The encoded text is turned into a
    // temporary std::string whose buffer lasts until the call returns.
    im_sync_user_data(userData->encode().toStdString().c_str(),
                      new QXSetUserDataListener(std::move(success), std::move(error)));
}

void QXIMClient::uploadUserInfoWithName(const OptString& name, const OptString& data,
                                        std::function<void(const QString&)> success, ErrorCodeBlock error) {
    // Neither name nor data is checked for blank, so absent values are forwarded as utf8 converts
    // them.
    im_upload_user_info(utf8(name).c_str(), utf8(data).c_str(), 1,
                        new QXUploadUserInfoResultListener(std::move(success), std::move(error)));
}

namespace {
// Guards publicServiceScreenMaker, because the setter and getPublicServiceWebViewController may
// run on different threads.
std::mutex publicServiceScreenMutex;
QXIMClient::PublicServiceWebViewControllerMaker publicServiceScreenMaker;
}  // namespace

void QXIMClient::setPublicServiceWebViewControllerMaker(PublicServiceWebViewControllerMaker maker) {
    std::lock_guard lock(publicServiceScreenMutex);
    // Replacing the maker with an empty function makes getPublicServiceWebViewController return
    // nullptr from then on.
    publicServiceScreenMaker = std::move(maker);
}

std::shared_ptr<QObject> QXIMClient::getPublicServiceWebViewController(const QString& urlString,
                                                                       unsigned publicServiceType,
                                                                       const QString& publicServiceId,
                                                                       const QString& publicServiceName) {
    PublicServiceWebViewControllerMaker maker;
    {
        std::lock_guard lock(publicServiceScreenMutex);
        // The maker is copied under the lock and called after it is released, so a maker that
        // calls the setter again cannot deadlock on this non-recursive mutex.
        maker = publicServiceScreenMaker;
    }
    if (!maker) return nullptr;
    return maker(urlString, publicServiceType, publicServiceId, publicServiceName);
}

void QXIMClient::getUserInfo(const OptString& userId, std::function<void(std::shared_ptr<QXUserInfo>)> success,
                             ErrorCodeBlock error) {
    if (blank(userId)) return;
    im_get_user_info(utf8(userId).c_str(), new QXUserInfoOutputListener(std::move(success), std::move(error)));
}

std::optional<QVariantMap> QXIMClient::getPushExtraFromRemoteNotification(const QVariantMap& userInfo) {
    // Only a payload with a "qx" map whose "cType" is "SYS" or "PH" counts; any other push gives
    // nullopt.
    const auto push = servicePush(userInfo);
    if (!push) return std::nullopt;
    const QVariant ext = push->value(QStringLiteral("ext"));
    // An "ext" entry that is missing or not a map also gives nullopt, so callers need not check
    // the type themselves.
    if (ext.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return ext.toMap();
}

std::optional<QVariantMap> QXIMClient::getPushExtraFromLaunchOptions(const QVariantMap& launchOptions) {
    const QVariant remote = launchOptions.value(QStringLiteral("UIApplicationLaunchOptionsRemoteNotificationKey"));
    if (remote.typeId() != QMetaType::QVariantMap) return std::nullopt;
    // Extracts the remote-notification map from the launch options and then applies the same
    // "qx"/"ext" checks as a direct remote notification.
    return getPushExtraFromRemoteNotification(remote.toMap());
}

void QXIMClient::recordLaunchOptionsEvent(const QVariantMap& launchOptions) {
    const QVariant local = launchOptions.value(QStringLiteral("UIApplicationLaunchOptionsLocalNotificationKey"));
    // Both entries are checked on their own, so launch options holding a local and a remote
    // notification record two events.
    if (local.typeId() == QMetaType::QVariantMap) recordLocalNotificationEvent(local.toMap());
    const QVariant remote = launchOptions.value(QStringLiteral("UIApplicationLaunchOptionsRemoteNotificationKey"));
    if (remote.typeId() == QMetaType::QVariantMap) recordRemoteNotificationEvent(remote.toMap());
}

void QXIMClient::recordLocalNotificationEvent(const QVariantMap& notificationUserInfo) {
    // Local notifications go through the remote path, so they are counted only when they carry a
    // matching "qx" payload.
    recordRemoteNotificationEvent(notificationUserInfo);
}

void QXIMClient::recordRemoteNotificationEvent(const QVariantMap& userInfo) {
    // A missing "id" turns into an empty QString, which is still reported as an opened push.
    if (const auto push = servicePush(userInfo)) statistics_->pushOpened(push->value(QStringLiteral("id")).toString());
}

// No segmentation is given and the sum is nullopt, as opposed to an explicit sum of 0.
void QXIMClient::recordEvent(const QString& key, int count) { statistics_->recordEvent(key, {}, count, std::nullopt); }

void QXIMClient::recordEvent(const QString& key, int count, double sum) {
    // Empty segmentation with an explicit sum.
    statistics_->recordEvent(key, {}, count, sum);
}

void QXIMClient::recordEvent(const QString& key, const QVariantMap& segmentation, int count) {
    // Segmentation is given but no sum.
    statistics_->recordEvent(key, segmentation, count, std::nullopt);
}

void QXIMClient::recordEvent(const QString& key, const QVariantMap& segmentation, int count, double sum) {
    // The full form; the other three overloads forward to the same statistics call with defaults.
    statistics_->recordEvent(key, segmentation, count, sum);
}

void QXIMClient::recordLocation(double latitude, double longitude) { statistics_->recordLocation(latitude, longitude); }

void QXIMClient::recordUserDetails(const QVariantMap& userDetails) { statistics_->recordUserDetails(userDetails); }

}  // namespace qx
