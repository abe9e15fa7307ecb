// A timed change of widget frames on the main run loop: `step` gets the
// progress 0..1 (linear) at every frame and once with 1 at the end, then
// `done` runs. Driven by RunLoop timers, so tests finish it by advancing the
// virtual clock. Destroying the animation stops it without calling `done`.
#pragma once

#include <pavo/foundation/RunLoop.h>

#include <functional>

namespace ui {

class FrameAnimation {
public:
    FrameAnimation() = default;
    ~FrameAnimation() = default;
    FrameAnimation(const FrameAnimation&) = delete;
    FrameAnimation& operator=(const FrameAnimation&) = delete;

    // Starts (or restarts) the animation; a running one stops without `done`.
    void start(double seconds, std::function<void(double progress)> step, std::function<void()> done = {});
    // Jumps to the end: the last step and `done` run now.
    void finish();
    void stop() {
        timer_.invalidate();
        endTimer_.invalidate();
    }
    bool isRunning() const { return timer_.isValid(); }

private:
    void tick();

    pavo::Timer timer_;
    pavo::Timer endTimer_;
    long tick_ = 0;
    double seconds_ = 0;
    std::function<void(double)> step_;
    std::function<void()> done_;
};

}  // namespace ui
