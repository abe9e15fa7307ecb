/*
 * Converts voice recordings between PCM samples and AMR-NB with the opencore codec, and holds a
 * voice message's audio, duration and extra text. encodeWAVEToAMR finds the samples (inside a CAF
 * data chunk, or else the whole input), mixes or re-centres them to 16-bit mono, and encodes
 * 160-sample frames behind the "#!AMR\n" magic. decodeAMRToWAVE takes raw AMR or the frames box of
 * a 3GPP file, decodes the frames that share the first frame's header byte, and puts a 48-byte
 * WAVE header in front. QXVoiceMessage keeps received base64 AMR text until wavAudioData is first
 * called, decodes it once and then serves the cached WAVE; encode runs the opposite way, from WAVE
 * to AMR to base64 in JSON. Every accessor locks lazyMutex_, so the lazy decode and the setters
 * never interleave.
 */
#include "qx/voice_message.h"

#include "qx/configuration.h"
#include "qx/utilities.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <QtEndian>

#include <array>
#include <memory>

namespace qx {

namespace {

// The AMR-NB file magic. kAmrMagicSize leaves out the literal's terminating zero, so only these
// six bytes are written.
constexpr char kAmrMagic[] = "#!AMR\n";
constexpr qsizetype kAmrMagicSize = 6;
// 160 samples are 20 ms at 8000 Hz, one codec frame. One 16-bit mono frame is therefore 320 input
// bytes and decodes back to 320 output bytes.
constexpr int kSamplesPerFrame = 160;
// Total bytes of a frame, header byte included, for frame types 0..7; for example, type 5 takes 21
// bytes and type 7 takes 32.
constexpr int kFrameLengths[8] = {13, 14, 16, 18, 20, 21, 27, 32};

// Big-endian readers with no bounds check: callers must ensure that at + 8 (or at + 4 for be32)
// lies inside b.
std::uint64_t be64(const QByteArray& b, qsizetype at) {
    return qFromBigEndian<quint64>(reinterpret_cast<const uchar*>(b.constData() + at));
}
std::uint32_t be32(const QByteArray& b, qsizetype at) {
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(b.constData() + at));
}

// Where the samples of a recording are: after the "data" chunk header (and
// its edit count) of a CAF file laid out as "desc", "free", "data"; the
// whole input otherwise. Every chunk is checked against the input: a chunk
// that does not fit means "not a CAF file".
std::pair<qsizetype, qsizetype> sampleRange(const QByteArray& in) {
    const std::pair<qsizetype, qsizetype> whole{0, in.size()};
    // A buffer too short for a file header, or not starting with "caff", is treated as raw samples
    // from offset 0.
    if (in.size() < 8 || !in.startsWith("caff")) return whole;
    const std::uint64_t size = static_cast<std::uint64_t>(in.size());
    // The first chunk follows the 8-byte file header, which is "caff" and four further bytes.
    std::uint64_t at = 8;
    static const char* kChunks[] = {"desc", "free", "data"};
    for (const char* type : kChunks) {
        // Chunks must come in exactly the order desc, free, data. A missing or different chunk,
        // such as a file with no "free", makes the whole input count as samples.
        if (at + 12 > size || in.mid(static_cast<qsizetype>(at), 4) != type) return whole;
        const std::uint64_t length = be64(in, static_cast<qsizetype>(at + 4));
        // Because at + 12 <= size was checked first, size - (at + 12) cannot wrap. A zero length
        // also rejects the file.
        if (length == 0 || length > size - (at + 12)) return whole;
        if (type == kChunks[2]) {
            // The data chunk starts with a 4-byte edit count, not samples.
            if (length < 4) return whole;
            // Example with the test's layout: desc at 8 with 32 bytes ends at 52, and free with 16
            // bytes ends at 80. The samples then run from 80 + 12 + 4 = 96 to 80 + 12 + length.
            return {static_cast<qsizetype>(at + 12 + 4), static_cast<qsizetype>(at + 12 + length)};
        }
        at += 12 + length;
    }
    return whole;
}

// Each holder creates the codec state with the object and releases it in the destructor, so every
// early return frees it. The caller checks for a null state.
struct EncoderState {
    void* state = Encoder_Interface_init(0);
    ~EncoderState() {
        if (state) Encoder_Interface_exit(state);
    }
};
struct DecoderState {
    void* state = Decoder_Interface_init();
    ~DecoderState() {
        if (state) Decoder_Interface_exit(state);
    }
};

// The AMR frames of a 3GPP file: the box after "ftyp", with every length
// checked against the input. None when the input is not such a file.
OptData framesOf3gpp(const QByteArray& in) {
    // Needs more than 49 bytes and "ftyp" at offset 4, the type field of the first box.
    if (in.size() <= 49 || in.mid(4, 4) != "ftyp") return std::nullopt;
    // The sizes are held as signed 64-bit values, so the additions below cannot wrap even for a
    // box size near 2^32.
    const std::int64_t s = be32(in, 0);
    const std::int64_t rest = s - 16;
    // The next box is taken to start at s rounded down to a multiple of 4, but never before offset
    // 16. Sizes below 20 give 16, sizes 20..23 give 20, and s = 24 gives rest 8 and offset 4 * 2 +
    // 16 = 24.
    const std::int64_t offset = rest < 4 ? 16 : rest < 8 ? 20 : 4 * (rest / 4) + 16;
    // The next box's 8-byte header must fit in the input. Its size must cover at least that header
    // and end inside the input, and its type is never checked.
    if (offset + 8 > in.size()) return std::nullopt;
    const std::int64_t m = be32(in, static_cast<qsizetype>(offset));
    if (m < 8 || offset + m > in.size()) return std::nullopt;
    // The box body (size minus its 8-byte header) is returned behind the AMR magic, so it decodes
    // like a raw AMR file.
    return QByteArray(kAmrMagic, kAmrMagicSize) + in.mid(static_cast<qsizetype>(offset + 8), static_cast<qsizetype>(m - 8));
}

// Little-endian writers, used for the WAVE header fields and for each decoded 16-bit sample.
void appendLe32(QByteArray& out, std::uint32_t v) {
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 4);
}
void appendLe16(QByteArray& out, std::uint16_t v) {
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

// Builds the 48-byte header. The RIFF size is dataLength + 40, the file size minus the first 8
// bytes. Then come a 20-byte fmt chunk (PCM format 1, one channel, 8000 Hz, 16000 bytes a second,
// 2-byte blocks, 16 bits, four zero bytes) and the data chunk header. For example, 320 data bytes
// give a RIFF size of 360.
QByteArray waveHeader(std::uint32_t dataLength) {
    QByteArray h;
    h.reserve(48);
    h.append("RIFF");
    appendLe32(h, dataLength + 40);
    h.append("WAVE").append("fmt ");
    appendLe32(h, 20);
    appendLe16(h, 1);
    appendLe16(h, 1);
    appendLe32(h, 8000);
    appendLe32(h, 16000);
    appendLe16(h, 2);
    appendLe16(h, 16);
    appendLe32(h, 0);
    h.append("data");
    appendLe32(h, dataLength);
    return h;
}

}  // namespace

// Creates one converter for the process on first use. Each conversion call builds its own codec
// state, so callers of the shared instance never share one.
QXAMRDataConverter& QXAMRDataConverter::sharedAMRDataConverter() {
    static QXAMRDataConverter converter;
    return converter;
}

// Frame types outside 0..7 give 0, which decodeAMRToWAVE treats as an unreadable first frame.
int QXAMRDataConverter::frameLength(int frameType) {
    return frameType >= 0 && frameType < 8 ? kFrameLengths[frameType] : 0;
}

OptData QXAMRDataConverter::encodeWAVEToAMR(const OptData& data, int channel, int nBitsPerSample) const {
    // The mode comes from the local configuration's voiceEncodeBitRate. The overload below falls
    // back to mode 5 for an out-of-range value.
    return encodeWAVEToAMR(data, channel, nBitsPerSample, QXLocalConfiguration::sharedInstance().voiceEncodeBitRate);
}

OptData QXAMRDataConverter::encodeWAVEToAMR(const OptData& data, int channel, int nBitsPerSample, int mode) const {
    if (!data) return std::nullopt;
    // Accepts only mono or stereo with 8- or 16-bit samples; anything else yields none.
    if ((channel != 1 && channel != 2) || (nBitsPerSample != 8 && nBitsPerSample != 16)) return std::nullopt;
    // Mode 5 gives 21-byte frames.
    if (mode < 0 || mode > 7) mode = 5;
    const QByteArray& in = *data;
    auto [pos, end] = sampleRange(in);
    // Only an empty sample range fails here. Input shorter than one frame still returns the bare
    // magic.
    if (pos >= end) return std::nullopt;

    // The result always starts with the magic, so zero frames still produce a 6-byte file.
    QByteArray out(kAmrMagic, kAmrMagicSize);
    EncoderState encoder;
    if (!encoder.state) return std::nullopt;
    const qsizetype bytesPerSample = nBitsPerSample / 8;
    // Input bytes per frame: 320 for 16-bit mono, 640 for 16-bit stereo, 160 for 8-bit mono and
    // 320 for 8-bit stereo.
    const qsizetype frameInput = channel * bytesPerSample * kSamplesPerFrame;
    // Each frame needs its own input size (320 bytes for 16-bit mono), so no
    // layout reads past the end.
    const qsizetype needed = frameInput;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.constData());
    std::array<short, kSamplesPerFrame> pcm{};
    std::array<unsigned char, 64> frame{};
    // Encodes whole frames only, and a tail shorter than a frame is dropped. For example, 330
    // bytes of 16-bit mono give one frame and ignore the last 10 bytes.
    while (end - pos >= needed) {
        const std::uint8_t* p = bytes + pos;
        // For 8-bit stereo, only the first byte of each pair is read.
        for (int i = 0; i < kSamplesPerFrame; ++i) {
            if (nBitsPerSample == 16) {
                // Sample i's first channel is at byte i * 2 * channel, and for stereo the second
                // channel follows two bytes later. The two are summed in 32 bits before halving,
                // so the sum cannot overflow 16 bits.
                const auto left = static_cast<std::int16_t>(qFromLittleEndian<quint16>(p + i * 2 * channel));
                if (channel == 1) {
                    pcm[i] = left;
                } else {
                    const auto right = static_cast<std::int16_t>(qFromLittleEndian<quint16>(p + i * 4 + 2));
                    pcm[i] = static_cast<short>((std::int32_t(left) + std::int32_t(right)) / 2);
                }
            } else {
                // 8-bit samples are unsigned around 128: re-centred to 16 bits.
                pcm[i] = static_cast<short>((int(p[i * channel]) - 128) * 256);
            }
        }
        // The 64-byte buffer is larger than the 32-byte mode 7 frame. A non-positive or oversized
        // length stops encoding, and the frames written so far are returned.
        const int length = Encoder_Interface_Encode(encoder.state, static_cast<Mode>(mode), pcm.data(), frame.data(), 0);
        if (length <= 0 || length > static_cast<int>(frame.size())) break;
        out.append(reinterpret_cast<const char*>(frame.data()), length);
        pos += frameInput;
    }
    return out;
}

OptData QXAMRDataConverter::decodeAMRToWAVE(const OptData& data) const {
    // Absent or empty input yields none.
    if (!data || data->isEmpty()) return std::nullopt;
    QByteArray amr = *data;
    if (!amr.startsWith(kAmrMagic)) {
        // Input without the magic is tried as a 3GPP file. If that also fails, the check below
        // returns none.
        if (auto frames = framesOf3gpp(amr)) amr = std::move(*frames);
    }
    if (!amr.startsWith(kAmrMagic)) return std::nullopt;

    const qsizetype size = amr.size();
    // The bare magic with no frame after it is returned as it is.
    if (size <= kAmrMagicSize) return amr;
    // The first frame's header byte carries the frame type in bits 3..6. For example, 0x2C gives
    // (0x2C >> 3) & 15 = 5, a 21-byte frame.
    const auto header = static_cast<std::uint8_t>(amr[kAmrMagicSize]);
    const int length = frameLength((header >> 3) & 15);
    // An unreadable type (8..15, such as 0x7C) or an incomplete first frame returns the AMR bytes
    // unchanged. For a 3GPP input, these are the extracted frames behind the magic, not the
    // original file.
    if (length == 0 || kAmrMagicSize + length > size) return amr;

    DecoderState decoder;
    if (!decoder.state) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(amr.constData());
    QByteArray samples;
    std::array<short, kSamplesPerFrame> pcm{};
    // Decodes one frame at the given offset into 160 samples and appends them as 320 little-endian
    // bytes.
    auto decodeAt = [&](qsizetype at) {
        Decoder_Interface_Decode(decoder.state, bytes + at, pcm.data(), 0);
        for (short s : pcm) appendLe16(samples, static_cast<std::uint16_t>(s));
    };
    decodeAt(kAmrMagicSize);
    qsizetype pos = kAmrMagicSize + length;
    // Each later frame is found by searching for the first frame's header byte from the end of the
    // previous frame. Bytes in between are skipped, and only frames with that same header byte are
    // decoded. A match whose frame would run past the end stops the loop.
    while (true) {
        const qsizetype next = amr.indexOf(static_cast<char>(header), pos);
        if (next < 0 || next + length > size) break;
        decodeAt(next);
        pos = next + length;
    }
    // The sample bytes are counted after decoding, so n frames give exactly 48 + n * 320 bytes.
    return waveHeader(static_cast<std::uint32_t>(samples.size())) + samples;
}

// ---- voice content -------------------------------------------------------------------

std::shared_ptr<QXVoiceMessage> QXVoiceMessage::messageWithAudio(OptData audio, std::int64_t duration) {
    // The given audio is stored as WAVE data, which encode later compresses to AMR.
    auto m = std::make_shared<QXVoiceMessage>();
    m->wavAudioData_ = std::move(audio);
    m->duration_ = duration;
    return m;
}

OptData QXVoiceMessage::wavAudioData() const {
    // Decodes at most once. The base64 text is cleared after the attempt whether or not it
    // produced audio, so a failed decode keeps returning none instead of trying again. The lock is
    // held through the decode, so a second caller waits and then gets the cached result.
    std::lock_guard lock(lazyMutex_);
    if (wavAudioData_) return wavAudioData_;
    if (amrBase64Content_) {
        // The lenient reader skips characters outside the alphabet, such as line breaks carried in
        // the JSON text.
        const OptData amr = QXUtilities::dataWithBase64IgnoringUnknown(*amrBase64Content_);
        wavAudioData_ = QXAMRDataConverter::sharedAMRDataConverter().decodeAMRToWAVE(amr);
        amrBase64Content_.reset();
    }
    return wavAudioData_;
}

// Audio set here is returned by wavAudioData ahead of any pending base64 text.
void QXVoiceMessage::setWavAudioData(OptData audio) {
    std::lock_guard lock(lazyMutex_);
    wavAudioData_ = std::move(audio);
}

// Every getter and setter locks the same mutex as the lazy decode, so none of them sees a
// half-finished decode.
std::int64_t QXVoiceMessage::duration() const {
    std::lock_guard lock(lazyMutex_);
    return duration_;
}
void QXVoiceMessage::setDuration(std::int64_t duration) {
    std::lock_guard lock(lazyMutex_);
    duration_ = duration;
}
OptString QXVoiceMessage::extra() const {
    std::lock_guard lock(lazyMutex_);
    return extra_;
}
void QXVoiceMessage::setExtra(OptString extra) {
    std::lock_guard lock(lazyMutex_);
    extra_ = std::move(extra);
}
OptString QXVoiceMessage::amrBase64Content() const {
    std::lock_guard lock(lazyMutex_);
    return amrBase64Content_;
}
void QXVoiceMessage::setAmrBase64Content(OptString text) {
    std::lock_guard lock(lazyMutex_);
    amrBase64Content_ = std::move(text);
}

// Calling wavAudioData may decode and cache received audio first. The audio is always encoded as
// 16-bit mono at the configured mode, and with no audio the content becomes an empty string.
OptData QXVoiceMessage::encode() const {
    const OptData amr = QXAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(wavAudioData(), 1, 16);
    Json body = Json::object();
    body["content"] = toStd(QXUtilities::base64EncodedStringFrom(amr));
    body["duration"] = duration();
    putText(body, "extra", extra());
    return finishBody(body);
}

// A body that cannot be parsed leaves the message unchanged. The three fields are replaced
// together under one lock, and the user info is decoded after the lock is released.
void QXVoiceMessage::decodeWithData(const OptData& data) {
    const auto body = parseBody(data, false);
    if (!body) return;
    const QXDictionary d(*body);
    {
        std::lock_guard lock(lazyMutex_);
        amrBase64Content_ = d.stringObjectForKey("content");
        extra_ = d.stringObjectForKey("extra");
        duration_ = int64Value(d.numberObjectForKey("duration"));
    }
    decodeUserInfo(d.objectForKey("user"));
}

// Archives the decoded WAVE rather than the base64 AMR, so reading the audio here can trigger the
// lazy decode. Absent audio writes no key.
void QXVoiceMessage::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    encodeOptString(coder, extra(), QStringLiteral("extra"));
    coder.encodeInt64(duration(), QStringLiteral("duration"));
    if (const OptData audio = wavAudioData()) coder.encodeData(*audio, QStringLiteral("wavAudioData"));
}

// If the archive has no audio key, the current audio is kept. The method returns true whatever the
// archive holds.
bool QXVoiceMessage::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    setExtra(decodeOptString(coder, QStringLiteral("extra")));
    setDuration(coder.decodeInt64(QStringLiteral("duration")));
    if (coder.containsValue(QStringLiteral("wavAudioData"))) setWavAudioData(coder.decodeData(QStringLiteral("wavAudioData")));
    return true;
}

}  // namespace qx
