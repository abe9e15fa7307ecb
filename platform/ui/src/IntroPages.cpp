/*
 * Shows a sequence of pages one at a time over a view, covering it. Each mouse release advances to
 * the next page, and the delegate is told about each page that appears. Pages may be given as
 * names; each is loaded the first time it is painted. The skip button covers the whole widget but
 * is shown only on the last page, or from the start with one page or none, so a click there
 * finishes.
 */
#include "pavo/ui/IntroPages.h"

#include "pavo/ui/Button.h"
#include "pavo/ui/ImageView.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

IntroPages::IntroPages(const std::vector<QPixmap>& pages, QWidget* parent) : IntroPages(pages, {}, parent) {}

IntroPages::IntroPages(const QStringList& imageNames, QWidget* parent)
    : IntroPages(std::vector<QPixmap>(imageNames.size()), imageNames, parent) {}

IntroPages::IntroPages(std::vector<QPixmap> pages, QStringList names, QWidget* parent)
    : QWidget(parent), pages_(std::move(pages)), names_(std::move(names)) {
    setObjectName(QStringLiteral("introPages"));
    skip_ = new Button(this);
    skip_->setObjectName(QStringLiteral("introSkip"));
    connect(skip_, &QAbstractButton::clicked, this, [this] { finish(); });
    // With one page or none, the button is shown from the start.
    skip_->setVisible(pages_.size() <= 1);
}

bool IntroPages::isSkipButtonShown() const {
    return !skip_->isHidden();
}

void IntroPages::showInView(QWidget* view, double animateDuration) {
    Q_UNUSED(animateDuration);
    setParent(view);
    setGeometry(view->rect());
    show();
    raise();
    if (delegate_) delegate_->introPageAppeared(this, current_);
}

void IntroPages::nextPage() {
    if (current_ + 1 >= pageCount()) return;
    ++current_;
    skip_->setVisible(current_ == pageCount() - 1);
    update();
    if (delegate_) delegate_->introPageAppeared(this, current_);
}

void IntroPages::finish() {
    hide();
    // The delegate is cleared before it is told, and deletion is deferred, so this object stays
    // valid inside introDidFinish.
    IntroPagesDelegate* d = delegate_;
    delegate_ = nullptr;
    deleteLater();
    if (d) d->introDidFinish(this);
}

const QPixmap& IntroPages::page(int index) {
    // names_ is empty for pages given as pixmaps. A name is cleared once loaded, so each page is
    // looked up at most once, even when it comes back null.
    if (index < names_.size() && !names_[index].isEmpty()) {
        pages_[index] = ImageResources::named(names_[index]);
        names_[index].clear();
    }
    return pages_[index];
}

void IntroPages::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (background_.alpha() > 0) p.fillRect(rect(), background_);
    if (current_ < 0 || current_ >= pageCount() || page(current_).isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), page(current_));
}

void IntroPages::mouseReleaseEvent(QMouseEvent* event) {
    // A tap stands for the swipe to the next page.
    if (current_ + 1 < pageCount()) nextPage();
    QWidget::mouseReleaseEvent(event);
}

void IntroPages::resizeEvent(QResizeEvent*) {
    // The button spans the whole page, so any click on the last page goes to it.
    skip_->setGeometry(rect());
}

}  // namespace ui
