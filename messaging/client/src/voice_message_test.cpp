// AMR conversion (recordings to AMR, AMR and 3GPP to WAVE) and the voice
// content, checked against our own goldens, against ffmpeg's independent
// AMR decoder, sox's AMR encoder and Python's WAVE reader.
#include "json_test_support.h"
#include "qx/utilities.h"
#include "qx/voice_message.h"

#include <pavo/foundation/KeyedArchive.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <thread>

using namespace qx;
using qx::test::sameJson;

namespace {

// The process-wide converter, shared by every test.
const QXAMRDataConverter& converter() { return QXAMRDataConverter::sharedAMRDataConverter(); }

// 16-bit mono samples of a 440 Hz tone.
QByteArray tone(int samples, int amplitude = 8000) {
    // Sample i is amplitude * sin(2π · 440 · i / 8000), truncated to 16 bits and written
    // little-endian. 8000 samples are one second, which is 50 AMR frames.
    QByteArray out;
    for (int i = 0; i < samples; ++i) {
        const auto s = static_cast<qint16>(amplitude * std::sin(2 * M_PI * 440 * i / 8000.0));
        const quint16 le = qToLittleEndian(static_cast<quint16>(s));
        out.append(reinterpret_cast<const char*>(&le), 2);
    }
    return out;
}

QByteArray be64(quint64 v) {
    QByteArray b(8, 0);
    qToBigEndian(v, b.data());
    return b;
}
QByteArray be32(quint32 v) {
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
}

// A CAF-style chunk: a four-byte type, a 64-bit big-endian length, then the body.
QByteArray chunk(const char* type, const QByteArray& body) { return QByteArray(type, 4) + be64(body.size()) + body; }

// A CAF file as the phone's recorder lays it out.
QByteArray caf(const QByteArray& samples, bool withFree = true) {
    // Writes "caff" plus four more header bytes. The desc and free bodies are filler, and the data
    // body begins with the 4-byte edit count that sampleRange skips. With withFree false, the
    // chunk the parser requires is left out.
    QByteArray file = QByteArray("caff") + QByteArray("\x00\x01\x00\x00", 4);
    file += chunk("desc", QByteArray(32, '\x01'));
    if (withFree) file += chunk("free", QByteArray(16, '\0'));
    file += chunk("data", QByteArray(4, '\0') + samples);
    return file;
}

// Little-endian readers for checking the WAVE header fields.
std::uint32_t le32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
std::uint16_t le16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

// Returns an empty string when the tool is not on the search path; each external test then skips
// itself.
QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// Runs a program with optional stdin and a 60-second limit, then returns its stdout. A non-zero
// exit fails the test and reports the command line and stderr.
QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    p.waitForStarted();
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                               << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // An ASSERT inside a void helper leaves only the helper; the calling test carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// One second is 8000 samples, or 50 frames of 160. Mode 5 frames are 21 bytes, and each begins
// with the header byte 0x2C = (5 << 3) | 4.
TEST(AmrEncode, OneSecondCafInModeFive) {
    const QByteArray amr = *converter().encodeWAVEToAMR(caf(tone(8000)), 1, 16, 5);
    ASSERT_EQ(amr.size(), 6 + 50 * 21);
    EXPECT_TRUE(amr.startsWith("#!AMR\n"));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(std::uint8_t(amr[6 + i * 21]), 0x2C) << i;
}

TEST(AmrEncode, FrameCountsAndContainerRecognition) {
    struct Case {
        const char* name;
        QByteArray input;
        int channels, bits;
        OptData expectedSize;  // as a length marker
        int frames;
    } cases[] = {
        {"raw 330", tone(165), 1, 16, {}, 1},
        {"raw 319", QByteArray(319, '\0'), 1, 16, {}, 0},
        // Without "free" it is no CAF: encoded from offset 0, headers as samples.
        {"caf without free", caf(tone(8000), false), 1, 16, {}, int((caf(tone(8000), false).size()) / 320)},
        // A chunk length past the end: not a CAF either.
        {"caf chunk too long", QByteArray("caff\0\1\0\0", 8) + QByteArray("desc") + be64(1ull << 62) + tone(800), 1, 16, {},
         int((8 + 12 + 1600) / 320)},
        {"caf zero-length free", caf(tone(1600)).replace(QByteArray("free") + be64(16), QByteArray("free") + be64(0)),
         1, 16, {}, int(caf(tone(1600)).size() / 320)},
        {"stereo 16", tone(3200), 2, 16, {}, 10},   // 6400 bytes, 640 per frame
        {"mono 8", QByteArray(1600, '\x80'), 1, 8, {}, 10},  // 160 per frame
        {"stereo 8", QByteArray(1600, '\x80'), 2, 8, {}, 5},
    };
    // In mode 5 the frame count is read from the output size 6 + frames * 21. "raw 330" gives one
    // frame and drops 10 bytes, while 319 bytes give none but still a 6-byte file. When the CAF
    // layout is rejected, headers are encoded as samples too: for example, (8 + 12 + 1600) / 320 =
    // 5 frames.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OptData amr = converter().encodeWAVEToAMR(c.input, c.channels, c.bits, 5);
        ASSERT_TRUE(amr);
        EXPECT_EQ(amr->size(), 6 + c.frames * 21);
    }
    // None for absent input, empty input (an empty sample range), three channels and 24-bit
    // samples.
    EXPECT_FALSE(converter().encodeWAVEToAMR(std::nullopt, 1, 16, 5));
    EXPECT_FALSE(converter().encodeWAVEToAMR(QByteArray(), 1, 16, 5));
    EXPECT_FALSE(converter().encodeWAVEToAMR(tone(800), 3, 16, 5));
    EXPECT_FALSE(converter().encodeWAVEToAMR(tone(800), 1, 24, 5));
}

// 0x80 minus 128 gives 0, the same as 16-bit zeros. 1600 8-bit bytes and 3200 16-bit bytes are
// both ten frames, so the outputs must match byte for byte.
TEST(AmrEncode, EightBitInputIsRecentred) {
    // Unsigned 8-bit silence (128) must encode like 16-bit silence.
    EXPECT_EQ(converter().encodeWAVEToAMR(QByteArray(1600, '\x80'), 1, 8, 7),
              converter().encodeWAVEToAMR(QByteArray(3200, '\0'), 1, 16, 7));
}

// tone(1600) is ten frames in every mode. The header byte is the mode shifted into bits 3..6 plus
// 4. Decoding gives 48 + 10 * 320 bytes whatever the frame length.
TEST(AmrEncode, EveryModeHasItsFrameLength) {
    for (int mode = 0; mode < 8; ++mode) {
        const QByteArray amr = *converter().encodeWAVEToAMR(tone(1600), 1, 16, mode);
        const int length = QXAMRDataConverter::frameLength(mode);
        ASSERT_EQ(amr.size(), 6 + 10 * length) << mode;
        EXPECT_EQ(std::uint8_t(amr[6]), (mode << 3) | 4);
        const QByteArray wave = *converter().decodeAMRToWAVE(amr);
        EXPECT_EQ(wave.size(), 48 + 10 * 320) << mode;
    }
}

TEST(AmrDecode, WaveHeaderAndFrameRules) {
    // tone(480) is three frames, and `one` keeps the magic and the first 21-byte frame.
    const QByteArray amr = *converter().encodeWAVEToAMR(tone(480), 1, 16, 5);  // 3 frames
    const QByteArray one = amr.left(6 + 21);
    const QByteArray wave = *converter().decodeAMRToWAVE(one);
    // 48 header bytes plus 320 sample bytes. The RIFF size of 360 is the file size minus 8.
    ASSERT_EQ(wave.size(), 368);
    EXPECT_EQ(wave.left(4), "RIFF");
    EXPECT_EQ(le32(wave, 4), 360u);
    EXPECT_EQ(wave.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wave, 16), 20u);
    EXPECT_EQ(le16(wave, 20), 1);
    EXPECT_EQ(le16(wave, 22), 1);
    EXPECT_EQ(le32(wave, 24), 8000u);
    EXPECT_EQ(le32(wave, 28), 16000u);
    EXPECT_EQ(le16(wave, 32), 2);
    EXPECT_EQ(le16(wave, 34), 16);
    EXPECT_EQ(le32(wave, 36), 0u);
    EXPECT_EQ(wave.mid(40, 4), "data");
    EXPECT_EQ(le32(wave, 44), 320u);

    // Incomplete first frame, unknown frame type: the input comes back.
    EXPECT_EQ(converter().decodeAMRToWAVE(amr.left(6 + 20)), amr.left(6 + 20));
    // The header byte 0x7C is frame type 15, which has no length, so the input comes back.
    const QByteArray noData = QByteArray("#!AMR\n") + char(0x7C) + QByteArray(40, '\0');
    EXPECT_EQ(converter().decodeAMRToWAVE(noData), noData);
    EXPECT_EQ(converter().decodeAMRToWAVE(QByteArray("#!AMR\n")), QByteArray("#!AMR\n"));

    // A foreign byte between frames is skipped; a cut last frame is dropped.
    QByteArray gap = amr.left(6 + 21) + QByteArray("\x01\x02", 2) + amr.mid(6 + 21);
    // The two inserted bytes are not the 0x2C header byte, so the search passes over them and
    // finds all three frames. Cutting one byte off the end leaves the third frame incomplete, so
    // it stops the search.
    EXPECT_EQ(converter().decodeAMRToWAVE(gap)->size(), 48 + 3 * 320);
    EXPECT_EQ(converter().decodeAMRToWAVE(amr.left(amr.size() - 1))->size(), 48 + 2 * 320);

    // None only when there is no input, or the input is neither AMR nor a readable 3GPP file.
    EXPECT_FALSE(converter().decodeAMRToWAVE(std::nullopt));
    EXPECT_FALSE(converter().decodeAMRToWAVE(QByteArray()));
    EXPECT_FALSE(converter().decodeAMRToWAVE(QByteArray("RIFF not amr")));
}

TEST(AmrDecode, FramesInsideA3gppFile) {
    // tone(800) in mode 7 is five 32-byte frames.
    const QByteArray amr = *converter().encodeWAVEToAMR(tone(800), 1, 16, 7);  // 5 frames
    const QByteArray frames = amr.mid(6);
    // "ftyp" box of 24 bytes, then the box that holds the frames.
    const QByteArray ftyp = be32(24) + QByteArray("ftyp3gp4") + QByteArray(12, '\0');
    const QByteArray file = ftyp + be32(8 + frames.size()) + QByteArray("mdat") + frames;
    EXPECT_EQ(converter().decodeAMRToWAVE(file)->size(), 48 + 5 * 320);

    // Box lengths past the end, or too small: not a 3GPP file, no audio.
    const QByteArray tooLong = ftyp + be32(8 + frames.size() + 1) + QByteArray("mdat") + frames;
    EXPECT_FALSE(converter().decodeAMRToWAVE(tooLong));
    // A size of 4 is smaller than the box's own 8-byte header.
    const QByteArray tooSmall = ftyp + be32(4) + QByteArray("mdat") + frames;
    EXPECT_FALSE(converter().decodeAMRToWAVE(tooSmall));
    // A box size near 2^32 pushes the next-box offset far past the 72-byte file.
    const QByteArray hugeFtyp = be32(0xFFFFFFF0u) + QByteArray("ftyp") + QByteArray(60, '\0');
    EXPECT_FALSE(converter().decodeAMRToWAVE(hugeFtyp));
}

// ffmpeg must decode each 50-frame file to 50 * 160 samples of 2 bytes. A mean absolute sample
// above 1000 shows the 8000-amplitude tone came through.
TEST(AmrExternal, FfmpegDecodesOurAmrToTheExpectedSampleCount) {
    const QString ffmpeg = tool("ffmpeg");
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg not installed";
    QTemporaryDir dir;
    for (int mode : {0, 5, 7}) {
        const QString path = dir.filePath(QString("ours%1.amr").arg(mode));
        writeFile(path, *converter().encodeWAVEToAMR(caf(tone(8000)), 1, 16, mode));
        const QByteArray pcm = run(ffmpeg, {"-v", "error", "-c:a", "amrnb", "-i", path, "-f", "s16le", "-"});
        EXPECT_EQ(pcm.size(), 50 * 160 * 2) << mode;
        // Not silence: the tone survives the round trip.
        double energy = 0;
        for (int i = 0; i + 1 < pcm.size(); i += 2) energy += std::abs(qFromLittleEndian<qint16>(pcm.constData() + i));
        EXPECT_GT(energy / (pcm.size() / 2), 1000) << mode;
    }
}

// The stream copy puts our frames into ffmpeg's own AMR file layout, and decoding must still find
// all 25 frames.
TEST(AmrExternal, FilesWrittenByFfmpegInEveryModeDecode) {
    const QString ffmpeg = tool("ffmpeg");
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg not installed";
    QTemporaryDir dir;
    for (int mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(mode);
        const QString ours = dir.filePath(QString("in%1.amr").arg(mode));
        writeFile(ours, *converter().encodeWAVEToAMR(tone(4000), 1, 16, mode));  // 25 frames
        // ffmpeg's own AMR writer (a stream copy, so the frames stay AMR-NB).
        const QString theirs = dir.filePath(QString("ff%1.amr").arg(mode));
        run(ffmpeg, {"-v", "error", "-y", "-c:a", "amrnb", "-i", ours, "-c", "copy", "-f", "amr", theirs});
        QFile f(theirs);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const OptData wave = converter().decodeAMRToWAVE(f.readAll());
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->size(), 48 + 25 * 320);
    }
}

TEST(AmrExternal, FilesEncodedBySoxInEveryModeDecode) {
    const QString sox = tool("sox");
    if (sox.isEmpty()) GTEST_SKIP() << "sox not installed";
    QTemporaryDir dir;
    const QString raw = dir.filePath("tone.raw");
    writeFile(raw, tone(4000));  // 25 frames of 160 samples
    for (int mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(mode);
        // sox's AMR-NB encoder, independent of ours; -C picks the mode.
        const QString theirs = dir.filePath(QString("sox%1.amr-nb").arg(mode));
        // Raw input has no header, so sox is given the rate, encoding, width and channel count
        // explicitly.
        run(sox, {"-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", raw, "-C",
                  QString::number(mode), theirs});
        QFile f(theirs);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray amr = f.readAll();
        ASSERT_GT(amr.size(), 6);
        ASSERT_TRUE(amr.startsWith("#!AMR\n"));
        EXPECT_EQ((static_cast<unsigned char>(amr[6]) >> 3) & 0x0f, mode);  // the first frame's mode
        const OptData wave = converter().decodeAMRToWAVE(amr);
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->size(), 48 + 25 * 320);
        double energy = 0;
        // Skips the 48 header bytes before summing the absolute sample values.
        for (int i = 48; i + 1 < wave->size(); i += 2) energy += std::abs(qFromLittleEndian<qint16>(wave->constData() + i));
        EXPECT_GT(energy / ((wave->size() - 48) / 2), 1000);  // the tone, not silence
    }
}

// Python's wave module must read one channel, 8000 Hz, 2-byte samples and 8000 frames (one second)
// from our header.
TEST(AmrExternal, PythonWaveAcceptsOurHeader) {
    const QString python = tool("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("out.wav");
    writeFile(path, *converter().decodeAMRToWAVE(converter().encodeWAVEToAMR(tone(8000), 1, 16, 5)));
    const QByteArray out = run(python, {"-c",
                                        "import sys, wave\n"
                                        "w = wave.open(sys.argv[1])\n"
                                        "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())\n",
                                        path});
    EXPECT_EQ(out.trimmed(), "1 8000 2 8000");
}

// With no audio, the content is an empty string and extra does not appear. tone(165) encodes to
// one mode-5 frame. The duration must stay an integer in the JSON, and the sender user info
// appears under "user".
TEST(VoiceContent, EncodeGoldens) {
    EXPECT_TRUE(sameJson(QXVoiceMessage::messageWithAudio(std::nullopt, 0)->encode(), R"({"content":"","duration":0})"));
    auto m = QXVoiceMessage::messageWithAudio(tone(165), 3);
    m->setExtra(QString("x"));
    m->setSenderUserInfo(std::make_shared<QXUserInfo>(QString("u1"), QString("Ann"), std::nullopt));
    const OptData body = m->encode();
    const Json j = *parseJson(*body);
    const QByteArray amr = *QXUtilities::dataWithBase64EncodedString(qx::fromStd(j["content"].get<std::string>()));
    EXPECT_EQ(amr.size(), 6 + QXAMRDataConverter::frameLength(5));  // default mode 5
    EXPECT_TRUE(j["duration"].is_number_integer());
    EXPECT_EQ(j["duration"], 3);
    EXPECT_EQ(j["extra"], "x");
    EXPECT_EQ(j["user"], Json::parse(R"({"name":"Ann","id":"u1"})"));
}

// The durations come from 2.9, true and "4" as 2, 1 and 0. The second content carries an escaped
// newline that the lenient reader skips, the third yields no audio, and missing content gives
// none. After the first wavAudioData the base64 text is gone, and a second call returns the same
// result.
TEST(VoiceContent, DecodeIsLazyAndTriedOnce) {
    const QByteArray amr = *converter().encodeWAVEToAMR(tone(480), 1, 16, 5);
    const QString b64 = QXUtilities::base64EncodedStringFrom(amr);
    struct Case {
        std::string body;
        std::int64_t duration;
        int waveSize;  // -1: none
    } cases[] = {
        {R"({"content":")" + b64.toStdString() + R"(","duration":2.9})", 2, 48 + 3 * 320},
        {R"({"content":")" + b64.left(10).toStdString() + "\\n" + b64.mid(10).toStdString() + R"(","duration":true})", 1,
         48 + 3 * 320},
        {R"({"content":"bm90IGFtcg==","duration":"4"})", 0, -1},
        {R"({"duration":5})", 5, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        QXVoiceMessage m;
        m.decodeWithData(QByteArray::fromStdString(c.body));
        EXPECT_EQ(m.duration(), c.duration);
        const OptData first = m.wavAudioData();
        EXPECT_EQ(first ? first->size() : -1, c.waveSize);
        EXPECT_FALSE(m.amrBase64Content());  // dropped after the one attempt
        EXPECT_EQ(m.wavAudioData(), first);
    }
    QXVoiceMessage bad;
    // A JSON array is not a message body, so the test expects no raw JSON to be kept.
    bad.decodeWithData(QByteArray("[1]"));
    EXPECT_FALSE(bad.rawJSONData());
}

// Two threads race for the first decode. Because the lock is held through decoding, both must get
// the same 50-frame result.
TEST(VoiceContent, LazyAudioFromTwoThreads) {
    const QByteArray amr = *converter().encodeWAVEToAMR(tone(8000), 1, 16, 5);
    QXVoiceMessage m;
    m.decodeWithData(QByteArray(R"({"content":")") + QXUtilities::base64EncodedStringFrom(amr).toLatin1() + "\"}");
    OptData a, b;
    std::thread t([&] { a = m.wavAudioData(); });
    b = m.wavAudioData();
    t.join();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->size(), 48 + 50 * 320);
}

// After decodeWithData the audio exists only as base64. Archiving decodes it, so the copy read
// back holds the two-frame WAVE directly.
TEST(VoiceContent, ArchiveKeepsTheDecodedAudio) {
    const QByteArray amr = *converter().encodeWAVEToAMR(tone(320), 1, 16, 5);
    QXVoiceMessage m;
    m.decodeWithData(QByteArray(R"({"duration":7,"extra":"e","content":")") + QXUtilities::base64EncodedStringFrom(amr).toLatin1() + "\"}");
    const auto back = qx::test::roundTrip(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->duration(), 7);
    EXPECT_EQ(back->extra(), "e");
    ASSERT_TRUE(back->wavAudioData());
    EXPECT_EQ(back->wavAudioData()->size(), 48 + 2 * 320);
}

TEST(AmrExternal, ThreeGppWrittenByFfmpeg) {
    // ffmpeg puts a "free" box between "ftyp" and "mdat". The rule takes
    // the box right after "ftyp" whatever its type, so such a file yields
    // the bare AMR magic: no frames, handed back as it is (never a crash).
    const QString ffmpeg = tool("ffmpeg");
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg not installed";
    QTemporaryDir dir;
    const QString ours = dir.filePath("in.amr");
    writeFile(ours, *converter().encodeWAVEToAMR(tone(4000), 1, 16, 7));
    const QString theirs = dir.filePath("out.3gp");
    run(ffmpeg, {"-v", "error", "-y", "-c:a", "amrnb", "-i", ours, "-c", "copy", "-f", "3gp", theirs});
    QFile f(theirs);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();
    ASSERT_EQ(file.mid(4, 4), "ftyp");
    // The first box's size is the offset of the next box, and that box's type decides which
    // outcome the test expects.
    const qsizetype next = qFromBigEndian<quint32>(file.constData());
    const QByteArray nextType = file.mid(next + 4, 4);
    const OptData result = converter().decodeAMRToWAVE(file);
    if (nextType == "mdat") {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), 48 + 25 * 320);
    } else {
        EXPECT_EQ(nextType, "free");
        EXPECT_EQ(result, QByteArray("#!AMR\n"));
    }
}
