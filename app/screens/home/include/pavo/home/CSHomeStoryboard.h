// The home screens' part of the main interface file: their scenes and the
// segues between them. The main table calls this from its registration.
#pragma once

#include "pavo/home/CSHomeServices.h"

#include <pavo/ui/Storyboard.h>

// Scenes: "CSPavoMainViewController", "CSPavoAboutSchoolViewController",
// "CSPavoNewsDetailsViewController", "CSPavoNewsViewController",
// "CSPavoAssignmentViewController", "CSPavoCheckinLogListViewController".
// Segues: from the home screen "segue.newslist", "segue.assignment",
// "segue.aboutschool"; "segue.newsdetails", "segue.assignmentdetails",
// "segue.checkInOutLogInfoDetails" (all push the detail page);
// "segue.checkinLogList" from the card-swipe screen; and the school-day
// screens with `services.schoolDay`. Every screen gets `services`.
void registerHomeScreens(ui::Storyboard& storyboard, const CSHomeServices& services);
// Makes the home screen with `services` (the root of the main navigation).
ui::Storyboard::Factory homeScreenFactory(const CSHomeServices& services);
