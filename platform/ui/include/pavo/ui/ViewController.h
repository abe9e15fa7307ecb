// A screen: a controller owning a lazily built view, with the life cycle
// loadView -> viewDidLoad (once) and viewWillAppear/viewDidAppear/
// viewWillDisappear/viewDidDisappear (on every show and hide). Containers
// (window, navigation controller, presentation) drive the appearance calls.
//
// Controllers are shared objects: callbacks that must outlive a pop keep a
// strong reference (shared_from_this()).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <functional>
#include <memory>
#include <vector>

namespace ui {

class NavigationController;
class Storyboard;
class Segue;
class ViewController;
using Sender = std::any;
using ViewControllerPtr = std::shared_ptr<ViewController>;

// How the phone is held. The window is portrait-sized; a landscape
// orientation turns it (width and height swapped).
enum class InterfaceOrientation { Portrait, LandscapeLeft, LandscapeRight };
// A set of orientations: the bits of orientationMask().
using InterfaceOrientationMask = unsigned;
constexpr InterfaceOrientationMask orientationMask(InterfaceOrientation o) { return 1u << unsigned(o); }
constexpr InterfaceOrientationMask kLandscapeOrientations =
    orientationMask(InterfaceOrientation::LandscapeLeft) | orientationMask(InterfaceOrientation::LandscapeRight);

// An item of the navigation bar: a custom widget, or a title with an action.
class BarButtonItem {
public:
    explicit BarButtonItem(QWidget* customView);
    BarButtonItem(const QString& title, std::function<void()> action);
    ~BarButtonItem();

    QWidget* customView() const { return customView_; }
    // The title; for a custom button, the title it shows.
    QString title() const;
    // Runs the action; a custom button is clicked.
    void trigger() const;

private:
    QPointer<QWidget> customView_;
    QString title_;
    std::function<void()> action_;
};
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

class NavigationItem : public QObject {
    Q_OBJECT
public:
    QString title() const { return title_; }
    void setTitle(const QString& title);
    BarButtonItemPtr leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(BarButtonItemPtr item);
    BarButtonItemPtr rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(BarButtonItemPtr item);
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides);

signals:
    void changed();

private:
    QString title_;
    BarButtonItemPtr left_;
    BarButtonItemPtr right_;
    bool hidesBackButton_ = false;
};

class ViewController : public QObject, public std::enable_shared_from_this<ViewController> {
    Q_OBJECT
public:
    ViewController();
    ~ViewController() override;

    // Builds the view on first use (loadView, then viewDidLoad once).
    QWidget* view();
    bool isViewLoaded() const { return !view_.isNull(); }

    QString title() const { return navigationItem_.title(); }
    void setTitle(const QString& title) { navigationItem_.setTitle(title); }
    NavigationItem& navigationItem() { return navigationItem_; }

    NavigationController* navigationController() const;
    ViewController* parentViewController() const { return parent_; }
    ViewController* presentingViewController() const { return presenting_; }
    ViewControllerPtr presentedViewController() const { return presented_; }

    // The interface file this controller came from (none for code-made ones).
    std::shared_ptr<Storyboard> storyboard() const { return storyboard_; }
    void setStoryboard(const std::shared_ptr<Storyboard>& storyboard) { storyboard_ = storyboard; }
    QString storyboardIdentifier() const { return storyboardIdentifier_; }
    void setStoryboardIdentifier(const QString& identifier) { storyboardIdentifier_ = identifier; }

    // Looks the segue up in the storyboard, makes the destination, calls
    // prepareForSegue and performs it. Returns false (and logs an error)
    // for an identifier the storyboard does not know from this screen.
    bool performSegueWithIdentifier(const QString& identifier, const Sender& sender = {});
    virtual void prepareForSegue(Segue& segue, const Sender& sender);

    // Shows a controller over the whole window (no modal loop). When the
    // controller does not support the window's orientation, the window turns
    // to the controller's preferred one before the controller appears.
    void presentViewController(ViewControllerPtr controller, bool animated, std::function<void()> completion = {});
    // Dismisses what this controller presented, or this controller when it
    // was presented; the window turns back when the screen underneath does
    // not support the orientation it was left in.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});

    // The orientations this screen can be shown in (portrait by default), and
    // the one it is presented in when the window has to turn.
    virtual InterfaceOrientationMask supportedInterfaceOrientations() const {
        return orientationMask(InterfaceOrientation::Portrait);
    }
    virtual InterfaceOrientation preferredInterfaceOrientationForPresentation() const {
        return InterfaceOrientation::Portrait;
    }

    // Driven by the containers.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    bool isVisible() const { return visible_; }

    // For containers.
    void setParentViewController(ViewController* parent) { parent_ = parent; }
    virtual NavigationController* asNavigationController() { return nullptr; }

protected:
    // Builds the widgets; the default makes an empty white view.
    virtual void loadView();
    void setView(QWidget* view);
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { Q_UNUSED(animated); }
    virtual void viewDidAppear(bool animated) { Q_UNUSED(animated); }
    virtual void viewWillDisappear(bool animated) { Q_UNUSED(animated); }
    virtual void viewDidDisappear(bool animated) { Q_UNUSED(animated); }

private:
    QPointer<QWidget> view_;
    bool loading_ = false;
    NavigationItem navigationItem_;
    ViewController* parent_ = nullptr;
    ViewController* presenting_ = nullptr;
    ViewControllerPtr presented_;
    std::shared_ptr<Storyboard> storyboard_;  // kept alive by its screens
    QString storyboardIdentifier_;
    bool visible_ = false;
    int transition_ = 0;  // 0 none, 1 appearing, -1 disappearing
    bool transitionAnimated_ = false;
};

}  // namespace ui
