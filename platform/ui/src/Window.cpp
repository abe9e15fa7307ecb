#include "pavo/ui/Window.h"

#include "pavo/ui/Theme.h"

#include <QPointer>
#include <QResizeEvent>

namespace ui {

namespace {
QPointer<Window>& keyWindowRef() {
    static QPointer<Window> w;
    return w;
}
}  // namespace

Window::Window(QWidget* parent) : QWidget(parent) {
    setFixedSize(Theme::windowSize());
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setFont(Theme::systemFont(15));
    if (!keyWindowRef()) keyWindowRef() = this;
}

Window::~Window() {
    if (root_) {
        if (root_->isViewLoaded()) root_->view()->setParent(nullptr);
    }
    root_.reset();
}

void Window::setRootViewController(ViewControllerPtr controller) {
    if (controller == root_) return;
    // Nothing presented over the old screens stays over the new root.
    dismissPresented();
    ViewControllerPtr old = std::move(root_);
    root_ = controller;
    if (old) {
        old->beginAppearanceTransition(false, false);
        if (old->isViewLoaded()) old->view()->hide();
        old->endAppearanceTransition();
    }
    if (!controller) return;
    // Loading the view may itself replace the root (a start screen that
    // decides at once where to go); the newer root wins.
    QWidget* v = controller->view();
    if (root_ != controller) return;
    // The window turns back (or on) to what the new root can be shown in.
    if (!(controller->supportedInterfaceOrientations() & orientationMask(orientation_)))
        setInterfaceOrientation(controller->preferredInterfaceOrientationForPresentation());
    v->setParent(this);
    v->setGeometry(rect());
    controller->beginAppearanceTransition(true, false);
    v->show();
    v->lower();
    controller->endAppearanceTransition();
}

void Window::makeKeyAndVisible() {
    keyWindowRef() = this;
    show();
}

Window* Window::keyWindow() {
    return keyWindowRef();
}

void Window::addOverlay(QWidget* overlay, ViewController* presenting) {
    overlay->setParent(this);
    overlay->setGeometry(rect());
    std::erase_if(overlays_, [overlay](const QPointer<QWidget>& w) { return !w || w == overlay; });
    overlays_.emplace_back(overlay);
    // Only screens still presenting are kept.
    std::erase_if(presenters_, [presenting](const QPointer<ViewController>& c) {
        return !c || c == presenting || !c->presentedViewController();
    });
    if (presenting) presenters_.emplace_back(presenting);
}

void Window::dismissPresented() {
    // Newest first, so a screen presented by a presented one goes before it.
    const std::vector<QPointer<ViewController>> presenters = std::move(presenters_);
    presenters_.clear();
    for (auto it = presenters.rbegin(); it != presenters.rend(); ++it)
        if (*it && (*it)->presentedViewController()) (*it)->dismissViewControllerAnimated(false);
}

void Window::setInterfaceOrientation(InterfaceOrientation orientation) {
    if (orientation == orientation_) return;
    orientation_ = orientation;
    const QSize portrait = Theme::windowSize();
    const QSize size = orientation == InterfaceOrientation::Portrait ? portrait : portrait.transposed();
    setFixedSize(size);
    layoutContent(QRect(QPoint(), size));
}

void Window::layoutContent(const QRect& bounds) {
    if (root_ && root_->isViewLoaded()) root_->view()->setGeometry(bounds);
    for (const QPointer<QWidget>& overlay : overlays_)
        if (overlay && overlay->parentWidget() == this) overlay->setGeometry(bounds);
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent(rect());
}

}  // namespace ui
