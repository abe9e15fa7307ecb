#include "MainStoryboard.h"

#include <account/AccountScreens.h>
#include <account/CSAccountServices.h>
#include <appshell/StandInScreens.h>
#include <home/CSHomeStoryboard.h>
#include <home/CSPavoMainViewController.h>

#include <ui/Storyboard.h>

#ifdef PAVO_APP_WITH_VIDEO
#include <video/CSCameraServices.h>
#endif

void registerInterfaceFiles() {
    ui::Storyboard::registerTable(QStringLiteral("Main"), [](ui::Storyboard& sb) {
        // Initial screen, sign-in navigation and its segues.
        registerAccountScenes(sb);
        // Main navigation with the home screen and its school-day screens.
        sb.navigation<CSPavoMainViewController>(QStringLiteral("CSMainNavigationController"));
        registerHomeScreens(sb);
        // Settings, child selection, family and invitations ("segue.settings3" from home).
        registerSettingsScenes(sb, typeid(CSPavoMainViewController));
#ifdef PAVO_APP_WITH_VIDEO
        // The camera list ("segue.cctv" from home), the player and the GL screen.
        registerCameraScreens(sb, cameraServicesOfApplication());
#endif
    });
    // The partner-offer screens. The chat list is a stand-in until the chat
    // screens register their own.
    ui::Storyboard::registerTable(QStringLiteral("Commercial"), [](ui::Storyboard& sb) { registerCommercialScenes(sb); });
    ui::Storyboard::registerTable(QStringLiteral("IM"), [](ui::Storyboard& sb) { registerChatListStandIn(sb); });
}
