// The growth-history screens: the year grid with the publishing of posts,
// the post editor, the month list and its photo and video rows. They get
// one CSGrowthContext when they are made (registerGrowthScenes): the
// account services and the platform pieces below, never looked up.
// Everything runs on the main thread; JPEG encoding runs on the thread
// pool and hands its result back to the main queue.
#pragma once

#include <pavo/account/CSAccountServices.h>
#include <pavo/appcore/CSPavoGrowthStore.h>

#include <pavo/foundation/RunLoop.h>

#include <pavo/media/MoviePlayer.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/GestureRecognizer.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/PopupMenu.h>
#include <pavo/ui/TableView.h>
#include <pavo/ui/TextView.h>
#include <pavo/ui/ViewController.h>

#include <QImage>
#include <QLabel>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>

// Video files kept for a day: the growth history's own store of downloaded
// and uploaded videos. Keys are the given strings (keyForAddress);
// each entry is a file named by the SHA-256 digest of its key plus ".mp4"
// (so no key names a path outside the folder), with a small side file
// holding the key and the expiry. Expiry uses the run loop's clock.
class CSGrowthVideoCache {
public:
    static constexpr double kDefaultTimeout = 86400.0;

    explicit CSGrowthVideoCache(QString folder);
    // The application's video cache (caches folder, "videos").
    static std::shared_ptr<CSGrowthVideoCache> shared();
    // The key of a video: MD5HashEx of its address exactly as the post
    // carries it (never a parsed URL's text, which may differ), the one key
    // for storing and looking up.
    static QString keyForAddress(const QString& address);

    bool hasCacheForKey(const QString& key) const;
    // The file of the key's entry (whether or not it exists).
    QUrl fileURLForKey(const QString& key) const;
    // Writes the data; `completion` runs after the write with the outcome.
    bool setData(const QByteArray& data, const QString& forKey, double withTimeout = kDefaultTimeout,
                 const std::function<void(bool ok)>& completion = {});
    void removeCacheForKey(const QString& key);
    QString folder() const { return folder_; }

private:
    QString base(const QString& key) const;
    QString folder_;
};

// The platform pieces the screens stand on. defaults() gives the platform
// layer's own: reachability, still pictures and MPEG-4 export over FFmpeg,
// the video download queue (trusting the REST client's extra CAs), the
// photo browser, the movie player, the saved-photos album and the album
// multi-picker; tests replace members.
struct CSGrowthPlatform {
    // Whether the network is reached over Wi-Fi (or another unmetered link).
    std::function<bool()> reachableViaWiFi;
    // The still picture of a video file at `seconds`; null when none.
    std::function<QImage(const QUrl& file, double seconds)> thumbnailImage;
    // Converts a movie to an MPEG-4 file at `output` (medium quality). `done`
    // runs on the main thread: no value on success, else (description,
    // failure reason).
    using ExportDone = std::function<void(std::optional<std::pair<QString, QString>> error)>;
    std::function<bool(const QUrl& source)> canExportVideo;
    std::function<void(const QUrl& source, const QString& output, ExportDone done)> exportVideo;
    // A plain GET; `done` on the main thread with the body, or none.
    std::function<void(const QUrl& url, std::function<void(std::optional<QByteArray>)> done)> download;
    // Shows photos (addresses, or images when `urls` is empty) from `index`.
    std::function<void(ui::ViewController* over, const QList<QUrl>& urls, const QList<QImage>& images, int index)>
        browsePhotos;
    // A full-window player of a file, not yet shown (it deletes itself
    // when closed).
    std::function<media::MoviePlayerView*(const QUrl& file)> makeMoviePlayer;
    std::function<bool(const QString& path)> canSaveVideo;
    std::function<void(const QString& path, std::function<void(bool ok)> done)> saveVideo;
    // The album multi-picker: up to `max` images in selection order; none
    // when cancelled.
    std::function<void(QWidget* over, int max, std::function<void(std::optional<QList<QImage>>)> done)> pickImages;
    std::function<bool()> cameraAvailable;
    // The camera (photo, or movie of at most 90 s): the picker's info
    // ("UIImagePickerControllerMediaType" "public.image" with
    // "UIImagePickerControllerOriginalImage", or "public.movie" with
    // "UIImagePickerControllerMediaURL"); empty when cancelled.
    std::function<void(QWidget* over, bool movie, std::function<void(const QVariantMap& info)> done)> pickFromCamera;
    // A movie file from the library; none when cancelled.
    std::function<void(QWidget* over, std::function<void(std::optional<QUrl>)> done)> pickVideoFile;
    std::shared_ptr<CSGrowthVideoCache> videoCache;

    static std::shared_ptr<CSGrowthPlatform> defaults(WFHttpClient* http);
};

struct CSGrowthContext {
    CSAccountServices services;
    std::shared_ptr<CSGrowthPlatform> platform;
};

// Services and overlays shared by the screens and rows.
class CSGrowthServiced : public CSServicedScreen {
public:
    void setContext(const CSGrowthContext& context) {
        context_ = context;
        setServices(context.services);
    }
    const CSGrowthContext& context() const { return context_; }
    CSGrowthPlatform& platform() const { return *context_.platform; }

protected:
    QString childId() const;
    QString parentId() const;
    void shortAlert(const QString& text) const;
    void waitingAlert(const QString& text, const QString& title) const;
    void alert(const QString& text) const { CSServicedScreen::alert(text); }
    void waitingAlert(const QString& text) const { CSServicedScreen::waitingAlert(text); }
    QUrl downloadBase() const;

    CSGrowthContext context_;
};

// Press handling on a widget: a press held 0.5 s (on the run loop's clock)
// is a long press; a release before is a tap, which so waits for the long
// press to fail.
class CSPressGesture : public QObject {
    Q_OBJECT
public:
    CSPressGesture(QWidget* target, std::function<void(QPoint)> onTap, std::function<void()> onLongPress);
    ~CSPressGesture() override;
    void setLongPressEnabled(bool enabled) { longPressEnabled_ = enabled; }
    bool longPressEnabled() const { return longPressEnabled_; }
    // As a finger does (tests, and the event filter).
    void press(QPoint at);
    void release(QPoint at);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(QPoint)> onTap_;
    std::function<void()> onLongPress_;
    bool longPressEnabled_ = true;
    bool pressed_ = false;
    bool longFired_ = false;
    pavo::TimerId timer_ = 0;
};

// ------------------------------------------------------------------ rows

class CSPavoHistoryItemTableViewCell;
class CSPavoHistoryVideoItemTableViewCell;

class CSPavoHistoryItemTableViewCellDelegate {
public:
    virtual ~CSPavoHistoryItemTableViewCellDelegate() = default;
    virtual void historyItemTableCellDidLongPress(CSPavoHistoryItemTableViewCell* cell) { (void)cell; }
    virtual void historyVideoItemTableCellDidLongPress(CSPavoHistoryVideoItemTableViewCell* cell) { (void)cell; }
};

// What both rows share: the author line, the date, the text, the long
// press on one's own posts and sharing the post as a web page.
class CSPavoHistoryCellBase : public ui::TableViewCell, public CSGrowthServiced {
    Q_OBJECT
public:
    explicit CSPavoHistoryCellBase(const QString& reuseIdentifier);

    QPointer<ui::ImageView> imgPortrait;
    QPointer<QLabel> labName;
    QPointer<QLabel> labDate;
    QPointer<QLabel> labContent;
    QPointer<ui::Button> btnShare;
    QString shareToken;

    const EntityHistoryInfo& historyInfo() const { return historyInfo_; }
    void setDelegate(CSPavoHistoryItemTableViewCellDelegate* delegate) { delegate_ = delegate; }
    CSPavoHistoryItemTableViewCellDelegate* delegate() const { return delegate_; }
    CSPressGesture* longPressGes() const { return longPressGes_; }

    void onBtnShareClicked() { doGetShareToken(); }
    void doGetShareToken();
    void doShare(const QString& token);
    // The address shared for a token: the service's "/s/<token>" with
    // "https" read as "http" within its first five characters.
    static QString shareAddress(const QUrl& servicePage);

protected:
    void takePost(const EntityHistoryInfo& info);
    void fillAuthorLine();
    // The picture shared with the post (the logo when none of its own).
    virtual QPixmap shareImage() const;
    virtual void onLongPress() = 0;
    static QString dateText(const EntityHistoryInfo& info);

    EntityHistoryInfo historyInfo_;
    CSPavoHistoryItemTableViewCellDelegate* delegate_ = nullptr;
    CSPressGesture* longPressGes_ = nullptr;
    quint64 generation_ = 0;  // guards late profile replies after reuse
};

class CSPavoHistoryItemTableViewCell : public CSPavoHistoryCellBase {
    Q_OBJECT
public:
    static constexpr int kThumbTag = 8192;
    CSPavoHistoryItemTableViewCell();

    QPointer<QWidget> viewImageContainer;
    CSPressGesture* tapGes = nullptr;

    void setHistoryInfo(const EntityHistoryInfo& info);
    void updateUI();
    void onTap(QPoint inContainer);
    // The container's view with that tag, or none.
    ui::ImageView* viewWithTag(int tag) const;
    static double calcHeight(const EntityHistoryInfo& info, double width);

protected:
    void onLongPress() override;
    QPixmap shareImage() const override;
};

class CSPavoHistoryVideoItemTableViewCell : public CSPavoHistoryCellBase {
    Q_OBJECT
public:
    CSPavoHistoryVideoItemTableViewCell();

    QUrl videoURL;
    // The post's video address as the post carries it (empty without one).
    QString videoAddress;
    QPointer<QWidget> viewVideoContainer;
    QPointer<ui::ImageView> viewPreview;  // the first picture of a held video
    QPointer<QLabel> btnPlay;
    CSPressGesture* tapGes = nullptr;

    void setHistoryInfo(const EntityHistoryInfo& info);
    void updateUI();
    void onTap(QPoint inArea);
    void queryToDownload();
    void startDownloader();
    void downloadFinished();
    static double calcHeight(const EntityHistoryInfo& info, double width);
    // The still picture of a video file; null (and a log line) on failure.
    static QImage thumbnailImageForVideo(const CSGrowthPlatform& platform, const QUrl& file, double atTime);

protected:
    void onLongPress() override;
    QPixmap shareImage() const override;

private:
    void styleArea(bool preview);
};

// A view that plays a video address as soon as it gets one, the picture
// filling the view. A tap is recognized (it only checks that it ended
// inside the view); the long-press recognizer is the caller's to set.
class CSVideoView : public QWidget {
    Q_OBJECT
public:
    explicit CSVideoView(QWidget* parent = nullptr);
    ~CSVideoView() override;

    QUrl videoURL() const { return videoURL_; }
    // Keeps the address, makes a new player for it and starts playing.
    void setVideoURL(const QUrl& url);
    // The player of the last address (none before one was given).
    media::MovieSurface* player() const { return player_.get(); }
    ui::TapGestureRecognizer* tapGes() const { return tapGes_; }
    QPointer<ui::LongPressGestureRecognizer> longPressGes;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QUrl videoURL_;
    std::unique_ptr<media::MovieSurface> player_;
    ui::TapGestureRecognizer* tapGes_ = nullptr;
};

// ------------------------------------------------------------------ screens

class CSContentEditorViewController;

class CSContentEditorViewControllerDelegate {
public:
    virtual ~CSContentEditorViewControllerDelegate() = default;
    virtual void contentEditorViewControllerFinishEditTextWithImages(CSContentEditorViewController* editor,
                                                                     const QString& finishEditText,
                                                                     const QList<QImage>& withImages) {
        (void)editor, (void)finishEditText, (void)withImages;
    }
    virtual void contentEditorViewControllerFinishEditTextWithVideo(CSContentEditorViewController* editor,
                                                                    const QString& finishEditText,
                                                                    const QUrl& withVideo) {
        (void)editor, (void)finishEditText, (void)withVideo;
    }
};

class CSPavoHistoryMonthCell : public QWidget {
    Q_OBJECT
public:
    explicit CSPavoHistoryMonthCell(QWidget* parent = nullptr);
    QPointer<ui::ImageView> imgIcon;
    QPointer<QLabel> labTitle;
    std::function<void()> onSelect;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class CSPavoHistoryMainViewController : public ui::ViewController,
                                        public CSGrowthServiced,
                                        public CSContentEditorViewControllerDelegate {
    Q_OBJECT
public:
    qint64 year = 0;
    QStringList imageUrlList;
    QList<QImage> imageList;
    QString historyContent;
    QString videoUrl;
    QUrl videoFileUrl;
    QPointer<QLabel> labTitle;
    QPointer<ui::Button> btnLeft;
    QPointer<ui::Button> btnRight;
    QPointer<QWidget> collectionView;
    QList<CSPavoHistoryMonthCell*> monthCells;

    // Process-wide upload counters: incremented before each use, never reset.
    static std::atomic<int> photoCounter;
    static std::atomic<int> videoCounter;

    void onBtnLeftClicked();
    void onBtnRightClicked();
    void onBtnCreateNewClicked();
    void doReloadHistory();
    void doUploadImage();
    void doSendHistory();
    void collectionViewDidSelectItemAtIndexPath(int item);

    void contentEditorViewControllerFinishEditTextWithImages(CSContentEditorViewController* editor,
                                                             const QString& finishEditText,
                                                             const QList<QImage>& withImages) override;
    void contentEditorViewControllerFinishEditTextWithVideo(CSContentEditorViewController* editor,
                                                            const QString& finishEditText,
                                                            const QUrl& withVideo) override;
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;

    // "history_img/%@/topic_%@/%@-%@.jpg" and the video form.
    QString mediaKey(bool video, int counter) const;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void uploadEncoded(const QByteArray& jpeg, const QImage& image, quint64 run);
    quint64 run_ = 0;  // a new publication drops replies of an older one
};

class CSPavoHistoryListTableViewController : public ui::ViewController,
                                             public CSGrowthServiced,
                                             public CSPavoHistoryItemTableViewCellDelegate,
                                             private ui::TableViewDataSource,
                                             private ui::TableViewDelegate {
    Q_OBJECT
public:
    CSPavoHistoryListTableViewController();
    ~CSPavoHistoryListTableViewController() override;

    std::unique_ptr<EntityHistoryResultsController> frCtrl;
    std::optional<ui::IndexPath> denyIndexPath;
    QPointer<ui::TableView> tableView;
    std::unique_ptr<ui::PopupMenu> menu;
    // The player presented last and its save button (tests read them).
    QPointer<media::MoviePlayerView> playerCtrl;
    QPointer<ui::Button> btnSave;

    qint64 year() const { return year_; }
    void setYear(qint64 year) { year_ = year; }
    qint64 month() const { return month_; }
    void setMonth(qint64 month) { month_ = month; }

    void onBtnRefreshClicked() { doReloadHistory(); }
    void doReloadHistory();
    // The month's window [from, to) in local time.
    static std::pair<QDateTime, QDateTime> monthWindow(qint64 year, qint64 month);
    void showDeleteMenu(ui::TableViewCell* cell);
    void deleteCell();
    static bool isVideoItem(const EntityHistoryInfo& info);
    void playFullScreen(const QUrl& url);
    void saveVideo(ui::Button* button);

    void historyItemTableCellDidLongPress(CSPavoHistoryItemTableViewCell* cell) override { showDeleteMenu(cell); }
    void historyVideoItemTableCellDidLongPress(CSPavoHistoryVideoItemTableViewCell* cell) override {
        showDeleteMenu(cell);
    }

    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    qint64 year_ = 0;
    qint64 month_ = 1;
};

class CSContentEditorViewController : public ui::ViewController, public CSGrowthServiced {
    Q_OBJECT
public:
    static constexpr int kMaxImages = 9;
    static constexpr int kContentTag = 4660;

    QList<QImage> imageList;
    qint64 lastDeleteItemIndexAsked = -1;
    bool singleImage = false;
    CSContentEditorViewControllerDelegate* delegate = nullptr;
    QPointer<ui::TextView> textContent;
    QPointer<ui::Button> btnHideKeyboard;
    QPointer<ui::Button> btnPhotoFromCamra;
    QPointer<ui::Button> btnPhotoFromGallery;
    QPointer<ui::Button> btnVideo;
    QPointer<ui::Button> btnFinishEdit;
    QPointer<QLabel> labTips;  // the text view's placeholder
    QPointer<QWidget> gridView;
    QPointer<ui::ImageView> imgContentBg;
    bool gridEditing = false;

    void onBtnHideKeyboardClicked();
    void onBtnPhotoFromCamraClicked();
    void onBtnPhotoFromGalleryClicked();
    void onBtnVideoClicked();
    void onBtnFinishClicked();
    void doCompressMovFile(const QUrl& source);
    void convertFinish(const QUrl& output);
    // The grid's actions.
    void reloadGrid();
    void setGridEditing(bool editing);
    void askToDeleteItem(int index);
    void didTapItem(int index);
    // The converted file: "wrenfold-tmp.mp4" in the user's private temporary folder.
    static QString convertedFilePath();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void endEditing();
    void takeCameraInfo(const QVariantMap& info);
    CSPressGesture* gridPress_ = nullptr;  // owned by the grid view
};

// Registers the growth-history screens into "Main": "segue.history" from the
// home screen class `home`, the month list and the editor.
void registerGrowthScenes(ui::Storyboard& storyboard, const CSAccountServices& services, std::type_index home,
                          std::shared_ptr<CSGrowthPlatform> platform = nullptr);
