#include "MainStoryboard.h"

#include <account/AccountScreens.h>
#include <account/CSAccountServices.h>
#include <appshell/StandInScreens.h>
#include <home/CSHomeStoryboard.h>
#include <home/CSPavoMainViewController.h>

#include <ui/Storyboard.h>

#if __has_include(<chat/CSChatScreens.h>)
#include <chat/CSChatScreens.h>
#define PAVO_WITH_CHAT_SCREENS 1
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
        // The camera list: a stand-in until the live-video screens register theirs.
        sb.push<CSPavoMainViewController, CSCameraListStandIn>(QStringLiteral("segue.cctv"));
    });
    // The partner-offer screens.
    ui::Storyboard::registerTable(QStringLiteral("Commercial"), [](ui::Storyboard& sb) { registerCommercialScenes(sb); });
    // The chat list, chat settings and group members (builds with the messaging client).
#ifdef PAVO_WITH_CHAT_SCREENS
    ui::Storyboard::registerTable(QStringLiteral("IM"), [](ui::Storyboard& sb) {
        registerChatScreens(sb, chatScreenServicesOfApplication());
    });
#endif
}
