#include "videokit_device/records.h"

#include <string.h>

void wipe_secret(void* p, size_t n) {
    if (p && n) explicit_bzero(p, n);
}

auth_info_t::~auth_info_t() {
    wipe_secret(password, sizeof password);
    wipe_secret(login_key, sizeof login_key);
}

bool copy_text_field(char* field, size_t field_size, const char* text) {
    if (!text || field_size == 0) return false;
    size_t n = strnlen(text, field_size);
    if (n >= field_size) return false;
    wipe_secret(field, field_size);
    std::memcpy(field, text, n);
    return true;
}
