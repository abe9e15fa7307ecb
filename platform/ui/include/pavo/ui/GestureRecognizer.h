// Touch gestures on a widget: a long press (held still for a minimum time,
// measured on the platform run loop so tests move a virtual clock) and a
// tap that can wait for a long press to fail. A recognizer watches its
// widget's mouse events through an event filter; it never takes them away
// from the widget.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>

class QWidget;

namespace ui {

class GestureRecognizer : public QObject {
    Q_OBJECT
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed, Recognized = Ended };
    using Action = std::function<void(GestureRecognizer* recognizer)>;

    explicit GestureRecognizer(Action action = {});
    ~GestureRecognizer() override;

    // Attaches to a widget (one at a time); the recognizer is a child of it.
    void attachTo(QWidget* view);
    QWidget* view() const { return view_; }
    void setAction(Action action) { action_ = std::move(action); }

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    State state() const { return state_; }
    // Where the gesture is, in the coordinates of `inView` (its own view
    // when null).
    QPoint locationInView(QWidget* inView = nullptr) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void pressed(const QPoint& at) = 0;
    virtual void moved(const QPoint& at) = 0;
    virtual void released(const QPoint& at) = 0;
    // Any gesture in progress ends without firing.
    virtual void reset();
    void setState(State state);  // runs the action for Began/Changed/Ended/Cancelled
    void setLocation(const QPoint& at) { location_ = at; }

private:
    Action action_;
    QPointer<QWidget> view_;
    bool enabled_ = true;
    State state_ = State::Possible;
    QPoint location_;
};

class LongPressGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    explicit LongPressGestureRecognizer(Action action = {});
    ~LongPressGestureRecognizer() override;

    // Seconds the finger must stay down (0.5 by default).
    double minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
    // How far the finger may move before the press fails, in pixels (10).
    int allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(int pixels) { allowableMovement_ = pixels; }

    // Fires when a pressed finger lifts without this recognizer beginning
    // (taps waiting for it use this).
    void addFailureObserver(QObject* owner, std::function<void()> onFail);
    // A finger is down and the press has neither begun nor failed yet.
    bool isTracking() const { return down_ && state() == State::Possible; }

protected:
    void pressed(const QPoint& at) override;
    void moved(const QPoint& at) override;
    void released(const QPoint& at) override;
    void reset() override;

private:
    void fail();
    double minimumPressDuration_ = 0.5;
    int allowableMovement_ = 10;
    quint64 timer_ = 0;
    QPoint start_;
    bool down_ = false;
    struct Observer {
        QPointer<QObject> owner;
        std::function<void()> fn;
    };
    std::vector<Observer> failureObservers_;
};

class TapGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    explicit TapGestureRecognizer(Action action = {});
    ~TapGestureRecognizer() override;

    // The tap fires only once `other` has failed (the finger lifted before
    // the long press began); when `other` begins, the tap is dropped.
    void requireGestureRecognizerToFail(LongPressGestureRecognizer* other);

protected:
    void pressed(const QPoint& at) override;
    void moved(const QPoint& at) override;
    void released(const QPoint& at) override;

private:
    QPointer<LongPressGestureRecognizer> waitFor_;
    bool down_ = false;
    bool pendingTap_ = false;
    QPoint start_;
};

}  // namespace ui
