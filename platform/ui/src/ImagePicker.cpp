/*
 * Shows a desktop file dialog for picking one picture or movie. The result goes to a delegate as
 * an info map with UIImagePickerController-style keys, or the delegate is told the pick was
 * cancelled. A process-wide responder, when set, takes over presentation entirely. Only the photo
 * library source is available, and pictures are size-checked before they are decoded.
 */
#include "pavo/ui/ImagePicker.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/RunLoop.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>

namespace ui {

namespace {
ImagePickerController::Responder& responderRef() {
    // One responder shared by all controllers and set through setResponder.
    static ImagePickerController::Responder responder;
    return responder;
}
// Pictures larger than this are refused rather than decoded.
constexpr int kMaxPixels = 64 * 1024 * 1024;

bool isMovieFile(const QString& path) {
    static const QStringList suffixes{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                      QStringLiteral("3gp"), QStringLiteral("mkv"), QStringLiteral("webm"),
                                      QStringLiteral("avi")};
    // Matches only the file suffix, case-insensitively; the file contents are not inspected.
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}
}  // namespace

ImagePickerController::ImagePickerController() = default;

ImagePickerController::~ImagePickerController() {
    // Drops pending run-loop callbacks aimed at this object, such as the deferred cancel.
    pavo::RunLoop::main().invalidateAll(this);
    if (dialog_) dialog_->deleteLater();
}

void ImagePickerController::setResponder(Responder responder) { responderRef() = std::move(responder); }

bool ImagePickerController::isSourceTypeAvailable(SourceType type) {
    // No camera capture on the desktop build.
    return type == SourceType::PhotoLibrary;
}

void ImagePickerController::present(QWidget* over) {
    presented_ = true;
    // With a responder set, no dialog is created and the delegate is not called here.
    if (auto& responder = responderRef()) {
        responder(this);
        return;
    }
    if (!isSourceTypeAvailable(sourceType_)) {
        pavo::Log::info(QStringLiteral("ui"), QStringLiteral("no usable camera"));
        // The cancel is deferred with zero delay, so the delegate is not called from inside
        // present.
        pavo::RunLoop::main().performAfterDelay(0.0, this, [this] { cancel(); });
        return;
    }
    const bool images = mediaTypes_.contains(QStringLiteral("public.image"));
    QStringList filters;
    if (images) filters << QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif)");
    if (allowsMovies()) filters << QStringLiteral("Movies (*.mp4 *.mov *.m4v *.3gp *.mkv *.webm *.avi)");
    // The dialog starts in Pictures when images are allowed and in Movies otherwise; with neither
    // media type, the filter list is empty.
    const auto location = images ? QStandardPaths::PicturesLocation : QStandardPaths::MoviesLocation;
    dialog_ = new QFileDialog(over, QString(), QStandardPaths::writableLocation(location), filters.join(QStringLiteral(";;")));
    dialog_->setOption(QFileDialog::DontUseNativeDialog);
    dialog_->setFileMode(QFileDialog::ExistingFile);
    connect(dialog_, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // The movie path is taken only when movies are allowed; any other file goes on to image
        // decoding.
        if (allowsMovies() && isMovieFile(path)) {
            finishWithMovie(QUrl::fromLocalFile(path));
            return;
        }
        QImageReader reader(path);
        const QSize size = reader.size();
        // reader.size() reads the dimensions without decoding the pixels. The product is computed
        // in 64 bits, and an unknown size skips the check.
        if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > kMaxPixels) {
            pavo::Log::warning(QStringLiteral("ui"), QStringLiteral("picture too large"));
            cancel();
            return;
        }
        const QImage image = reader.read();
        // A file that cannot be decoded reports a cancel.
        if (image.isNull()) cancel();
        else finishWithImage(image);
    });
    // Closing the dialog also counts as a cancel.
    connect(dialog_, &QFileDialog::rejected, this, [this] { cancel(); });
    dialog_->open();
}

void ImagePickerController::dismiss() {
    presented_ = false;
    if (dialog_) {
        dialog_->hide();
        dialog_->deleteLater();
    }
}

void ImagePickerController::finishWithImage(const QImage& image) {
    QVariantMap info{{QStringLiteral("UIImagePickerControllerMediaType"), QStringLiteral("public.image")},
                     {QStringLiteral("UIImagePickerControllerOriginalImage"), image}};
    // The square crop is added as the edited image only when allowsEditing_ is set.
    if (allowsEditing_) info.insert(QStringLiteral("UIImagePickerControllerEditedImage"), squareCrop(image));
    if (delegate_) delegate_->imagePickerControllerDidFinishPickingMediaWithInfo(this, info);
}

bool ImagePickerController::allowsMovies() const {
    return mediaTypes_.contains(QStringLiteral("public.movie")) || mediaTypes_.contains(QStringLiteral("public.video"));
}

void ImagePickerController::finishWithMovie(const QUrl& fileUrl) {
    const QVariantMap info{{QStringLiteral("UIImagePickerControllerMediaType"), QStringLiteral("public.movie")},
                           {QStringLiteral("UIImagePickerControllerMediaURL"), fileUrl}};
    if (delegate_) delegate_->imagePickerControllerDidFinishPickingMediaWithInfo(this, info);
}

void ImagePickerController::cancel() {
    if (delegate_) delegate_->imagePickerControllerDidCancel(this);
}

// Centred square crop: a 400x300 image gives side 300, taken from x 50, y 0.
QImage ImagePickerController::squareCrop(const QImage& image) {
    if (image.isNull()) return {};
    const int side = std::min(image.width(), image.height());
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

}  // namespace ui
