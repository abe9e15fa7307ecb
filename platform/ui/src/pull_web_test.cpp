/*
 * Exercises the pull-to-refresh table, the web view's loading rules, the image view's load options
 * and the spaced label. PullFixture shows a 375x400 table fed by Rows, which serves 30 numbered
 * cells and counts refresh and load-more triggers; drag() sends a press, one held-button move and
 * a release on the viewport. WebFixture and ImageOptionsFixture point ImageView's static network
 * at a CannedNetwork, which records each asked URL and serves only bodies inserted into it. Both
 * fixtures reset that static pointer in their destructors, so later tests never reach a destroyed
 * network object.
 */
#include "pavo/ui/RefreshTableView.h"
#include "pavo/ui/SpacedLabel.h"
#include "pavo/ui/ImageView.h"
#include "pavo/ui/WebView.h"
#include "pavo/ui/testing/CannedNetwork.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

namespace {

using ui::testing::CannedNetwork;

class Rows : public ui::TableViewDataSource, public ui::PullTableViewDelegate {
public:
    int rows = 30;
    int refreshes = 0;
    int loads = 0;
    int tableViewNumberOfRowsInSection(ui::TableView*, int) override { return rows; }
    // Reuses a cell queued under identifier "c" when the table has one, else makes a new one;
    // every cell shows its row number as text.
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* t, ui::IndexPath p) override {
        auto* c = t->dequeueReusableCellWithIdentifier("c");
        if (!c) c = new ui::TableViewCell("c");
        c->textLabel()->setText(QString::number(p.row));
        return c;
    }
    void pullTableViewDidTriggerRefresh(ui::PullTableView*) override { ++refreshes; }
    void pullTableViewDidTriggerLoadMore(ui::PullTableView*) override { ++loads; }
};

struct PullFixture : ::testing::Test {
    Rows rows;
    ui::PullTableView table;
    PullFixture() {
        table.resize(375, 400);
        table.setDataSource(&rows);
        table.setPullDelegate(&rows);
        table.reloadData();
        table.show();
    }
    void drag(int fromY, int toY) {
        QWidget* vp = table.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(100, fromY));
        // The move reports no triggering button but carries Qt::LeftButton in its held-buttons
        // mask, as a real drag does; one move between press and release is enough for the table to
        // see a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(100, toY), vp->mapToGlobal(QPointF(100, toY)), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(100, toY));
    }
};

TEST_F(PullFixture, PullingDownAtTheTopRefreshesOnceUntilEnded) {
    // A pull of kTriggerDistance - 10 falls short and triggers nothing, while kTriggerDistance + 5
    // passes the threshold and triggers exactly one refresh.
    drag(50, 50 + ui::PullTableView::kTriggerDistance - 10);  // not far enough
    EXPECT_EQ(rows.refreshes, 0);
    drag(50, 50 + ui::PullTableView::kTriggerDistance + 5);
    EXPECT_EQ(rows.refreshes, 1);
    EXPECT_TRUE(table.pullTableIsRefreshing());
    EXPECT_EQ(table.refreshStateText(), "正在刷新...");
    drag(50, 200);
    EXPECT_EQ(rows.refreshes, 1);  // already refreshing
    // Load-more is refused while a refresh is running; once setPullTableIsRefreshing(false) clears
    // the flag, triggerRefresh succeeds again and the count reaches 2.
    EXPECT_FALSE(table.triggerLoadMore());
    table.setPullTableIsRefreshing(false);
    EXPECT_TRUE(table.triggerRefresh());
    EXPECT_EQ(rows.refreshes, 2);
}

TEST_F(PullFixture, PushingUpAtTheEndLoadsMore) {
    // Pushing up while at the top only scrolls; after the offset is set to the content height, the
    // same drag triggers a single load-more, and clearing the loading flag restores the idle
    // load-more text.
    drag(300, 100);  // at the top: scrolling, not loading
    EXPECT_EQ(rows.loads, 0);
    table.setContentOffset(table.contentHeight());
    drag(300, 100);
    EXPECT_EQ(rows.loads, 1);
    EXPECT_TRUE(table.pullTableIsLoadingMore());
    EXPECT_EQ(table.loadMoreStateText(), "正在加载...");
    table.setPullTableIsLoadingMore(false);
    EXPECT_EQ(table.loadMoreStateText(), "上拉加载更多");
}

TEST_F(PullFixture, ADragSelectsNoRowButATapDoes) {
    struct Sel : ui::TableViewDelegate {
        int selected = -1;
        void tableViewDidSelectRowAtIndexPath(ui::TableView*, ui::IndexPath p) override { selected = p.row; }
    } sel;
    table.setDelegate(&sel);
    table.reloadData();
    // A drag from y 10 to y 200 must not select any row; the click at y 50 is expected to land in
    // the second row, index 1.
    drag(10, 200);
    EXPECT_EQ(sel.selected, -1);
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, QPoint(100, 50));
    EXPECT_EQ(sel.selected, 1);
}

TEST_F(PullFixture, WheelPastTheTopRefreshes) {
    QWheelEvent up(QPointF(10, 10), table.viewport()->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton,
                   {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(table.viewport(), &up);
    // One 120-unit wheel step upward at the top does not yet trigger a refresh; the second
    // identical step does.
    EXPECT_EQ(rows.refreshes, 0);
    QCoreApplication::sendEvent(table.viewport(), &up);
    EXPECT_EQ(rows.refreshes, 1);
}

// Encodes a solid red w x h image as PNG bytes for canned bodies; the size lets a test tell one
// served image from another, as the 8x8 and 16x16 cases do.
QByteArray png(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

struct WebFixture : ::testing::Test {
    CannedNetwork net;
    ui::WebView web;
    WebFixture() {
        ui::ImageView::setNetwork(&net);
        web.resize(375, 600);
    }
    ~WebFixture() override { ui::ImageView::setNetwork(nullptr); }
};

TEST_F(WebFixture, LoadsOnlyThePageAndItsHttpImages) {
    net.bodies.insert(QUrl("https://img.example/a.png"), png(40, 30));
    QSignalSpy loaded(&web, &ui::WebView::imageLoaded);
    // Stylesheet and script sources are not fetched, and only the https image is requested; the
    // file and qrc images are not, and the file address is listed as refused.
    web.loadHTMLString(
        "<html><head><link rel='stylesheet' href='https://x.example/s.css'>"
        "<script src='https://x.example/evil.js'>alert(1)</script></head><body>"
        "<p>hello</p><img src='https://img.example/a.png'/><img src='file:///etc/passwd'/>"
        "<img src='qrc:/secret.png'/></body></html>");
    EXPECT_TRUE(web.toPlainText().contains("hello"));
    EXPECT_EQ(web.requestedImageURLs(), QStringList{"https://img.example/a.png"});
    EXPECT_TRUE(web.refusedURLs().contains("file:///etc/passwd"));
    // The image arrives through the network asynchronously, so the test waits up to two seconds
    // for imageLoaded before checking that the pixmap became a document image resource.
    ASSERT_TRUE(loaded.wait(2000));
    EXPECT_EQ(net.asked, QList<QUrl>{QUrl("https://img.example/a.png")});
    EXPECT_EQ(web.pendingImageLoads(), 0);
    EXPECT_FALSE(web.document()->resource(QTextDocument::ImageResource, QUrl("https://img.example/a.png")).isNull());
}

TEST_F(WebFixture, ALinkOpensNothing) {
    web.loadHTMLString("<a href='https://x.example/'>go</a>");
    QSignalSpy links(&web, &ui::WebView::linkActivated);
    web.show();
    QTextCursor at(web.document());
    at.setPosition(1);
    const QRect r = web.cursorRect(at);
    // Clicks in the cursor rectangle at position 1, inside the link text; linkActivated fires
    // once, yet the source stays empty and nothing is asked of the network.
    QTest::mouseClick(web.viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(links.size(), 1);
    EXPECT_TRUE(web.source().isEmpty());
    EXPECT_TRUE(web.toPlainText().contains("go"));
    EXPECT_TRUE(net.asked.isEmpty());
}

TEST_F(WebFixture, ANewPageDropsTheOldLoads) {
    // The canned network has no body for this address, so the load stays pending until the next
    // page drops it and empties the requested list.
    web.loadHTMLString("<img src='https://img.example/missing.png'/>");
    EXPECT_EQ(web.pendingImageLoads(), 1);
    web.loadHTMLString("<p>plain</p>");
    EXPECT_EQ(web.pendingImageLoads(), 0);
    EXPECT_TRUE(web.requestedImageURLs().isEmpty());
}

// Image views: failed addresses, priority and revalidation.
struct ImageOptionsFixture : ::testing::Test {
    CannedNetwork net;
    QList<QNetworkRequest::Priority> priorities;
    ImageOptionsFixture() {
        ui::ImageView::setNetwork(&net);
        // The failed-address list is static and outlives every view, so it is cleared both before
        // and after each test to keep results independent.
        ui::ImageView::clearFailedUrls();
    }
    ~ImageOptionsFixture() override {
        ui::ImageView::setNetwork(nullptr);
        ui::ImageView::clearFailedUrls();
    }
    // Reports whether this call reached the network by comparing the asked count before and after;
    // the zero wait and two event passes let queued reply and finish events run before the check.
    bool load(ui::ImageView& view, const QUrl& url, ui::ImageView::Options options) {
        const int before = static_cast<int>(net.asked.size());
        view.setImageWithURL(url, QPixmap(), options);
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return net.asked.size() > before;
    }
};

TEST_F(ImageOptionsFixture, FailedAddressesAreAskedAgainOnlyWithRetryFailed) {
    ui::ImageView view;
    const QUrl missing("https://img.example/missing.png");
    // With no body the first load fails and the address is remembered, so a plain load asks
    // nothing while RetryFailed asks again. Once a body exists the retried load succeeds and the
    // address stops counting as failed, so a second view gets the image with no request.
    EXPECT_TRUE(load(view, missing, {}));
    EXPECT_FALSE(load(view, missing, {})) << "a failed address is remembered";
    EXPECT_TRUE(load(view, missing, ui::ImageView::RetryFailed));
    // Once it loads it is no longer a failed address.
    net.bodies.insert(missing, png(8, 8));
    EXPECT_TRUE(load(view, missing, ui::ImageView::RetryFailed));
    EXPECT_FALSE(view.image().isNull());
    ui::ImageView other;
    EXPECT_FALSE(load(other, missing, {})) << "served from memory";
    EXPECT_FALSE(other.image().isNull());
}

TEST_F(ImageOptionsFixture, RefreshCachedAsksTheNetworkAgain) {
    const QUrl url("https://img.example/portrait.png");
    net.bodies.insert(url, png(8, 8));
    ui::ImageView view;
    EXPECT_TRUE(load(view, url, {}));
    // A cached image is served without a request even with LowPriority; adding RefreshCached goes
    // back to the network and picks up the 16x16 replacement.
    EXPECT_FALSE(load(view, url, ui::ImageView::LowPriority));
    net.bodies.insert(url, png(16, 16));
    EXPECT_TRUE(load(view, url, ui::ImageView::RefreshCached | ui::ImageView::LowPriority));
    EXPECT_EQ(view.image().width(), 16);
}

TEST(SpacedLabel, LinesAreSetApartAndTheTextStaysPlain) {
    ui::SpacedLabel plain, spaced;
    spaced.setLineSpacing(8);
    for (auto* l : {&plain, &spaced}) l->setText(QStringLiteral("小明\r\n3岁2个月\r\n小一班"));
    EXPECT_EQ(spaced.text(), QStringLiteral("小明\r\n3岁2个月\r\n小一班"));
    // Three lines with two gaps of 8: with a font height of 17 the content height is 3*17 + 2*8 =
    // 67, while text() still returns the string with its \r\n separators unchanged.
    const int lineHeight = QFontMetrics(spaced.font()).height();
    EXPECT_EQ(spaced.sizeHint().height() - spaced.contentsMargins().top() - spaced.contentsMargins().bottom(),
              3 * lineHeight + 2 * 8);
    spaced.resize(spaced.sizeHint());
    QImage image(spaced.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    spaced.render(&image);  // paints without a crash and draws something
    bool inked = false;
    // Stops at the first pixel with nonzero alpha, which is enough to show that painting drew
    // something.
    for (int y = 0; y < image.height() && !inked; ++y)
        for (int x = 0; x < image.width() && !inked; ++x) inked = qAlpha(image.pixel(x, y)) != 0;
    EXPECT_TRUE(inked);
}

}  // namespace
