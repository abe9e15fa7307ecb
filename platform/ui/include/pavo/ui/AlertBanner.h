// A notification banner laid over the top of a window under the navigation
// bar: a title and a subtitle. It slides in (0.3 s), stays for its
// duration, then slides out (0.3 s); a tap hides it at once. Banners over
// the same window show one at a time, in the order they were asked to show:
// one asked while another is on screen waits until that one has slid out.
// Timing runs on the platform run loop. SystemSound plays the short system
// sounds.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace ui {

class AlertBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr double kAnimationSeconds = 0.3;

    // A banner over `window` (not shown yet).
    AlertBanner(QWidget* window, const QString& title, const QString& subtitle);
    ~AlertBanner() override;

    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    void setSecondsToShow(double seconds) { secondsToShow_ = seconds; }
    double secondsToShow() const { return secondsToShow_; }

    // Shows the banner now, or after the banners of its window shown or
    // waiting before it.
    void show();
    // Slides out and deletes itself afterwards (a waiting banner goes at
    // once, never shown); the next waiting banner of the window follows.
    void hide();
    bool isShowing() const { return showing_; }
    bool isWaiting() const { return waiting_; }

    // The banners shown or waiting, oldest first.
    static QList<AlertBanner*> banners();
    // Those laid over `view`.
    static QList<AlertBanner*> bannersInView(const QWidget* view);
    // Every banner asked to show by the process so far (title and subtitle,
    // for tests).
    static QStringList shownLog();
    static void clearShownLog();
    static void hideAllBanners();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void present();
    // Presents the oldest banner waiting over `view`.
    static void presentNext(const QWidget* view);

    QString title_;
    QString subtitle_;
    double secondsToShow_ = 2.0;
    bool showing_ = false;
    bool waiting_ = false;
    bool hiding_ = false;
};

class SystemSound {
public:
    // 4095: vibration (nothing on a desktop); other ids: a short beep.
    static void play(int soundId);
    // Ids played so far (for tests).
    static QList<int> playedLog();
    static void clearPlayedLog();
};

}  // namespace ui
