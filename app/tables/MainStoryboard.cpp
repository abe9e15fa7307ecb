#include "MainStoryboard.h"

#include <account/AccountScreens.h>
#include <appshell/CSScreenFactories.h>
#include <growth/GrowthScreens.h>
#include <home/CSHomeStoryboard.h>
#include <home/CSPavoMainViewController.h>

#include <ui/Storyboard.h>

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
