/*
 * Draws a small red pill-shaped badge pinned over the top-right corner of a target widget. An
 * event filter on the target moves the badge whenever the target moves or resizes. Setting the
 * text resizes, places and then shows or hides the badge.
 */
#include "pavo/ui/BadgeView.h"

#include "pavo/ui/Theme.h"

#include <QEvent>
#include <QPainter>

namespace ui {

BadgeView::BadgeView(QWidget* target, QPoint offset)
    : QLabel(target ? target->parentWidget() : nullptr), target_(target), offset_(offset) {
    setAlignment(Qt::AlignCenter);
    setFont(Theme::systemFont(11));
    // Clicks pass through to whatever lies beneath the badge.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (target) target->installEventFilter(this);
    hide();
}

void BadgeView::setBadgeText(const QString& text) {
    setText(text);
    place();
    // Empty text hides the badge, and so does a target that is hidden relative to the badge's
    // parent.
    setVisible(!text.isEmpty() && target_ && target_->isVisibleTo(parentWidget()));
    raise();
}

void BadgeView::place() {
    if (!target_) return;
    const QFontMetrics fm(font());
    const int h = 18;
    // Height is fixed at 18 and width is the text advance plus 10, never below 18; a single glyph
    // gives a circle, and text 20 px wide gives a 30x18 pill.
    const int w = std::max(h, fm.horizontalAdvance(text()) + 10);
    const QPoint corner = target_->geometry().topRight();
    // Centred on the target's top-right corner, then shifted by offset_.
    setGeometry(corner.x() - w / 2 + offset_.x(), corner.y() - h / 2 + offset_.y(), w, h);
}

bool BadgeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) place();
    return QLabel::eventFilter(watched, event);
}

void BadgeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(QColor(230, 30, 30));
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A corner radius of half the height makes the ends fully round.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace ui
