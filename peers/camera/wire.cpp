/*
 * Computes the MD5 digest of the text through OpenSSL's EVP interface and writes it as lower-case
 * hex, high nibble first.
 */
#include "wire.h"

#include <openssl/evp.h>

namespace peers::camera::wire {

std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

}  // namespace peers::camera::wire
