// A still picture from a video file: the first frame at or after a time,
// decoded over FFmpeg's libraries, turned by the stream's rotation when
// asked. Synchronous; safe to call from any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace media {

class AssetImageGenerator {
public:
    explicit AssetImageGenerator(QString path);

    // Apply the video track's rotation (display matrix) to the picture.
    void setAppliesPreferredTrackTransform(bool applies) { appliesTransform_ = applies; }
    bool appliesPreferredTrackTransform() const { return appliesTransform_; }
    // Largest size of the picture (kept in proportion); empty: full size.
    void setMaximumSize(const QSize& size) { maximumSize_ = size; }

    // The picture at `seconds` from the start; a null image with `error`
    // set when the file cannot be read or has no video.
    QImage copyImageAtTime(double seconds, QString* error = nullptr) const;

private:
    QString path_;
    bool appliesTransform_ = false;
    QSize maximumSize_;
};

}  // namespace media
