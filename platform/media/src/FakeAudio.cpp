#include "pavo/media/FakeAudio.h"

#include <algorithm>
#include <cstring>

namespace media {

namespace {

// Holds a queue's tick lock, unless the calling thread is the one ticking
// (a report stopping its own queue), whose lock is already held.
class TickGuard {
public:
    TickGuard(std::mutex& lock, const std::atomic<std::thread::id>& ticking)
        : lock_(ticking.load() == std::this_thread::get_id() ? nullptr : &lock) {
        if (lock_) lock_->lock();
    }
    ~TickGuard() {
        if (lock_) lock_->unlock();
    }
    TickGuard(const TickGuard&) = delete;
    TickGuard& operator=(const TickGuard&) = delete;

private:
    std::mutex* lock_;
};

// Marks the calling thread as the one ticking for the duration of a tick.
class Ticking {
public:
    explicit Ticking(std::atomic<std::thread::id>& ticking) : ticking_(ticking) {
        ticking_.store(std::this_thread::get_id());
    }
    ~Ticking() { ticking_.store(std::thread::id()); }

private:
    std::atomic<std::thread::id>& ticking_;
};

}  // namespace

void AudioClock::start(std::chrono::milliseconds period, std::function<void()> tick) {
    // Any earlier thread is stopped and joined first, so at most one clock thread runs per clock.
    stop();
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = false;
    }
    thread_ = std::thread([this, period, tick = std::move(tick)] {
        // Each deadline is the previous one plus the period, not now plus the period, so a slow
        // tick does not push later ticks back.
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock<std::mutex> guard(lock_);
        // wait_until returns true once stopping_ is set, which ends the loop. A timeout returns
        // false, which leads to a tick.
        while (!wake_.wait_until(guard, next, [this] { return stopping_; })) {
            // The lock is released during the tick, so stop() can set stopping_ and notify without
            // waiting for the tick to finish.
            guard.unlock();
            tick();
            guard.lock();
            next += period;
        }
    });
}

void AudioClock::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Called from inside a tick, stop() only signals, because joining its own thread would
    // deadlock. The loop ends once that tick returns.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

FakeAudioOutput::FakeAudioOutput(bool keepPlayed, std::optional<std::chrono::milliseconds> clock)
    : keepPlayed_(keepPlayed), clockPeriod_(clock) {}

FakeAudioOutput::~FakeAudioOutput() { dispose(); }

bool FakeAudioOutput::open(const AudioStreamDescription&, BufferDone done) {
    std::lock_guard<std::mutex> guard(lock_);
    done_ = std::move(done);
    return true;
}

void FakeAudioOutput::enqueueBuffer(int buffer, const uint8_t* data, int size) {
    std::lock_guard<std::mutex> guard(lock_);
    if (disposed_ || size < 0) return;
    // The bytes are copied, so the caller may reuse its memory at once. After dispose(), buffers
    // are dropped.
    queued_.emplace_back(buffer, std::vector<uint8_t>(data, data + size));
}

bool FakeAudioOutput::start() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (disposed_) return false;
        started_ = true;
    }
    // Without a period, nothing plays until a caller runs tick().
    if (clockPeriod_) clock_.start(*clockPeriod_, [this] { tick(); });
    return true;
}

void FakeAudioOutput::dispose() {
    // The clock is stopped first so no new tick can begin. TickGuard then waits for any tick
    // already running before the queue is cleared.
    clock_.stop();
    TickGuard ticking(tickLock_, tickingThread_);
    std::lock_guard<std::mutex> guard(lock_);
    disposed_ = true;
    started_ = false;
    queued_.clear();
}

bool FakeAudioOutput::tick() {
    std::lock_guard<std::mutex> ticking(tickLock_);
    Ticking marked(tickingThread_);
    int buffer = 0;
    BufferDone done;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The return value tells a manual caller whether a buffer was actually played.
        if (!started_ || queued_.empty()) return false;
        buffer = queued_.front().first;
        if (keepPlayed_) played_.insert(played_.end(), queued_.front().second.begin(), queued_.front().second.end());
        queued_.pop_front();
        // The callback is copied under the lock and called after it is released, so it may call
        // enqueueBuffer() or dispose() on this queue.
        done = done_;
    }
    if (done) done(buffer);
    return true;
}

std::vector<uint8_t> FakeAudioOutput::played() const {
    std::lock_guard<std::mutex> guard(lock_);
    return played_;
}

int FakeAudioOutput::queuedBuffers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return int(queued_.size());
}

bool FakeAudioOutput::started() const {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
}

FakeAudioInput::FakeAudioInput(std::vector<uint8_t> source, std::optional<std::chrono::milliseconds> clock)
    : clockPeriod_(clock), source_(std::move(source)) {}

FakeAudioInput::~FakeAudioInput() { stop(); }

bool FakeAudioInput::open(const AudioStreamDescription& format, int bufferBytes, BufferFilled filled) {
    // A size of zero or less is refused. start() also refuses while bufferBytes_ is not positive.
    if (bufferBytes <= 0) return false;
    std::lock_guard<std::mutex> guard(lock_);
    filled_ = std::move(filled);
    bufferBytes_ = bufferBytes;
    // A frame size of 0 is treated as 1, which keeps the sample-time division below finite.
    bytesPerFrame_ = format.bytesPerFrame ? format.bytesPerFrame : 1;
    buffer_.assign(size_t(bufferBytes), 0);
    return true;
}

void FakeAudioInput::enqueueBuffer(int buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    queued_.push_back(buffer);
}

bool FakeAudioInput::start() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (bufferBytes_ <= 0) return false;
        started_ = true;
    }
    if (clockPeriod_) clock_.start(*clockPeriod_, [this] { tick(); });
    return true;
}

void FakeAudioInput::stop() {
    clock_.stop();
    TickGuard ticking(tickLock_, tickingThread_);
    std::lock_guard<std::mutex> guard(lock_);
    started_ = false;
}

bool FakeAudioInput::tick() {
    std::lock_guard<std::mutex> ticking(tickLock_);
    Ticking marked(tickingThread_);
    int buffer = 0;
    AudioTimeStamp time;
    BufferFilled filled;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_ || queued_.empty()) return false;
        buffer = queued_.front();
        queued_.pop_front();
        // min() keeps the count at zero once the offset has passed the end. For a 10-byte source
        // and 4-byte buffers, the ticks copy 4, then 4, then 2 bytes plus 2 zeros, then zeros
        // only.
        const size_t available = source_.size() - std::min(sourceOffset_, source_.size());
        const size_t copied = std::min(available, buffer_.size());
        if (copied) std::memcpy(buffer_.data(), source_.data() + sourceOffset_, copied);
        std::fill(buffer_.begin() + long(copied), buffer_.end(), 0);
        sourceOffset_ += copied;
        // The timestamp carries the sample time at the start of this buffer, before the advance
        // below.
        time = AudioTimeStamp::now(sampleTime_);
        // For example, 4096 bytes at 4 bytes per frame advance the sample time by 1024.
        sampleTime_ += double(bufferBytes_) / bytesPerFrame_;
        filled = filled_;
    }
    // The buffer is only written by tick(), which tickLock_ keeps to one at a time.
    if (filled) filled(buffer, buffer_.data(), bufferBytes_, time);
    return true;
}

int FakeAudioInput::queuedBuffers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return int(queued_.size());
}

}  // namespace media
