#include "MainStoryboard.h"

#include <account/AccountScreens.h>
#include <appshell/StandInScreens.h>

#include <ui/Storyboard.h>

void registerInterfaceFiles() {
    ui::Storyboard::registerTable(QStringLiteral("Main"), [](ui::Storyboard& sb) {
        // Initial screen, sign-in navigation and its segues.
        registerAccountScenes(sb);
        // Main navigation: the home screen is a placeholder until it is built.
        sb.navigation<CSPavoMainViewController>(QStringLiteral("CSMainNavigationController"));
        sb.push<CSPavoMainViewController, CSPavoCCTVMainTableViewController>(QStringLiteral("segue.cctv"));
    });
    // The partner-offer and chat screens are not built yet: their files have
    // no screens so far.
    ui::Storyboard::registerTable(QStringLiteral("Commercial"), [](ui::Storyboard&) {});
    ui::Storyboard::registerTable(QStringLiteral("IM"), [](ui::Storyboard&) {});
}
