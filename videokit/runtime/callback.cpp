// callback_m: the kit's C-level callback object.
#include "videokit_runtime/callback.h"

callback_m* callback_m_create() { return kit::mem_create_object<callback_m>(); }

int64_t callback_m_retain(callback_m* cm) { return cm->count.fetch_add(1, std::memory_order_relaxed) + 1; }

int64_t callback_m_release(callback_m* cm) {
    const int64_t n = cm->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) callback_m_destroy(cm);
    return n;
}

void callback_m_destroy(callback_m* cm) {
    callback_m_reset(cm);
    callback_m_clear_strand(cm);
    kit::mem_delete_object(cm);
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
