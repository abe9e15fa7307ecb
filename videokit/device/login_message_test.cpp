/*
 * Checks the login pieces end to end. It tests MD5 against known vectors and split updates, the
 * time text and its truncation, and digests against fixed expected values. It also covers the
 * exact login XML with escaping and field order, the use of the settings' clock and word, and the
 * zero-filled records with their bounded field copies. Further tests cover socket reference
 * counting in connect results and the reply rules, from header limits to version parsing of
 * malformed bodies.
 */
#include "videokit_device/login_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "videokit_device/md5.h"
#include "videokit_device/settings.h"
#include "videokit_runtime/kit_setup.h"

namespace {

// mktime reads the fields as local time and tm_isdst -1 lets it decide daylight saving, so
// format_login_time turns the value back into the same fields.
std::time_t local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The longest case, 1000 'a', runs across many 64-byte blocks.
TEST(Md5Test, Rfc1321Vectors) {
    struct {
        std::string in, out;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (auto& c : cases) EXPECT_EQ(CMD5Crypt::hex(c.in), c.out) << c.in.size();
}

TEST(Md5Test, PiecewiseUpdatesEqualOneUpdate) {
    std::string text(200, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    // Cuts at 55, 56, 63, 64 and 65 straddle the point where the length no longer fits in the
    // final block and the block edge itself; 0 and 199 leave one update empty.
    for (size_t cut : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 128u, 199u}) {
        CMD5Crypt m;
        m.Update(reinterpret_cast<const unsigned char*>(text.data()), cut);
        m.Update(reinterpret_cast<const unsigned char*>(text.data()) + cut, text.size() - cut);
        unsigned char d[16], e[16];
        m.Final(d);
        CMD5Crypt::GetMd5String(e, text.data(), static_cast<int>(text.size()));
        EXPECT_EQ(0, std::memcmp(d, e, 16)) << cut;
    }
}

TEST(LoginDigestTest, TimeTextIsZeroPaddedLocalTime) {
    char buf[40];
    EXPECT_STREQ(format_login_time(buf, sizeof buf, local_time(2024, 3, 5, 7, 8, 9)), "20240305070809");
    char small[8];
    // Seven digits plus the terminator fill the eight bytes.
    format_login_time(small, sizeof small, local_time(2024, 3, 5, 7, 8, 9));
    EXPECT_STREQ(small, "2024030");  // bounded by the size
}

TEST(LoginDigestTest, DigestMatchesIndependentMd5) {
    // Expected values computed with Python's hashlib over the concatenations.
    char out[33];
    make_login_digest(out, "admin", "secret", "20240305070809", "kvtrlx");
    EXPECT_STREQ(out, "af7ba628a9e0c972cb87dd248c35e332");
    make_login_digest(out, "KEY123", nullptr, "20240305070809", "qwerty");
    EXPECT_STREQ(out, "26c9b832aa16a8729d5b1aa729f1ef04");
    // An empty credential still hashes the word and the time, so the digest differs from the plain
    // MD5 of nothing.
    make_login_digest(out, "", nullptr, "20240305070809", "qwerty");
    EXPECT_STREQ(out, "681433598463aa8dd24fe79df77b6db1");
    // Credentials far beyond the old 100-byte input are hashed whole.
    std::string user(200, 'u'), pass(49, 'p');
    make_login_digest(out, user.c_str(), pass.c_str(), "20240305070809", "qwerty");
    EXPECT_STREQ(out, "87a6851dcaf038fa6c01094f59b6b9d5");
    // Moving a character across the user/password boundary gives the same digest.
    char a[33], b[33];
    make_login_digest(a, "admin", "secret", "20240305070809", "kvtrlx");
    make_login_digest(b, "admi", "nsecret", "20240305070809", "kvtrlx");
    // The parts are joined without a separator, so "admin"+"secret" and "admi"+"nsecret" hash the
    // same text.
    EXPECT_STREQ(a, b);
}

TEST(LoginMessageTest, GoldenTextWithInjectedClockAndWord) {
    auth_info_t info;
    ASSERT_TRUE(copy_text_field(info.user_name, "admin"));
    ASSERT_TRUE(copy_text_field(info.password, "secret"));
    // The angle brackets and ampersand in the serial come out as entities in the expected text.
    ASSERT_TRUE(copy_text_field(info.sn, "SN<&>01"));
    info.auth_type = -3;
    const std::time_t t = local_time(2024, 3, 5, 7, 8, 9);
    std::string msg = build_login_message(info, t, "kvtrlx");
    // UserName and WebUrl are absent here because both fields are still empty.
    EXPECT_EQ(msg,
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<Message>\n"
              "    <Authentication>af7ba628a9e0c972cb87dd248c35e332</Authentication>\n"
              "    <Time>20240305070809</Time>\n"
              "    <Type>-3</Type>\n"
              "    <Sn>SN&lt;&amp;&gt;01</Sn>\n"
              "    <Ver>2.0</Ver>\n"
              "</Message>\n");

    // With a login key the key alone is the credential, and the optional fields follow Ver.
    ASSERT_TRUE(copy_text_field(info.login_key, "KEY123"));
    ASSERT_TRUE(copy_text_field(info.stat_user_name, "parent"));
    ASSERT_TRUE(copy_text_field(info.web_url, "http://x"));
    info.auth_type = 1;
    // User name and password are still set, yet the digest equals the key-only value from the
    // digest test because the key wins.
    msg = build_login_message(info, t, "qwerty");
    EXPECT_NE(msg.find("<Authentication>26c9b832aa16a8729d5b1aa729f1ef04</Authentication>"), std::string::npos);
    auto ver = msg.find("<Ver>2.0</Ver>"), user = msg.find("<UserName>parent</UserName>"),
         url = msg.find("<WebUrl>http://x</WebUrl>");
    EXPECT_LT(ver, user);
    EXPECT_LT(user, url);
    // npos is the largest size_t, so a missing WebUrl would still pass the ordering checks; this
    // line catches that.
    EXPECT_NE(url, std::string::npos);
}

TEST(LoginMessageTest, SettingsClockAndWordAreUsed) {
    device_settings_t s = device_settings();
    device_settings_t saved = s;
    s.digest_word = "qwerty";
    s.login_clock = [] { return local_time(2024, 3, 5, 7, 8, 9); };
    set_device_settings(s);
    auth_info_t info;
    copy_text_field(info.login_key, "KEY123");
    std::string msg = build_login_message(info);
    // The settings are put back before any expectation runs, so a failure cannot leave the test
    // word and clock in place for later tests.
    set_device_settings(saved);
    EXPECT_NE(msg.find("26c9b832aa16a8729d5b1aa729f1ef04"), std::string::npos);
    EXPECT_NE(msg.find("<Time>20240305070809</Time>"), std::string::npos);
    // Only the default word's length is checked; its text never appears.
    EXPECT_EQ(std::strlen(default_device_digest_word()), 6u);
}

TEST(RecordsTest, NewRecordsAndFieldCopies) {
    auth_info_t a;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&a);
    // Every byte is checked, padding included, since the constructor clears the whole record.
    for (size_t i = 0; i < sizeof a; ++i) ASSERT_EQ(p[i], 0) << i;
    connect_info_t c;
    EXPECT_EQ(c.method_mask, 7);
    EXPECT_FALSE(c.direct_1.given());
    EXPECT_EQ(c.policy, 0);

    // A second, shorter password leaves nothing of the first.
    ASSERT_TRUE(copy_text_field(a.password, "longpassword"));
    ASSERT_TRUE(copy_text_field(a.password, "abc"));
    EXPECT_STREQ(a.password, "abc");
    // The whole field was cleared before the copy, so no tail of "longpassword" survives.
    for (size_t i = 3; i < sizeof a.password; ++i) EXPECT_EQ(a.password[i], 0) << i;
    // A text that fills the field to its last byte is refused and changes nothing.
    EXPECT_FALSE(copy_text_field(a.password, std::string(50, 'z').c_str()));
    EXPECT_TRUE(copy_text_field(a.password, std::string(49, 'z').c_str()));
    EXPECT_FALSE(copy_text_field(a.sn, "12345678901234"));
    EXPECT_TRUE(copy_text_field(a.sn, "1234567890123"));
    EXPECT_FALSE(copy_text_field(a.sn, nullptr));
}

}  // namespace

namespace {

TEST(RecordsTest, ConnectResultHoldsOneSocketReferenceAndCopiesByItsRules) {
    kit_setup();
    socket_r sock;
    ASSERT_TRUE(sock.x_new_instance());  // the test's own reference
    // Retaining and then releasing leaves the count as it was, and release's return value is read
    // as the number of references held.
    auto count = [&sock] {
        sock.retain();
        return sock.release();
    };
    int calls = 0;
    {
        authenticate::zr_sock_info_t failed;
        // A failed attempt with no socket and a null reply leaves `socket` empty and `reply`
        // empty.
        failed.set_sock_info(111, socket_r(), 2, 1, nullptr);
        EXPECT_FALSE(failed.socket);
        EXPECT_EQ(failed.error, 111);
        EXPECT_TRUE(failed.reply.empty());

        authenticate::zr_sock_info_t direct;
        direct.set_sock_info(0, sock, 1, 1);
        // The test's own reference plus the one direct took.
        EXPECT_EQ(count(), 2);
        authenticate::zr_sock_info_t relay;
        relay.set_sock_info(0, sock, 3, 0, "<Message />");
        EXPECT_EQ(count(), 3);
        EXPECT_EQ(relay.reply, "<Message />");

        // From another record: its five data fields, then the new callback.
        relay.set_sock_info(direct, [&](int, retained<socket_r>, int, int, int) { ++calls; });
        EXPECT_EQ(relay.type, 1);
        EXPECT_EQ(relay.need_login, 1);
        EXPECT_TRUE(relay.reply.empty());
        EXPECT_TRUE(relay.socket.get() == sock);
        // Three references again: the test's, direct's, and relay's new one replacing its old one.
        EXPECT_EQ(count(), 3);  // the old reference went, the copy took one
        relay.callback.i_call(0, relay.socket, 1, 1, 2);
        EXPECT_EQ(calls, 1);

        // From itself: only the callback is replaced.
        relay.set_sock_info(relay, nullptr);
        EXPECT_EQ(relay.type, 1);
        EXPECT_EQ(count(), 3);
        relay.callback.i_call(0, relay.socket, 1, 1, 2);
        EXPECT_EQ(calls, 1);

        // A failed result taking the place of a connected one lets its reference go.
        direct.set_sock_info(104, socket_r(), 1, 1);
        // direct gave up its reference, leaving the test's and relay's.
        EXPECT_EQ(count(), 2);
    }
    // Leaving the block destroyed all three records; only the test's reference remains.
    EXPECT_EQ(count(), 1);  // each record released its own reference and nothing more
    sock.release();
}

}  // namespace

namespace {

TEST(LoginReplyTest, HeaderChecks) {
    struct {
        uint32_t length, status, want;
    } cases[] = {
        {0, 0, 0}, {511, 0, 0}, {512, 0, 0x40900105u}, {0xFFFFFFFFu, 0, 0x40900105u},
        {0, 1, 0x40900103u}, {600, 1, 0x40900103u},
    };
    // 511 passes and 512 fails, marking the body limit; with status 1 even a length of 600 reports
    // 0x40900103.
    for (auto& c : cases) {
        authenticate::zr_protocol_header_t h{0x8000060Du, c.length, c.status};
        EXPECT_EQ(check_login_reply_header(h), c.want) << c.length << " " << c.status;
    }
}

TEST(LoginReplyTest, VersionFromTheReply) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
    struct {
        std::string body;
        uint32_t status;
        int version;
    } cases[] = {
        {"", 0, 1},  // bare header: the default reply
        {decl + "<Message><Ver>2.0</Ver></Message>", 0, 2},
        {decl + "<Message><Ver>\"2.0\"</Ver></Message>", 0, 2},
        {decl + "<Message><Ver>1.1</Ver></Message>", 0, 1},
        {decl + "<Message><Ver>\"1.0\"</Ver></Message>", 0, 1},
        {decl + "<Message><UserName>x</UserName></Message>", 0, 1},
        {decl + "<Message><Ver></Ver></Message>", 0, 1},
        {decl + "<Message><Ver>3</Ver></Message>", 0, 2},
        {"not xml at all", 0, 1},
        {std::string("\0<Message><Ver>2.0</Ver></Message>", 34), 0x40900105u, 0},
    };
    // Quotes around the version are stripped, so "2.0" quoted gives 2. A body opening with a NUL
    // fails with status 0x40900105 and version 0.
    for (auto& c : cases) {
        login_result_t r = parse_login_reply(c.body.data(), c.body.size());
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.version, c.version) << c.body;
    }
    // A zero length takes the default reply, so the null pointer is never read.
    EXPECT_EQ(parse_login_reply(nullptr, 0).version, 1);
}

TEST(LoginReplyTest, HostileRepliesReadAsVersionOne) {
    // 43 bytes declaring UTF-8 that end on the first byte of a three-byte
    // character (run under the address sanitizer), and a deeply nested reply.
    const std::string truncated = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Ve>\xE4";
    ASSERT_EQ(truncated.size(), 43u);
    // An exact-size heap copy with no terminator, so any read past 43 bytes leaves the allocation.
    std::unique_ptr<char[]> exact(new char[truncated.size()]);
    std::memcpy(exact.get(), truncated.data(), truncated.size());
    login_result_t r = parse_login_reply(exact.get(), truncated.size());
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.version, 1);

    std::string deep = "<Message><Ver>2.0</Ver>";
    // The 100000 unclosed elements follow a Ver of 2.0 that is not honoured. The status stays 0: a
    // body that fails to parse is not an error, only a version-1 reply.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    r = parse_login_reply(deep.data(), deep.size());
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.version, 1);  // not XML as far as the kit reads it
}

}  // namespace
