#include "pavo/digest/md5.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace pavo::digest {

struct Md5::Context {
    EVP_MD_CTX* evp = nullptr;
};

Md5::Md5() : ctx_(new Context) {
    ctx_->evp = EVP_MD_CTX_new();
    if (!ctx_->evp) {
        delete ctx_;
        throw std::bad_alloc();
    }
    reset();
}

Md5::~Md5() {
    EVP_MD_CTX_free(ctx_->evp);
    delete ctx_;
}

void Md5::reset() {
    if (EVP_DigestInit_ex(ctx_->evp, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available from the crypto library");
}

void Md5::update(const void* data, std::size_t size) {
    if (size == 0) return;
    EVP_DigestUpdate(ctx_->evp, data, size);
}

Md5Digest Md5::finish() {
    Md5Digest out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_->evp, out.data(), &length);
    reset();
    return out;
}

Md5Digest md5(const void* data, std::size_t size) {
    Md5 m;
    m.update(data, size);
    return m.finish();
}

std::string toHex(const Md5Digest& digest, HexCase hexCase) {
    const char* digits = hexCase == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (std::uint8_t b : digest) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0f]);
    }
    return hex;
}

std::string md5Hex(const void* data, std::size_t size, HexCase hexCase) {
    return toHex(md5(data, size), hexCase);
}

}  // namespace pavo::digest
