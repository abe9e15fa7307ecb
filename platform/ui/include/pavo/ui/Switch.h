// An on/off switch: a rounded track with a round knob, the knob on the right
// and the track in the tint colour when on. A tap (or the space key) flips it
// and reports the new state; setOn changes it without reporting, as the
// phone's control does.
#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace ui {

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    // Sets the state without reporting a change.
    void setOn(bool on);
    // The track's colour when on.
    void setOnTintColor(const QColor& color);
    QColor onTintColor() const { return onTint_; }
    // Runs after a tap changed the state (after valueChanged).
    void setValueChangedAction(std::function<void()> action) { action_ = std::move(action); }
    // Taps the switch as the user does (nothing when disabled).
    void tap();

    QSize sizeHint() const override { return {51, 31}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The user flipped the switch; `on` is its new state.
    void valueChanged(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    // The track, centred in the widget at the control's own proportions.
    QRectF trackRect() const;

    QColor onTint_{76, 217, 100};
    std::function<void()> action_;
};

}  // namespace ui
