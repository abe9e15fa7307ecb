/*
 * Plays and records sound through Qt Multimedia, each queue keeping its Qt objects on a thread of
 * its own. Every call that touches a sink, source or device goes through runOn, which blocks the
 * caller until the work has run on that thread, so the lambdas may capture locals by reference. On
 * output, BufferPullDevice holds whole buffers pushed from any thread, the sink pulls them, and
 * each buffer it takes is reported through the done callback. On input, readAvailable cuts the
 * source's bytes into fixed-size chunks and fills queued buffer indices with them. open must come
 * before start, and the destructors stop and delete before ending the thread.
 */
#include "QtAudio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QMediaDevices>

#include <cstring>

namespace media {

namespace {

// A channel count of zero becomes one. Only 8, 16 and 32 bits map to a sample format: 8 maps to
// unsigned, and 16 and 32 map to signed. Any other width gives Unknown, which leaves the format
// invalid, so both open methods return false.
QAudioFormat toQt(const AudioStreamDescription& d) {
    QAudioFormat format;
    format.setSampleRate(int(d.sampleRate));
    format.setChannelCount(int(d.channelsPerFrame ? d.channelsPerFrame : 1));
    switch (d.bitsPerChannel) {
    case 8: format.setSampleFormat(QAudioFormat::UInt8); break;
    case 16: format.setSampleFormat(QAudioFormat::Int16); break;
    case 32: format.setSampleFormat(QAudioFormat::Int32); break;
    default: format.setSampleFormat(QAudioFormat::Unknown); break;
    }
    return format;
}

template <typename F>
void runOn(QObject* context, F&& work) {
    // With no context there is no thread to run on, and the work is dropped.
    if (!context) return;
    // Already on the context's thread, the work runs directly; a blocking queued call to the
    // caller's own thread would wait on itself forever.
    if (context->thread() == QThread::currentThread()) work();
    else QMetaObject::invokeMethod(context, std::forward<F>(work), Qt::BlockingQueuedConnection);
}

}  // namespace

void BufferPullDevice::push(int buffer, const uint8_t* data, int size) {
    std::lock_guard<std::mutex> guard(lock_);
    // The bytes are copied, so the caller may reuse its memory at once; a size of zero queues an
    // empty entry.
    queued_.emplace_back(buffer, std::vector<uint8_t>(data, data + size));
}

void BufferPullDevice::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    queued_.clear();
}

qint64 BufferPullDevice::bytesAvailable() const {
    std::lock_guard<std::mutex> guard(lock_);
    qint64 total = 0;
    for (const auto& entry : queued_) total += qint64(entry.second.size());
    return total + QIODevice::bytesAvailable();
}

qint64 BufferPullDevice::readData(char* data, qint64 maxSize) {
    qint64 written = 0;
    for (;;) {
        std::pair<int, std::vector<uint8_t>> entry;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Only whole buffers are handed over. With maxSize 960 and three 320-byte buffers
            // queued, all three are taken; with 900 bytes of room only two are, and the third
            // waits for the next read.
            if (queued_.empty() || qint64(queued_.front().second.size()) > maxSize - written) break;
            entry = std::move(queued_.front());
            queued_.pop_front();
        }
        if (!entry.second.empty()) std::memcpy(data + written, entry.second.data(), entry.second.size());
        written += qint64(entry.second.size());
        // Reported outside the lock, so the callback may push the next buffer without blocking on
        // lock_.
        if (done_) done_(entry.first);
        // An empty entry ends this read once it has been reported.
        if (entry.second.empty()) break;
    }
    return written;
}

QtAudioOutput::QtAudioOutput() {
    thread_.setObjectName(QStringLiteral("audio-out"));
    thread_.start();
    context_ = new QObject;
    // Objects created later inside runOn are made on thread_ and belong to it.
    context_->moveToThread(&thread_);
}

QtAudioOutput::~QtAudioOutput() {
    // Runs before the thread quits, since dispose needs that thread's event loop to do its work.
    dispose();
    thread_.quit();
    thread_.wait();
    delete context_;  // its thread has ended
}

bool QtAudioOutput::open(const AudioStreamDescription& format, BufferDone done) {
    const QAudioFormat qtFormat = toQt(format);
    if (!qtFormat.isValid()) return false;
    // One unit is 160 frames: with the default 2 bytes per frame that is 320 bytes, and the sink
    // buffers three units, 960 bytes.
    unitBytes_ = int(format.bytesPerFrame ? format.bytesPerFrame : 2) * 160;
    bool ok = false;
    runOn(context_, [&] {
        // A second open replaces the sink and device, dropping any buffers still queued in the old
        // device.
        delete sink_;
        delete device_;
        device_ = new BufferPullDevice;
        device_->setDone(std::move(done));
        sink_ = new QAudioSink(QMediaDevices::defaultAudioOutput(), qtFormat);
        sink_->setBufferSize(3 * unitBytes_);
        ok = sink_->error() == QAudio::NoError;
    });
    return ok;
}

void QtAudioOutput::enqueueBuffer(int buffer, const uint8_t* data, int size) {
    // Negative sizes are ignored, and nothing is queued before open or after dispose.
    if (device_ && size >= 0) device_->push(buffer, data, size);
}

bool QtAudioOutput::start() {
    bool ok = false;
    runOn(context_, [&] {
        if (!sink_ || !device_) return;
        // The device must be open for the sink to read from it.
        device_->open(QIODevice::ReadOnly);
        sink_->start(device_);
        ok = sink_->error() == QAudio::NoError;
    });
    return ok;
}

void QtAudioOutput::dispose() {
    runOn(context_, [this] {
        // The sink is stopped before the device it reads from is deleted; clearing both pointers
        // makes a second dispose do nothing.
        if (sink_) sink_->stop();
        delete sink_;
        sink_ = nullptr;
        delete device_;
        device_ = nullptr;
    });
}

QtAudioInput::QtAudioInput() {
    thread_.setObjectName(QStringLiteral("audio-in"));
    thread_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
}

QtAudioInput::~QtAudioInput() {
    stop();
    // Deleted on the audio thread, where it was created.
    runOn(context_, [this] {
        delete source_;
        source_ = nullptr;
    });
    thread_.quit();
    thread_.wait();
    delete context_;  // its thread has ended
}

bool QtAudioInput::open(const AudioStreamDescription& format, int bufferBytes, BufferFilled filled) {
    const QAudioFormat qtFormat = toQt(format);
    // A buffer size of zero or less could never fill a chunk, so it is refused.
    if (!qtFormat.isValid() || bufferBytes <= 0) return false;
    filled_ = std::move(filled);
    bufferBytes_ = bufferBytes;
    // Turns chunk bytes into frames for the timestamps; zero is taken as one.
    bytesPerFrame_ = format.bytesPerFrame ? format.bytesPerFrame : 1;
    bool ok = false;
    runOn(context_, [&] {
        delete source_;
        source_ = new QAudioSource(QMediaDevices::defaultAudioInput(), qtFormat);
        // The source holds up to three chunks.
        source_->setBufferSize(3 * bufferBytes_);
        ok = source_->error() == QAudio::NoError;
    });
    return ok;
}

void QtAudioInput::enqueueBuffer(int buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    queued_.push_back(buffer);
}

bool QtAudioInput::start() {
    bool ok = false;
    runOn(context_, [&] {
        if (!source_) return;
        io_ = source_->start();
        if (!io_) return;
        // Using context_ as the receiver makes readAvailable run on the audio thread.
        QObject::connect(io_, &QIODevice::readyRead, context_, [this] { readAvailable(); });
        ok = source_->error() == QAudio::NoError;
    });
    return ok;
}

void QtAudioInput::stop() {
    runOn(context_, [this] {
        // Disconnecting first means no further readAvailable call is made, and clearing io_ stops
        // a call already running at its next check.
        if (io_) QObject::disconnect(io_, nullptr, context_, nullptr);
        io_ = nullptr;
        if (source_) source_->stop();
        // Left-over bytes are dropped so that a later start begins on a chunk boundary;
        // sampleTime_ keeps counting.
        pending_.clear();
    });
}

void QtAudioInput::readAvailable() {
    if (!io_) return;
    pending_.append(io_->readAll());
    // Bytes short of a whole chunk wait in pending_ for the next read.
    while (pending_.size() >= bufferBytes_) {
        // -1 stands for no buffer waiting, and such a chunk is not reported.
        int buffer = -1;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!queued_.empty()) {
                buffer = queued_.front();
                queued_.pop_front();
            }
        }
        const QByteArray chunk = pending_.left(bufferBytes_);
        pending_.remove(0, bufferBytes_);
        // Stamped with the chunk's first frame, then advanced: 320-byte chunks of 2-byte frames
        // are stamped 0, 160, 320 and so on, including chunks dropped below.
        const AudioTimeStamp time = AudioTimeStamp::now(sampleTime_);
        sampleTime_ += double(bufferBytes_) / bytesPerFrame_;
        // Without a buffer to fill the sound is dropped, as a full device queue would.
        if (buffer >= 0 && filled_)
            filled_(buffer, reinterpret_cast<const uint8_t*>(chunk.constData()), bufferBytes_, time);
        if (!io_) return;  // stopped from inside the report
    }
}

}  // namespace media
