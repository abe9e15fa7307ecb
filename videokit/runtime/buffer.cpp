// Buffer chain.
#include "videokit_runtime/buffer.h"

// Allocates a zeroed node and returns null when allocation fails. size includes the skip bytes, so
// a block exposes size − skip bytes starting at data + skip.
block* block::create(uint32_t kind, void* data, int32_t size, int32_t skip, block_free_fn f, void* arg) {
    block* b = kit::mem_typed_zalloc<block>(1);
    if (!b) return nullptr;
    b->kind = kind;
    b->data = data;
    b->size = size;
    b->skip = skip;
    b->free_fn = f;
    b->free_arg = arg;
    b->next = nullptr;
    return b;
}

// Walks to the tail on every append. A null b leaves the chain unchanged, and a null head makes b
// the whole chain.
block* block::append(block* head, block* b) {
    if (!b) return head;
    if (!head) return b;
    block* last = head;
    while (last->next) last = last->next;
    last->next = b;
    return head;
}

// Frees every block from b to the end of the chain, running each free_fn on its free_arg before
// the node itself goes.
void block::destroy(block* b) {
    while (b) {
        block* next = b->next;
        if (b->free_fn) b->free_fn(b->free_arg);
        kit::mem_free(b);
        b = next;
    }
}

buffer* buffer::create() { return kit::mem_create_object<buffer>(); }

buffer* buffer::create_pointer_wrapper(void* p, int len) {
    buffer* b = create();
    if (b) b->append_ptr_ex(p, len, 0, &kit::mem_free, p);
    return b;
}

void buffer::s_release(void* b) { static_cast<buffer*>(b)->release(); }

void buffer::append_ptr(void* p, int len) {
    head = block::append(head, block::create(0, p, len, 0, nullptr, nullptr));
    total += len;
}

void buffer::append_ptr_ex(void* p, int len, int skip, block_free_fn f, void* arg) {
    // A null arg defaults to p. With len 2 and skip 2, the block's size is 4 while total grows by
    // 2.
    head = block::append(head, block::create(0, p, len + skip, skip, f, arg ? arg : p));
    total += len;
}

void buffer::append_buf(buffer* b) {
    if (!b) return;
    // The retain keeps the nested buffer alive as long as this block exists, and destroy drops it
    // through s_release. Kind 1 tells the iterator to descend, and the block's size is the nested
    // total at this moment.
    b->retain();
    head = block::append(head, block::create(1, b, b->total, 0, &buffer::s_release, b));
    total += b->total;
}

int64_t buffer::retain() { return count.fetch_add(1, std::memory_order_relaxed) + 1; }

int64_t buffer::release() {
    // acq_rel, so the holder that reaches zero sees the other holders' writes before it destroys
    // the chain.
    const int64_t n = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n > 0) return n;
    block::destroy(head);
    head = nullptr;
    kit::mem_delete_object(this);
    return 0;
}

buffer_iterator::buffer_iterator(buffer* buf, int position)
    : buf_(buf), pos_(position), cur_(buf ? buf->head : nullptr), off_(position + (buf ? buf->start : 0)) {
    locate();
}

void buffer_iterator::locate() {
    if (!buf_) {
        cur_ = nullptr;
        return;
    }
    // A position past the end is clamped to total, and the search restarts from the head.
    if (buf_->total < pos_) {
        pos_ = buf_->total;
        cur_ = buf_->head;
        off_ = buf_->total;
        path_.clear();
    } else if (off_ < 0) {
        cur_ = buf_->head;
        off_ = pos_;
        path_.clear();
    }
    while (cur_) {
        const int avail = cur_->size - cur_->skip;
        // A zero-length block never satisfies this test, so it is passed over.
        if (off_ < avail) {
            if (cur_->kind == 1) {
                auto* nested = static_cast<buffer*>(cur_->data);
                // The nested block is pushed so that, when the nested chain runs out, the walk
                // resumes at that block's successor. The offset gains the block's skip and the
                // nested start.
                path_.push_back(cur_);
                off_ += cur_->skip + nested->start;
                cur_ = nested->head;
                continue;
            }
            return;
        }
        off_ -= avail;
        block* next = cur_->next;
        // Pops as many levels as ran out together.
        while (!next && !path_.empty()) {
            next = path_.back()->next;
            path_.pop_back();
        }
        cur_ = next;
    }
}

void buffer_iterator::peek_data(void** data, int* length) {
    if (is_end_of_buffer() || !cur_) {
        if (data) *data = nullptr;
        if (length) *length = 0;
        return;
    }
    // Points past the skip and the part of the block already consumed. The length is what remains
    // of this block only.
    if (data) *data = static_cast<char*>(cur_->data) + cur_->skip + off_;
    if (length) *length = cur_->size - cur_->skip - off_;
}

void buffer_iterator::advance(int n) {
    if (!buf_) return;
    // Clamped to [0, total]: at position 0 of a 10-byte chain, advance(100) moves by 10.
    if (pos_ + n >= buf_->total) n = buf_->total - pos_;
    if (pos_ + n < 0) n = -pos_;
    pos_ += n;
    off_ += n;
    if (n < 0) {
        // Backward: walk again from the head.
        cur_ = buf_->head;
        off_ = pos_ + buf_->start;
        path_.clear();
    }
    locate();
}

bool buffer_iterator::is_end_of_buffer() const { return !buf_ || pos_ >= buf_->total; }
