/*
 * Shows banners that slide in under the navigation bar, one at a time per parent widget, and keeps
 * test logs of banner texts and played sounds. Each banner sits on a process-wide live list from
 * construction until it hides. show either presents the banner or marks it waiting when another
 * banner in the same parent is showing or waiting. When a shown banner finishes hiding,
 * presentNext brings up the next waiting one.
 */
#include "pavo/ui/AlertBanner.h"

#include "pavo/ui/Theme.h"

#include <pavo/foundation/RunLoop.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace ui {

namespace {
QList<AlertBanner*>& live() {
    static QList<AlertBanner*> list;
    return list;
}
QStringList& shown() {
    static QStringList log;
    return log;
}
QList<int>& played() {
    static QList<int> log;
    return log;
}
constexpr int kHeight = 64;
}  // namespace

AlertBanner::AlertBanner(QWidget* window, const QString& title, const QString& subtitle)
    : QWidget(window), title_(title), subtitle_(subtitle) {
    QWidget::hide();
    live().append(this);
}

AlertBanner::~AlertBanner() {
    pavo::RunLoop::main().invalidateAll(this);
    live().removeAll(this);
}

QList<AlertBanner*> AlertBanner::banners() { return live(); }

QList<AlertBanner*> AlertBanner::bannersInView(const QWidget* view) {
    QList<AlertBanner*> out;
    for (AlertBanner* banner : live())
        if (banner->parentWidget() == view) out << banner;
    return out;
}

QStringList AlertBanner::shownLog() { return shown(); }
void AlertBanner::clearShownLog() { shown().clear(); }

void AlertBanner::hideAllBanners() {
    // Hiding a waiting banner takes it off the list.
    const QList<AlertBanner*> all = live();
    for (AlertBanner* banner : all) banner->hide();
}

void AlertBanner::show() {
    // Repeated calls do nothing, and a banner that is already hiding cannot be shown again.
    if (showing_ || waiting_ || hiding_) return;
    // The log records every accepted show, including banners that end up waiting.
    shown() << title_ + QLatin1Char('|') + subtitle_;
    for (AlertBanner* other : bannersInView(parentWidget())) {
        if (other != this && (other->showing_ || other->waiting_)) {
            waiting_ = true;
            return;
        }
    }
    present();
}

void AlertBanner::present() {
    waiting_ = false;
    showing_ = true;
    const int top = Theme::navigationBarHeight();
    const int w = parentWidget() ? parentWidget()->width() : Theme::windowSize().width();
    setGeometry(0, top, w, kHeight);
    QWidget::show();
    raise();
    auto* slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(static_cast<int>(kAnimationSeconds * 1000));
    // With the 44-point bar and the 64-point height, the banner slides from y = -20 down to y =
    // 44.
    slide->setStartValue(QPoint(0, top - kHeight));
    slide->setEndValue(QPoint(0, top));
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    pavo::RunLoop::main().performAfterDelay(kAnimationSeconds + secondsToShow_, this, [this] { hide(); });
}

void AlertBanner::presentNext(const QWidget* view) {
    // Banners are checked in creation order, because the constructor appends to the live list: a
    // showing banner found first stops the search, otherwise the first waiting one is presented.
    for (AlertBanner* banner : bannersInView(view)) {
        if (banner->showing_) return;
        if (banner->waiting_) {
            banner->present();
            return;
        }
    }
}

void AlertBanner::hide() {
    // hiding_ is never cleared, so a banner hides once and later show and hide calls are ignored.
    if (hiding_) return;
    hiding_ = true;
    pavo::RunLoop::main().cancelPerforms(this);
    // A waiting or never-shown banner has nothing on screen, so it leaves the list and is deleted
    // at once.
    if (waiting_) {
        waiting_ = false;
        live().removeAll(this);
        deleteLater();
        return;
    }
    if (!showing_) {
        // Never asked to show.
        live().removeAll(this);
        deleteLater();
        return;
    }
    // deleteLater only defers deletion, so this banner and its parentWidget are still usable for
    // presentNext at the end of the lambda.
    pavo::RunLoop::main().performAfterDelay(kAnimationSeconds, this, [this] {
        showing_ = false;
        QWidget::hide();
        deleteLater();
        live().removeAll(this);
        presentNext(parentWidget());
    });
}

void AlertBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(30, 30, 30, 230));
    p.setPen(Qt::white);
    p.setFont(Theme::systemFont(15, true));
    p.drawText(QRect(14, 8, width() - 28, 24), Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.setFont(Theme::systemFont(13));
    p.drawText(QRect(14, 34, width() - 28, 22), Qt::AlignLeft | Qt::AlignVCenter, subtitle_);
}

// Any tap on the banner hides it early.
void AlertBanner::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    hide();
}

void SystemSound::play(int soundId) {
    played() << soundId;
    if (soundId == 4095) return;  // vibration: nothing to do on a desktop
    // Beeps only in a widget application that is not on the offscreen platform, so tests just
    // record the id.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
        QGuiApplication::platformName() != QLatin1String("offscreen"))
        QApplication::beep();
}

QList<int> SystemSound::playedLog() { return played(); }
void SystemSound::clearPlayedLog() { played().clear(); }

}  // namespace ui
