// Audio queues over Qt Multimedia (in the platform_media_qt module). Each
// queue owns a thread with an event loop on which its sink or source lives;
// the reports run on that thread.
#pragma once

#include "pavo/media/AudioQueue.h"

#include <QByteArray>
#include <QIODevice>
#include <QThread>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

class QAudioSink;
class QAudioSource;

namespace media {

// Hands the sink whole queued buffers, reporting each one as it is taken.
class BufferPullDevice : public QIODevice {
public:
    void setDone(AudioOutputQueue::BufferDone done) { done_ = std::move(done); }
    void push(int buffer, const uint8_t* data, int size);
    void clear();
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    mutable std::mutex lock_;
    std::deque<std::pair<int, std::vector<uint8_t>>> queued_;
    AudioOutputQueue::BufferDone done_;
};

class QtAudioOutput : public AudioOutputQueue {
public:
    QtAudioOutput();
    ~QtAudioOutput() override;
    bool open(const AudioStreamDescription& format, BufferDone done) override;
    void enqueueBuffer(int buffer, const uint8_t* data, int size) override;
    bool start() override;
    void dispose() override;

private:
    QThread thread_;
    QObject* context_ = nullptr;
    QAudioSink* sink_ = nullptr;
    BufferPullDevice* device_ = nullptr;
    int unitBytes_ = 320;
};

class QtAudioInput : public AudioInputQueue {
public:
    QtAudioInput();
    ~QtAudioInput() override;
    bool open(const AudioStreamDescription& format, int bufferBytes, BufferFilled filled) override;
    void enqueueBuffer(int buffer) override;
    bool start() override;
    void stop() override;

private:
    void readAvailable();

    QThread thread_;
    QObject* context_ = nullptr;
    QAudioSource* source_ = nullptr;
    QIODevice* io_ = nullptr;
    BufferFilled filled_;
    int bufferBytes_ = 0;
    uint32_t bytesPerFrame_ = 2;
    double sampleTime_ = 0;
    QByteArray pending_;
    std::mutex lock_;
    std::deque<int> queued_;
};

}  // namespace media
