// The home screens' part of the main interface file: their scenes and the
// segues between them. The main table calls this from its registration.
#pragma once

namespace ui {
class Storyboard;
}

// Scenes: "CSPavoMainViewController", "CSPavoAboutSchoolViewController",
// "CSPavoNewsDetailsViewController", "CSPavoNewsViewController",
// "CSPavoAssignmentViewController", "CSPavoCheckinLogListViewController".
// Segues: from the home screen "segue.newslist", "segue.assignment",
// "segue.aboutschool"; "segue.newsdetails", "segue.assignmentdetails",
// "segue.checkInOutLogInfoDetails" (all push the detail page).
void registerHomeScreens(ui::Storyboard& storyboard);
