// The phone's saved-photos album for videos: on this machine a folder
// (PAVO_PHOTO_ALBUM, else the user's Movies folder, or one set in code)
// that saved videos are copied into under a new name. Saving runs on a
// worker thread; the completion comes back on the main thread.
#pragma once

#include <QString>

#include <functional>

namespace media {

class PhotoAlbum {
public:
    // Whether the file can be saved: a readable file with a video stream.
    static bool isVideoCompatibleWithSavedPhotosAlbum(const QString& path);
    // Copies the file into the album; `completion` gets the saved path, or
    // an empty path and an error text.
    static void saveVideoAtPath(const QString& path,
                                std::function<void(const QString& savedPath, const QString& error)> completion);

    static QString albumFolder();
    static void setAlbumFolder(const QString& folder);  // empty: the default
};

}  // namespace media
