#include "home/CSHomeStoryboard.h"

#include "home/CSPavoAboutSchoolViewController.h"
#include "home/CSPavoAssignmentViewController.h"
#include "home/CSPavoMainViewController.h"
#include "home/CSPavoCheckinLogListViewController.h"
#include "home/CSPavoNewsDetailsViewController.h"
#include "home/CSPavoNewsViewController.h"
#include "home/CSSchoolDayServices.h"

#include <ui/Storyboard.h>

void registerHomeScreens(ui::Storyboard& sb) {
    sb.scene<CSPavoNewsDetailsViewController>(QStringLiteral("CSPavoNewsDetailsViewController"));
    sb.scene<CSPavoNewsViewController>(QStringLiteral("CSPavoNewsViewController"));
    sb.scene<CSPavoAssignmentViewController>(QStringLiteral("CSPavoAssignmentViewController"));
    sb.scene<CSPavoCheckinLogListViewController>(QStringLiteral("CSPavoCheckinLogListViewController"));
    sb.scene<CSPavoMainViewController>(QStringLiteral("CSPavoMainViewController"));
    sb.scene<CSPavoAboutSchoolViewController>(QStringLiteral("CSPavoAboutSchoolViewController"));
    sb.push<CSPavoMainViewController, CSPavoNewsViewController>(QStringLiteral("segue.newslist"));
    sb.push<CSPavoMainViewController, CSPavoAssignmentViewController>(QStringLiteral("segue.assignment"));
    sb.push<CSPavoMainViewController, CSPavoAboutSchoolViewController>(QStringLiteral("segue.aboutschool"));
    sb.push<CSPavoNewsViewController, CSPavoNewsDetailsViewController>(QStringLiteral("segue.newsdetails"));
    sb.push<CSPavoAssignmentViewController, CSPavoNewsDetailsViewController>(QStringLiteral("segue.assignmentdetails"));
    sb.push<CSPavoCheckinLogListViewController, CSPavoNewsDetailsViewController>(
        QStringLiteral("segue.checkInOutLogInfoDetails"));
    registerSchoolDayScreens(sb, schoolDayServicesOfApplication());
}
