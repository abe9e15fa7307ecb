// The token handlers of the public-service web screen and their settings.
#include "qxweb/public_service_web.h"

#include <pavo/foundation/MainQueue.h>

#include <mutex>

namespace qx {

namespace {

// Guards storedSettings; current() and setCurrent() copy in and out under it.
std::mutex settingsMutex;
QXPublicServiceWebSettings& storedSettings() {
    // Created on first use, so it exists before any caller reads it.
    static QXPublicServiceWebSettings settings;
    return settings;
}

// Builds the answer map {"status": value}.
QVariantMap status(const char* value) { return {{QStringLiteral("status"), QString::fromLatin1(value)}}; }

}  // namespace

QXPublicServiceWebSettings QXPublicServiceWebSettings::current() {
    std::lock_guard lock(settingsMutex);
    return storedSettings();
}

void QXPublicServiceWebSettings::setCurrent(QXPublicServiceWebSettings settings) {
    std::lock_guard lock(settingsMutex);
    storedSettings() = std::move(settings);
}

// Fills each missing service with the shared internal client or the standard user defaults;
// services passed in are kept. The constructor resolves them, so services_ never has an empty
// slot.
QXPublicServiceTokenServices QXPublicServiceTokenServices::resolved() const {
    QXPublicServiceTokenServices out = *this;
    if (!out.dataSource) {
        out.dataSource = [] { return QXIMInternalClient::sharedQXIMInternalClient().publicServiceDataSource(); };
    }
    if (!out.uploadUserInfo) {
        out.uploadUserInfo = [](const QString& name, const QString& data, std::function<void(const QString&)> success,
                                std::function<void(int)> error) {
            QXIMInternalClient::sharedQXIMInternalClient().uploadUserInfoWithName(name, data, std::move(success),
                                                                                  std::move(error));
        };
    }
    if (!out.defaults) out.defaults = pavo::UserDefaults::standardShared();
    return out;
}

void QXJSPublicServiceDisableHandler::getToken(const QString& callbackId) {
    // Every token request gets an error, and the page-side callback is deleted.
    if (auto d = delegate_.lock()) d->sendResultEventWithCallbackId(callbackId, status("error"), true);
}

QXJSPublicServiceEnableHandler::QXJSPublicServiceEnableHandler(std::weak_ptr<QXPublicServiceWebViewDelegate> delegate,
                                                               QXPublicServiceTokenServices services)
    : delegate_(std::move(delegate)), services_(services.resolved()) {}

// The type number followed directly by the id; for example, type 3 and id "ab" give "3ab". The
// same text is the grant key and the upload name.
QString QXJSPublicServiceEnableHandler::accountKey(quint64 type, const QString& id) {
    return QString::number(type) + id;
}

void QXJSPublicServiceEnableHandler::answerError(const QString& callbackId) {
    if (auto d = delegate_.lock()) d->sendResultEventWithCallbackId(callbackId, status("error"), true);
}

// Read-modify-write of the whole grants dictionary, then synchronize to persist it. Decisions are
// 1 for agreed and 2 for refused.
void QXJSPublicServiceEnableHandler::storeDecision(const QString& key, int decision) {
    QVariantMap grants = services_.defaults->dictionary(QLatin1String(kGrantsKey));
    grants.insert(key, decision);
    services_.defaults->setObject(grants, QLatin1String(kGrantsKey));
    services_.defaults->synchronize();
}

void QXJSPublicServiceEnableHandler::getToken(const QString& callbackId) {
    auto d = delegate_.lock();
    if (!d) return;
    const QString key = accountKey(d->getPublicServiceType(), d->getPublicServiceId());
    // A missing entry reads 0, meaning no decision yet. 1 goes straight to the upload, and any
    // other value answers with a refusal.
    const qint64 stored = services_.defaults->dictionary(QLatin1String(kGrantsKey)).value(key).toLongLong();
    if (stored == 1) {
        getUserDetailInfoAndUploadForCallbackId(callbackId);
        return;
    }
    if (stored != 0) {
        // The refusal carries code -1 and a message inside "data", unlike the bare error status of
        // answerError.
        d->sendResultEventWithCallbackId(
            callbackId,
            {{QStringLiteral("status"), QStringLiteral("error")},
             {QStringLiteral("data"), QVariantMap{{QStringLiteral("code"), -1},
                                                  {QStringLiteral("msg"), QStringLiteral("用户不同意")}}}},
            true);
        return;
    }
    auto source = services_.dataSource();
    if (!source) {
        answerError(callbackId);
        return;
    }
    // The callbacks keep the handler: an answer still reaches the page after
    // a frame load replaced it (the web view drops it if the page left).
    auto self = shared_from_this();
    auto decided = [self, key, callbackId](bool agreed) {
        if (!self->delegate_.lock()) return;
        // The choice is stored before acting on it, so the next getToken for the same key skips
        // the prompt.
        self->storeDecision(key, agreed ? 1 : 2);
        if (agreed) {
            self->getUserDetailInfoAndUploadForCallbackId(callbackId);
        } else {
            self->answerError(callbackId);
        }
    };
    source->isNeedAuthorizationForPublicServiceType(
        static_cast<unsigned>(d->getPublicServiceType()), d->getPublicServiceId(), d->getPublicServiceName(),
        [self, callbackId, decided](bool need) {
            // runOrPost brings the data source's answer to the main thread, where the delegate and
            // the defaults are used.
            pavo::MainQueue::runOrPost([self, callbackId, decided, need] {
                auto delegate = self->delegate_.lock();
                if (!delegate) return;
                if (!need) {
                    self->getUserDetailInfoAndUploadForCallbackId(callbackId);
                } else {
                    // decided runs with the user's choice, which records it and then uploads or
                    // answers with an error.
                    delegate->presentAuthorizationViewControllerWithResult(decided);
                }
            });
        });
}

// Fetches the current user's details, uploads them under the account key and answers the page with
// the returned token. Every failure answers with an error status, and each step first checks that
// the delegate still exists.
void QXJSPublicServiceEnableHandler::getUserDetailInfoAndUploadForCallbackId(const QString& callbackId) {
    auto d = delegate_.lock();
    if (!d) return;
    auto source = services_.dataSource();
    if (!source) {
        answerError(callbackId);
        return;
    }
    const QString name = accountKey(d->getPublicServiceType(), d->getPublicServiceId());
    auto self = shared_from_this();
    source->getCurrentUserDetailInfoWithCompletion([self, callbackId, name](std::shared_ptr<QXDetailUserInfo> info) {
        pavo::MainQueue::runOrPost([self, callbackId, name, info] {
            if (!self->delegate_.lock()) return;
            if (!info) {
                self->answerError(callbackId);
                return;
            }
            // The upload answers on a thread of the core: the answer goes back to main.
            self->services_.uploadUserInfo(
                name, info->jsonString().value_or(QString()),
                [self, callbackId](const QString& token) {
                    pavo::MainQueue::runOrPost([self, callbackId, token] {
                        if (auto d = self->delegate_.lock()) {
                            d->sendResultEventWithCallbackId(
                                callbackId,
                                {{QStringLiteral("status"), QStringLiteral("success")},
                                 {QStringLiteral("data"), QVariantMap{{QStringLiteral("token"), token}}}},
                                true);
                        }
                    });
                },
                [self, callbackId](int) {
                    // The error code is not used; the page gets the plain error status.
                    pavo::MainQueue::runOrPost([self, callbackId] { self->answerError(callbackId); });
                });
        });
    });
}

}  // namespace qx
