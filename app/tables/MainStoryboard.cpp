#include "MainStoryboard.h"

#include <account/AccountScreens.h>
#include <account/CSAccountServices.h>
#include <appshell/StandInScreens.h>
#include <growth/GrowthScreens.h>
#include <home/CSHomeStoryboard.h>
#include <home/CSPavoMainViewController.h>

#include <ui/Storyboard.h>

void registerInterfaceFiles() {
    ui::Storyboard::registerTable(QStringLiteral("Main"), [](ui::Storyboard& sb) {
        // Initial screen, sign-in navigation and its segues.
        registerAccountScenes(sb);
        // Main navigation with the home screen and its school-day screens.
        sb.navigation<CSPavoMainViewController>(QStringLiteral("CSMainNavigationController"));
        registerHomeScreens(sb);
        // Settings, child selection, family and invitations ("segue.settings3" from home).
        registerSettingsScenes(sb, typeid(CSPavoMainViewController));
        // The growth history ("segue.history" from the home grid).
        registerGrowthScenes(sb, CSAccountServices::current(), typeid(CSPavoMainViewController));
        // The camera list: a stand-in until the live-video screens register theirs.
        sb.push<CSPavoMainViewController, CSCameraListStandIn>(QStringLiteral("segue.cctv"));
    });
    // The partner-offer screens. The chat list is a stand-in until the chat
    // screens register their own.
    ui::Storyboard::registerTable(QStringLiteral("Commercial"), [](ui::Storyboard& sb) { registerCommercialScenes(sb); });
    ui::Storyboard::registerTable(QStringLiteral("IM"), [](ui::Storyboard& sb) { registerChatListStandIn(sb); });
}
