/*
 * Table-driven tests of the two protocol helper classes. They cover how a header becomes
 * big-endian wire bytes in its 12- and 16-byte forms, and how headers are swapped in place in both
 * directions. They also cover which headers count as bad and which codes are requests or
 * long-live. Reply matching is tested for both protocols: protocol 1 matches by command code and
 * protocol 2 by serial alone.
 */
#include "videokit_device/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "videokit_device/records.h"

namespace {

TEST(ProtocolTest, HeaderWireBytesAreBigEndianInBothSizes) {
    net::net_port_header_t h{0x80000101u, 0x93u, 0x01020304u, 0x0A0B0C0Du};
    uint8_t out[16];
    // Prefilling with 0xEE makes any byte written past the size asked for show up in the
    // comparison.
    std::memset(out, 0xEE, sizeof out);
    zr_v1_protocol::write_header(h, out, zr_v1_protocol::header_size());
    const uint8_t v1[] = {0x80, 0, 0x01, 0x01, 0, 0, 0, 0x93, 1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(out, v1, 16));  // nothing written past 12 bytes
    // The size passed, not the class called, decides whether the serial goes out: the protocol-1
    // writer given the protocol-2 size writes all 16 bytes.
    zr_v1_protocol::write_header(h, out, zr_v2_protocol::header_size());
    const uint8_t v2[] = {0x80, 0, 0x01, 0x01, 0, 0, 0, 0x93, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D};
    EXPECT_EQ(0, std::memcmp(out, v2, 16));

    // Reading only 12 bytes leaves the serial at 0, even though the buffer holds one.
    auto back = zr_v1_protocol::read_header(v2, 12);
    EXPECT_EQ(back.code, 0x80000101u);
    EXPECT_EQ(back.length, 0x93u);
    EXPECT_EQ(back.status, 0x01020304u);
    EXPECT_EQ(back.serial, 0u);  // protocol 1 has no serial
    EXPECT_EQ(zr_v1_protocol::read_header(v2, 16).serial, 0x0A0B0C0Du);
}

TEST(ProtocolTest, TransferSwapsAllFieldsAndIsItsOwnInverse) {
    net::net_port_header_t h{0x00000A01u, 5, 6, 7};
    net::net_port_header_t w = h;
    // transfer_out turns each of the four 32-bit fields into big-endian byte order, so code 0x0A01
    // lies in memory as 00 00 0A 01, and transfer_in undoes it.
    zr_v2_protocol::transfer_out(w);
    uint8_t raw[16];
    std::memcpy(raw, &w, 16);
    const uint8_t expect[] = {0, 0, 0x0A, 0x01, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7};
    EXPECT_EQ(0, std::memcmp(raw, expect, 16));
    zr_v2_protocol::transfer_in(w);
    EXPECT_EQ(0, std::memcmp(&w, &h, sizeof h));

    // The test expects one transfer() to make 0x060D read as 0x0D060000 and a second to restore
    // it, with the other fields also back.
    authenticate::zr_protocol_header_t lh{0x060D, 12, 3};
    lh.transfer();
    EXPECT_EQ(lh.code, 0x0D060000u);
    lh.transfer();
    EXPECT_EQ(lh.code, 0x060Du);
    EXPECT_EQ(lh.length, 12u);
    EXPECT_EQ(lh.status, 3u);
}

TEST(ProtocolTest, BadHeaderTable) {
    struct {
        uint32_t code, length;
        bool bad;
    } cases[] = {
        {0x00000101, 0, false},          {0x80000101, 0, false},          {0x01000101, 0, true},
        {0x40000000, 0, true},           {0x00FF0101, 0, false},          {0x00000101, 0x1000000, false},
        {0x00000101, 0x1000001, true},   {0x80000102, 0xFFFFFFFF, true},  {0x7F000000, 0, true},
    };
    for (auto& c : cases) {
        // Status and serial are all ones so that only code and length can decide; the table
        // accepts length 0x1000000 and rejects 0x1000001, and both protocols must agree on every
        // case.
        net::net_port_header_t h{c.code, c.length, 0xFFFFFFFF, 0xFFFFFFFF};
        EXPECT_EQ(zr_v1_protocol::is_bad_header(h), c.bad) << std::hex << c.code << " " << c.length;
        EXPECT_EQ(zr_v2_protocol::is_bad_header(h), c.bad);
    }
}

TEST(ProtocolTest, RequestAndLongLiveTables) {
    struct {
        uint32_t code;
        bool request, longlive;
    } cases[] = {
        {0x00000101, true, true},   {0x80000101, false, true},  {0x00000102, false, false},
        {0x80000102, false, false}, {0x00000A01, true, false},  {0x80000A01, false, false},
        {0x00000202, false, false}, {0x0000060C, false, false}, {0x00000703, false, false},
        {0x00000704, false, false}, {0x00000804, false, false}, {0x00001002, false, false},
        {0x00000201, true, true},   {0x00000301, true, true},   {0x00000702, true, true},
        {0x00000803, true, true},   {0x00001001, true, true},   {0x00001213, true, true},
        {0x00000302, true, false},  {0x00000502, true, false},  {0x00001234, true, false},
        {0x00120101, true, true},
    };
    // In this table no code with the top bit set is a request, and 0x00120101 is classified just
    // like 0x0101.
    for (auto& c : cases) {
        EXPECT_EQ(zr_v1_protocol::is_request_command(c.code), c.request) << std::hex << c.code;
        EXPECT_EQ(zr_v1_protocol::is_longlive_command(c.code), c.longlive) << std::hex << c.code;
        EXPECT_EQ(zr_v2_protocol::is_request_command(c.code), c.request);
        EXPECT_EQ(zr_v2_protocol::is_longlive_command(c.code), c.longlive);
    }
}

TEST(ProtocolTest, Version1MatchesByCodeAndExtraTable) {
    struct {
        uint32_t incoming, command;
        bool match;
    } cases[] = {
        {0x80000101, 0x0101, true},  {0x00000102, 0x0101, true},  {0x80000103, 0x0101, true},
        {0x80000104, 0x0101, true},  {0x00000202, 0x0201, true},  {0x80000203, 0x0201, true},
        {0x80000303, 0x0301, true},  {0x80000302, 0x0301, false}, {0x00000302, 0x0302, true},
        {0x0000060C, 0x1213, true},  {0x00000703, 0x0702, true},  {0x00000704, 0x0702, true},
        {0x00000705, 0x0702, true},  {0x00000706, 0x0702, false}, {0x00000706, 0x0706, true},
        {0x00000707, 0x0702, true},  {0x00000708, 0x0702, true},  {0x00000709, 0x0702, true},
        {0x00000710, 0x0702, true},  {0x0000070A, 0x0702, false}, {0x0000070F, 0x0702, false},
        {0x00000804, 0x0803, true},  {0x00001002, 0x1001, true},  {0x00001105, 0x1104, true},
        {0x00001106, 0x1104, true},  {0x00001107, 0x1104, true},  {0x00001108, 0x1104, false},
        {0x80000A01, 0x0A01, true},  {0x80000A01, 0x0101, false}, {0x00000102, 0x0201, false},
        {0x80AB0502, 0x0502, true},
    };
    // The serials differ on purpose (99 and 7): protocol 1 ignores them. A reply matches its own
    // code or one in a fixed extra set, so 0x0705 matches 0x0702 while 0x0706 matches only 0x0706.
    for (auto& c : cases) {
        EXPECT_EQ(zr_v1_protocol::match_command(99, c.incoming, 7, c.command), c.match)
            << std::hex << c.incoming << " vs " << c.command;
    }
}

TEST(ProtocolTest, Version2MatchesBySerialOnly) {
    // Protocol 2 looks only at the serials, so a foreign code still matches and equal codes with
    // different serials do not.
    EXPECT_TRUE(zr_v2_protocol::match_command(5, 0x80001234, 5, 0x0101));  // foreign code, same serial
    EXPECT_FALSE(zr_v2_protocol::match_command(6, 0x80000101, 5, 0x0101));
    EXPECT_TRUE(zr_v2_protocol::match_command(0, 0x00000102, 0, 0x0502));
}

}  // namespace
