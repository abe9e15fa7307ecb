// The month list's rows: a post with photos or text only, and a post whose
// single media is a video (download on tap, first picture once held).
#include "pavo/growth/GrowthScreens.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/DateHelpers.h>
#include <pavo/appcore/TextHelpers.h>
#include <pavo/appcore/UrlHelpers.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/Log.h>
#include <pavo/foundation/NotificationCenter.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/ShareSheet.h>
#include <pavo/ui/Theme.h>
#include <pavo/ui/Window.h>

#include <QBuffer>
#include <QFontMetrics>

namespace {

// Log category for warnings written when a video still cannot be made.
const QString kLog = QStringLiteral("growth");
// Dynamic property that holds a thumbnail's tag; viewWithTag and onTap both read it.
const char* const kTagProperty = "tag";

// The same font draws labContent and measures its height, so a measured height matches the drawn
// text.
QFont contentFont() { return ui::Theme::systemFont(14); }

// Empty text measures 0, so the layouts leave no gap for it; otherwise this is the word-wrapped
// height of the text inside a width by height box.
int textHeight(const QString& text, int width, int height) {
    if (text.isEmpty()) return 0;
    return QFontMetrics(contentFont()).boundingRect(QRect(0, 0, width, height), Qt::TextWordWrap, text).height();
}

// The object name is set to the outlet string, so a search by object name finds the label.
QLabel* makeLabel(QWidget* parent, const char* outlet, double size, QColor color) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(outlet));
    l->setFont(ui::Theme::systemFont(size));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

}  // namespace

// ------------------------------------------------------------------ shared row parts

CSPavoHistoryCellBase::CSPavoHistoryCellBase(const QString& reuseIdentifier) : ui::TableViewCell(reuseIdentifier) {
    // Starts at window width and 120 high; btnShare is placed from this width.
    resize(ui::Theme::windowSize().width(), 120);
    imgPortrait = new ui::ImageView(this);
    imgPortrait->setObjectName(QStringLiteral("imgPortrait"));
    imgPortrait->setGeometry(12, 10, 48, 48);
    imgPortrait->setImageNamed(QStringLiteral("chat_head_icon.png"));
    labName = makeLabel(this, "labName", 15, QColor(0, 164, 217));
    labName->setGeometry(70, 10, 180, 20);
    labDate = makeLabel(this, "labDate", 12, QColor(150, 150, 150));
    labDate->setGeometry(70, 30, 200, 18);
    labContent = makeLabel(this, "labContent", 14, QColor(50, 50, 50));
    labContent->setFont(contentFont());
    labContent->setWordWrap(true);
    btnShare = new ui::Button(QStringLiteral("分享"), this);
    btnShare->setObjectName(QStringLiteral("btnShare"));
    btnShare->setGeometry(width() - 60, 10, 50, 26);
    btnShare->setTitleColor(QColor(0, 164, 217));
    connect(btnShare, &QAbstractButton::clicked, this, [this] { onBtnShareClicked(); });
    // The long press gesture has no tap handler, and takePost switches it on or off for each post.
    longPressGes_ = new CSPressGesture(this, {}, [this] { onLongPress(); });
}

// Stores the post and increments generation_; any asynchronous reply that captured an older
// generation ignores itself. Long press is enabled only when the post has a sender, parentId() is
// non-empty and the two ids match.
void CSPavoHistoryCellBase::takePost(const EntityHistoryInfo& info) {
    historyInfo_ = info;
    ++generation_;
    // Only one's own posts can be deleted.
    longPressGes_->setLongPressEnabled(info.sender && !parentId().isEmpty() && info.sender->senderId == parentId());
}

QString CSPavoHistoryCellBase::dateText(const EntityHistoryInfo& info) {
    // Divides timestampValue by 1000, truncates toward zero, then multiplies by 1000 to get epoch
    // milliseconds; for example 1234567.9 gives 1234 and then 1234000.
    const auto date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(info.timestampValue() / 1000.0) * 1000);
    return CSKit::isoDateTimeString(date);
}

void CSPavoHistoryCellBase::fillAuthorLine() {
    const QString senderId = historyInfo_.sender ? historyInfo_.sender->senderId : QString();
    const QString type = historyInfo_.sender ? historyInfo_.sender->type : QString();
    // An empty sender id never counts as mine, even when parentId() is also empty.
    const bool mine = !senderId.isEmpty() && senderId == parentId();
    // Until the profile arrives the name reads as me, teacher for type "t", or parent for any
    // other type.
    labName->setText(mine ? QStringLiteral("我") : type == QLatin1String("t") ? QStringLiteral("教师") : QStringLiteral("家长"));
    imgPortrait->setImageNamed(QStringLiteral("chat_head_icon.png"));
    // With no sender id or no HTTP client, the placeholder name and portrait stay.
    if (senderId.isEmpty() || !services_.http) return;
    CSPavoSenderInfo sender;
    sender.setSenderId(senderId);
    sender.setType(type);
    const quint64 generation = generation_;
    QPointer<CSPavoHistoryCellBase> self(this);
    services_.http->reqGetSenderProfileOfKindergarten(schoolId(), sender, [self, generation, mine](const CSPavoSenderProfile& profile) {
        // A row handed to another post since keeps that post's line.
        if (!self || self->generation_ != generation) return;
        QString portrait;
        QString name = self->labName->text();
        auto* http = self->services_.http;
        // An employee profile always replaces the name; a parent profile with no portrait falls
        // back to the current relationship's child portrait, and it keeps the "me" label when the
        // post is mine.
        if (profile.employee) {
            if (!profile.employee->portrait().isEmpty()) portrait = http->urlFromPath(profile.employee->portrait()).toString();
            name = profile.employee->name();
        } else if (profile.parent) {
            QString path = profile.parent->portrait();
            auto rel = self->currentRelationship();
            if (path.isEmpty() && rel && rel->child()) path = rel->child()->portrait();
            if (!path.isEmpty()) portrait = http->urlFromPath(path).toString();
            if (!mine) name = profile.parent->name();
        }
        const QPixmap placeholder = ui::ImageResources::named(QStringLiteral("chat_head_icon.png"));
        // The portrait is requested through URLByQiniuImageView with the w/64/h/64 parameters;
        // failed loads are retried and cached copies refreshed.
        if (!portrait.isEmpty())
            self->imgPortrait->setImageWithURL(CSKit::URLByQiniuImageView(QUrl(portrait), QStringLiteral("/1/w/64/h/64")),
                                               placeholder, ui::ImageView::RetryFailed | ui::ImageView::RefreshCached);
        else
            self->imgPortrait->setImageNamed(QStringLiteral("chat_head_icon.png"));
        self->labName->setText(name);
    });
}

// Shows a waiting alert, then asks for a share token for this post. A reply always hides the
// alert, but only a row still on the same generation stores the token. A non-empty token is passed
// by value to doShare after 0.1 seconds on the main run loop. A failure shows the error's text.
void CSPavoHistoryCellBase::doGetShareToken() {
    waitingAlert(QStringLiteral("分享中"), QStringLiteral("请稍候"));
    auto* client = http();
    if (!client) return;
    QPointer<CSPavoHistoryCellBase> self(this);
    const quint64 generation = generation_;
    client->reqGetShareTokenOfKindergarten(
        schoolId(), childId(), historyInfo_.uid,
        [self, generation](const WFRequestOperationPtr&, const QVariant& reply) {
            if (!self) return;
            self->hideAlert();
            if (self->generation_ != generation) return;
            self->shareToken = CSPavoInterpreter::decodeShareToken(reply)->token();
            if (self->shareToken.isEmpty()) return;
            const QString token = self->shareToken;
            pavo::RunLoop::main().performAfterDelay(0.1, self.data(), [self, token] {
                if (self) self->doShare(token);
            });
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (self) self->alert(error.localizedDescription);
        });
}

QString CSPavoHistoryCellBase::shareAddress(const QUrl& servicePage) {
    QString link = servicePage.toString();
    const int https = link.left(5).indexOf(QLatin1String("https"));
    if (https >= 0) link.replace(https, 5, QStringLiteral("http"));
    return link;
}

// Default share picture, which the subclasses fall back to.
QPixmap CSPavoHistoryCellBase::shareImage() const { return ui::ImageResources::named(QStringLiteral("v2-logo_weixin.png")); }

// The address is the service's /s/<token> page, passed through shareAddress; the text is the
// post's content, and the sheet offers only the two WeChat targets.
void CSPavoHistoryCellBase::doShare(const QString& token) {
    if (!services_.http) return;
    ui::ShareContent content;
    content.url = QUrl(shareAddress(services_.http->urlFromPath(QStringLiteral("/s/%1").arg(token))));
    content.title = QStringLiteral("【Tallyhome】宝宝成长记录");
    content.text = historyInfo_.content;
    content.image = shareImage();
    auto* sheet = new ui::ShareSheet(content, {ui::ShareSheet::WeChatSession, ui::ShareSheet::WeChatTimeline});
    sheet->show(ui::Window::keyWindow());
}

// ------------------------------------------------------------------ photo row

CSPavoHistoryItemTableViewCell::CSPavoHistoryItemTableViewCell()
    : CSPavoHistoryCellBase(QStringLiteral("CSPavoHistoryItemTableViewCell")) {
    // Holds the thumbnails; the gesture on it has only a tap handler, and the thumbnails let mouse
    // events through to it.
    viewImageContainer = new QWidget(this);
    viewImageContainer->setObjectName(QStringLiteral("viewImageContainer"));
    tapGes = new CSPressGesture(viewImageContainer, [this](QPoint at) { onTap(at); }, {});
}

// Clearing shareToken keeps a reused row from holding the previous post's token.
void CSPavoHistoryItemTableViewCell::setHistoryInfo(const EntityHistoryInfo& info) {
    takePost(info);
    shareToken.clear();
    updateUI();
}

// Searches direct children of the container only and returns the first whose tag property equals
// tag, or null.
ui::ImageView* CSPavoHistoryItemTableViewCell::viewWithTag(int tag) const {
    for (auto* child : viewImageContainer->findChildren<ui::ImageView*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->property(kTagProperty).toInt() == tag) return child;
    return nullptr;
}

void CSPavoHistoryItemTableViewCell::updateUI() {
    const EntityHistoryInfo& info = historyInfo_;
    labContent->setText(info.content);
    labDate->setText(dateText(info));
    // Measured at width 230 with a 999 height cap.
    const int textH = textHeight(info.content, 230, 999);
    labContent->setGeometry(70, 50, 230, textH);

    const QPixmap placeholder = ui::ImageResources::named(QStringLiteral("gallery.png"));
    int n = 0;
    // Only "image" entries get thumbnails; the n-th one reuses the view tagged kThumbTag + n, so a
    // recycled row keeps its views.
    for (const EntityMediaInfo& media : info.medium) {
        if (media.type != QLatin1String("image")) continue;
        ui::ImageView* thumb = viewWithTag(kThumbTag + n);
        if (!thumb) {
            thumb = new ui::ImageView(viewImageContainer);
            thumb->setProperty(kTagProperty, kThumbTag + n);
            thumb->setObjectName(QStringLiteral("thumb%1").arg(n));
            thumb->setContentMode(ui::ImageView::ContentMode::AspectFill);
            thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        thumb->setImageWithURL(QUrl(media.url), placeholder);
        // Three per row on an 80 by 74 pitch: for n = 4, column 1 and row 1 give x 80 and y 74.
        thumb->setGeometry((n % 3) * 80, (n / 3) * 74, 64, 64);
        thumb->show();
        ++n;
    }
    // Views left from a longer post.
    for (int tag = kThumbTag + n, looks = 0; looks < 100; ++tag, ++looks) {
        // Spare views are emptied, shrunk and hidden from the first missing tag onward; the scan
        // stops at the first gap or after 100 tags.
        ui::ImageView* left = viewWithTag(tag);
        if (!left) break;
        left->setGeometry(0, 0, 0, 0);
        left->setImage(QPixmap());
        left->hide();
    }
    // Height is 70 per started row of three: n = 4 gives 2 rows and 140, and n = 0 gives 0.
    viewImageContainer->setGeometry(70, 50 + textH + 5, 230, ((n + 2) / 3) * 70);
    fillAuthorLine();
}

// Counts every media entry, not only images. For example, text height 40 and 4 entries give 40 + 5
// + 51 + (2 * 74 + 2) + 28 = 274.
double CSPavoHistoryItemTableViewCell::calcHeight(const EntityHistoryInfo& info, double width) {
    const int m = static_cast<int>(info.medium.size());
    return textHeight(info.content, static_cast<int>(width) - 72, 9999) + 5 + 51 + (((m + 2) / 3) * 74 + 2) + 28;
}

// Finds the visible thumbnail under the point, so hidden leftovers are ignored. Its tag minus
// kThumbTag is its position among the image entries, which matches the order of urls because both
// are built from the image entries in order.
void CSPavoHistoryItemTableViewCell::onTap(QPoint inContainer) {
    ui::ImageView* hit = nullptr;
    for (auto* child : viewImageContainer->findChildren<ui::ImageView*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isHidden() && child->geometry().contains(inContainer)) {
            hit = child;
            break;
        }
    if (!hit) return;
    QList<QUrl> urls;
    for (const EntityMediaInfo& media : historyInfo_.medium)
        if (media.type == QLatin1String("image")) urls << QUrl(media.url);
    const int index = hit->property(kTagProperty).toInt() - kThumbTag;
    // Without a photo browser a tap does nothing.
    if (!platform().browsePhotos) return;
    // The row's screen presents the browser.
    ui::ViewController* over = nullptr;
    // A delegate that is not a ViewController leaves over as null.
    if (auto* d = dynamic_cast<ui::ViewController*>(delegate_)) over = d;
    platform().browsePhotos(over, urls, {}, index);
}

void CSPavoHistoryItemTableViewCell::onLongPress() {
    if (delegate_) delegate_->historyItemTableCellDidLongPress(this);
}

// Looks at the first entry that is an image or a video: if it is a video, or an image whose first
// thumbnail has not loaded, the default logo is used; otherwise the loaded thumbnail is shared.
QPixmap CSPavoHistoryItemTableViewCell::shareImage() const {
    for (const EntityMediaInfo& media : historyInfo_.medium) {
        if (media.type == QLatin1String("video")) break;
        if (media.type == QLatin1String("image")) {
            ui::ImageView* first = viewWithTag(kThumbTag);
            if (first && !first->image().isNull()) return first->image();
            break;
        }
    }
    return CSPavoHistoryCellBase::shareImage();
}

// ------------------------------------------------------------------ video row

CSPavoHistoryVideoItemTableViewCell::CSPavoHistoryVideoItemTableViewCell()
    : CSPavoHistoryCellBase(QStringLiteral("CSPavoHistoryVideoItemTableViewCell")) {
    viewVideoContainer = new QWidget(this);
    viewVideoContainer->setObjectName(QStringLiteral("viewVideoContainer"));
    // Auto-fill lets the palette colour set in styleArea paint the area.
    viewVideoContainer->setAutoFillBackground(true);
    viewPreview = new ui::ImageView(viewVideoContainer);
    viewPreview->setObjectName(QStringLiteral("viewPreview"));
    viewPreview->setContentMode(ui::ImageView::ContentMode::AspectFill);
    viewPreview->setAttribute(Qt::WA_TransparentForMouseEvents);
    btnPlay = new QLabel(QStringLiteral("▶"), viewVideoContainer);
    btnPlay->setObjectName(QStringLiteral("btnPlay"));
    btnPlay->setAlignment(Qt::AlignCenter);
    btnPlay->setFont(ui::Theme::systemFont(36));
    btnPlay->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // The play mark takes no touches: taps reach the area.
    btnPlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    tapGes = new CSPressGesture(viewVideoContainer, [this](QPoint at) { onTap(at); }, {});
    // Starts in the style for a video that is not held locally.
    styleArea(false);
}

// With preview the area is transparent and borderless so the still shows; without it the area is
// black with a rounded grey border. The stylesheet and the palette are both set to the same
// choice.
void CSPavoHistoryVideoItemTableViewCell::styleArea(bool preview) {
    viewVideoContainer->setStyleSheet(
        preview ? QStringLiteral("#viewVideoContainer { background: transparent; border: none; }")
                : QStringLiteral("#viewVideoContainer { background: black; border: 1px solid lightgray; border-radius: 4px; }"));
    QPalette p = viewVideoContainer->palette();
    p.setColor(QPalette::Window, preview ? Qt::transparent : Qt::black);
    viewVideoContainer->setPalette(p);
}

void CSPavoHistoryVideoItemTableViewCell::setHistoryInfo(const EntityHistoryInfo& info) {
    takePost(info);
    updateUI();
}

// Clears videoURL, videoAddress and the still before anything else, so a reused row never keeps
// the previous post's file or picture.
void CSPavoHistoryVideoItemTableViewCell::updateUI() {
    const EntityHistoryInfo& info = historyInfo_;
    labDate->setText(dateText(info));
    videoURL = QUrl();
    videoAddress.clear();
    viewPreview->setImage(QPixmap());
    viewPreview->hide();
    labContent->setText(info.content);
    const int textH = textHeight(info.content, width() - 72, 9999);
    labContent->setGeometry(70, 50, width() - 72, textH);
    // The 12-pixel gap appears only when there is text; the video area is always 230 by 128.
    viewVideoContainer->setGeometry(70, 50 + textH + (textH > 0 ? 12 : 0), 230, 128);
    viewPreview->setGeometry(viewVideoContainer->rect());
    btnPlay->setGeometry(viewVideoContainer->rect());
    styleArea(false);

    // Only the first media entry is used, whatever its type.
    videoAddress = info.medium.isEmpty() ? QString() : info.medium.first().url;
    if (!videoAddress.isEmpty()) {
        // Under the cache key for the address, a held file gives a local file URL; otherwise the
        // remote address is used.
        const QString key = CSGrowthVideoCache::keyForAddress(videoAddress);
        auto& cache = platform().videoCache;
        videoURL = cache && cache->hasCacheForKey(key) ? cache->fileURLForKey(key) : QUrl(videoAddress);
    }
    // Only a cached file yields a local URL here.
    if (videoURL.isLocalFile()) {
        // A held file shows its first picture; nothing plays until tapped.
        const QImage still = thumbnailImageForVideo(platform(), videoURL, 0);
        if (!still.isNull()) viewPreview->setImage(QPixmap::fromImage(still));
        viewPreview->show();
        styleArea(true);
    }
    // The play mark is always shown and raised above the still.
    btnPlay->show();
    btnPlay->raise();
    fillAuthorLine();
}

// For example, text height 40 gives 40 + 12 + 51 + 128 + 24 = 255, and empty content gives 0 + 0 +
// 51 + 128 + 24 = 203.
double CSPavoHistoryVideoItemTableViewCell::calcHeight(const EntityHistoryInfo& info, double width) {
    const int h = textHeight(info.content, static_cast<int>(width) - 72, 9999);
    return h + (info.content.isEmpty() ? 0 : 12) + 51 + 128 + 24;
}

// A local file is announced as a noti.video notification carrying its URL. A remote one downloads
// at once on Wi-Fi; otherwise, or when the Wi-Fi check is missing, the user is asked first.
void CSPavoHistoryVideoItemTableViewCell::onTap(QPoint inArea) {
    if (!viewVideoContainer->rect().contains(inArea) || videoURL.isEmpty()) return;
    if (videoURL.isLocalFile()) {
        pavo::NotificationCenter::defaultCenter().post(QStringLiteral("noti.video"), QVariant(videoURL));
        return;
    }
    if (platform().reachableViaWiFi && platform().reachableViaWiFi()) startDownloader();
    else queryToDownload();
}

// Any button other than cancel starts the download; if the row is gone by then, nothing happens.
void CSPavoHistoryVideoItemTableViewCell::queryToDownload() {
    QPointer<CSPavoHistoryVideoItemTableViewCell> self(this);
    auto* alert = new ui::AlertView(QStringLiteral("提示"), QStringLiteral("是否下载视频？建议在Wifi下进行下载。"),
                                    QStringLiteral("取消"), {QStringLiteral("确定")},
                                    [self](ui::AlertView* a, int index) {
                                        if (self && index != a->cancelButtonIndex()) self->startDownloader();
                                    });
    alert->show();
}

// Copies the address, cache and app so the completion does not depend on the row. A failed
// download, or no cache, hides the app's alert. Otherwise the data is stored under the address's
// key; afterwards the row finishes only if it still shows that address, else the app hides the
// alert.
void CSPavoHistoryVideoItemTableViewCell::startDownloader() {
    if (videoURL.isEmpty() || !platform().download) return;
    waitingAlert(QStringLiteral("下载中"));
    const QString address = videoAddress;
    QPointer<CSPavoHistoryVideoItemTableViewCell> self(this);
    auto cache = platform().videoCache;
    auto app = services_.app;
    platform().download(videoURL, [self, address, cache, app](std::optional<QByteArray> data) {
        if (!data || !cache) {
            // Nothing came: the waiting overlay goes at once.
            if (app) app->hideAlert();
            return;
        }
        // Under the address text, where the rows and the month grid look.
        cache->setData(*data, CSGrowthVideoCache::keyForAddress(address), CSGrowthVideoCache::kDefaultTimeout,
                       [self, address, app](bool) {
                           // The row may show another post by now.
                           if (self && self->videoAddress == address) self->downloadFinished();
                           else if (app) app->hideAlert();
                       });
    });
}

// updateUI now finds the address in the cache, so videoURL becomes the local file and the still
// appears.
void CSPavoHistoryVideoItemTableViewCell::downloadFinished() {
    hideAlert();
    updateUI();
}

// atTime is truncated to a whole number, then divided by 60: 90.7 gives 90 and then 1.5. A missing
// thumbnailImage function or a failed attempt returns a null image and logs a warning.
QImage CSPavoHistoryVideoItemTableViewCell::thumbnailImageForVideo(const CSGrowthPlatform& platform, const QUrl& file,
                                                                   double atTime) {
    // Whole sixtieths of a second.
    const double seconds = static_cast<qint64>(atTime) / 60.0;
    QImage image = platform.thumbnailImage ? platform.thumbnailImage(file, seconds) : QImage();
    if (image.isNull())
        pavo::Log::warning(kLog, QStringLiteral("thumbnailImageGenerationError %1").arg(file.toString()));
    return image;
}

void CSPavoHistoryVideoItemTableViewCell::onLongPress() {
    if (delegate_) delegate_->historyVideoItemTableCellDidLongPress(this);
}

// Uses the first image or video entry; a video whose file is held locally shares its still,
// encoded as JPEG at quality 80 and loaded back. Every other case falls back to the default logo.
QPixmap CSPavoHistoryVideoItemTableViewCell::shareImage() const {
    for (const EntityMediaInfo& media : historyInfo_.medium) {
        if (media.type == QLatin1String("image")) break;  // the photo row's rule; not reached for a video row
        if (media.type == QLatin1String("video")) {
            if (!videoURL.isLocalFile()) break;
            const QImage still = thumbnailImageForVideo(platform(), videoURL, 0);
            if (still.isNull()) break;
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            still.save(&buffer, "JPEG", 80);
            QPixmap shared;
            shared.loadFromData(jpeg, "JPEG");
            return shared;
        }
    }
    return CSPavoHistoryCellBase::shareImage();
}

// ------------------------------------------------------------------ video view

CSVideoView::CSVideoView(QWidget* parent) : QWidget(parent) {
    // The styled-background attribute lets the black stylesheet background paint this plain
    // widget.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("CSVideoView { background: black; }"));
    // The recognizer's handler only checks that the tap lies inside the view, then returns.
    tapGes_ = new ui::TapGestureRecognizer([](ui::GestureRecognizer* tap) {
        if (!tap->view() || !tap->view()->rect().contains(tap->locationInView())) return;
        // A tap inside the view: the view itself does nothing with it.
    });
    tapGes_->attachTo(this);
}

CSVideoView::~CSVideoView() = default;

// Every call builds a new player surface, even for the same URL. The picture widget is parented
// here, fills the view, and playback starts at once.
void CSVideoView::setVideoURL(const QUrl& url) {
    videoURL_ = url;
    if (player_) {
        // The old player stops, then its picture goes with it.
        QWidget* picture = player_->videoWidget();
        player_.reset();
        delete picture;
    }
    player_ = media::MoviePlayerView::makeSurface();
    QWidget* picture = player_->videoWidget();
    picture->setParent(this);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);  // taps reach the view
    picture->setGeometry(rect());
    picture->show();
    player_->setSource(url);
    player_->play();
}

// Keeps the player's picture filling the whole view after each resize.
void CSVideoView::resizeEvent(QResizeEvent*) {
    if (player_) player_->videoWidget()->setGeometry(rect());
}
