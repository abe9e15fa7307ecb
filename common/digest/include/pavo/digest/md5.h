// MD5 message digest (RFC 1321) over OpenSSL, shared by the messaging core and the video kit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pavo::digest {

using Md5Digest = std::array<std::uint8_t, 16>;

// Incremental MD5. `finish` returns the digest and leaves the object ready for a new message.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    [[nodiscard]] Md5Digest finish();
    void reset();

private:
    struct Context;
    Context* ctx_;
};

[[nodiscard]] Md5Digest md5(const void* data, std::size_t size);

enum class HexCase { Lower, Upper };

// The digest as 32 hex characters.
[[nodiscard]] std::string toHex(const Md5Digest& digest, HexCase hexCase = HexCase::Lower);
[[nodiscard]] std::string md5Hex(const void* data, std::size_t size, HexCase hexCase = HexCase::Lower);
[[nodiscard]] inline std::string md5Hex(std::string_view text, HexCase hexCase = HexCase::Lower) {
    return md5Hex(text.data(), text.size(), hexCase);
}

}  // namespace pavo::digest
