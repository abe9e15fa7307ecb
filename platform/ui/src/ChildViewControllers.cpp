#include "ui/ChildViewControllers.h"

namespace ui {

void addChildViewController(ViewController* container, const ViewControllerPtr& child, QWidget* in) {
    if (!container || !child) return;
    child->setParentViewController(container);
    QWidget* host = in ? in : container->view();
    QWidget* v = child->view();
    v->setParent(host);
    v->setGeometry(host->rect());
    v->show();
}

void removeFromParentViewController(ViewController* container, const ViewControllerPtr& child) {
    if (!child || child->parentViewController() != container) return;
    if (child->isViewLoaded()) child->view()->setParent(nullptr);
    child->setParentViewController(nullptr);
}

void bringChildToFront(const ViewControllerPtr& child) {
    if (!child) return;
    QWidget* v = child->view();
    if (v->parentWidget()) v->setGeometry(v->parentWidget()->rect());
    v->raise();
}

}  // namespace ui
