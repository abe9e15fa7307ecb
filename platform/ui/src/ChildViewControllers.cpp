/*
 * Attaches child view controllers to a container and detaches them. Adding sets the parent link,
 * moves the child's view into a host widget and keeps it sized to that host through a resize
 * filter. Removing unparents the view and clears the parent link.
 */
#include "pavo/ui/ChildViewControllers.h"

#include <QEvent>
#include <QPointer>

namespace ui {

namespace {

// Keeps a child's view the size of the widget it lives in.
class FollowSize : public QObject {
public:
    // The follower is a child of the host, so it is destroyed along with the host.
    FollowSize(QWidget* host, QWidget* child) : QObject(host), child_(child) { host->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Resizes only while the child still sits in the watched host; the QPointer goes null once
        // the child is deleted.
        if (event->type() == QEvent::Resize && child_ && child_->parentWidget() == watched)
            child_->setGeometry(static_cast<QWidget*>(watched)->rect());
        // Never consumes the event, so the host still handles its own resize.
        return false;
    }

private:
    QPointer<QWidget> child_;
};

}  // namespace

void addChildViewController(ViewController* container, const ViewControllerPtr& child, QWidget* in) {
    if (!container || !child) return;
    child->setParentViewController(container);
    // A null host falls back to the container's own view.
    QWidget* host = in ? in : container->view();
    QWidget* v = child->view();
    v->setParent(host);
    v->setGeometry(host->rect());
    // Each call creates another follower owned by the host.
    new FollowSize(host, v);
    v->show();
}

void removeFromParentViewController(ViewController* container, const ViewControllerPtr& child) {
    // Ignored unless the child belongs to this container.
    if (!child || child->parentViewController() != container) return;
    // isViewLoaded is checked first, so view() is called only on a child whose view is already
    // loaded.
    if (child->isViewLoaded()) child->view()->setParent(nullptr);
    child->setParentViewController(nullptr);
}

void bringChildToFront(const ViewControllerPtr& child) {
    if (!child) return;
    QWidget* v = child->view();
    // Refits the view to its parent before raising it.
    if (v->parentWidget()) v->setGeometry(v->parentWidget()->rect());
    v->raise();
}

}  // namespace ui
