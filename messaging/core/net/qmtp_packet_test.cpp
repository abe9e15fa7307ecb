// Packet codec of the client checked against the peer's independent codec and hand-written bytes,
// and the frame reader fed with split, corrupt and oversized input.
#include "messaging/qmtp_packet.h"
#include "messaging/qmtp_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/core_util.h"
#include "peers_messaging/qmtp_wire.h"

namespace pm = peers::messaging;
using namespace Corvane;

namespace {

// Eight-byte scramble table given to both the client's codec and the peer's, so every packet in
// these tests is scrambled the same way on both sides.
const ScrambleTable kTable = {0x7A, 0x1C, 0xE5, 0x39, 0xB2, 0x4D, 0x86, 0xF0};

// Copies the built packet's bytes, header included, into the peer library's byte type so they can
// be compared or sliced.
pm::Bytes bytesOf(const CQmtpPackage& p) { return pm::Bytes(p.Data(), p.Data() + p.Size()); }

// XORs each byte with the table entry at its position modulo 8, counted from the start of the
// given bytes; applying it twice gives back the input, so it serves to read a body in plain.
pm::Bytes scrambled(pm::Bytes plain) {
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] ^= kTable[i % 8];
    return plain;
}

TEST(QmtpPacket, DefaultScrambleTableIsThePeers) {
    NetSettings defaults;
    // The client's default settings must carry the same table the peer library uses by default, or
    // a client left at its defaults could not talk to the peer.
    EXPECT_EQ(pm::ScrambleTable(defaults.scramble), pm::default_scramble_table());
}

TEST(QmtpPacket, BuiltPacketsMatchThePeerCodecByteForByte) {
    // A body above 127 bytes needs a second remaining-length byte, so this case checks the
    // two-byte length path.
    const std::string payload(300, 'p');  // a two-byte remaining length
    std::string large(16384, '\0');
    // Each byte differs from its neighbours, so a scramble applied at the wrong offset or table
    // index would show in the comparison.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + 3);
    struct Case {
        const char* name;
        pm::Bytes ours;
        pm::Bytes peers;
    };
    pm::ConnectFields full;
    full.client_id = "device-token";
    full.will_topic = "com.example.app";
    full.will_message = "iOS-Apple|model|os|wifi|carrier-2.4.8";
    full.user_name = "app-key";
    full.password = "user-token";
    pm::ConnectFields bare;
    bare.client_id = "Corvanecid";
    bare.will_topic = "CONNECT";
    bare.will_message = "iOS--2.4.8";
    // Each case builds the same packet twice, once with the client classes and once with the
    // peer's builders; note the differing argument orders, for example the client takes id,
    // payload and length first while build_request takes type, qos and id first.
    std::vector<Case> cases = {
        {"connect", bytesOf(CQmtpConnect(full.will_topic, full.will_message, full.client_id, full.user_name,
                                         full.password, 2, true, kTable)),
         pm::build_connect(full, kTable)},
        {"connect without user name and password",
         bytesOf(CQmtpConnect(bare.will_topic, bare.will_message, bare.client_id, "", "", 2, true, kTable)),
         pm::build_connect(bare, kTable)},
        {"publish", bytesOf(CQmtpPublish(1, "hello", 5, "ppMsgP", "user-2", 1, nullptr, kTable)),
         pm::build_request(pm::kPublish, 1, 1, "ppMsgP", "user-2", "hello", kTable)},
        {"status publish qos 0", bytesOf(CQmtpPublish(7, "t", 1, "ppMsgS", "u", 0, nullptr, kTable)),
         pm::build_request(pm::kPublish, 0, 7, "ppMsgS", "u", "t", kTable)},
        {"publish with empty topic, target and payload", bytesOf(CQmtpPublish(65535, nullptr, 0, "", "", 1, nullptr, kTable)),
         pm::build_request(pm::kPublish, 1, 65535, "", "", "", kTable)},
        {"query with long payload",
         bytesOf(CQmtpQuery(300, payload.data(), payload.size(), "pullMsg", "", 1, nullptr, kTable)),
         pm::build_request(pm::kQuery, 1, 300, "pullMsg", "", payload, kTable)},
        {"publish of 16 KiB (three length bytes)",
         bytesOf(CQmtpPublish(2, large.data(), large.size(), "ppMsgP", "user-2", 1, nullptr, kTable)),
         pm::build_request(pm::kPublish, 1, 2, "ppMsgP", "user-2", large, kTable)},
        {"publish whose body is no multiple of eight",
         bytesOf(CQmtpPublish(3, large.data(), 16381, "ppMsgP", "user-23", 1, nullptr, kTable)),
         pm::build_request(pm::kPublish, 1, 3, "ppMsgP", "user-23", large.substr(0, 16381), kTable)},
        {"publish with a payload pointer and no length",
         bytesOf(CQmtpPublish(4, large.data(), 0, "ppMsgP", "u", 1, nullptr, kTable)),
         pm::build_request(pm::kPublish, 1, 4, "ppMsgP", "u", "", kTable)},
        {"puback", bytesOf(CQmtpPublishAck(0x1234, kTable)), pm::build_client_puback(0x1234, kTable)},
        {"querycon", bytesOf(CQmtpQueryCon(9, kTable)), pm::build_simple(pm::kQueryCon, 9, kTable)},
        {"disconnect", bytesOf(CQmtpDisconnect(4, kTable)), pm::build_simple(pm::kDisconnect, 4, kTable)},
    };
    for (const Case& c : cases) {
        // Comparing hex strings makes a failure print both packets readably, with the case name
        // after them.
        EXPECT_EQ(pm::to_hex(c.ours), pm::to_hex(c.peers)) << c.name;
    }
}

// The scramble works a word at a time: every length, from every start, gives what one byte at a
// time gives, and a second pass restores the bytes.
TEST(QmtpPacket, ScrambleMatchesTheBytewiseRuleAtEveryLengthAndStart) {
    std::vector<std::uint8_t> bytes(80);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 5);
    // Starts 0 to 8 cover every offset within an eight-byte word, and lengths run to the end of
    // the 80 bytes, so word and tail handling are both reached; the table index counts from the
    // given start, not from the buffer's beginning.
    for (std::size_t start = 0; start < 9; ++start) {
        for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
            std::vector<std::uint8_t> ours = bytes;
            qmtp_payload_xor(ours.data() + start, length, kTable);
            std::vector<std::uint8_t> want = bytes;
            for (std::size_t i = 0; i < length; ++i) want[start + i] ^= kTable[i % 8];
            ASSERT_EQ(ours, want) << "start " << start << " length " << length;
            qmtp_payload_xor(ours.data() + start, length, kTable);
            ASSERT_EQ(ours, bytes) << "start " << start << " length " << length;
        }
    }
}

TEST(QmtpPacket, HandWrittenBytes) {
    // The ping request is a fixed three-byte constant rather than a built packet.
    EXPECT_EQ(pm::to_hex(pm::Bytes(kQmtpPingReq, kQmtpPingReq + 3)), "c0 c0 00");
    // PUBACK: header 0x40, check 0x42, length 2, the id scrambled with the first two table bytes.
    EXPECT_EQ(pm::to_hex(bytesOf(CQmtpPublishAck(0x0102, kTable))), "40 42 02 7b 1e");
    // The check byte is the header XOR the length byte: 0x70 ^ 0x02 = 0x72, as 0x40 ^ 0x02 = 0x42
    // above.
    EXPECT_EQ(pm::to_hex(bytesOf(CQmtpQueryCon(0x0001, kTable))), "70 72 02 7a 1d");
    EXPECT_EQ(pm::to_hex(bytesOf(CQmtpDisconnect(2, kTable))), "e0 e2 02 7a 1e");

    // CONNECT of the session: header 0x14, flags E4, keep-alive 0A 00.
    CQmtpConnect connect("CONNECT", "iOS--2.4.8", "Corvanecid", "key", "tok", 2, true, kTable);
    pm::Bytes c = bytesOf(connect);
    ASSERT_GT(c.size(), 14u);
    EXPECT_EQ(c[0], 0x14);
    // The CONNECT body here stays under 128 bytes, so the body starts after header, check byte and
    // a single length byte.
    pm::Bytes body(c.begin() + 3, c.end());  // one length byte
    pm::Bytes plain = scrambled(body);
    // The first twelve unscrambled body bytes: a two-byte length of 6, six bytes of that string,
    // one more byte, then the flags and keep-alive named above.
    EXPECT_EQ(pm::to_hex(pm::Bytes(plain.begin(), plain.begin() + 12)), "00 06 43 6f 72 76 6e 74 03 e4 0a 00");

    // PUBLISH: the digest field is characters 17..24 of the MD5 hex of the body without its last
    // 8 bytes, the field zeroed.
    CQmtpPublish pub(1, "abcdefghij", 10, "ppMsgP", "u1", 1, nullptr, kTable);
    pm::Bytes p = bytesOf(pub);
    pm::Bytes pbody = scrambled(pm::Bytes(p.begin() + 3, p.end()));
    pm::Bytes zeroed = pbody;
    std::fill(zeroed.begin(), zeroed.begin() + 8, 0);
    // The digest covers the body with its first eight bytes zeroed and its last eight bytes left
    // out, and the field holds the hex characters at offsets 16 to 23.
    std::string hex = md5Hex(zeroed.data(), zeroed.size() - 8);
    EXPECT_EQ(std::string(pbody.begin(), pbody.begin() + 8), hex.substr(16, 8));
    // A qos-1 PUBLISH carries the header byte 0x32 here, as the length test below also expects.
    EXPECT_EQ(p[0], 0x32);
}

TEST(QmtpPacket, RemainingLengthAndCheckByte) {
    struct Case {
        std::uint32_t length;
        std::vector<std::uint8_t> bytes;
    };
    // Remaining lengths use seven bits per byte with the high bit marking that more follow: 128 is
    // 0x80 0x01, 16384 is 0x80 0x80 0x01, and 268435455 is the largest that fits in four bytes.
    for (const Case& c : std::vector<Case>{{0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}},
                                           {16383, {0xFF, 0x7F}}, {16384, {0x80, 0x80, 0x01}},
                                           {268435455, {0xFF, 0xFF, 0xFF, 0x7F}}}) {
        // Five bytes leave room beyond the four any length in range needs.
        std::uint8_t out[5];
        std::size_t n = qmtp_encode_length(c.length, out);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + n), c.bytes) << c.length;
    }
    // A body of exactly 128 bytes: 8 digest, 2 + 2 empty strings, 2 id, 114 payload.
    std::string payload(114, 'x');
    CQmtpPublish p(1, payload.data(), payload.size(), "", "", 1, nullptr, kTable);
    // One header byte, one check byte and two length bytes precede the 128-byte body.
    ASSERT_EQ(p.Size(), 2u + 2u + 128u);
    EXPECT_EQ(p.Data()[2], 0x80);
    EXPECT_EQ(p.Data()[3], 0x01);
    // The check byte is the header XORed with every length byte: 0x32 ^ 0x80 ^ 0x01 = 0xB3.
    EXPECT_EQ(p.Data()[1], 0x32 ^ 0x80 ^ 0x01);
}

TEST(QmtpPacket, DigestIgnoresOnlyTheLastEightBytes) {
    // Builds a qos-1 publish and returns its first eight plain body bytes, which hold the digest.
    auto digestOf = [](const std::string& payload) {
        CQmtpPublish p(5, payload.data(), payload.size(), "topic", "target", 1, nullptr, kTable);
        pm::Bytes b = bytesOf(p);
        pm::Bytes plain = scrambled(pm::Bytes(b.begin() + 3, b.end()));
        return std::string(plain.begin(), plain.begin() + 8);
    };
    const std::string base = "0123456789abcdefghij";
    std::string lastChanged = base;
    lastChanged.back() = 'Z';
    std::string earlierChanged = base;
    earlierChanged[5] = 'Z';
    // The payload's last byte lies within the body's final eight bytes, which the digest leaves
    // out, while byte 5 lies inside the hashed range.
    EXPECT_EQ(digestOf(base), digestOf(lastChanged));
    EXPECT_NE(digestOf(base), digestOf(earlierChanged));
}

TEST(QmtpPacket, BufferWriteAtIsBoundedByTheUsedSize) {
    // Sixteen is only the starting capacity; PutBytes below grows the buffer past it.
    CPacketBuffer b(16);
    b.PutU16BE(0x0102);
    EXPECT_TRUE(b.WriteAt(0, "\xAA\xBB", 2));
    // Two bytes are in use, so writing two bytes at offset 1 would end at 3 and is refused even
    // though capacity allows it.
    EXPECT_FALSE(b.WriteAt(1, "\xAA\xBB", 2));  // within the capacity but beyond the used bytes
    // An offset near the top of size_t must be refused rather than wrapping round to a small end
    // position.
    EXPECT_FALSE(b.WriteAt(SIZE_MAX, "\xAA", 1));
    std::string big(5000, 'q');
    b.PutBytes(big.data(), big.size());  // grows
    // The two earlier bytes, now overwritten with AA BB, survive the growth ahead of the 5000 new
    // ones.
    EXPECT_EQ(b.Size(), 5002u);
    EXPECT_EQ(b.Data()[0], 0xAA);
    EXPECT_EQ(b.Data()[5001], 'q');
}

TEST(QmtpPacket, ReaderNeverReadsPastTheBody) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
        std::optional<std::string> first;
        std::size_t remainingAfter;
    };
    // A string is a two-byte big-endian length then its bytes; a zero length consumes its two
    // bytes, a lone byte is left unread, and a length beyond the end consumes everything and
    // yields nothing.
    std::vector<Case> cases = {
        {"string", {0x00, 0x02, 'h', 'i', 0x55}, std::string("hi"), 1},
        {"zero length is absent", {0x00, 0x00, 0x55}, std::nullopt, 1},
        {"one byte left is absent", {0x00}, std::nullopt, 1},
        {"length past the end is absent", {0x00, 0x09, 'h', 'i'}, std::nullopt, 0},
        {"empty body", {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        CPacketReader r(c.body.data(), c.body.size());
        EXPECT_EQ(r.ReadString(), c.first) << c.name;
        EXPECT_EQ(r.Remaining(), c.remainingAfter) << c.name;
    }
    std::uint8_t three[3] = {1, 2, 3};
    CPacketReader r(three, 3);
    // A read with too few bytes left returns 0 and consumes nothing, so the next ReadU16 still
    // sees 0x0102.
    EXPECT_EQ(r.ReadU32(), 0u);
    EXPECT_EQ(r.ReadU16(), 0x0102);
    EXPECT_EQ(r.ReadU16(), 0u);
    EXPECT_EQ(r.Remaining(), 1u);
    // Skip stops at the end rather than moving past it.
    r.Skip(100);
    EXPECT_EQ(r.Remaining(), 0u);
}

// Feeds bytes into a ring in the given piece sizes and collects complete packets.
struct Cutter {
    CRingBuffer ring;
    std::vector<std::unique_ptr<QmtpPacket>> packets;
    std::vector<std::uint16_t> partialIds;
    // qmtp_read_packet returns 1 for a complete packet, 0 when more bytes are needed and a
    // negative value on a broken stream.
    int lastResult = 0;
    // A 16 MiB limit, far above any packet built here, so only the length test below, which lowers
    // it, meets the bound.
    std::uint32_t maxPacket = 16u << 20;

    void feed(const pm::Bytes& bytes, std::size_t piece) {
        for (std::size_t off = 0; off < bytes.size(); off += piece) {
            std::size_t n = std::min(piece, bytes.size() - off);
            ASSERT_TRUE(ring.Write(bytes.data() + off, n));
            for (;;) {
                std::unique_ptr<QmtpPacket> p;
                std::uint16_t partial = 0;
                lastResult = qmtp_read_packet(ring, p, partial, maxPacket, kTable);
                // A nonzero partial id is recorded whichever result the call gives.
                if (partial) partialIds.push_back(partial);
                if (lastResult != 1) break;
                packets.push_back(std::move(p));
            }
            // After an error nothing more of the input is written, so a test can inspect the state
            // the failure left.
            if (lastResult < 0) return;
        }
    }
    std::string body(std::size_t i) {
        pm::Bytes b(packets[i]->data.get(), packets[i]->data.get() + packets[i]->length);
        // Packets leave the reader still scrambled; this unscrambles the body before turning it to
        // hex.
        return pm::to_hex(scrambled(b));
    }
};

TEST(QmtpFrameReader, SplitInputGivesTheSamePackets) {
    pm::Bytes stream;
    auto add = [&](const pm::Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    add(pm::build_connack(0, "user-1", kTable));
    add(pm::build_pingresp());
    add(pm::build_queryack(0x0203, 1700000000, 0, std::string(400, 'a'), 1, kTable));
    add(pm::build_server_publish("s_msg", "user-2", 9, "payload", 1, false, kTable));
    // Piece sizes from the whole stream down to single bytes make packet boundaries fall at every
    // kind of position.
    for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), std::size_t(64)}) {
        Cutter c;
        c.feed(stream, piece);
        ASSERT_EQ(c.packets.size(), 4u) << piece;
        EXPECT_EQ(c.packets[0]->type, QMTP_CONNACK);
        EXPECT_EQ(c.body(0), pm::to_hex(pm::BodyWriter().u16(0).str("user-1").take()));
        EXPECT_EQ(c.packets[1]->type, QMTP_PINGRESP);
        EXPECT_EQ(c.packets[1]->length, 0u);
        EXPECT_EQ(c.packets[2]->type, QMTP_QUERYACK);
        EXPECT_EQ(c.packets[2]->qos, 1);
        // 408 = 2 id bytes + 4 date bytes + 2 status bytes + 400 answer bytes.
        EXPECT_EQ(c.packets[2]->length, 408u);
        EXPECT_EQ(c.packets[3]->type, QMTP_PUBLISH);
        // With pieces under 400 the QUERYACK body arrives over several writes, which is when a
        // partial id is reported; the first recorded id being 0x0203 shows the packets before it
        // reported none.
        if (piece < 400) {
            // The id of the arriving QUERYACK is known once two body bytes are in.
            ASSERT_FALSE(c.partialIds.empty()) << piece;
            EXPECT_EQ(c.partialIds.front(), 0x0203);
        }
    }
}

TEST(QmtpFrameReader, CorruptCheckByteDiscardsWhatIsBuffered) {
    pm::Bytes bad = pm::build_connack(0, "u", kTable);
    // Flipping one bit of the check byte makes header and length disagree with it.
    bad[1] ^= 0x01;
    pm::Bytes stream = bad;
    pm::Bytes good = pm::build_pingresp();
    stream.insert(stream.end(), good.begin(), good.end());
    Cutter c;
    c.feed(stream, stream.size());
    EXPECT_TRUE(c.packets.empty());
    // The error drops the whole ring, including the valid PINGRESP queued behind the bad packet.
    EXPECT_EQ(c.ring.Count(), 0u);
    c.feed(good, good.size());  // reading goes on with the next bytes
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0]->type, QMTP_PINGRESP);
}

TEST(QmtpFrameReader, LengthBoundsBreakTheLine) {
    {
        // Five length bytes: more than the protocol allows.
        pm::Bytes five = {0x30, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01};
        // The check byte is made to match, so the failure can only come from the fifth length
        // byte.
        five[1] = static_cast<std::uint8_t>(0x30 ^ 0x80 ^ 0x80 ^ 0x80 ^ 0x80 ^ 0x01);
        Cutter c;
        c.feed(five, five.size());
        EXPECT_EQ(c.lastResult, -1);
    }
    {
        // A length above the maximum packet size.
        pm::Bytes len = pm::encode_remaining_length(2000);
        // Only header, check byte and length are fed: the limit is applied as soon as the length
        // is known, before any body arrives.
        pm::Bytes big = {0x30, pm::check_byte(0x30, len)};
        big.insert(big.end(), len.begin(), len.end());
        Cutter c;
        c.maxPacket = 1000;
        c.feed(big, big.size());
        EXPECT_EQ(c.lastResult, -1);
    }
    {
        // A read that ends inside the length consumes nothing.
        pm::Bytes p = pm::build_queryack(1, 0, 0, std::string(200, 'x'), 0, kTable);
        Cutter c;
        // The 208-byte body needs two length bytes, so these three bytes stop inside the length.
        c.feed(pm::Bytes(p.begin(), p.begin() + 3), 3);
        EXPECT_EQ(c.ring.Count(), 3u);
        c.feed(pm::Bytes(p.begin() + 3, p.end()), p.size());
        EXPECT_EQ(c.packets.size(), 1u);
    }
}

TEST(QmtpFrameReader, RingWriteIsAllOrNothing) {
    CRingBuffer ring;
    // Filled to ten bytes short of capacity, so the eleven-byte write below cannot fit.
    std::vector<std::uint8_t> big(CRingBuffer::kCapacity - 10, 1);
    EXPECT_TRUE(ring.Write(big.data(), big.size()));
    std::uint8_t more[11] = {};
    EXPECT_FALSE(ring.Write(more, 11));
    // The refused write stored none of its bytes.
    EXPECT_EQ(ring.Count(), big.size());
    std::size_t n = big.size() - 5;
    // A null target discards the bytes read; five bytes stay buffered.
    EXPECT_TRUE(ring.Read(nullptr, n));
    EXPECT_TRUE(ring.Write(more, 11));  // wraps
    std::uint8_t out[16];
    std::size_t want = 16;
    EXPECT_TRUE(ring.Read(out, want));
    // Five ones from the first write come back before the eleven zeros that wrapped round the end.
    EXPECT_EQ(out[4], 1);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(ring.Count(), 0u);
}

// Random streams mixing good packets and garbage, cut at random places: the reader and the field
// reader stay inside their buffers and the ring never overflows.
TEST(QmtpFrameReader, RandomInputStaysBounded) {
    std::uint32_t seed = 12345;
    auto next = [&] {
        // A fixed-seed linear congruential generator makes every run see the same streams.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (int round = 0; round < 300; ++round) {
        pm::Bytes stream;
        for (int k = 0; k < 8; ++k) {
            pm::Bytes piece;
            // Each of eight pieces is a QUERYACK with up to 599 answer bytes, a server PUBLISH, a
            // PINGRESP, or up to 39 random bytes.
            switch (next() % 4) {
            case 0: piece = pm::build_queryack(static_cast<std::uint16_t>(next()), next(), 0, std::string(next() % 600, 'q'), 1, kTable); break;
            case 1: piece = pm::build_server_publish("s_msg", "t", 1, std::string(next() % 50, 'p'), 1, false, kTable); break;
            case 2: piece = pm::build_pingresp(); break;
            default:
                for (unsigned n = next() % 40; n > 0; --n) piece.push_back(static_cast<std::uint8_t>(next()));
            }
            stream.insert(stream.end(), piece.begin(), piece.end());
        }
        CRingBuffer ring;
        std::size_t off = 0;
        while (off < stream.size()) {
            std::size_t n = std::min<std::size_t>(1 + next() % 700, stream.size() - off);
            // Writes are capped at the free space so the all-or-nothing Write always succeeds.
            n = std::min(n, ring.Free());
            ASSERT_TRUE(ring.Write(stream.data() + off, n));
            off += n;
            for (;;) {
                std::unique_ptr<QmtpPacket> p;
                std::uint16_t partial = 0;
                int r = qmtp_read_packet(ring, p, partial, 4096, kTable);
                if (r < 0) {
                    // After an error the buffered bytes are dropped and reading carries on with
                    // the next write.
                    ring.Clear();
                    break;
                }
                if (r == 0) break;
                // A packet with a body must come with its buffer, and a whole packet must be
                // completely filled.
                ASSERT_TRUE(p->length == 0 || p->data);
                EXPECT_EQ(p->filled, p->length);
                if (p->length) qmtp_payload_xor(p->data.get(), p->length, kTable);
                // Reads of every kind over an arbitrary body must stay inside it; Take of all that
                // is left must end at zero.
                CPacketReader reader(p->data.get(), p->length);
                (void)reader.ReadU16();
                (void)reader.ReadU32();
                (void)reader.ReadString();
                (void)reader.ReadString();
                reader.Take(reader.Remaining());
                EXPECT_EQ(reader.Remaining(), 0u);
            }
            ASSERT_LE(ring.Count(), CRingBuffer::kCapacity);
        }
    }
}

}  // namespace
