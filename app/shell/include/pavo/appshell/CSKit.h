// Small reusable controls of the screens: the countdown on a button, the
// text-field filter, portrait scaling, and the navigation-bar buttons.
#pragma once

#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/TextField.h>
#include <pavo/ui/ViewController.h>

#include <QDateTime>
#include <QImage>
#include <QPointer>

#include <functional>

// A countdown kept on the button itself (UIButton(Countdown)).
class CSButtonCountdown : public QObject {
    Q_OBJECT
public:
    // The countdown attached to the button, made on first use.
    static CSButtonCountdown* of(ui::Button* button);

    // Ticks every second on the run loop; each tick gets the length minus
    // the seconds since the start, rounded. At 0 or below the countdown
    // stops, then the completion (when given) runs once.
    void startTimer(qint64 seconds, std::function<void(qint64 remaining)> callback, std::function<void()> timeout);
    void onTimer();
    void stop();

    // The length minus the seconds since the start, rounded (halves away
    // from zero); the length itself when no countdown runs.
    qint64 remaining() const;
    QDateTime timerDate() const { return timerDate_; }
    qint64 counter() const { return counter_; }
    bool isRunning() const { return timer_.isValid(); }

private:
    explicit CSButtonCountdown(QObject* parent) : QObject(parent) {}
    QDateTime timerDate_;
    qint64 counter_ = 0;
    std::function<void(qint64)> timerHandler_;
    std::function<void()> completeHandler_;
    pavo::Timer timer_;
};

inline void startTimer(ui::Button* button, qint64 seconds, std::function<void(qint64)> callback,
                       std::function<void()> timeout) {
    CSButtonCountdown::of(button)->startTimer(seconds, std::move(callback), std::move(timeout));
}

// Filters and limits what is typed into a text field.
class CSTextFieldDelegate : public ui::TextFieldDelegate {
public:
    // 1 digits, 2 national-id characters, anything else no filter.
    explicit CSTextFieldDelegate(int type) : type_(type) {}

    static bool isNumber(const QString& text);
    static bool isNationalID(const QString& text);

    int maxLength() const { return maxLength_; }
    void setMaxLength(int length) { maxLength_ = length; }

    bool textFieldShouldChangeCharactersInRange(ui::TextField* field, int location, int length,
                                                const QString& replacement) override;

private:
    int type_ = 0;
    int maxLength_ = -1;
};

// UIImage(CSExtends).
QImage scaleToSize(const QImage& image, const QSize& size);
QImage imageByScalingAndCroppingForSize(const QImage& image, const QSize& size);

// UIViewController(CSKit): bar buttons of the screens.
void customizeLeftBarItemWithTarget(ui::ViewController* controller, std::function<void()> action,
                                    const QString& normal, const QString& hightlight);
void customizeRightBarItemWithTarget(ui::ViewController* controller, std::function<void()> action,
                                     const QString& normal, const QString& hightlight, const QString& text);
void customizeBackBarItemWithTarget(ui::ViewController* controller, std::function<void()> action);
// No effect: the bar keeps its standard back item.
inline void customizeBackBarItem(ui::ViewController*) {}
void customizeBackBarItem2(ui::ViewController* controller);
void customizeOkBarItemWithTarget(ui::ViewController* controller, std::function<void()> action, const QString& text);
// Pops the controller, or dismisses it when nothing was popped.
void onBtnBackClicked_CSKit(ui::ViewController* controller);
