// Voice messages of the chat views: recording from the microphone into a
// WAVE clip (8000 Hz, mono, 16-bit, at most 60 seconds) and playing a clip.
//
// Threads: the microphone's buffers arrive on the input queue's thread and
// are appended under a lock; everything else is on the main thread.
#pragma once

#include <pavo/foundation/RunLoop.h>
#include <pavo/media/AudioPlayer.h>
#include <pavo/media/AudioRecorder.h>

#include <QByteArray>

#include <memory>
#include <mutex>

class CSVoiceRecorder : public media::AudioRecorderDelegate {
public:
    static constexpr int kSampleRate = 8000;
    static constexpr int kMaxSeconds = 60;

    // input: where the sound comes from; null takes the platform's microphone.
    explicit CSVoiceRecorder(std::unique_ptr<media::AudioInputQueue> input = nullptr);
    ~CSVoiceRecorder() override;

    // False when no microphone takes the format.
    bool start();
    bool isRecording() const;
    // Stops and answers what was recorded as a WAVE file; `seconds` gets its
    // length rounded down.
    QByteArray stop(qint64* seconds);

    void audioQueueInputBufferingCallback(media::AudioInputQueue* queue, const uint8_t* buffer,
                                          const media::AudioTimeStamp& startTime, int64_t numberPackets) override;

private:
    std::unique_ptr<media::AudioRecorder> recorder_;
    mutable std::mutex lock_;
    QByteArray pcm_;
};

// Plays one WAVE clip of 16-bit mono PCM; a later play replaces the earlier one.
class CSVoicePlayer {
public:
    CSVoicePlayer();
    ~CSVoicePlayer();
    // False for data that is no 16-bit mono PCM WAVE clip.
    bool play(const QByteArray& wave);
    void stop();
    bool isPlaying() const { return playing_; }

private:
    void feed();

    std::unique_ptr<media::AudioPlayer> player_;
    QByteArray pcm_;
    qsizetype offset_ = 0;
    bool playing_ = false;
    bool started_ = false;
    pavo::Timer timer_;
};

// A WAVE file of 16-bit mono PCM at `sampleRate`.
QByteArray csWaveFile(const QByteArray& pcm, int sampleRate);
// The PCM of a 16-bit mono WAVE file and its rate; empty for anything else.
QByteArray csWavePcm(const QByteArray& wave, int* sampleRate);
