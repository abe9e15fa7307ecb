// Drives the camera peer with a tiny blocking client written in the test.
#include "peers_camera/camera_peer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include <boost/asio.hpp>
#include <openssl/evp.h>
#include <tinyxml.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "media.h"

namespace {

using namespace peers::camera;
namespace asio = boost::asio;
using asio::ip::tcp;

// Hashes with OpenSSL's one-shot EVP_Digest and writes two lowercase hex digits per byte, so byte
// 0x0f becomes "0f". Each snprintf call also writes a NUL, which the next call overwrites; the
// string is built with length 32, so the last NUL is left out.
std::string md5hex(const std::string& s) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return std::string(out, 32);
}

// Appends the most significant byte first, so 0x060D becomes the four bytes 00 00 06 0D. This is
// the order every header field uses on the wire.
void be32(std::string& o, uint32_t v) {
    for (int i = 3; i >= 0; --i) o.push_back(static_cast<char>(v >> (8 * i)));
}
// Reads four bytes at offset at, most significant first. The caller must make sure at + 4 <=
// s.size(). Casting through uint8_t stops a char of 0x80 or more from being sign-extended into the
// upper bits.
uint32_t rd32(const std::string& s, size_t at) {
    auto u = [&](size_t i) { return uint32_t(static_cast<uint8_t>(s[at + i])); };
    return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}
// Reads a little-endian 16-bit value, so bytes 01 00 give 1. Fields inside the 16-byte media
// header of a protocol 2 body are read this way, while frame headers are big-endian.
uint16_t rdle16(const std::string& s, size_t at) {
    return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8));
}

// Holds one decoded frame. serial stays 0 when the header is 12 bytes and has no serial field.
struct Msg {
    uint32_t code = 0, length = 0, status = 0, serial = 0;
    std::string body;
};

// A synchronous client: its io_context is never run, and every call blocks on the socket, so a
// test reads replies in exactly the order the peer sends them.
class RawClient {
public:
    explicit RawClient(uint16_t port) : sock_(io_) {
        sock_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // Sets a five-second receive time-out (SO_RCVTIMEO) on the descriptor under the asio
        // socket.
        timeval tv{5, 0};
        setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    // hsize must be 12 or 16, and only 16 adds the serial field. The length field counts the body
    // only, so a heartbeat with an empty body and hsize 16 is 16 bytes with length 0.
    void send(int hsize, uint32_t code, uint32_t serial, const std::string& body, uint32_t status = 0) {
        std::string out;
        be32(out, code);
        be32(out, static_cast<uint32_t>(body.size()));
        be32(out, status);
        if (hsize == 16) be32(out, serial);
        out += body;
        asio::write(sock_, asio::buffer(out));
    }

    // Reads one message; false on end of stream or time-out.
    bool read(int hsize, Msg& m) {
        std::string h(static_cast<size_t>(hsize), '\0');
        boost::system::error_code ec;
        asio::read(sock_, asio::buffer(h.data(), h.size()), ec);
        // A short read of the header, whether from end of stream or another error, ends the read
        // with false.
        if (ec) return false;
        m.code = rd32(h, 0);
        m.length = rd32(h, 4);
        m.status = rd32(h, 8);
        m.serial = hsize == 16 ? rd32(h, 12) : 0;
        // The body is sized from the length field. A length of 0 skips the second read and leaves
        // an empty body.
        m.body.assign(m.length, '\0');
        if (m.length) asio::read(sock_, asio::buffer(m.body.data(), m.length), ec);
        return !ec;
    }

    // Reads until a message with this code comes (frames may come in between).
    bool read_code(int hsize, uint32_t code, Msg& m) {
        // The cap of 500 messages stops a stream that never brings the wanted code. Every message
        // skipped on the way, such as a media frame, is thrown away.
        for (int i = 0; i < 500; ++i) {
            if (!read(hsize, m)) return false;
            if (m.code == code) return true;
        }
        return false;
    }

    // Always uses the 12-byte header with serial 0, whatever protocol version the peer runs, and
    // reads the reply the same way. The Authentication element is md5hex(word + time + cred), so
    // the peer can recompute it from the Time element it receives.
    bool login(const std::string& word, const std::string& cred, const std::string& sn, Msg& reply) {
        std::string time = "20240305070809";
        std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Authentication>" +
                           md5hex(word + time + cred) + "</Authentication>\n    <Time>" + time +
                           "</Time>\n    <Type>0</Type>\n    <Sn>" + sn + "</Sn>\n    <Ver>2.0</Ver>\n</Message>\n";
        send(12, 0x060D, 0, body);
        return read(12, reply);
    }

    // Counts bytes until the peer closes the link in order. It returns the total on end of stream
    // and size_t(-1) on any other error, so 0 means the peer closed without sending anything.
    size_t read_available_until_eof() {
        size_t total = 0;
        char buf[4096];
        boost::system::error_code ec;
        for (;;) {
            size_t n = sock_.read_some(asio::buffer(buf), ec);
            if (ec) return ec == asio::error::eof ? total : size_t(-1);
            total += n;
        }
    }

private:
    asio::io_context io_;
    tcp::socket sock_;
};

// Uses few frames and short intervals so the streams start and cycle quickly in tests.
CameraSettings small(int version) {
    CameraSettings s;
    s.protocol_version = version;
    s.video_frames = 6;
    s.video_interval_ms = 5;
    s.audio_interval_ms = 5;
    return s;
}

// The trailing NUL is appended as a char after the literal has become a std::string. A "\0" inside
// the literal would end the C string there.
const std::string kOpenVideoBody =
    std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Channel>0</Channel>\n"
                "    <StreamType>1</StreamType>\n    <VideoType>0</VideoType>\n</Message>\n") +
    '\0';

TEST(CameraPeerTest, DigestOfKnownVectors) {
    EXPECT_EQ(md5hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The digest word handed out by default must be six characters long.
    EXPECT_EQ(std::strlen(default_digest_word()), 6u);
}

// Each case uses a fresh connection. The password form (user name + password) and the key form
// pass, while a wrong password or a wrong serial gets status 1.
TEST(CameraPeerTest, LoginAcceptsPasswordAndKeyFormsAndRefusesOthers) {
    CameraSettings s = small(2);
    s.login_key = "abcdef0123";
    CameraPeer peer(s);
    ASSERT_TRUE(peer.start()) << peer.error();
    const std::string w = default_digest_word();
    struct Case {
        std::string cred, sn;
        uint32_t status;
    } cases[] = {
        {s.user_name + s.password, s.serial, 0},
        {s.login_key, s.serial, 0},
        {s.user_name + "wrong", s.serial, 1},
        {s.user_name + s.password, "OTHER", 1},
    };
    for (const auto& c : cases) {
        RawClient cl(peer.port());
        Msg r;
        ASSERT_TRUE(cl.login(w, c.cred, c.sn, r)) << c.cred;
        EXPECT_EQ(r.code, 0x8000060Du);
        EXPECT_EQ(r.status, c.status) << c.cred;
        if (c.status == 0) {
            EXPECT_NE(r.body.find("<Ver>2.0</Ver>"), std::string::npos);
        } else {
            // A refused login must be followed by an orderly close with no further bytes.
            EXPECT_EQ(cl.read_available_until_eof(), 0u);  // refused logins are closed
        }
    }
    auto st = peer.stats();
    EXPECT_EQ(st.logins_ok, 2);
    EXPECT_EQ(st.logins_refused, 2);
}

TEST(CameraPeerTest, HeartbeatRepliesCarrySerialAndStatus) {
    CameraPeer peer(small(2));
    ASSERT_TRUE(peer.start()) << peer.error();
    RawClient cl(peer.port());
    Msg r;
    // This credential is the default user_name followed by the default password from
    // CameraSettings.
    ASSERT_TRUE(cl.login(default_digest_word(), "adminpavo-camera", peer.settings().serial, r));
    ASSERT_EQ(r.status, 0u);
    // Protocol 2 sessions use 16-byte headers after login, and the reply echoes the request's
    // serial (7).
    cl.send(16, 0x0A01, 7, {});
    ASSERT_TRUE(cl.read(16, r));
    EXPECT_EQ(r.code, 0x80000A01u);
    EXPECT_EQ(r.serial, 7u);
    EXPECT_EQ(r.status, 0u);
    // The switch takes effect at once on the same connection, so the next reply already carries
    // status 1.
    peer.set_heartbeat_status(1);
    cl.send(16, 0x0A01, 8, {});
    ASSERT_TRUE(cl.read(16, r));
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(peer.stats().heartbeats, 2);
}

// Decodes one access unit with libavcodec and returns the picture size.
std::pair<int, int> decode_size(const std::string& au) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    // The packet borrows au's bytes, with no reference-counted buffer, so au must outlive the
    // send. The fields are cleared before av_packet_free.
    pkt->data = reinterpret_cast<uint8_t*>(const_cast<char*>(au.data()));
    pkt->size = static_cast<int>(au.size());
    AVFrame* f = av_frame_alloc();
    std::pair<int, int> size{0, 0};
    if (avcodec_send_packet(ctx, pkt) >= 0) {
        // A null packet puts the decoder into draining mode, so one access unit yields its picture
        // without waiting for more input.
        avcodec_send_packet(ctx, nullptr);
        if (avcodec_receive_frame(ctx, f) >= 0) size = {f->width, f->height};
    }
    av_frame_free(&f);
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return size;
}

// Runs once per protocol version, with 16-byte headers for version 2 and 12-byte headers for
// version 1. The open reply and the frames arrive on the same socket, so read_code skips anything
// in between.
TEST(CameraPeerTest, LiveVideoInBothFramings) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        CameraPeer peer(small(version));
        ASSERT_TRUE(peer.start()) << peer.error();
        const int hs = version == 2 ? 16 : 12;
        RawClient cl(peer.port());
        Msg r;
        ASSERT_TRUE(cl.login(default_digest_word(), "adminpavo-camera", peer.settings().serial, r));
        EXPECT_NE(r.body.find(version == 2 ? "2.0" : "1.0"), std::string::npos);
        cl.send(hs, 0x0101, 5, kOpenVideoBody);
        ASSERT_TRUE(cl.read_code(hs, 0x80000101, r));
        EXPECT_EQ(r.status, 0u);
        EXPECT_NE(r.body.find("ImageWidth=\"160\""), std::string::npos);
        // The open reply body ends with a NUL terminator, like the request body.
        EXPECT_EQ(r.body.back(), '\0');
        ASSERT_TRUE(cl.read_code(hs, 0x0102, r));
        std::string payload = r.body;
        // In version 2, each frame body starts with a 16-byte media header holding little-endian
        // fields at offsets 0, 2, 4 and 6, and the frame echoes the open request's serial (5). In
        // version 1, the frame type travels in the status field.
        if (version == 2) {
            EXPECT_EQ(r.serial, 5u);
            ASSERT_GT(r.body.size(), 16u);
            EXPECT_EQ(rdle16(r.body, 0), 0);  // channel
            EXPECT_EQ(rdle16(r.body, 2), 1);  // video
            EXPECT_EQ(rdle16(r.body, 4), 1);  // stream type
            EXPECT_EQ(rdle16(r.body, 6), 0);  // key frame
            payload = r.body.substr(16);
        } else {
            EXPECT_EQ(r.status, 0u);  // key frame type in the status
        }
        ASSERT_GE(payload.size(), 4u);
        // The payload must start with the four-byte Annex B start code before libavcodec decodes
        // it.
        EXPECT_EQ(payload.substr(0, 4), std::string("\0\0\0\1", 4));
        EXPECT_EQ(decode_size(payload), std::make_pair(160, 96));
        ASSERT_TRUE(cl.read_code(hs, 0x0102, r));
        // The first frame is a key frame (type 0), and the next one must be predicted (type 1).
        EXPECT_EQ(version == 2 ? rdle16(r.body, 6) : r.status, 1u);  // then predicted frames
        cl.send(hs, 0x0103, 5, {});
        // The close request gets no reply read here, so the test waits for the peer's counter
        // instead.
        ASSERT_TRUE(peer.wait_for([](const CameraStats& s) { return s.video_closes == 1; }));
    }
}

TEST(CameraPeerTest, LiveAudioIsSpeex) {
    CameraPeer peer(small(2));
    ASSERT_TRUE(peer.start()) << peer.error();
    RawClient cl(peer.port());
    Msg r;
    ASSERT_TRUE(cl.login(default_digest_word(), "adminpavo-camera", peer.settings().serial, r));
    cl.send(16, 0x0201, 3, "<Message><Channel>0</Channel></Message>" + std::string(1, '\0'));
    ASSERT_TRUE(cl.read_code(16, 0x80000201, r));
    EXPECT_NE(r.body.find("Sample=\"8000\""), std::string::npos);
    ASSERT_TRUE(cl.read_code(16, 0x0202, r));
    ASSERT_GT(r.body.size(), 16u);
    // Offset 2 of the media header holds the media type. An audio data frame carries 4 here, where
    // video frames carry 1.
    EXPECT_EQ(rdle16(r.body, 2), 4);
    SpeexTalkDecoder dec;
    std::vector<int16_t> pcm;
    EXPECT_EQ(dec.decode(reinterpret_cast<const uint8_t*>(r.body.data()) + 16, r.body.size() - 16, pcm), 1);
    // One Speex narrowband frame decodes to 160 samples, which is 20 ms at 8000 Hz.
    EXPECT_EQ(pcm.size(), 160u);
}

// Talk-back frames go from the client to the peer. In version 2 each frame is prefixed with a
// 16-byte zeroed media header, and in version 1 it is sent bare.
TEST(CameraPeerTest, TalkBackIsDecodedAndKept) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        CameraPeer peer(small(version));
        ASSERT_TRUE(peer.start()) << peer.error();
        const int hs = version == 2 ? 16 : 12;
        RawClient cl(peer.port());
        Msg r;
        ASSERT_TRUE(cl.login(default_digest_word(), "adminpavo-camera", peer.settings().serial, r));
        cl.send(hs, 0x0301, 9,
                "<Message><Channel>0</Channel><Audio Type=\"2\" Sample=\"8000\" AudioChannel=\"1\" /></Message>" +
                    std::string(1, '\0'));
        ASSERT_TRUE(cl.read(hs, r));
        EXPECT_EQ(r.code, 0x80000301u);
        EXPECT_EQ(r.status, 0u);
        std::vector<std::string> frames;
        std::string err;
        // Encodes three tone frames. The peer must count three frames and keep 3 × 160 = 480
        // decoded samples.
        ASSERT_TRUE(encode_tone_speex(8, 3, frames, err));
        for (auto& f : frames) {
            std::string body = version == 2 ? std::string(16, '\0') + f : f;
            cl.send(hs, 0x0302, 9, body);
        }
        cl.send(hs, 0x0303, 9, {});
        ASSERT_TRUE(cl.read(hs, r));
        EXPECT_EQ(r.code, 0x80000303u);
        auto st = peer.stats();
        EXPECT_EQ(st.talk_frames, 3);
        EXPECT_EQ(st.talk_pcm.size(), 3u * 160u);
        int peak = 0;
        for (int16_t v : st.talk_pcm) peak = std::max(peak, std::abs(int(v)));
        EXPECT_GT(peak, 1000);  // the tone survives the round trip
    }
}

TEST(CameraPeerTest, DeviceInformationListsConfiguredChannels) {
    CameraSettings s = small(2);
    // The ChannelInfo fields are video, audio, talk and ptz in that order, so Gate has talk off
    // and PTZ on. The other two channels keep the defaults.
    s.channels = {ChannelInfo{"Gate", true, true, false, true}, ChannelInfo{"Hall"}, ChannelInfo{"Yard"}};
    CameraPeer peer(s);
    ASSERT_TRUE(peer.start()) << peer.error();
    RawClient cl(peer.port());
    Msg r;
    ASSERT_TRUE(cl.login(default_digest_word(), "adminpavo-camera", s.serial, r));
    cl.send(16, 0x0502, 4, "<Message />" + std::string(1, '\0'));
    ASSERT_TRUE(cl.read(16, r));
    EXPECT_EQ(r.code, 0x80000502u);
    EXPECT_EQ(r.serial, 4u);
    TiXmlDocument doc;
    doc.Parse(r.body.c_str());
    TiXmlElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    // TotalChannel reflects the three configured channels, and channel elements are numbered from
    // Channel0, so the third one is Channel2.
    EXPECT_STREQ(root->FirstChildElement("TotalChannel")->GetText(), "3");
    EXPECT_STREQ(root->FirstChildElement("SN")->GetText(), s.serial.c_str());
    TiXmlElement* ch0 = root->FirstChildElement("Channel0");
    ASSERT_NE(ch0, nullptr);
    EXPECT_STREQ(ch0->FirstChildElement("Talk")->Attribute("Support"), "0");
    EXPECT_STREQ(ch0->FirstChildElement("Ptz")->Attribute("Support"), "1");
    EXPECT_STREQ(ch0->FirstChildElement("Channel")->Attribute("Name"), "Gate");
    EXPECT_NE(root->FirstChildElement("Channel2"), nullptr);
}

// All four switches run on one peer. Each block has its own client, which closes its socket when
// the block ends.
TEST(CameraPeerTest, FaultSwitches) {
    CameraPeer peer(small(2));
    ASSERT_TRUE(peer.start()) << peer.error();
    const std::string sn = peer.settings().serial;
    Msg r;
    {  // refused stream
        RawClient cl(peer.port());
        ASSERT_TRUE(cl.login(default_digest_word(), "adminpavo-camera", sn, r));
        // The switch is set after login so that only the stream open is refused. It is reset
        // afterwards so the later blocks can open streams.
        peer.set_refuse_streams(7);
        cl.send(16, 0x0101, 1, kOpenVideoBody);
        ASSERT_TRUE(cl.read(16, r));
        EXPECT_EQ(r.code, 0x80000101u);
        EXPECT_EQ(r.status, 7u);
        peer.set_refuse_streams(0);
    }
    {  // bad header
        RawClient cl(peer.port());
        ASSERT_TRUE(cl.login(default_digest_word(), "adminpavo-camera", sn, r));
        // send_bad_header goes to every connection, so the test first makes sure this second login
        // has been recorded.
        ASSERT_TRUE(peer.wait_for([](const CameraStats& s) { return s.logins_ok == 2; }));
        peer.send_bad_header();
        ASSERT_TRUE(cl.read(16, r));
        // The mask selects bits 30..24 of the code, which the bad header sets.
        EXPECT_NE(r.code & 0x7F000000u, 0u);
    }
    {  // close mid-frame
        RawClient cl(peer.port());
        ASSERT_TRUE(cl.login(default_digest_word(), "adminpavo-camera", sn, r));
        cl.send(16, 0x0101, 1, kOpenVideoBody);
        ASSERT_TRUE(cl.read_code(16, 0x80000101, r));
        peer.close_mid_frame();
        bool eof_mid_frame = false;
        // Frames that arrive before the cut still read successfully. Only the read that meets the
        // truncated frame or the close fails.
        for (int i = 0; i < 200 && !eof_mid_frame; ++i) eof_mid_frame = !cl.read(16, r);
        EXPECT_TRUE(eof_mid_frame);
    }
    {  // silence, then slow replies
        RawClient cl(peer.port());
        ASSERT_TRUE(cl.login(default_digest_word(), "adminpavo-camera", sn, r));
        peer.set_silent(true);
        cl.send(16, 0x0A01, 11, {});
        // A silenced heartbeat is still counted, so the count shows it arrived even though no
        // reply went out.
        ASSERT_TRUE(peer.wait_for([](const CameraStats& s) { return s.heartbeats == 1; }));
        peer.set_silent(false);
        peer.set_reply_delay(std::chrono::milliseconds(150));
        auto t0 = std::chrono::steady_clock::now();
        cl.send(16, 0x0A01, 12, {});
        ASSERT_TRUE(cl.read(16, r));
        // The first reply carries serial 12, so nothing was ever sent for serial 11.
        EXPECT_EQ(r.serial, 12u);  // the silenced heartbeat was never answered
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    }
}

}  // namespace

namespace {

TEST(CameraPeerTest, VideoFromAnH264File) {
    // A file written from the pattern frames; a second peer loops over it.
    CameraPeer first(small(2));
    ASSERT_TRUE(first.start()) << first.error();
    // mkstemp replaces the XXXXXX with a unique suffix and opens the file, giving back its
    // descriptor.
    char path[] = "/tmp/pavo-camera-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string all;
    // Concatenating the access units gives an Annex B stream, because each unit starts with its
    // own start code.
    for (const auto& f : first.video_frames()) all += f;
    ASSERT_EQ(write(fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    close(fd);
    CameraSettings s = small(2);
    s.video_file = path;
    CameraPeer second(s);
    bool started = second.start();
    // The file can be removed as soon as start returns, because the peer has loaded every frame by
    // then, as the comparison below shows.
    unlink(path);
    ASSERT_TRUE(started) << second.error();
    // The picture size is read from the file and replaces the configured values in settings().
    EXPECT_EQ(second.settings().video_width, 160);
    EXPECT_EQ(second.settings().video_height, 96);
    EXPECT_EQ(second.video_frames(), first.video_frames());

    CameraSettings missing = small(2);
    missing.video_file = "/nonexistent/video.h264";
    CameraPeer third(missing);
    // A missing file makes start fail and leaves a reason in error().
    EXPECT_FALSE(third.start());
    EXPECT_FALSE(third.error().empty());
}

}  // namespace
