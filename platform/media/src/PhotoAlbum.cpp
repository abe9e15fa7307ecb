#include "pavo/media/PhotoAlbum.h"

#include "AvFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QStandardPaths>
#include <QThreadPool>

namespace media {

namespace {

QMutex& folderMutex() {
    static QMutex mutex;
    return mutex;
}

// Saves pick their names and copy one at a time, so two saves in the same
// second cannot choose the same name.
QMutex& saveMutex() {
    static QMutex mutex;
    return mutex;
}

QString& folderRef() {
    static QString folder;
    return folder;
}

}  // namespace

QString PhotoAlbum::albumFolder() {
    {
        QMutexLocker lock(&folderMutex());
        if (!folderRef().isEmpty()) return folderRef();
    }
    const QString fromEnv = qEnvironmentVariable("PAVO_PHOTO_ALBUM");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

void PhotoAlbum::setAlbumFolder(const QString& folder) {
    QMutexLocker lock(&folderMutex());
    folderRef() = folder;
}

bool PhotoAlbum::isVideoCompatibleWithSavedPhotosAlbum(const QString& path) {
    if (!QFileInfo(path).isFile()) return false;
    QString error;
    av::InputPtr input = av::openInput(path, &error);
    return input && av::bestStream(input.get(), AVMEDIA_TYPE_VIDEO) >= 0;
}

void PhotoAlbum::saveVideoAtPath(const QString& path,
                                 std::function<void(const QString& savedPath, const QString& error)> completion) {
    const QString folder = albumFolder();
    QObject* context = QCoreApplication::instance();
    QThreadPool::globalInstance()->start([path, folder, completion = std::move(completion), context] {
        QString saved;
        QString error;
        if (!isVideoCompatibleWithSavedPhotosAlbum(path)) {
            error = QStringLiteral("not a video file");
        } else if (!QDir().mkpath(folder)) {
            error = QStringLiteral("the album folder cannot be made");
        } else {
            QMutexLocker lock(&saveMutex());
            // A new name for every save: the album never loses a video.
            const QString suffix = QFileInfo(path).suffix().isEmpty() ? QStringLiteral("mp4") : QFileInfo(path).suffix();
            const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            QString target = QDir(folder).filePath(QStringLiteral("video-%1.%2").arg(stamp, suffix));
            for (int n = 2; QFile::exists(target); ++n)
                target = QDir(folder).filePath(QStringLiteral("video-%1-%2.%3").arg(stamp).arg(n).arg(suffix));
            if (QFile::copy(path, target)) saved = target;
            else error = QStringLiteral("the video could not be copied");
        }
        if (!completion) return;
        if (context) QMetaObject::invokeMethod(context, [completion, saved, error] { completion(saved, error); });
        else completion(saved, error);
    });
}

}  // namespace media
