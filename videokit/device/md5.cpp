/*
 * Hashes with MD5: Final copies the 16-byte digest out, and GetMd5String hashes one text, treating
 * null or non-positive length as empty.
 */
#include "videokit_device/md5.h"

#include <cstring>

void CMD5Crypt::Final(unsigned char digest[16]) {
    const pavo::digest::Md5Digest d = md5_.finish();
    std::memcpy(digest, d.data(), d.size());
}

void CMD5Crypt::GetMd5String(unsigned char* output, const char* text, int length) {
    CMD5Crypt md5;
    if (text && length > 0) md5.Update(reinterpret_cast<const unsigned char*>(text), static_cast<size_t>(length));
    md5.Final(output);
}
