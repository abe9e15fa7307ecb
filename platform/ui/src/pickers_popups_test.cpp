/*
 * Drives the popup menu, the popup presenter and the image picker through their public calls and
 * checks what they report back. The menu and presenter tests show a widget, present the popup,
 * then select or click, and expect the static current() pointer to be null after dismissal. Each
 * picker test installs a Recorder as delegate and reads what it captured. One test replaces the
 * interactive step with a static responder, one advances a virtual clock so a deferred cancel can
 * fire, and one drives the QFileDialog the picker opens inside the window.
 */
#include "pavo/ui/ImagePicker.h"
#include "pavo/ui/PopupMenu.h"
#include "pavo/ui/PopupPresenter.h"

#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTemporaryDir>
#include <QFileDialog>
#include <QFile>

namespace {

// Selecting by title runs only that item's action and closes the menu, so current() goes back to
// null; a title that matches no item makes selectItemWithTitle return false.
TEST(PopupMenuTest, ItemsRunTheirActionsInOrder) {
    QWidget view;
    view.resize(300, 300);
    view.show();
    QStringList ran;
    ui::PopupMenu menu;
    menu.addItem("设置宝贝昵称", [&] { ran << "nick"; });
    menu.addItem("设置宝贝生日", [&] { ran << "birthday"; });
    menu.showInView(&view, QRect(0, 0, 300, 80));
    EXPECT_EQ(ui::PopupMenu::current(), &menu);
    EXPECT_EQ(menu.itemTitles(), (QStringList{"设置宝贝昵称", "设置宝贝生日"}));
    EXPECT_TRUE(menu.selectItemWithTitle("设置宝贝生日"));
    EXPECT_EQ(ran, QStringList{"birthday"});
    EXPECT_FALSE(ui::PopupMenu::current());
    EXPECT_FALSE(menu.selectItemWithTitle("x"));
}

TEST(PopupPresenterTest, ABackgroundTapDismissesOnceWithTheCallback) {
    QWidget window;
    window.resize(375, 667);
    window.show();
    auto content = std::make_shared<ui::ViewController>();
    auto* popup = new ui::PopupPresenter(&window, content);
    int dismissed = 0;
    popup->setDismissHandler([&] { ++dismissed; });
    popup->present();
    EXPECT_EQ(ui::PopupPresenter::current(), popup);
    EXPECT_TRUE(content->isVisible());
    // The content's own view counts as inside, while (2,2) on the presenter itself is background,
    // so only the second click calls the dismiss handler, and only once.
    QTest::mouseClick(content->view(), Qt::LeftButton);  // inside: stays
    EXPECT_EQ(dismissed, 0);
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(content->isVisible());
    EXPECT_FALSE(ui::PopupPresenter::current());
    // Runs pending deferred deletions before the window is destroyed, so any deleteLater scheduled
    // on dismissal of the heap-made presenter happens within the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Keeps the last info map delivered on finish and counts cancels, so each test can inspect the
// delegate calls after present() returns.
struct Recorder : ui::ImagePickerControllerDelegate {
    QVariantMap info;
    int cancels = 0;
    void imagePickerControllerDidFinishPickingMediaWithInfo(ui::ImagePickerController*, const QVariantMap& i) override {
        info = i;
    }
    void imagePickerControllerDidCancel(ui::ImagePickerController*) override { ++cancels; }
};

// The 40x20 image is blue with a red band at x 10 to 29; the centred square has side min(40,20)=20
// and starts at x=(40-20)/2=10, so the edited image is 20x20 and red at both (0,0) and (19,19).
TEST(ImagePickerTest, EditingGivesTheCentredSquare) {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::blue);
    for (int y = 0; y < 20; ++y)
        for (int x = 10; x < 30; ++x) img.setPixel(x, y, qRgb(255, 0, 0));
    Recorder r;
    ui::ImagePickerController picker;
    picker.setAllowsEditing(true);
    picker.setDelegate(&r);
    // present() hands the picker to the responder, which finishes at once with the image, so the
    // info map is filled when present() returns; the responder is static and is cleared right
    // after so later tests get the normal path.
    ui::ImagePickerController::setResponder([&](ui::ImagePickerController* p) { p->finishWithImage(img); });
    picker.present(nullptr);
    ui::ImagePickerController::setResponder({});
    const QImage edited = r.info.value("UIImagePickerControllerEditedImage").value<QImage>();
    ASSERT_EQ(edited.size(), QSize(20, 20));
    EXPECT_EQ(edited.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(edited.pixelColor(19, 19), QColor(Qt::red));
    EXPECT_EQ(r.info.value("UIImagePickerControllerMediaType").toString(), "public.image");
}

TEST(ImagePickerTest, NoCameraCancels) {
    pavo::ScopedVirtualClock clock;
    Recorder r;
    ui::ImagePickerController picker;
    picker.setSourceType(ui::ImagePickerController::SourceType::Camera);
    picker.setDelegate(&r);
    picker.present(nullptr);
    // The cancel for the camera source is not delivered inside present(); advancing the virtual
    // clock by zero runs the pending callback, bringing the count to 1.
    clock->advance(0);
    EXPECT_EQ(r.cancels, 1);
}

TEST(ImagePickerTest, AMovieChosenFromTheFilesComesAsItsUrl) {
    QTemporaryDir dir;
    const QString movie = dir.filePath("holiday.mp4");
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("movie");
    file.close();
    QWidget window;
    window.resize(375, 667);
    window.show();
    Recorder r;
    ui::ImagePickerController picker;
    // Asking only for movie types makes the picker open a QFileDialog under the window with a
    // single name filter that covers *.mp4.
    picker.setMediaTypes({"public.movie", "public.video"});
    picker.setVideoMaximumDuration(90);
    picker.setVideoQuality(ui::ImagePickerController::VideoQuality::Type640x480);
    picker.setDelegate(&r);
    picker.present(&window);
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->nameFilters().size(), 1);
    EXPECT_TRUE(dialog->nameFilters().value(0).contains("*.mp4"));
    dialog->selectFile(movie);
    // The delegate then gets the movie media type and the file's URL, and no original image entry.
    QMetaObject::invokeMethod(dialog, "accept");  // the Open button
    EXPECT_EQ(r.info.value("UIImagePickerControllerMediaType").toString(), "public.movie");
    EXPECT_EQ(r.info.value("UIImagePickerControllerMediaURL").toUrl(), QUrl::fromLocalFile(movie));
    EXPECT_FALSE(r.info.contains("UIImagePickerControllerOriginalImage"));
    picker.dismiss();
}

}  // namespace
