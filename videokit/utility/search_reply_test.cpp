// Reading camera replies into the packed record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "videokit_utility/device_search.h"

namespace {

// Passes the length along with the data, so zero bytes inside the text and the true end of the
// text both reach the parser; it returns 0 for a reply and 1 otherwise.
int parse(const std::string& text, _DEVICE_SEARCH_RES_INL* rec) {
    return search_parse_reply(text.data(), text.size(), rec);
}

// Every value sits in brackets, which the parser strips, and a single pad space follows </Reply>.
const char* kFull =
    "<Reply><DevName>[Front door]</DevName><DevType>[IPC]</DevType><SN>[SN0001]</SN>"
    "<DevKey>[k3y]</DevKey><IPStatus>[2]</IPStatus><Url>[rtsp://192.168.1.10:554/live]</Url>"
    "<MUrl>[m]</MUrl><VideoChannel>[4]</VideoChannel><Upnp>[u]</Upnp><Mac>[00:11]</Mac>"
    "<WifiMac>[22:33]</WifiMac><Ver>[1.2]</Ver><Update>[1]</Update><Lot>[L7]</Lot>"
    "<ChannelName>[Hall]</ChannelName></Reply> ";

TEST(SearchReply, ReadsEveryField) {
    _DEVICE_SEARCH_RES_INL r;
    ASSERT_EQ(parse(kFull, &r), 0);
    EXPECT_EQ(static_cast<int>(r.port), 554);
    EXPECT_STREQ(r.IP, "192.168.1.10");
    EXPECT_STREQ(r.DevName, "Front door") << "only a pad space at the very end is dropped";
    EXPECT_STREQ(r.DevType, "IPC");
    EXPECT_STREQ(r.SN, "SN0001");
    EXPECT_STREQ(r.DevKey, "k3y");
    EXPECT_EQ(static_cast<int>(r.IPStatus), 2);
    EXPECT_EQ(static_cast<int>(r.VideoChannel), 4);
    EXPECT_EQ(static_cast<int>(r.Update), 1);
    EXPECT_STREQ(r.MUrl, "m");
    EXPECT_STREQ(r.Upnp, "u");
    EXPECT_STREQ(r.Mac, "00:11");
    EXPECT_STREQ(r.WifiMac, "22:33");
    EXPECT_STREQ(r.Ver, "1.2");
    EXPECT_STREQ(r.Lot, "L7");
    EXPECT_STREQ(r.ChannelName, "Hall");
    // No element of the reply fills sender, so it stays empty.
    EXPECT_EQ(r.sender[0], 0);
}

TEST(SearchReply, WithoutUrlIsNotAReply) {
    _DEVICE_SEARCH_RES_INL r;
    // Fields alone do not make a reply: without a Url element the result is 1.
    EXPECT_EQ(parse("<DevName>[a]</DevName><SN>[b]</SN>", &r), 1);
}

TEST(SearchReply, LongValuesAreCutToTheirField) {
    _DEVICE_SEARCH_RES_INL r;
    const std::string name(100, 'n'), channel(300, 'c');
    ASSERT_EQ(parse("<Url>[x]</Url><DevName>[" + name + "]</DevName><ChannelName>[" + channel + "]</ChannelName>", &r),
              0);
    EXPECT_EQ(std::string(r.DevName), std::string(63, 'n'));
    EXPECT_EQ(std::string(r.ChannelName), std::string(259, 'c'));
}

TEST(SearchReply, OnlyTheFirst2048BytesAreRead) {
    _DEVICE_SEARCH_RES_INL r;
    // The Url element takes 14 bytes and the padding takes 2031, so <SN> starts at byte 2045 and
    // only "<SN" lies inside the first 2048 bytes; the whole text is 2059 bytes.
    std::string text = "<Url>[x]</Url>" + std::string(2048 - 14 - 3, ' ') + "<SN>[abc]</SN>";
    ASSERT_GT(text.size(), 2048u);
    ASSERT_EQ(parse(text, &r), 0);
    EXPECT_EQ(r.SN[0], 0) << "the SN lies past the read text";
}

TEST(SearchReply, MalformedValuesAreDroppedNotReadOutOfBounds) {
    struct row {
        const char* text;
        int rc;
        const char* sn;
        const char* ip;
        uint16_t port;
    };
    // A value counts only when its closing tag follows its opening tag. The parser drops the first
    // and last character of a value, so a value of one or two characters leaves nothing. A Url
    // without its closing tag is not a reply.
    const row rows[] = {
        {"</SN><SN>[abc]<Url>[rtsp://h:1/]</Url>", 0, "", "h", 1},  // closing tag first
        {"<SN>a</SN><Url>[x]</Url>", 0, "", "", 0},                  // one character: no value
        {"<SN></SN><Url>[x]</Url>", 0, "", "", 0},
        {"<SN>[]</SN><Url>[x]</Url>", 0, "", "", 0},                 // two characters: empty value
        {"<Url>[a/]</Url>", 0, "", "", 0},                           // host would start past the end
        {"<Url>[:9/]</Url>", 0, "", "", 9},                          // host would end before it starts
        {"<Url>[no separators]</Url>", 0, "", "", 0},
        {"<Url>", 1, "", "", 0},
    };
    for (const auto& r : rows) {
        // The record is not cleared before each call, so the empty fields expected here show that
        // the parser clears the record itself.
        _DEVICE_SEARCH_RES_INL rec;
        EXPECT_EQ(parse(r.text, &rec), r.rc) << r.text;
        EXPECT_STREQ(rec.SN, r.sn) << r.text;
        EXPECT_STREQ(rec.IP, r.ip) << r.text;
        EXPECT_EQ(static_cast<int>(rec.port), r.port) << r.text;
    }
}

TEST(SearchReply, MacAndWifiMacAreIndependent) {
    _DEVICE_SEARCH_RES_INL r;
    // WifiMac comes first and its tag contains "Mac>", so this catches Mac being read from the
    // WifiMac element.
    ASSERT_EQ(parse("<WifiMac>[w]</WifiMac><Url>[x]</Url><Mac>[m]</Mac>", &r), 0);
    EXPECT_STREQ(r.Mac, "m");
    EXPECT_STREQ(r.WifiMac, "w");
}

// A zero byte ends the value it lies in; the rest of the datagram is read.
TEST(SearchReply, ZeroByteEndsOnlyItsValue) {
    struct row {
        std::string data;
        const char* name;
        const char* sn;
        const char* ip;
    };
    using namespace std::string_literals;
    // The s literals keep the zero bytes and the size passed covers them. A zero cuts DevName to
    // "Ha" and SN to "abc", and a zero inside Url still leaves host 10.0.0.9.
    const row rows[] = {
        {"<DevName>[Ha\0ll]</DevName><Url>[rtsp://10.0.0.9:554/live]</Url><SN>[abc]</SN>"s, "Ha", "abc", "10.0.0.9"},
        {"<Url>[rtsp://10.0.0.9:554/]</Url>\0<SN>[abc]</SN>\0"s, "", "abc", "10.0.0.9"},
        {"<DevName>[\0]</DevName><SN>[abc\0\0\0]</SN><Url>[x]</Url>"s, "", "abc", ""},
        {"<Url>[rtsp://10.0.0.9:554\0junk]</Url>"s, "", "", "10.0.0.9"},
    };
    for (const auto& r : rows) {
        _DEVICE_SEARCH_RES_INL rec;
        ASSERT_EQ(search_parse_reply(r.data.data(), r.data.size(), &rec), 0);
        EXPECT_STREQ(rec.DevName, r.name);
        EXPECT_STREQ(rec.SN, r.sn);
        EXPECT_STREQ(rec.IP, r.ip);
    }
}

}  // namespace
