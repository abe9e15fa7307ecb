// Reference-counted chain of byte pieces. Pieces are linked by pointer, a
// piece may be a whole other buffer, and each piece may carry its own free
// function. Only the count is thread-safe; one producer builds a buffer
// before it is handed on.
#pragma once

#include <vector>

#include "videokit_runtime/object.h"

using block_free_fn = void (*)(void*);

struct buffer;

struct block {
    uint32_t kind;  // 0: bytes, 1: a nested buffer
    void* data;
    int32_t size;  // visible length plus skip
    int32_t skip;
    block_free_fn free_fn;
    void* free_arg;
    block* next;

    static block* create(uint32_t kind, void* data, int32_t size, int32_t skip, block_free_fn f, void* arg);
    static block* append(block* head, block* b);
    static void destroy(block* b);
};

struct buffer {
    std::atomic<int64_t> count{1};
    int32_t start = 0;
    int32_t total = 0;
    block* head = nullptr;

    static buffer* create();
    static buffer* i_create() { return create(); }
    // Adopts p (from the kit allocator): freed with kit::mem_free with the buffer.
    static buffer* create_pointer_wrapper(void* p, int len);
    static void s_release(void* b);

    void append_ptr(void* p, int len);
    void append_ptr_ex(void* p, int len, int skip, block_free_fn f, void* arg);
    void append_buf(buffer* b);
    int64_t retain();
    int64_t release();
};

class buffer_iterator {
public:
    buffer_iterator(buffer* buf, int position);
    // Piece at the position: address and bytes to the end of its block.
    void peek_data(void** data, int* length);
    void advance(int n);
    bool is_end_of_buffer() const;
    int position() const { return pos_; }

private:
    void locate();

    buffer* buf_;
    int pos_;
    block* cur_;
    int off_;
    std::vector<block*> path_;
};
