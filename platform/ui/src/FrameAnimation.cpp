#include "pavo/ui/FrameAnimation.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
constexpr double kFrameSeconds = 1.0 / 60.0;
}

void FrameAnimation::start(double seconds, std::function<void(double)> step, std::function<void()> done) {
    stop();
    tick_ = 0;
    seconds_ = seconds;
    step_ = std::move(step);
    done_ = std::move(done);
    if (seconds_ <= 0) {
        finish();
        return;
    }
    timer_.start(kFrameSeconds, true, [this] { tick(); });
    // The end is its own one-shot timer, due exactly `seconds` from now.
    endTimer_.start(seconds, false, [this] { finish(); });
}

void FrameAnimation::tick() {
    const double progress = ++tick_ * kFrameSeconds / seconds_;
    if (step_ && progress < 1.0) step_(progress);
}

void FrameAnimation::finish() {
    timer_.invalidate();
    endTimer_.invalidate();
    // Moved out first: `done` may start another animation on this object.
    auto step = std::move(step_);
    auto done = std::move(done_);
    step_ = nullptr;
    done_ = nullptr;
    if (step) step(1.0);
    if (done) done();
}

}  // namespace ui
