// The live-video camera list as the home screen reaches it: a stand-in until
// the live-video screens are built; it shows a plain notice and signs in to
// nothing.
#pragma once

#include <appcore/CSAppDelegate.h>
#include <appcore/CSAppServices.h>
#include <appcore/CSPavoAccountRecords.h>
#include <appcore/CSScreenRoles.h>

#include <ui/Storyboard.h>
#include <ui/ViewController.h>

// Stand-in camera list: keeps the member and the trial flag and says that
// live video is not built yet; it does not sign in to the video platform.
class CSCameraListStandIn : public ui::ViewController, public CSCameraListRole {
    Q_OBJECT
public:
    void setVideoMember(std::shared_ptr<CSPavoVideoMember> member) override { videoMember_ = std::move(member); }
    std::shared_ptr<CSPavoVideoMember> videoMember() const { return videoMember_; }
    void setIsTrail(bool trail) override { isTrail_ = trail; }
    bool isTrail() const { return isTrail_; }

protected:
    void loadView() override;

private:
    std::shared_ptr<CSPavoVideoMember> videoMember_;
    bool isTrail_ = false;
};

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
