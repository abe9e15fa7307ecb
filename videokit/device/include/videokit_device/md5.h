// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CMD5Crypt {
public:
    CMD5Crypt() { Init(); }
    void Init();
    void Update(const unsigned char* input, size_t length);
    void Final(unsigned char digest[16]);

    // Init, one Update over `length` bytes of `text`, Final into `output`.
    static void GetMd5String(unsigned char* output, const char* text, int length);
    // Lower-case hex of the digest of `text`.
    static std::string hex(const std::string& text);

private:
    static void MD5Transform(uint32_t state[4], const unsigned char block[64]);
    static void Encode(unsigned char* output, const uint32_t* input, size_t length);
    static void Decode(uint32_t* output, const unsigned char* input, size_t length);

    uint32_t state_[4];
    uint64_t count_;  // bytes hashed so far
    unsigned char buffer_[64];
};
