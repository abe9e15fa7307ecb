// Worker pool and the strand class "uid.impl.bas.strand".
#include "videokit_runtime/strand.h"

#include <cstdio>

namespace {

thread_local bool t_on_worker = false;

std::mutex g_svc_m;
std::atomic<asio_svc_t*> g_svc{nullptr};

}  // namespace

bool kit_on_worker_thread() { return t_on_worker; }

asio_svc_t::asio_svc_t()
    : work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())) {}

asio_svc_t::~asio_svc_t() { stop(); }

void asio_svc_t::i_resize_threads(int n) {
    if (n > 2) n = 2;
    if (n <= 0 || threads_.load() >= n) return;
    std::lock_guard lock(m_);
    while (threads_.load() < n) {
        const int i = threads_.load();
        slots_[i] = std::thread([this] {
            t_on_worker = true;
            io_.run();
        });
        threads_.store(i + 1);
    }
}

void asio_svc_t::stop() {
    // A worker cannot join itself; stopping belongs to a client thread.
    if (io_.stopped() || kit_on_worker_thread()) return;
    while (strands_.load() != 0) kit::sleep_ms(1);
    work_.reset();
    io_.stop();
    for (auto& t : slots_)
        if (t.joinable()) t.join();
}

namespace {

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// About as long as the holder takes for one post: a waiter that is still
// waiting after it, waits for a holder that is not running (preempted, or
// waking a worker), and sleeps instead.
constexpr int kGuardSpins = 100;

}  // namespace

void bas::strand_guard_t::lock_contended() noexcept {
    for (int i = 0; i < kGuardSpins; ++i) {
        cpu_relax();
        int seen = state_.load(std::memory_order_relaxed);
        // Taking it as plainly taken is safe even with sleepers: each sleeper
        // marks it contended again before it sleeps once more.
        if (seen == kFree && state_.compare_exchange_weak(seen, kTaken, std::memory_order_acquire,
                                                          std::memory_order_relaxed))
            return;
    }
    // Whoever takes it from here holds it marked contended, so that its release wakes the next sleeper.
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree)
        state_.wait(kContended, std::memory_order_relaxed);
}

asio_svc_t* get_asio_svc() {
    asio_svc_t* svc = g_svc.load(std::memory_order_acquire);
    if (!svc) {
        std::lock_guard lock(g_svc_m);
        svc = g_svc.load(std::memory_order_relaxed);
        if (!svc) {
            svc = new asio_svc_t;
            g_svc.store(svc, std::memory_order_release);
        }
    }
    svc->run(1);
    return svc;
}

boost::asio::io_context& get_asio_io_service() { return get_asio_svc()->io(); }

boost::asio::io_context& net_io_service() { return get_asio_svc()->io(); }

asio_strand_t::asio_strand_t()
    : strand_(boost::asio::make_strand(get_asio_io_service())),
      queue_(boost::asio::prefer(strand_, boost::asio::execution::blocking.never,
                                 boost::asio::execution::allocator(callback_pool_allocator<void>()))) {
    get_asio_svc()->inc_strand();
}

asio_strand_t::~asio_strand_t() {
    if (asio_svc_t* svc = g_svc.load(std::memory_order_acquire)) svc->dec_strand();
}

void asio_strand_t::post(callback_m* cm) {
    if (!cm) return;
    // The queued handler owns one reference until it has run (or is dropped).
    // A callback without a strand of its own, or with this one, runs right
    // there; one with another strand is queued on it.
    auto run = [h = auto_wrapper_t<callback_m*>(cm)] {
        const strand_r own = callback_m_get_strand(h.get());
        if (own && !asio_strand_of(own).running_in_this_thread())
            bas::callback<void()>(h.get())();
        else
            bas::callback<void()>::call_on(h.get());
    };
    queue_.execute(std::move(run));
}

void asio_strand_t::set_threads_count(int32_t n) { get_asio_svc()->run(n); }

void asio_strand_t::stop_service() {
    asio_svc_t* svc;
    {
        std::lock_guard lock(g_svc_m);
        svc = g_svc.exchange(nullptr);
    }
    delete svc;
}

// ----- registration -----

template <class T>
struct _bio_binder_strand_ {
    static void post(void* self, callback_m* cm) { static_cast<T*>(self)->post(cm); }
    static void set_threads_count(int32_t n) { T::set_threads_count(n); }
    static void stop_service() { T::stop_service(); }
};

namespace {
using strand_block = class_block<strand_slots, false>;
constinit strand_block g_strand_block{
    {{bio_make_uid("uid.impl.bas.strand"), nullptr, nullptr},
     {&_bio_binder_strand_<asio_strand_t>::post, &_bio_binder_strand_<asio_strand_t>::set_threads_count,
      &_bio_binder_strand_<asio_strand_t>::stop_service}},
    bio_object_table<asio_strand_t>()};
static_assert(std::is_standard_layout_v<strand_block>);
static_assert(offsetof(strand_block, obj) == sizeof(table_t<strand_slots>));
}  // namespace

void register_strand_binders() { bio_register_block(g_strand_block); }

static int g_strand_autorun = _autorun_help_get_result_(&register_strand_binders);
