// MD5 message digest (RFC 1321), over the shared digest library.
#include "messaging/core_util.h"

#include <cstring>

namespace Corvane {

void CMd5::finalRaw(unsigned char out[16]) {
    const pavo::digest::Md5Digest digest = md5_.finish();
    std::memcpy(out, digest.data(), digest.size());
}

std::string CMd5::finalHex() { return pavo::digest::toHex(md5_.finish()); }

std::string md5Hex(const void* data, std::size_t size) { return pavo::digest::md5Hex(data, size); }

std::string md5Hex(std::string_view text) { return pavo::digest::md5Hex(text); }

}  // namespace Corvane
