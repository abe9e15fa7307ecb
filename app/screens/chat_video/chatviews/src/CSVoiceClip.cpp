/*
 * Builds and parses 16-bit mono PCM WAVE clips, records microphone input into one, and plays one
 * back. csWaveFile puts a fixed 44-byte header in front of raw samples. csWavePcm walks the RIFF
 * chunks and returns the samples only for that format. CSVoiceRecorder appends the buffers its
 * delegate callback receives under a mutex, up to kMaxSeconds, and stop() takes them out and wraps
 * them with csWaveFile. CSVoicePlayer unwraps a clip with csWavePcm, accepts only the recorder's
 * rate, and feeds the player in kChunk-byte pieces from a repeating timer until the samples run
 * out.
 */
#include "pavo/chatviews/CSVoiceClip.h"

#include <QtEndian>

#include <cstring>

namespace {
// 320 bytes of 16-bit samples are 160 samples.
constexpr int kChunk = 320;  // 20 ms at 8000 Hz

void put32(QByteArray& out, quint32 v) {
    char b[4];
    // WAVE stores every number little-endian, whatever the host's byte order.
    qToLittleEndian(v, b);
    out.append(b, 4);
}
void put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
}  // namespace

QByteArray csWaveFile(const QByteArray& pcm, int sampleRate) {
    QByteArray out;
    out.reserve(44 + pcm.size());
    out.append("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of fmt chunk and 8
    // of data header, plus the samples, hence 36 + pcm size.
    put32(out, static_cast<quint32>(36 + pcm.size()));
    out.append("WAVEfmt ", 8);
    // The fmt chunk body is 16 bytes long, the plain PCM layout.
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, static_cast<quint32>(sampleRate));
    // Byte rate is the rate times 2 bytes per mono 16-bit sample: 16000 at 8000 Hz. The next two
    // fields are block align 2 and 16 bits.
    put32(out, static_cast<quint32>(sampleRate * 2));
    put16(out, 2);
    put16(out, 16);
    out.append("data", 4);
    put32(out, static_cast<quint32>(pcm.size()));
    out.append(pcm);
    return out;
}

QByteArray csWavePcm(const QByteArray& wave, int* sampleRate) {
    // Anything under 12 bytes, or without the RIFF and WAVE marks, yields an empty result.
    if (wave.size() < 12 || !wave.startsWith("RIFF") || wave.mid(8, 4) != "WAVE") return {};
    qsizetype at = 12;
    bool format = false;
    int rate = 0;
    // Each chunk needs a whole 8-byte header. A trailing partial header ends the walk, and without
    // a data chunk the result is empty.
    while (at + 8 <= wave.size()) {
        const QByteArray id = wave.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(wave.constData() + at + 4);
        const qsizetype body = at + 8;
        if (size > static_cast<quint32>(wave.size() - body)) {
            // A data chunk cut short keeps what is there; any other is broken.
            if (id != "data") return {};
        }
        // A short data chunk is clipped to the bytes actually present. Other chunks were already
        // rejected above when short.
        const qsizetype length = std::min<qsizetype>(size, wave.size() - body);
        if (id == "fmt ") {
            if (length < 16) return {};
            const quint16 codec = qFromLittleEndian<quint16>(wave.constData() + body);
            const quint16 channels = qFromLittleEndian<quint16>(wave.constData() + body + 2);
            rate = static_cast<int>(qFromLittleEndian<quint32>(wave.constData() + body + 4));
            // Offset 14 is the bits field, past the byte rate and block align, which are not
            // checked.
            const quint16 bits = qFromLittleEndian<quint16>(wave.constData() + body + 14);
            if (codec != 1 || channels != 1 || bits != 16 || rate <= 0) return {};
            format = true;
        } else if (id == "data") {
            // A data chunk before any fmt chunk is rejected, because the rate is not yet known.
            if (!format) return {};
            if (sampleRate) *sampleRate = rate;
            // An odd trailing byte is dropped so only whole samples come back: a 641-byte body
            // yields 640.
            return wave.mid(body, length - (length % 2));
        }
        // Chunks are padded to even sizes, so an odd-sized chunk skips one extra byte.
        at = body + length + (length % 2);
    }
    return {};
}

CSVoiceRecorder::CSVoiceRecorder(std::unique_ptr<media::AudioInputQueue> input)
    : recorder_(std::make_unique<media::AudioRecorder>(std::move(input))) {
    // Registers this object so the recorder's input buffers arrive in
    // audioQueueInputBufferingCallback.
    recorder_->setAudioRecorderDelegate(this);
}

CSVoiceRecorder::~CSVoiceRecorder() {
    recorder_->stop();
}

bool CSVoiceRecorder::start() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Samples are cleared even when already running, so a second start() discards the take so
        // far and keeps recording.
        pcm_.clear();
    }
    if (recorder_->isRunning()) return true;
    // Fails if either initialisation or start fails.
    return recorder_->initAudioRecorder() && recorder_->start();
}

bool CSVoiceRecorder::isRecording() const { return recorder_->isRunning(); }

QByteArray CSVoiceRecorder::stop(qint64* seconds) {
    recorder_->stop();
    QByteArray pcm;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Swapping leaves pcm_ empty for the next take and moves the samples out while holding the
        // lock.
        pcm.swap(pcm_);
    }
    // Whole seconds, truncated: 16320 bytes at 8000 Hz is 16320 / 16000 = 1.
    if (seconds) *seconds = pcm.size() / (2 * kSampleRate);
    return csWaveFile(pcm, kSampleRate);
}

void CSVoiceRecorder::audioQueueInputBufferingCallback(media::AudioInputQueue*, const uint8_t* buffer,
                                                       const media::AudioTimeStamp&, int64_t numberPackets) {
    if (!buffer || numberPackets <= 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    // The remaining byte budget: kMaxSeconds seconds of 2-byte samples, less what is already held.
    const qsizetype room = static_cast<qsizetype>(kMaxSeconds) * 2 * kSampleRate - pcm_.size();
    if (room <= 0) return;
    // numberPackets is taken as a byte count. Anything past the cap is dropped.
    pcm_.append(reinterpret_cast<const char*>(buffer), std::min<qsizetype>(room, numberPackets));
}

CSVoicePlayer::CSVoicePlayer() : player_(std::make_unique<media::AudioPlayer>()) {}

CSVoicePlayer::~CSVoicePlayer() { stop(); }

bool CSVoicePlayer::play(const QByteArray& wave) {
    int rate = 0;
    QByteArray pcm = csWavePcm(wave, &rate);
    // Current playback stops before the checks, so even a rejected clip silences the previous one.
    stop();
    // Only clips at the recorder's own rate are played. A malformed clip gives empty samples here.
    if (pcm.isEmpty() || rate != CSVoiceRecorder::kSampleRate) return false;
    if (!started_) {
        // The player is initialised once, on the first accepted clip. started_ keeps later plays
        // from initialising it again.
        if (!player_->initAudioPlayer(0, 16, rate, 1)) return false;
        player_->startWithEmptyDataSize(0);
        started_ = true;
    }
    // Clears whatever the previous clip left queued.
    player_->resetAudioData();
    player_->start();
    pcm_ = std::move(pcm);
    offset_ = 0;
    playing_ = true;
    feed();
    // Refills every half second after the first, larger feed.
    timer_.start(0.5, true, [this] { feed(); });
    return true;
}

void CSVoicePlayer::feed() {
    // Keeps about two seconds queued ahead of the output.
    for (int i = 0; i < 100 && offset_ < pcm_.size(); ++i) {
        // The last piece is padded with silence to a full kChunk, so the player always receives
        // 320-byte pieces.
        QByteArray chunk = pcm_.mid(offset_, kChunk);
        if (chunk.size() < kChunk) chunk.append(QByteArray(kChunk - chunk.size(), 0));
        player_->enqueueData(chunk.constData(), chunk.size());
        offset_ += kChunk;
        // On the first call offset starts at 0 and never exceeds 100 × 320 = 32000 inside the
        // loop, so up to 100 pieces (2 s) go out. Later calls start past 32000 and stop after 25
        // pieces, 8000 bytes or half a second.
        if (i >= 24 && offset_ > kChunk * 100) break;  // after the first feed, half a second at a time
    }
    // Once every byte is queued the timer stops and playing_ clears, while already queued audio
    // may still be playing.
    if (offset_ >= pcm_.size()) {
        timer_.invalidate();
        playing_ = false;
    }
}

void CSVoicePlayer::stop() {
    timer_.invalidate();
    // The player is touched only if play() initialised it.
    if (started_) {
        player_->stop();
        player_->resetAudioData();
    }
    pcm_.clear();
    offset_ = 0;
    playing_ = false;
}
