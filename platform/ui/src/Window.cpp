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

void Window::addOverlay(QWidget* overlay) {
    overlay->setParent(this);
    overlay->setGeometry(rect());
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (root_ && root_->isViewLoaded()) root_->view()->setGeometry(rect());
}

}  // namespace ui
