/*
 * Checks the audio codec through its public calls: a table of result codes and reported sizes, raw
 * copying, widening and narrowing, Speex encoding with in-place preprocessing and resampling, and
 * Speex decoding against the speexdec command. Each case builds a fresh codec through the audio
 * fixture, and the external-tool test is skipped when the tools are missing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media_fixtures.h"
#include "videokit_media/codecs.h"

namespace {

using namespace media_test;

// Makes, types and initialises one codec per case, so no state carries over between rows.
struct audio {
    codec_audio_r codec;
    explicit audio(int type) {
        EXPECT_TRUE(codec.x_new_instance());
        // In these tests type 0 takes the raw paths, 2 the Speex paths, and 1 is refused in both
        // directions.
        codec->set_code_type(static_cast<EAudioCodeType>(type));
        EXPECT_EQ(codec->init(), 0u);
    }
    ~audio() { codec.release(); }
};

// A voiced, speech-like test signal: harmonics under a slow envelope.
std::vector<int16_t> voiced(int rate, int ms) {
    // 8000 Hz for 20 ms gives 160 samples.
    std::vector<int16_t> s(static_cast<size_t>(rate) * ms / 1000);
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        // A 3 Hz envelope swinging between 0 and 1.
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        double v = 0;
        // Six harmonics of 140 Hz with amplitude 1/k and phase k.
        for (int k = 1; k <= 6; ++k) v += std::sin(2 * M_PI * 140 * k * t + k) / k;
        // The sum of 1/k for k = 1..6 is about 2.45, so the peak of about 14700 stays inside
        // int16.
        s[i] = static_cast<int16_t>(6000 * env * v);
    }
    return s;
}

// Each row gives the codec type, the direction, the buffer size passed in, the payload length, the
// rate, the expected code and the size left in `size` afterwards.
TEST(AudioCodec, ResultCodes) {
    struct row {
        const char* what;
        int type;
        bool decode;
        int out_size;
        int length;
        int rate;
        uint32_t code;
        int out_after;
    };
    const row rows[] = {
        {"decode into 100 bytes", 0, true, 100, 320, 8000, AUDIO_OUT_TOO_SMALL, 320},
        {"decode at 11025 Hz", 0, true, 320, 320, 11025, AUDIO_NO_STATE, 320},
        {"decode of type 1", 1, true, 320, 320, 8000, AUDIO_DECODE_TYPE, 320},
        {"encode of type 1", 1, false, 320, 320, 8000, AUDIO_ENCODE_TYPE, 320},
        {"encode into 319 bytes", 0, false, 319, 320, 8000, AUDIO_OUT_TOO_SMALL, 320},
        {"encode into -1 (huge)", 0, false, -1, 320, 8000, 0, 160},
        {"raw 8-bit longer than half a frame", 0, true, 320, 200, 8000, AUDIO_OUT_TOO_SMALL, 400},
        {"speex encode of less than a frame", 2, false, 320, 318, 8000, AUDIO_BAD_ARGUMENT, 320},
        {"wide-band speex into 320 bytes", 2, false, 320, 640, 16000, AUDIO_OUT_TOO_SMALL, 640},
        {"empty input", 0, true, 320, 0, 8000, AUDIO_BAD_ARGUMENT, 320},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        audio a(r.type);
        // The input has at least one byte, so data() points at memory even for the zero-length
        // row.
        std::vector<uint8_t> in(static_cast<size_t>(std::max(r.length, 1)), 0x11), out(1024, 0);
        int size = r.out_size;
        const uint32_t rc = r.decode ? a.codec->decode(out.data(), &size, in.data(), r.length, r.rate)
                                     : a.codec->encode(out.data(), &size, in.data(), r.length, r.rate);
        EXPECT_EQ(rc, r.code);
        EXPECT_EQ(size, r.out_after);
    }
}

TEST(AudioCodec, RawDecodeCopiesOrWidens) {
    audio a(0);
    std::vector<uint8_t> in(320);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(320, 0xEE);
    int size = 320;
    // A payload of exactly one frame is copied byte for byte.
    ASSERT_EQ(a.codec->decode(out.data(), &size, in.data(), 320, 8000), 0u);
    EXPECT_EQ(out, in);

    size = 320;
    // A 160-byte payload at 8000 Hz is widened to 320 bytes, two per payload byte.
    ASSERT_EQ(a.codec->decode(out.data(), &size, in.data(), 160, 8000), 0u);
    EXPECT_EQ(size, 320);
    for (int i = 0; i < 160; ++i) {
        EXPECT_EQ(out[2 * i], 0);
        EXPECT_EQ(out[2 * i + 1], in[i]);
    }
}

TEST(AudioCodec, RawEncodeKeepsHighBytesAndWritesNothingAtWideBand) {
    audio a(0);
    std::vector<uint8_t> pcm(320);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> out(320, 0);
    int size = 320;
    ASSERT_EQ(a.codec->encode(out.data(), &size, pcm.data(), 320, 8000), 0u);
    ASSERT_EQ(size, 160);
    for (int i = 0; i < 160; ++i) EXPECT_EQ(out[i], pcm[2 * i + 1]);

    size = 320;
    // Raw encoding at 16000 Hz must succeed with a zero size.
    ASSERT_EQ(a.codec->encode(out.data(), &size, pcm.data(), 640, 16000), 0u);
    EXPECT_EQ(size, 0);  // an empty output, never a stale one
}

TEST(AudioCodec, SpeexEncodePreprocessesInPlaceAndResamplesOtherRates) {
    audio a(2);
    auto s = voiced(8000, 20);
    const auto original = s;
    std::vector<uint8_t> out(320);
    int size = 320;
    // One 320-byte frame at 8000 Hz goes through the preprocessor, which rewrites the caller's
    // samples.
    ASSERT_EQ(a.codec->encode(out.data(), &size, s.data(), 320, 8000), 0u);
    EXPECT_GT(size, 0);
    EXPECT_LE(size, 320);
    EXPECT_NE(s, original);

    // 20 ms at 44100 Hz is 882 samples, or 1764 bytes.
    auto cd = voiced(44100, 20);
    ASSERT_EQ(cd.size(), 882u);
    const auto cd_before = cd;
    size = 320;
    ASSERT_EQ(a.codec->encode(out.data(), &size, cd.data(), 1764, 44100), 0u);
    EXPECT_GT(size, 0);
    EXPECT_EQ(cd, cd_before);  // only the call's own resampled copy is preprocessed

    // A 640-byte frame at 16000 Hz uses the wide-band encoder and its preprocessor.
    auto wb = voiced(16000, 20);
    std::vector<uint8_t> wide(640);
    size = 640;
    ASSERT_EQ(a.codec->encode(wide.data(), &size, wb.data(), 640, 16000), 0u);
    EXPECT_GT(size, 0);
}

// Reads the packets of an Ogg stream (page header, segment table, lacing).
std::vector<std::vector<uint8_t>> ogg_packets(const std::vector<uint8_t>& f) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> current;
    size_t pos = 0;
    // A page header is 27 bytes, and its byte 26 counts the lacing values that follow it.
    while (pos + 27 <= f.size() && std::memcmp(&f[pos], "OggS", 4) == 0) {
        const size_t segments = f[pos + 26];
        size_t data = pos + 27 + segments;
        for (size_t k = 0; k < segments && data <= f.size(); ++k) {
            const size_t len = f[pos + 27 + k];
            // A truncated segment stops the parse, keeping only the packets already completed.
            if (data + len > f.size()) return packets;
            current.insert(current.end(), f.begin() + static_cast<ptrdiff_t>(data), f.begin() + static_cast<ptrdiff_t>(data + len));
            data += len;
            // A lacing value of 255 continues the packet into the next segment, even on the next
            // page, since `current` lives outside the page loop.
            if (len < 255) {
                packets.push_back(std::move(current));
                current.clear();
            }
        }
        // The next page starts right after this page's segment data.
        pos = data;
    }
    return packets;
}

TEST(AudioCodec, SpeexDecodeMatchesSpeexdec) {
    if (!have_command("speexenc") || !have_command("speexdec")) GTEST_SKIP() << "speex tools not installed";
    temp_dir dir;
    const auto signal = voiced(8000, 2000);
    std::vector<uint8_t> raw(signal.size() * 2);
    std::memcpy(raw.data(), signal.data(), raw.size());
    write_all(dir.file("in.raw"), raw);
    // -n selects narrow band; quality 3, VBR and complexity 3 match the settings init gives the
    // narrow-band encoder.
    ASSERT_TRUE(run("speexenc -n --rate 8000 --le --16bit --quality 3 --vbr --comp 3 " + dir.file("in.raw") + " " +
                    dir.file("s.spx")));
    ASSERT_TRUE(run("speexdec " + dir.file("s.spx") + " " + dir.file("out.raw")));
    const auto reference = read_all(dir.file("out.raw"));
    auto packets = ogg_packets(read_all(dir.file("s.spx")));
    ASSERT_GT(packets.size(), 2u);
    packets.erase(packets.begin(), packets.begin() + 2);  // header and comments

    audio a(2);
    std::vector<uint8_t> ours;
    for (const auto& p : packets) {
        std::vector<uint8_t> pcm(320);
        int size = 320;
        // Each Speex packet decodes into one 320-byte frame at 8000 Hz.
        ASSERT_EQ(a.codec->decode(pcm.data(), &size, p.data(), static_cast<int>(p.size()), 8000), 0u);
        ASSERT_EQ(size, 320);
        ours.insert(ours.end(), pcm.begin(), pcm.end());
    }
    // The command trims the end of the stream by its granule position; over
    // the length it writes, its samples are ours byte for byte.
    ASSERT_GT(reference.size(), 16000u);
    // Decoding every packet may produce more than speexdec writes after trimming, never less.
    ASSERT_GE(ours.size(), reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), ours.begin()));
}

}  // namespace
