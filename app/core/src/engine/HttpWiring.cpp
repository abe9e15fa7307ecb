// The engine's REST client: the shared WFHttpClient with a host that reaches
// the application delegate and the push channel, and the module update
// checks over it.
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

}  // namespace

void CSPavoEngine::setupSharedHttpClient() {
    WFHttpClient* client = WFHttpClient::sharedInstance();
    client->setHost(std::make_shared<EngineHttpHost>());
    // The shared client outlives the engine; the engine does not own it.
    httpClient_ = std::shared_ptr<WFHttpClient>(std::shared_ptr<WFHttpClient>(), client);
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
