// MD5 message digest (RFC 1321), over the shared digest library.
#pragma once

#include <cstddef>
#include <string>

#include "pavo/digest/md5.h"

class CMD5Crypt {
public:
    void Init() { md5_.reset(); }
    void Update(const unsigned char* input, size_t length) { md5_.update(input, length); }
    void Final(unsigned char digest[16]);

    // Init, one Update over `length` bytes of `text`, Final into `output`.
    static void GetMd5String(unsigned char* output, const char* text, int length);
    // Lower-case hex of the digest of `text`.
    static std::string hex(const std::string& text) { return pavo::digest::md5Hex(text); }

private:
    pavo::digest::Md5 md5_;
};
