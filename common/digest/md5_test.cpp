/*
 * Checks the digest functions against the RFC 1321 test vectors, in lower and upper case. Also
 * checks that input split across two update() calls, at and around the 64-byte MD5 block boundary,
 * gives the same digest as a one-shot md5Hex, with the object reused after finish().
 */
#include "pavo/digest/md5.h"

#include <gtest/gtest.h>

#include <string>

using namespace pavo::digest;

TEST(Md5, Rfc1321Vectors) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(c.in), c.out) << c.in;
    EXPECT_EQ(md5Hex("abc", HexCase::Upper), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5, PiecewiseUpdatesMatchOneShotAndObjectIsReusable) {
    std::string data(1000, '\0');
    // Each byte is i*7 truncated to char, so the data is not one repeated value.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    const std::string whole = md5Hex(data);
    // A split of 0 makes the first update empty, 63, 64 and 65 fall around the 64-byte block
    // boundary, and 999 leaves a single byte for the second update.
    for (size_t split : {0u, 1u, 63u, 64u, 65u, 999u}) {
        Md5 m;
        m.update(data.data(), split);
        m.update(data.data() + split, data.size() - split);
        EXPECT_EQ(toHex(m.finish()), whole) << split;
        // A second message on the same object must match the "abc" vector, which shows that
        // finish() reset the state.
        m.update("abc");
        EXPECT_EQ(toHex(m.finish()), "900150983cd24fb0d6963f7d28e17f72");
    }
}
