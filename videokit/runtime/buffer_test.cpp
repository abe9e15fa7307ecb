/*
 * Checks buffer chains by reading them back through buffer_iterator. pieces() gathers each
 * contiguous run the iterator exposes, so a table of chain shapes, including nested buffers,
 * zero-length pieces and starts past the end, can be compared run by run. Further tests cover
 * advance clamping at both ends, when free functions run as references drop, and a pointer wrapper
 * that frees its memory.
 */
#include "videokit_runtime/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Advancing by the whole run moves to the next block each time. A null data pointer from peek_data
// ends the loop.
std::vector<std::string> pieces(buffer* b, int start = 0) {
    std::vector<std::string> out;
    buffer_iterator it(b, start);
    for (;;) {
        void* d;
        int n;
        it.peek_data(&d, &n);
        if (!d) break;
        out.emplace_back(static_cast<char*>(d), n);
        it.advance(n);
    }
    return out;
}

// Records the int behind each free argument, so a test sees which free functions ran and in what
// order.
std::vector<int> g_freed;
void count_free(void* arg) { g_freed.push_back(*static_cast<int*>(arg)); }

TEST(BufferChain, ReadingInOrderTable) {
    char a[16], c[100], h[12], n1[30], n2[10], t[5];
    std::memset(a, 'a', sizeof a);
    std::memset(c, 'c', sizeof c);
    std::memset(h, 'h', sizeof h);
    std::memset(n1, '1', sizeof n1);
    std::memset(n2, '2', sizeof n2);
    std::memset(t, 't', sizeof t);

    struct row {
        const char* name;
        std::vector<std::pair<char, int>> outer;  // '*' = the nested buffer
        int start;
        std::vector<std::string> expect;
    };
    auto S = [](char ch, int n) { return std::string(n, ch); };
    // In "start inside nested", position 20 passes the 12 'h' bytes and 8 of the 30 '1' bytes,
    // leaving a run of 22.
    const std::vector<row> rows = {
        {"empty", {}, 0, {}},
        {"zero-length piece passed over", {{'a', 16}, {'0', 0}, {'c', 100}}, 0, {S('a', 16), S('c', 100)}},
        {"nested between pieces", {{'h', 12}, {'*', 0}, {'t', 5}}, 0, {S('h', 12), S('1', 30), S('2', 10), S('t', 5)}},
        {"start inside nested", {{'h', 12}, {'*', 0}, {'t', 5}}, 20, {S('1', 22), S('2', 10), S('t', 5)}},
        {"nested last", {{'h', 12}, {'*', 0}}, 0, {S('h', 12), S('1', 30), S('2', 10)}},
        {"start beyond end", {{'a', 16}}, 99, {}},
    };
    for (const auto& r : rows) {
        buffer* nested = buffer::create();
        nested->append_ptr(n1, 30);
        nested->append_ptr(n2, 10);
        buffer* b = buffer::create();
        for (auto [ch, len] : r.outer) {
            switch (ch) {
                case 'a': b->append_ptr(a, len); break;
                case 'c': b->append_ptr(c, len); break;
                case 'h': b->append_ptr(h, len); break;
                case 't': b->append_ptr(t, len); break;
                case '0': b->append_ptr(a, 0); break;
                case '*': b->append_buf(nested); break;
            }
        }
        EXPECT_EQ(pieces(b, r.start), r.expect) << r.name;
        b->release();
        // The outer release already dropped its hold on nested, so this last release frees it.
        nested->release();
    }
}

TEST(BufferChain, AdvanceIsClampedToTheChain) {
    char d[10] = {};
    buffer* b = buffer::create();
    b->append_ptr(d, 4);
    b->append_ptr(d + 4, 6);
    buffer_iterator it(b, 0);
    it.advance(100);
    EXPECT_TRUE(it.is_end_of_buffer());
    EXPECT_EQ(it.position(), 10);
    void* p = d;
    int n = 7;
    // p and n are preset so the test sees peek_data overwrite them with null and 0 at the end.
    it.peek_data(&p, &n);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0);
    it.advance(-3);
    it.peek_data(&p, &n);
    // Going back 3 from 10 gives position 7, which is offset 3 inside the 6-byte second piece, so
    // the run is d + 7 with 3 bytes left.
    EXPECT_EQ(p, d + 7);
    EXPECT_EQ(n, 3);
    it.advance(-100);
    EXPECT_EQ(it.position(), 0);
    it.peek_data(&p, &n);
    EXPECT_EQ(p, d);
    EXPECT_EQ(n, 4);
    b->release();
}

TEST(BufferChain, FreeFunctionsRunOnceAtTheLastRelease) {
    g_freed.clear();
    int one = 1, two = 2;
    buffer* nested = buffer::create();
    nested->append_ptr_ex(&two, 4, 0, &count_free, nullptr);  // null argument: the data pointer
    buffer* outer = buffer::create();
    outer->append_ptr_ex(&one, 2, 2, &count_free, &one);
    outer->append_buf(nested);
    // The first piece adds 2 readable bytes (its skip is excluded) and the nested buffer adds 4.
    EXPECT_EQ(outer->total, 6);
    EXPECT_EQ(nested->retain(), 3);  // owner, outer, and this extra holder
    outer->retain();
    // Outer was retained once more, so this release frees nothing.
    EXPECT_EQ(outer->release(), 1);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(outer->release(), 0);
    EXPECT_EQ(g_freed, std::vector<int>{1});  // the nested one survives
    // Outer's destruction dropped one hold on nested, leaving 2.
    EXPECT_EQ(nested->release(), 1);
    EXPECT_EQ(nested->release(), 0);
    EXPECT_EQ(g_freed, (std::vector<int>{1, 2}));
}

TEST(BufferChain, PointerWrapperOwnsKitMemory) {
    auto* p = static_cast<char*>(kit::mem_zalloc(8));
    std::memcpy(p, "payload", 8);
    // Length 7 leaves out the terminating zero.
    buffer* b = buffer::create_pointer_wrapper(p, 7);
    EXPECT_EQ(pieces(b), std::vector<std::string>{"payload"});
    b->release();  // frees p (the sanitizer build checks there is no leak)
}

}  // namespace
