#include "MainStoryboard.h"

#include <pavo/account/AccountScreens.h>
#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoSessionContext.h>
#include <pavo/appcore/WFHttpClient.h>
#include <pavo/chatdata/CSChatDataSource.h>
#include <pavo/foundation/AppPaths.h>
#include <pavo/appshell/CSScreenFactories.h>
#include <pavo/growth/GrowthScreens.h>
#include <pavo/home/CSHomeStoryboard.h>
#include <pavo/home/CSPavoMainViewController.h>

#include <pavo/ui/Storyboard.h>

CSScreenServices CSScreenServices::of(CSAppDelegate& app) {
    CSScreenServices s;
    s.account = CSAccountServices::of(&app);
    s.home = CSHomeServices::of(&app);
    s.chat = chatScreenServicesOf(app);
    s.camera = cameraServicesOf(app);
    return s;
}

void registerInterfaceFiles(const CSScreenServices& services) {
    ui::Storyboard::registerTable(QStringLiteral("Main"), [services](ui::Storyboard& sb) {
        // Initial screen, sign-in navigation and its segues.
        registerAccountScenes(sb, services.account);
        // Main navigation with the home screen and its school-day screens.
        addNavigationScene(sb, QStringLiteral("CSMainNavigationController"), homeScreenFactory(services.home));
        registerHomeScreens(sb, services.home);
        // Settings, child selection, family and invitations ("segue.settings3" from home).
        registerSettingsScenes(sb, typeid(CSPavoMainViewController), services.account);
        // The growth history ("segue.history" from the home grid).
        registerGrowthScenes(sb, services.account, typeid(CSPavoMainViewController));
        // The camera list ("segue.cctv" from home), the player and the GL screen.
        registerCameraScreens(sb, services.camera);
    });
    // The partner-offer screens.
    ui::Storyboard::registerTable(QStringLiteral("Commercial"),
                                  [services](ui::Storyboard& sb) { registerCommercialScenes(sb, services.account); });
    // The chat list, chats, chat settings and group members.
    ui::Storyboard::registerTable(QStringLiteral("IM"),
                                  [services](ui::Storyboard& sb) { registerChatScreens(sb, services.chat); });
}

namespace {
// The engine's session as the chat data source reads it: the engine exists
// only after launch, so every call asks the delegate for it.
class LaunchedEngineContext : public CSPavoSessionContext {
public:
    explicit LaunchedEngineContext(CSAppDelegate& app) : app_(app) {}
    WFHttpClient* httpClient() const override { return app_.engine() ? app_.engine()->httpClient() : nullptr; }
    CSPavoPreferences* preferences() const override { return app_.engine() ? app_.engine()->preferences() : nullptr; }
    std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const override {
        return app_.engine() ? app_.engine()->currentRelationship() : nullptr;
    }
    std::shared_ptr<WFMessagingFacade> messagingFacade() const override {
        return app_.engine() ? app_.engine()->messagingFacade() : nullptr;
    }

private:
    CSAppDelegate& app_;
};
}  // namespace

std::shared_ptr<WFIMDataSource> makeChatDataSource(CSAppDelegate& app, const QString& imagesFolder) {
    // Lives as long as the data source, which lives for the whole run.
    static LaunchedEngineContext context(app);
    CSChatServices services;
    services.context = &context;
    services.chatKit = app.services().imKit;
    services.groupChatAllowed = csSessionAllowsGroupChat;
    services.storeFolder = pavo::AppPaths::documentsDirectory();
    services.bundleFolder = imagesFolder;
    return CSChatDataSource::open(std::move(services));
}
