// Picking a picture: from image files on disk (the photo library of a
// desktop) or from a camera when there is one, with an optional square
// crop as the editing step. Shown without a modal loop; the delegate gets
// the result. Tests answer pickers through a responder instead of a dialog.
#pragma once

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QFileDialog;

namespace ui {

class ImagePickerController;

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    // info: "UIImagePickerControllerOriginalImage" and, with editing,
    // "UIImagePickerControllerEditedImage" (QImage values);
    // "UIImagePickerControllerMediaType" "public.image". A movie gives
    // "UIImagePickerControllerMediaType" "public.movie" and
    // "UIImagePickerControllerMediaURL" (a file QUrl).
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController* picker,
                                                                    const QVariantMap& info) = 0;
    virtual void imagePickerControllerDidCancel(ImagePickerController* picker) { (void)picker; }
};

class ImagePickerController : public QObject {
    Q_OBJECT
public:
    enum class SourceType { PhotoLibrary, Camera };

    ImagePickerController();
    ~ImagePickerController() override;

    static bool isSourceTypeAvailable(SourceType type);

    void setSourceType(SourceType type) { sourceType_ = type; }
    SourceType sourceType() const { return sourceType_; }
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    bool allowsEditing() const { return allowsEditing_; }
    void setDelegate(ImagePickerControllerDelegate* delegate) { delegate_ = delegate; }
    // What may be picked: "public.image" (the default), "public.movie",
    // "public.video". With only movie types the chooser lists video files.
    void setMediaTypes(const QStringList& types) { mediaTypes_ = types; }
    QStringList mediaTypes() const { return mediaTypes_; }
    bool allowsMovies() const;
    // Longest movie accepted, in seconds (600 by default).
    void setVideoMaximumDuration(double seconds) { videoMaximumDuration_ = seconds; }
    double videoMaximumDuration() const { return videoMaximumDuration_; }
    enum class VideoQuality { High, Medium, Low, Type640x480 };
    void setVideoQuality(VideoQuality quality) { videoQuality_ = quality; }
    VideoQuality videoQuality() const { return videoQuality_; }

    // Opens the file chooser (or asks the responder). Without a usable
    // source the picker cancels on the next turn of the run loop.
    void present(QWidget* over);
    void dismiss();
    bool isPresented() const { return presented_; }

    // Delivers a picked image as the user would (the edited image is the
    // centred square crop when editing is allowed).
    void finishWithImage(const QImage& image);
    // Delivers a picked movie file as the user would.
    void finishWithMovie(const QUrl& fileUrl);
    void cancel();

    // The centred largest square of the image.
    static QImage squareCrop(const QImage& image);

    // Tests: answers every presented picker instead of a dialog.
    using Responder = std::function<void(ImagePickerController* picker)>;
    static void setResponder(Responder responder);

private:
    SourceType sourceType_ = SourceType::PhotoLibrary;
    bool allowsEditing_ = false;
    QStringList mediaTypes_{QStringLiteral("public.image")};
    double videoMaximumDuration_ = 600;
    VideoQuality videoQuality_ = VideoQuality::Medium;
    ImagePickerControllerDelegate* delegate_ = nullptr;
    QPointer<QFileDialog> dialog_;
    bool presented_ = false;
};

}  // namespace ui
