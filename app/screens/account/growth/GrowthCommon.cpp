// The growth screens' shared parts: the video cache, the platform pieces'
// default forms over the platform layer, the press gesture and the
// interface-file registration.
#include "pavo/growth/GrowthScreens.h"

#include <pavo/appcore/TextHelpers.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <pavo/media/AssetImageGenerator.h>
#include <pavo/media/MoviePlayer.h>
#include <pavo/media/PhotoAlbum.h>
#include <pavo/media/VideoExportSession.h>

#include <pavo/services/DownloadQueue.h>
#include <pavo/services/Reachability.h>

#include <pavo/ui/ImagePicker.h>
#include <pavo/ui/MultiImagePicker.h>
#include <pavo/ui/PhotoBrowser.h>
#include <pavo/ui/Storyboard.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString kLog = QStringLiteral("growth");

// Creates the folder and any missing parents, then restricts it to owner read, write and enter. It
// returns false if either step fails. An existing folder passes the first step and still has its
// permissions reset.
bool makePrivateDir(const QString& path) {
    if (!QDir().mkpath(path)) return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Gives the main run loop's clock as fractional seconds since the epoch. Cache expiry stamps are
// both written and checked with this one clock.
double nowSeconds() { return pavo::RunLoop::main().now().toMSecsSinceEpoch() / 1000.0; }

}  // namespace

// ------------------------------------------------------------------ video cache

CSGrowthVideoCache::CSGrowthVideoCache(QString folder) : folder_(std::move(folder)) { makePrivateDir(folder_); }

// Keeps one cache per process but rebuilds it whenever the caches directory yields a different
// videos folder. Callers that still hold the previous instance keep writing to the previous
// folder.
std::shared_ptr<CSGrowthVideoCache> CSGrowthVideoCache::shared() {
    static std::shared_ptr<CSGrowthVideoCache> cache;
    const QString folder = pavo::AppPaths::cachesDirectory() + QStringLiteral("/videos");
    if (!cache || cache->folder() != folder) cache = std::make_shared<CSGrowthVideoCache>(folder);
    return cache;
}

QString CSGrowthVideoCache::keyForAddress(const QString& address) { return CSKit::MD5HashEx(address); }

// Each entry's file stem is the SHA-256 hex of the key's UTF-8 bytes, so any characters in the key
// give a fixed 64-character name. The .mp4 and .json files of one entry share this stem.
QString CSGrowthVideoCache::base(const QString& key) const {
    return folder_ + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// An empty key never has an entry.
bool CSGrowthVideoCache::hasCacheForKey(const QString& key) const {
    if (key.isEmpty()) return false;
    QFile meta(base(key) + QStringLiteral(".json"));
    // A metadata file larger than 64 KiB is treated as no entry and is not parsed.
    if (!meta.open(QIODevice::ReadOnly) || meta.size() > 64 * 1024) return false;
    // Unparsable or non-object JSON gives an empty object. Its key then reads as an empty string,
    // which cannot match the non-empty key checked above.
    const QJsonObject o = QJsonDocument::fromJson(meta.readAll()).object();
    // The stored key must equal the asked key exactly, so a file under the same hashed name but
    // written for another key does not count.
    if (o.value(QStringLiteral("key")).toString() != key) return false;
    // A missing or non-numeric expiry reads as 0 and so counts as expired. An entry expiring
    // exactly now is also treated as gone.
    if (o.value(QStringLiteral("expires")).toDouble() <= nowSeconds()) return false;
    // The video file must still exist as a regular file, even when the metadata is valid.
    return QFileInfo(base(key) + QStringLiteral(".mp4")).isFile();
}

// Builds the path only and checks nothing, so callers should ask hasCacheForKey first.
QUrl CSGrowthVideoCache::fileURLForKey(const QString& key) const {
    return QUrl::fromLocalFile(base(key) + QStringLiteral(".mp4"));
}

// The video is written before the metadata, so a fresh metadata file only appears once its video
// has been committed. Expiry is now plus withTimeout seconds: a write at 1000 with a timeout of
// 3600 expires at 4600. A zero or negative timeout makes the entry count as missing straight away.
// The completion runs synchronously with the same result that is returned.
bool CSGrowthVideoCache::setData(const QByteArray& data, const QString& forKey, double withTimeout,
                                 const std::function<void(bool)>& completion) {
    // An empty key fails without touching the disk. The folder is recreated here in case it was
    // removed after construction.
    bool ok = !forKey.isEmpty() && makePrivateDir(folder_);
    if (ok) {
        QSaveFile file(base(forKey) + QStringLiteral(".mp4"));
        // The write must report every byte. QSaveFile only replaces the old file on commit, so a
        // failed write leaves the previous video in place. Empty data passes, since 0 bytes
        // written equals size 0.
        ok = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    }
    if (ok) {
        QSaveFile meta(base(forKey) + QStringLiteral(".json"));
        const QJsonObject o{{QStringLiteral("key"), forKey}, {QStringLiteral("expires"), nowSeconds() + withTimeout}};
        // The metadata stores the key itself, which lets hasCacheForKey reject a file that belongs
        // to another key.
        ok = meta.open(QIODevice::WriteOnly) && meta.write(QJsonDocument(o).toJson()) > 0 && meta.commit();
    }
    if (!ok) pavo::Log::error(kLog, QStringLiteral("video cache write failed for %1").arg(forKey));
    if (completion) completion(ok);
    return ok;
}

// Missing files are ignored, since the results of both removals are unchecked.
void CSGrowthVideoCache::removeCacheForKey(const QString& key) {
    QFile::remove(base(key) + QStringLiteral(".mp4"));
    QFile::remove(base(key) + QStringLiteral(".json"));
}

// ------------------------------------------------------------------ platform defaults

namespace {

// The camera picker's answers reach a std::function.
class CameraPickerAdapter : public QObject, public ui::ImagePickerControllerDelegate {
public:
    // Instances are heap-allocated and delete themselves via deleteLater after the first answer,
    // so nothing else has to own them.
    CameraPickerAdapter(std::function<void(const QVariantMap&)> done) : done_(std::move(done)) {}
    void imagePickerControllerDidFinishPickingMediaWithInfo(ui::ImagePickerController* picker,
                                                            const QVariantMap& info) override {
        picker->dismiss();
        finish(info);
    }
    void imagePickerControllerDidCancel(ui::ImagePickerController* picker) override {
        picker->dismiss();
        finish({});
    }
    // The picker is owned by the adapter and is destroyed with it.
    std::unique_ptr<ui::ImagePickerController> picker;

private:
    // The callback is moved out before deletion is scheduled. deleteLater only deletes once
    // control returns to the event loop, so the adapter is still alive while done runs.
    void finish(const QVariantMap& info) {
        auto done = std::move(done_);
        deleteLater();
        if (done) done(info);
    }
    std::function<void(const QVariantMap&)> done_;
};

// The album multi-picker's answers reach a std::function: the picked
// images in picking order (unreadable files left out), none on cancel.
class MultiPickerAdapter : public QObject, public ui::MultiImagePickerDelegate {
public:
    // Owns its picker by value and deletes itself after the first answer, like the camera adapter.
    MultiPickerAdapter(std::function<void(std::optional<QList<QImage>>)> done) : done_(std::move(done)) {}
    void multiImagePickerDidFinishPickingMediaWithInfo(ui::MultiImagePicker* picker,
                                                       const QList<QVariantMap>& info) override {
        picker->dismiss();
        QList<QImage> images;
        for (const QVariantMap& item : info) {
            // Reads each item's original image under the picker's info key; items without a
            // readable image are left out.
            const QImage image = item.value(QStringLiteral("UIImagePickerControllerOriginalImage")).value<QImage>();
            if (!image.isNull()) images << image;
        }
        finish(images);
    }
    void multiImagePickerDidCancel(ui::MultiImagePicker* picker) override {
        picker->dismiss();
        finish(std::nullopt);
    }
    ui::MultiImagePicker picker;

private:
    // Cancel sends nullopt, while a pick whose every image is unreadable sends an empty list, so
    // callers can tell the two apart.
    void finish(std::optional<QList<QImage>> images) {
        auto done = std::move(done_);
        deleteLater();
        if (done) done(std::move(images));
    }
    std::function<void(std::optional<QList<QImage>>)> done_;
};

// Builds a non-native dialog for one existing file, opening in the user's Movies folder and
// parented to over. It deletes itself on close. The caller connects its signals and then opens it.
QFileDialog* openFile(QWidget* over, const QString& filter) {
    auto* dialog = new QFileDialog(over, QString(), QStandardPaths::writableLocation(QStandardPaths::MoviesLocation),
                                   filter);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

}  // namespace

// Binds every platform hook to the pavo libraries. The http client is optional and only supplies
// extra CA certificates for video downloads. registerGrowthScenes uses this when it is given no
// platform.
std::shared_ptr<CSGrowthPlatform> CSGrowthPlatform::defaults(WFHttpClient* http) {
    auto p = std::make_shared<CSGrowthPlatform>();
    p->reachableViaWiFi = [] { return pavo::Reachability::shared().isReachableViaWiFi(); };
    // Remote URLs give a null image without trying. The preferred track transform is applied so
    // rotated footage comes out upright. seconds is the time position of the still.
    p->thumbnailImage = [](const QUrl& file, double seconds) {
        if (!file.isLocalFile()) return QImage();
        media::AssetImageGenerator generator(file.toLocalFile());
        generator.setAppliesPreferredTrackTransform(true);
        QString error;
        QImage image = generator.copyImageAtTime(seconds, &error);
        if (image.isNull()) pavo::Log::warning(kLog, QStringLiteral("no still picture: %1").arg(error));
        return image;
    };
    // Only local files whose compatible presets include medium quality pass. This is the same
    // preset exportVideo uses, so a passing check matches the export that follows.
    p->canExportVideo = [](const QUrl& source) {
        return source.isLocalFile() && media::VideoExportSession::exportPresetsCompatibleWithAsset(source.toLocalFile())
                                           .contains(QLatin1String(media::kExportPresetMediumQuality));
    };
    p->exportVideo = [](const QUrl& source, const QString& output, ExportDone done) {
        // The session is kept by a holder its own completion empties, so it
        // outlives the worker and is released on the main thread.
        auto holder = std::make_shared<std::shared_ptr<media::VideoExportSession>>(
            std::make_shared<media::VideoExportSession>(source.toLocalFile(),
                                                        QString::fromLatin1(media::kExportPresetMediumQuality)));
        // This reference stays valid only while the holder owns the session, which lasts until the
        // completion below moves it out.
        auto& session = **holder;
        session.setOutputPath(output);
        session.setOutputFileType(QString::fromLatin1(media::kFileTypeMPEG4));
        session.setShouldOptimizeForNetworkUse(true);
        // done runs once on the main queue: with nullopt on success, or with the pair of localized
        // description and failure reason otherwise.
        session.exportAsynchronously([holder, done] {
            std::shared_ptr<media::VideoExportSession> finished = std::move(*holder);
            pavo::MainQueue::post([finished, done] {
                if (finished->status() == media::VideoExportSession::Status::Completed) {
                    done(std::nullopt);
                    return;
                }
                const media::ExportError error = finished->error();
                pavo::Log::warning(kLog, QStringLiteral("video export failed: %1").arg(error.localizedFailureReason));
                done(std::make_pair(error.localizedDescription, error.localizedFailureReason));
            });
        });
    };
    // The certificates go onto the shared video download queue, which every platform built here
    // uses.
    if (http) pavo::DownloadQueue::videoQueue().addCaCertificates(http->extraCaCertificates());
    // done receives the downloaded bytes, or nullopt after logging the error.
    p->download = [](const QUrl& url, std::function<void(std::optional<QByteArray>)> done) {
        pavo::DownloadQueue::videoQueue().enqueue(url, [done](const pavo::DownloadResult& result) {
            if (!result.ok) {
                pavo::Log::warning(kLog, QStringLiteral("video download failed: %1").arg(result.error));
                done(std::nullopt);
                return;
            }
            done(result.data);
        });
    };
    // URLs take priority: the in-memory images are used only when the URL list is empty. When both
    // are empty no browser is shown. index is passed through unchanged.
    p->browsePhotos = [](ui::ViewController* over, const QList<QUrl>& urls, const QList<QImage>& images, int index) {
        QList<ui::BrowserPhoto> photos;
        if (urls.isEmpty()) {
            for (const QImage& image : images) photos << ui::BrowserPhoto{image, QUrl(), nullptr};
        } else {
            for (const QUrl& url : urls) photos << ui::BrowserPhoto{QImage(), url, nullptr};
        }
        if (photos.isEmpty()) return;
        auto* browser = new ui::PhotoBrowser(photos, index);
        browser->show(over ? over->view() : nullptr);
    };
    p->makeMoviePlayer = [](const QUrl& file) { return new media::MoviePlayerView(file); };
    p->canSaveVideo = [](const QString& path) { return media::PhotoAlbum::isVideoCompatibleWithSavedPhotosAlbum(path); };
    // Success is judged by a non-empty saved path; the error text is only logged.
    p->saveVideo = [](const QString& path, std::function<void(bool)> done) {
        media::PhotoAlbum::saveVideoAtPath(path, [done](const QString& saved, const QString& error) {
            if (saved.isEmpty()) pavo::Log::warning(kLog, QStringLiteral("video not saved: %1").arg(error));
            done(!saved.isEmpty());
        });
    };
    // max is clamped to at least 1, so 0 or -3 both allow one picture. Selection order is kept, so
    // images arrive in the order they were tapped.
    p->pickImages = [](QWidget* over, int max, std::function<void(std::optional<QList<QImage>>)> done) {
        auto* adapter = new MultiPickerAdapter(std::move(done));
        adapter->picker.setMaximumNumberOfSelection(std::max(1, max));
        adapter->picker.setKeepsSelectionOrder(true);
        adapter->picker.setDelegate(adapter);
        adapter->picker.present(over);
    };
    p->cameraAvailable = [] { return ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerController::SourceType::Camera); };
    p->pickFromCamera = [](QWidget* over, bool movie, std::function<void(const QVariantMap&)> done) {
        // In this case done is never called, so a caller asking for a movie gets no answer at all.
        if (movie) {  // the platform's picker takes photos only
            pavo::Log::info(kLog, QStringLiteral("no movie recording on this platform"));
            return;
        }
        auto* adapter = new CameraPickerAdapter(std::move(done));
        adapter->picker = std::make_unique<ui::ImagePickerController>();
        adapter->picker->setSourceType(ui::ImagePickerController::SourceType::Camera);
        adapter->picker->setAllowsEditing(false);
        adapter->picker->setDelegate(adapter);
        adapter->picker->present(over);
    };
    // Selecting a file calls done with its local URL, and rejecting calls done with nullopt. Both
    // connections use the dialog as context, so they end when it deletes itself on close.
    p->pickVideoFile = [](QWidget* over, std::function<void(std::optional<QUrl>)> done) {
        auto* dialog = openFile(over, QStringLiteral("Movies (*.mp4 *.mov *.m4v)"));
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                         [done](const QString& f) { done(QUrl::fromLocalFile(f)); });
        QObject::connect(dialog, &QFileDialog::rejected, dialog, [done] { done(std::nullopt); });
        dialog->open();
    };
    p->videoCache = CSGrowthVideoCache::shared();
    return p;
}

// ------------------------------------------------------------------ services

QString CSGrowthServiced::childId() const {
    // Gives an empty id when there is no current relationship or it has no child.
    auto rel = currentRelationship();
    return rel && rel->child() ? rel->child()->childId() : QString();
}

// Gives an empty id when there is no current relationship or it has no parent.
QString CSGrowthServiced::parentId() const {
    auto rel = currentRelationship();
    return rel && rel->parent() ? rel->parent()->parentId() : QString();
}

// Without an app service the alert is silently dropped.
void CSGrowthServiced::shortAlert(const QString& text) const {
    if (services_.app) services_.app->shortAlert(text);
}

void CSGrowthServiced::waitingAlert(const QString& text, const QString& title) const {
    if (services_.app) services_.app->waitingAlert(text, title);
}

// A valid explicit media download base wins. Otherwise the base comes from the http client, or is
// an invalid URL when there is none.
QUrl CSGrowthServiced::downloadBase() const {
    if (services_.mediaDownloadBase.isValid()) return services_.mediaDownloadBase;
    return services_.http ? services_.http->downloadBaseUrl() : QUrl();
}

// ------------------------------------------------------------------ press gesture

CSPressGesture::CSPressGesture(QWidget* target, std::function<void(QPoint)> onTap, std::function<void()> onLongPress)
    : QObject(target), onTap_(std::move(onTap)), onLongPress_(std::move(onLongPress)) {
    // Being parented to the target, the gesture is destroyed with it. It watches only the target's
    // own events.
    target->installEventFilter(this);
}

// Cancels a pending long-press timer so it cannot fire into the destroyed gesture.
CSPressGesture::~CSPressGesture() {
    if (timer_) pavo::RunLoop::main().invalidate(timer_);
}

// Each press clears the previous state and any earlier timer. A timer is only started when long
// press is enabled and has a callback; otherwise only taps are reported.
void CSPressGesture::press(QPoint) {
    pressed_ = true;
    longFired_ = false;
    if (timer_) pavo::RunLoop::main().invalidate(timer_);
    timer_ = 0;
    if (!longPressEnabled_ || !onLongPress_) return;
    // After 0.5 s of holding, the long press fires and marks itself, so the coming release reports
    // no tap.
    timer_ = pavo::RunLoop::main().performAfterDelay(0.5, this, [this] {
        timer_ = 0;
        // Guards against a timer that fires after a release it was not cancelled for.
        if (!pressed_) return;
        longFired_ = true;
        onLongPress_();
    });
}

// A release with no matching press, such as one that began elsewhere, is ignored. The tap reports
// the release position in target coordinates.
void CSPressGesture::release(QPoint at) {
    if (!pressed_) return;
    pressed_ = false;
    if (timer_) pavo::RunLoop::main().invalidate(timer_);
    timer_ = 0;
    if (!longFired_ && onTap_) onTap_(at);
}

// The target's presses and releases of any mouse button are consumed, so the target widget itself
// never sees them. Every other event passes on unchanged.
bool CSPressGesture::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        if (event->type() == QEvent::MouseButtonPress) {
            press(static_cast<QMouseEvent*>(event)->position().toPoint());
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            release(static_cast<QMouseEvent*>(event)->position().toPoint());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ------------------------------------------------------------------ registration

namespace {

// The record store holds a database connection that must close while Qt is
// still up, not among the process's static destructors.
void releaseRecordStore() { CSCoreDataHelper::setSharedInstance(nullptr); }

}  // namespace

// Registers the history year, list and editor scenes with their factories, plus the segues linking
// home to the year screen and the year screen to the other two. A null platform is replaced with
// the defaults.
void registerGrowthScenes(ui::Storyboard& sb, const CSAccountServices& services, std::type_index home,
                          std::shared_ptr<CSGrowthPlatform> platform) {
    if (!platform) platform = CSGrowthPlatform::defaults(services.http);
    // The release hook is added once per process, and only once an application object exists. A
    // call made before that leaves the hook to a later call.
    static bool releaseHooked = false;
    if (!releaseHooked && QCoreApplication::instance()) {
        qAddPostRoutine(releaseRecordStore);
        releaseHooked = true;
    }
    const CSGrowthContext context{services, platform};
    // The null pointer argument only selects T. Each factory returned makes a new screen on every
    // call and hands it a copy of the same context.
    auto made = [context]<class T>(T*) {
        return [context] {
            auto screen = std::make_shared<T>();
            screen->setContext(context);
            return std::static_pointer_cast<ui::ViewController>(screen);
        };
    };
    auto year = made(static_cast<CSPavoHistoryMainViewController*>(nullptr));
    auto list = made(static_cast<CSPavoHistoryListTableViewController*>(nullptr));
    auto editor = made(static_cast<CSContentEditorViewController*>(nullptr));
    sb.addScene(QStringLiteral("CSPavoHistoryMainViewController"), year);
    sb.addScene(QStringLiteral("CSPavoHistoryListTableViewController"), list);
    sb.addScene(QStringLiteral("CSContentEditorViewController"), editor);
    // home leads to the year screen, which in turn leads to the list and to the editor.
    sb.addSegue(home, QStringLiteral("segue.history"), ui::Segue::Kind::Push, year);
    sb.addSegue(typeid(CSPavoHistoryMainViewController), QStringLiteral("segue.history.list"), ui::Segue::Kind::Push,
                list);
    sb.addSegue(typeid(CSPavoHistoryMainViewController), QStringLiteral("segue.history.create"),
                ui::Segue::Kind::Push, editor);
}
