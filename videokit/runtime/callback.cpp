// callback_m: the kit's C-level callback object.
#include "videokit_runtime/callback.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// ----- small-block pool of the queued callback records -----
//
// Callback records are made on the posting thread and freed on a worker, so a
// plain per-thread cache would only ever fill on one side. Free blocks travel
// in magazines: arrays of block addresses. A thread takes from and puts into
// its own two magazines; a full one goes to a shared depot under a mutex and
// an empty one comes back, so the lock is taken once per magazine rather than
// once per record. Taking a block reads its address from the magazine, not
// from the block: the block was last written on another core, and a free list
// threaded through the blocks would wait on that core's cache line for every
// record before it could hand out the next one.

namespace {

constexpr size_t kMagazine = 64;      // blocks per magazine
constexpr size_t kDepotMax = 64;      // full (and empty) magazines kept; beyond go back to the system

struct magazine {
    void* blocks[kMagazine];
    size_t count = 0;
    magazine* next = nullptr;  // in the depot's lists
};

// What the address sanitizer learns of the blocks, when the pool runs under it:
// a block is poisoned while it sits in the pool, and the part of a block past
// what its holder asked for stays poisoned while it is out.
#if defined(__SANITIZE_ADDRESS__)
[[noreturn]] void pool_fault(const char* what, void* block) {
    std::fprintf(stderr, "callback pool: %s (block %p)\n", what, block);
    std::abort();
}
void block_fresh(void* b, size_t n) {
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(b) + n, callback_pool_block - n);
}
void block_out(void* b, size_t n) {
    if (!__asan_address_is_poisoned(b)) pool_fault("a block handed out while already out", b);
    ASAN_UNPOISON_MEMORY_REGION(b, n ? n : 1);
}
void block_in(void* b) {
    if (__asan_address_is_poisoned(b)) pool_fault("a block given back while already in the pool", b);
    ASAN_POISON_MEMORY_REGION(b, callback_pool_block);
}
void block_gone(void* b) { ASAN_UNPOISON_MEMORY_REGION(b, callback_pool_block); }
#else
inline void block_fresh(void*, size_t) {}
inline void block_out(void*, size_t) {}
inline void block_in(void*) {}
inline void block_gone(void*) {}
#endif

void* new_block(size_t n) {
    void* b = ::operator new(callback_pool_block);
    block_fresh(b, n);
    return b;
}

void delete_block(void* b) {
    block_gone(b);
    ::operator delete(b);
}

void free_all(magazine* mag) {
    while (mag->count) delete_block(mag->blocks[--mag->count]);
}

struct depot_t {
    std::mutex m;
    magazine* full = nullptr;
    size_t fullCount = 0;
    magazine* empty = nullptr;
    size_t emptyCount = 0;

    // Files an empty magazine under the lock; false when enough are kept (the caller frees it).
    bool file_empty_locked(magazine* mag) {
        if (emptyCount >= kDepotMax) return false;
        mag->next = empty;
        empty = mag;
        ++emptyCount;
        return true;
    }
    // An empty magazine from the depot, or a new one.
    magazine* take_empty() {
        magazine* e;
        {
            std::lock_guard lock(m);
            e = empty;
            if (e) {
                empty = e->next;
                --emptyCount;
            }
        }
        if (!e) e = new magazine;
        e->next = nullptr;
        return e;
    }
    // A full magazine for an empty one (null: none stored; `give` is kept).
    magazine* exchange_for_full(magazine* give) {
        bool filed;
        magazine* f;
        {
            std::lock_guard lock(m);
            f = full;
            if (!f) return nullptr;
            full = f->next;
            --fullCount;
            filed = file_empty_locked(give);
        }
        if (!filed) delete give;
        return f;
    }
    // An empty magazine for a full one (null: the depot is full; `give` is kept).
    magazine* exchange_for_empty(magazine* give) {
        {
            std::lock_guard lock(m);
            if (fullCount >= kDepotMax) return nullptr;
            give->next = full;
            full = give;
            ++fullCount;
        }
        return take_empty();
    }
    // Keeps what a thread that ends still holds, as far as there is room.
    void keep(magazine* mag) {
        if (mag->count) {
            std::lock_guard lock(m);
            if (fullCount < kDepotMax) {
                mag->next = full;
                full = mag;
                ++fullCount;
                return;
            }
        }
        free_all(mag);
        bool filed;
        {
            std::lock_guard lock(m);
            filed = file_empty_locked(mag);
        }
        if (!filed) delete mag;
    }
};

depot_t& depot() {
    static depot_t* d = new depot_t;  // outlives every thread's cache
    return *d;
}

// A thread's two magazines. Plain data without a destructor, so that it can be
// read at any point of the thread's end: the thread's other thread-locals may
// still allocate and free in their destructors after the magazines went back
// to the depot, and those calls then go straight to the heap.
struct local_cache {
    magazine* loaded = nullptr;    // taken from and put into
    magazine* previous = nullptr;  // full or empty, swapped with loaded
    bool gone = false;             // the thread is ending and its magazines went back

    // Takes the two magazines on the thread's first call; false once they went back.
    bool attach();
    // Hands the magazines to the depot, for good.
    void detach() {
        magazine* l = loaded;
        magazine* p = previous;
        loaded = previous = nullptr;
        gone = true;
        if (l) depot().keep(l);
        if (p) depot().keep(p);
    }
    void* take(size_t n) {
        if (!loaded && !attach()) return new_block(n);
        if (loaded->count == 0) {
            if (previous->count != 0) {
                std::swap(loaded, previous);
            } else if (magazine* f = depot().exchange_for_full(loaded)) {
                loaded = f;
            } else {
                return new_block(n);
            }
        }
        void* b = loaded->blocks[--loaded->count];
        block_out(b, n);
        return b;
    }
    void put(void* p) {
        if (!loaded && !attach()) return delete_block(p);  // every block is a whole one from the heap
        block_in(p);
        if (loaded->count == kMagazine) {
            if (previous->count == 0) {
                std::swap(loaded, previous);
            } else if (magazine* e = depot().exchange_for_empty(previous)) {
                previous = loaded;
                loaded = e;
            } else {
                free_all(loaded);
            }
        }
        loaded->blocks[loaded->count++] = p;
    }
};

constinit thread_local local_cache t_cache;

// Made on a thread's first pool call (the first use of a thread-local with a
// destructor registers it); its destructor gives the thread's magazines back
// when the thread ends.
struct cache_owner {
    bool armed = false;  // set on that first use
    ~cache_owner() { t_cache.detach(); }
};
thread_local cache_owner t_owner;

bool local_cache::attach() {
    if (gone) return false;
    t_owner.armed = true;
    loaded = depot().take_empty();
    previous = depot().take_empty();
    return true;
}

#if defined(__SANITIZE_ADDRESS__)
// Every block fresh, so that use-after-free stays visible, unless a test of the
// pool kept it on before its first use. Decided once.
enum pool_mode : int { undecided, fresh_blocks, pooled_blocks };
std::atomic<int> g_mode{undecided};
bool pooled() {
    int mode = g_mode.load(std::memory_order_relaxed);
    if (mode == undecided) g_mode.compare_exchange_strong(mode, fresh_blocks);  // a failure reads the winner
    return mode == pooled_blocks;
}
#else
constexpr bool pooled() { return true; }
#endif

}  // namespace

bool callback_pool_testing::keep_pool_on() {
#if defined(__SANITIZE_ADDRESS__)
    int mode = undecided;
    return g_mode.compare_exchange_strong(mode, pooled_blocks) || mode == pooled_blocks;
#else
    return true;
#endif
}

void* callback_pool_alloc(size_t n) {
    if (!pooled() || n > callback_pool_block) return ::operator new(n);
    return t_cache.take(n);
}

void callback_pool_free(void* p, size_t n) {
    if (!p) return;
    if (!pooled() || n > callback_pool_block) return ::operator delete(p);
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
    // Looked at first: nearly every delivery ends here with nothing to clean.
    if (!cm->pending_clean.load()) return;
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
