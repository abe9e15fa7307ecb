/*
 * Checks the request bodies byte for byte, the open and device-info reply readers, the frame
 * record's layout and each path through package_frame, and the device-info record's hand-over of
 * its channel table. Expected frame headers come from le_frame_header, and hostile or malformed
 * replies are checked to read as replies that do not parse.
 */
#include "videokit_device/media_records.h"

#include "videokit_device/command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copies a field of a packed record (the test macros bind references, which a
// packed field cannot give).
template <class T>
T val(T v) {
    return v;
}

// Bodies written by hand, not by the kit's writer.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

TEST(BodiesTest, GoldenRequestBodies) {
    std::string video = make_open_video_body({0, 1, 0});
    std::string want = kDecl +
                       "<Message>\n    <Channel>0</Channel>\n    <StreamType>1</StreamType>\n"
                       "    <VideoType>0</VideoType>\n</Message>\n" + std::string(1, '\0');
    EXPECT_EQ(video, want);
    // 146 characters of text plus the kept zero byte.
    EXPECT_EQ(video.size(), 147u);

    std::string info = make_device_info_body();
    EXPECT_EQ(info.size(), 105u);
    EXPECT_EQ(info, std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?> \t\t\t\t\t <Message> \t\t\t\t\t "
                                "<Target Name=\"DevBase\" /> \t\t\t\t\t </Message>") +
                        std::string(1, '\0'));

    // The initializer runs channel, type, sample, audio_channel, as the expected body shows.
    std::string talk = make_talk_body({0, 2, 8000, 1});
    EXPECT_EQ(talk, kDecl +
                        "<Message>\n    <Channel>0</Channel>\n"
                        "    <Audio Type=\"2\" Sample=\"8000\" AudioChannel=\"1\" />\n</Message>\n" +
                        std::string(1, '\0'));
    EXPECT_EQ(talk.size(), 141u);

    EXPECT_EQ(make_open_audio_body(3), kDecl + "<Message>\n    <Channel>3</Channel>\n</Message>\n" + std::string(1, '\0'));
    EXPECT_EQ(make_key_frame_body(1, 0), kDecl +
                                             "<Message>\n    <Channel>1</Channel>\n    <StreamType>0</StreamType>\n"
                                             "</Message>\n" + std::string(1, '\0'));
}

TEST(BodiesTest, OpenRepliesParse) {
    PROTO_OPEN_RTV_RESP_ v;
    parse_open_video_reply("<Message><Channel>2</Channel><Video Encoding=\"1\" ImageWidth=\"1280\" "
                           "ImageHeight=\"720\" Fps=\"25\" GopSize=\"50\" /></Message>",
                           &v);
    EXPECT_EQ(v.channel, 2);
    EXPECT_EQ(v.encoding, 1);
    EXPECT_EQ(v.image_width, 1280);
    EXPECT_EQ(v.image_height, 720);
    EXPECT_EQ(v.fps, 25);
    EXPECT_EQ(v.gop_size, 50);
    // The record is reused: the missing Video element leaves image_width at 0 because each call
    // resets the record first.
    parse_open_video_reply("<Message><Channel>2</Channel></Message>", &v);
    EXPECT_EQ(v.channel, 2);
    EXPECT_EQ(v.image_width, 0);
    // Text that does not decode leaves the whole record zeroed, dropping the channel 2 read
    // before.
    parse_open_video_reply("not xml <", &v);
    EXPECT_EQ(v.channel, 0);

    PROTO_OPEN_RTA_RESP_ a;
    parse_open_audio_reply("<Message><Channel>1</Channel><Audio Type=\"2\" Sample=\"8000\" AudioChannel=\"1\" />"
                           "</Message>",
                           &a);
    EXPECT_EQ(a.channel, 1);
    EXPECT_EQ(a.type, 2);
    EXPECT_EQ(a.sample, 8000);
    EXPECT_EQ(a.audio_channel, 1);
}

// Lays out the expected frame header: channel, media kind, stream type and frame type as 16-bit
// values, then the time in milliseconds, each low byte first, 16 bytes in all.
std::vector<uint8_t> le_frame_header(uint16_t ch, uint16_t kind, uint16_t st, uint16_t ft, uint64_t ms) {
    std::vector<uint8_t> h;
    for (uint16_t v : {ch, kind, st, ft}) {
        h.push_back(uint8_t(v));
        h.push_back(uint8_t(v >> 8));
    }
    for (int i = 0; i < 8; ++i) h.push_back(uint8_t(ms >> (8 * i)));
    return h;
}

// Pins the packed layout: length right after the 16-byte header and data four bytes later, with no
// padding.
TEST(FrameRecordTest, LayoutOfTheRecord) {
    EXPECT_EQ(offsetof(PROTO_FRAME_DATA_, length), 16u);
    EXPECT_EQ(offsetof(PROTO_FRAME_DATA_, data), 20u);
    EXPECT_EQ(offsetof(PROTO_FRAME_HEAD_, time_ms), 8u);
}

TEST(FrameRecordTest, Version1BuildsTheHeaderInANewBlock) {
    std::vector<uint8_t> body(1000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i);
    // Fields are code, length, status and serial; serial 0 takes the path that builds a header,
    // and status 0x00070002 gives frame type 2.
    net::net_port_header_t h{0x0102, 1000, 0x00070002, 0};
    PROTO_FRAME_DATA_ rec;
    std::unique_ptr<uint8_t[]> block;
    // After the length come media kind 1, channel 3, stream type 1 and the time, matching
    // le_frame_header(3, 1, 1, ...).
    ASSERT_TRUE(package_frame(h, body.data(), body.size(), 1, 3, 1, 0x0102030405060708ull, rec, block));
    ASSERT_TRUE(block);
    EXPECT_EQ(rec.length, 1016u);
    EXPECT_EQ(val(rec.data), block.get());
    EXPECT_EQ(rec.head.media_kind, 1);
    EXPECT_EQ(rec.head.frame_type, 2);
    auto want = le_frame_header(3, 1, 1, 2, 0x0102030405060708ull);
    EXPECT_EQ(0, std::memcmp(block.get(), want.data(), 16));
    EXPECT_EQ(0, std::memcmp(block.get() + 16, body.data(), body.size()));
}

// With room in front of the body (as a port leaves on protocol 1), the header
// goes there and the record points at it: the frame's bytes are not copied.
TEST(FrameRecordTest, Version1PutsTheHeaderInTheRoomInFrontOfTheBody) {
    // Reserves frame_header_room bytes before the 1000-byte body in the same allocation.
    net::device_body body(1000, net::frame_header_room);
    for (size_t i = 0; i < body.size(); ++i) body.data()[i] = uint8_t(i);
    net::net_port_header_t h{0x0102, 1000, 0x00070002, 0};
    PROTO_FRAME_DATA_ rec;
    std::unique_ptr<uint8_t[]> block;
    ASSERT_TRUE(package_frame(h, body.data(), body.size(), 1, 3, 1, 0x0102030405060708ull, rec, block,
                              body.room_in_front(net::frame_header_room)));
    // No block is made; data sits 16 bytes before the body, inside the body's own allocation.
    EXPECT_FALSE(block);
    const auto* data = static_cast<const uint8_t*>(val(rec.data));
    EXPECT_EQ(data, body.data() - 16);
    EXPECT_EQ(rec.length, 1016u);
    auto want = le_frame_header(3, 1, 1, 2, 0x0102030405060708ull);
    EXPECT_EQ(0, std::memcmp(data, want.data(), 16));
    for (size_t i = 0; i < body.size(); ++i) ASSERT_EQ(data[16 + i], uint8_t(i)) << i;
}

TEST(DeviceBodyTest, RoomInFrontOnlyWhereMadeWithIt) {
    net::device_body plain(4);
    EXPECT_EQ(plain.room_in_front(1), nullptr);
    net::device_body roomy(4, 16);
    std::memcpy(roomy.data(), "abcd", 4);
    EXPECT_EQ(roomy.room_in_front(16), roomy.data() - 16);
    EXPECT_EQ(roomy.room_in_front(8), roomy.data() - 8);
    // Asking for more room than was reserved, 17 of 16, gives null.
    EXPECT_EQ(roomy.room_in_front(17), nullptr);
    EXPECT_STREQ(roomy.text(), "abcd");  // still zero-terminated after its bytes
}

TEST(FrameRecordTest, Version2PointsAtTheBody) {
    auto body = le_frame_header(1, 1, 0, 1, 1234567);
    body.resize(116, 0xAB);
    // A non-zero serial, 9, means the body already carries its header, so the channel and type
    // arguments are not used.
    net::net_port_header_t h{0x0102, 116, 0, 9};
    PROTO_FRAME_DATA_ rec;
    std::unique_ptr<uint8_t[]> block;
    ASSERT_TRUE(package_frame(h, body.data(), body.size(), 1, 0, 0, 1, rec, block));
    EXPECT_FALSE(block);
    EXPECT_EQ(val(rec.data), body.data());
    EXPECT_EQ(rec.length, 116u);
    EXPECT_EQ(0, std::memcmp(&rec.head, body.data(), 16));

    // A body shorter than the frame header is dropped.
    EXPECT_FALSE(package_frame(h, body.data(), 15, 1, 0, 0, 1, rec, block));
    // No body: an all-zero record.
    ASSERT_TRUE(package_frame(h, nullptr, 0, 1, 0, 0, 1, rec, block));
    EXPECT_EQ(rec.length, 0u);
    EXPECT_EQ(val(rec.data), nullptr);
}

// The length depends on the path: serial 0 adds 16 to the body, a non-zero serial keeps the body
// length, and only 176 and 336 give type 5. So a 160-byte body is type 5 with serial 0 (length
// 176) but type 6 with serial 4 (length 160).
TEST(FrameRecordTest, AudioFrameTypeBySize) {
    struct {
        uint32_t serial;
        size_t body;
        uint32_t length;
        uint16_t type;
    } cases[] = {
        {0, 160, 176, 5}, {0, 320, 336, 5}, {0, 200, 216, 6}, {0, 38, 54, 6},
        {4, 176, 176, 5}, {4, 336, 336, 5}, {4, 160, 160, 6},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> body = le_frame_header(0, 4, 0, 0x33, 1);
        body.resize(c.body, 1);
        net::net_port_header_t h{0x0202, uint32_t(c.body), 0x44, c.serial};
        PROTO_FRAME_DATA_ rec;
        std::unique_ptr<uint8_t[]> block;
        ASSERT_TRUE(package_frame(h, body.data(), body.size(), 4, 0, 0, 1, rec, block));
        set_audio_frame_type(rec);
        EXPECT_EQ(rec.length, c.length);
        EXPECT_EQ(rec.head.frame_type, c.type) << c.body;
        const uint8_t* d = static_cast<const uint8_t*>(rec.data);
        EXPECT_EQ(d[6], c.serial ? 0x33 : 0x44);  // the bytes at data keep the original type
        // Byte 2 is the low byte of media kind, 4 on both paths.
        EXPECT_EQ(d[2], 4);
    }
}

TEST(DeviceInfoTest, ParsesChannelsAndKeepsMissingSlotsNull) {
    // The quoted name loses its quotes, and Channel0 is listed last to show channels are found by
    // name, not by position.
    const char* reply =
        "<Message><DevName>\"Front\"</DevName><DevType>PC-1</DevType><SN>0123456789ABCDEF</SN>"
        "<TotalChannel>3</TotalChannel><AlarmInCount>2</AlarmInCount><AlarmOutCount></AlarmOutCount>"
        "<Sensor>1</Sensor>"
        "<Channel1><Video Support=\"0\" Name=\"v1\" /><Ptz Support=\"1\" /><Channel Name=\"Hall\" /></Channel1>"
        "<Channel2><Video Name=\"v2\" /><Audio Type=\"2\" Sample=\"8000\" /><Talk /></Channel2>"
        "<Channel0></Channel0>"
        "</Message>";
    PROTO_DEV_INFO_RESP_ r;
    parse_device_info_reply(reply, r);
    EXPECT_STREQ(r.dev_name, "Front");
    EXPECT_STREQ(r.dev_type, "PC-1");
    EXPECT_STREQ(r.sn, "0123456789ABC");  // cut to 13
    EXPECT_EQ(val(r.total_channel), 3u);
    EXPECT_EQ(val(r.alarm_in_count), 2);
    EXPECT_EQ(val(r.alarm_out_count), -1);  // element without text
    EXPECT_EQ(val(r.audio_mix), 0);         // missing element
    ASSERT_NE(val(r.channels), nullptr);
    ASSERT_NE(r.channels[0], nullptr);  // an element without Video: all zeros
    EXPECT_EQ(r.channels[0]->video_support, 0);
    EXPECT_EQ(r.channels[0]->talk_support, 0);
    const PROTO_CHANNEL_CAP_* c1 = r.channels[1];
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->video_support, 0);
    EXPECT_EQ(c1->talk_support, 0);  // no Talk element
    EXPECT_EQ(c1->ptz_support, 1);
    EXPECT_STREQ(c1->channel_name, "Hall");
    const PROTO_CHANNEL_CAP_* c2 = r.channels[2];
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->video_support, 1);  // Support absent
    EXPECT_EQ(c2->audio_support, 1);
    EXPECT_EQ(val(c2->audio_sample), 8000);
    EXPECT_EQ(val(c2->audio_channel), -1);
    // Talk without Support reads -1, whose low byte is 0xFF.
    EXPECT_EQ(c2->talk_support, 0xFF);
    EXPECT_STREQ(c2->video_name, "v2");
}

// Counts above 256 are clamped, and negative, empty or non-numeric text gives 0; each reply
// carries 300 channel elements so every slot below the bound gets an entry.
TEST(DeviceInfoTest, ChannelCountIsBounded) {
    struct {
        std::string text;
        uint32_t count;
    } cases[] = {
        {"2", 2}, {"25", 25}, {"256", 256}, {"257", 256}, {"100000000", 256}, {"-1", 0}, {"", 0}, {"x", 0},
    };
    for (auto& c : cases) {
        std::string reply = "<Message><TotalChannel>" + c.text + "</TotalChannel>";
        for (int i = 0; i < 300; ++i) reply += "<Channel" + std::to_string(i) + "><Video /></Channel" + std::to_string(i) + ">";
        reply += "</Message>";
        PROTO_DEV_INFO_RESP_ r;
        parse_device_info_reply(reply.c_str(), r);
        EXPECT_EQ(val(r.total_channel), c.count) << c.text;
        ASSERT_NE(val(r.channels), nullptr);
        for (uint32_t i = 0; i < r.total_channel; ++i) ASSERT_NE(r.channels[i], nullptr);
    }
    PROTO_DEV_INFO_RESP_ bad;
    // A reply that does not parse still gets a one-slot table and a zero count.
    parse_device_info_reply("<<<", bad);
    EXPECT_EQ(val(bad.total_channel), 0u);
    EXPECT_NE(val(bad.channels), nullptr);

    PROTO_DEV_INFO_RESP_ longname;
    std::string reply = "<Message><DevName>" + std::string(300, 'n') + "</DevName></Message>";
    parse_device_info_reply(reply.c_str(), longname);
    // 300 characters are cut to 259, the field size less its terminator.
    EXPECT_EQ(std::strlen(longname.dev_name), 259u);
}

TEST(DeviceInfoTest, CopiesMoveTheTable) {
    // On the heap so the source can be destroyed while its copy is still in use.
    auto* source = new PROTO_DEV_INFO_RESP_;
    parse_device_info_reply("<Message><TotalChannel>2</TotalChannel><Channel1><Video /></Channel1></Message>", *source);
    PROTO_DEV_INFO_RESP_ copy(*source);
    EXPECT_EQ(source->moved, 1);
    EXPECT_EQ(copy.moved, 0);
    EXPECT_EQ(val(copy.channels), val(source->channels));
    delete source;  // frees nothing: the copy owns the table
    ASSERT_NE(copy.channels[1], nullptr);
    PROTO_DEV_INFO_RESP_ assigned;
    // Assignment hands the table on again and marks copy as moved, so only assigned frees it.
    assigned = copy;
    EXPECT_EQ(copy.moved, 1);
    EXPECT_NE(assigned.channels[1], nullptr);
}

TEST(DeviceInfoTest, NumbersAndAttributesFollowTheXmlHelper) {
    // A quoted number loses its quotes; an empty attribute counts as absent.
    const char* reply =
        "<Message><TotalChannel>\"2\"</TotalChannel><AlarmInCount>\"4\"</AlarmInCount>"
        "<Channel0><Video Support=\"\" Name=\"\" /><Audio Support=\"\" Type=\"\" Sample=\"16000\" />"
        "<Talk Support=\"\" /><Ptz Support=\"2\" /></Channel0>"
        "<Channel1><Video Support=\"0\" /><Audio Support=\"0\" /></Channel1></Message>";
    PROTO_DEV_INFO_RESP_ r;
    parse_device_info_reply(reply, r);
    ASSERT_EQ(val(r.total_channel), 2u);
    EXPECT_EQ(val(r.alarm_in_count), 4);
    const PROTO_CHANNEL_CAP_* c0 = r.channels[0];
    ASSERT_NE(c0, nullptr);
    // Empty Support counts as absent and gives the default 1; the empty Type reads the default -1.
    EXPECT_EQ(c0->video_support, 1);
    EXPECT_EQ(c0->audio_support, 1);
    EXPECT_EQ(val(c0->audio_type), -1);
    EXPECT_EQ(val(c0->audio_sample), 16000);
    EXPECT_EQ(c0->talk_support, 0xFF);
    // Ptz keeps Support 2 as it stands, while Video and Audio fold theirs to 0 or 1.
    EXPECT_EQ(c0->ptz_support, 2);
    const PROTO_CHANNEL_CAP_* c1 = r.channels[1];
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->video_support, 0);
    EXPECT_EQ(c1->audio_support, 0);

    PROTO_OPEN_RTV_RESP_ v;
    parse_open_video_reply("<Message><Channel>\"3\"</Channel><Video Fps=\"\" GopSize=\"50\" /></Message>", &v);
    EXPECT_EQ(v.channel, 3);
    EXPECT_EQ(v.fps, 0);
    EXPECT_EQ(v.gop_size, 50);
    PROTO_OPEN_RTA_RESP_ a;
    parse_open_audio_reply("<Message><Channel>\"1\"</Channel><Audio Sample=\"8000\" /></Message>", &a);
    EXPECT_EQ(a.channel, 1);
    EXPECT_EQ(a.sample, 8000);
}

TEST(DeviceInfoTest, HostileRepliesAreRefusedQuickly) {
    // Tens of thousands of levels, well under the body limit: the parser is never
    // handed them, and every reader answers as for a reply that does not parse.
    std::string deep = kDecl + "<Message><Channel>5</Channel><TotalChannel>1</TotalChannel>";
    // Channel and TotalChannel come before the nesting, yet the results below show they are not
    // read either.
    for (int i = 0; i < 60000; ++i) deep += "<a>";
    for (int i = 0; i < 60000; ++i) deep += "</a>";
    deep += "<Video Fps=\"25\" /><Audio Sample=\"8000\" /></Message>";

    PROTO_OPEN_RTV_RESP_ v;
    parse_open_video_reply(deep.c_str(), &v);
    EXPECT_EQ(v.channel, 0);
    EXPECT_EQ(v.fps, 0);
    PROTO_OPEN_RTA_RESP_ a;
    parse_open_audio_reply(deep.c_str(), &a);
    EXPECT_EQ(a.channel, 0);
    EXPECT_EQ(a.sample, 0);
    PROTO_DEV_INFO_RESP_ r;
    parse_device_info_reply(deep.c_str(), r);
    EXPECT_EQ(val(r.total_channel), 0u);
    EXPECT_NE(val(r.channels), nullptr);
}

}  // namespace
