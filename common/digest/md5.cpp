/*
 * Implements the incremental Md5 class and the one-shot helpers on OpenSSL's EVP digest interface.
 * Both use one MD5 algorithm object that is found on first use. Each Md5 object owns its own EVP
 * context, while md5() reuses a context kept per thread, so one-shot digests on different threads
 * never share state. An Md5 object is always initialised, because the constructor and finish()
 * both end in reset(), so update() may follow either. toHex turns the 16 digest bytes into text.
 */
#include "pavo/digest/md5.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace pavo::digest {

namespace {

// The crypto library's MD5, looked up once: looking it up for every digest
// costs more than digesting a short text.
const EVP_MD* md5Algorithm() {
    static const EVP_MD* const algorithm = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        // If the fetch finds nothing, the library's built-in EVP_md5() object is used instead.
        return fetched ? fetched : EVP_md5();
    }();
    return algorithm;
}

// A context per thread for one-shot digests, kept from one call to the next.
EVP_MD_CTX* threadContext() {
    struct Holder {
        // If this allocation fails, the null is kept for the life of the thread, so every later
        // md5() call on that thread throws bad_alloc.
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Holder() { EVP_MD_CTX_free(ctx); }
    };
    thread_local Holder holder;
    return holder.ctx;
}

}  // namespace

struct Md5::Context {
    EVP_MD_CTX* evp = nullptr;
};

// The Context is freed by hand before throwing, because a constructor that throws never runs its
// destructor.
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
    if (EVP_DigestInit_ex(ctx_->evp, md5Algorithm(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available from the crypto library");
}

void Md5::update(const void* data, std::size_t size) {
    // An empty update changes nothing and returns before the context is touched, so a null data
    // pointer is accepted when size is zero.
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
    Md5Digest out{};
    unsigned int length = 0;
    EVP_MD_CTX* ctx = threadContext();
    if (!ctx) throw std::bad_alloc();
    if (EVP_DigestInit_ex(ctx, md5Algorithm(), nullptr) != 1 || EVP_DigestUpdate(ctx, data, size) != 1 ||
        EVP_DigestFinal_ex(ctx, out.data(), &length) != 1)
        throw std::runtime_error("MD5 is not available from the crypto library");
    return out;
}

std::string toHex(const Md5Digest& digest, HexCase hexCase) {
    const char* digits = hexCase == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex(2 * digest.size(), '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // The high nibble comes first: the byte 0x90 becomes "90", and the 16 bytes give 32
        // characters.
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0f];
    }
    return hex;
}

std::string md5Hex(const void* data, std::size_t size, HexCase hexCase) {
    return toHex(md5(data, size), hexCase);
}

}  // namespace pavo::digest
