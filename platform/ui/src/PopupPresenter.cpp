/*
 * Dim full-window overlay that hosts a view controller's view, centred, and closes on a click
 * outside it. present and dismiss wrap the visibility change in begin/endAppearanceTransition
 * calls on the content. dismiss runs once, schedules deletion and then calls onDismiss_. current()
 * returns the last presented overlay through a QPointer, which reads null once that widget is
 * destroyed.
 */
#include "pavo/ui/PopupPresenter.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

namespace {
QPointer<PopupPresenter>& currentRef() {
    static QPointer<PopupPresenter> popup;
    return popup;
}
}  // namespace

PopupPresenter::PopupPresenter(QWidget* window, ViewControllerPtr content)
    : QWidget(window), content_(std::move(content)) {
    // The overlay stays hidden until present().
    QWidget::hide();
    if (content_) content_->view()->setParent(this);
}

PopupPresenter::~PopupPresenter() {
    // The view is detached so it is not destroyed along with this widget as one of its children.
    if (content_ && content_->isViewLoaded()) content_->view()->setParent(nullptr);
}

PopupPresenter* PopupPresenter::current() { return currentRef(); }

void PopupPresenter::present() {
    if (parentWidget()) setGeometry(parentWidget()->rect());
    if (content_) content_->beginAppearanceTransition(true, true);
    QWidget::show();
    raise();
    if (content_) {
        content_->view()->show();
        content_->endAppearanceTransition();
    }
    currentRef() = this;
}

void PopupPresenter::dismiss() {
    // dismissed_ lets the body run only once.
    if (dismissed_) return;
    dismissed_ = true;
    if (content_) content_->beginAppearanceTransition(false, true);
    QWidget::hide();
    if (content_) content_->endAppearanceTransition();
    if (currentRef() == this) currentRef() = nullptr;
    auto handler = std::move(onDismiss_);
    deleteLater();
    if (handler) handler();
}

void PopupPresenter::resizeEvent(QResizeEvent*) {
    if (!content_ || !content_->isViewLoaded()) return;
    QWidget* v = content_->view();
    // A 400x800 overlay with a 500x300 size hint gives 380x300; an invalid hint gives a fixed
    // 300x260.
    const QSize size = v->sizeHint().isValid() ? v->sizeHint().boundedTo(this->size() - QSize(20, 20)) : QSize(300, 260);
    v->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void PopupPresenter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // This paints black at alpha 110 of 255 over the whole window behind the content.
    p.fillRect(rect(), QColor(0, 0, 0, 110));
}

void PopupPresenter::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Clicks inside the content view leave the overlay open.
    if (content_ && content_->isViewLoaded() && content_->view()->geometry().contains(event->position().toPoint())) return;
    dismiss();
}

}  // namespace ui
