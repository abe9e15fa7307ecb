/*
 * Overlay covering a window that draws a rounded box holding an optional spinner, a title and
 * details text. Each setter ends in relayout, which measures the visible parts, sizes and centres
 * the box, and places the children inside it. It also stores the box in the boxRect property that
 * paintEvent fills. The spinner runs only in Indeterminate mode while shown_ is set. The event
 * filter keeps the overlay sized to the window, and a delayed hide is queued on the main run loop,
 * which the destructor cancels.
 */
#include "pavo/ui/ProgressHud.h"

#include "pavo/ui/ActivityIndicator.h"
#include "pavo/ui/Theme.h"

#include <pavo/foundation/RunLoop.h>

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace ui {

ProgressHud::ProgressHud(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("hud"));
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("hudLabel"));
    label_->setFont(Theme::systemFont(16, true));
    details_ = new QLabel(this);
    details_->setObjectName(QStringLiteral("hudDetails"));
    details_->setFont(Theme::systemFont(12, true));
    for (QLabel* l : {label_, details_}) {
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        l->setPalette(p);
    }
    spinner_ = new ActivityIndicator(this);
    spinner_->setHidesWhenStopped(true);
    if (window) {
        setGeometry(window->rect());
        // Through this filter, resizes of the window reach eventFilter and resize the overlay.
        window->installEventFilter(this);
    }
    QWidget::hide();
}

ProgressHud::~ProgressHud() {
    // This drops any delayed hide queued by hide(animated, afterDelay), whose lambda captures
    // this.
    pavo::RunLoop::main().cancelPerforms(this);
}

void ProgressHud::setMode(Mode mode) {
    mode_ = mode;
    relayout();
}

QString ProgressHud::labelText() const { return label_->text(); }
void ProgressHud::setLabelText(const QString& text) {
    label_->setText(text);
    relayout();
}
QString ProgressHud::detailsLabelText() const { return details_->text(); }
void ProgressHud::setDetailsLabelText(const QString& text) {
    details_->setText(text);
    relayout();
}

void ProgressHud::show(bool animated) {
    Q_UNUSED(animated);
    shown_ = true;
    // The overlay is fitted to its parent again on every show.
    if (parentWidget()) setGeometry(parentWidget()->rect());
    relayout();
    QWidget::show();
    raise();
}

void ProgressHud::hide(bool animated) {
    Q_UNUSED(animated);
    shown_ = false;
    spinner_->stopAnimating();
    QWidget::hide();
}

void ProgressHud::hide(bool animated, double afterDelay) {
    // The queued lambda captures this; the destructor's cancelPerforms covers the case of the HUD
    // going away first.
    pavo::RunLoop::main().performAfterDelay(afterDelay, this, [this, animated] { hide(animated); });
}

void ProgressHud::relayout() {
    // Text wraps at the width minus 80, but never below 100 pixels, even in narrow windows.
    const int maxWidth = qMax(100, width() - 80);
    label_->setVisible(!label_->text().isEmpty());
    details_->setVisible(!details_->text().isEmpty());
    const bool spin = mode_ == Mode::Indeterminate;
    if (spin && shown_) spinner_->startAnimating();
    else spinner_->stopAnimating();
    int w = 0, h = 0;
    auto measure = [&](QLabel* l) {
        if (l->isHidden()) return QSize();
        QSize s = l->sizeHint();
        // Text wider than maxWidth is wrapped, and its height comes from heightForWidth at that
        // width.
        if (s.width() > maxWidth) s = QSize(maxWidth, l->heightForWidth(maxWidth));
        return s;
    };
    QSize ls = measure(label_), ds = measure(details_);
    QSize ss = spin ? spinner_->sizeHint() : QSize();
    w = qMax(qMax(ls.width(), ds.width()), ss.width());
    // An 8-pixel gap follows the spinner and the label when present; none follows the details.
    h = ss.height() + ls.height() + ds.height() + 8 * ((ss.isValid() ? 1 : 0) + (ls.isValid() ? 1 : 0));
    // With 20 pixels of padding on each side and no spinner, a 120x20 label alone gives w =
    // max(160, 60) = 160 and h = max(20 + 8 + 40, 40) = 68.
    w = qMax(w + 40, spin ? 100 : 60);
    h = qMax(h + 40, spin ? 100 : 40);
    QRect box((width() - w) / 2, (height() - h) / 2, w, h);
    int y = box.top() + 20;
    if (spin) {
        spinner_->setGeometry(box.center().x() - ss.width() / 2, y, ss.width(), ss.height());
        y += ss.height() + 8;
    }
    if (ls.isValid()) {
        label_->setGeometry(box.left() + 20, y, w - 40, ls.height());
        y += ls.height() + 8;
    }
    if (ds.isValid()) details_->setGeometry(box.left() + 20, y, w - 40, ds.height());
    // paintEvent reads the box back from this property.
    setProperty("boxRect", box);
    update();
}

void ProgressHud::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(property("boxRect").toRect(), 10, 10);
    p.fillPath(path, boxColor_);
}

bool ProgressHud::eventFilter(QObject* watched, QEvent* event) {
    // Only the parent's resizes are handled; every event is still passed on.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ui
