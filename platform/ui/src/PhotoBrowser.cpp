/*
 * Full-window photo viewer that keeps one ImageView page per photo in a stacked widget, with an "n
 * / total" label above, shown over a host window. setCurrentIndex is the one paging path: it
 * clamps the index, fills the page and its neighbours through loadPage on first visit, and updates
 * the label. Mouse release tells a swipe from a tap, arrow keys page, and Escape or a tap
 * dismisses. A long-press recognizer hands the current index to longPress_. A file-local pointer
 * remembers the browser last shown for current(); show sets it, and dismiss or the destructor
 * clears it.
 */
#include "pavo/ui/PhotoBrowser.h"

#include "pavo/ui/GestureRecognizer.h"
#include "pavo/ui/ImageView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>

namespace ui {

namespace {

// This is a function-local static, created on first use and shared by every PhotoBrowser.
PhotoBrowser*& currentRef() {
    static PhotoBrowser* current = nullptr;
    return current;
}

// A horizontal drag longer than this pages.
constexpr int kSwipeDistance = 40;

}  // namespace

PhotoBrowser::PhotoBrowser(QList<BrowserPhoto> photos, int currentIndex) : photos_(std::move(photos)) {
    setObjectName(QStringLiteral("photoBrowser"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#photoBrowser { background: black; }"));
    setFocusPolicy(Qt::StrongFocus);
    pages_ = new QStackedWidget(this);
    // Pages ignore the mouse, so presses and releases reach the browser itself for swipe and tap
    // handling.
    pages_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Pages start empty; loadPage fills them only when they or a neighbour become current.
    for (int i = 0; i < photos_.size(); ++i) {
        auto* page = new ImageView(pages_);
        page->setContentMode(ImageView::ContentMode::AspectFit);
        pages_->addWidget(page);
    }
    indexLabel_ = new QLabel(this);
    indexLabel_->setObjectName(QStringLiteral("indexLabel"));
    indexLabel_->setAlignment(Qt::AlignCenter);
    indexLabel_->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
    indexLabel_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    longPressRecognizer_ = new LongPressGestureRecognizer([this](GestureRecognizer* recognizer) {
        // The callback acts only when the press begins and only with photos present, since
        // current_ names no photo in an empty list.
        if (recognizer->state() == GestureRecognizer::State::Began && longPress_ && !photos_.isEmpty())
            longPress_(current_);
    });
    longPressRecognizer_->attachTo(this);
    current_ = -1;
    setCurrentIndex(currentIndex);
}

PhotoBrowser::~PhotoBrowser() {
    if (currentRef() == this) currentRef() = nullptr;
}

PhotoBrowser* PhotoBrowser::current() { return currentRef(); }

void PhotoBrowser::setCurrentIndex(int index) {
    // With no photos, current_ becomes 0 and the label is blank; showNextPhoto then refuses
    // because 0 + 1 >= 0.
    if (photos_.isEmpty()) {
        current_ = 0;
        indexLabel_->setText(QString());
        return;
    }
    // With 3 photos, index 7 becomes 2 and index -1 becomes 0.
    index = std::clamp(index, 0, static_cast<int>(photos_.size()) - 1);
    current_ = index;
    loadPage(index);
    // Neighbours are loaded ahead so a swipe shows a picture at once.
    if (index > 0) loadPage(index - 1);
    if (index + 1 < photos_.size()) loadPage(index + 1);
    pages_->setCurrentIndex(index);
    indexLabel_->setText(indexText());
}

bool PhotoBrowser::showNextPhoto() {
    if (current_ + 1 >= photos_.size()) return false;
    setCurrentIndex(current_ + 1);
    return true;
}

bool PhotoBrowser::showPreviousPhoto() {
    if (current_ <= 0) return false;
    setCurrentIndex(current_ - 1);
    return true;
}

QString PhotoBrowser::indexText() const {
    if (photos_.isEmpty()) return {};
    // current_ counts from zero, so index 0 of 4 photos reads "1 / 4".
    return QStringLiteral("%1 / %2").arg(current_ + 1).arg(photos_.size());
}

QWidget* PhotoBrowser::pageAt(int index) const { return pages_->widget(index); }

void PhotoBrowser::loadPage(int index) {
    auto* page = static_cast<ImageView*>(pages_->widget(index));
    // The "loaded" property marks a page once it has been filled, so each page is set at most
    // once; an out-of-range index gives a null widget and returns here.
    if (!page || !page->property("loaded").isNull()) return;
    page->setProperty("loaded", true);
    const BrowserPhoto& photo = photos_.at(index);
    // An in-memory image wins over the URL. With neither, the page stays empty but is still marked
    // loaded.
    if (!photo.image.isNull()) {
        page->setImage(QPixmap::fromImage(photo.image));
    } else if (photo.url.isValid()) {
        // The thumbnail stands in until the full picture arrives.
        QPixmap placeholder;
        // The placeholder comes from srcView only when that view is an ImageView; otherwise it
        // stays a null pixmap.
        if (auto* thumb = qobject_cast<ImageView*>(photo.srcView.data())) placeholder = thumb->image();
        page->setImageWithURL(photo.url, placeholder, ImageView::RetryFailed);
    }
}

void PhotoBrowser::show(QWidget* over) {
    // With no view given and no active window, the browser stays unparented and keeps its own
    // geometry.
    QWidget* host = over ? over->window() : QApplication::activeWindow();
    if (host) {
        setParent(host);
        setGeometry(host->rect());
    }
    currentRef() = this;
    QWidget::show();
    raise();
    // Focus lets the arrow keys and Escape reach keyPressEvent.
    setFocus();
}

void PhotoBrowser::dismiss() {
    // This guard stops a second dismiss, for example Escape followed by a tap, from scheduling
    // deletion or running the callback again.
    if (dismissed_) return;
    dismissed_ = true;
    if (currentRef() == this) currentRef() = nullptr;
    hide();
    // The callback is moved out before deleteLater and runs last; the object is deleted later by
    // the event loop, after this call returns.
    auto done = std::move(onDismiss_);
    deleteLater();
    if (done) done();
}

void PhotoBrowser::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Right:
        showNextPhoto();
        break;
    case Qt::Key_Left:
        showPreviousPhoto();
        break;
    case Qt::Key_Escape:
        dismiss();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PhotoBrowser::mousePressEvent(QMouseEvent* event) {
    pressAt_ = event->position().toPoint();
    event->accept();
}

void PhotoBrowser::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A release that ends a long press leaves the recognizer in Ended, so it neither pages nor
    // dismisses.
    if (longPressRecognizer_->state() == GestureRecognizer::State::Ended) return;  // that was a long press
    const int dx = event->position().toPoint().x() - pressAt_.x();
    // Dragging left pages forward: a press at x = 200 released at 150 gives dx = -50 and shows the
    // next photo; releasing at 180 gives -20, which counts as a tap and dismisses.
    if (dx <= -kSwipeDistance) showNextPhoto();
    else if (dx >= kSwipeDistance) showPreviousPhoto();
    else dismiss();
}

void PhotoBrowser::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    pages_->setGeometry(rect());
    // The index label is a 30-pixel strip placed 20 pixels below the top edge.
    indexLabel_->setGeometry(0, 20, width(), 30);
}

}  // namespace ui
