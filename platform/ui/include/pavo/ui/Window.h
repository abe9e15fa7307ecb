// The application's one window: a phone-sized (375x667) widget whose whole
// content is the root screen. Replacing the root replaces the whole stack:
// the screens presented over the old root are dismissed (the newest first),
// and the window turns to an orientation the new root supports.
// Turned to a landscape orientation it is 667x375, and the root screen and
// the presented screens are laid out again to fill it.
#pragma once

#include "pavo/ui/ViewController.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace ui {

class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    ViewControllerPtr rootViewController() const { return root_; }
    void setRootViewController(ViewControllerPtr controller);

    // Shows the window and makes it the key window.
    void makeKeyAndVisible();
    static Window* keyWindow();

    // Presented screens are laid over the root; these keep them sized.
    // `presenting` is the screen that presented it, asked to dismiss it
    // when the root is replaced.
    void addOverlay(QWidget* overlay, ViewController* presenting = nullptr);

    InterfaceOrientation interfaceOrientation() const { return orientation_; }
    void setInterfaceOrientation(InterfaceOrientation orientation);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContent(const QRect& bounds);
    void dismissPresented();

    ViewControllerPtr root_;
    std::vector<QPointer<QWidget>> overlays_;
    std::vector<QPointer<ViewController>> presenters_;  // oldest first
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
};

}  // namespace ui
