// Kit allocator, atomic primitives and the class registry.
#include "videokit_runtime/object.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace kit {

// A zero size is raised to one byte, so a successful call returns a pointer that mem_free accepts
// instead of whatever malloc(0) gives.
void* mem_malloc(uint32_t n) { return std::malloc(n ? n : 1); }

void* mem_zalloc(uint32_t n) { return std::calloc(1, n ? n : 1); }

// A zero size resizes to one byte instead of freeing the block, so the caller still owns the
// result.
void* mem_realloc(void* p, uint32_t n) { return std::realloc(p, n ? n : 1); }

void mem_free(void* p) { std::free(p); }

// Null gives null. The block is zero-filled with room for len + 1 bytes, so only the text is
// copied and the terminator is already there; "" yields one zero byte.
char* mem_strdup(const char* s) {
    if (!s) return nullptr;
    const size_t len = std::strlen(s);
    auto* p = static_cast<char*>(mem_zalloc(static_cast<uint32_t>(len + 1)));
    if (p) std::memcpy(p, s, len);
    return p;
}

void* mem_copy(void* dst, const void* src, uint32_t n) {
    if (n) std::memmove(dst, src, n);
    return dst;
}

void* mem_zero(void* p, uint32_t n) {
    if (n) std::memset(p, 0, n);
    return p;
}

// expected is a local copy, so the caller never sees the value actually found; the result is true
// only when the word held expected and now holds desired.
bool atomic_cas(std::atomic<int64_t>* word, int64_t expected, int64_t desired) {
    return word->compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
}

int64_t atomic_inc(std::atomic<int64_t>* word) { return word->fetch_add(1, std::memory_order_seq_cst) + 1; }

int64_t atomic_dec(std::atomic<int64_t>* word) { return word->fetch_sub(1, std::memory_order_seq_cst) - 1; }

void sleep_ms(uint32_t n) { std::this_thread::sleep_for(std::chrono::milliseconds(n)); }

// Both texts are read from their fifth character on, so the first four are ignored and each text
// must be at least four characters long. Bytes compare as signed, so 0x80 sorts below 0x7f. The
// loop ends at the first difference or at a terminator both share.
int uid_compare(const char* a, const char* b) {
    const auto* pa = reinterpret_cast<const signed char*>(a + 4);
    const auto* pb = reinterpret_cast<const signed char*>(b + 4);
    for (;; ++pa, ++pb) {
        const int d = int(*pa) - int(*pb);
        if (d != 0 || *pa == 0) return d;
    }
}

}  // namespace kit

namespace {

struct uid_less {
    bool operator()(uid_t_t a, uid_t_t b) const { return kit::uid_compare(a.text, b.text) < 0; }
};

struct registry {
    std::mutex m;
    std::condition_variable filled;
    std::map<uid_t_t, vtbl_m*, uid_less> classes;                // bio_class_map
    std::multimap<uid_t_t, bio_slot_t*, uid_less> waiting;        // bio_waiting_map
    std::atomic<int> wait_ms{3000};
};

// Created once, on first use, and never destroyed: lookups may still run
// while other static objects are being torn down.
registry& reg() {
    static registry& r = *new registry;
    return r;
}

}  // namespace

// Points table->head at head and appends table to the end of the chain that starts at head; a head
// passed as its own table only gets its head field set.
void bio_link_interface(vtbl_m* head, vtbl_m* table) {
    // Classes register again from any thread that makes an instance
    // (ensure_registered): a table already linked is only read, never
    // written again, so lookups running meanwhile see no store.
    std::lock_guard lock(reg().m);
    if (table->head != head) table->head = head;
    if (table == head) return;
    vtbl_m* last = head;
    while (last->next && last->next != table) last = last->next;
    if (last->next == table) return;  // already linked by an earlier run
    last->next = table;
}

void bio_register_class(vtbl_m* head) {
    registry& r = reg();
    {
        std::lock_guard lock(r.m);
        // The first registration of a uid wins; a later block with the same uid leaves the map and
        // the waiting slots unchanged.
        if (r.classes.count(head->uid)) return;
        r.classes.emplace(head->uid, head);
        auto [b, e] = r.waiting.equal_range(head->uid);
        // These release stores pair with the acquire loads in bio_wait_class; waiters re-check
        // their slot under the lock, so the notify after unlocking is never missed.
        for (auto it = b; it != e; ++it) it->second->store(head, std::memory_order_release);
        r.waiting.erase(b, e);
    }
    r.filled.notify_all();
}

vtbl_m* bio_query_class(uid_t_t uid, bio_slot_t* slot) {
    registry& r = reg();
    std::lock_guard lock(r.m);
    auto it = r.classes.find(uid);
    if (it != r.classes.end()) return it->second;
    // On a miss the slot is cleared and queued, one entry per miss, and the caller must then wait
    // until a registration fills it.
    slot->store(nullptr, std::memory_order_release);
    r.waiting.emplace(uid, slot);
    return nullptr;
}

vtbl_m* bio_wait_class(uid_t_t uid, bio_slot_t* slot) {
    if (vtbl_m* v = bio_query_class(uid, slot)) {
        slot->store(v, std::memory_order_release);
        return v;
    }
    registry& r = reg();
    std::unique_lock lock(r.m);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.wait_ms.load());
    // With wait_ms of zero the deadline has already passed, so an unfilled slot fails at once.
    if (!r.filled.wait_until(lock, limit, [&] { return slot->load(std::memory_order_acquire) != nullptr; })) {
        lock.unlock();
        bio_report_missing_class(uid.text);
        return nullptr;
    }
    return slot->load(std::memory_order_acquire);
}

void bio_set_lookup_wait_ms(int ms) { reg().wait_ms.store(ms < 0 ? 0 : ms); }

size_t bio_class_count() {
    registry& r = reg();
    std::lock_guard lock(r.m);
    return r.classes.size();
}

size_t bio_waiting_count(uid_t_t uid) {
    registry& r = reg();
    std::lock_guard lock(r.m);
    return r.waiting.count(uid);
}

bool bio_is_registered(uid_t_t uid) {
    registry& r = reg();
    std::lock_guard lock(r.m);
    return r.classes.count(uid) != 0;
}

void bio_report_missing_class(const char* uid) {
    std::fprintf(stderr, "kit: no class registered for %s\n", uid ? uid : "(null)");
}

// Runs f and returns 0, so a static int initialised with it runs a registration while the program
// loads.
int _autorun_help_get_result_(autorun_fn_t f) {
    if (f) f();
    return 0;
}
