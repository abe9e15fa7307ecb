// Shows a screen as a popup in the middle of a window over a dimmed
// background; a tap on the background dismisses it. The dismissal callback
// runs on every dismissal. No modal loop.
#pragma once

#include "pavo/ui/ViewController.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace ui {

class PopupPresenter : public QWidget {
    Q_OBJECT
public:
    static constexpr double kFadeSeconds = 0.3;

    // Lays `content`'s view over `window` (not shown until present()).
    PopupPresenter(QWidget* window, ViewControllerPtr content);
    ~PopupPresenter() override;

    void setDismissHandler(std::function<void()> handler) { onDismiss_ = std::move(handler); }
    void present();
    // Removes the popup (it deletes itself) and runs the dismissal callback once.
    void dismiss();
    ViewControllerPtr content() const { return content_; }

    // The popup on screen, or none (for tests).
    static PopupPresenter* current();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ViewControllerPtr content_;
    std::function<void()> onDismiss_;
    bool dismissed_ = false;
};

}  // namespace ui
