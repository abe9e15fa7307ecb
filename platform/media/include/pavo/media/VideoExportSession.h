// Converting a video file to an MPEG-4 file (H.264 video, AAC sound,
// index at the front for network use) at a size preset, over FFmpeg's
// libraries, on a worker thread. The output goes to the path the caller
// gives (the caller picks a private folder); an old file there is replaced
// only when the export succeeds.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace media {

// Preset names: the longest side of the picture at most 480 (medium), 640
// (640x480), or unchanged (passthrough size, re-encoded).
inline constexpr const char* kExportPresetMediumQuality = "medium";
inline constexpr const char* kExportPreset640x480 = "640x480";
inline constexpr const char* kExportPresetHighestQuality = "highest";
// The one output type.
inline constexpr const char* kFileTypeMPEG4 = "public.mpeg-4";

struct ExportError {
    QString localizedDescription;    // e.g. "无法导出视频"
    QString localizedFailureReason;  // the cause, e.g. the library's message
};

class VideoExportSession {
public:
    enum class Status { Unknown, Waiting, Exporting, Completed, Failed, Cancelled };

    // Presets that can convert the file: all of them for a readable file
    // with a video stream, none otherwise.
    static QStringList exportPresetsCompatibleWithAsset(const QString& sourcePath);

    VideoExportSession(QString sourcePath, QString presetName);
    // Cancels and waits for the worker (unless the completion itself
    // drops the last reference to the session).
    ~VideoExportSession();

    QString sourcePath() const { return source_; }
    QString presetName() const { return preset_; }
    void setOutputPath(const QString& path) { output_ = path; }
    QString outputPath() const { return output_; }
    void setOutputFileType(const QString& type) { fileType_ = type; }
    void setShouldOptimizeForNetworkUse(bool optimize) { faststart_ = optimize; }
    // Longest duration kept, in seconds (0: all).
    void setMaximumDuration(double seconds) { maxDuration_ = seconds; }

    // Starts the export on a worker thread; `completion` runs on that
    // thread once status() is Completed, Failed or Cancelled.
    void exportAsynchronously(std::function<void()> completion);
    // Runs the export on the calling thread (tests, tools).
    Status exportSynchronously();
    void cancelExport();

    Status status() const;
    ExportError error() const;
    // Fraction done, 0 to 1.
    float progress() const { return progress_.load(); }

private:
    Status run();
    void fail(const QString& reason);
    QString source_;
    QString preset_;
    QString output_;
    QString fileType_ = kFileTypeMPEG4;
    bool faststart_ = true;
    double maxDuration_ = 0;
    std::atomic<Status> status_{Status::Unknown};
    std::atomic<bool> cancel_{false};
    std::atomic<float> progress_{0};
    mutable std::mutex mutex_;
    ExportError error_;
    std::thread worker_;
};

}  // namespace media
