// callback_m: the kit's C-level callback object.
#include "videokit_runtime/callback.h"

#include <mutex>
#include <new>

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

void free_all(magazine* mag) {
    while (mag->count) ::operator delete(mag->blocks[--mag->count]);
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

struct local_cache {
    magazine* loaded = nullptr;    // taken from and put into
    magazine* previous = nullptr;  // full or empty, swapped with loaded
    ~local_cache() {
        if (loaded) depot().keep(loaded);
        if (previous) depot().keep(previous);
    }
    void ensure() {
        if (!loaded) {
            loaded = depot().take_empty();
            previous = depot().take_empty();
        }
    }
    void* take() {
        ensure();
        if (loaded->count == 0) {
            if (previous->count != 0) {
                std::swap(loaded, previous);
            } else if (magazine* f = depot().exchange_for_full(loaded)) {
                loaded = f;
            } else {
                return ::operator new(callback_pool_block);
            }
        }
        return loaded->blocks[--loaded->count];
    }
    void put(void* p) {
        ensure();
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
