/*
 * Draws a checkable button as a rounded track with a white round knob, scaled to fit the widget
 * while keeping fixed proportions. Only user clicks, including tap, emit valueChanged and run the
 * action. setOn changes the state quietly. Each paint recomputes the geometry from trackRect,
 * greys everything out when the switch is disabled, and adds a dotted ring when it has focus.
 */
#include "pavo/ui/Switch.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // clicked comes only from the user (mouse, key or click()), never from setChecked.
    connect(this, &QAbstractButton::clicked, this, [this](bool on) {
        emit valueChanged(on);
        if (action_) action_();
    });
}

void Switch::setOn(bool on) {
    // Setting the current value again does nothing. setChecked does not emit clicked, so neither
    // valueChanged nor the action fires.
    if (on == isChecked()) return;
    setChecked(on);
    update();
}

void Switch::setOnTintColor(const QColor& color) {
    onTint_ = color;
    update();
}

void Switch::tap() {
    // click() emits clicked, so tap behaves like a real tap. A disabled switch ignores it.
    if (isEnabled()) click();
}

QRectF Switch::trackRect() const {
    // 51 x 31 at full size; smaller widgets keep the proportions.
    const qreal h = qMin<qreal>(height(), width() * 31.0 / 51.0);
    const qreal w = h * 51.0 / 31.0;
    return {(width() - w) / 2.0, (height() - h) / 2.0, w, h};
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = trackRect();
    // A track under 2 px high is not drawn at all.
    if (track.height() < 2) return;
    const qreal radius = track.height() / 2.0;
    const bool on = isChecked();
    QColor fill = on ? onTint_ : QColor(255, 255, 255);
    QColor edge = on ? onTint_ : QColor(229, 229, 234);
    if (!isEnabled()) {
        // Disabling halves the opacity of both the fill and the edge.
        fill.setAlphaF(fill.alphaF() * 0.5);
        edge.setAlphaF(edge.alphaF() * 0.5);
    }
    p.setPen(QPen(edge, 1.5));
    p.setBrush(fill);
    // The rectangle is inset by half of the 1.5 pen width, so the stroke stays inside the track.
    p.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);

    const qreal inset = 2.0;
    const qreal knob = track.height() - 2 * inset;
    // The knob sits at the right end when the switch is on and at the left end when it is off, 2
    // px in from the edge.
    const qreal x = on ? track.right() - inset - knob : track.left() + inset;
    const QRectF knobRect(x, track.top() + inset, knob, knob);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.8));
    p.setBrush(Qt::white);
    p.drawEllipse(knobRect);
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 1.0, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // The focus ring is drawn 1 px outside the track.
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}

}  // namespace ui
