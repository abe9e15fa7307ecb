// The post editor: a text with up to nine photos (the camera appends one,
// the album replaces them all) or one video, converted to MPEG-4 and handed
// to the delegate at once.
#include "pavo/growth/GrowthScreens.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/Log.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/Theme.h>

#include <QDir>
#include <QFile>
#include <QFileDevice>

namespace {
const QString kLog = QStringLiteral("growth");
// Side in pixels of one square grid cell; with a 10 px gap each cell takes 90 px.
constexpr int kItem = 80;
}  // namespace

// Every conversion uses this one fixed path, so a new conversion replaces the previous result. The
// folder's creation and permission results are unchecked.
QString CSContentEditorViewController::convertedFilePath() {
    // The system temporary folder is shared on Linux: a folder of the user's own.
    const QString folder = pavo::AppPaths::temporaryDirectory() + QStringLiteral("/video");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder + QStringLiteral("/wrenfold-tmp.mp4");
}

// Lays the editor out with fixed geometry on a root the window's height minus the navigation bar.
// The text view sits 6 px inside the background image on each side and 4 px from top and bottom.
// The grid is three cells high (3 × 90 = 270 px), so the finish button starts at 185 + 270 + 10 =
// 465.
void CSContentEditorViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    root->resize(ui::Theme::windowSize().width(), ui::Theme::windowSize().height() - ui::Theme::navigationBarHeight());
    const int w = root->width();
    imgContentBg = new ui::ImageView(root);
    imgContentBg->setObjectName(QStringLiteral("imgContentBg"));
    imgContentBg->setGeometry(10, 10, w - 20, 130);
    textContent = new ui::TextView(root);
    textContent->setObjectName(QStringLiteral("textContent"));
    textContent->setGeometry(16, 14, w - 32, 122);
    textContent->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    textContent->setFont(ui::Theme::systemFont(15));
    // The placeholder hides while the text is edited and otherwise follows
    // the text, also when it is set without a focus change.
    textContent->setPlaceholder(QStringLiteral("记录宝宝成长的点滴..."));
    textContent->setHidesPlaceholderWhileEditing(true);
    labTips = textContent->placeholderLabel();
    labTips->setObjectName(QStringLiteral("labTips"));
    // The hide-keyboard button is visible only while the text is being edited.
    connect(textContent, &ui::TextView::editingBegan, this, [this] { btnHideKeyboard->show(); });
    connect(textContent, &ui::TextView::editingEnded, this, [this] { btnHideKeyboard->hide(); });
    // Each button gets the outlet string as its object name and the blue title color.
    auto makeButton = [&](const char* outlet, const QString& title, QRect frame) {
        auto* b = new ui::Button(title, root);
        b->setObjectName(QString::fromLatin1(outlet));
        b->setGeometry(frame);
        b->setTitleColor(QColor(0, 164, 217));
        return b;
    };
    btnHideKeyboard = makeButton("btnHideKeyboard", QStringLiteral("收起"), QRect(w - 70, 145, 60, 30));
    btnPhotoFromCamra = makeButton("btnPhotoFromCamra", QStringLiteral("拍照"), QRect(10, 145, 60, 30));
    btnPhotoFromGallery = makeButton("btnPhotoFromGallery", QStringLiteral("相册"), QRect(75, 145, 60, 30));
    btnVideo = makeButton("btnVideo", QStringLiteral("视频"), QRect(140, 145, 60, 30));
    gridView = new QWidget(root);
    gridView->setObjectName(QStringLiteral("gridView"));
    gridView->setGeometry(10, 185, w - 20, 3 * (kItem + 10));
    btnFinishEdit = makeButton("btnFinishEdit", QStringLiteral("完成"), QRect(10, 185 + 3 * (kItem + 10) + 10, w - 20, 40));
    btnFinishEdit->setBackgroundImageNamed(QStringLiteral("v2-btn_blue.png"), ui::Button::Normal, QMargins(10, 10, 10, 10));
    btnFinishEdit->setTitleColor(Qt::white);
    connect(btnHideKeyboard, &QAbstractButton::clicked, this, [this] { onBtnHideKeyboardClicked(); });
    connect(btnPhotoFromCamra, &QAbstractButton::clicked, this, [this] { onBtnPhotoFromCamraClicked(); });
    connect(btnPhotoFromGallery, &QAbstractButton::clicked, this, [this] { onBtnPhotoFromGalleryClicked(); });
    connect(btnVideo, &QAbstractButton::clicked, this, [this] { onBtnVideoClicked(); });
    connect(btnFinishEdit, &QAbstractButton::clicked, this, [this] { onBtnFinishClicked(); });
    setView(root);
}

void CSContentEditorViewController::viewDidLoad() {
    imgContentBg->setImageNamed(QStringLiteral("v2-input_bg_家园互动.png"), QMargins(10, 10, 10, 10));
    // A long press puts the grid into edit mode; a tap on empty space does not.
    gridPress_ = new CSPressGesture(
        gridView, [](QPoint) { pavo::Log::info(kLog, QStringLiteral("Tap on empty space")); },
        [this] { setGridEditing(true); });
    // Starts every load empty: no text, no images and an empty grid.
    textContent->setPlainText(QString());
    btnHideKeyboard->hide();
    imageList.clear();
    reloadGrid();
}

// Null checks let this run safely before loadView has built the widgets.
void CSContentEditorViewController::endEditing() {
    if (textContent && textContent->hasFocus()) textContent->clearFocus();
    if (btnHideKeyboard) btnHideKeyboard->hide();
}

void CSContentEditorViewController::onBtnHideKeyboardClicked() { endEditing(); }

// The photo limit is skipped in single-image mode, because the camera then replaces the one image.
// With no camera, or no camera hook, the call returns silently. The strong self keeps the
// controller alive until the picker answers, so it must already be owned by a shared_ptr.
void CSContentEditorViewController::onBtnPhotoFromCamraClicked() {
    endEditing();
    if (!singleImage && imageList.size() >= kMaxImages) {
        alert(QStringLiteral("最多只能选择9张图片"));
        return;
    }
    if (!platform().cameraAvailable || !platform().cameraAvailable() || !platform().pickFromCamera) return;
    auto self = std::static_pointer_cast<CSContentEditorViewController>(shared_from_this());
    platform().pickFromCamera(view(), false, [self](const QVariantMap& info) { self->takeCameraInfo(info); });
}

// The media type decides the path: images are appended to the grid, or replace it in single-image
// mode, while movies go to conversion. Other types and null images change nothing.
void CSContentEditorViewController::takeCameraInfo(const QVariantMap& info) {
    const QString type = info.value(QStringLiteral("UIImagePickerControllerMediaType")).toString();
    if (type == QLatin1String("public.image")) {
        const QImage image = info.value(QStringLiteral("UIImagePickerControllerOriginalImage")).value<QImage>();
        if (image.isNull()) return;
        if (singleImage) imageList.clear();
        imageList << image;
        reloadGrid();
    } else if (type == QLatin1String("public.movie")) {
        doCompressMovFile(info.value(QStringLiteral("UIImagePickerControllerMediaURL")).toUrl());
    }
}

// A pick replaces the whole list rather than adding to it. Up to one image may be picked in
// single-image mode and kMaxImages otherwise.
void CSContentEditorViewController::onBtnPhotoFromGalleryClicked() {
    endEditing();
    if (!platform().pickImages) return;
    auto self = std::static_pointer_cast<CSContentEditorViewController>(shared_from_this());
    platform().pickImages(view(), singleImage ? 1 : kMaxImages, [self](std::optional<QList<QImage>> picked) {
        if (!picked) return;  // cancelled: nothing changes
        self->imageList.clear();
        for (const QImage& image : *picked)
            if (!image.isNull()) self->imageList << image;
        self->reloadGrid();
    });
}

// Options are matched by title rather than by position. Recording asks the camera hook for a
// movie, which the default platform declines without answering. The file option uses pickVideoFile
// when it is present.
void CSContentEditorViewController::onBtnVideoClicked() {
    endEditing();
    auto self = std::static_pointer_cast<CSContentEditorViewController>(shared_from_this());
    auto* sheet = new ui::ActionSheet(QString(), QStringLiteral("取消"), QString(),
                                      {QStringLiteral("录像"), QStringLiteral("选择视频文件")},
                                      [self](ui::ActionSheet* s, int index) {
                                          if (index == s->cancelButtonIndex()) return;
                                          const QString title = s->buttonTitles().value(index);
                                          auto& p = self->platform();
                                          if (title == QLatin1String("录像")) {
                                              if (!p.cameraAvailable || !p.cameraAvailable() || !p.pickFromCamera) {
                                                  pavo::Log::info(kLog, QStringLiteral("sorry, no camera or camera is unavailable!!!"));
                                                  return;
                                              }
                                              p.pickFromCamera(self->view(), true,
                                                               [self](const QVariantMap& info) { self->takeCameraInfo(info); });
                                          } else if (p.pickVideoFile) {
                                              p.pickVideoFile(self->view(), [self](std::optional<QUrl> file) {
                                                  if (file) self->doCompressMovFile(*file);
                                              });
                                          }
                                      });
    sheet->show();
}

// Returns silently on an empty URL or with no exporter. When canExportVideo is absent the export
// is tried anyway, and only an explicit no stops it. The previous result is removed from the
// shared path before the waiting alert appears.
void CSContentEditorViewController::doCompressMovFile(const QUrl& source) {
    auto& p = platform();
    if (source.isEmpty() || !p.exportVideo || (p.canExportVideo && !p.canExportVideo(source))) return;
    const QString output = convertedFilePath();
    QFile::remove(output);
    waitingAlert(QStringLiteral("处理视频中"));
    auto self = std::static_pointer_cast<CSContentEditorViewController>(shared_from_this());
    // On failure the app alert shows the description and reason. On success the waiting alert is
    // hidden and the converted file is handed on straight away.
    p.exportVideo(source, output, [self, output](std::optional<std::pair<QString, QString>> error) {
        if (error) {
            if (self->services_.app) self->services_.app->alert(error->first, error->second);
            return;
        }
        self->hideAlert();
        self->convertFinish(QUrl::fromLocalFile(output));
    });
}

// The delegate gets the text as it stands when conversion ends, not when it began.
void CSContentEditorViewController::convertFinish(const QUrl& output) {
    if (delegate && !output.isEmpty())
        delegate->contentEditorViewControllerFinishEditTextWithVideo(this, textContent->toPlainText(), output);
}

// Hands over the current text with the image list, which may be empty. A video never goes this
// way; it is passed on as soon as its conversion ends.
void CSContentEditorViewController::onBtnFinishClicked() {
    endEditing();
    if (delegate) delegate->contentEditorViewControllerFinishEditTextWithImages(this, textContent->toPlainText(), imageList);
}

// ------------------------------------------------------------------ the grid

void CSContentEditorViewController::reloadGrid() {
    // Deletes only direct child widgets. gridPress_ is a QObject rather than a widget, so it
    // survives every reload.
    if (!gridView) return;
    qDeleteAll(gridView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    // Columns are the grid width over 90 px, at least 1. At a 355 px grid width that gives 3, so
    // item 4 lands at x = 1 × 90 + 15 = 105 and y = 1 × 90 + 15 = 105.
    const int perRow = qMax(1, gridView->width() / (kItem + 10));
    for (int i = 0; i < imageList.size(); ++i) {
        auto* item = new QWidget(gridView);
        item->setObjectName(QStringLiteral("item%1").arg(i));
        item->setGeometry((i % perRow) * (kItem + 10) + 15, (i / perRow) * (kItem + 10) + 15, kItem, kItem);
        auto* content = new ui::ImageView(item);
        content->setProperty("tag", kContentTag);
        content->setObjectName(QStringLiteral("content"));
        content->setContentMode(ui::ImageView::ContentMode::AspectFill);
        content->setGeometry(item->rect());
        content->setImage(QPixmap::fromImage(imageList.at(i)));
        // Each gesture is parented to its image and deleted with its item. Its index stays valid
        // until the next reload rebuilds every item.
        new CSPressGesture(
            content, [this, i](QPoint) { didTapItem(i); }, [this] { setGridEditing(true); });
        auto* remove = new ui::Button(item);
        remove->setObjectName(QStringLiteral("btnDelete"));
        remove->setImage(ui::ImageResources::named(QStringLiteral("close_x.png")));
        remove->setGeometry(0, 0, 22, 22);
        // Delete buttons follow gridEditing, so edit mode survives a reload.
        remove->setVisible(gridEditing);
        connect(remove, &QAbstractButton::clicked, this, [this, i] { askToDeleteItem(i); });
        item->show();
    }
}

// The search is recursive, reaching the delete button inside every item.
void CSContentEditorViewController::setGridEditing(bool editing) {
    gridEditing = editing;
    if (!gridView) return;
    for (auto* b : gridView->findChildren<ui::Button*>(QStringLiteral("btnDelete"))) b->setVisible(editing);
}

// The index is kept in a member and read back when the alert answers. It is range-checked then,
// since the list can change while the alert is open. Any answer ends edit mode and redraws the
// grid.
void CSContentEditorViewController::askToDeleteItem(int index) {
    lastDeleteItemIndexAsked = index;
    auto self = std::static_pointer_cast<CSContentEditorViewController>(shared_from_this());
    auto* alert = new ui::AlertView(QStringLiteral("删除照片"), QStringLiteral("您将删除这张照片，确认吗?"),
                                    QStringLiteral("取消"), {QStringLiteral("删除")},
                                    [self](ui::AlertView* a, int button) {
                                        const qint64 index = self->lastDeleteItemIndexAsked;
                                        if (button != a->cancelButtonIndex() && index >= 0 &&
                                            index < self->imageList.size())
                                            self->imageList.removeAt(index);
                                        self->gridEditing = false;
                                        self->reloadGrid();
                                    });
    alert->show();
}

// Sends no URLs, so the browser shows the in-memory images, starting at the tapped one.
void CSContentEditorViewController::didTapItem(int index) {
    pavo::Log::info(kLog, QStringLiteral("Did tap at index %1").arg(index));
    if (platform().browsePhotos) platform().browsePhotos(this, {}, imageList, index);
}
