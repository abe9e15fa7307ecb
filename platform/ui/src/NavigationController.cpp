/*
 * Keeps a stack of view controllers and shows the top one in a stacked widget under a custom
 * navigation bar. Push, pop and replace change stack_ first and then call show, which swaps the
 * visible page, removes the outgoing page and, only while the controller is visible, wraps the
 * swap in appearance transitions. updateBar rebuilds the bar from the top controller's navigation
 * item and stays connected to that item's changed signal, so later edits to it redraw the bar.
 * Before loadView runs, stack changes only update bookkeeping; loadView then adds the top page.
 */
#include "pavo/ui/NavigationController.h"

#include "pavo/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

// The bar: tinted background, white title in the middle, the back button or
// the left item on the left, the right item on the right.
class NavigationBar : public QWidget {
public:
    explicit NavigationBar(QWidget* parent) : QWidget(parent) {
        setFixedHeight(Theme::navigationBarHeight());
        title_ = new QLabel(this);
        title_->setObjectName(QStringLiteral("navigationTitle"));
        title_->setAlignment(Qt::AlignCenter);
        title_->setFont(Theme::barTitleFont());
        QPalette p = title_->palette();
        p.setColor(QPalette::WindowText, Theme::barTitleColor());
        title_->setPalette(p);
        back_ = new QToolButton(this);
        back_->setObjectName(QStringLiteral("navigationBack"));
        back_->setAutoRaise(true);
        back_->setFont(Theme::systemFont(16));
        back_->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; background: transparent; }"));
        left_ = new QWidget(this);
        right_ = new QWidget(this);
        new QHBoxLayout(left_);
        new QHBoxLayout(right_);
        left_->layout()->setContentsMargins(0, 0, 0, 0);
        right_->layout()->setContentsMargins(0, 0, 0, 0);
    }

    // An empty back title falls back to a default label; a left item takes the back button's
    // place, so the back button shows only without one.
    void setContent(const QString& title, const QString& backTitle, bool showBack, QWidget* left, QWidget* right) {
        title_->setText(title);
        back_->setText(QStringLiteral("‹ ") + (backTitle.isEmpty() ? QStringLiteral("返回") : backTitle));
        back_->setVisible(showBack && !left);
        place(left_, left);
        place(right_, right);
        relayout();
    }
    QLabel* title_;
    QToolButton* back_;
    QWidget* left_;
    QWidget* right_;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::barTintColor());
    }
    void resizeEvent(QResizeEvent*) override { relayout(); }

private:
    // Empties the holder, hiding and unparenting each old widget except the one being placed
    // again, so a widget that stays in the bar is not hidden; the holder is hidden when there is
    // nothing to show.
    static void place(QWidget* holder, QWidget* item) {
        auto* layout = holder->layout();
        while (layout->count() > 0) {
            QLayoutItem* it = layout->takeAt(0);
            if (it->widget() && it->widget() != item) {
                it->widget()->hide();
                // The old widgets are not deleted here; they only leave the bar.
                it->widget()->setParent(nullptr);
            }
            delete it;
        }
        if (item) {
            layout->addWidget(item);
            item->show();
        }
        holder->setVisible(item != nullptr);
    }
    void relayout() {
        const int h = height();
        back_->adjustSize();
        // The back button is kept at most 100 px wide.
        back_->setGeometry(4, 0, qMin(back_->sizeHint().width(), 100), h);
        left_->adjustSize();
        right_->adjustSize();
        left_->move(8, (h - left_->height()) / 2);
        right_->move(width() - right_->width() - 8, (h - right_->height()) / 2);
        // The title is centred in the width minus 90 px at each end, clear of the side items; at
        // 375 wide it spans x 90 to 285.
        title_->setGeometry(90, 0, width() - 180, h);
    }
};

NavigationController::NavigationController() = default;

NavigationController::NavigationController(ViewControllerPtr root) {
    if (root) {
        // The root is attached to this controller as soon as it is given.
        root->setParentViewController(this);
        stack_.push_back(std::move(root));
    }
}

NavigationController::~NavigationController() {
    // Detaches every controller in the stack so none still refers to this one after it is gone.
    for (auto& c : stack_) c->setParentViewController(nullptr);
}

void NavigationController::loadView() {
    auto* v = new QWidget;
    auto* layout = new QVBoxLayout(v);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bar_ = new NavigationBar(v);
    stackWidget_ = new QStackedWidget(v);
    layout->addWidget(bar_);
    layout->addWidget(stackWidget_, 1);
    // The back button goes through tapBack, so a custom left item can handle the tap instead of a
    // pop.
    QObject::connect(bar_->back_, &QToolButton::clicked, this, [this] { tapBack(); });
    setView(v);
    // Applies a hidden state that was set before the view existed.
    bar_->setVisible(!barHidden_);
    // Only the top page is added here; the others are added when show first needs them.
    if (auto top = topViewController()) {
        stackWidget_->addWidget(top->view());
        stackWidget_->setCurrentWidget(top->view());
    }
    updateBar();
}

ViewControllerPtr NavigationController::visibleViewController() const {
    auto top = topViewController();
    // A controller presented over the top one counts as the visible one.
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

void NavigationController::show(ViewController* from, const ViewControllerPtr& to, bool animated) {
    if (!isViewLoaded()) {
        // With no view loaded there are no pages to swap; only the bar state is refreshed.
        updateBar();
        return;
    }
    // Appearance transitions are sent only while this controller is on screen, so off-screen stack
    // changes send none.
    const bool live = isVisible();
    // Order: the outgoing controller begins disappearing, the incoming page is added and begins
    // appearing, the page switches, the old page is removed, the bar updates, and only then do
    // both transitions end.
    if (live && from) from->beginAppearanceTransition(false, animated);
    if (to) {
        QWidget* v = to->view();
        if (stackWidget_->indexOf(v) < 0) stackWidget_->addWidget(v);
        if (live) to->beginAppearanceTransition(true, animated);
        stackWidget_->setCurrentWidget(v);
    }
    // The old page is removed unless it is the same view as the new one, so the stacked widget
    // holds only the pages in use.
    if (from && from->isViewLoaded() && (!to || from->view() != to->view())) stackWidget_->removeWidget(from->view());
    updateBar();
    if (live && from) from->endAppearanceTransition();
    if (live && to) to->endAppearanceTransition();
}

void NavigationController::pushViewController(ViewControllerPtr controller, bool animated) {
    if (!controller) return;
    ViewControllerPtr from = topViewController();
    controller->setParentViewController(this);
    // A pushed controller without a storyboard takes the one of the controller below it.
    if (!controller->storyboard() && from) controller->setStoryboard(from->storyboard());
    stack_.push_back(controller);
    show(from.get(), controller, animated);
}

ViewControllerPtr NavigationController::popViewControllerAnimated(bool animated) {
    // The root is never popped; a stack of one or none returns null.
    if (stack_.size() <= 1) return nullptr;
    ViewControllerPtr gone = stack_.back();
    stack_.pop_back();
    show(gone.get(), topViewController(), animated);
    // Detached only after show, so its disappearance runs while it is still a child.
    gone->setParentViewController(nullptr);
    return gone;
}

std::vector<ViewControllerPtr> NavigationController::popToViewController(ViewController* controller, bool animated) {
    std::vector<ViewControllerPtr> popped;
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](const ViewControllerPtr& c) { return c.get() == controller; });
    // Returns nothing when the target is not in the stack or is already on top: with [A, B, C, D],
    // popping to B returns [C, D].
    if (it == stack_.end() || it + 1 == stack_.end()) return popped;
    ViewControllerPtr from = stack_.back();
    popped.assign(it + 1, stack_.end());
    stack_.erase(it + 1, stack_.end());
    // Screens between the top and the target never appear again.
    for (auto& c : popped) {
        // Pages between the target and the top are removed directly; the old top leaves through
        // show so it gets its transitions.
        if (c != from && c->isViewLoaded() && stackWidget_) stackWidget_->removeWidget(c->view());
    }
    show(from.get(), topViewController(), animated);
    for (auto& c : popped) c->setParentViewController(nullptr);
    return popped;
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated) {
    ViewControllerPtr from = topViewController();
    for (auto& c : stack_) {
        // Old pages other than the current top are removed now; the old top is left to show, which
        // removes it unless it is also the new top.
        if (c != from && c->isViewLoaded() && stackWidget_) stackWidget_->removeWidget(c->view());
        c->setParentViewController(nullptr);
    }
    stack_ = std::move(controllers);
    for (auto& c : stack_) c->setParentViewController(this);
    show(from.get(), topViewController(), animated);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    // The change is never animated; the stored flag lets loadView apply it later.
    Q_UNUSED(animated);
    barHidden_ = hidden;
    if (bar_) bar_->setVisible(!hidden);
}

QString NavigationController::barTitle() const {
    return bar_ ? bar_->title_->text() : QString();
}

bool NavigationController::isBackButtonShown() const {
    // Uses isHidden rather than isVisible, so the answer holds even while the bar is not on
    // screen.
    return bar_ && !bar_->back_->isHidden();
}

void NavigationController::tapBack() {
    auto top = topViewController();
    // A left item takes over the back tap: its custom button is clicked, or the item itself is
    // triggered, and nothing is popped.
    if (top && top->navigationItem().leftBarButtonItem()) {
        auto item = top->navigationItem().leftBarButtonItem();
        if (auto* b = qobject_cast<QAbstractButton*>(item->customView())) b->click();
        else item->trigger();
        return;
    }
    popViewControllerAnimated(true);
}

void NavigationController::updateBar() {
    if (!bar_) return;
    // Drops the link to the previous top's item first, so only the current top's item can redraw
    // the bar.
    QObject::disconnect(itemConnection_);
    auto top = topViewController();
    if (!top) {
        bar_->setContent(QString(), QString(), false, nullptr, nullptr);
        return;
    }
    NavigationItem& item = top->navigationItem();
    itemConnection_ = QObject::connect(&item, &NavigationItem::changed, this, [this] { updateBar(); });
    QString backTitle;
    // The back title is the title of the controller below the top, not that controller's
    // navigation item title.
    if (stack_.size() > 1) backTitle = stack_[stack_.size() - 2]->title();
    QWidget* left = item.leftBarButtonItem() ? item.leftBarButtonItem()->customView() : nullptr;
    QWidget* right = item.rightBarButtonItem() ? item.rightBarButtonItem()->customView() : nullptr;
    // The back button is offered only with something to go back to and when the item does not hide
    // it.
    bar_->setContent(item.title(), backTitle, stack_.size() > 1 && !item.hidesBackButton(), left, right);
}

void NavigationController::viewWillAppear(bool animated) {
    // Appearance calls are forwarded only to the top controller.
    if (auto top = topViewController()) top->beginAppearanceTransition(true, animated);
}
void NavigationController::viewDidAppear(bool) {
    if (auto top = topViewController()) top->endAppearanceTransition();
}
void NavigationController::viewWillDisappear(bool animated) {
    if (auto top = topViewController()) top->beginAppearanceTransition(false, animated);
}
void NavigationController::viewDidDisappear(bool) {
    if (auto top = topViewController()) top->endAppearanceTransition();
}

}  // namespace ui
