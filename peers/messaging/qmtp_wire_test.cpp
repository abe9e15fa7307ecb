// The peer's codec against hand-written packets. The hex below was assembled
// by hand from the field layout (the digest with an outside MD5 tool), so the
// codec is checked against something it did not produce itself.
#include "peers_messaging/qmtp_wire.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace peers::messaging;

namespace {

// Value-initialised table, used by the cases whose expected bytes are written without the default
// table.
const ScrambleTable kZero{};

// One expected packet: the bytes a builder produced and the hand-written hex they must equal.
struct GoldenCase {
    const char* name;
    Bytes built;
    const char* hex;
};

// Copies bytes [from, to) of b; both bounds must lie within b.
Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// Fills every optional connect field so the will, user name and password flags are all set;
// protocol, version and keep-alive keep the ConnectFields defaults.
ConnectFields full_connect() {
    ConnectFields f;
    f.client_id = "Corvanecid";
    f.will_topic = "CONNECT";
    f.will_message = "iOS-A-2.4.8";
    f.user_name = "key1";
    f.password = "tok1";
    return f;
}

}  // namespace

TEST(QmtpWire, PacketsMatchHandWrittenBytes) {
    // Keeps only the will fields, giving a connect with an empty client id and no user name or
    // password.
    ConnectFields will_only = full_connect();
    will_only.client_id.clear();
    will_only.user_name.clear();
    will_only.password.clear();
    const auto& t = default_scramble_table();

    // Several builders are checked with both kZero and the default table. The server puback body
    // is long enough that scrambling passes its eighth byte and starts the table again.
    const GoldenCase cases[] = {
        {"connect, every field (flags E4, keep-alive little-endian)", build_connect(full_connect(), kZero),
         "14 2E 3A 00 06 43 6F 72 76 6E 74 03 E4 0A 00 00 0A 43 6F 72 76 61 6E 65 63 69 64"
         " 00 07 43 4F 4E 4E 45 43 54 00 0B 69 4F 53 2D 41 2D 32 2E 34 2E 38"
         " 00 04 6B 65 79 31 00 04 74 6F 6B 31"},
        {"connect, will only (flags 24, empty client id)", build_connect(will_only, kZero),
         "14 30 24 00 06 43 6F 72 76 6E 74 03 24 0A 00 00 00"
         " 00 07 43 4F 4E 4E 45 43 54 00 0B 69 4F 53 2D 41 2D 32 2E 34 2E 38"},
        {"publish with digest field", build_request(kPublish, 1, 1, "ppMsgP", "u2", "hi", kZero),
         "32 2A 18 66 65 34 63 37 63 37 63 00 06 70 70 4D 73 67 50 00 02 75 32 00 01 68 69"},
        {"pingreq", build_pingreq(), "C0 C0 00"},
        {"pingresp", build_pingresp(), "D0 D0 00"},
        {"client puback, default table", build_client_puback(0x0102, t), "40 42 02 7B 1E"},
        {"querycon, default table", build_simple(kQueryCon, 5, t), "70 72 02 7A 19"},
        {"disconnect reason 2, default table", build_simple(kDisconnect, 2, t), "E0 E2 02 7A 1E"},
        {"connack 0 with user id", build_connack(0, "u1", kZero), "20 26 06 00 00 00 02 75 31"},
        {"connack 0 with user id, default table", build_connack(0, "u1", t), "20 26 06 7A 1C E5 3B C7 7C"},
        {"connack 4 has no user id", build_connack(4, "ignored", kZero), "20 22 02 00 04"},
        {"server puback with uid", build_server_puback({1, 0x5F000000, 0, 7, "X", false}, kZero),
         "40 4D 0D 00 01 5F 00 00 00 00 00 00 07 00 01 58"},
        {"server puback, default table wraps at 8", build_server_puback({1, 0x5F000000, 0, 7, "X", false}, t),
         "40 4D 0D 7A 1D BA 39 B2 4D 86 F0 7A 1B E5 38 EA"},
        {"dated server puback has dup set", build_server_puback({1, 0, 0, 0, "", true}, kZero),
         "48 42 0A 00 01 00 00 00 00 00 00 00 00"},
        {"queryack qos 1 with payload", build_queryack(2, 1, 0, "ab", 1, kZero),
         "62 68 0A 00 02 00 00 00 01 00 00 61 62"},
    };
    for (const auto& c : cases) {
        // Both sides are compared as hex text, with from_hex normalising the spacing and case of
        // the expected string, so a failure prints readable bytes.
        EXPECT_EQ(to_hex(c.built), to_hex(from_hex(c.hex))) << c.name;
    }
}

TEST(QmtpWire, RemainingLengthAndCheckByte) {
    struct Case {
        uint64_t length;
        const char* hex;
    };
    // Lengths on each byte-count boundary: 127 and 128, 16383 and 16384, and 268435455, the
    // largest value four groups can hold.
    const Case cases[] = {
        {0, "00"},          {127, "7F"},          {128, "80 01"},          {16383, "FF 7F"},
        {16384, "80 80 01"}, {2097152, "80 80 80 01"}, {268435455, "FF FF FF 7F"},
    };
    for (const auto& c : cases) {
        Bytes len = encode_remaining_length(c.length);
        EXPECT_EQ(to_hex(len), to_hex(from_hex(c.hex))) << c.length;
        // The expected check byte for header 0x30 is folded by hand and compared with check_byte.
        uint8_t expect = 0x30;
        for (uint8_t b : len) expect ^= b;
        EXPECT_EQ(check_byte(0x30, len), expect);
    }
    // A 128-byte body: length 80 01, check = header ^ 0x80 ^ 0x01.
    Bytes packet = frame(0x30, Bytes(128, 0), kZero);
    // to_hex prints lowercase, so this expected string is lowercase too.
    EXPECT_EQ(to_hex(slice(packet, 0, 4)), "30 b1 80 01");
}

TEST(QmtpWire, HeaderBits) {
    EXPECT_EQ(header_byte(kPublish, 1), 0x32);
    EXPECT_EQ(header_byte(kPublish, 3, true, true), 0x3F);
    EXPECT_EQ(header_byte(kPublish, 4), 0x30);  // qos above 3 gives 0
    // Connect with qos 2 sets the qos bits to 0x04 under the connect type nibble.
    EXPECT_EQ(header_byte(kConnect, 2), 0x14);
}

TEST(QmtpWire, DigestCoversAllButTheLastEightBytes) {
    // Layout: an 8-byte zero field, two strings, an id and a 14-byte payload; the payload is
    // longer than 8 bytes, so some payload bytes are covered and the last eight are not.
    Bytes base = BodyWriter().raw(Bytes(8, 0).data(), 8).str("pullMsg").str("").u16(7).raw("payload-bytes!").take();
    auto d0 = request_digest(base);
    ASSERT_TRUE(d0);
    EXPECT_EQ(d0->size(), 8u);
    // The field's own bytes do not count.
    Bytes with_field = base;
    fill_digest_field(with_field);
    EXPECT_EQ(request_digest(with_field), d0);
    // Starts past the digest field and flips one bit in each later byte; only a byte among the
    // last eight may leave the digest unchanged.
    for (size_t i = 8; i < base.size(); ++i) {
        Bytes changed = base;
        changed[i] ^= 0x01;
        if (i >= base.size() - 8) {
            EXPECT_EQ(request_digest(changed), d0) << "byte " << i << " is in the last eight";
        } else {
            EXPECT_NE(request_digest(changed), d0) << "byte " << i;
        }
    }
}

// Published MD5 test vectors check md5_hex on its own, apart from the request digest.
TEST(QmtpWire, Md5MatchesKnownVectors) {
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(QmtpWire, FrameReaderCutsStreamsFedByteByByte) {
    const auto& t = default_scramble_table();
    Bytes stream;
    // The 300-byte query payload makes the body need two length bytes, so feeding one byte at a
    // time stops inside the length as well as inside the body; the pingreq adds a frame with no
    // body.
    for (const Bytes& p : {build_request(kQuery, 1, 9, "pullMsg", "", std::string(300, 'x'), t), build_pingreq(),
                           build_simple(kDisconnect, 4, t)}) {
        stream.insert(stream.end(), p.begin(), p.end());
    }
    FrameReader reader(t);
    std::vector<Frame> frames;
    // After each byte, frames are collected until next stops returning kFrame.
    for (uint8_t b : stream) {
        reader.feed(&b, 1);
        Frame f;
        while (reader.next(f) == FrameReader::Result::kFrame) frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 3u);
    auto req = parse_request(frames[0].body);
    ASSERT_TRUE(req);
    EXPECT_EQ(frames[0].type, kQuery);
    EXPECT_EQ(frames[0].qos, 1);
    EXPECT_EQ(req->topic, "pullMsg");
    EXPECT_EQ(req->target, "");
    EXPECT_EQ(req->id, 9);
    EXPECT_EQ(req->payload, Bytes(300, 'x'));
    // digest_ok shows that build_request filled the field before scrambling and that FrameReader
    // restored the plain body.
    EXPECT_TRUE(req->digest_ok);
    EXPECT_EQ(frames[1].type, kPingReq);
    EXPECT_TRUE(frames[1].body.empty());
    EXPECT_EQ(frames[2].type, kDisconnect);
    EXPECT_EQ(BodyReader(frames[2].body).u16(), 4);
    // Every byte of the stream was consumed.
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(QmtpWire, FrameReaderRefusesBadFrames) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error_part;
    };
    // A valid pingreq with one bit of its check byte flipped.
    Bytes corrupt = build_pingreq();
    corrupt[1] ^= 0x10;
    // The five-length-byte case carries a matching check byte, so its failure must come from the
    // length limit; in the last case 0x81 0x08 announces 1 + 8 * 128.
    const Case cases[] = {
        {"check byte", corrupt, "check byte"},
        {"five length bytes", {0x30, 0x30 ^ 0x80 ^ 0x80 ^ 0x80 ^ 0x80 ^ 0x01, 0x80, 0x80, 0x80, 0x80, 0x01}, "4 bytes"},
        {"over the maximum", {0x30, 0x30 ^ 0x81 ^ 0x08, 0x81, 0x08}, "over the maximum"},  // 1025 > 1024
    };
    for (const auto& c : cases) {
        // A fresh reader for each case, with a 1024-byte body limit.
        FrameReader reader(kZero, 1024);
        reader.feed(c.bytes);
        Frame f;
        EXPECT_EQ(reader.next(f), FrameReader::Result::kError) << c.name;
        EXPECT_NE(reader.error().find(c.error_part), std::string::npos) << c.name << ": " << reader.error();
        // A broken stream stays broken.
        reader.feed(build_pingreq());
        EXPECT_EQ(reader.next(f), FrameReader::Result::kError) << c.name;
    }
    // Exactly the maximum is accepted; an incomplete length waits.
    FrameReader reader(kZero, 128);
    // A 128-byte body needs length bytes 80 01, so the first three bytes end inside the length.
    Bytes at_max = frame(0x30, Bytes(128, 1), kZero);
    reader.feed(slice(at_max, 0, 3));
    Frame f;
    EXPECT_EQ(reader.next(f), FrameReader::Result::kNeedMore);
    reader.feed(slice(at_max, 3, at_max.size()));
    EXPECT_EQ(reader.next(f), FrameReader::Result::kFrame);
    EXPECT_EQ(f.body.size(), 128u);
}

TEST(QmtpWire, BodyReaderStaysInsideTheBody) {
    // u16 length 5 but only 3 bytes follow; then a zero-length string.
    Bytes overrun = from_hex("00 05 61 62 63");
    // The overrunning read sets overrun and leaves all five bytes unread.
    BodyReader r(overrun);
    EXPECT_FALSE(r.str());
    EXPECT_TRUE(r.overrun());
    EXPECT_EQ(r.remaining(), 5u);

    // A zero-length string, then a one-character string, then nothing.
    Bytes empty = from_hex("00 00 00 01 41");
    BodyReader e(empty);
    EXPECT_FALSE(e.str());  // length 0 reads as absent
    EXPECT_EQ(e.str(), "A");
    EXPECT_FALSE(e.u16());
    EXPECT_FALSE(e.u32());
    EXPECT_FALSE(e.u8());

    // A request whose target length runs past the body is refused.
    Bytes bad = BodyWriter().raw(Bytes(8, 0).data(), 8).str("ppMsgP").u16(200).raw("xx").take();
    // A target length of 200 with two bytes left overruns, so parse_request refuses the body.
    EXPECT_FALSE(parse_request(bad));
    // Protocol length 6 with only two bytes following.
    EXPECT_FALSE(parse_connect(from_hex("00 06 43 6F")));
}

TEST(QmtpWire, ConnectRoundTrip) {
    // Built and decoded with the same default table, so parse_connect sees the descrambled body.
    auto f = decode_packet(build_connect(full_connect(), default_scramble_table()), default_scramble_table());
    ASSERT_TRUE(f);
    auto c = parse_connect(f->body);
    ASSERT_TRUE(c);
    // Protocol, version and keep-alive come from the ConnectFields defaults, since full_connect
    // does not set them.
    EXPECT_EQ(c->protocol, "Corvnt");
    EXPECT_EQ(c->version, 3);
    EXPECT_EQ(c->flags, 0xE4);
    EXPECT_EQ(c->keep_alive, 10);
    EXPECT_EQ(c->client_id, "Corvanecid");
    EXPECT_EQ(c->will_topic, "CONNECT");
    EXPECT_EQ(c->will_message, "iOS-A-2.4.8");
    EXPECT_EQ(c->user_name, "key1");
    EXPECT_EQ(c->password, "tok1");
}

TEST(QmtpWire, ScrambleTableSetting) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Only exactly 16 hex digits parse; 15, 17, an empty text and a non-hex character all fail.
    const Case cases[] = {{"0123456789abcdef", true}, {"0123456789ABCDEF", true}, {"0123456789abcde", false},
                          {"0123456789abcdeg", false}, {"0123456789abcdef0", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(parse_scramble_table(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(format_scramble_table(*parse_scramble_table("00112233445566FF")), "00112233445566ff");

    // Byte i is XORed with entry i mod 8, over whole words and the bytes after the last one.
    const ScrambleTable key = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    // Sizes 0, 3, 8 and 21 cover no bytes, a tail only, one whole word, and words plus a tail.
    for (size_t size : {size_t(0), size_t(3), size_t(8), size_t(21)}) {
        Bytes zeros(size, 0), expected;
        for (size_t i = 0; i < size; ++i) expected.push_back(key[i % 8]);
        scramble(zeros.data(), zeros.size(), key);
        EXPECT_EQ(zeros, expected) << size << " bytes";
    }

    // Scrambling twice gives the original bytes back.
    Bytes b(19);
    // Varied byte values, scrambled once so they differ and twice so they come back.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
    Bytes copy = b;
    scramble(copy.data(), copy.size(), default_scramble_table());
    EXPECT_NE(copy, b);
    scramble(copy.data(), copy.size(), default_scramble_table());
    EXPECT_EQ(copy, b);

    // setenv and unsetenv are POSIX calls; the variable is removed at the end so later tests see
    // the built-in table.
    setenv(kScrambleEnv, "0102030405060708", 1);
    EXPECT_EQ(format_scramble_table(scramble_table_from_environment()), "0102030405060708");
    setenv(kScrambleEnv, "nonsense", 1);
    // An unparsable value gives the default table.
    EXPECT_EQ(scramble_table_from_environment(), default_scramble_table());
    unsetenv(kScrambleEnv);
}
