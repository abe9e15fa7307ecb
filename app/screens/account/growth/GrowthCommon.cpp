// The growth screens' shared parts: the video cache, the platform pieces'
// default forms, the press gesture, the stand-in browser and player, and the
// interface-file registration.
#include "growth/GrowthScreens.h"

#include <appcore/WFHttpClient.h>

#include <foundation/AppPaths.h>
#include <foundation/Log.h>
#include <foundation/MainQueue.h>

#include <ui/ImagePicker.h>
#include <ui/Storyboard.h>
#include <ui/Theme.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QNetworkInformation>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

const QString kLog = QStringLiteral("growth");

bool makePrivateDir(const QString& path) {
    if (!QDir().mkpath(path)) return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

double nowSeconds() { return pavo::RunLoop::main().now().toMSecsSinceEpoch() / 1000.0; }

}  // namespace

// ------------------------------------------------------------------ video cache

CSGrowthVideoCache::CSGrowthVideoCache(QString folder) : folder_(std::move(folder)) { makePrivateDir(folder_); }

std::shared_ptr<CSGrowthVideoCache> CSGrowthVideoCache::shared() {
    static std::shared_ptr<CSGrowthVideoCache> cache;
    const QString folder = pavo::AppPaths::cachesDirectory() + QStringLiteral("/videos");
    if (!cache || cache->folder() != folder) cache = std::make_shared<CSGrowthVideoCache>(folder);
    return cache;
}

QString CSGrowthVideoCache::base(const QString& key) const {
    return folder_ + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool CSGrowthVideoCache::hasCacheForKey(const QString& key) const {
    if (key.isEmpty()) return false;
    QFile meta(base(key) + QStringLiteral(".json"));
    if (!meta.open(QIODevice::ReadOnly) || meta.size() > 64 * 1024) return false;
    const QJsonObject o = QJsonDocument::fromJson(meta.readAll()).object();
    if (o.value(QStringLiteral("key")).toString() != key) return false;
    if (o.value(QStringLiteral("expires")).toDouble() <= nowSeconds()) return false;
    return QFileInfo(base(key) + QStringLiteral(".mp4")).isFile();
}

QUrl CSGrowthVideoCache::fileURLForKey(const QString& key) const {
    return QUrl::fromLocalFile(base(key) + QStringLiteral(".mp4"));
}

bool CSGrowthVideoCache::setData(const QByteArray& data, const QString& forKey, double withTimeout,
                                 const std::function<void(bool)>& completion) {
    bool ok = !forKey.isEmpty() && makePrivateDir(folder_);
    if (ok) {
        QSaveFile file(base(forKey) + QStringLiteral(".mp4"));
        ok = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    }
    if (ok) {
        QSaveFile meta(base(forKey) + QStringLiteral(".json"));
        const QJsonObject o{{QStringLiteral("key"), forKey}, {QStringLiteral("expires"), nowSeconds() + withTimeout}};
        ok = meta.open(QIODevice::WriteOnly) && meta.write(QJsonDocument(o).toJson()) > 0 && meta.commit();
    }
    if (!ok) pavo::Log::error(kLog, QStringLiteral("video cache write failed for %1").arg(forKey));
    if (completion) completion(ok);
    return ok;
}

void CSGrowthVideoCache::removeCacheForKey(const QString& key) {
    QFile::remove(base(key) + QStringLiteral(".mp4"));
    QFile::remove(base(key) + QStringLiteral(".json"));
}

// ------------------------------------------------------------------ platform defaults

namespace {

// The camera picker's answers reach a std::function.
class CameraPickerAdapter : public QObject, public ui::ImagePickerControllerDelegate {
public:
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
    std::unique_ptr<ui::ImagePickerController> picker;

private:
    void finish(const QVariantMap& info) {
        auto done = std::move(done_);
        deleteLater();
        if (done) done(info);
    }
    std::function<void(const QVariantMap&)> done_;
};

QFileDialog* openFiles(QWidget* over, const QString& filter, bool many) {
    auto* dialog = new QFileDialog(over, QString(), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                   filter);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(many ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

}  // namespace

std::shared_ptr<CSGrowthPlatform> CSGrowthPlatform::defaults(WFHttpClient* http) {
    auto p = std::make_shared<CSGrowthPlatform>();
    p->reachableViaWiFi = [] {
        // "wifi" or "cellular" decides; otherwise Qt's network information
        // (an unmetered link counts as Wi-Fi; no backend: not Wi-Fi).
        const QByteArray forced = qgetenv("PAVO_REACHABILITY");
        if (!forced.isEmpty()) return forced == "wifi";
        if (!QNetworkInformation::instance()) QNetworkInformation::loadDefaultBackend();
        auto* info = QNetworkInformation::instance();
        if (!info || info->reachability() != QNetworkInformation::Reachability::Online) return false;
        return !info->isMetered() && info->transportMedium() != QNetworkInformation::TransportMedium::Cellular;
    };
    p->thumbnailImage = [](const QUrl&, double) { return QImage(); };
    p->canExportVideo = [](const QUrl& source) { return source.isLocalFile() && QFileInfo(source.toLocalFile()).isFile(); };
    p->exportVideo = [](const QUrl& source, const QString& output, ExportDone done) {
        // Until the converter lands, an MPEG-4 source is taken as it is.
        const QString path = source.toLocalFile();
        QFile in(path);
        QByteArray head;
        if (in.open(QIODevice::ReadOnly)) head = in.read(12);
        const bool mp4 = head.size() == 12 && head.mid(4, 4) == "ftyp";
        in.close();
        if (!mp4 || !QFile::copy(path, output)) {
            pavo::MainQueue::post([done] {
                done(std::make_pair(QStringLiteral("无法转换视频"), QStringLiteral("不支持的视频格式")));
            });
            return;
        }
        pavo::MainQueue::post([done] { done(std::nullopt); });
    };
    QPointer<WFHttpClient> client = http;
    p->download = [client](const QUrl& url, std::function<void(std::optional<QByteArray>)> done) {
        if (!client) {
            done(std::nullopt);
            return;
        }
        client->fetchUrl(url, 120, [done](int status, const QByteArray& body, std::optional<WFHttpError> error) {
            if (error || status != 200 || body.isEmpty()) done(std::nullopt);
            else done(body);
        });
    };
    p->browsePhotos = [](ui::ViewController* over, const QList<QUrl>& urls, const QList<QImage>& images, int index) {
        if (over) over->presentViewController(std::make_shared<CSGrowthPhotoBrowserStandIn>(urls, images, index), true);
    };
    p->makeMoviePlayer = [](const QUrl& file) { return std::make_shared<CSGrowthMoviePlayerStandIn>(file); };
    p->canSaveVideo = [](const QString& path) {
        QFileInfo info(path);
        return info.isFile() && info.isReadable() && info.size() > 0;
    };
    p->saveVideo = [](const QString& path, std::function<void(bool)> done) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        if (folder.isEmpty()) folder = pavo::AppPaths::documentsDirectory();
        QDir().mkpath(folder);
        const QString target = folder + QStringLiteral("/growth-%1.mp4").arg(QDateTime::currentMSecsSinceEpoch());
        const bool ok = QFile::copy(path, target);
        pavo::MainQueue::post([done, ok] { done(ok); });
    };
    p->pickImages = [](QWidget* over, int max, std::function<void(std::optional<QList<QImage>>)> done) {
        auto* dialog = openFiles(over, QStringLiteral("Images (*.png *.jpg *.jpeg)"), max > 1);
        QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done, max](const QStringList& files) {
            QList<QImage> images;
            for (const QString& f : files) {
                if (images.size() >= max) break;
                QImage image(f);
                if (!image.isNull()) images << image;
            }
            done(images);
        });
        QObject::connect(dialog, &QFileDialog::rejected, dialog, [done] { done(std::nullopt); });
        dialog->open();
    };
    p->cameraAvailable = [] { return ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerController::SourceType::Camera); };
    p->pickFromCamera = [](QWidget* over, bool movie, std::function<void(const QVariantMap&)> done) {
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
    p->pickVideoFile = [](QWidget* over, std::function<void(std::optional<QUrl>)> done) {
        auto* dialog = openFiles(over, QStringLiteral("Movies (*.mp4 *.mov *.m4v)"), false);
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
    auto rel = currentRelationship();
    return rel && rel->child() ? rel->child()->childId() : QString();
}

QString CSGrowthServiced::parentId() const {
    auto rel = currentRelationship();
    return rel && rel->parent() ? rel->parent()->parentId() : QString();
}

void CSGrowthServiced::shortAlert(const QString& text) const {
    if (services_.app) services_.app->shortAlert(text);
}

void CSGrowthServiced::waitingAlert(const QString& text, const QString& title) const {
    if (services_.app) services_.app->waitingAlert(text, title);
}

QUrl CSGrowthServiced::downloadBase() const {
    if (services_.mediaDownloadBase.isValid()) return services_.mediaDownloadBase;
    return services_.http ? services_.http->downloadBaseUrl() : QUrl();
}

// ------------------------------------------------------------------ press gesture

CSPressGesture::CSPressGesture(QWidget* target, std::function<void(QPoint)> onTap, std::function<void()> onLongPress)
    : QObject(target), onTap_(std::move(onTap)), onLongPress_(std::move(onLongPress)) {
    target->installEventFilter(this);
}

CSPressGesture::~CSPressGesture() {
    if (timer_) pavo::RunLoop::main().invalidate(timer_);
}

void CSPressGesture::press(QPoint) {
    pressed_ = true;
    longFired_ = false;
    if (timer_) pavo::RunLoop::main().invalidate(timer_);
    timer_ = 0;
    if (!longPressEnabled_ || !onLongPress_) return;
    timer_ = pavo::RunLoop::main().performAfterDelay(0.5, this, [this] {
        timer_ = 0;
        if (!pressed_) return;
        longFired_ = true;
        onLongPress_();
    });
}

void CSPressGesture::release(QPoint at) {
    if (!pressed_) return;
    pressed_ = false;
    if (timer_) pavo::RunLoop::main().invalidate(timer_);
    timer_ = 0;
    if (!longFired_ && onTap_) onTap_(at);
}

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

// ------------------------------------------------------------------ stand-ins

namespace {

// A window-sized black page with white text.
QWidget* blackPage() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    QPalette p = root->palette();
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, Qt::white);
    root->setPalette(p);
    root->resize(ui::Theme::windowSize());
    return root;
}

}  // namespace

CSGrowthPhotoBrowserStandIn::CSGrowthPhotoBrowserStandIn(QList<QUrl> u, QList<QImage> i, int index)
    : urls(std::move(u)), images(std::move(i)), currentIndex(index) {}

void CSGrowthPhotoBrowserStandIn::loadView() {
    auto* root = blackPage();
    const QSize size = root->size();
    auto* photo = new ui::ImageView(root);
    photo->setObjectName(QStringLiteral("photo"));
    photo->setContentMode(ui::ImageView::ContentMode::AspectFit);
    photo->setGeometry(0, 60, size.width(), size.height() - 120);
    const int count = urls.isEmpty() ? images.size() : urls.size();
    if (currentIndex >= 0 && currentIndex < count) {
        if (urls.isEmpty()) photo->setImage(QPixmap::fromImage(images.at(currentIndex)));
        else photo->setImageWithURL(urls.at(currentIndex));
    }
    auto* index = new QLabel(QStringLiteral("%1/%2").arg(currentIndex + 1).arg(count), root);
    index->setObjectName(QStringLiteral("labIndex"));
    index->setAlignment(Qt::AlignCenter);
    index->setGeometry(0, 20, size.width(), 30);
    auto* close = new ui::Button(QStringLiteral("关闭"), root);
    close->setGeometry(size.width() - 70, 20, 60, 30);
    close->setTitleColor(Qt::white);
    connect(close, &QAbstractButton::clicked, this, [this] { dismissViewControllerAnimated(true); });
    setView(root);
}

void CSGrowthMoviePlayerStandIn::loadView() {
    auto* root = blackPage();
    auto* name = new QLabel(QFileInfo(file.toLocalFile()).fileName(), root);
    name->setObjectName(QStringLiteral("labFile"));
    name->setAlignment(Qt::AlignCenter);
    name->setGeometry(0, root->height() / 2 - 15, root->width(), 30);
    auto* done = new ui::Button(QStringLiteral("完成"), root);
    done->setGeometry(10, 20, 60, 30);
    done->setTitleColor(Qt::white);
    connect(done, &QAbstractButton::clicked, this, [this] { dismissViewControllerAnimated(true); });
    setView(root);
}

// ------------------------------------------------------------------ registration

namespace {

// The record store holds a database connection that must close while Qt is
// still up, not among the process's static destructors.
void releaseRecordStore() { CSCoreDataHelper::setSharedInstance(nullptr); }

}  // namespace

void registerGrowthScenes(ui::Storyboard& sb, const CSAccountServices& services, std::type_index home,
                          std::shared_ptr<CSGrowthPlatform> platform) {
    if (!platform) platform = CSGrowthPlatform::defaults(services.http);
    static bool releaseHooked = false;
    if (!releaseHooked && QCoreApplication::instance()) {
        qAddPostRoutine(releaseRecordStore);
        releaseHooked = true;
    }
    const CSGrowthContext context{services, platform};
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
    sb.addSegue(home, QStringLiteral("segue.history"), ui::Segue::Kind::Push, year);
    sb.addSegue(typeid(CSPavoHistoryMainViewController), QStringLiteral("segue.history.list"), ui::Segue::Kind::Push,
                list);
    sb.addSegue(typeid(CSPavoHistoryMainViewController), QStringLiteral("segue.history.create"),
                ui::Segue::Kind::Push, editor);
}
