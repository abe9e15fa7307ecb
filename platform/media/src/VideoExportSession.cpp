/*
 * Converts a movie file into an MPEG-4 file, decoding its picture and sound with FFmpeg and
 * encoding them again as H.264 (or MPEG-4 video when libx264 is missing) and AAC, resized to the
 * preset's limits. VideoExportSession::run checks the session's settings and then has a one-use
 * Exporter write into a ".part" file beside the output, which is moved over the output only once
 * it is complete. Exporter::run opens the input, sets up both encoders before the output's header
 * is written, then feeds packets through decoder, converter and encoder until the input ends, the
 * time limit is passed or cancel_ is set. The Exporter holds the session's cancel flag and
 * progress by reference, so a cancel from another thread stops it at its next packet and the
 * progress it writes is read live. A session exports once, either on its own worker thread with a
 * completion or on the calling thread.
 */
#include "pavo/media/VideoExportSession.h"

#include "AvFile.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>

#include <cmath>

namespace media {

namespace {

// Closes the output's file only when one was opened and the format writes to a file; after a
// complete export Exporter::run has already closed it and set pb to null, so here only the context
// is freed.
struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        if (!context) return;
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
struct SwsFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct SwrFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoFreer {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

// The description fail() sets for every failure; the reason passed to fail() carries the detail.
const QString kExportFailed = QStringLiteral("无法导出视频");

// The longest side a preset allows (0: unchanged).
int longestSideFor(const QString& preset) {
    if (preset == QLatin1String(kExportPresetMediumQuality)) return 480;
    if (preset == QLatin1String(kExportPreset640x480)) return 640;
    return 0;
}

// Fits the picture into the preset: for 960x540 at the medium preset the scale is 480/960 = 0.5,
// giving 480x270; at the 640x480 preset 1920x1080 becomes 640x360, while 1000x1000 is scaled by
// 0.64 first and then, as its short side would be 640 > 480, by 0.48 to 480x480.
QSize outputSize(int width, int height, const QString& preset) {
    const int longest = longestSideFor(preset);
    double scale = 1.0;
    // Only shrinks: a picture already within the limit keeps scale 1, so 320x240 stays 320x240 at
    // either preset.
    if (longest > 0 && std::max(width, height) > longest) scale = double(longest) / std::max(width, height);
    // The 640x480 preset also bounds the short side to 480, checked after the long side was
    // scaled.
    if (preset == QLatin1String(kExportPreset640x480) && std::min(width, height) * scale > 480)
        scale = 480.0 / std::min(width, height);
    // Even sizes: 4:2:0 pictures need them.
    const int w = std::max(2, static_cast<int>(std::lround(width * scale)) & ~1);
    // Rounding and then clearing the low bit rounds down to an even number (481 becomes 480), and
    // the floor of 2 keeps even a tiny picture at least 2 pixels.
    const int h = std::max(2, static_cast<int>(std::lround(height * scale)) & ~1);
    return {w, h};
}

}  // namespace

// Offers all three presets when the file opens and has a video stream FFmpeg can decode, and none
// otherwise, as for a file that is not a movie or does not exist.
QStringList VideoExportSession::exportPresetsCompatibleWithAsset(const QString& sourcePath) {
    QString error;
    av::InputPtr input = av::openInput(sourcePath, &error);
    if (!input || av::bestStream(input.get(), AVMEDIA_TYPE_VIDEO) < 0) return {};
    const AVStream* stream = input->streams[av::bestStream(input.get(), AVMEDIA_TYPE_VIDEO)];
    if (!avcodec_find_decoder(stream->codecpar->codec_id)) return {};
    return {QString::fromLatin1(kExportPresetMediumQuality), QString::fromLatin1(kExportPreset640x480),
            QString::fromLatin1(kExportPresetHighestQuality)};
}

VideoExportSession::VideoExportSession(QString sourcePath, QString presetName)
    : source_(std::move(sourcePath)), preset_(std::move(presetName)) {}

// cancel_ is set first so that a running export stops at its next packet and the join below waits
// only briefly.
VideoExportSession::~VideoExportSession() {
    cancel_ = true;
    if (!worker_.joinable()) return;
    // The completion may hold the last reference: the worker then ends
    // by itself right after it.
    if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
    else worker_.join();
}

VideoExportSession::Status VideoExportSession::status() const { return status_.load(); }

ExportError VideoExportSession::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void VideoExportSession::cancelExport() { cancel_ = true; }

// Keeps only the last failure; error() reads it under the same mutex from any thread.
void VideoExportSession::fail(const QString& reason) {
    std::lock_guard lock(mutex_);
    error_.localizedDescription = kExportFailed;
    error_.localizedFailureReason = reason;
}

void VideoExportSession::exportAsynchronously(std::function<void()> completion) {
    // A joinable worker means an export was already started; the second call neither exports nor
    // runs its completion.
    if (worker_.joinable()) return;  // one export per session
    status_ = Status::Waiting;
    // The completion runs on the worker after run() has stored the final status, so it may read
    // status() and error().
    worker_ = std::thread([this, completion = std::move(completion)] {
        run();
        if (completion) completion();
    });
}

VideoExportSession::Status VideoExportSession::exportSynchronously() {
    // While a worker exports, the current status is returned and nothing more is done.
    if (worker_.joinable()) return status_;
    return run();
}

namespace {

// One export, start to end, on the calling thread.
class Exporter {
public:
    // The strings, the cancel flag and the progress are held by reference: the Exporter is a
    // temporary inside VideoExportSession::run, so the session outlives it.
    Exporter(const QString& source, const QString& preset, double maxDuration, bool faststart,
             const std::atomic<bool>& cancel, std::atomic<float>& progress)
        : source_(source), preset_(preset), maxDuration_(maxDuration), faststart_(faststart), cancel_(cancel),
          progress_(progress) {}

    // Empty on success, else the reason; `cancelled` says it was cancelled.
    QString run(const QString& outputPath, bool* cancelled);

private:
    QString openVideo();
    QString openAudio();
    QString encodeVideo(AVFrame* frame);  // null flushes
    QString encodeAudio(AVFrame* frame);  // null flushes
    QString drainAudioFifo(bool flush);
    QString writePackets(AVCodecContext* encoder, AVStream* stream);

    const QString& source_;
    const QString& preset_;
    double maxDuration_;
    bool faststart_;
    const std::atomic<bool>& cancel_;
    std::atomic<float>& progress_;

    av::InputPtr input_;
    OutputPtr output_;
    // Indices of the chosen input streams; audioIn_ stays -1 for a file without sound or when its
    // sound could not be set up.
    int videoIn_ = -1, audioIn_ = -1;
    av::CodecPtr videoDecoder_, audioDecoder_, videoEncoder_, audioEncoder_;
    AVStream* videoOut_ = nullptr;
    AVStream* audioOut_ = nullptr;
    std::unique_ptr<SwsContext, SwsFreer> sws_;
    std::unique_ptr<SwrContext, SwrFreer> swr_;
    std::unique_ptr<AVAudioFifo, FifoFreer> fifo_;
    av::FramePtr scaled_;
    // The last presentation time given to the video encoder, in the input stream's time base;
    // AV_NOPTS_VALUE until a first picture is encoded, which run() uses to tell that nothing was
    // decoded.
    int64_t lastVideoPts_ = AV_NOPTS_VALUE;
    // Samples sent to the sound encoder so far; as its time base is one sample, this is the next
    // frame's pts.
    int64_t audioSamples_ = 0;
};

QString Exporter::openVideo() {
    QString why;
    AVStream* in = input_->streams[videoIn_];
    videoDecoder_ = av::openDecoder(in, &why);
    if (!videoDecoder_) return why;
    const QSize size = outputSize(videoDecoder_->width, videoDecoder_->height, preset_);
    // libx264 is looked up by name and the built-in MPEG-4 video encoder is used when it is not
    // there.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return QStringLiteral("no video encoder");
    videoEncoder_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* enc = videoEncoder_.get();
    enc->width = size.width();
    enc->height = size.height();
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // The encoder keeps the input stream's time base, so decoded timestamps pass through without
    // rescaling.
    enc->time_base = in->time_base;
    AVRational rate = av_guess_frame_rate(input_.get(), in, nullptr);
    // A rate FFmpeg cannot guess is taken as 30 frames a second.
    if (rate.num <= 0 || rate.den <= 0) rate = {30, 1};
    enc->framerate = rate;
    enc->sample_aspect_ratio = videoDecoder_->sample_aspect_ratio;
    enc->gop_size = 60;
    enc->thread_count = 2;
    if (codec->id == AV_CODEC_ID_H264) {
        av_opt_set(enc->priv_data, "preset", "veryfast", 0);
        // Constant quality: 20 for the highest preset, 26 for the others, where a lower number
        // keeps more detail.
        av_opt_set(enc->priv_data, "crf", preset_ == QLatin1String(kExportPresetHighestQuality) ? "20" : "26", 0);
        av_opt_set(enc->priv_data, "profile", "main", 0);
    } else {
        // Without x264 a bit rate is derived from the size: 480x270 gives 480 * 270 * 4 = 518400
        // bits a second.
        enc->bit_rate = static_cast<int64_t>(size.width()) * size.height() * 4;
    }
    // MP4 keeps the codec's setup data in the stream header, so the encoder must produce it there;
    // this must be set before avcodec_open2.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(enc, codec, nullptr);
    if (rc < 0) return av::errorText(rc);
    videoOut_ = avformat_new_stream(output_.get(), nullptr);
    if (!videoOut_) return QStringLiteral("out of memory");
    avcodec_parameters_from_context(videoOut_->codecpar, enc);
    // Only a first value: avformat_write_header may change the stream's time base, which is why
    // writePackets rescales every packet.
    videoOut_->time_base = enc->time_base;
    // Keep the rotation: players turn the picture as the source asked.
    size_t matrixSize = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize)) {
        if (uint8_t* copy = av_stream_new_side_data(videoOut_, AV_PKT_DATA_DISPLAYMATRIX, matrixSize))
            memcpy(copy, matrix, matrixSize);
    }
    // Converts from the decoder's size and pixel format to the encoder's 4:2:0 size; a format
    // swscale cannot handle fails the export.
    sws_.reset(sws_getContext(videoDecoder_->width, videoDecoder_->height, videoDecoder_->pix_fmt, enc->width,
                              enc->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws_) return QStringLiteral("unsupported picture format");
    // One picture buffer reused for every frame; encodeVideo makes it writable again before each
    // use.
    scaled_.reset(av_frame_alloc());
    scaled_->format = AV_PIX_FMT_YUV420P;
    scaled_->width = enc->width;
    scaled_->height = enc->height;
    rc = av_frame_get_buffer(scaled_.get(), 0);
    if (rc < 0) return av::errorText(rc);
    return {};
}

QString Exporter::openAudio() {
    QString why;
    AVStream* in = input_->streams[audioIn_];
    audioDecoder_ = av::openDecoder(in, &why);
    if (!audioDecoder_) return why;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return QStringLiteral("no sound encoder");
    audioEncoder_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* enc = audioEncoder_.get();
    // Sample rates the AAC encoder takes; the source's rate is kept when it is one of them, and
    // any other (96000, say) becomes 44100.
    static const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    enc->sample_rate = 44100;
    for (int rate : kRates)
        if (rate == audioDecoder_->sample_rate) enc->sample_rate = rate;
    // Mono stays mono and anything with more than two channels becomes stereo; 6 channels give 2
    // and a bit rate of 128000.
    const int channels = std::clamp(audioDecoder_->ch_layout.nb_channels, 1, 2);
    av_channel_layout_default(&enc->ch_layout, channels);
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->bit_rate = 64000LL * channels;
    // One tick per sample, so the pts set in drainAudioFifo counts samples.
    enc->time_base = {1, enc->sample_rate};
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(enc, codec, nullptr);
    if (rc < 0) return av::errorText(rc);
    audioOut_ = avformat_new_stream(output_.get(), nullptr);
    if (!audioOut_) return QStringLiteral("out of memory");
    avcodec_parameters_from_context(audioOut_->codecpar, enc);
    audioOut_->time_base = enc->time_base;
    SwrContext* swr = nullptr;
    // The resampler maps the decoder's layout, format and rate onto the encoder's; swr_init runs
    // only when allocation succeeded, and either failure's code is the one reported.
    rc = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &audioDecoder_->ch_layout,
                             audioDecoder_->sample_fmt, audioDecoder_->sample_rate, 0, nullptr);
    swr_.reset(swr);
    if (rc < 0 || (rc = swr_init(swr)) < 0) return av::errorText(rc);
    // The FIFO collects converted samples until a whole encoder frame is there; its first size is
    // one frame (1024 when the encoder gives none) and av_audio_fifo_write enlarges it as needed.
    fifo_.reset(av_audio_fifo_alloc(enc->sample_fmt, channels, enc->frame_size > 0 ? enc->frame_size : 1024));
    if (!fifo_) return QStringLiteral("out of memory");
    return {};
}

QString Exporter::writePackets(AVCodecContext* encoder, AVStream* stream) {
    av::PacketPtr packet(av_packet_alloc());
    for (;;) {
        // Takes every packet the encoder has ready; EAGAIN (it needs more input) and EOF (flushed)
        // both end the loop without error.
        int rc = avcodec_receive_packet(encoder, packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) return av::errorText(rc);
        // Packets carry encoder time; the muxer wants the stream's time base, which writing the
        // header may have changed.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        rc = av_interleaved_write_frame(output_.get(), packet.get());
        if (rc < 0) return av::errorText(rc);
    }
}

QString Exporter::encodeVideo(AVFrame* frame) {
    if (frame) {
        // The encoder may still hold a reference to the reused buffer, so it is made writable
        // (copied if needed) before swscale writes into it.
        int rc = av_frame_make_writable(scaled_.get());
        if (rc < 0) return av::errorText(rc);
        sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, scaled_->data, scaled_->linesize);
        int64_t pts = frame->best_effort_timestamp;
        const int64_t start = input_->streams[videoIn_]->start_time;
        // A picture without a time follows the last one by one tick (0 for the first); one with a
        // time is shifted so the stream starts at 0.
        if (pts == AV_NOPTS_VALUE) pts = lastVideoPts_ == AV_NOPTS_VALUE ? 0 : lastVideoPts_ + 1;
        else if (start != AV_NOPTS_VALUE) pts -= start;
        // Times must rise strictly for the encoder: after pts 10 a picture also at 10, or earlier,
        // is given 11.
        if (lastVideoPts_ != AV_NOPTS_VALUE && pts <= lastVideoPts_) pts = lastVideoPts_ + 1;
        lastVideoPts_ = pts;
        scaled_->pts = pts;
        rc = avcodec_send_frame(videoEncoder_.get(), scaled_.get());
        if (rc < 0) return av::errorText(rc);
    } else {
        avcodec_send_frame(videoEncoder_.get(), nullptr);
    }
    return writePackets(videoEncoder_.get(), videoOut_);
}

QString Exporter::drainAudioFifo(bool flush) {
    AVCodecContext* enc = audioEncoder_.get();
    // Sends whole encoder frames while the FIFO holds one; on flush the rest goes out as a shorter
    // last frame. With 1024 a frame and 2500 samples queued, two frames leave 452, which only a
    // flush sends.
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    while (av_audio_fifo_size(fifo_.get()) >= frameSize || (flush && av_audio_fifo_size(fifo_.get()) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
        av::FramePtr out(av_frame_alloc());
        out->nb_samples = count;
        out->format = enc->sample_fmt;
        out->sample_rate = enc->sample_rate;
        av_channel_layout_copy(&out->ch_layout, &enc->ch_layout);
        int rc = av_frame_get_buffer(out.get(), 0);
        if (rc < 0) return av::errorText(rc);
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(out->data), count);
        // The pts is the running sample count, so sound starts at 0 and has no gaps whatever the
        // source's timestamps were.
        out->pts = audioSamples_;
        audioSamples_ += count;
        rc = avcodec_send_frame(enc, out.get());
        if (rc < 0) return av::errorText(rc);
        const QString error = writePackets(enc, audioOut_);
        if (!error.isEmpty()) return error;
    }
    return {};
}

QString Exporter::encodeAudio(AVFrame* frame) {
    AVCodecContext* enc = audioEncoder_.get();
    if (frame) {
        // The most samples this input can produce, counting what the resampler still buffers, so
        // the converted frame is big enough.
        const int room = swr_get_out_samples(swr_.get(), frame->nb_samples);
        if (room < 0) return av::errorText(room);
        av::FramePtr converted(av_frame_alloc());
        converted->nb_samples = room;
        converted->format = enc->sample_fmt;
        converted->sample_rate = enc->sample_rate;
        av_channel_layout_copy(&converted->ch_layout, &enc->ch_layout);
        int rc = av_frame_get_buffer(converted.get(), 0);
        if (rc < 0) return av::errorText(rc);
        const int got = swr_convert(swr_.get(), converted->data, room, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (got < 0) return av::errorText(got);
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted->data), got);
        return drainAudioFifo(false);
    }
    // On flush the queued samples are encoded before the encoder itself is drained.
    QString error = drainAudioFifo(true);
    if (!error.isEmpty()) return error;
    avcodec_send_frame(enc, nullptr);
    return writePackets(enc, audioOut_);
}

// The order matters: both encoders are opened before the file and header are written, the header
// before any packet, and the decoders are flushed before the encoders so that their last frames
// still get encoded.
QString Exporter::run(const QString& outputPath, bool* cancelled) {
    *cancelled = false;
    QString why;
    input_ = av::openInput(source_, &why);
    if (!input_) return why;
    videoIn_ = av::bestStream(input_.get(), AVMEDIA_TYPE_VIDEO);
    if (videoIn_ < 0) return QStringLiteral("no video in the file");
    audioIn_ = av::bestStream(input_.get(), AVMEDIA_TYPE_AUDIO);

    const QByteArray name = QFile::encodeName(outputPath);
    AVFormatContext* out = nullptr;
    // Forces the MP4 muxer whatever the output's suffix; the name is only stored here and opened
    // by avio_open below.
    int rc = avformat_alloc_output_context2(&out, nullptr, "mp4", name.constData());
    if (rc < 0 || !out) return av::errorText(rc);
    output_.reset(out);
    why = openVideo();
    if (!why.isEmpty()) return why;
    if (audioIn_ >= 0) {
        why = openAudio();
        if (!why.isEmpty()) {
            // A sound track we cannot read leaves a silent video.
            audioIn_ = -1;
            audioOut_ = nullptr;
            audioEncoder_.reset();
            // When openAudio failed before adding a stream, the export goes on without sound; once
            // the sound stream is in the output it cannot be taken back, so the export fails
            // instead.
            if (output_->nb_streams > 1) return why;  // the stream was already added
        }
    }
    // Opened only now, so no partial file exists when setting up an encoder fails.
    rc = avio_open(&output_->pb, name.constData(), AVIO_FLAG_WRITE);
    if (rc < 0) return av::errorText(rc);
    AVDictionary* options = nullptr;
    // faststart makes the muxer move the index ahead of the data when the trailer is written.
    if (faststart_) av_dict_set(&options, "movflags", "+faststart", 0);
    rc = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    if (rc < 0) return av::errorText(rc);

    // The source's length in seconds (0 when unknown) and the kept length (0 for no limit) drive
    // the progress and the cut.
    const double duration = input_->duration > 0 ? input_->duration / double(AV_TIME_BASE) : 0;
    const double limit = maxDuration_ > 0 ? maxDuration_ : 0;
    av::PacketPtr packet(av_packet_alloc());
    av::FramePtr frame(av_frame_alloc());
    bool videoDone = false;
    bool audioDone = audioIn_ < 0;
    // Seconds from the stream's own start; a missing time counts as 0.
    auto secondsOf = [&](int64_t pts, int streamIndex) {
        const AVStream* stream = input_->streams[streamIndex];
        if (pts == AV_NOPTS_VALUE) return 0.0;
        if (stream->start_time != AV_NOPTS_VALUE) pts -= stream->start_time;
        return pts * av_q2d(stream->time_base);
    };
    auto drainDecoder = [&](AVCodecContext* decoder, int streamIndex, bool video) -> QString {
        while ((rc = avcodec_receive_frame(decoder, frame.get())) >= 0) {
            const double at = secondsOf(frame->best_effort_timestamp, streamIndex);
            QString error;
            // Frames at or past the limit are decoded but not encoded, which trims the output to
            // the kept length.
            if (limit <= 0 || at < limit) error = video ? encodeVideo(frame.get()) : encodeAudio(frame.get());
            // Progress follows the pictures only, as a share of the shorter of limit and length:
            // with a 2-second limit on a 6-second source a picture at 1 s gives 0.5.
            if (video && duration > 0) progress_ = static_cast<float>(std::min(1.0, at / (limit > 0 ? std::min(limit, duration) : duration)));
            av_frame_unref(frame.get());
            if (!error.isEmpty()) return error;
        }
        return {};
    };
    bool eof = false;
    while (!eof) {
        // Checked once per packet, so a cancel from another thread ends the export within one
        // packet's work.
        if (cancel_) {
            *cancelled = true;
            return QStringLiteral("cancelled");
        }
        rc = av_read_frame(input_.get(), packet.get());
        if (rc < 0) {
            eof = true;
            break;
        }
        const int index = packet->stream_index;
        // A packet one second past the limit ends its stream, the margin letting reordered
        // pictures before the limit still arrive; once both streams are ended the reading stops,
        // and a file without sound started with audioDone set.
        if (limit > 0 && secondsOf(packet->pts, index) >= limit + 1.0) {
            // Past the kept length (with a margin for reordered pictures).
            av_packet_unref(packet.get());
            if (index == videoIn_) videoDone = true;
            if (index == audioIn_) audioDone = true;
            if (videoDone && audioDone) break;
            continue;
        }
        if (index == videoIn_ && !videoDone) {
            // A packet the decoder refuses is passed over; only errors from decoding out or
            // encoding end the export.
            avcodec_send_packet(videoDecoder_.get(), packet.get());
            why = drainDecoder(videoDecoder_.get(), videoIn_, true);
        } else if (index == audioIn_ && !audioDone) {
            avcodec_send_packet(audioDecoder_.get(), packet.get());
            why = drainDecoder(audioDecoder_.get(), audioIn_, false);
        }
        av_packet_unref(packet.get());
        if (!why.isEmpty()) return why;
    }
    // An empty packet flushes the decoder of the pictures it still holds.
    avcodec_send_packet(videoDecoder_.get(), nullptr);
    why = drainDecoder(videoDecoder_.get(), videoIn_, true);
    if (!why.isEmpty()) return why;
    if (audioIn_ >= 0) {
        avcodec_send_packet(audioDecoder_.get(), nullptr);
        why = drainDecoder(audioDecoder_.get(), audioIn_, false);
        if (!why.isEmpty()) return why;
    }
    // A file whose video stream gave no picture fails here rather than producing an empty movie.
    if (lastVideoPts_ == AV_NOPTS_VALUE) return QStringLiteral("no picture could be decoded");
    why = encodeVideo(nullptr);
    if (!why.isEmpty()) return why;
    if (audioIn_ >= 0) {
        why = encodeAudio(nullptr);
        if (!why.isEmpty()) return why;
    }
    // The trailer writes the index (moved to the front when faststart is set), and closing the
    // file here makes it complete before run() moves it over the output.
    rc = av_write_trailer(output_.get());
    if (rc < 0) return av::errorText(rc);
    avio_closep(&output_->pb);
    progress_ = 1.0f;
    return {};
}

}  // namespace

// Every path sets status_ to its final value before returning, so status() read after the
// completion gives the result.
VideoExportSession::Status VideoExportSession::run() {
    status_ = Status::Exporting;
    progress_ = 0;
    // Only the MPEG-4 file type and a set output path are accepted; both failures leave the file
    // system untouched.
    if (fileType_ != QLatin1String(kFileTypeMPEG4)) {
        fail(QStringLiteral("unsupported output type"));
        return status_ = Status::Failed;
    }
    if (output_.isEmpty()) {
        fail(QStringLiteral("no output path"));
        return status_ = Status::Failed;
    }
    // A cancel asked before the start ends without creating folders or files and without an error.
    if (cancel_) return status_ = Status::Cancelled;
    QDir().mkpath(QFileInfo(output_).absolutePath());
    // Written beside the output and moved over it once complete.
    const QString partial = output_ + QStringLiteral(".part");
    // A ".part" file left from an earlier run is removed so the export starts on an empty file.
    QFile::remove(partial);
    bool cancelled = false;
    const QString why = Exporter(source_, preset_, maxDuration_, faststart_, cancel_, progress_).run(partial, &cancelled);
    // On any failure the partial file is removed and the old output stays; a cancel reports
    // Cancelled and records no error.
    if (!why.isEmpty()) {
        QFile::remove(partial);
        if (cancelled) return status_ = Status::Cancelled;
        fail(why);
        return status_ = Status::Failed;
    }
    // QFile::rename does not replace an existing file, so the old output is removed just before
    // the move.
    QFile::remove(output_);
    if (!QFile::rename(partial, output_)) {
        QFile::remove(partial);
        fail(QStringLiteral("the output file could not be written"));
        return status_ = Status::Failed;
    }
    return status_ = Status::Completed;
}

}  // namespace media
