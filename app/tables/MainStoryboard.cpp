#include "MainStoryboard.h"

#include <account/AccountScreens.h>
#include <appshell/StandInScreens.h>

#include <ui/Storyboard.h>

#ifdef PAVO_HAVE_HOME_SCREENS
#include <home/CSHomeStoryboard.h>
#include <home/CSPavoMainViewController.h>
#endif

void registerInterfaceFiles() {
    ui::Storyboard::registerTable(QStringLiteral("Main"), [](ui::Storyboard& sb) {
        // Initial screen, sign-in navigation and its segues.
        registerAccountScenes(sb);
#ifdef PAVO_HAVE_HOME_SCREENS
        // Main navigation with the home screen and its school-day screens.
        sb.navigation<CSPavoMainViewController>(QStringLiteral("CSMainNavigationController"));
        registerHomeScreens(sb);
        sb.push<CSPavoMainViewController, CSPavoCCTVMainTableViewController>(QStringLiteral("segue.cctv"));
#else
        // Without the home screens the main navigation shows a placeholder.
        sb.navigation<CSMainPlaceholderViewController>(QStringLiteral("CSMainNavigationController"));
#endif
    });
    // The partner-offer and chat screens are not built yet: their files have
    // no screens so far.
    ui::Storyboard::registerTable(QStringLiteral("Commercial"), [](ui::Storyboard&) {});
    ui::Storyboard::registerTable(QStringLiteral("IM"), [](ui::Storyboard&) {});
}
