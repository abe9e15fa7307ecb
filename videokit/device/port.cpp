/*
 * Keeps device bodies in one allocation laid out as optional room, then the body bytes, then a
 * zero byte, so a header can be written just before the data and the bytes read as text. A set
 * release_ callback gets the body size on destruction. make_strand hands back a strand that holds
 * a single reference.
 */
#include "videokit_device/port.h"

#include <cstring>

#include "videokit_runtime/timer.h"

namespace net {

device_body::device_body(size_t size, size_t room_in_front)
    : bytes_(new uint8_t[room_in_front + size + 1]), size_(size), room_(room_in_front) {
    // The zero after the body lets text() read it as a terminated string.
    bytes_[room_in_front + size] = 0;
}

device_body::~device_body() {
    if (release_) release_(size_);
}

std::shared_ptr<device_body> device_body::from(const void* data, size_t size) {
    auto b = std::make_shared<device_body>(size);
    if (size) std::memcpy(b->data(), data, size);
    return b;
}

std::shared_ptr<device_body> device_body::from(const std::string& bytes) {
    return from(bytes.data(), bytes.size());
}

uint32_t monotonic_seconds() { return static_cast<uint32_t>(kit_steady_ms() / 1000); }
uint64_t monotonic_ms() { return kit_steady_ms(); }

strand_t make_strand() {
    strand_r s;
    s.x_new_instance();
    strand_t held(s);  // the holder's reference
    // Dropping the creation reference leaves held as the only one.
    s.release();       // the creation reference
    return held;
}

bool running_in(const strand_t& s) { return s && asio_strand_of(s.get()).running_in_this_thread(); }

void free_body_holder(void* holder) { delete static_cast<body_ref*>(holder); }

}  // namespace net
