/*
 * Draws a twelve-spoke spinner. An 80 ms timer advances step_ and repaints, and the paint pass
 * fades each spoke by its distance from that step; startAnimating and stopAnimating show the
 * widget and start or stop the timer.
 */
#include "pavo/ui/ActivityIndicator.h"

#include <QPainter>
#include <QTimer>

namespace ui {

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent) {
    timer_ = new QTimer(this);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // One step per spoke, so a full turn takes 12 × 80 = 960 ms.
        step_ = (step_ + 1) % 12;
        update();
    });
    resize(sizeHint());
    setVisible(false);
}

void ActivityIndicator::startAnimating() {
    animating_ = true;
    setVisible(true);
    timer_->start();
}

void ActivityIndicator::stopAnimating() {
    animating_ = false;
    timer_->stop();
    if (hidesWhenStopped_) setVisible(false);
}

void ActivityIndicator::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    if (!animating_) setVisible(!hides);
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double r = qMin(width(), height()) / 2.0;
    for (int i = 0; i < 12; ++i) {
        QColor c = color_;
        // Spoke step_ gets alpha 0.15 and spoke step_ - 1 gets 1.0, so the bright end advances 30
        // degrees each tick.
        c.setAlphaF(0.15 + 0.85 * (((i - step_ + 12) % 12) / 11.0));
        p.setPen(QPen(c, qMax(2.0, r / 6), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.rotate(30);
    }
}

}  // namespace ui
