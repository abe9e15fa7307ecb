#include "ui/RefreshTableView.h"
#include "ui/ImageView.h"
#include "ui/WebView.h"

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

class Rows : public ui::TableViewDataSource, public ui::PullTableViewDelegate {
public:
    int rows = 30;
    int refreshes = 0;
    int loads = 0;
    int tableViewNumberOfRowsInSection(ui::TableView*, int) override { return rows; }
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
        QMouseEvent move(QEvent::MouseMove, QPointF(100, toY), vp->mapToGlobal(QPointF(100, toY)), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(100, toY));
    }
};

TEST_F(PullFixture, PullingDownAtTheTopRefreshesOnceUntilEnded) {
    drag(50, 50 + ui::PullTableView::kTriggerDistance - 10);  // not far enough
    EXPECT_EQ(rows.refreshes, 0);
    drag(50, 50 + ui::PullTableView::kTriggerDistance + 5);
    EXPECT_EQ(rows.refreshes, 1);
    EXPECT_TRUE(table.pullTableIsRefreshing());
    EXPECT_EQ(table.refreshStateText(), "正在刷新...");
    drag(50, 200);
    EXPECT_EQ(rows.refreshes, 1);  // already refreshing
    EXPECT_FALSE(table.triggerLoadMore());
    table.setPullTableIsRefreshing(false);
    EXPECT_TRUE(table.triggerRefresh());
    EXPECT_EQ(rows.refreshes, 2);
}

TEST_F(PullFixture, PushingUpAtTheEndLoadsMore) {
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
    drag(10, 200);
    EXPECT_EQ(sel.selected, -1);
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, QPoint(100, 50));
    EXPECT_EQ(sel.selected, 1);
}

TEST_F(PullFixture, WheelPastTheTopRefreshes) {
    QWheelEvent up(QPointF(10, 10), table.viewport()->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton,
                   {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(table.viewport(), &up);
    EXPECT_EQ(rows.refreshes, 0);
    QCoreApplication::sendEvent(table.viewport(), &up);
    EXPECT_EQ(rows.refreshes, 1);
}

// A network that answers every GET with the bytes given for its address.
class CannedReply : public QNetworkReply {
public:
    CannedReply(const QNetworkRequest& req, QByteArray body, QObject* parent) : QNetworkReply(parent), body_(std::move(body)) {
        setRequest(req);
        setUrl(req.url());
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly);
        if (body_.isNull()) setError(ContentNotFoundError, "missing");
        QTimer::singleShot(0, this, [this] {
            emit readyRead();
            setFinished(true);
            emit finished();
        });
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return body_.size() - pos_ + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = std::min<qint64>(max, body_.size() - pos_);
        memcpy(data, body_.constData() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    QByteArray body_;
    qint64 pos_ = 0;
};

class CannedNetwork : public QNetworkAccessManager {
public:
    QHash<QUrl, QByteArray> bodies;
    QList<QUrl> asked;

protected:
    QNetworkReply* createRequest(Operation, const QNetworkRequest& req, QIODevice*) override {
        asked << req.url();
        return new CannedReply(req, bodies.value(req.url()), this);
    }
};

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
    web.loadHTMLString(
        "<html><head><link rel='stylesheet' href='https://x.example/s.css'>"
        "<script src='https://x.example/evil.js'>alert(1)</script></head><body>"
        "<p>hello</p><img src='https://img.example/a.png'/><img src='file:///etc/passwd'/>"
        "<img src='qrc:/secret.png'/></body></html>");
    EXPECT_TRUE(web.toPlainText().contains("hello"));
    EXPECT_EQ(web.requestedImageURLs(), QStringList{"https://img.example/a.png"});
    EXPECT_TRUE(web.refusedURLs().contains("file:///etc/passwd"));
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
    QTest::mouseClick(web.viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(links.size(), 1);
    EXPECT_TRUE(web.source().isEmpty());
    EXPECT_TRUE(web.toPlainText().contains("go"));
    EXPECT_TRUE(net.asked.isEmpty());
}

TEST_F(WebFixture, ANewPageDropsTheOldLoads) {
    web.loadHTMLString("<img src='https://img.example/missing.png'/>");
    EXPECT_EQ(web.pendingImageLoads(), 1);
    web.loadHTMLString("<p>plain</p>");
    EXPECT_EQ(web.pendingImageLoads(), 0);
    EXPECT_TRUE(web.requestedImageURLs().isEmpty());
}

}  // namespace
