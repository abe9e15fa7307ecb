// The engine's REST client: a host that reaches the push channel and, on
// session expiry, the application delegate; and the module update checks
// over the client.
#include "pavo/appcore/CSAppDelegate.h"
#include "pavo/appcore/CSPavoBadges.h"
#include "pavo/appcore/CSPavoEngine.h"
#include "pavo/appcore/WFHttpClient.h"

#include <QPointer>

namespace {

// Answers the HTTP client's questions about the account, the relationship and the push ids, and
// passes login redirects and alerts on to the application delegate.
class EngineHttpHost : public WFHttpClientHost {
public:
    explicit EngineHttpHost(CSPavoEngine* engine) : engine_(engine) {}
    // The signed-in account as stored, and the relationship in charge.
    std::shared_ptr<CSPavoLoginInfo> loginInfo() const override {
        // Reads the preferences on every call rather than using the engine's kept loginInfo_.
        return engine_ && engine_->preferences() ? engine_->preferences()->loginInfo() : nullptr;
    }
    std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const override {
        return engine_ ? engine_->currentRelationship() : nullptr;
    }
    QString pushChannelId() const override {
        auto channel = engine_ ? engine_->services().pushChannel : nullptr;
        return channel ? channel->channelId() : QString();
    }
    QString pushUserId() const override {
        auto channel = engine_ ? engine_->services().pushChannel : nullptr;
        return channel ? channel->userId() : QString();
    }
    void gotoLoginProcess() override {
        if (auto* app = engine_ ? engine_->applicationDelegate() : nullptr) app->gotoLoginProcess();
    }
    void alert(const QString& text) override {
        if (auto* app = engine_ ? engine_->applicationDelegate() : nullptr) app->alert(text);
    }

private:
    // The QPointer becomes null once the engine is destroyed, and from then on each member returns
    // an empty value or does nothing.
    QPointer<CSPavoEngine> engine_;
};

}  // namespace

void CSPavoEngine::wireHttpClient() {
    httpClient_->setHost(std::make_shared<EngineHttpHost>(this));
    // The checks are built only once, so a later call just replaces the host. The checks object is
    // parented to the engine, and its context reads preferences, login and relationship through
    // the engine when asked.
    if (!updateCheck_) {
        auto* checks = new CSPavoBadgeChecks(
            httpClient_.get(),
            CSPavoBadgeChecks::contextFor(
                this, [this] { return preferences(); }, [this] { return loginInfo(); },
                [this] { return currentRelationship(); }),
            this);
        // The engine argument is ignored; the captured checks object does the work.
        updateCheck_ = [checks](CSPavoEngine*, qint64 module) { checks->checkUpdates(module); };
    }
}
