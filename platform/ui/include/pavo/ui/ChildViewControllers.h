// Child screens inside a container screen: the child's view is placed in
// the container's view (filling it) and the child's parent is the
// container, so it finds the container's navigation controller. The
// container keeps the child alive; the appearance calls follow the
// container's own when forwarded with forwardAppearance.
#pragma once

#include "pavo/ui/ViewController.h"

namespace ui {

// Adds `child` under `container` and its view (made now) into `in`, or into
// the container's view when `in` is null.
void addChildViewController(ViewController* container, const ViewControllerPtr& child, QWidget* in = nullptr);
// Takes the child's view out and forgets the container.
void removeFromParentViewController(ViewController* container, const ViewControllerPtr& child);
// Brings the child's view to the front and sizes it to its parent widget.
void bringChildToFront(const ViewControllerPtr& child);

}  // namespace ui
