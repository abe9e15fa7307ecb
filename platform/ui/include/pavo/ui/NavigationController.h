// A stack of screens under a navigation bar (tint rgb(0,164,217), white
// 20-point title). Pushing and popping drive the screens' appearance calls;
// transitions are immediate (the animated flag is kept for the callers).
#pragma once

#include "pavo/ui/ViewController.h"

class QLabel;
class QStackedWidget;
class QHBoxLayout;

namespace ui {

class NavigationBar;

class NavigationController : public ViewController {
    Q_OBJECT
public:
    NavigationController();
    explicit NavigationController(ViewControllerPtr root);
    ~NavigationController() override;

    NavigationController* asNavigationController() override { return this; }

    void pushViewController(ViewControllerPtr controller, bool animated);
    // Returns the popped controller, or none when the root is on top.
    ViewControllerPtr popViewControllerAnimated(bool animated);
    // Returns the popped controllers (none when `controller` is not in the stack).
    std::vector<ViewControllerPtr> popToViewController(ViewController* controller, bool animated);
    std::vector<ViewControllerPtr> popToRootViewControllerAnimated(bool animated);
    void setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated);

    const std::vector<ViewControllerPtr>& viewControllers() const { return stack_; }
    ViewControllerPtr topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    ViewControllerPtr visibleViewController() const;

    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    // The bar's title label and back button, for tests and screenshots.
    QString barTitle() const;
    bool isBackButtonShown() const;
    // Taps the bar's back button (standard back item or the custom left item).
    void tapBack();

protected:
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void show(ViewController* from, const ViewControllerPtr& to, bool animated);
    void updateBar();

    std::vector<ViewControllerPtr> stack_;
    QStackedWidget* stackWidget_ = nullptr;
    NavigationBar* bar_ = nullptr;
    bool barHidden_ = false;
    QMetaObject::Connection itemConnection_;
};

}  // namespace ui
