// The engine's REST client: the shared WFHttpClient with a host that reaches
// the application delegate and the push channel, its account requests, and
// the module update checks over it.
#include "appcore/CSAppDelegate.h"
#include "appcore/CSPavoBadges.h"
#include "appcore/CSPavoEngine.h"
#include "appcore/WFHttpClient.h"

namespace {

class EngineHttpHost : public WFHttpClientHost {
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

class AccountRequests : public WFAccountRequestsApi {
public:
    explicit AccountRequests(WFHttpClient* client) : c_(client) {}
    WFRequestOperationPtr reqCheckPhoneNum(const QString& phone, WFHttpSuccess s, WFHttpFailure f) override {
        return c_->reqCheckPhoneNum(phone, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqLogin(const QString& account, const QString& pswd, WFHttpSuccess s,
                                   WFHttpFailure f) override {
        return c_->reqLogin(account, pswd, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqReceiveBindInfo(const QString& account, WFHttpSuccess s, WFHttpFailure f) override {
        return c_->reqReceiveBindInfo(account, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqUnbindWithSuccess(WFHttpSuccess s, WFHttpFailure f) override {
        return c_->reqUnbindWithSuccess(std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqChangePassword(const QString& newPswd, const QString& oldPswd, WFHttpSuccess s,
                                            WFHttpFailure f) override {
        return c_->reqChangePassword(newPswd, oldPswd, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqGetSmsCode(const QString& phone, WFHttpSuccess s, WFHttpFailure f) override {
        return c_->reqGetSmsCode(phone, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqBindPhone(const QString& phone, const QString& code, WFHttpSuccess s,
                                       WFHttpFailure f) override {
        return c_->reqBindPhone(phone, code, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqResetPswd(const QString& phone, const QString& code, const QString& pswd,
                                       WFHttpSuccess s, WFHttpFailure f) override {
        return c_->reqResetPswd(phone, code, pswd, std::move(s), std::move(f));
    }

private:
    WFHttpClient* c_;
};

}  // namespace

void CSPavoEngine::setupSharedHttpClient() {
    WFHttpClient* client = WFHttpClient::sharedInstance();
    client->setHost(std::make_shared<EngineHttpHost>());
    // The shared client outlives the engine; the engine does not own it.
    httpClient_ = std::shared_ptr<WFHttpClientApi>(std::shared_ptr<WFHttpClientApi>(), client);
    accountRequests_ = std::make_shared<AccountRequests>(client);
    usesSharedClient_ = true;
    sharedClient_ = client;
    if (!updateCheck_) {
        auto* checks = new CSPavoBadgeChecks(
            client,
            CSPavoBadgeChecks::contextFor(
                this, [this] { return preferences(); }, [this] { return loginInfo(); },
                [this] { return currentRelationship(); }),
            this);
        updateCheck_ = [checks](CSPavoEngine*, qint64 module) { checks->checkUpdates(module); };
    }
}

QUrl CSPavoEngine::sharedClientUrlFromPath(const QString& path) const {
    return WFHttpClient::sharedInstance()->urlFromPath(path);
}
