// The interface-file entries of the sign-in, settings, family and offer
// screens. Each screen made here gets the services it was registered with.
#include "pavo/account/AccountScreens.h"
#include "pavo/account/CommercialScreens.h"
#include "pavo/account/FamilyScreens.h"
#include "pavo/account/SettingsScreens.h"

#include <pavo/appshell/CSScreenFactories.h>

// Registers the sign-in flow. The root screen is the initial scene and a named navigation scene
// hosts the phone-check screen. Login, mobile verification and forgot password are reached by push
// segues from the source type named first in each template. Change password is added only by name,
// so it can be instantiated without a segue.
void registerAccountScenes(ui::Storyboard& sb, const CSAccountServices& services) {
    sb.setInitial(servicedScreen<CSPavoRootViewController>(services));
    // This scene name is the string other code must use to reach the sign-in navigation root.
    addNavigationScene(sb, QStringLiteral("CSLoginNavigationController"), servicedScreen<CSPavoAuthViewController>(services));
    pushServiced<CSPavoAuthViewController, CSPavoLoginViewController>(sb, QStringLiteral("segue.login"), services);
    pushServiced<CSPavoAuthViewController, CSPavoVerifyMobileViewController>(sb, QStringLiteral("segue.verifymobile"), services);
    pushServiced<CSPavoLoginViewController, CSPavoForgotPswdViewController>(sb, QStringLiteral("segue.forgotpswd"), services);
    sb.addScene(QStringLiteral("CSPavoChangePasswordViewController"),
                servicedScreen<CSPavoChangePasswordViewController>(services));
}

// The caller's home type gets segue.settings3, which pushes the profile table, and both settings
// screens are also registered by name. Each segue is keyed by its source type, so one screen can
// be pushed from several sources.
void registerSettingsScenes(ui::Storyboard& sb, std::type_index home, const CSAccountServices& services) {
    sb.addSegue(home, QStringLiteral("segue.settings3"), ui::Segue::Kind::Push, servicedScreen<CSPavoSettings2ViewController>(services));
    sb.addScene(QStringLiteral("CSPavoSettings2ViewController"), servicedScreen<CSPavoSettings2ViewController>(services));
    sb.addScene(QStringLiteral("CSPavoSettingsViewController"), servicedScreen<CSPavoSettingsViewController>(services));
    pushServiced<CSPavoSettings2ViewController, CSPavoSettingsViewController>(sb, QStringLiteral("segue.moresettings"), services);
    pushServiced<CSPavoSettings2ViewController, WFFamilyTableViewController>(sb, QStringLiteral("segue.family"), services);
    pushServiced<CSPavoSettings2ViewController, WFBindCardViewController>(sb, QStringLiteral("segue.bindcard"), services);
    pushServiced<CSPavoSettingsViewController, CSPavoFeedbackViewController>(sb, QStringLiteral("segue.feedback"), services);
    pushServiced<CSPavoSettingsViewController, CSPavoChangePasswordViewController>(sb, QStringLiteral("segue.changepswd"), services);
    pushServiced<CSPavoSettingsViewController, CSPavoSelectChildViewController>(sb, QStringLiteral("segue.selectChild"), services);
    pushServiced<CSPavoSettingsViewController, CSPavoAboutViewController>(sb, QStringLiteral("segue.about"), services);
    pushServiced<WFFamilyTableViewController, WFAddFamilyViewController>(sb, QStringLiteral("segue.addfamily"), services);
    // The developer screens exist only behind their setting.
    if (services.developerScreens) {
        // These segues exist only when developerScreens is set, which is why the settings panel
        // both hides its developer button and checks the flag again before performing
        // segue.devsettings.
        pushServiced<CSPavoSettingsViewController, CSPavoDevSettingsViewController>(sb, QStringLiteral("segue.devsettings"), services);
        pushServiced<CSPavoDevSettingsViewController, CSPavoDeveloperSettingsViewController>(sb, QStringLiteral("segue.devreport"), services);
    }
}

// Makes the offer main screen the initial scene and registers every offer screen by name as well.
// segue.activity.detail is added twice with different sources, the main screen and the contractor
// detail, so the same identifier opens the activity detail from either one.
void registerCommercialScenes(ui::Storyboard& sb, const CSAccountServices& services) {
    sb.setInitial(servicedScreen<WFCommercialMainViewController>(services));
    sb.addScene(QStringLiteral("WFCommercialMainViewController"), servicedScreen<WFCommercialMainViewController>(services));
    sb.addScene(QStringLiteral("WFActivityMainViewController"), servicedScreen<WFActivityMainViewController>(services));
    sb.addScene(QStringLiteral("WFContractorMainViewController"), servicedScreen<WFContractorMainViewController>(services));
    sb.addScene(QStringLiteral("WFActivityDetailViewController"), servicedScreen<WFActivityDetailViewController>(services));
    sb.addScene(QStringLiteral("WFContractorDetailViewController"), servicedScreen<WFContractorDetailViewController>(services));
    pushServiced<WFCommercialMainViewController, WFActivityDetailViewController>(sb, QStringLiteral("segue.activity.detail"), services);
    pushServiced<WFCommercialMainViewController, WFContractorDetailViewController>(sb, QStringLiteral("segue.contractor.detail"), services);
    pushServiced<WFContractorDetailViewController, WFActivityDetailViewController>(sb, QStringLiteral("segue.activity.detail"), services);
}
