// callback_m: the kit's C-level callback object.
#include "videokit_runtime/callback.h"

#include <mutex>
#include <new>

// ----- small-block pool of the queued callback records -----
//
// Callback records are made on the posting thread and freed on a worker, so a
// plain per-thread cache would only ever fill on one side. Each thread keeps a
// small cache and trades whole batches with one shared list under a mutex, so
// the lock is taken once per batch rather than once per record.

namespace {

constexpr size_t kBatch = 64;
constexpr size_t kLocalMax = 4 * kBatch;
constexpr size_t kSharedMax = 64 * kBatch;  // blocks beyond this go back to the system

struct free_node {
    free_node* next;
};

struct shared_list {
    std::mutex m;
    free_node* head = nullptr;
    size_t count = 0;
};

shared_list& shared() {
    static shared_list* s = new shared_list;  // outlives every thread's cache
    return *s;
}

// Moves n blocks from `from` (a list of at least n) to the shared list; frees
// what does not fit.
void give_back(free_node*& from, size_t& count, size_t n) {
    free_node* first = from;
    free_node* last = from;
    for (size_t i = 1; i < n; ++i) last = last->next;
    from = last->next;
    count -= n;
    shared_list& sh = shared();
    {
        std::lock_guard lock(sh.m);
        if (sh.count + n <= kSharedMax) {
            last->next = sh.head;
            sh.head = first;
            sh.count += n;
            return;
        }
    }
    last->next = nullptr;
    while (first) {
        free_node* next = first->next;
        ::operator delete(first);
        first = next;
    }
}

struct local_cache {
    free_node* head = nullptr;
    size_t count = 0;
    ~local_cache() {
        if (count) give_back(head, count, count);
    }
    void* take() {
        if (!head) {
            shared_list& sh = shared();
            std::lock_guard lock(sh.m);
            for (size_t i = 0; i < kBatch && sh.head; ++i) {
                free_node* n = sh.head;
                sh.head = n->next;
                --sh.count;
                n->next = head;
                head = n;
                ++count;
            }
        }
        if (!head) return ::operator new(callback_pool_block);
        free_node* n = head;
        head = n->next;
        --count;
        return n;
    }
    void put(void* p) {
        auto* n = static_cast<free_node*>(p);
        n->next = head;
        head = n;
        if (++count > kLocalMax) give_back(head, count, kBatch);
    }
};

thread_local local_cache t_cache;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;  // every block fresh, so use-after-free stays visible
#else
constexpr bool kPooled = true;
#endif

}  // namespace

void* callback_pool_alloc(size_t n) {
    if (!kPooled || n > callback_pool_block) return ::operator new(n);
    return t_cache.take();
}

void callback_pool_free(void* p, size_t n) {
    if (!p) return;
    if (!kPooled || n > callback_pool_block) return ::operator delete(p);
    t_cache.put(p);
}

static_assert(sizeof(callback_m) <= callback_pool_block);

callback_m* callback_m_create() { return ::new (callback_pool_alloc(sizeof(callback_m))) callback_m(); }

int64_t callback_m_retain(callback_m* cm) { return cm->count.fetch_add(1, std::memory_order_relaxed) + 1; }

int64_t callback_m_release(callback_m* cm) {
    const int64_t n = cm->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) callback_m_destroy(cm);
    return n;
}

void callback_m_destroy(callback_m* cm) {
    callback_m_reset(cm);
    callback_m_clear_strand(cm);
    cm->~callback_m();
    callback_pool_free(cm, sizeof(callback_m));
}

void callback_m_set_call(callback_m* cm, callback_fwd_t f) { cm->forwarder.store(f, std::memory_order_release); }

void callback_m_set_cleaner(callback_m* cm, callback_clr_t c) { cm->cleaner.store(c, std::memory_order_release); }

callback_fwd_t callback_m_get_call(callback_m* cm) { return cm->forwarder.load(std::memory_order_acquire); }

static void run_pending_clean(callback_m* cm) {
    if (callback_clr_t c = cm->pending_clean.exchange(nullptr)) c(cm->storage);
}

// The target is cleared at once; its destruction waits until no delivery is
// inside it (a delivery on another strand, or the target resetting itself).
void callback_m_reset(callback_m* cm) {
    cm->forwarder.store(nullptr);
    callback_clr_t c = cm->cleaner.exchange(nullptr);
    if (!c) return;
    cm->pending_clean.store(c);
    if (cm->calls.load() == 0) run_pending_clean(cm);
}

callback_fwd_t callback_m_enter(callback_m* cm) {
    cm->calls.fetch_add(1);
    return cm->forwarder.load();
}

void callback_m_leave(callback_m* cm) {
    if (cm->calls.fetch_sub(1) == 1) run_pending_clean(cm);
}

void* callback_m_extra_data(callback_m* cm) { return cm->storage; }

void callback_m_set_strand(callback_m* cm, strand_r s) {
    callback_m_clear_strand(cm);
    if (s) {
        s.retain();
        cm->strand = s;
    }
}

strand_r callback_m_get_strand(callback_m* cm) { return cm->strand; }

void callback_m_clear_strand(callback_m* cm) {
    if (cm->strand) {
        strand_r old = cm->strand;
        cm->strand.x_reset();
        old.release();
    }
}

namespace bas::detail {
void post_on_strand(strand_r s, callback_m* cm) { s.post(cm); }
}  // namespace bas::detail
