// The year grid of the growth history and the publishing of a post: photos
// one at a time (or the one video) to the media storage, then the post, then
// the returned record into the store.
#include "pavo/growth/GrowthScreens.h"

#include <pavo/appcore/TextHelpers.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/appshell/CSKit.h>

#include <pavo/foundation/MainQueue.h>

#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Theme.h>

#include <QBuffer>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QThreadPool>
#include <QVBoxLayout>

// Shared by every instance for the life of the process: each upload increments before use, so the
// first photo key ends in -1, and a retried post gets new counters and so new keys.
std::atomic<int> CSPavoHistoryMainViewController::photoCounter{0};
// Videos count on their own, independent of photos.
std::atomic<int> CSPavoHistoryMainViewController::videoCounter{0};

CSPavoHistoryMonthCell::CSPavoHistoryMonthCell(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CSPavoHistoryMonthCell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    imgIcon = new ui::ImageView(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    // Aspect fill in a fixed 100 by 100 box keeps every month's icon the same size whatever the
    // picture's shape.
    imgIcon->setContentMode(ui::ImageView::ContentMode::AspectFill);
    imgIcon->setFixedSize(100, 100);
    labTitle = new QLabel(this);
    labTitle->setObjectName(QStringLiteral("labTitle"));
    labTitle->setAlignment(Qt::AlignCenter);
    labTitle->setFont(ui::Theme::systemFont(15));
    layout->addWidget(imgIcon, 0, Qt::AlignHCenter);
    layout->addWidget(labTitle);
}

void CSPavoHistoryMonthCell::mouseReleaseEvent(QMouseEvent* event) {
    // Fires only when the release lands inside the cell, so a press dragged out selects nothing;
    // an unset onSelect is skipped.
    if (rect().contains(event->position().toPoint()) && onSelect) onSelect();
}

// ------------------------------------------------------------------ year grid

void CSPavoHistoryMainViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    root->resize(ui::Theme::windowSize().width(), ui::Theme::windowSize().height() - ui::Theme::navigationBarHeight());
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* bar = new QHBoxLayout;
    btnLeft = new ui::Button(QStringLiteral("<"), root);
    btnLeft->setObjectName(QStringLiteral("btnLeft"));
    btnRight = new ui::Button(QStringLiteral(">"), root);
    btnRight->setObjectName(QStringLiteral("btnRight"));
    // Both arrows share size, colour and the bold 20-point font.
    for (auto* b : {btnLeft.data(), btnRight.data()}) {
        b->setFixedSize(44, 32);
        b->setTitleColor(QColor(0, 164, 217));
        b->setFont(ui::Theme::systemFont(20, true));
    }
    labTitle = new QLabel(root);
    labTitle->setObjectName(QStringLiteral("labTitle"));
    labTitle->setAlignment(Qt::AlignCenter);
    labTitle->setFont(ui::Theme::systemFont(20, true));
    bar->addWidget(btnLeft);
    // Stretch factor 1 gives the year title all the room between the arrows.
    bar->addWidget(labTitle, 1);
    bar->addWidget(btnRight);
    layout->addLayout(bar);
    collectionView = new QWidget(root);
    collectionView->setObjectName(QStringLiteral("collectionView"));
    auto* grid = new QGridLayout(collectionView);
    grid->setContentsMargins(0, 0, 0, 0);
    // Twelve month cells fill a three-column grid: index i goes to row i / 3, column i % 3, so
    // index 10 (month 11) sits in row 3, column 1.
    for (int i = 0; i < 12; ++i) {
        auto* cell = new CSPavoHistoryMonthCell(collectionView);
        // The 0-based index travels as the segue sender; prepareForSegue adds 1 to get the month.
        cell->onSelect = [this, i] { collectionViewDidSelectItemAtIndexPath(i); };
        grid->addWidget(cell, i / 3, i % 3);
        monthCells << cell;
    }
    layout->addWidget(collectionView, 1);
    connect(btnLeft, &QAbstractButton::clicked, this, [this] { onBtnLeftClicked(); });
    connect(btnRight, &QAbstractButton::clicked, this, [this] { onBtnRightClicked(); });
    setView(root);
}

void CSPavoHistoryMainViewController::viewDidLoad() {
    setTitle(QStringLiteral("成长经历"));  // the bar's title and the statistics' page name
    // The year comes from the main run loop's clock.
    year = pavo::RunLoop::main().now().date().year();
    labTitle->setText(QString::number(year));
    // The publish button opens the editor through the create segue.
    customizeOkBarItemWithTarget(this, [this] { onBtnCreateNewClicked(); }, QStringLiteral("发布"));
}

void CSPavoHistoryMainViewController::viewWillAppear(bool) {
    // Reloading on every appearance refreshes the icons after returning from a month list or a
    // post.
    doReloadHistory();
    // pageBegin and pageEnd pair on the title set in viewDidLoad.
    pageBegin(title());
}

void CSPavoHistoryMainViewController::viewWillDisappear(bool) { pageEnd(title()); }

void CSPavoHistoryMainViewController::onBtnLeftClicked() {
    // The year has no bounds; each step relabels and reloads the grid.
    --year;
    labTitle->setText(QString::number(year));
    doReloadHistory();
}

void CSPavoHistoryMainViewController::onBtnRightClicked() {
    ++year;
    labTitle->setText(QString::number(year));
    doReloadHistory();
}

void CSPavoHistoryMainViewController::onBtnCreateNewClicked() {
    performSegueWithIdentifier(QStringLiteral("segue.history.create"));
}

void CSPavoHistoryMainViewController::doReloadHistory() {
    // The child's id is the topic the records are filtered by.
    const QString topic = childId();
    // May be null; then no video counts as held and its month falls back to a photo or the
    // placeholder.
    auto cache = platform().videoCache;
    const QPixmap placeholder = ui::ImageResources::named(QStringLiteral("exp_default.png"));
    for (int i = 0; i < monthCells.size(); ++i) {
        CSPavoHistoryMonthCell* cell = monthCells.at(i);
        cell->labTitle->setText(QStringLiteral("%1月").arg(i + 1));
        // The helper picks the month's medium to show; the predicate tells it whether a video key
        // is held, so a newer video not held gives way to an older photo.
        const auto media = EntityHistoryInfoHelper::mediaWhereLatestImageOfYear(
            year, i + 1, topic, [cache](const QString& key) { return cache && cache->hasCacheForKey(key); });
        if (media && media->type == QLatin1String("image")) {
            // Photos load from their URL with the placeholder showing meanwhile.
            cell->imgIcon->setImageWithURL(QUrl(media->url), placeholder);
            continue;
        }
        if (media && media->type == QLatin1String("video") && cache) {
            // Videos are looked up under the key made from their address text.
            const QString key = CSGrowthVideoCache::keyForAddress(media->url);
            if (cache->hasCacheForKey(key)) {
                // A still from the held file at time 0; a null still falls through to the
                // placeholder.
                const QImage still = CSPavoHistoryVideoItemTableViewCell::thumbnailImageForVideo(
                    platform(), cache->fileURLForKey(key), 0);
                if (!still.isNull()) {
                    cell->imgIcon->setImage(QPixmap::fromImage(still));
                    continue;
                }
            }
        }
        // Reached with no medium, a video not held, or no still from a held one.
        cell->imgIcon->setImageNamed(QStringLiteral("exp_default.png"));
    }
}

void CSPavoHistoryMainViewController::collectionViewDidSelectItemAtIndexPath(int item) {
    performSegueWithIdentifier(QStringLiteral("segue.history.list"), item);
}

void CSPavoHistoryMainViewController::prepareForSegue(ui::Segue& segue, const ui::Sender& sender) {
    if (segue.identifier() == QLatin1String("segue.history.list")) {
        // The sender is the int index from collectionViewDidSelectItemAtIndexPath.
        const int item = std::any_cast<int>(sender);
        if (auto list = segue.destination<CSPavoHistoryListTableViewController>()) {
            // Year, dash and a two-digit month: item 11 gives a title ending in -12.
            list->setTitle(QString::asprintf("%d-%02d", static_cast<int>(year), item + 1));
            list->setYear(year);
            list->setMonth(item + 1);
        }
    } else if (segue.identifier() == QLatin1String("segue.history.create")) {
        // The editor reports back through the two finish methods below.
        if (auto editor = segue.destination<CSContentEditorViewController>()) editor->delegate = this;
    }
}

// ------------------------------------------------------------------ publishing

QString CSPavoHistoryMainViewController::mediaKey(bool video, int counter) const {
    // Whole seconds, written as milliseconds.
    const qint64 stamp = pavo::RunLoop::main().now().toSecsSinceEpoch() * 1000;
    // A key reads history_img/<school>/topic_<child>/<stamp>-<counter>.jpg, the stamp ending in
    // 000 and the counter from the caller.
    const QString format = video ? QStringLiteral("history_video/%1/topic_%2/%3-%4.mp4")
                                 : QStringLiteral("history_img/%1/topic_%2/%3-%4.jpg");
    return format.arg(schoolId()).arg(childId()).arg(stamp).arg(counter);
}

void CSPavoHistoryMainViewController::contentEditorViewControllerFinishEditTextWithImages(
    CSContentEditorViewController*, const QString& finishEditText, const QList<QImage>& withImages) {
    // A new run: callbacks from an earlier publish compare their run with run_ and drop
    // themselves.
    ++run_;
    // Trimmed, so text of only spaces counts as empty.
    historyContent = CSKit::trim(finishEditText);
    imageUrlList.clear();
    imageList = withImages;
    // Clears any video left from an earlier publish, so this post carries only photos.
    videoFileUrl = QUrl();
    videoUrl.clear();
    // Photos go up first and end in doSendHistory; text alone posts at once; neither is refused
    // without any request.
    if (!imageList.isEmpty()) doUploadImage();
    else if (!historyContent.isEmpty()) doSendHistory();
    else shortAlert(QStringLiteral("发布内容不能为空"));
}

void CSPavoHistoryMainViewController::doUploadImage() {
    // The list shrinks by one per finished upload, so an empty list means every photo is up.
    if (imageList.isEmpty()) {
        doSendHistory();
        return;
    }
    // Only the head is taken; it is removed after its upload succeeds, which keeps editor order.
    const QImage image = imageList.first();
    // Captured now, so an encode that finishes after a newer publish is dropped in uploadEncoded.
    const quint64 run = run_;
    auto self = std::static_pointer_cast<CSPavoHistoryMainViewController>(shared_from_this());
    // The JPEG is made off the main thread; the upload starts back on it.
    QThreadPool::globalInstance()->start([self, image, run] {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // Encoded at quality 80; the original image rides along for the image cache.
        image.save(&buffer, "JPEG", 80);
        pavo::MainQueue::post([self, jpeg, image, run] { self->uploadEncoded(jpeg, image, run); });
    });
}

void CSPavoHistoryMainViewController::uploadEncoded(const QByteArray& jpeg, const QImage& image, quint64 run) {
    // Drops a result from a publish superseded meanwhile.
    if (run != run_) return;
    // The key is made at upload time, so a failed photo's key is never used again.
    const QString key = mediaKey(false, ++photoCounter);
    waitingAlert(QStringLiteral("上传图片中"));
    auto* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<CSPavoHistoryMainViewController>(shared_from_this());
    client->reqUploadToQiniu(
        jpeg, key, QStringLiteral("image/jpeg"),
        [self, key, image, run](const WFRequestOperationPtr&, const QVariant&) {
            if (run != self->run_) return;
            // The download base, a slash and the key.
            const QString address = self->downloadBase().toString() + QLatin1Char('/') + key;
            self->imageUrlList << address;
            // The head is the photo just uploaded.
            if (!self->imageList.isEmpty()) self->imageList.removeFirst();
            // The new post's pictures show at once, without a download.
            ui::ImageView::storeImage(image, QUrl(address));
            // Going back through doUploadImage sends the next photo only after this one succeeded.
            self->doUploadImage();
        },
        [self, run](const WFRequestOperationPtr&, const WFHttpError& error) {
            // On failure the remaining photos stay listed and the editor stays open; finishing
            // again starts a new run with new keys.
            if (run == self->run_) self->alert(error.localizedDescription);
        });
}

void CSPavoHistoryMainViewController::contentEditorViewControllerFinishEditTextWithVideo(
    CSContentEditorViewController*, const QString& finishEditText, const QUrl& withVideo) {
    // The new run, also kept locally for the callbacks.
    const quint64 run = ++run_;
    historyContent = CSKit::trim(finishEditText);
    imageUrlList.clear();
    imageList.clear();
    videoFileUrl = withVideo;
    videoUrl.clear();
    // An empty video URL ends the publish with no message and no request.
    if (videoFileUrl.isEmpty()) return;
    QFile file(videoFileUrl.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        alert(file.errorString());
        return;
    }
    // The whole file is read into memory; the same bytes go to the video cache afterwards.
    const QByteArray data = file.readAll();
    const QString key = mediaKey(true, ++videoCounter);
    waitingAlert(QStringLiteral("上传视频中"));
    auto* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<CSPavoHistoryMainViewController>(shared_from_this());
    // Uploaded with an empty content type.
    client->reqUploadToQiniu(
        data, key, QString(),
        [self, key, data, run](const WFRequestOperationPtr&, const QVariant&) {
            if (run != self->run_) return;
            // The download address the post will carry.
            self->videoUrl = self->downloadBase().toString() + QLatin1Char('/') + key;
            // The poster's own list plays the video without downloading it.
            auto cache = self->platform().videoCache;
            if (!cache) {
                self->doSendHistory();
                return;
            }
            // Holding the uploaded bytes under the address key lets this device play the video
            // without a download; the post goes out whether or not storing succeeded.
            cache->setData(data, CSGrowthVideoCache::keyForAddress(self->videoUrl), CSGrowthVideoCache::kDefaultTimeout,
                           [self, run](bool) {
                               if (run == self->run_) self->doSendHistory();
                           });
        },
        [self, run](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (run == self->run_) self->alert(error.localizedDescription);
        });
}

void CSPavoHistoryMainViewController::doSendHistory() {
    waitingAlert(QStringLiteral("提交数据中"));
    auto* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<CSPavoHistoryMainViewController>(shared_from_this());
    // The run current when the post is sent; a reply after a newer publish changes nothing.
    const quint64 run = run_;
    client->reqPostHistoryOfKindergarten(
        schoolId(), childId(), historyContent, imageUrlList, videoUrl,
        [self, run](const WFRequestOperationPtr&, const QVariant& reply) {
            if (run != self->run_) return;
            // The reply is one record; merging it lets the month list show the new post without a
            // refresh.
            EntityHistoryInfoHelper::updateEntities({reply});
            self->shortAlert(QStringLiteral("提交成功"));
            // Popping to this screen closes the editor above it.
            if (auto* nav = self->navigationController()) nav->popToViewController(self.get(), true);
        },
        [self, run](const WFRequestOperationPtr&, const WFHttpError& error) {
            // On failure the editor stays open with its content.
            if (run == self->run_) self->alert(error.localizedDescription);
        });
}
