// A notification banner laid over the top of a window under the navigation
// bar: a title and a subtitle. It slides in (0.3 s), stays for its
// duration, then slides out (0.3 s); a tap hides it at once. Timing runs on
// the platform run loop. SystemSound plays the short system sounds.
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

    void show();
    // Slides out and deletes itself afterwards.
    void hide();
    bool isShowing() const { return showing_; }

    // The banners on screen, oldest first (for tests).
    static QList<AlertBanner*> banners();
    // Every banner shown by the process so far (title and subtitle, for tests).
    static QStringList shownLog();
    static void clearShownLog();
    static void hideAllBanners();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString title_;
    QString subtitle_;
    double secondsToShow_ = 2.0;
    bool showing_ = false;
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
