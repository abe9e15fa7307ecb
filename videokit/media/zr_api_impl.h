// Shared parts of the C boundary's sources: the handle table, code masking
// and bounded text copies.
#pragma once

#include <cstdint>
#include <cstring>

#include "videokit_device/proxy.h"
#include "videokit_media/zr_api.h"

namespace zr::detail {

// A new handle record. Records live in a process-wide table and are never
// freed, so an emptied handle stays safe to pass in (it answers ZR_ERR_EMPTY).
proxy_obj_t* new_handle(void* object);

inline uint32_t masked(uint32_t code) { return code & 0x0FFFFFFFu; }

// Copies at most size - 1 bytes of text and terminates (nothing when size < 1).
inline void copy_text(char* out, size_t size, const char* text) {
    if (!out || size < 1) return;
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace zr::detail
