// Wires the REST client into the engine: the client itself, its account
// requests, its host (sign-in screens and overlay on session expiry, the push
// channel's ids) and the module update checks.
#include "MainStoryboard.h"

#include <appcore/CSAppDelegate.h>
#include <appcore/WFHttpClient.h>

namespace {

// Push ids are read from the shared app services at each call, and are empty when there is no push
// channel. The login process and alerts go to the shared delegate and are dropped when there is
// none.
class AppHost : public WFHttpClientHost {
public:
    QString pushChannelId() const override {
        auto channel = CSAppServices::shared().pushChannel;
        return channel ? channel->channelId() : QString();
    }
    QString pushUserId() const override {
        auto channel = CSAppServices::shared().pushChannel;
        return channel ? channel->userId() : QString();
    }
    void gotoLoginProcess() override {
        if (auto* app = CSAppDelegate::shared()) app->gotoLoginProcess();
    }
    void alert(const QString& text) override {
        if (auto* app = CSAppDelegate::shared()) app->alert(text);
    }
};

// Each request forwards its arguments and moved callbacks to the shared client looked up at call
// time. The object holds no state of its own.
class AccountRequests : public WFAccountRequestsApi {
public:
    WFHttpClient* c() const { return WFHttpClient::sharedInstance(); }
    WFRequestOperationPtr reqCheckPhoneNum(const QString& phone, WFHttpSuccess s, WFHttpFailure f) override {
        return c()->reqCheckPhoneNum(phone, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqLogin(const QString& account, const QString& pswd, WFHttpSuccess s,
                                   WFHttpFailure f) override {
        return c()->reqLogin(account, pswd, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqReceiveBindInfo(const QString& account, WFHttpSuccess s, WFHttpFailure f) override {
        return c()->reqReceiveBindInfo(account, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqUnbindWithSuccess(WFHttpSuccess s, WFHttpFailure f) override {
        return c()->reqUnbindWithSuccess(std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqChangePassword(const QString& newPswd, const QString& oldPswd, WFHttpSuccess s,
                                            WFHttpFailure f) override {
        return c()->reqChangePassword(newPswd, oldPswd, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqGetSmsCode(const QString& phone, WFHttpSuccess s, WFHttpFailure f) override {
        return c()->reqGetSmsCode(phone, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqBindPhone(const QString& phone, const QString& code, WFHttpSuccess s,
                                       WFHttpFailure f) override {
        return c()->reqBindPhone(phone, code, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqResetPswd(const QString& phone, const QString& code, const QString& pswd,
                                       WFHttpSuccess s, WFHttpFailure f) override {
        return c()->reqResetPswd(phone, code, pswd, std::move(s), std::move(f));
    }
};

}  // namespace

void installRestClient() {
    // The aliasing constructor with an empty owner gives a pointer with no control block, so
    // releasing it never deletes the shared client.
    CSPavoEngine::setHttpClientFactory([] {
        WFHttpClient* client = WFHttpClient::sharedInstance();
        // The host is set on every factory call, replacing any host set earlier.
        client->setHost(std::make_shared<AppHost>());
        // The engine does not own the shared client.
        return std::shared_ptr<WFHttpClientApi>(std::shared_ptr<WFHttpClientApi>(), client);
    });
    // Each call makes a new, stateless request forwarder.
    CSPavoEngine::setAccountRequestsFactory([] { return std::make_shared<AccountRequests>(); });
}
