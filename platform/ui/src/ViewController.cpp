/*
 * Bar button items, navigation items and view controllers. A controller builds its view on first
 * access through loadView, then calls viewDidLoad, and it deletes that view when it is destroyed.
 * It finds its navigation controller by walking the parent_ chain. Presentation links a presenting
 * and a presented controller one level deep and adds the presented view to the window as an
 * overlay. Appearance callbacks run as begin/end pairs around the view change. A segue is looked
 * up on the storyboard that adopted the controller, prepared with prepareForSegue, and then
 * performed.
 */
#include "pavo/ui/ViewController.h"

#include "pavo/ui/Button.h"

#include "pavo/ui/NavigationController.h"
#include "pavo/ui/Storyboard.h"
#include "pavo/ui/Theme.h"
#include "pavo/ui/Window.h"

#include <pavo/foundation/Log.h>

#include <QPalette>

namespace ui {

BarButtonItem::BarButtonItem(QWidget* customView) : customView_(customView) {}
BarButtonItem::BarButtonItem(const QString& title, std::function<void()> action)
    : title_(title), action_(std::move(action)) {}
BarButtonItem::~BarButtonItem() {
    // The bar parents the custom view while it shows it; an item that goes
    // away takes its view along.
    if (customView_) customView_->deleteLater();
}
QString BarButtonItem::title() const {
    // When the custom view is a Button, the title follows that button's current title.
    if (auto* button = qobject_cast<Button*>(customView_.data())) return button->currentTitle();
    return title_;
}

void BarButtonItem::trigger() const {
    // An action takes precedence over the custom view. A disabled custom button is not clicked.
    if (action_) {
        action_();
    } else if (auto* button = qobject_cast<QAbstractButton*>(customView_.data())) {
        if (button->isEnabled()) button->click();
    }
}

void NavigationItem::setTitle(const QString& title) {
    title_ = title;
    // Each setter emits changed even when the value is unchanged.
    emit changed();
}
void NavigationItem::setLeftBarButtonItem(BarButtonItemPtr item) {
    left_ = std::move(item);
    emit changed();
}
void NavigationItem::setRightBarButtonItem(BarButtonItemPtr item) {
    right_ = std::move(item);
    emit changed();
}
void NavigationItem::setHidesBackButton(bool hides) {
    hidesBackButton_ = hides;
    emit changed();
}

ViewController::ViewController() = default;

ViewController::~ViewController() {
    // Clearing the back link keeps the presented controller from later reaching a destroyed
    // presenter.
    if (presented_) presented_->presenting_ = nullptr;
    delete view_.data();
}

QWidget* ViewController::view() {
    // loading_ prevents re-entry, so a call to view() from inside loadView returns null instead of
    // recursing.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        // If an override of loadView did not set a view, the base class's plain white view is
        // used.
        if (!view_) ViewController::loadView();
        loading_ = false;
        // This runs after loading_ is cleared, so view() called inside viewDidLoad returns the
        // loaded view.
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() {
    auto* v = new QWidget;
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, Qt::white);
    v->setPalette(p);
    setView(v);
}

void ViewController::setView(QWidget* view) {
    // Replacing the view deletes the previous one. Setting the same view again keeps it.
    if (view_ && view_ != view) delete view_.data();
    view_ = view;
    // Every view starts at the theme's window size.
    if (view_) view_->resize(ui::Theme::windowSize());
}

NavigationController* ViewController::navigationController() const {
    // The search starts at the parent, so a navigation controller does not find itself here.
    for (auto* c = parent_; c; c = c->parent_) {
        if (auto* nav = c->asNavigationController()) return nav;
    }
    return nullptr;
}

bool ViewController::performSegueWithIdentifier(const QString& identifier, const Sender& sender) {
    auto board = storyboard();
    // If there is no storyboard, or no segue for this controller's type, the failure is logged and
    // the call returns false.
    std::unique_ptr<Segue> segue = board ? board->segueWithIdentifier(identifier, this) : nullptr;
    if (!segue) {
        pavo::Log::error(QStringLiteral("ui"),
                         QStringLiteral("no segue \"%1\" from %2").arg(identifier, metaObject()->className()));
        return false;
    }
    // prepareForSegue runs before perform, so the destination can be configured before it appears.
    prepareForSegue(*segue, sender);
    segue->perform();
    return true;
}

void ViewController::prepareForSegue(Segue& segue, const Sender& sender) {
    Q_UNUSED(segue);
    Q_UNUSED(sender);
}

void ViewController::presentViewController(ViewControllerPtr controller, bool animated,
                                           std::function<void()> completion) {
    if (!controller) return;
    // Only one controller can be presented at a time. A second request is logged and dropped.
    if (presented_) {
        pavo::Log::warning(QStringLiteral("ui"), QStringLiteral("already presenting a screen; ignored"));
        return;
    }
    Window* window = nullptr;
    // The window holding this controller's view is preferred, and the key window is the fallback.
    if (view_ && view_->window()) window = qobject_cast<Window*>(view_->window());
    if (!window) window = Window::keyWindow();
    presented_ = controller;
    controller->presenting_ = this;
    QWidget* v = controller->view();
    if (window) {
        // If the presented controller does not support the window's current orientation, the
        // window switches to that controller's preferred orientation.
        if (!(controller->supportedInterfaceOrientations() & orientationMask(window->interfaceOrientation())))
            window->setInterfaceOrientation(controller->preferredInterfaceOrientationForPresentation());
        window->addOverlay(v, this);  // laid out before it is told it appears
    }
    // The order is: the presenter will disappear, the presented will appear, the view is shown and
    // raised, then both did-callbacks run.
    beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    v->show();
    v->raise();
    endAppearanceTransition();
    controller->endAppearanceTransition();
    if (completion) completion();
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    // A presented controller that is asked to dismiss passes the request to its presenter.
    if (!presented_ && presenting_) {
        presenting_->dismissViewControllerAnimated(animated, std::move(completion));
        return;
    }
    if (!presented_) return;
    // This reference keeps the dismissed controller alive through the reset below until its
    // callbacks have run.
    ViewControllerPtr gone = presented_;
    gone->beginAppearanceTransition(false, animated);
    beginAppearanceTransition(true, animated);
    if (gone->view_) {
        gone->view_->hide();
        auto* window = qobject_cast<Window*>(gone->view_->window());
        // After hiding, the window returns to this controller's preferred orientation if it does
        // not support the current one.
        if (window && !(supportedInterfaceOrientations() & orientationMask(window->interfaceOrientation())))
            window->setInterfaceOrientation(preferredInterfaceOrientationForPresentation());
    }
    presented_.reset();
    gone->presenting_ = nullptr;
    gone->endAppearanceTransition();
    endAppearanceTransition();
    if (completion) completion();
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    // A request to enter the state it is already in, with no transition running, is ignored. For
    // example, a second will-appear on a visible controller does nothing.
    if (appearing == visible_ && transition_ == 0) return;
    // +1 means appearing, -1 means disappearing and 0 means idle. endAppearanceTransition reads
    // this value.
    transition_ = appearing ? 1 : -1;
    transitionAnimated_ = animated;
    // This makes sure the view is loaded before viewWillAppear or viewWillDisappear runs.
    view();
    if (appearing) viewWillAppear(animated);
    else viewWillDisappear(animated);
}

void ViewController::endAppearanceTransition() {
    // An end with no matching begin is ignored, so each did-callback fires at most once per begin.
    if (transition_ == 0) return;
    bool appearing = transition_ == 1;
    transition_ = 0;
    visible_ = appearing;
    if (appearing) viewDidAppear(transitionAnimated_);
    else viewDidDisappear(transitionAnimated_);
}

}  // namespace ui
