// Traversal records against hand-assembled bytes, and the decoder's refusals.
#include "videokit_nat2/xstun_msg.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "videokit_nat2/settings.h"

namespace {

using bytes = std::array<uint8_t, 384>;

// A tiny little-endian writer, independent of the code under test.
struct writer {
    // Zero-initialised, so every byte a test leaves unwritten must also be zero in the record for
    // the whole-array comparisons to pass.
    bytes b{};
    void u16(size_t at, uint16_t v) {
        b[at] = v & 0xff;
        // Low byte first: u16(0, 0x8003) stores 0x03 and then 0x80.
        b[at + 1] = v >> 8;
    }
    void u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
    }
    void u64(size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
    }
    void raw(size_t at, std::vector<uint8_t> v) {
        for (size_t i = 0; i < v.size(); ++i) b[at + i] = v[i];
    }
    void text(size_t at, const char* s) {
        for (size_t i = 0; s[i]; ++i) b[at + i] = static_cast<uint8_t>(s[i]);
    }
    // Header with the id of serial "ab12" under "WXYZ".
    void header(uint16_t type, uint32_t count) {
        // The type goes at offset 0, bytes 2 and 3 stay zero, the four magic bytes go at 4, the
        // twelve id bytes at 8 through 19, and the attribute count is a 32-bit value at 20.
        u16(0, type);
        raw(4, {0x42, 0xA4, 0x12, 0x21});
        raw(8, {0x99, 0x57, 0x89, 0x58, 0xae, 0xaf, 0xb2, 0x59, 0xae, 0xb0, 0xb0, 0x5a});
        u32(20, count);
    }
    // Attributes start after the 24-byte header in 36-byte slots; slot 9 ends at 24 + 360 = 384,
    // the size every copy and comparison here uses.
    static size_t slot(int i) { return 24 + 36 * static_cast<size_t>(i); }
    // Transport value: 0, 1, port and address in network order.
    void transport(int i, uint16_t type, std::vector<uint8_t> ip, uint16_t port) {
        u16(slot(i), type);
        // Value byte 0 stays zero and byte 1 is 1. The port follows high byte first, so 40001
        // (0x9C41) becomes 0x9C, 0x41, and the four address bytes come after it.
        b[slot(i) + 4 + 1] = 1;
        b[slot(i) + 4 + 2] = port >> 8;
        b[slot(i) + 4 + 3] = port & 0xff;
        raw(slot(i) + 4 + 4, ip);
    }
};

bytes of(const xstun_msg& m) {
    bytes b;
    // A raw byte image of the record, so a comparison checks unused slots and padding as well as
    // the fields.
    std::memcpy(b.data(), &m, 384);
    return b;
}

xstun_msg from(const bytes& b) {
    xstun_msg m;
    std::memcpy(&m, b.data(), 384);
    return m;
}

class XstunMsg : public ::testing::Test {
protected:
    void SetUp() override {
        // The create functions take no constant, yet their headers must carry the id that header()
        // writes for "WXYZ". The setting is therefore pinned here and restored in TearDown for
        // later tests.
        saved_ = nat2_settings();
        auto s = saved_;
        s.tsx_constant = "WXYZ";
        s.log_level = 0;
        set_nat2_settings(s);
    }
    void TearDown() override { set_nat2_settings(saved_); }
    nat2_settings_t saved_;
};

TEST_F(XstunMsg, TransactionIdVectors) {
    uint8_t id[12];
    // Serial "ab12" under "WXYZ" must give exactly the id bytes that header() writes.
    ASSERT_TRUE(xstun_tsx_id("ab12", 4, "WXYZ", id));
    const uint8_t want[12] = {0x99, 0x57, 0x89, 0x58, 0xae, 0xaf, 0xb2, 0x59, 0xae, 0xb0, 0xb0, 0x5a};
    EXPECT_EQ(0, std::memcmp(id, want, 12));
    uint8_t upper[12];
    ASSERT_TRUE(xstun_tsx_id("AB12", 4, "WXYZ", upper));
    EXPECT_EQ(0, std::memcmp(id, upper, 12)) << "letter case must not matter";
    // One character: 'Q' + constant characters at the mixed indices.
    ASSERT_TRUE(xstun_tsx_id("q", 1, "WXYZ", id));
    EXPECT_EQ(id[0], static_cast<uint8_t>('Q' + 'X'));  // work[21] = C[1]
    EXPECT_EQ(id[2], static_cast<uint8_t>('Y' + 'X'));  // work[2], work[25]
    EXPECT_EQ(id[1], 'W');
    EXPECT_EQ(id[3], 'X');
    EXPECT_EQ(id[7], 'Y');
    EXPECT_EQ(id[11], 'Z');
    // A 33-character serial and an empty one are both refused.
    std::string long_serial(33, 'a');
    EXPECT_FALSE(xstun_tsx_id(long_serial.c_str(), 33, "WXYZ", id));
    EXPECT_FALSE(xstun_tsx_id("", 0, "WXYZ", id));
}

TEST_F(XstunMsg, PredictAndPingPongMatchHandMadeRecords) {
    // Both requests share one layout that differs only in the type word: one attribute of type
    // 0xC004 in slot 0, whose value is the serial text.
    for (uint16_t type : {uint16_t{0x8003}, uint16_t{0x8002}}) {
        writer w;
        w.header(type, 1);
        w.u16(writer::slot(0), 0xC004);
        w.text(writer::slot(0) + 4, "ab12");
        xstun_msg m;
        const int rc = type == 0x8003 ? xstun_create_msg_request_predict(&m, "ab12", 4)
                                      : xstun_create_msg_request_pingpong(&m, "ab12", 4);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(of(m), w.b) << std::hex << type;
    }
    xstun_msg m;
    // An over-long serial and a null record both return -1.
    EXPECT_EQ(xstun_create_msg_request_predict(&m, std::string(33, 'x').c_str(), 33), -1);
    EXPECT_EQ(xstun_create_msg_request_predict(nullptr, "ab12", 4), -1);
}

TEST_F(XstunMsg, TimeAttributeFollowsThePredict) {
    xstun_msg m;
    ASSERT_EQ(xstun_create_msg_request_predict(&m, "ab12", 4), 0);
    // The time attribute takes the next free slot and raises the count to 2. Seconds land at slot
    // offset 8 and milliseconds at 16, each as a 64-bit little-endian value.
    ASSERT_EQ(xstun_msg_add_time(&m, 1700000000, 123), 0);
    writer w;
    w.header(0x8003, 2);
    w.u16(writer::slot(0), 0xC004);
    w.text(writer::slot(0) + 4, "ab12");
    w.u16(writer::slot(1), 0xC007);
    w.u64(writer::slot(1) + 4 + 4, 1700000000);
    w.u64(writer::slot(1) + 4 + 12, 123);
    EXPECT_EQ(of(m), w.b);
}

TEST_F(XstunMsg, NotifyControlledMatchesHandMadeRecord) {
    xstun_peer_info info;
    // Ports are given in network order, and transport() writes them high byte first, so the
    // expected bytes match that order.
    info.local.set("192.168.1.20", htons(40001));
    info.predict.set("203.0.113.7", htons(40000));
    info.relay_server.set("0.0.0.0", htons(9768));
    info.relay.set("127.0.0.1", htons(9768));
    info.upnp.set("0.0.0.0", 0);
    // The delta -2 appears in the record as the 16-bit little-endian pair 0xFE, 0xFF.
    info.predict_delta = -2;
    info.constant = 1;
    info.policy = 7;
    info.time_path = 35;
    xstun_msg m;
    ASSERT_EQ(xstun_create_msg_notify_ctrolled(&m, "ab12", 4, &info), 0);

    writer w;
    // Seven attributes in a fixed order: the serial, then five transports (local 0xC000, predict
    // 0xC001, relay server 0xC008, relay 0xC002, upnp 0xC003), then 0xC005.
    w.header(0x8004, 7);
    w.u16(writer::slot(0), 0xC004);
    w.text(writer::slot(0) + 4, "ab12");
    w.transport(1, 0xC000, {192, 168, 1, 20}, 40001);
    w.transport(2, 0xC001, {203, 0, 113, 7}, 40000);
    w.transport(3, 0xC008, {0, 0, 0, 0}, 9768);
    w.transport(4, 0xC002, {127, 0, 0, 1}, 9768);
    w.transport(5, 0xC003, {0, 0, 0, 0}, 0);
    w.u16(writer::slot(6), 0xC005);
    // Value bytes 2-3 hold the delta, bytes 4-7 the constant 1 and bytes 8-11 the policy 7, all
    // little-endian; time_path follows at value offset 20.
    w.raw(writer::slot(6) + 4, {0, 0, 0xFE, 0xFF, 1, 0, 0, 0, 7, 0, 0, 0});
    w.u32(writer::slot(6) + 4 + 20, 35);
    EXPECT_EQ(of(m), w.b);

    // One unparsable address makes the whole create fail with -1.
    info.upnp.set("not-an-address", 0);
    EXPECT_EQ(xstun_create_msg_notify_ctrolled(&m, "ab12", 4, &info), -1);
}

TEST_F(XstunMsg, ReportMatchesHandMadeRecord) {
    xstun_msg m;
    // The two address strings fill slots 0 and 1 and the serial comes third. 0xC00E carries the
    // numbers: the trailing 1 and 1 at value offsets 0 and 4, then -2 as 0xFFFFFFFE at 8, 3 at 12
    // and 4567 at 16.
    ASSERT_EQ(xstun_create_msg_report(&m, "ab12", 4, "127.0.0.1", "127.0.0.1", -2, 3, 4567, 1, 1), 0);
    writer w;
    w.header(0x8008, 4);
    w.u16(writer::slot(0), 0xC00B);
    w.text(writer::slot(0) + 4, "127.0.0.1");
    w.u16(writer::slot(1), 0xC00A);
    w.text(writer::slot(1) + 4, "127.0.0.1");
    w.u16(writer::slot(2), 0xC004);
    w.text(writer::slot(2) + 4, "ab12");
    w.u16(writer::slot(3), 0xC00E);
    w.u32(writer::slot(3) + 4, 1);
    w.u32(writer::slot(3) + 8, 1);
    w.u32(writer::slot(3) + 12, 0xFFFFFFFE);
    w.u32(writer::slot(3) + 16, 3);
    w.u32(writer::slot(3) + 20, 4567);
    EXPECT_EQ(of(m), w.b);
}

// Ten slots fill the record (24 + 10 × 36 = 384). The eleventh add returns -1 and leaves the count
// at 10.
TEST_F(XstunMsg, AddAttrStopsAtTenSlots) {
    xstun_msg m;
    ASSERT_EQ(xstun_msg_init(&m, 0x8002, "ab12", 4), 0);
    xstun_attr a{};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(xstun_msg_add_attr(&m, &a), 0);
    EXPECT_EQ(xstun_msg_add_attr(&m, &a), -1);
    EXPECT_EQ(m.count, 10u);
}

// A CTRLLED-INFO as a server would send it.
writer ctrlled_info() {
    writer w;
    w.header(0x8105, 5);
    w.u16(writer::slot(0), 0xC004);
    w.text(writer::slot(0) + 4, "ab12");
    w.transport(1, 0xC001, {198, 51, 100, 9}, 50000);
    w.transport(2, 0xC003, {198, 51, 100, 9}, 6000);
    w.u16(writer::slot(3), 0xC005);
    // Byte 0 = 1 decodes as is_nated, 0xFD 0xFF as delta -3, and 5 in bytes 8-11 as the policy.
    w.raw(writer::slot(3) + 4, {1, 0, 0xFD, 0xFF, 1, 0, 0, 0, 5, 0, 0, 0});
    w.u32(writer::slot(3) + 4 + 12, 1700000001);
    w.u32(writer::slot(3) + 4 + 16, 250);
    w.u32(writer::slot(3) + 4 + 20, 40);
    w.u16(writer::slot(4), 0xC006);
    w.u32(writer::slot(4) + 4, 77);
    return w;
}

TEST_F(XstunMsg, DecodesPeerRecord) {
    const xstun_msg m = from(ctrlled_info().b);
    xstun_peer_info info;
    uint32_t server = 0;
    int32_t offset = 0;
    uint8_t mapped[20] = {};
    ASSERT_EQ(xstun_msg_peer_decode(&m, "ab12", 4, mapped, &server, &offset, &info), XSTUN_CTRLLED_INFO);
    EXPECT_STREQ(info.predict.ip, "198.51.100.9");
    EXPECT_EQ(info.predict.len, 12u);
    EXPECT_EQ(ntohs(info.predict.port), 50000);
    EXPECT_EQ(ntohs(info.upnp.port), 6000);
    EXPECT_EQ(info.is_nated, 1);
    EXPECT_EQ(info.predict_delta, -3);
    EXPECT_EQ(info.policy, 5u);
    EXPECT_EQ(info.start_sec, 1700000001u);
    EXPECT_EQ(info.start_msec, 250u);
    EXPECT_EQ(info.time_path, 40u);
    EXPECT_EQ(server, 77u);
    const std::string dump = xstun_peer_info_dump(info);
    EXPECT_NE(dump.find("   upnp-addr        ip: 198.51.100.9, port: "), std::string::npos) << dump;
    EXPECT_NE(dump.find("[host:  6000]"), std::string::npos) << dump;
    // The dump prints the delta -3 as the unsigned 16-bit value 65536 - 3 = 65533.
    EXPECT_NE(dump.find("is_nated: yes, predict_delta: 65533, time_path: 40"), std::string::npos) << dump;
    EXPECT_NE(dump.find("   policy: controlling and controlled simultaneous open"), std::string::npos) << dump;
}

TEST_F(XstunMsg, DecodesMappedAddressAndTimeOffset) {
    writer w;
    w.header(0x8103, 2);
    w.u16(writer::slot(0), 0x0001);
    // The 0x0001 value is copied into mapped: byte 1 is 1, the port 0x9C40 = 40000 is high byte
    // first, and the address follows.
    w.raw(writer::slot(0) + 4, {0, 1, 0x9c, 0x40, 203, 0, 113, 7});
    w.u16(writer::slot(1), 0xC007);
    // Two clocks are stored as seconds and milliseconds at slot offsets 8, 16, 24 (64-bit) and 32
    // (32-bit). The expected offset is (10 × 1000 + 200) − (9 × 1000 + 900) = 10200 − 9900 = 300.
    w.u64(writer::slot(1) + 4 + 4, 10);
    w.u64(writer::slot(1) + 4 + 12, 200);
    w.u64(writer::slot(1) + 4 + 20, 9);
    w.u32(writer::slot(1) + 4 + 28, 900);
    const xstun_msg m = from(w.b);
    uint8_t mapped[20] = {};
    int32_t offset = 0;
    ASSERT_EQ(xstun_msg_peer_decode(&m, "ab12", 4, mapped, nullptr, &offset, nullptr), XSTUN_PREDICT_RESP);
    EXPECT_EQ(offset, 300);
    EXPECT_EQ(mapped[1], 1);
    EXPECT_EQ((mapped[2] << 8) | mapped[3], 40000);
    EXPECT_EQ(mapped[4], 203);
}

TEST_F(XstunMsg, FarApartClocksWrapIntoTheOffset) {
    struct row {
        uint64_t s1, ms1, s2;
        uint32_t ms2;
        int32_t offset;
    };
    // The expected values follow from computing (s1 × 1000 + ms1) − (s2 × 1000 + ms2) modulo 2^64
    // and keeping the low 32 bits as signed. Row one: (2^63 − 1) × 1000 ≡ −1000. Row two: 5 −
    // (1000 + 0xFFFFFFF9) leaves −988.
    const row rows[] = {
        {0x7FFFFFFFFFFFFFFFull, 0, 0, 0, -1000},
        {0x8000000000000000ull, 5, 1, 0xFFFFFFF9u, -988},
        {10, 200, 9, 900, 300},
    };
    for (const row& r : rows) {
        writer w;
        w.header(0x8103, 1);
        w.u16(writer::slot(0), 0xC007);
        w.u64(writer::slot(0) + 4 + 4, r.s1);
        w.u64(writer::slot(0) + 4 + 12, r.ms1);
        w.u64(writer::slot(0) + 4 + 20, r.s2);
        w.u32(writer::slot(0) + 4 + 28, r.ms2);
        const xstun_msg m = from(w.b);
        int32_t offset = 0;
        ASSERT_EQ(xstun_msg_peer_decode(&m, "ab12", 4, nullptr, nullptr, &offset, nullptr), XSTUN_PREDICT_RESP);
        EXPECT_EQ(offset, r.offset) << r.s1;
    }
}

TEST_F(XstunMsg, DecoderRefusals) {
    struct bad {
        const char* what;
        void (*mutate)(writer&);
    };
    const bad cases[] = {
        {"type without the response bit", [](writer& w) { w.u16(0, 0x8005); }},
        {"unknown response type 0x8106", [](writer& w) { w.u16(0, 0x8106); }},
        {"unknown response type 0x0103", [](writer& w) { w.u16(0, 0x0103); }},
        {"magic", [](writer& w) { w.raw(4, {0x21, 0x12, 0xA4, 0x42}); }},
        {"transaction id", [](writer& w) { w.b[8] ^= 1; }},
        {"serial attribute", [](writer& w) { w.text(writer::slot(0) + 4, "ab13"); }},
        {"longer serial attribute", [](writer& w) { w.text(writer::slot(0) + 4, "ab123"); }},
        {"count above ten", [](writer& w) { w.u32(20, 11); }},
        {"huge count", [](writer& w) { w.u32(20, 0xFFFFFFFF); }},
    };
    // Each case spoils one field of an otherwise valid record, which must then be refused with
    // info left as it was.
    for (const auto& c : cases) {
        writer w = ctrlled_info();
        c.mutate(w);
        const xstun_msg m = from(w.b);
        xstun_peer_info info;
        // A marker address that any write by the decoder would overwrite.
        info.predict.set("1.2.3.4", 5);
        EXPECT_EQ(xstun_msg_peer_decode(&m, "ab12", 4, nullptr, nullptr, nullptr, &info), XSTUN_REJECTED) << c.what;
        EXPECT_STREQ(info.predict.ip, "1.2.3.4") << c.what << ": nothing is written out on refusal";
    }
    // A record decoded against another serial is not ours.
    const xstun_msg m = from(ctrlled_info().b);
    // The same bytes are refused when the caller names another serial.
    EXPECT_EQ(xstun_msg_peer_decode(&m, "ab13", 4, nullptr, nullptr, nullptr, nullptr), XSTUN_REJECTED);
    // The time attribute in the last slot stays inside the record (ASan watches the read).
    writer w;
    // Type 0x81E0 with all ten slots counted and a time attribute in the last slot, whose values
    // reach the slot's end at byte 384. Because the record is on the heap, the sanitizer reports
    // any read past the object.
    w.header(0x81E0, 10);
    w.u16(writer::slot(9), 0xC007);
    auto* heap = new xstun_msg(from(w.b));
    int32_t offset = -1;
    // All-zero clock values give an offset of 0 − 0 = 0, which overwrites the -1 preset.
    EXPECT_EQ(xstun_msg_peer_decode(heap, "ab12", 4, nullptr, nullptr, &offset, nullptr), XSTUN_NO_ACTION);
    EXPECT_EQ(offset, 0);
    delete heap;
}

TEST(ConnectPolicy, Texts) {
    EXPECT_STREQ(zr_connect_policy_text(7), "upnp -> simul");
    EXPECT_STREQ(zr_connect_policy_text(51), "upnp -> relay -> simul");
    // A value without a known text gets the fallback string.
    EXPECT_STREQ(zr_connect_policy_text(0x200), "unknown connect policy");
}

}  // namespace
