#include "MainStoryboard.h"

#include <account/AccountScreens.h>
#include <appshell/StandInScreens.h>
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
        // The camera list: a stand-in until the live-video screens register theirs.
        sb.push<CSPavoMainViewController, CSCameraListStandIn>(QStringLiteral("segue.cctv"));
    });
    // The partner-offer screens are not built yet: their file has no screens
    // so far. The chat list is a stand-in until the chat screens register
    // their own.
    ui::Storyboard::registerTable(QStringLiteral("Commercial"), [](ui::Storyboard&) {});
    ui::Storyboard::registerTable(QStringLiteral("IM"), [](ui::Storyboard& sb) { registerChatListStandIn(sb); });
}
