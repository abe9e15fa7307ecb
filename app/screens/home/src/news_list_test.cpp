/*
 * Drives the notice list screen through the home fixture, whose scripted `requests` and `http`
 * fakes hold each outgoing call until the test answers it with succeed or fail. Opening the screen
 * sends the list request at once. Answering it fills newsInfoList, the table cells, the module
 * timestamp in the preferences and the shared ObjectCache entry. The later tests cover a cached
 * second visit, refresh and load-more paging, a missing child, and failed or non-list replies.
 * They also cover the read-receipt button, whose state the list cell and the detail page both
 * show. clock->advance and settle() let timed overlay changes and deferred work run before the
 * checks.
 */
#include "testing/HomeTestFixture.h"

#include "pavo/home/CSPavoNewsDetailsViewController.h"
#include "pavo/home/CSPavoNewsViewController.h"

#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>

#include <pavo/ui/ObjectCache.h>

#include <QJsonValue>
#include <QTest>

namespace {

using hometest::HomeFixture;
using hometest::newsJson;

// Base notice time in milliseconds; notices sit a few seconds after it, and the preference stores
// seconds, hence every expected timestamp is divided by 1000.0.
constexpr qint64 kT0 = 1409527200000LL;  // 2014-09-01 07:20 local

// Three notices, ids 30, 29 and 28 with times falling in the same order; only the first passes
// true, which the rows table below expects to show a receipt button; only the second carries a
// picture URL, which becomes its thumbnail.
QVariantList firstPage() {
    return {newsJson(30, 5, "班级活动", kT0 + 3000, true), newsJson(29, 0, "园内通知", kT0 + 2000, false, "https://img.example/p.jpg"),
            newsJson(28, 5, "亲子手工", kT0 + 1000, false, "", {"作业"})};
}

class NewsListTest : public HomeFixture {
protected:
    // Showing the screen by its identifier sends the first list request immediately, so tests read
    // requests->last() straight after open().
    std::shared_ptr<CSPavoNewsViewController> open() {
        auto s = show<CSPavoNewsViewController>("CSPavoNewsViewController");
        s->setTitle("公告");
        return s;
    }
    // cellForRowAtIndexPath yields null for rows that are not laid out, so callers assert on the
    // pointer or scroll the row in first.
    CSPavoNewsTableViewCell* cell(const std::shared_ptr<CSPavoNewsViewController>& s, int row) {
        return static_cast<CSPavoNewsTableViewCell*>(s->tableview()->cellForRowAtIndexPath({0, row}));
    }
    CSPavoPreferences* prefs() { return engine()->preferences(); }
};

TEST_F(NewsListTest, FirstVisitAsksForThePageAndShowsBadgesAndReceiptButtons) {
    auto s = open();
    // A first visit sends exactly one request, and it carries no paging arguments: from, to and
    // most are all absent.
    ASSERT_EQ(requests->calls.size(), 1u);
    const auto& r = requests->last();
    EXPECT_EQ(r.name(), "reqGetNewsOfKindergarten");
    EXPECT_EQ(r.path(), "/api/v2/kindergarten/93/news");
    EXPECT_EQ(r.query("class_id"), "5");
    EXPECT_TRUE(r.query("from").isNull());
    EXPECT_TRUE(r.query("to").isNull());
    EXPECT_TRUE(r.query("most").isNull());
    EXPECT_TRUE(overlay().shown);
    EXPECT_EQ(overlay().details, "正在获取数据");

    // The overlay stays up until the clock moves on by 0.3 s after the reply.
    requests->succeed(requests->last(), firstPage());
    ASSERT_EQ(s->newsInfoList().size(), 3);
    clock->advance(0.3);
    EXPECT_FALSE(overlay().shown);

    struct Row {
        QString tag, tagImage, button;
        bool thumbnail;
    };
    // Expected tag text, tag background image, receipt button title and thumbnail per row; an
    // empty button title means the button must be hidden.
    const Row rows[] = {{"班级通知", "v2-btn_班级通知.png", "请回执", false},
                        {"园内公告", "v2-btn_blue_s.png", "", true},
                        {"亲子作业", "v2-btn_亲子作业.png", "", false}};
    for (int i = 0; i < 3; ++i) {
        auto* c = cell(s, i);
        ASSERT_TRUE(c) << i;
        EXPECT_EQ(c->labTag->text(), rows[i].tag) << i;
        EXPECT_EQ(c->imgTagBg->imageSource(), rows[i].tagImage) << i;
        EXPECT_EQ(c->btnMark->isVisibleTo(c), !rows[i].button.isEmpty()) << i;
        EXPECT_EQ(c->btnMark->currentTitle(), rows[i].button) << i;
        EXPECT_EQ(c->imgAttachment->isVisibleTo(c), rows[i].thumbnail) << i;
        // The icon width is 60 only when a thumbnail is shown, matching the 60×60 size asked of
        // the image service below.
        EXPECT_EQ(c->iconWidth(), rows[i].thumbnail ? 60 : 0) << i;
        EXPECT_EQ(c->labPublisher->text(), "09月01日 07:20 阳光幼儿园") << i;
    }
    // The thumbnail URL is the notice's picture URL with the imageView2 60×60 suffix appended.
    EXPECT_EQ(cell(s, 1)->imgAttachment->imageSource(), "https://img.example/p.jpg?imageView2/0/w/60/h/60");
    EXPECT_EQ(cell(s, 0)->imgMarkBg->imageSource(), "v2-btn_请回执.png");
    // The notice that asks for a receipt had its state asked about.
    EXPECT_EQ(http->count("reqQueryReadStatusOf"), 1u);

    // The module time under "c7" becomes the newest notice's time, kT0 + 3000 ms, stored in
    // seconds.
    EXPECT_DOUBLE_EQ(prefs()->timestampOfModule(CSPavoModuleNews, "c7"), (kT0 + 3000) / 1000.0);
    const QVariant cached = ui::ObjectCache::sharedCache().objectForKey("/api/v2/kindergarten/93/news/5");
    // The cache key is the request path followed by the class id 5, and the stored value equals
    // the raw reply.
    EXPECT_EQ(QJsonValue::fromVariant(cached), QJsonValue::fromVariant(firstPage()));  // as received
}

TEST_F(NewsListTest, ASecondVisitShowsTheCachedRowsAtOnceThenRefreshes) {
    {
        auto s = open();
        requests->succeed(requests->last(), firstPage());
    }
    auto s = open();
    // The cached rows appear before any reply, yet a second request still goes out and the loading
    // text is shown.
    ASSERT_EQ(s->newsInfoList().size(), 3);  // before any reply
    EXPECT_EQ(cell(s, 0)->labTitle->text(), "班级活动");
    EXPECT_EQ(requests->count("reqGetNewsOfKindergarten"), 2u);
    EXPECT_EQ(overlay().details, "正在获取数据");
    // The fresh reply replaces the cached rows rather than merging: one notice in, one row out.
    requests->succeed(requests->last("reqGetNewsOfKindergarten"), QVariantList{newsJson(31, 5, "新通知", kT0 + 9000)});
    ASSERT_EQ(s->newsInfoList().size(), 1);
    EXPECT_EQ(cell(s, 0)->labTitle->text(), "新通知");
}

TEST_F(NewsListTest, ModuleTimeIsRaisedOnlyByNewerNotices) {
    // The stored time (kT0 + 5000) is later than every notice on the first page (latest kT0 +
    // 3000), so that reply leaves it alone; the later reply at kT0 + 8000 raises it.
    prefs()->setTimestamp((kT0 + 5000) / 1000.0, CSPavoModuleNews, "c7");
    auto s = open();
    requests->succeed(requests->last(), firstPage());
    EXPECT_DOUBLE_EQ(prefs()->timestampOfModule(CSPavoModuleNews, "c7"), (kT0 + 5000) / 1000.0);
    s->reloadNewsList();
    requests->succeed(requests->last(), QVariantList{newsJson(40, 0, "x", kT0 + 8000)});
    EXPECT_DOUBLE_EQ(prefs()->timestampOfModule(CSPavoModuleNews, "c7"), (kT0 + 8000) / 1000.0);
}

TEST_F(NewsListTest, AnEmptyRefreshEmptiesTheListAndIsCached) {
    auto s = open();
    requests->succeed(requests->last(), firstPage());
    s->reloadNewsList();
    // An empty refresh clears the list, shows the no-notices text and is still written to the
    // cache.
    requests->succeed(requests->last(), QVariantList{});
    EXPECT_TRUE(s->newsInfoList().isEmpty());
    EXPECT_EQ(overlay().details, "没有公告信息");
    EXPECT_TRUE(ui::ObjectCache::sharedCache().hasCacheForKey("/api/v2/kindergarten/93/news/5"));
}

TEST_F(NewsListTest, LoadMoreAsksFromTheLastNoticeAndAppends) {
    auto s = open();
    requests->succeed(requests->last(), firstPage());
    // A notice already receipted on this device.
    auto receipted = CSPavoInterpreter::decodeNewsInfo(newsJson(27, 5, "旧", kT0, true));
    receipted->setSessionContext(engine());
    prefs()->markNews(receipted.get());

    // triggerLoadMore reports whether loading started; settle() lets the request go out.
    ASSERT_TRUE(s->tableview()->triggerLoadMore());
    settle();
    const auto r = requests->last();
    // Paging asks from 1 up to id 28, the last row's id, for at most 25 notices.
    EXPECT_EQ(r.query("from"), "1");
    EXPECT_EQ(r.query("to"), "28");
    EXPECT_EQ(r.query("most"), "25");
    requests->succeed(requests->last(), QVariantList{newsJson(27, 5, "旧", kT0, true), newsJson(26, 0, "更旧", kT0)});
    // Three rows plus the two loaded gives five, and the loading state has ended.
    ASSERT_EQ(s->newsInfoList().size(), 5);
    EXPECT_FALSE(s->tableview()->pullTableIsLoadingMore());
    s->tableview()->scrollToRowAtIndexPath({0, 3});
    ASSERT_TRUE(cell(s, 3));
    EXPECT_EQ(cell(s, 3)->btnMark->currentTitle(), "已回执");  // not "请回执"
    // Not cached.
    EXPECT_EQ(ui::ObjectCache::sharedCache().objectForKey("/api/v2/kindergarten/93/news/5").toList().size(), 3);

    s->tableview()->triggerLoadMore();
    settle();
    // An empty load-more keeps the five rows, says there are no more and ends loading.
    requests->succeed(requests->last(), QVariantList{});
    EXPECT_EQ(s->newsInfoList().size(), 5);
    EXPECT_EQ(overlay().details, "没有更多消息");
    EXPECT_FALSE(s->tableview()->pullTableIsLoadingMore());
}

TEST_F(NewsListTest, LoadMoreOnAnEmptyListRefreshesAndEndsLoading) {
    auto s = open();
    // After an empty first page there is no last notice to page from, so load-more sends a plain
    // request without from and still ends loading.
    requests->succeed(requests->last(), QVariantList{});
    s->tableview()->triggerLoadMore();
    settle();
    EXPECT_TRUE(requests->last().query("from").isNull());
    EXPECT_FALSE(s->tableview()->pullTableIsLoadingMore());
}

TEST_F(NewsListTest, WithoutAChildNothingIsSent) {
    // Without a child no request is sent at all; the message is shown as a text-only overlay.
    removeChild();
    auto s = open();
    EXPECT_TRUE(requests->calls.empty());
    EXPECT_EQ(overlay().details, "没有宝宝信息。");
    EXPECT_EQ(overlay().mode, CSProgressOverlay::Mode::Text);
}

TEST_F(NewsListTest, FailuresKeepTheListAndEndTheStates) {
    auto s = open();
    requests->succeed(requests->last(), firstPage());
    // A failed pull-to-refresh keeps the three rows, shows the network failure text and ends the
    // refreshing state.
    s->tableview()->triggerRefresh();
    settle();
    requests->fail(requests->last());
    EXPECT_EQ(s->newsInfoList().size(), 3);
    EXPECT_EQ(overlay().details, "网络连接失败");
    EXPECT_FALSE(s->tableview()->pullTableIsRefreshing());
    s->tableview()->triggerLoadMore();
    settle();
    // A reply that is a map rather than a list is treated as no page: the rows stay and loading
    // ends.
    requests->succeed(requests->last(), QVariantMap{{"error_code", 1}});  // not a list
    EXPECT_EQ(s->newsInfoList().size(), 3);
    EXPECT_FALSE(s->tableview()->pullTableIsLoadingMore());
}

TEST_F(NewsListTest, AReceiptFromTheListReachesAnOpenDetailPage) {
    auto s = open();
    requests->succeed(requests->last(), firstPage());
    // Failing the read-status query leaves the notice's state unknown, which the cell shows as
    // asking for a receipt.
    http->fail(http->nth("reqQueryReadStatusOf", 0));  // unknown: state 0
    auto* c = cell(s, 0);
    EXPECT_EQ(c->btnMark->currentTitle(), "请回执");

    // Open the notice, then send the receipt from the list's cell.
    QTest::mouseClick(s->tableview()->viewport(), Qt::LeftButton, {}, QPoint(150, 30));
    // The row tap pushes the detail page, titled by the notice's tag and holding the same news
    // object as the list.
    auto page = std::dynamic_pointer_cast<CSPavoNewsDetailsViewController>(top());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "班级通知");
    EXPECT_EQ(page->newsInfo(), s->newsInfoList().at(0));
    // The page's right bar button mirrors the same receipt state as the cell.
    EXPECT_EQ(page->navigationItem().rightBarButtonItem()->title(), "发送回执");

    // A tap sends reqMarkAsRead and moves both the button and the overlay to their sending texts.
    c->btnMark->tap();
    EXPECT_EQ(c->btnMark->currentTitle(), "发送中");
    EXPECT_EQ(overlay().details, "发送回执中");
    c->btnMark->tap();  // sending: nothing more goes out
    EXPECT_EQ(http->count("reqMarkAsRead"), 1u);
    // Success updates the cell's title and background and the open page's button, since both read
    // the shared news object.
    http->succeed(http->nth("reqMarkAsRead", 0), QVariantMap{});
    EXPECT_EQ(c->btnMark->currentTitle(), "已回执");
    EXPECT_EQ(c->imgMarkBg->imageSource(), "v2-btn_已回执.png");
    EXPECT_EQ(page->navigationItem().rightBarButtonItem()->title(), "已回执");
    // Once receipted, further taps send nothing.
    c->btnMark->tap();
    EXPECT_EQ(http->count("reqMarkAsRead"), 1u);
}

TEST_F(NewsListTest, AFailedReceiptFromThePageShowsInTheList) {
    auto s = open();
    requests->succeed(requests->last(), firstPage());
    http->fail(http->nth("reqQueryReadStatusOf", 0));
    // The receipt is started from the page, then the page is popped; the list cell shows the
    // sending state and falls back to asking for a receipt when the send fails.
    s->showNewsDetails(s->newsInfoList().at(0));
    auto page = std::dynamic_pointer_cast<CSPavoNewsDetailsViewController>(top());
    ASSERT_TRUE(page);
    page->onMarkNews();
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(cell(s, 0)->btnMark->currentTitle(), "发送中");
    http->fail(http->nth("reqMarkAsRead", 0));
    EXPECT_EQ(cell(s, 0)->btnMark->currentTitle(), "请回执");
}

TEST_F(NewsListTest, AReceiptFromTheListThatFailsOrIsRefusedSaysSo) {
    struct Case {
        const char* name;
        bool refusedInBody;
    };
    // A transport failure and a refusal carried in a successful body must end the same visible
    // way.
    for (const Case& c : {Case{"transport failure", false}, Case{"refusal in the body", true}}) {
        SCOPED_TRACE(c.name);
        auto s = open();
        requests->succeed(requests->last(), firstPage());
        // last() rather than nth(0), since each loop pass opens a new screen and sends a new
        // query.
        http->fail(http->last("reqQueryReadStatusOf"));  // unknown: state 0
        auto* cellOfNotice = cell(s, 0);
        ASSERT_EQ(cellOfNotice->btnMark->currentTitle(), "请回执");
        cellOfNotice->btnMark->tap();
        EXPECT_EQ(cellOfNotice->btnMark->currentTitle(), "发送中");
        auto& mark = http->last("reqMarkAsRead");
        if (c.refusedInBody)
            http->succeed(mark, QVariantMap{{"error_code", 40001}, {"error_msg", "no such notice"}});
        else
            http->fail(mark);
        // The button reverts, and a text overlay with the failure message shows for a while; 1.5 s
        // later it is hidden.
        EXPECT_EQ(cellOfNotice->btnMark->currentTitle(), "请回执");
        EXPECT_TRUE(overlay().shown);
        EXPECT_EQ(overlay().mode, CSProgressOverlay::Mode::Text);
        EXPECT_EQ(overlay().details, "回执发送失败");
        clock->advance(1.5);
        EXPECT_FALSE(overlay().shown);
    }
}

TEST_F(NewsListTest, AReceiptFromTheListThatGoesThroughSaysNothingOfFailure) {
    auto s = open();
    requests->succeed(requests->last(), firstPage());
    http->fail(http->nth("reqQueryReadStatusOf", 0));
    cell(s, 0)->btnMark->tap();
    http->succeed(http->nth("reqMarkAsRead", 0), QVariantMap{});
    EXPECT_EQ(cell(s, 0)->btnMark->currentTitle(), "已回执");
    // The overlay history records every text shown, so this checks the failure text never
    // appeared.
    EXPECT_FALSE(overlay().history.contains("回执发送失败"));
}

TEST_F(NewsListTest, ALateReplyAfterLeavingStillStoresTimeAndCache) {
    auto s = open();
    // The pending request is held by reference before the screen and everything holding it are
    // released.
    auto& pending = *requests->calls.back();
    window->setRootViewController(nullptr);
    nav.reset();
    s.reset();
    // The late reply still stores the module time and the cache entry with no screen alive.
    requests->succeed(pending, firstPage());
    EXPECT_DOUBLE_EQ(prefs()->timestampOfModule(CSPavoModuleNews, "c7"), (kT0 + 3000) / 1000.0);
    EXPECT_TRUE(ui::ObjectCache::sharedCache().hasCacheForKey("/api/v2/kindergarten/93/news/5"));
}

}  // namespace
