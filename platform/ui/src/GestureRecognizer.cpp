/*
 * Recognizes long presses and taps from left-button mouse events seen through an event filter on
 * an attached widget. The base class records the location and state and calls the action on Began,
 * Changed, Ended and Cancelled; subclasses react to press, move and release. A long press arms a
 * run-loop timer on press and fails on too much movement or an early release, then notifies its
 * failure observers. A tap that waits on a long press holds its Ended until that long press fails,
 * and drops it if the long press has begun.
 */
#include "pavo/ui/GestureRecognizer.h"

#include <pavo/foundation/RunLoop.h>

#include <QMouseEvent>
#include <QWidget>

namespace ui {

GestureRecognizer::GestureRecognizer(Action action) : action_(std::move(action)) {}

GestureRecognizer::~GestureRecognizer() {
    if (view_) view_->removeEventFilter(this);
}

void GestureRecognizer::attachTo(QWidget* view) {
    // Detaches from any earlier view and resets state before watching the new one.
    if (view_) view_->removeEventFilter(this);
    reset();
    view_ = view;
    if (view) {
        // Becomes a child of the view, so it is destroyed along with the view.
        setParent(view);
        view->installEventFilter(this);
    }
}

void GestureRecognizer::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (!enabled) reset();
}

QPoint GestureRecognizer::locationInView(QWidget* inView) const {
    // With no target view, or the attached view itself as target, the stored view-local point is
    // returned; otherwise it is mapped through global coordinates.
    if (!inView || !view_ || inView == view_) return location_;
    return inView->mapFromGlobal(view_->mapToGlobal(location_));
}

bool GestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
    // Events for other objects, and all events while disabled, pass through untouched.
    if (watched != view_ || !enabled_) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            location_ = mouse->position().toPoint();
            pressed(location_);
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->buttons() & Qt::LeftButton) {
            location_ = mouse->position().toPoint();
            moved(location_);
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            location_ = mouse->position().toPoint();
            released(location_);
        }
        break;
    }
    // Hiding the view abandons any gesture in progress.
    case QEvent::Hide:
        reset();
        break;
    default:
        break;
    }
    // Events are never consumed, so the widget still receives every mouse event.
    return false;
}

void GestureRecognizer::reset() { state_ = State::Possible; }

void GestureRecognizer::setState(State state) {
    state_ = state;
    // Possible and Failed are stored without calling the action.
    if (state == State::Began || state == State::Changed || state == State::Ended || state == State::Cancelled) {
        // The action may delete the view (and with it this recognizer).
        QPointer<GestureRecognizer> self(this);
        if (action_) {
            // The action is copied before the call, so reassigning action_ inside it cannot
            // destroy the running function.
            auto action = action_;
            action(this);
        }
        if (!self) return;
    }
}

LongPressGestureRecognizer::LongPressGestureRecognizer(Action action) : GestureRecognizer(std::move(action)) {}

LongPressGestureRecognizer::~LongPressGestureRecognizer() {
    // A pending timer is invalidated so its callback cannot run on a destroyed recognizer.
    if (timer_) pavo::RunLoop::main().invalidate(timer_);
}

void LongPressGestureRecognizer::addFailureObserver(QObject* owner, std::function<void()> onFail) {
    failureObservers_.push_back({owner, std::move(onFail)});
}

void LongPressGestureRecognizer::pressed(const QPoint& at) {
    // Clears any earlier press and timer before tracking this one.
    reset();
    down_ = true;
    start_ = at;
    timer_ = pavo::RunLoop::main().performAfterDelay(minimumPressDuration_, this, [this] {
        timer_ = 0;
        // Begins only if the button is still down and the gesture has not failed. timer_ is
        // cleared first, so later code does not invalidate a finished timer.
        if (down_ && state() == State::Possible) setState(State::Began);
    });
}

void LongPressGestureRecognizer::moved(const QPoint& at) {
    if (!down_) return;
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
    } else if ((at - start_).manhattanLength() > allowableMovement_) {
        down_ = false;
        fail();
    }
}

void LongPressGestureRecognizer::released(const QPoint& at) {
    Q_UNUSED(at);
    if (!down_) return;
    down_ = false;
    if (timer_) {
        pavo::RunLoop::main().invalidate(timer_);
        timer_ = 0;
    }
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Ended);
        return;
    }
    // A release before the timer fires is a failure, which lets a waiting tap end.
    fail();
}

void LongPressGestureRecognizer::fail() {
    if (timer_) {
        pavo::RunLoop::main().invalidate(timer_);
        timer_ = 0;
    }
    setState(State::Failed);
    // The observers may run code that detaches or deletes us: copy first.
    auto observers = failureObservers_;
    // An observer is called only while both its owner and its function test non-null.
    for (auto& observer : observers)
        if (observer.owner && observer.fn) observer.fn();
}

void LongPressGestureRecognizer::reset() {
    down_ = false;
    if (timer_) {
        pavo::RunLoop::main().invalidate(timer_);
        timer_ = 0;
    }
    GestureRecognizer::reset();
}

TapGestureRecognizer::TapGestureRecognizer(Action action) : GestureRecognizer(std::move(action)) {}

TapGestureRecognizer::~TapGestureRecognizer() = default;

void TapGestureRecognizer::requireGestureRecognizerToFail(LongPressGestureRecognizer* other) {
    waitFor_ = other;
    if (!other) return;
    // On the long press failing, a tap held pending is delivered as Ended.
    other->addFailureObserver(this, [this] {
        if (!pendingTap_) return;
        pendingTap_ = false;
        setState(State::Ended);
    });
}

void TapGestureRecognizer::pressed(const QPoint& at) {
    down_ = true;
    pendingTap_ = false;
    start_ = at;
    // The base reset puts the state back to Possible for the new press.
    reset();
}

void TapGestureRecognizer::moved(const QPoint& at) {
    // Moving more than 10 px in Manhattan distance means this press is no longer a tap.
    if (down_ && (at - start_).manhattanLength() > 10) down_ = false;
}

void TapGestureRecognizer::released(const QPoint& at) {
    if (!down_) return;
    down_ = false;
    // A release outside the view's rect is not a tap.
    if (view() && !view()->rect().contains(at)) return;
    // A long press we wait for gets the same release after us (event
    // filters run newest first) or already began: decide through it.
    if (waitFor_ && waitFor_->isEnabled() && waitFor_->view()) {
        const State other = waitFor_->state();
        // The long press has already been recognized, so the tap is dropped.
        if (other == State::Began || other == State::Changed || other == State::Ended) return;
        if (other == State::Possible && waitFor_->isTracking()) {
            // The long press is still tracking, so the tap waits for its failure observer.
            pendingTap_ = true;
            return;
        }
    }
    setState(State::Ended);
}

}  // namespace ui
