/*
 * Implements a push button whose title, title colour, face colour, background image and foreground
 * image are each looked up per state. When the current state has no entry, the Normal entry is
 * used instead. currentState derives the state from the enabled, pressed and selected flags, and
 * paintEvent draws face colour, stretched background, centred image and title in that order. A
 * Highlighted state without its own entry is drawn by darkening the Normal look.
 */
#include "pavo/ui/Button.h"

#include "pavo/ui/ImageView.h"
#include "pavo/ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {

// Nine-slice drawing: corners keep their source size, edges stretch along one axis and the centre
// stretches both ways. For example, a 30x30 image with caps of 10 drawn into 100x40 maps the 10x10
// centre onto 80x20. Pieces with a non-positive size are skipped, so a target smaller than the
// caps loses its middle.
void drawStretchable(QPainter& painter, const QRect& target, const QPixmap& image, QMargins caps) {
    if (image.isNull()) return;
    // Without caps, the whole image is simply scaled to the target.
    if (caps.isNull()) {
        painter.drawPixmap(target, image);
        return;
    }
    const QRect src = image.rect();
    const int l = caps.left(), t = caps.top(), r = caps.right(), b = caps.bottom();
    const int sw = src.width(), sh = src.height();
    const int tw = target.width(), th = target.height();
    auto piece = [&](int sx, int sy, int sW, int sH, int tx, int ty, int tW, int tH) {
        if (sW <= 0 || sH <= 0 || tW <= 0 || tH <= 0) return;
        painter.drawPixmap(QRect(target.x() + tx, target.y() + ty, tW, tH), image, QRect(sx, sy, sW, sH));
    };
    const int cw = sw - l - r, ch = sh - t - b, mw = tw - l - r, mh = th - t - b;
    piece(0, 0, l, t, 0, 0, l, t);
    piece(l, 0, cw, t, l, 0, mw, t);
    piece(sw - r, 0, r, t, tw - r, 0, r, t);
    piece(0, t, l, ch, 0, t, l, mh);
    piece(l, t, cw, ch, l, t, mw, mh);
    piece(sw - r, t, r, ch, tw - r, t, r, mh);
    piece(0, sh - b, l, b, 0, th - b, l, b);
    piece(l, sh - b, cw, b, l, th - b, mw, b);
    piece(sw - r, sh - b, r, b, tw - r, th - b, r, b);
}

Button::Button(QWidget* parent) : QAbstractButton(parent) {
    setFont(Theme::systemFont(15));
    setCursor(Qt::PointingHandCursor);
}

Button::Button(const QString& title, QWidget* parent) : Button(parent) {
    setTitle(title);
}

void Button::setTitle(const QString& title, State state) {
    // A null title removes the entry so the state falls back to Normal; an empty non-null string
    // is stored and shows no title.
    if (title.isNull()) titles_.remove(state);
    else titles_.insert(state, title);
    refreshText();
}

QString Button::titleForState(State state) const {
    if (titles_.contains(state)) return titles_.value(state);
    return titles_.value(Normal);
}

Button::State Button::currentState() const {
    // Disabled outranks pressed, which outranks selected.
    if (!isEnabled()) return Disabled;
    if (isDown()) return Highlighted;
    if (selected_) return Selected;
    return Normal;
}

QString Button::currentTitle() const {
    return titleForState(currentState());
}

void Button::setTitleColor(const QColor& color, State state) {
    colors_.insert(state, color);
    update();
}

QColor Button::titleColorForState(State state) const {
    if (colors_.contains(state)) return colors_.value(state);
    // With no Normal colour set, white is used. Disabled without its own colour takes the Normal
    // colour with its alpha scaled by 0.6, so opaque becomes 0.6.
    QColor c = colors_.value(Normal, Qt::white);
    if (state == Disabled && !colors_.contains(Disabled)) c.setAlphaF(c.alphaF() * 0.6);
    return c;
}

void Button::setBackgroundImage(const QPixmap& image, State state, QMargins caps) {
    backgrounds_.insert(state, Background{image, caps});
    imageNames_.remove(state);
    update();
}

void Button::setBackgroundImageNamed(const QString& name, State state, QMargins caps) {
    setBackgroundImage(ImageResources::named(name), state, caps);
    // Inserted after the call, because setBackgroundImage erases any name recorded for this state.
    imageNames_.insert(state, name);
}

void Button::setImage(const QPixmap& image, State state) {
    images_.insert(state, image);
    update();
}

void Button::setBackgroundColor(const QColor& color, State state) {
    // An invalid colour removes the entry, so the state falls back to the Normal face.
    if (color.isValid()) faces_.insert(state, color);
    else faces_.remove(state);
    update();
}

QColor Button::backgroundColorForState(State state) const {
    return faces_.contains(state) ? faces_.value(state) : faces_.value(Normal);
}

void Button::setCornerRadius(qreal radius) {
    // Negative radii are clamped to 0.
    radius_ = qMax<qreal>(0, radius);
    update();
}

void Button::setSelected(bool selected) {
    selected_ = selected;
    refreshText();
}

void Button::tap() {
    if (!isEnabled()) return;
    click();
}

QSize Button::sizeHint() const {
    QFontMetrics fm(font());
    // Width is the title advance plus 16; height is the font height plus 12, but at least 30.
    QSize s(fm.horizontalAdvance(currentTitle()) + 16, qMax(fm.height() + 12, 30));
    const auto bg = backgrounds_.value(Normal);
    // With a background image and no title, the image size replaces the text size; a foreground
    // image can then only enlarge the result.
    if (!bg.image.isNull() && currentTitle().isEmpty()) s = bg.image.size();
    const QPixmap img = images_.value(Normal);
    if (!img.isNull()) s = s.expandedTo(img.size());
    return s;
}

void Button::sizeToFit() {
    resize(sizeHint());
}

void Button::refreshText() {
    const QString t = currentTitle();
    if (text() != t) setText(t);
    update();
}

void Button::changeEvent(QEvent* event) {
    // Enabling or disabling changes the current state, so the shown title may change with it.
    if (event->type() == QEvent::EnabledChange) refreshText();
    QAbstractButton::changeEvent(event);
}

void Button::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const State s = currentState();
    if (QColor face = backgroundColorForState(s); face.isValid()) {
        // A Highlighted state with no face of its own uses the Normal face darkened to 120 %.
        if (s == Highlighted && !faces_.contains(Highlighted)) face = face.darker(120);
        // The radius is capped at half the shorter side so the rounded corners never overlap.
        const qreal r = qMin(radius_, qMin(width(), height()) / 2.0);
        p.setRenderHint(QPainter::Antialiasing, r > 0);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), r, r);
        p.fillPath(path, face);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    Background bg = backgrounds_.contains(s) ? backgrounds_.value(s) : backgrounds_.value(Normal);
    drawStretchable(p, rect(), bg.image, bg.caps);
    // A fallback background in the Highlighted state gets a translucent black overlay instead of a
    // separate pressed image.
    if (!backgrounds_.contains(s) && s == Highlighted && !bg.image.isNull()) p.fillRect(rect(), QColor(0, 0, 0, 50));
    QPixmap img = images_.contains(s) ? images_.value(s) : images_.value(Normal);
    if (!img.isNull()) {
        // The image is scaled to fit the button while keeping its aspect ratio, which may enlarge
        // it, and is then centred.
        QSize sz = img.size().scaled(size(), Qt::KeepAspectRatio);
        p.drawPixmap(QRect(QPoint((width() - sz.width()) / 2, (height() - sz.height()) / 2), sz), img);
    }
    const QString title = currentTitle();
    if (!title.isEmpty()) {
        QColor c = titleColorForState(s);
        // Without a Highlighted title colour, the state's colour is darkened to 130 % while
        // pressed.
        if (s == Highlighted && !colors_.contains(Highlighted)) c = c.darker(130);
        p.setPen(c);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, title);
    }
    // Keep Qt's text() equal to what is shown (the disabled title included).
    if (text() != title) const_cast<Button*>(this)->setText(title);
}

}  // namespace ui
