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
#ifdef PAVO_HAVE_HOME_SCREENS
    // The home screen reaches the chat list and the camera list through these
    // hooks; until those screens are built the stand-ins take their place.
    CSPavoMainViewController::setChatListHooks(
        {[](const QList<int>& types) -> ui::ViewControllerPtr {
             return std::make_shared<WFIMChatListViewController>(types, QList<int>());
         },
         [](ui::ViewController* chatList, const std::shared_ptr<WFIMNotificationUserInfo>& payload) {
             if (auto* list = dynamic_cast<WFIMChatListViewController*>(chatList)) list->openChat(payload);
         }});
    CSPavoMainViewController::setCameraListHandoff(
        [](ui::ViewController* cameraList, const std::shared_ptr<CSPavoVideoMember>& member, bool isTrail) {
            if (auto* list = dynamic_cast<CSPavoCCTVMainTableViewController*>(cameraList)) {
                list->setVideoMember(member);
                list->setIsTrail(isTrail);
            }
        });
#endif
    ui::Storyboard::registerTable(QStringLiteral("Commercial"), [](ui::Storyboard&) {});
    ui::Storyboard::registerTable(QStringLiteral("IM"), [](ui::Storyboard&) {});
}
