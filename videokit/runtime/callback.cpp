// callback_m: the kit's C-level callback object.
#include "videokit_runtime/callback.h"

#include <mutex>
#include <new>

// ----- small-block pool of the queued callback records -----
//
// Callback records are made on the posting thread and freed on a worker, so a
// plain per-thread cache would only ever fill on one side. Each thread keeps a
// small cache and trades whole chains of blocks with one shared list under a
// mutex, so the lock is taken once per chain rather than once per record.

namespace {

constexpr size_t kBatch = 64;
constexpr size_t kLocalMax = 4 * kBatch;
constexpr size_t kSharedMax = 64 * kBatch;  // blocks beyond this go back to the system

// A free block; the first block of a chain traded through the shared list
// also carries the chain's length and the next chain.
struct free_node {
    free_node* next;
    free_node* next_chain;
    size_t chain_size;
};
static_assert(sizeof(free_node) <= callback_pool_block);

struct shared_list {
    std::mutex m;
    free_node* chains = nullptr;
    size_t count = 0;  // blocks in all chains
};

shared_list& shared() {
    static shared_list* s = new shared_list;  // outlives every thread's cache
    return *s;
}

// Moves the first n blocks of `from` (a list of at least n) to the shared
// list as one chain; frees them when the shared list is full.
void give_back(free_node*& from, size_t& count, size_t n) {
    free_node* first = from;
    free_node* last = from;
    for (size_t i = 1; i < n; ++i) last = last->next;
    from = last->next;
    count -= n;
    last->next = nullptr;
    shared_list& sh = shared();
    {
        std::lock_guard lock(sh.m);
        if (sh.count + n <= kSharedMax) {
            first->chain_size = n;
            first->next_chain = sh.chains;
            sh.chains = first;
            sh.count += n;
            return;
        }
    }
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
            // A whole chain at once: the lock covers two pointer moves.
            shared_list& sh = shared();
            std::lock_guard lock(sh.m);
            if (free_node* c = sh.chains) {
                sh.chains = c->next_chain;
                sh.count -= c->chain_size;
                head = c;
                count = c->chain_size;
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

void callback_m_destroy(callback_m* cm) {
    callback_m_reset(cm);
    callback_m_clear_strand(cm);
    cm->~callback_m();
    callback_pool_free(cm, sizeof(callback_m));
}

void callback_m_set_call(callback_m* cm, callback_fwd_t f) { cm->forwarder.store(f, std::memory_order_release); }

void callback_m_set_cleaner(callback_m* cm, callback_clr_t c) { cm->cleaner.store(c, std::memory_order_release); }

callback_fwd_t callback_m_get_call(callback_m* cm) { return cm->forwarder.load(std::memory_order_acquire); }

void callback_m_run_pending_clean(callback_m* cm) {
    if (callback_clr_t c = cm->pending_clean.exchange(nullptr)) c(cm->storage);
}

// The target is cleared at once; its destruction waits until no delivery is
// inside it (a delivery on another strand, or the target resetting itself).
void callback_m_reset(callback_m* cm) {
    cm->forwarder.store(nullptr);
    callback_clr_t c = cm->cleaner.exchange(nullptr);
    if (!c) return;
    cm->pending_clean.store(c);
    if (cm->calls.load() == 0) callback_m_run_pending_clean(cm);
}

void callback_m_set_strand(callback_m* cm, strand_r s) {
    callback_m_clear_strand(cm);
    if (s) {
        s.retain();
        cm->strand = s;
    }
}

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
