// Stand-in screens of the shell: the home screen's placeholder.
#pragma once

#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appcore/CSAppServices.h>
#include <pavo/appcore/CSPavoAccountRecords.h>
#include <pavo/appcore/CSScreenRoles.h>

#include <pavo/ui/Storyboard.h>
#include <pavo/ui/ViewController.h>

// Placeholder of the home screen (the first screen of
// "CSMainNavigationController") in builds without the home screens: the
// school of `app`'s session and a button that logs out of it (none: an
// empty page whose button does nothing).
class CSMainPlaceholderViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit CSMainPlaceholderViewController(CSAppDelegate* app = nullptr) : app_(app) {}

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    CSAppDelegate* app_;
};
