// The kit's XML service: a text decoded into a document, walked with the cursor facade (names,
// texts, numbers, attributes), printed again, and the print decoded once more.
#include <cstdint>
#include <cstring>
#include <string>

#include "videokit_runtime/xml.h"

namespace {

void walk(CXml& node, int depth, int& budget) {
    if (depth > 64 || --budget <= 0) return;
    kit_text text(node.get_string());
    kit_text attr(node.get_attribute("Name"));
    (void)node.get_int(-1);
    (void)node.get_bool(false);
    (void)node.get_attribute_int("Support", 1);
    const int children = node.child_count();
    if (children < -1) __builtin_trap();  // -1: not an element
    CXml child = node;  // shares the document, moves its own cursor
    if (!child.first_child()) return;
    do {
        walk(child, depth + 1, budget);
    } while (child.next_sibling() && budget > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // held with a zero after it
    CXml x;
    if (x.decode(text.c_str()) != 0) return 0;
    int budget = 4096;
    x.get_root();
    if (x.valid()) walk(x, 0, budget);
    kit_text printed(x.encode());
    if (printed) {
        CXml again;
        (void)again.decode(printed.get());
    }
    return 0;
}
