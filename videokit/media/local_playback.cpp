// Local playback of a recording: paced by a thread of its own (mode 2) or
// pulled frame by frame by the caller (mode 1).
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "videokit_media/recording.h"
#include "videokit_runtime/callback.h"

namespace {

using receiver_t = bas::callback<void(playback_frame_info_*)>;

// Nulls the pointer after freeing, so a frame released twice is freed once.
void release_data(playback_frame_info_& f) {
    kit::mem_free(f.data);
    f.data = nullptr;
}

void release_all(std::deque<playback_frame_info_>& list) {
    for (auto& f : list) release_data(f);
    list.clear();
}

// Owns the reader and every queued frame. In paced mode a worker thread reads, waits and delivers
// frames; in pull mode get_one_frame reads batches on the caller's thread. mutex_ guards the
// reader and the queues, while current_ and reference_ are atomics read without it.
class playback_engine {
public:
    ~playback_engine() { shutdown(); }

    // A failed open answers the reader's error, or RECORD_BAD_FILE when it gave none. Playback
    // starts paused, so the paced thread waits until start.
    uint32_t init(const char* path, playback_file_info_& info, _PLAYBACK_MODE mode) {
        if (!path) return RECORD_BAD_ARGUMENT;
        uint32_t error = 0;
        reader_.reset(create_playback_manage(path, &info, &error));
        if (!reader_) return error ? error : RECORD_BAD_FILE;
        duration_ = info.duration;
        mode_ = mode;
        base_ = reader_->base_time();
        paused_ = true;
        if (mode_ == PLAYBACK_PACED) thread_ = std::thread([this] { pace(); });
        return 0;
    }

    // The worker must be stopped and joined before the reader it uses is closed and the frames it
    // could touch are freed.
    void shutdown() {
        running_ = false;
        signal();
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        if (reader_) reader_->close();
        reader_.reset();
        release_all(steps_);
        clear_lists();
    }

    bool paced() const { return mode_ == PLAYBACK_PACED; }

    void set_recv(callback_m* cb) {
        std::lock_guard lock(recv_mutex_);
        recv_ = receiver_t(cb);
    }
    // Pull mode ignores the paced controls, yet the facade still answers success for them.
    void start() {
        if (!paced()) return;
        paused_ = false;
        signal();
    }
    // Only a flag: a frame the worker has already read is still delivered.
    void pause() {
        if (paced()) paused_ = true;
    }
    // Rewinds to the first restart point and leaves playback paused at rate 1.
    void stop() {
        if (!paced()) return;
        paused_ = true;
        rate_ = 1;
        current_ = 0;
        reference_ = 0;
        set_position(0);
    }
    int get_rate() const { return paced() ? rate_.load() : 0; }
    void set_rate(int rate) {
        if (paced()) rate_ = rate;
    }
    // Percent of the duration reached by the last frame handed out: current 2500 of 10000 gives
    // 25. A zero duration gives 0.
    double get_position() const {
        return duration_ ? 100.0 * static_cast<double>(current_.load()) / static_cast<double>(duration_) : 0.0;
    }

    void set_position(double percent) {
        // Written so that NaN is rejected as well.
        if (!(percent >= 0 && percent <= 100)) return;
        std::lock_guard lock(mutex_);
        // Any position short of the end lets a pull reader refill again.
        if (percent != 100) eof_ = false;
        clear_lists();
        reader_->seek(percent);
        if (base_ == 0) base_ = reader_->base_time();
        // Target time: 52 percent of 10000 gives 5200.
        const uint64_t target = static_cast<uint64_t>(static_cast<double>(duration_) * percent / 100);
        playback_frame_info_ f{};
        uint64_t time = duration_;
        // If nothing can be read after the seek, the position becomes the duration.
        if (reader_->next_frame(&f, true)) {
            time = relative(f.time);
            // Kind 9 frames stay queued for get_one_frame; any other first frame is dropped.
            if (f.kind == 9)
                video_.push_back(f);
            else
                release_data(f);
            bool reached = time >= target;
            bool ok = true;
            while (!reached) {  // forward to the target
                // Running off the end stops here: the position becomes the duration, and no
                // restart point is searched.
                if (!reader_->next_frame(&f, false)) {
                    time = duration_;
                    ok = false;
                    break;
                }
                time = relative(f.time);
                reached = time >= target;
            }
            // Back to the frame at or before the target, then to the restart
            // point before it, which is handed out next. A frame read going
            // forward is read again going back, so a key frame that already
            // met the target is handed out itself.
            bool at_or_before = time <= target;
            while (ok) {
                if (!reader_->prev_frame(&f, false)) {
                    // Nothing earlier exists, so the position falls back to 0.
                    time = 0;
                    break;
                }
                const uint64_t t = relative(f.time);
                // Frames still after the target are passed over. From the first one at or before
                // it, the first kind 1 frame is the restart point: target 5200 passes 5200 and
                // stops at 5000.
                if (!at_or_before) {
                    if (t > target) continue;
                    at_or_before = true;
                }
                if (f.kind == 1) {
                    time = t;
                    break;
                }
            }
        }
        current_ = time;
        reference_ = time;
    }

    // Going forward reads a run up to and including the next kind 0 frame, skipping audio. From a
    // restart point at 5000 it hands out 5000 and 5040, then one frame per step. The run stays in
    // steps_ so a backward step can reuse it.
    void step_frame(_DIRECTION direction) {
        if (!paced()) return;
        std::lock_guard lock(mutex_);
        clear_lists();
        if (direction != DIRECTION_BACKWARD) {
            release_all(steps_);
            playback_frame_info_ f{};
            while (reader_->next_frame(&f, true)) {
                if (f.kind == 2) {
                    release_data(f);
                    continue;
                }
                steps_.push_back(f);
                if (f.kind == 0) break;
            }
        } else {
            // While the run is long enough it only loses its last frame;
            // else a new run is read back to the restart point before.
            bool shortened = false;
            // A run of 7 gives 6, then 5, then 4. A run of 4 drops to 3, which is not enough, so a
            // new run is read instead.
            if (steps_.size() > 3) {
                release_data(steps_.back());
                steps_.pop_back();
                shortened = steps_.size() > 3;
            }
            if (!shortened) read_run_backward();
        }
        // Delivered while mutex_ is held; each frame moves the position to its own time.
        for (auto& s : steps_) {
            current_ = relative(s.time);
            reference_ = current_.load();
            deliver(&s);
        }
    }

    // Reads backward, keeping video frames in play order, until the frame before the first kind 1
    // frame met; that frame is dropped.
    void read_run_backward() {
        release_all(steps_);
        playback_frame_info_ f{};
        bool key_seen = false;
        while (reader_->prev_frame(&f, true)) {
            if (key_seen && f.kind != 1) {
                release_data(f);
                // Stand after this frame again: the next backward run ends with it.
                playback_frame_info_ skip{};
                reader_->next_frame(&skip, false);
                break;
            }
            if (f.kind == 0 || f.kind == 1) {
                steps_.push_front(f);
                key_seen = key_seen || f.kind == 1;
            } else {
                release_data(f);
            }
        }
    }

    // Pull mode only. The queues are refilled with up to 40 frames once both are empty, unless the
    // end was met; a zero-length frame also marks the end. Each frame handed out belongs to the
    // caller, its data included.
    bool get_one_frame(playback_frame_info_* out) {
        if (mode_ != PLAYBACK_PULL || !out) return false;
        std::lock_guard lock(mutex_);
        if (base_ == 0) base_ = reader_->base_time();
        if (video_.empty() && audio_.empty() && !eof_) {
            while (video_.size() + audio_.size() < 40) {
                playback_frame_info_ f{};
                if (!reader_->next_frame(&f, true)) {
                    eof_ = true;
                    break;
                }
                if (f.length == 0) eof_ = true;
                // Times are made relative once, here, so the merge below compares like with like.
                f.time = relative(f.time);
                if (f.kind == 2)
                    audio_.push_back(f);
                else if (f.kind <= 1 || f.kind == 9)
                    video_.push_back(f);
                else
                    release_data(f);
            }
        }
        if (video_.empty() && audio_.empty()) return false;
        std::deque<playback_frame_info_>* from = &video_;
        // Audio goes first only when strictly earlier, so at equal times video is handed out
        // first.
        if (video_.empty() || (!audio_.empty() && audio_.front().time < video_.front().time)) from = &audio_;
        *out = from->front();
        from->pop_front();
        current_ = out->time;
        return true;
    }

private:
    // Times before the base clamp to 0 instead of wrapping.
    uint64_t relative(uint64_t t) const { return t >= base_ ? t - base_ : 0; }

    void clear_lists() {
        release_all(video_);
        release_all(audio_);
    }

    // The flag keeps a signal given before the worker waits from being lost.
    void signal() {
        {
            std::lock_guard lock(wake_mutex_);
            signalled_ = true;
        }
        wake_.notify_all();
    }

    void wait_signal() {
        std::unique_lock lock(wake_mutex_);
        wake_.wait(lock, [this] { return signalled_; });
        signalled_ = false;
    }

    // The frame lives on the caller's stack and its data is released right
    // after: the receiver is called here, on this thread.
    void deliver(playback_frame_info_* f) {
        receiver_t r;
        {
            std::lock_guard lock(recv_mutex_);
            // Copied under the lock and called outside it, so set_recv can replace the receiver
            // while a call is under way.
            r = recv_;
        }
        r.i_call(f);
    }

    // Video waits for the time since the last frame handed out: divided by a positive rate, or
    // multiplied by minus a zero or negative rate. Negative waits and waits over 1000 ms are
    // skipped. At rate 2 a 1370 ms gap waits 685; at rate 1 it is skipped. Audio goes out at once.
    void pace() {
        while (running_) {
            while (paused_ && running_) wait_signal();
            if (!running_) break;
            playback_frame_info_ f{};
            uint64_t time = 0;
            {
                std::lock_guard lock(mutex_);
                if (!reader_->next_frame(&f, true)) {
                    // At the end playback pauses, and the continue returns to waiting.
                    paused_ = true;
                    continue;
                }
                time = relative(f.time);
            }
            if (f.kind <= 1) {
                const int64_t d = static_cast<int64_t>(time) - static_cast<int64_t>(reference_.load());
                const int rate = rate_.load();
                int64_t delay = rate > 0 ? d / rate : -static_cast<int64_t>(rate) * d;
                if (delay < 0 || delay > 1000) delay = 0;
                if (delay > 0) media_sleep_ms(static_cast<uint32_t>(delay));
                current_ = time;
                reference_ = time;
                deliver(&f);
            } else if (f.kind == 2) {
                // Audio moves reference_ after delivery, so the next video frame waits only from
                // the audio's time.
                deliver(&f);
                current_ = time;
                reference_ = time;
            }
            release_data(f);
        }
    }

    std::unique_ptr<playback_manage_t> reader_;
    uint64_t duration_ = 0;
    uint64_t base_ = 0;
    std::atomic<uint64_t> current_{0};
    std::atomic<uint64_t> reference_{0};
    _PLAYBACK_MODE mode_ = PLAYBACK_PULL;
    std::atomic<int> rate_{1};
    std::mutex recv_mutex_;
    receiver_t recv_;
    std::deque<playback_frame_info_> steps_;
    std::deque<playback_frame_info_> video_;
    std::deque<playback_frame_info_> audio_;
    bool eof_ = false;
    std::thread thread_;
    // Recursive because step_frame delivers while holding it. A receiver that calls set_position
    // or step_frame again on the same thread locks it again instead of deadlocking.
    std::recursive_mutex mutex_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool signalled_ = false;
    std::atomic<bool> running_{true};
    // Starts false, but init sets it true before the worker exists.
    std::atomic<bool> paused_{false};
};

void copy_out(char* out, const char* text) {
    if (out) std::memcpy(out, text, 68);  // a 68-byte field, always terminated
}

class local_playback_t : public bio_base_t<local_playback_t> {
public:
    ~local_playback_t() { engine_.reset(); }

    uint32_t init(const char* path, uint32_t* version, uint32_t* reserved, uint64_t* duration, uint32_t* p[7],
                  char* first, char* second, _PLAYBACK_MODE mode) {
        // One engine per object: a second init answers RECORD_BAD_STATE until uninit.
        if (engine_) return RECORD_BAD_STATE;
        if (!path) return RECORD_BAD_ARGUMENT;
        auto engine = std::make_unique<playback_engine>();
        playback_file_info_ info{};
        // The engine is installed only after a successful open. A failed init leaves the object
        // without one, and every control answers its default.
        if (const uint32_t rc = engine->init(path, info, mode)) return rc;
        if (version) *version = info.version;
        // Always written as 0.
        if (reserved) *reserved = 0;
        if (duration) *duration = info.duration;
        for (int i = 0; i < 7; ++i)
            if (p[i]) *p[i] = info.param[i];
        copy_out(first, info.first_text);
        copy_out(second, info.second_text);
        engine_ = std::move(engine);
        return 0;
    }
    uint32_t uninit() {
        if (!engine_) return RECORD_BAD_STATE;
        engine_.reset();
        return 0;
    }
    playback_engine* engine() const { return engine_.get(); }

private:
    std::unique_ptr<playback_engine> engine_;
};

struct playback_binder {
    static playback_engine* e(void* s) { return static_cast<local_playback_t*>(s)->engine(); }
    static uint32_t init(void* s, const char* path, uint32_t* version, uint32_t* reserved, uint64_t* duration,
                         uint32_t* p1, uint32_t* p2, uint32_t* p3, uint32_t* p4, uint32_t* p5, uint32_t* p6,
                         uint32_t* p7, char* first, char* second, _PLAYBACK_MODE mode) {
        uint32_t* p[7] = {p1, p2, p3, p4, p5, p6, p7};
        return static_cast<local_playback_t*>(s)->init(path, version, reserved, duration, p, first, second, mode);
    }
    static bool get_one_frame(void* s, playback_frame_info_* out) { return e(s) && e(s)->get_one_frame(out); }
    static void set_recv(void* s, callback_m* cb) {
        if (e(s)) e(s)->set_recv(cb);
    }
    // Wraps a void engine control: false without an engine, otherwise true in either mode.
    template <void (playback_engine::*M)()>
    static bool control(void* s) {
        if (!e(s)) return false;
        (e(s)->*M)();
        return true;
    }
    static int get_rate(void* s) { return e(s) ? e(s)->get_rate() : 0; }
    static void set_rate(void* s, int r) {
        if (e(s)) e(s)->set_rate(r);
    }
    static double get_position(void* s) { return e(s) ? e(s)->get_position() : 0.0; }
    static void set_position(void* s, double p) {
        if (e(s)) e(s)->set_position(p);
    }
    static void step_frame(void* s, _DIRECTION d) {
        if (e(s)) e(s)->step_frame(d);
    }
    static uint32_t uninit(void* s) { return static_cast<local_playback_t*>(s)->uninit(); }
};

using PB = playback_binder;
// The slot order is fixed by local_playback_slots; start fills two of the slots.
constinit class_block<local_playback_slots, false> g_local_playback_block{
    {{bio_make_uid("uid.impl.utility.local_playback"), nullptr, nullptr},
     {&PB::init, &PB::get_one_frame, &PB::set_recv, &PB::control<&playback_engine::start>,
      &PB::control<&playback_engine::stop>, &PB::control<&playback_engine::pause>,
      &PB::control<&playback_engine::start>, &PB::get_rate, &PB::set_rate, &PB::get_position, &PB::set_position,
      &PB::step_frame, &PB::uninit}},
    bio_object_table<local_playback_t>()};

}  // namespace

// Called at static initialisation by the autorun below.
void register_local_playback_binders() { bio_register_block(g_local_playback_block); }

static int g_local_playback_autorun = _autorun_help_get_result_(&register_local_playback_binders);
