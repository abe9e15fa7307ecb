/*
 * Registers the home screens and the push segues between them on a storyboard. Every scene factory
 * comes from servicedScreen and every segue from pushServiced, each handed the same CSHomeServices
 * value. The school-day screens are registered last, through registerSchoolDayScreens with the
 * services' schoolDay member. homeScreenFactory hands out the main screen's factory on its own,
 * outside any storyboard.
 */
#include "pavo/home/CSHomeStoryboard.h"

#include "pavo/home/CSPavoAboutSchoolViewController.h"
#include "pavo/home/CSPavoAssignmentViewController.h"
#include "pavo/home/CSPavoCheckinLogListViewController.h"
#include "pavo/home/CSPavoCheckinViewController.h"
#include "pavo/home/CSPavoMainViewController.h"
#include "pavo/home/CSPavoNewsDetailsViewController.h"
#include "pavo/home/CSPavoNewsViewController.h"

#include <pavo/appshell/CSScreenFactories.h>

#include <pavo/ui/Storyboard.h>

namespace {

// Adds a scene under `identifier` whose factory builds a T from the given services, so each scene
// line names only the type and the identifier.
template <class T>
void scene(ui::Storyboard& sb, const QString& identifier, const CSHomeServices& services) {
    sb.addScene(identifier, servicedScreen<T>(services));
}

}  // namespace

// The same kind of factory that registerHomeScreens adds as the scene "CSPavoMainViewController",
// for a caller that needs the home screen without a storyboard.
ui::Storyboard::Factory homeScreenFactory(const CSHomeServices& services) {
    return servicedScreen<CSPavoMainViewController>(services);
}

void registerHomeScreens(ui::Storyboard& sb, const CSHomeServices& services) {
    scene<CSPavoNewsDetailsViewController>(sb, QStringLiteral("CSPavoNewsDetailsViewController"), services);
    scene<CSPavoNewsViewController>(sb, QStringLiteral("CSPavoNewsViewController"), services);
    scene<CSPavoAssignmentViewController>(sb, QStringLiteral("CSPavoAssignmentViewController"), services);
    scene<CSPavoCheckinLogListViewController>(sb, QStringLiteral("CSPavoCheckinLogListViewController"), services);
    scene<CSPavoMainViewController>(sb, QStringLiteral("CSPavoMainViewController"), services);
    scene<CSPavoAboutSchoolViewController>(sb, QStringLiteral("CSPavoAboutSchoolViewController"), services);
    // Each pushServiced names the screen a segue starts from first and the screen it pushes
    // second. The first three segues all start at the home screen.
    pushServiced<CSPavoMainViewController, CSPavoNewsViewController>(sb, QStringLiteral("segue.newslist"), services);
    pushServiced<CSPavoMainViewController, CSPavoAssignmentViewController>(sb, QStringLiteral("segue.assignment"),
                                                                           services);
    pushServiced<CSPavoMainViewController, CSPavoAboutSchoolViewController>(sb, QStringLiteral("segue.aboutschool"),
                                                                            services);
    // One detail screen type is the destination of three segues: from the notice list, the
    // assignment list and the card-swipe message list.
    pushServiced<CSPavoNewsViewController, CSPavoNewsDetailsViewController>(sb, QStringLiteral("segue.newsdetails"),
                                                                            services);
    pushServiced<CSPavoAssignmentViewController, CSPavoNewsDetailsViewController>(
        sb, QStringLiteral("segue.assignmentdetails"), services);
    pushServiced<CSPavoCheckinLogListViewController, CSPavoNewsDetailsViewController>(
        sb, QStringLiteral("segue.checkInOutLogInfoDetails"), services);
    // This segue starts at the card-swipe screen, which is itself registered only by
    // registerSchoolDayScreens on the next line.
    pushServiced<CSPavoCheckinViewController, CSPavoCheckinLogListViewController>(
        sb, QStringLiteral("segue.checkinLogList"), services);
    // The school-day screens get only the schoolDay member, not the whole CSHomeServices.
    registerSchoolDayScreens(sb, services.schoolDay);
}
