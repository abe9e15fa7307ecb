/*
 * Lets the user pick up to a set number of image files from a folder and hands the delegate one
 * info map per pick. present reloads the file list, records the picker as current, and then either
 * passes it to a process-wide responder, if one is set, or builds its own overlay with a thumbnail
 * grid and cancel and done buttons. Clicks toggle picks by file index, and each picked item shows
 * its position in click order; finish decodes each picked file and calls the delegate, and cancel
 * tells the delegate. Neither of them dismisses the picker; dismiss hides and deletes the overlay.
 */
#include "pavo/ui/MultiImagePicker.h"

#include <pavo/foundation/Log.h>

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace ui {

namespace {

const QString kLog = QStringLiteral("ui");

// One responder is shared by every picker; when it is set, present hands the picker to it instead
// of building the built-in overlay.
MultiImagePicker::Responder& responderRef() {
    static MultiImagePicker::Responder responder;
    return responder;
}

// Holds the picker most recently presented; dismissing or destroying that picker clears it.
MultiImagePicker*& currentRef() {
    static MultiImagePicker* current = nullptr;
    return current;
}

const QStringList& imagePatterns() {
    static const QStringList patterns{QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                      QStringLiteral("*.bmp"), QStringLiteral("*.gif"), QStringLiteral("*.webp")};
    return patterns;
}

// Pictures larger than this are refused rather than decoded.
constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;

// Reads a picture, at most `side` pixels on its longest side (0: full size).
QImage readImage(const QString& path, int side) {
    QFileInfo info(path);
    // Refuses files that are missing, that are not regular files or that exceed kMaxFileBytes, and
    // returns a null image for every refusal or failed read.
    if (!info.isFile() || info.size() > MultiImagePicker::kMaxFileBytes) return {};
    QImageReader reader(path);
    // Applies the orientation stored in the file, so sizes and pixels come out upright.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The size is read from the header before decoding, so oversized pictures are refused without
    // being decoded.
    if (!size.isValid() || static_cast<qint64>(size.width()) * size.height() > kMaxPixels) return {};
    if (side > 0 && std::max(size.width(), size.height()) > side)
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    return reader.read();
}

}  // namespace

MultiImagePicker::MultiImagePicker() = default;

MultiImagePicker::~MultiImagePicker() {
    if (currentRef() == this) currentRef() = nullptr;
    if (chooser_) chooser_->deleteLater();
}

void MultiImagePicker::setResponder(Responder responder) { responderRef() = std::move(responder); }

MultiImagePicker* MultiImagePicker::current() { return currentRef(); }

// Clamps to at least 1, so the picker always allows one pick.
void MultiImagePicker::setMaximumNumberOfSelection(int maximum) { maximum_ = std::max(1, maximum); }

QString MultiImagePicker::libraryFolder() const {
    // The explicitly set folder wins, then the environment variable, then the user's pictures
    // folder.
    if (!folder_.isEmpty()) return folder_;
    const QString fromEnv = qEnvironmentVariable("PAVO_PHOTO_LIBRARY");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

QStringList MultiImagePicker::libraryFiles() const {
    const QDir dir(libraryFolder());
    QStringList files;
    // Readable files matching the image patterns, sorted by name; picks are stored as indices into
    // this list.
    for (const QString& name : dir.entryList(imagePatterns(), QDir::Files | QDir::Readable, QDir::Name))
        files << dir.filePath(name);
    return files;
}

void MultiImagePicker::present(QWidget* over) {
    presented_ = true;
    // Each presentation starts with no picks and a fresh file list, so earlier indices are not
    // reused.
    selected_.clear();
    files_ = libraryFiles();
    currentRef() = this;
    if (auto& responder = responderRef()) {
        responder(this);
        return;
    }
    // Without a widget the overlay becomes a top-level window; with one it covers that widget's
    // whole window.
    QWidget* host = over ? over->window() : nullptr;
    auto* chooser = new QWidget(host);
    chooser->setObjectName(QStringLiteral("multiImagePicker"));
    chooser->setAutoFillBackground(true);
    chooser->setStyleSheet(QStringLiteral("#multiImagePicker { background: white; }"));
    auto* layout = new QVBoxLayout(chooser);
    auto* list = new QListWidget(chooser);
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(90, 90));
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    // Qt's own selection is off; picks live in selected_ and are shown as a badge number and a
    // tint.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    for (const QString& path : files_) {
        // Thumbnails for every file are decoded here, one after another, before the overlay
        // appears.
        const QImage thumb = readImage(path, 90);
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(thumb)), QString(), list);
        item->setToolTip(QFileInfo(path).fileName());
    }
    // List rows match file indices because the items were added in the same order as files_.
    connect(list, &QListWidget::itemClicked, this, [this, list](QListWidgetItem* item) { selectItemAtIndex(list->row(item)); });
    layout->addWidget(list);
    auto* buttons = new QHBoxLayout;
    auto* cancelButton = new QPushButton(QStringLiteral("取消"), chooser);
    auto* doneButton = new QPushButton(QStringLiteral("完成"), chooser);
    doneButton->setObjectName(QStringLiteral("done"));
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(doneButton, &QPushButton::clicked, this, [this] { finish(); });
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    buttons->addWidget(doneButton);
    layout->addLayout(buttons);
    if (host) chooser->setGeometry(host->rect());
    chooser_ = chooser;
    refreshChooser();
    chooser->show();
    chooser->raise();
}

void MultiImagePicker::refreshChooser() {
    if (!chooser_) return;
    auto* list = chooser_->findChild<QListWidget*>();
    if (!list) return;
    for (int row = 0; row < list->count(); ++row) {
        const int order = selected_.indexOf(row);
        // The badge is the item's 1-based place in click order; unpicked items show no text.
        list->item(row)->setText(order < 0 ? QString() : QString::number(order + 1));
        list->item(row)->setBackground(order < 0 ? QBrush() : QBrush(QColor(0, 164, 217, 90)));
    }
    // The done button shows the count of picks against the maximum once anything is picked.
    if (auto* done = chooser_->findChild<QPushButton*>(QStringLiteral("done")))
        done->setText(selected_.isEmpty() ? QStringLiteral("完成")
                                          : QStringLiteral("完成(%1/%2)").arg(selected_.size()).arg(maximum_));
}

void MultiImagePicker::dismiss() {
    presented_ = false;
    if (currentRef() == this) currentRef() = nullptr;
    if (chooser_) {
        chooser_->hide();
        // deleteLater rather than delete, because the delegate may call dismiss from within a
        // click on the overlay's own buttons.
        chooser_->deleteLater();
        chooser_ = nullptr;
    }
}

// Toggles a pick and returns true when something changed: with maximum 2 and picks [3, 1], index 5
// is refused with false, while index 3 is removed, which leaves [1] and renumbers that item to 1.
bool MultiImagePicker::selectItemAtIndex(int index) {
    if (index < 0 || index >= files_.size()) return false;
    if (selected_.removeOne(index)) {
        refreshChooser();
        return true;
    }
    if (selected_.size() >= maximum_) return false;
    selected_ << index;
    refreshChooser();
    return true;
}

void MultiImagePicker::finish() {
    QList<int> order = selected_;
    // Keeps click order when keepsOrder_ is set; otherwise picks are sorted by file index, which
    // is file-name order.
    if (!keepsOrder_) std::sort(order.begin(), order.end());
    QList<QVariantMap> info;
    for (int index : order) {
        const QString& path = files_.at(index);
        QVariantMap item{{QStringLiteral("UIImagePickerControllerMediaType"), QStringLiteral("public.image")},
                         {QStringLiteral("UIImagePickerControllerReferenceURL"), QUrl::fromLocalFile(path)}};
        // Decodes at full size when originals_ is set, else bounded by kScreenImageSide on the
        // longest side.
        const QImage image = readImage(path, originals_ ? 0 : kScreenImageSide);
        // An unreadable file still yields an entry with its type and file URL but no image, so the
        // delegate gets one map per pick.
        if (!image.isNull()) item.insert(QStringLiteral("UIImagePickerControllerOriginalImage"), image);
        else pavo::Log::warning(kLog, QStringLiteral("picked photo could not be read: %1").arg(QFileInfo(path).fileName()));
        info << item;
    }
    if (delegate_) delegate_->multiImagePickerDidFinishPickingMediaWithInfo(this, info);
}

void MultiImagePicker::cancel() {
    if (delegate_) delegate_->multiImagePickerDidCancel(this);
}

}  // namespace ui
