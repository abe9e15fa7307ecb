// Stand-in screens of the shell: the home screen's placeholder.
#pragma once

#include <appcore/CSAppDelegate.h>
#include <appcore/CSAppServices.h>
#include <appcore/CSPavoAccountRecords.h>
#include <appcore/CSScreenRoles.h>

#include <ui/Storyboard.h>
#include <ui/ViewController.h>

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
