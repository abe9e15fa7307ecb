// The interface-file entries of the settings, family and offer screens. Each
// screen made here gets its services from CSAccountServices::current(), the
// one place that reads the process-wide objects for them.
#include "account/AccountScreens.h"
#include "account/CommercialScreens.h"
#include "account/FamilyScreens.h"
#include "account/SettingsScreens.h"

namespace {

template <class T>
ui::Storyboard::Factory serviced() {
    return [] {
        auto screen = std::make_shared<T>();
        screen->setServices(CSAccountServices::current());
        return std::static_pointer_cast<ui::ViewController>(screen);
    };
}

template <class Source, class Destination>
void push(ui::Storyboard& sb, const QString& identifier) {
    sb.addSegue(typeid(Source), identifier, ui::Segue::Kind::Push, serviced<Destination>());
}

}  // namespace

void registerSettingsScenes(ui::Storyboard& sb, std::type_index home) {
    sb.addSegue(home, QStringLiteral("segue.settings3"), ui::Segue::Kind::Push, serviced<CSPavoSettings2ViewController>());
    sb.addScene(QStringLiteral("CSPavoSettings2ViewController"), serviced<CSPavoSettings2ViewController>());
    sb.addScene(QStringLiteral("CSPavoSettingsViewController"), serviced<CSPavoSettingsViewController>());
    push<CSPavoSettings2ViewController, CSPavoSettingsViewController>(sb, QStringLiteral("segue.moresettings"));
    push<CSPavoSettings2ViewController, WFFamilyTableViewController>(sb, QStringLiteral("segue.family"));
    push<CSPavoSettings2ViewController, WFBindCardViewController>(sb, QStringLiteral("segue.bindcard"));
    push<CSPavoSettingsViewController, CSPavoFeedbackViewController>(sb, QStringLiteral("segue.feedback"));
    sb.push<CSPavoSettingsViewController, CSPavoChangePasswordViewController>(QStringLiteral("segue.changepswd"));
    push<CSPavoSettingsViewController, CSPavoSelectChildViewController>(sb, QStringLiteral("segue.selectChild"));
    push<CSPavoSettingsViewController, CSPavoAboutViewController>(sb, QStringLiteral("segue.about"));
    push<WFFamilyTableViewController, WFAddFamilyViewController>(sb, QStringLiteral("segue.addfamily"));
    // The developer screens exist only behind their setting.
    if (CSAccountServices::current().developerScreens) {
        push<CSPavoSettingsViewController, CSPavoDevSettingsViewController>(sb, QStringLiteral("segue.devsettings"));
        push<CSPavoDevSettingsViewController, CSPavoDeveloperSettingsViewController>(sb, QStringLiteral("segue.devreport"));
    }
}

void registerCommercialScenes(ui::Storyboard& sb) {
    sb.setInitial(serviced<WFCommercialMainViewController>());
    sb.addScene(QStringLiteral("WFCommercialMainViewController"), serviced<WFCommercialMainViewController>());
    sb.addScene(QStringLiteral("WFActivityMainViewController"), serviced<WFActivityMainViewController>());
    sb.addScene(QStringLiteral("WFContractorMainViewController"), serviced<WFContractorMainViewController>());
    sb.addScene(QStringLiteral("WFActivityDetailViewController"), serviced<WFActivityDetailViewController>());
    sb.addScene(QStringLiteral("WFContractorDetailViewController"), serviced<WFContractorDetailViewController>());
    push<WFCommercialMainViewController, WFActivityDetailViewController>(sb, QStringLiteral("segue.activity.detail"));
    push<WFCommercialMainViewController, WFContractorDetailViewController>(sb, QStringLiteral("segue.contractor.detail"));
    push<WFContractorDetailViewController, WFActivityDetailViewController>(sb, QStringLiteral("segue.activity.detail"));
}
