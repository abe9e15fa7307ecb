/*
 * Small UI helpers shared by screens: a once-per-second countdown attached to a button, a
 * text-field filter that limits characters and length, two image resizers, and builders for
 * navigation bar buttons. The countdown reads the main run loop's clock at each tick rather than
 * counting ticks, so a late tick still reports the true remaining seconds. Each bar builder ends
 * by installing a fixed-size ui::Button on the controller's navigation item. The back variants
 * route clicks to onBtnBackClicked_CSKit, which pops or dismisses.
 */
#include "pavo/appshell/CSKit.h"

#include <pavo/ui/ImageView.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Theme.h>

#include <QPainter>
#include <QRegularExpression>

#include <cmath>

// Reuses the countdown already found as a direct child of the button, so repeated calls for one
// button share one timer instead of stacking several.
CSButtonCountdown* CSButtonCountdown::of(ui::Button* button) {
    if (auto* c = button->findChild<CSButtonCountdown*>(QString(), Qt::FindDirectChildrenOnly)) return c;
    return new CSButtonCountdown(button);
}

// Restarting overwrites the count, both handlers and the start time, and remaining() is then
// measured from the new start. Example: 5 seconds started, then restarted with 2 one second later;
// the next tick reports 1, not 3.
void CSButtonCountdown::startTimer(qint64 seconds, std::function<void(qint64)> callback, std::function<void()> timeout) {
    counter_ = seconds;
    timerHandler_ = std::move(callback);
    completeHandler_ = std::move(timeout);
    timerDate_ = pavo::RunLoop::main().now();
    // Setting a new timer invalidates the one held so far.
    timer_.start(1.0, true, [this] { onTimer(); });
}

qint64 CSButtonCountdown::remaining() const {
    // After stop() the start time is null, so the raw count comes back unchanged rather than a
    // time-based value.
    if (timerDate_.isNull()) return counter_;
    const double elapsed = timerDate_.msecsTo(pavo::RunLoop::main().now()) / 1000.0;
    // Rounding absorbs small timer drift: started with 3 and ticking at 1.02 s gives round(1.98) =
    // 2.
    return static_cast<qint64>(std::round(static_cast<double>(counter_) - elapsed));
}

void CSButtonCountdown::onTimer() {
    const qint64 remaining = this->remaining();
    if (timerHandler_) timerHandler_(remaining);
    if (remaining <= 0) {
        // Stops at 0 whether or not a completion was given.
        stop();
        // The completion is moved out and cleared before it runs. A completion that starts a new
        // countdown therefore keeps the handler it installs, and one countdown never completes
        // twice.
        auto done = std::move(completeHandler_);
        completeHandler_ = nullptr;
        if (done) done();
    }
}

void CSButtonCountdown::stop() {
    // Nulling the start time also makes remaining() fall back to counter_.
    timer_.invalidate();
    timerDate_ = QDateTime();
}

// An empty string passes, which lets deletions through; line feeds are accepted alongside digits.
bool CSTextFieldDelegate::isNumber(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[0-9\n]+$"));
    return text.isEmpty() || re.match(text).hasMatch();
}

// Same rule as isNumber, with X and x also allowed.
bool CSTextFieldDelegate::isNationalID(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[0-9Xx\n]+$"));
    return text.isEmpty() || re.match(text).hasMatch();
}

// type_ 1 admits digits only, type_ 2 national-ID characters, and any other value skips filtering.
// The length limit applies only when maxLength_ is positive and text is being inserted.
bool CSTextFieldDelegate::textFieldShouldChangeCharactersInRange(ui::TextField* field, int location, int length,
                                                                 const QString& replacement) {
    if (type_ == 1 && !isNumber(replacement)) return false;
    if (type_ == 2 && !isNationalID(replacement)) return false;
    if (maxLength_ > 0 && !replacement.isEmpty()) {
        QString next = field->text();
        // The limit is checked on the text as it would read after the edit. Typing e at the front
        // of abcd with limit 4 builds eabcd and keeps eabc.
        next.replace(location, length, replacement);
        // Reaching the limit exactly also lands here. The field gets the truncated text directly,
        // and false stops the field from applying the replacement a second time.
        if (next.size() >= maxLength_) {
            int cut = maxLength_;
            // Never leave half of a surrogate pair behind.
            if (cut < next.size() && next.at(cut - 1).isHighSurrogate() && next.at(cut).isLowSurrogate()) --cut;
            field->setText(next.left(cut));
            return false;
        }
    }
    return true;
}

// Stretches to exactly size with no regard for aspect ratio, on a transparent premultiplied
// canvas.
QImage scaleToSize(const QImage& image, const QSize& size) {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(0, 0), size), image);
    return out;
}

QImage imageByScalingAndCroppingForSize(const QImage& image, const QSize& size) {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Null input or an empty target yields the transparent canvas of the requested size with
    // nothing drawn.
    if (image.isNull() || size.isEmpty()) return out;
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (image.size() == size) {
        p.drawImage(QRect(QPoint(0, 0), size), image);
        return out;
    }
    const double W = size.width(), H = size.height(), w = image.width(), h = image.height();
    // Aspect fill: the larger factor makes both sides cover the target, so one axis overflows and
    // is centred. Example: 400x200 into 100x100 gives factors 0.25 and 0.5, scale 0.5, drawn at
    // 200x100 at x = -50.
    const double fw = W / w, fh = H / h, scale = std::max(fw, fh);
    const double dw = w * scale, dh = h * scale;
    double x = 0, y = 0;
    // fw > fh means the height overflows and is shifted up; equal factors need no offset.
    if (fw > fh) y = (H - dh) / 2;
    else if (fw < fh) x = (W - dw) / 2;
    p.drawImage(QRectF(x, y, dw, dh), image);
    return out;
}

namespace {
ui::Button* imageButton(const QString& normal, const QString& hightlight, std::function<void()> action) {
    auto* b = new ui::Button;
    b->setBackgroundImageNamed(normal, ui::Button::Normal);
    if (!hightlight.isEmpty()) b->setBackgroundImageNamed(hightlight, ui::Button::Highlighted);
    const QPixmap pix = ui::ImageResources::named(normal);
    // The button takes the pixel size of the normal image, or 44x30 when that image is missing,
    // and is then fixed at that size.
    b->resize(pix.isNull() ? QSize(44, 30) : pix.size());
    b->setFixedSize(b->size());
    // The button is the connection context, so the connection ends when the button is destroyed; a
    // null action is ignored.
    QObject::connect(b, &QAbstractButton::clicked, b, [action] {
        if (action) action();
    });
    return b;
}
}  // namespace

void customizeLeftBarItemWithTarget(ui::ViewController* controller, std::function<void()> action,
                                    const QString& normal, const QString& hightlight) {
    auto* b = imageButton(normal, hightlight, std::move(action));
    b->setObjectName(QStringLiteral("leftBarItem"));
    controller->navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(b));
}

void customizeRightBarItemWithTarget(ui::ViewController* controller, std::function<void()> action,
                                     const QString& normal, const QString& hightlight, const QString& text) {
    auto* b = new ui::Button;
    b->setObjectName(QStringLiteral("rightBarItem"));
    if (!normal.isEmpty()) b->setBackgroundImageNamed(normal, ui::Button::Normal, QMargins(8, 8, 8, 8));
    if (!hightlight.isEmpty()) b->setBackgroundImageNamed(hightlight, ui::Button::Highlighted, QMargins(8, 8, 8, 8));
    b->setTitle(text);
    b->setTitleColor(Qt::white);
    b->setFont(ui::Theme::systemFont(16));
    b->setGeometry(0, 0, 44, 24);
    // Grows to fit the title but never shrinks below 44x24.
    b->resize(b->sizeHint().expandedTo(QSize(44, 24)));
    b->setFixedSize(b->size());
    QObject::connect(b, &QAbstractButton::clicked, b, [action] {
        if (action) action();
    });
    controller->navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(b));
}

void customizeBackBarItemWithTarget(ui::ViewController* controller, std::function<void()> action) {
    customizeLeftBarItemWithTarget(controller, std::move(action), QStringLiteral("v2-btn_back.png"), QString());
}

void customizeBackBarItem2(ui::ViewController* controller) {
    // The QPointer makes a click after the controller is destroyed do nothing instead of touching
    // a dead object.
    QPointer<ui::ViewController> c(controller);
    customizeBackBarItemWithTarget(controller, [c] {
        if (c) onBtnBackClicked_CSKit(c);
    });
}

void customizeOkBarItemWithTarget(ui::ViewController* controller, std::function<void()> action, const QString& text) {
    customizeRightBarItemWithTarget(controller, std::move(action), QString(), QString(), text);
}

void onBtnBackClicked_CSKit(ui::ViewController* controller) {
    ui::NavigationController* nav = controller->navigationController();
    ui::ViewControllerPtr popped;
    // Pops first. When there is no navigation controller or the pop yields nothing, the controller
    // is dismissed instead, which is what a presented screen needs.
    if (nav) popped = nav->popViewControllerAnimated(true);
    if (!popped) controller->dismissViewControllerAnimated(true);
}
