/*
 * CDataBuffer owns a heap copy of bytes; SetData and SetString replace it with a NUL-terminated
 * copy, and Clear frees it.
 */
#include <cstring>

#include "messaging/im_records.h"

void CDataBuffer::Clear() {
    delete[] data;
    data = nullptr;
    length = 0;
}

void CDataBuffer::SetString(const char* text) {
    // A null text keeps the current contents, whereas a null passed to SetData empties them.
    if (!text) return;
    SetData(text, static_cast<std::int32_t>(std::strlen(text)));
}

void CDataBuffer::SetData(const char* bytes, std::int32_t size) {
    if (size < 0 || !bytes) size = 0;
    char* copy = new char[static_cast<std::size_t>(size) + 1];
    if (size > 0 && bytes) std::memcpy(copy, bytes, static_cast<std::size_t>(size));
    copy[size] = '\0';
    delete[] data;
    data = copy;
    length = size;
}
