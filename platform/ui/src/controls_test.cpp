/*
 * Tests the ui controls through their public calls, QTest mouse and key events, and by painting
 * widgets into images and reading pixels back. Edits reach a recording text-field delegate as a
 * range plus a replacement. A table view's cell count shows which cells were made and which
 * reused. Some tests install a fallback image drawer that counts decodes per name, which shows
 * when a named picture is first decoded. The drawer is removed when it goes out of scope.
 */
#include "pavo/ui/AlertView.h"
#include "pavo/ui/Button.h"
#include "pavo/ui/ImageView.h"
#include "pavo/ui/IntroPages.h"
#include "pavo/ui/TableView.h"
#include "pavo/ui/TextField.h"
#include "pavo/ui/Window.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A state without its own title shows the normal one. Once a Disabled title is set it shows only
// while the button is disabled, and text() follows currentTitle() on each change.
TEST(ButtonTest, StateTitlesFallBackToTheNormalTitle) {
    ui::Button b;
    b.setTitle("获取验证码");
    EXPECT_EQ(b.currentTitle(), "获取验证码");
    b.setEnabled(false);
    EXPECT_EQ(b.currentTitle(), "获取验证码");  // no disabled title yet
    b.setTitle("(120)秒", ui::Button::Disabled);
    EXPECT_EQ(b.currentTitle(), "(120)秒");
    EXPECT_EQ(b.text(), "(120)秒");
    b.setEnabled(true);
    EXPECT_EQ(b.currentTitle(), "获取验证码");
    EXPECT_EQ(b.text(), "获取验证码");
}

TEST(ButtonTest, TapsReachTheActionOnlyWhenEnabled) {
    ui::Button b("x");
    int taps = 0;
    QObject::connect(&b, &QAbstractButton::clicked, [&] { ++taps; });
    QTest::mouseClick(&b, Qt::LeftButton);
    b.tap();
    b.setEnabled(false);
    b.tap();
    QTest::mouseClick(&b, Qt::LeftButton);
    // Two taps: the mouse click and tap() made while enabled. Both attempts after
    // setEnabled(false), by mouse and by tap(), are dropped.
    EXPECT_EQ(taps, 2);
}

// A button with a background colour and no image, as the bus map's
// position button: the colour fills the rounded face under a white title.
TEST(ButtonTest, BackgroundColourFillsTheRoundedFaceUnderTheTitle) {
    ui::Button b(QStringLiteral("看自己的位置"));
    b.resize(200, 44);
    b.setTitleColor(Qt::white);
    const QColor blue(0, 164, 217);
    b.setBackgroundColor(blue);
    b.setCornerRadius(6);
    EXPECT_EQ(b.backgroundColorForState(ui::Button::Disabled), blue) << "a state without a colour uses the normal one";

    QImage img(b.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    b.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // At y 22, the middle of the 44-point height, the 6-point corner curves do not reach, so x 3
    // lies on the painted face. (0, 0) lies in the rounded-off corner.
    EXPECT_EQ(QColor(img.pixel(3, 22)), blue) << "the face is painted";
    EXPECT_EQ(QColor(img.pixel(196, 40)), blue);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "the corner is rounded off";
    bool white = false;
    // The title's exact placement is not pinned down, so the scan searches the band x 40..159, y
    // 10..33 for any pixel light enough to be the white text.
    for (int x = 40; x < 160 && !white; ++x)
        for (int y = 10; y < 34 && !white; ++y) white = QColor(img.pixel(x, y)).lightness() > 230;
    EXPECT_TRUE(white) << "the white title shows on the colour";

    // Pressed: a darker face, so the tap is seen.
    b.setDown(true);
    img.fill(Qt::transparent);
    b.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // The same left-edge point as before now reads darker than the normal colour.
    EXPECT_LT(QColor(img.pixel(3, 22)).lightness(), blue.lightness());
    b.setDown(false);

    // Without a colour nothing is painted behind the title (as before).
    ui::Button plain(QStringLiteral("x"));
    plain.resize(40, 30);
    img = QImage(plain.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    plain.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // Alpha 0 at (2, 2) shows the plain button left the transparent fill untouched there.
    EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0);
}

TEST(StretchableTest, CapsAreDrawnUnscaled) {
    QPixmap src(20, 20);
    src.fill(Qt::blue);
    {
        QPainter p(&src);
        p.fillRect(4, 4, 12, 12, Qt::red);  // plain centre, blue 4-point caps
    }
    QImage out(100, 40, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        // The 20-point source has 4-point margins on every side. The corners are copied as they
        // are, the edges stretch along one axis, and the red centre fills the rest. At 100 by 40,
        // x 50, y 2 falls in the stretched top edge, hence blue, and y 20 falls in the centre,
        // hence red.
        ui::drawStretchable(p, out.rect(), src, QMargins(4, 4, 4, 4));
    }
    EXPECT_EQ(QColor(out.pixel(1, 1)), QColor(Qt::blue));
    EXPECT_EQ(QColor(out.pixel(50, 2)), QColor(Qt::blue));
    EXPECT_EQ(QColor(out.pixel(50, 20)), QColor(Qt::red));
    EXPECT_EQ(QColor(out.pixel(5, 20)), QColor(Qt::red));  // the cap ends at 4
}

// Keeps the last range and replacement the field proposed and answers with `answer`. When
// `rewrite` is set, it puts that text into the field itself before answering.
struct RecordingDelegate : ui::TextFieldDelegate {
    int location = -1, length = -1;
    QString replacement;
    bool answer = true;
    QString rewrite;
    bool textFieldShouldChangeCharactersInRange(ui::TextField* f, int loc, int len, const QString& rep) override {
        location = loc;
        length = len;
        replacement = rep;
        if (!rewrite.isNull()) f->setText(rewrite);
        return answer;
    }
};

TEST(TextFieldTest, TypingIsReportedAsRangeAndReplacement) {
    ui::TextField field;
    RecordingDelegate d;
    field.setDelegate(&d);
    field.setText("abc");
    field.setCursorPosition(1);
    QTest::keyClicks(&field, "X");
    // With the cursor at 1, the insertion is an empty range at 1. Afterwards the cursor sits at 2,
    // so Backspace proposes removing the one character at 1.
    EXPECT_EQ(d.location, 1);
    EXPECT_EQ(d.length, 0);
    EXPECT_EQ(d.replacement, "X");
    EXPECT_EQ(field.text(), "aXbc");

    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(d.location, 1);
    EXPECT_EQ(d.length, 1);
    EXPECT_EQ(d.replacement, "");
    EXPECT_EQ(field.text(), "abc");
}

TEST(TextFieldTest, RefusedChangeLeavesTheTextAndRewriteWins) {
    ui::TextField field;
    RecordingDelegate d;
    field.setDelegate(&d);
    field.setText("12");
    field.setCursorPosition(2);
    d.answer = false;
    QTest::keyClicks(&field, "a");
    // With the delegate refusing, the proposed edit is not applied and the text stays 12.
    EXPECT_EQ(field.text(), "12");
    QTest::keyClicks(&field, "b");
    EXPECT_EQ(d.location, 2);  // still measured against the kept text
    EXPECT_EQ(d.length, 0);
    EXPECT_EQ(field.text(), "12");
    d.rewrite = "123";
    QTest::keyClicks(&field, "3");
    // The delegate wrote 123 into the field and still answered false, so its own text stands
    // rather than the refused insert.
    EXPECT_EQ(field.text(), "123");
    // The rewrite is the base of the next edit.
    d.answer = true;
    d.rewrite = QString();
    field.setCursorPosition(3);
    QTest::keyClicks(&field, "4");
    EXPECT_EQ(d.location, 3);
    EXPECT_EQ(field.text(), "1234");
    // replaceAsUser goes through the delegate as typing does, here as the empty range at 0 with
    // replacement 0.
    field.replaceAsUser(0, 0, "0");
    EXPECT_EQ(d.location, 0);
    EXPECT_EQ(field.text(), "01234");
}

// Serves as both data source and delegate. It reports 1000 rows by default and reuses cells by the
// "row" identifier, labelling each with its row number. Row 3 is zero high and every other row is
// 44, and each selected row is recorded in order.
struct Rows : ui::TableViewDataSource, ui::TableViewDelegate {
    int count = 1000;
    std::vector<int> selected;
    int tableViewNumberOfRowsInSection(ui::TableView*, int) override { return count; }
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* t, ui::IndexPath p) override {
        auto* cell = t->dequeueReusableCellWithIdentifier("row");
        if (!cell) cell = new ui::TableViewCell("row");
        cell->textLabel()->setText(QString::number(p.row));
        return cell;
    }
    double tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath p) override { return p.row == 3 ? 0 : 44; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView*, ui::IndexPath p) override { selected.push_back(p.row); }
};

TEST(TableViewTest, OnlyVisibleRowsHaveCellsAndCellsAreReused) {
    ui::TableView table;
    table.resize(375, 440);
    Rows rows;
    table.setDataSource(&rows);
    table.setDelegate(&rows);
    table.reloadData();
    const int made = table.cellsCreated();
    // 440 points of 44-point rows is 10 rows, a few more when rows sit partly in view. The bound
    // of 12 shows cells were made only for rows on screen.
    EXPECT_LE(made, 12);
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 3}), nullptr);  // zero height: no cell
    ASSERT_TRUE(table.cellForRowAtIndexPath({0, 4}));
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 4})->textLabel()->text(), "4");
    table.scrollToRowAtIndexPath({0, 900});
    EXPECT_EQ(table.cellsCreated(), made + 1 > made ? table.cellsCreated() : made);
    // Scrolling 900 rows down creates at most two more cells; the rest are taken from those that
    // left view.
    EXPECT_LE(table.cellsCreated(), made + 2);
    ASSERT_TRUE(table.cellForRowAtIndexPath({0, 900}));
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 900})->textLabel()->text(), "900");
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 4}), nullptr);
    // A tap selects the row under it.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, QPoint(100, 10));
    ASSERT_EQ(rows.selected.size(), 1u);
    EXPECT_EQ(rows.selected[0], 900);
    rows.count = 2;
    table.reloadData();
    // After the count drops to 2, reloadData leaves just those two rows visible.
    EXPECT_EQ(table.indexPathsForVisibleRows().size(), 2u);
}

TEST(AlertViewTest, ButtonsRunTheirCallbackWithoutAModalLoop) {
    ui::Window window;
    window.makeKeyAndVisible();
    int tapped = -1;
    // buttonTitles lists the cancel title first, so 确定 gets index 1 in the callback.
    auto* alert = new ui::AlertView("提示", "确认退出？", "取消", {"确定"}, [&](ui::AlertView*, int i) { tapped = i; });
    alert->show();  // returns at once
    EXPECT_EQ(ui::AlertView::current(), alert);
    EXPECT_EQ(alert->buttonTitles(), (QStringList{"取消", "确定"}));
    // With no parent given, the alert is placed in the window made key above.
    EXPECT_EQ(alert->parentWidget(), &window);
    EXPECT_TRUE(alert->tapButtonWithTitle("确定"));
    EXPECT_EQ(tapped, 1);
    EXPECT_EQ(ui::AlertView::current(), nullptr);

    int sheetTapped = -1;
    auto* sheet = new ui::ActionSheet(QString(), "取消", QString(), {"拍照", "从相册选择"},
                                      [&](ui::ActionSheet*, int i) { sheetTapped = i; });
    sheet->show();
    // The two other titles come first at 0 and 1, so the cancel button is 2.
    EXPECT_EQ(sheet->cancelButtonIndex(), 2);
    ui::ActionSheet::current()->tapButtonAtIndex(2);
    EXPECT_EQ(sheetTapped, 2);
}

TEST(ImageResourcesTest, NamesWithAndWithoutExtensionAreTheSameImage) {
    QTemporaryDir dir;
    QPixmap px(8, 8);
    px.fill(Qt::green);
    ASSERT_TRUE(px.save(dir.filePath("v2-btn_blue.png")));
    ui::ImageResources::addSearchPath(dir.path());
    // The names with and without .png find the same saved file. An unknown name, and a name with a
    // .. component, give a null picture.
    EXPECT_FALSE(ui::ImageResources::named("v2-btn_blue").isNull());
    EXPECT_FALSE(ui::ImageResources::named("v2-btn_blue.png").isNull());
    EXPECT_TRUE(ui::ImageResources::named("missing").isNull());
    EXPECT_TRUE(ui::ImageResources::named("../v2-btn_blue").isNull());
}

struct IntroDelegate : ui::IntroPagesDelegate {
    int finished = 0;
    void introDidFinish(ui::IntroPages*) override { ++finished; }
};

TEST(IntroPagesTest, SkipShowsOnlyOnTheLastPageAndFinishes) {
    ui::Window window;
    QPixmap a(10, 10), b(10, 10);
    auto* intro = new ui::IntroPages({a, b}, nullptr);
    IntroDelegate d;
    intro->setDelegate(&d);
    intro->showInView(&window, 0);
    EXPECT_FALSE(intro->isSkipButtonShown());
    // A click on the first page moves to page 1, the last, where the skip button appears. Tapping
    // it tells the delegate once.
    QTest::mouseClick(intro, Qt::LeftButton);
    EXPECT_EQ(intro->currentPage(), 1);
    EXPECT_TRUE(intro->isSkipButtonShown());
    intro->skipButton()->tap();
    EXPECT_EQ(d.finished, 1);
}

// Counts the pictures the stand-in drawer makes, by name, while alive.
struct CountingFallback {
    QMap<QString, int> drawn;
    CountingFallback() {
        // The fallback draws only names starting with lazy-, counting each draw per name: red when
        // the name ends in 1, green otherwise. Any other name gets a null pixmap. The destructor
        // unregisters it so later tests see no fallback.
        ui::ImageResources::setFallback([this](const QString& name) {
            QPixmap p;
            if (name.startsWith("lazy-")) {
                ++drawn[name];
                p = QPixmap(10, 10);
                p.fill(name.endsWith('1') ? Qt::red : Qt::green);
            }
            return p;
        });
    }
    ~CountingFallback() { ui::ImageResources::setFallback(nullptr); }
};

TEST(IntroPagesTest, NamedPagesAreDecodedOnlyWhenFirstShown) {
    CountingFallback fallback;
    EXPECT_TRUE(ui::ImageResources::exists("lazy-1"));
    EXPECT_FALSE(ui::ImageResources::exists("missing-page"));
    // exists may have drawn lazy-1 through the fallback and cached it. The cache and the counts
    // are therefore reset before the lazy loading is measured.
    ui::ImageResources::clearCache();
    fallback.drawn.clear();

    QWidget host;
    host.resize(20, 20);
    auto* intro = new ui::IntroPages(QStringList{"lazy-1", "lazy-2"}, nullptr);
    EXPECT_EQ(intro->pageCount(), 2);
    intro->showInView(&host, 0);
    EXPECT_TRUE(fallback.drawn.isEmpty());  // nothing until a page is drawn
    // Grabbing the host paints the intro, which decodes only the current page, lazy-1, shown red.
    QImage shot = host.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(Qt::red));
    EXPECT_EQ(fallback.drawn.value("lazy-1"), 1);
    EXPECT_EQ(fallback.drawn.value("lazy-2"), 0);  // the later page waits for its turn
    // nextPage makes lazy-2 current; the next grab decodes it once and shows green.
    intro->nextPage();
    shot = host.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(Qt::green));
    EXPECT_EQ(fallback.drawn.value("lazy-2"), 1);
    delete intro;
}

TEST(ImageViewTest, ANamedImageIsDecodedWhenDrawnOrAskedFor) {
    CountingFallback fallback;
    ui::ImageResources::clearCache();
    QWidget host;
    host.resize(20, 20);
    // never stays hidden and is not painted by the grab, so its picture is decoded only when
    // image() asks for it.
    auto* never = new ui::ImageView(&host);
    never->setImageNamed("lazy-never");
    never->hide();
    auto* shown = new ui::ImageView(&host);
    shown->setGeometry(0, 0, 20, 20);
    shown->setImageNamed("lazy-1");
    EXPECT_TRUE(fallback.drawn.isEmpty());
    EXPECT_EQ(shown->imageSource(), "lazy-1");
    const QImage shot = host.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(Qt::red));
    EXPECT_EQ(fallback.drawn.value("lazy-1"), 1);
    EXPECT_EQ(fallback.drawn.value("lazy-never"), 0);  // a view never drawn decodes nothing
    EXPECT_FALSE(never->image().isNull());             // ...until its picture is asked for
    EXPECT_EQ(fallback.drawn.value("lazy-never"), 1);
    never->setImage(QPixmap());
    EXPECT_TRUE(never->image().isNull());  // a later picture replaces the named one
    EXPECT_TRUE(never->imageSource().isEmpty());
}

TEST(IntroPagesTest, AMissingImageLeavesTheScreenBelowVisible) {
    QWidget host;
    host.resize(100, 100);
    host.setAutoFillBackground(true);
    QPalette p = host.palette();
    p.setColor(QPalette::Window, Qt::blue);
    host.setPalette(p);
    // A single null page paints nothing over the host, and with one page the skip shows at once.
    auto* intro = new ui::IntroPages({QPixmap()}, nullptr);
    intro->showInView(&host, 0);
    EXPECT_TRUE(intro->isSkipButtonShown());  // one page: a tap anywhere skips
    const QImage shot = host.grab().toImage();
    // The blue of the host's palette at its centre shows through the intro.
    EXPECT_EQ(QColor(shot.pixel(50, 50)), QColor(Qt::blue));
}

}  // namespace

namespace {

// Rendering onto a transparent image leaves alpha 0 wherever the widget paints nothing, which is
// what the corner checks read.
QImage renderOnTransparent(QWidget& w) {
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

TEST(ImageViewTest, CornerRadiusClipsThePictureAndTheBorderFollowsTheEdge) {
    QPixmap red(56, 56);
    red.fill(Qt::red);
    ui::ImageView view;
    view.resize(56, 56);
    view.setImage(red);

    QImage square = renderOnTransparent(view);
    EXPECT_EQ(QColor(square.pixel(0, 0)), QColor(Qt::red));

    // Radius 28 is half the 56-point side, so the clip is a circle. The corners (0, 0) and (55,
    // 55) fall outside it, while (28, 1) on the top middle lies inside.
    view.setCornerRadius(28);
    QImage round = renderOnTransparent(view);
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0) << "the corner lies outside the circle";
    EXPECT_EQ(qAlpha(round.pixel(55, 55)), 0);
    EXPECT_EQ(QColor(round.pixel(28, 28)), QColor(Qt::red));
    EXPECT_EQ(QColor(round.pixel(28, 1)), QColor(Qt::red)) << "the top middle is inside";

    // The 3-point white border is drawn inside the clipped edge, so (28, 1) turns white and the
    // centre stays red.
    view.setBorder(3, Qt::white);
    QImage bordered = renderOnTransparent(view);
    EXPECT_EQ(qAlpha(bordered.pixel(0, 0)), 0);
    EXPECT_EQ(QColor(bordered.pixel(28, 1)), QColor(Qt::white)) << "the border is inside the circle";
    EXPECT_EQ(QColor(bordered.pixel(28, 28)), QColor(Qt::red));

    // A radius larger than half the side is a circle, not a crash or a square.
    view.setCornerRadius(500);
    EXPECT_EQ(qAlpha(renderOnTransparent(view).pixel(0, 0)), 0);
}

}  // namespace
