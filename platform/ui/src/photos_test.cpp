/*
 * Tests the multi-image picker, the editable grid and the photo browser, using solid-colour
 * pictures whose first pixel shows which one came back. The picker reads a folder of files and
 * keeps picks in selection order or folder order. On finish it hands them to its delegate as maps,
 * and a static responder can answer in place of the user. The grid asks its data source for cells
 * and reuses them on reload. It reports taps, empty-space taps and delete requests to its action
 * delegate, and a long press timed on the virtual clock starts editing. The browser pages through
 * a list of photos, clamps its index and closes on a tap.
 */
#include "pavo/ui/EditableImageGrid.h"
#include "pavo/ui/ImageView.h"
#include "pavo/ui/MultiImagePicker.h"
#include "pavo/ui/PhotoBrowser.h"

#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A library folder of small pictures, each a solid colour, named so the
// folder's order is a, b, c, ...
class LibraryFolder {
public:
    explicit LibraryFolder(int count) {
        for (int i = 0; i < count; ++i) {
            // Widths grow by one per file, so no two pictures have the same size.
            QImage image(40 + i, 30, QImage::Format_RGB32);
            image.fill(colour(i));
            // 'a' + i gives a.png, b.png and so on, so folder order matches index order.
            image.save(dir.filePath(QStringLiteral("%1.png").arg(QChar('a' + i))));
        }
    }
    // Hues step by 37 degrees and repeat only after 360 files. Going through rgb() gives an RGB
    // colour, so it compares equal to one read back from a pixel.
    static QColor colour(int i) { return QColor(QColor::fromHsv((i * 37) % 360, 255, 255).rgb()); }
    QString path() const { return dir.path(); }
    QTemporaryDir dir;
};

struct PickerRecorder : ui::MultiImagePickerDelegate {
    QList<QVariantMap> picked;
    int finishes = 0;
    int cancels = 0;
    void multiImagePickerDidFinishPickingMediaWithInfo(ui::MultiImagePicker*, const QList<QVariantMap>& info) override {
        picked = info;
        ++finishes;
    }
    void multiImagePickerDidCancel(ui::MultiImagePicker*) override { ++cancels; }
    QList<QColor> colours() const {
        QList<QColor> out;
        for (const auto& item : picked)
            out << QColor(item.value("UIImagePickerControllerOriginalImage").value<QImage>().pixel(0, 0));
        return out;
    }
};

TEST(MultiImagePickerTest, DeliversThePhotosInTheOrderTheyWerePicked) {
    LibraryFolder library(5);
    QWidget window;
    window.resize(375, 667);
    window.show();
    ui::MultiImagePicker picker;
    PickerRecorder recorder;
    picker.setDelegate(&recorder);
    picker.setLibraryFolder(library.path());
    picker.present(&window);
    EXPECT_EQ(ui::MultiImagePicker::current(), &picker);
    EXPECT_EQ(picker.libraryFiles().size(), 5);
    EXPECT_TRUE(picker.selectItemAtIndex(3));
    EXPECT_TRUE(picker.selectItemAtIndex(0));
    EXPECT_TRUE(picker.selectItemAtIndex(4));
    EXPECT_TRUE(picker.selectItemAtIndex(0));  // picked again: unpicked
    EXPECT_TRUE(picker.selectItemAtIndex(1));
    // Index 0 was picked and then unpicked, leaving the picks in the order 3, 4, 1.
    EXPECT_EQ(picker.selectedIndexes(), (QList<int>{3, 4, 1}));
    picker.finish();
    EXPECT_EQ(recorder.finishes, 1);
    ASSERT_EQ(recorder.picked.size(), 3);
    EXPECT_EQ(recorder.colours(), (QList<QColor>{LibraryFolder::colour(3), LibraryFolder::colour(4), LibraryFolder::colour(1)}));
    EXPECT_EQ(recorder.picked[0].value("UIImagePickerControllerMediaType").toString(), "public.image");
    // The first pick, index 3, is d.png.
    EXPECT_TRUE(recorder.picked[0].value("UIImagePickerControllerReferenceURL").toUrl().toLocalFile().endsWith("d.png"));
    picker.dismiss();
    EXPECT_FALSE(picker.isPresented());
    EXPECT_FALSE(ui::MultiImagePicker::current());
}

TEST(MultiImagePickerTest, SelectionStopsAtTheMaximumAndLibraryOrderIsKeptWhenAsked) {
    LibraryFolder library(4);
    ui::MultiImagePicker picker;
    PickerRecorder recorder;
    picker.setDelegate(&recorder);
    picker.setLibraryFolder(library.path());
    picker.setMaximumNumberOfSelection(2);
    picker.setKeepsSelectionOrder(false);
    picker.present(nullptr);
    EXPECT_TRUE(picker.selectItemAtIndex(2));
    EXPECT_TRUE(picker.selectItemAtIndex(1));
    EXPECT_FALSE(picker.selectItemAtIndex(0));  // a third one is refused
    EXPECT_FALSE(picker.selectItemAtIndex(9));  // not in the library
    picker.finish();
    // With selection order off, the picks come back in folder order, 1 then 2, though 2 was picked
    // first.
    EXPECT_EQ(recorder.colours(), (QList<QColor>{LibraryFolder::colour(1), LibraryFolder::colour(2)}));

    picker.setMaximumNumberOfSelection(0);  // at least one can always be picked
    EXPECT_EQ(picker.maximumNumberOfSelection(), 1);
}

TEST(MultiImagePickerTest, AnUnreadableFileIsDeliveredWithoutAnImageAndCancelTellsTheDelegate) {
    LibraryFolder library(2);
    {
        // c.jpg sorts after a.png and b.png, so it is index 2.
        QFile broken(library.dir.filePath("c.jpg"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
    }
    ui::MultiImagePicker picker;
    PickerRecorder recorder;
    picker.setDelegate(&recorder);
    picker.setLibraryFolder(library.path());
    picker.present(nullptr);
    ASSERT_TRUE(picker.selectItemAtIndex(2));
    ASSERT_TRUE(picker.selectItemAtIndex(0));
    picker.finish();
    ASSERT_EQ(recorder.picked.size(), 2);
    // The first pick, the unreadable file, still arrives as a map but has no image entry.
    EXPECT_FALSE(recorder.picked[0].contains("UIImagePickerControllerOriginalImage"));
    EXPECT_TRUE(recorder.picked[1].contains("UIImagePickerControllerOriginalImage"));
    picker.cancel();
    EXPECT_EQ(recorder.cancels, 1);
}

TEST(MultiImagePickerTest, BigPhotosComeScreenSizedUnlessOriginalsAreAsked) {
    QTemporaryDir dir;
    QImage big(3000, 1000, QImage::Format_RGB32);
    big.fill(Qt::green);
    ASSERT_TRUE(big.save(dir.filePath("big.png")));
    for (bool originals : {false, true}) {
        ui::MultiImagePicker picker;
        PickerRecorder recorder;
        picker.setDelegate(&recorder);
        picker.setLibraryFolder(dir.path());
        picker.setReturnsOriginalImage(originals);
        picker.present(nullptr);
        ASSERT_TRUE(picker.selectItemAtIndex(0));
        picker.finish();
        const QImage image = recorder.picked.value(0).value("UIImagePickerControllerOriginalImage").value<QImage>();
        // A 3000 by 1000 picture comes back with width kScreenImageSide and height 426. With
        // originals asked for, its size is unchanged.
        EXPECT_EQ(image.size(), originals ? QSize(3000, 1000) : QSize(ui::MultiImagePicker::kScreenImageSide, 426))
            << originals;
    }
}

TEST(MultiImagePickerTest, AResponderAnswersInsteadOfTheChooser) {
    LibraryFolder library(3);
    // The test expects this responder to have run inside present, picking the third file and
    // finishing.
    ui::MultiImagePicker::setResponder([](ui::MultiImagePicker* picker) {
        picker->selectItemAtIndex(2);
        picker->finish();
    });
    ui::MultiImagePicker picker;
    PickerRecorder recorder;
    picker.setDelegate(&recorder);
    picker.setLibraryFolder(library.path());
    picker.present(nullptr);
    // The responder is static, so it is cleared before any other picker is presented.
    ui::MultiImagePicker::setResponder({});
    EXPECT_EQ(recorder.colours(), QList<QColor>{LibraryFolder::colour(2)});
}

// The editor's use of the grid: 80-point items, a badge, a delete on ask.
class Photos : public ui::EditableImageGridDataSource, public ui::EditableImageGridActionDelegate {
public:
    QStringList items;
    QList<int> tapped;
    QList<int> deleteAsked;
    int emptyTaps = 0;
    int made = 0;
    int numberOfItemsInGrid(ui::EditableImageGrid*) override { return items.size(); }
    // Takes a spare cell from the grid first, and builds a new one, counted in made, only when
    // none is free.
    ui::EditableImageGridCell* gridCellForItemAtIndex(ui::EditableImageGrid* grid, int index) override {
        ui::EditableImageGridCell* cell = grid->dequeueReusableCell();
        if (!cell) {
            ++made;
            cell = new ui::EditableImageGridCell;
            cell->setDeleteButtonIcon("close_x.png");
            // Puts the delete badge 15 points left of and above the cell's corner.
            cell->setDeleteButtonOffset(QPoint(-15, -15));
            auto* content = new QLabel;
            content->setObjectName("content");
            cell->setContentView(content);
        }
        // The text is set on reused cells too, so a reloaded cell shows its new item.
        static_cast<QLabel*>(cell->contentView())->setText(items.at(index));
        return cell;
    }
    void gridDidTapAtIndex(ui::EditableImageGrid*, int index) override { tapped << index; }
    void gridDidTapOnEmptySpace(ui::EditableImageGrid*) override { ++emptyTaps; }
    void gridProcessDeleteRequestForItemAtIndex(ui::EditableImageGrid*, int index) override { deleteAsked << index; }
};

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        photos.items = {"p0", "p1", "p2", "p3", "p4"};
        // Frames sit at x = 10 + 90 * column and y = 10 + 90 * row. The third column ends at 270,
        // leaving no room for a fourth.
        grid.resize(300, 300);  // three 80-point items a row with 10-point gaps
        grid.setDataSource(&photos);
        grid.setActionDelegate(&photos);
        grid.show();
        grid.reloadData();
    }
    QString textAt(int index) { return static_cast<QLabel*>(grid.cellForItemAtIndex(index)->contentView())->text(); }
    void tapAt(QPoint at) {
        QTest::mousePress(&grid, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&grid, Qt::LeftButton, {}, at);
    }
    void longPressAt(QPoint at) {
        QTest::mousePress(&grid, Qt::LeftButton, {}, at);
        // Holding for half a unit on the virtual clock makes the press a long one.
        clock->advance(0.5);
        QTest::mouseRelease(&grid, Qt::LeftButton, {}, at);
    }
    // Declared before the grid, so the grid is destroyed first and the clock outlives it.
    pavo::ScopedVirtualClock clock;
    Photos photos;
    ui::EditableImageGrid grid;
};

TEST_F(GridTest, LaysItemsOutInRowsAndTellsWhichWasTapped) {
    ASSERT_EQ(grid.numberOfItems(), 5);
    EXPECT_EQ(grid.frameForItemAtIndex(0), QRect(10, 10, 80, 80));
    EXPECT_EQ(grid.frameForItemAtIndex(2), QRect(190, 10, 80, 80));
    EXPECT_EQ(grid.frameForItemAtIndex(3), QRect(10, 100, 80, 80));
    EXPECT_EQ(grid.cellForItemAtIndex(4)->geometry(), grid.frameForItemAtIndex(4));
    EXPECT_EQ(textAt(4), "p4");
    // (110, 40) falls in column 1 of row 0, which is index 1; (50, 140) falls in column 0 of row
    // 1, which is index 3.
    tapAt(QPoint(110, 40));
    tapAt(QPoint(50, 140));
    EXPECT_EQ(photos.tapped, (QList<int>{1, 3}));
    tapAt(QPoint(95, 40));  // the gap between two photos
    // (250, 250) would be row 2, column 2, index 8, which is past the five items.
    tapAt(QPoint(250, 250));
    EXPECT_EQ(photos.emptyTaps, 2);
    EXPECT_EQ(photos.tapped.size(), 2);
}

TEST_F(GridTest, ALongPressShowsTheBadgesAndABadgeTapAsksToDelete) {
    QWidget* badge = grid.cellForItemAtIndex(1)->deleteButton();
    ASSERT_TRUE(badge);
    EXPECT_FALSE(badge->isVisible());
    longPressAt(QPoint(40, 40));
    EXPECT_TRUE(grid.isEditing());
    EXPECT_TRUE(badge->isVisible());
    // Cell 1 starts at (100, 10), so the -15 offset puts its badge at (85, -5).
    EXPECT_EQ(badge->pos(), QPoint(100 - 15, 10 - 15));
    EXPECT_TRUE(photos.tapped.isEmpty());  // the long press is not a tap

    tapAt(badge->geometry().center());
    EXPECT_EQ(photos.deleteAsked, QList<int>{1});
    EXPECT_EQ(grid.numberOfItems(), 5);  // the delegate decides

    photos.items.removeAt(1);
    // The data source is changed first, so the cells the grid lays out afterwards match the new
    // items.
    grid.removeItemAtIndex(1, true);
    EXPECT_EQ(grid.numberOfItems(), 4);
    EXPECT_EQ(textAt(1), "p2");
    // Cells after the removed one are renumbered.
    EXPECT_EQ(grid.cellForItemAtIndex(1)->index(), 1);
    EXPECT_EQ(grid.cellForItemAtIndex(1)->geometry(), QRect(100, 10, 80, 80));  // the gap closed
    tapAt(QPoint(110, 40));
    // A tap where item 1 was now hits p2, reported as index 1.
    EXPECT_EQ(photos.tapped, QList<int>{1});

    grid.setEditing(false, true);
    EXPECT_FALSE(grid.cellForItemAtIndex(0)->deleteButton()->isVisible());
}

TEST_F(GridTest, ATapOnEmptySpaceLeavesEditModeUnlessTurnedOff) {
    longPressAt(QPoint(40, 40));
    ASSERT_TRUE(grid.isEditing());
    grid.setDisableEditOnEmptySpaceTap(false);
    tapAt(QPoint(250, 250));
    // With the switch off, a tap on empty space keeps edit mode.
    EXPECT_TRUE(grid.isEditing());
    grid.setDisableEditOnEmptySpaceTap(true);
    tapAt(QPoint(250, 250));
    EXPECT_FALSE(grid.isEditing());

    grid.setEnableEditOnLongPress(false);
    longPressAt(QPoint(40, 40));
    // With long-press editing off, the same press leaves the grid out of edit mode.
    EXPECT_FALSE(grid.isEditing());
}

TEST_F(GridTest, AReloadReusesCellsAndShowsTheNewOrder) {
    const int madeBefore = photos.made;
    photos.items = {"n0", "n1"};
    grid.reloadData();
    // No new cells were built: the two items are served from the cells made earlier.
    EXPECT_EQ(photos.made, madeBefore);
    ASSERT_EQ(grid.numberOfItems(), 2);
    EXPECT_EQ(textAt(0), "n0");
    EXPECT_EQ(textAt(1), "n1");
    // (200, 40) is column 2, index 2, which no longer exists.
    EXPECT_EQ(grid.indexAtPoint(QPoint(200, 40)), -1);
    photos.items.clear();
    grid.reloadData();
    EXPECT_EQ(grid.numberOfItems(), 0);
}

QList<ui::BrowserPhoto> colourPhotos(int count) {
    QList<ui::BrowserPhoto> photos;
    for (int i = 0; i < count; ++i) {
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(LibraryFolder::colour(i));
        // Each photo carries only an image.
        photos << ui::BrowserPhoto{image, {}, nullptr};
    }
    return photos;
}

QColor pageColour(ui::PhotoBrowser& browser, int index) {
    // The first pixel of the page's image tells its colour, and so which photo it is.
    return QColor(static_cast<ui::ImageView*>(browser.pageAt(index))->image().toImage().pixel(0, 0));
}

TEST(PhotoBrowserTest, OpensAtTheGivenPhotoAndPages) {
    QWidget window;
    window.resize(375, 667);
    window.show();
    auto* browser = new ui::PhotoBrowser(colourPhotos(7), 2);
    browser->show(&window);
    EXPECT_EQ(ui::PhotoBrowser::current(), browser);
    // The browser fills the window it is shown on.
    EXPECT_EQ(browser->geometry(), window.rect());
    EXPECT_EQ(browser->currentIndex(), 2);
    // The index text is one-based: index 2 of 7 reads "3 / 7".
    EXPECT_EQ(browser->indexText(), "3 / 7");
    EXPECT_EQ(browser->findChild<QLabel*>("indexLabel")->text(), "3 / 7");
    EXPECT_EQ(pageColour(*browser, 2), LibraryFolder::colour(2));
    EXPECT_TRUE(browser->showNextPhoto());
    EXPECT_EQ(browser->indexText(), "4 / 7");
    // A swipe to the left pages on, to the right back.
    QTest::mousePress(browser, Qt::LeftButton, {}, QPoint(300, 300));
    // A 200-point drag to the left moves from index 3 to 4; the drag back returns to 3.
    QTest::mouseRelease(browser, Qt::LeftButton, {}, QPoint(100, 300));
    EXPECT_EQ(browser->currentIndex(), 4);
    QTest::mousePress(browser, Qt::LeftButton, {}, QPoint(100, 300));
    QTest::mouseRelease(browser, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_EQ(browser->currentIndex(), 3);
    QTest::keyClick(browser, Qt::Key_Right);
    EXPECT_EQ(browser->currentIndex(), 4);
    EXPECT_EQ(pageColour(*browser, 4), LibraryFolder::colour(4));
    browser->dismiss();
    // Runs deferred deletions now, while the window still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(PhotoBrowserTest, StaysWithinItsPhotos) {
    ui::PhotoBrowser browser(colourPhotos(3), 9);
    // A starting index of 9 with three photos is clamped to the last one, 2.
    EXPECT_EQ(browser.currentIndex(), 2);
    EXPECT_FALSE(browser.showNextPhoto());
    browser.setCurrentIndex(-4);
    EXPECT_EQ(browser.currentIndex(), 0);
    EXPECT_FALSE(browser.showPreviousPhoto());
    EXPECT_EQ(browser.indexText(), "1 / 3");
    ui::PhotoBrowser empty({}, 0);
    EXPECT_EQ(empty.count(), 0);
    // With no photos the index text is empty rather than a count.
    EXPECT_EQ(empty.indexText(), "");
    EXPECT_FALSE(empty.showNextPhoto());
}

TEST(PhotoBrowserTest, ALongPressCallsTheHookAndATapClosesOnce) {
    pavo::ScopedVirtualClock clock;
    QWidget window;
    window.resize(375, 667);
    window.show();
    auto* browser = new ui::PhotoBrowser(colourPhotos(3), 1);
    QList<int> pressed;
    int dismissed = 0;
    browser->setLongPressHandler([&](int index) { pressed << index; });
    browser->setDismissHandler([&] { ++dismissed; });
    browser->show(&window);
    QTest::mousePress(browser, Qt::LeftButton, {}, QPoint(180, 300));
    // The press is held for half a unit before release, which makes it a long press on the shown
    // photo, index 1.
    clock->advance(0.5);
    QTest::mouseRelease(browser, Qt::LeftButton, {}, QPoint(180, 300));
    EXPECT_EQ(pressed, QList<int>{1});
    EXPECT_EQ(dismissed, 0);  // a long press does not close
    QTest::mouseClick(browser, Qt::LeftButton, {}, QPoint(180, 300));
    EXPECT_EQ(dismissed, 1);
    // Closing on a tap also clears current.
    EXPECT_FALSE(ui::PhotoBrowser::current());
    browser->dismiss();
    // A second dismiss does not call the handler again.
    EXPECT_EQ(dismissed, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
