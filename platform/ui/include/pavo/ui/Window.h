// The application's one window: a phone-sized (375x667) widget whose whole
// content is the root screen. Replacing the root replaces the whole stack.
#pragma once

#include "pavo/ui/ViewController.h"

#include <QWidget>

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
    void addOverlay(QWidget* overlay);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ViewControllerPtr root_;
};

}  // namespace ui
