// Picking several photos at once from the photo library, keeping the order
// of selection. This machine's library is a folder of image files (the
// PAVO_PHOTO_LIBRARY folder, else the user's Pictures folder, or one set
// with setLibraryFolder); the chooser lists them with numbered marks. It is
// shown without a modal loop and answers its delegate. Tests and the demo
// drive it with selectItemAtIndex()/finish() or a responder.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QWidget;

namespace ui {

class MultiImagePicker;

class MultiImagePickerDelegate {
public:
    virtual ~MultiImagePickerDelegate() = default;
    // One map per picked photo, in the order they were picked:
    // "UIImagePickerControllerOriginalImage" (QImage; the shown-size image
    // unless full-resolution originals were asked for),
    // "UIImagePickerControllerMediaType" "public.image" and
    // "UIImagePickerControllerReferenceURL" (the file's URL). A file that
    // cannot be read has no image entry.
    virtual void multiImagePickerDidFinishPickingMediaWithInfo(MultiImagePicker* picker,
                                                               const QList<QVariantMap>& info) = 0;
    virtual void multiImagePickerDidCancel(MultiImagePicker* picker) { (void)picker; }
};

class MultiImagePicker : public QObject {
    Q_OBJECT
public:
    // Longest side of the delivered images unless originals are asked for.
    static constexpr int kScreenImageSide = 1280;
    // Files larger than this are listed but not read.
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    MultiImagePicker();
    ~MultiImagePicker() override;

    void setDelegate(MultiImagePickerDelegate* delegate) { delegate_ = delegate; }
    MultiImagePickerDelegate* delegate() const { return delegate_; }
    // At most this many photos can be picked (1 or more; 9 by default).
    void setMaximumNumberOfSelection(int maximum);
    int maximumNumberOfSelection() const { return maximum_; }
    // Keep the order of picking (true) or the library order (false).
    void setKeepsSelectionOrder(bool keeps) { keepsOrder_ = keeps; }
    bool keepsSelectionOrder() const { return keepsOrder_; }
    // Deliver full-resolution originals instead of screen-size images.
    void setReturnsOriginalImage(bool originals) { originals_ = originals; }
    bool returnsOriginalImage() const { return originals_; }

    // The folder of the library; files are listed by name.
    void setLibraryFolder(const QString& folder) { folder_ = folder; }
    QString libraryFolder() const;
    // The image files of the library (reads the folder).
    QStringList libraryFiles() const;

    // Shows the chooser over `over` (or asks the responder) and returns.
    void present(QWidget* over);
    void dismiss();
    bool isPresented() const { return presented_; }

    // Selection, as taps on the chooser do. Selecting beyond the maximum is
    // refused (false); selecting a picked item again unpicks it.
    bool selectItemAtIndex(int index);
    QList<int> selectedIndexes() const { return selected_; }
    // Finishes with the selection / cancels, answering the delegate.
    void finish();
    void cancel();

    // Tests: answers every presented picker instead of the chooser.
    using Responder = std::function<void(MultiImagePicker* picker)>;
    static void setResponder(Responder responder);
    static MultiImagePicker* current();

private:
    void refreshChooser();
    MultiImagePickerDelegate* delegate_ = nullptr;
    int maximum_ = 9;
    bool keepsOrder_ = true;
    bool originals_ = false;
    QString folder_;
    QStringList files_;
    QList<int> selected_;
    QPointer<QWidget> chooser_;
    bool presented_ = false;
};

}  // namespace ui
