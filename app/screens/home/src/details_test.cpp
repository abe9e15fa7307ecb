/*
 * Tests the details page that renders a notice, an assignment or a card-swipe record as one HTML
 * page, and the page's receipt button. The helpers build records fixed at one timestamp. Each test
 * shows a fresh page through the fixture. Some tests call the HTML builders directly; others set a
 * record on the page and drive the fake HTTP client and clock. The receipt tests follow a notice's
 * status from none or querying, through sending, to read, and check the overlay and the right bar
 * button at each step.
 */
#include "testing/HomeTestFixture.h"

#include "pavo/home/CSPavoNewsDetailsViewController.h"

#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>

#include <pavo/ui/WebView.h>

namespace {

using hometest::HomeFixture;

// 2014-09-01 07:20:00 in Asia/Shanghai.
constexpr qint64 kSep1At0720Ms = 1409527200000LL;

// Decodes through the app's own interpreter, so the tests see the fields as the page would. The
// notice id is 11, which the receipt path later expects in its URL. newsJson is given no content,
// so the content is inserted into the JSON before decoding.
std::shared_ptr<CSPavoNewsInfo> news(qint64 classId, const QString& title, const QString& content,
                                     const QString& image, bool feedback = true) {
    auto json = hometest::newsJson(11, classId, title, kSep1At0720Ms, feedback, image);
    json.insert("content", content);
    return CSPavoInterpreter::decodeNewsInfo(json);
}

// The timestamp is in seconds: 1409527200000 / 1000.0 = 1409527200.0. With the default empty url
// the record has no picture.
std::shared_ptr<CSPavoCheckInOutLogInfo> swipe(qint64 type, const QString& parentName, const QString& url = {}) {
    auto r = std::make_shared<CSPavoCheckInOutLogInfo>();
    r->setNoticeType(type);
    r->setTimestamp(kSep1At0720Ms / 1000.0);
    r->setParentName(parentName);
    r->setRecordUrl(url);
    return r;
}

class DetailsTest : public HomeFixture {
protected:
    // The page is created by the fixture for each test object, so every TEST_F starts from a
    // freshly shown page.
    std::shared_ptr<CSPavoNewsDetailsViewController> page =
        show<CSPavoNewsDetailsViewController>("CSPavoNewsDetailsViewController");
    // Returns an empty string when there is no right button, so tests can compare titles without a
    // null check.
    QString rightTitle() {
        auto item = page->navigationItem().rightBarButtonItem();
        return item ? item->title() : QString();
    }
};

// The whole template is compared, so any change in spacing, tag order or image suffix fails here.
// The title and content carry markup and quotes to show that each is escaped. For example, &
// becomes &amp;, ' becomes &#39;, and the script tag comes out as text.
TEST_F(DetailsTest, NoticePageIsTheTemplateWithEscapedValues) {
    const QString html =
        page->htmlWithNewsInfo(*news(5, "<b>开学&通知</b>", "请带'水杯'<script>x()</script>", "https://img.example/n.jpg"));
    const QString expected =
        "<html>    <head>        <title>&lt;b&gt;开学&amp;通知&lt;/b&gt;</title>        <meta content='width=device-width, "
        "initial-scale=1.0, maximum-scale=1.0, user-scalable=0;' name='viewport' >    </head>    <body>        <div "
        "style='text-align:center;font-size:14pt;font-weight:bold'>&lt;b&gt;开学&amp;通知&lt;/b&gt;</div>        <div "
        "style='text-align:center;font-size:10pt;'>09月01日 07:20 阳光幼儿园大一班</div>        <p>        <div "
        "style='word-break:break-all;width:100%;font-size:12pt'>请带&#39;水杯&#39;&lt;script&gt;x()&lt;/script&gt;</div>  "
        "      <div><img src='https://img.example/n.jpg?imageView2/2/w/720/h/720' width='100%' /></div>    </body>    "
        "</html>";
    EXPECT_EQ(html, expected);
}

// Class 5 gets the class name after the school; classes 6 and 0 show the school alone. An <img>
// appears only when the image URL is non-empty.
TEST_F(DetailsTest, SchoolLineAndPictureByCase) {
    struct Case {
        qint64 classId;
        QString image;
        QString schoolLine;
        bool picture;
    };
    for (const Case& c : {Case{5, "", "09月01日 07:20 阳光幼儿园大一班</div>", false},
                          Case{6, "https://img.example/x.png", "09月01日 07:20 阳光幼儿园</div>", true},
                          Case{0, "", "09月01日 07:20 阳光幼儿园</div>", false}}) {
        const QString html = page->htmlWithNewsInfo(*news(c.classId, "t", "c", c.image));
        // The streamed classId names the failing case.
        EXPECT_TRUE(html.contains(c.schoolLine)) << c.classId;
        EXPECT_EQ(html.contains("<img"), c.picture) << c.classId;
    }
    // Names from the service are escaped too.
    engine()->loginInfo()->setSchoolName("A&B<幼>");
    engine()->currentRelationship()->child()->setClassName("'班'");
    // The expected text shows the escaped school and class names joined with no separator.
    EXPECT_TRUE(page->htmlWithNewsInfo(*news(5, "t", "c", "")).contains("07:20 A&amp;B&lt;幼&gt;&#39;班&#39;</div>"));
}

// Class 5 gives "来自:" followed by the school and class name, and class 9 gives the school only. An
// empty icon URL drops the image div, so the content div runs straight into </body>.
TEST_F(DetailsTest, AssignmentPageJoinsTheClassOnlyForTheChildsClass) {
    CSPavoAssignmentInfo a;
    a.setTitle("画画");
    a.setContent("画一幅<家>");
    a.setTimestamp(kSep1At0720Ms / 1000.0);
    a.setClassId(5);
    a.setIconUrl("https://img.example/a.jpg");
    QString html = page->htmlWithAssignmentInfo(a);
    EXPECT_TRUE(html.startsWith("<html>    <head>    <title>画画</title>    <meta content="));
    EXPECT_TRUE(html.contains("<div style='text-align:center;font-size:10pt;'>09月01日 07:20 来自:阳光幼儿园大一班</div>"));
    EXPECT_TRUE(html.contains("font-size:12pt'>画一幅&lt;家&gt;</div>    <div><img src='https://img.example/"
                              "a.jpg?imageView2/2/w/720/h/720' width='100%' /></div>    </body>    </html>"));
    // The same object is reused, so only the class line and the picture change between the two
    // renders.
    a.setClassId(9);
    a.setIconUrl("");
    html = page->htmlWithAssignmentInfo(a);
    EXPECT_TRUE(html.contains("07:20 来自:阳光幼儿园</div>"));
    EXPECT_TRUE(html.contains("font-size:12pt'>画一幅&lt;家&gt;</div>        </body>"));
}

// Every type shares the greeting and the head. Types 1 and 0 add the escaped parent name: 王&芳
// becomes 王&amp;芳. Types 10 and 12 share one text, and 11 and 13 share another. Any other type,
// here 5, echoes its number. Type 1 has two spaces before 由 and type 0 has one; the expected
// strings keep that difference.
TEST_F(DetailsTest, CardSwipeMessagesByType) {
    engine()->loginInfo()->setUsername("王<芳>");
    // The username set above becomes the greeting name, escaped.
    const QString greeting = "尊敬的<font color='black'>王&lt;芳&gt;</font>家长，您好:";
    const QString head = "【阳光幼儿园】幼儿园提醒您，您的宝宝 <font color='black'>小明</font> 已于 09月01日 07:20";
    struct Case {
        qint64 type;
        QString message;
    };
    for (const Case& c : {Case{1, head + "  由 <font color='black'>王&amp;芳</font> 刷卡入园。"},
                          Case{0, head + " 由 <font color='black'>王&amp;芳</font> 刷卡离园。"},
                          Case{10, head + " 刷卡坐上校车。"}, Case{12, head + " 刷卡坐上校车。"},
                          Case{11, head + " 刷卡离开校车。"}, Case{13, head + " 刷卡离开校车。"},
                          Case{5, head + " 刷卡(type=5)。"}}) {
        const QString html = page->htmlWithCheckInOutLogInfo(*swipe(c.type, "王&芳"));
        const QString expected =
            "<html>    <head>    <title>" + greeting +
            "</title>    <meta content='width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=0;' "
            "name='viewport' >    </head>    <body>    <div style='text-align:left;font-size:13pt;font-weight:bold'>" +
            greeting +
            "</div>    <p>    <div style='word-break:break-all;width:100%;font-size:13pt;font-weight:bold;text-indent:"
            "2em'>" +
            c.message +
            "</div>    <p>    <div style='text-align:right;font-size:13pt;font-weight:bold'>阳光幼儿园</div>    <p>    "
            "</body>    </html>";
        EXPECT_EQ(html, expected) << c.type;
    }
    // A record URL adds an image with the 720 size suffix after a <p>.
    EXPECT_TRUE(page->htmlWithCheckInOutLogInfo(*swipe(1, "p", "https://img.example/s.jpg"))
                    .contains("<p><div><img src='https://img.example/s.jpg?imageView2/2/w/720/h/720' width='100%' />"));
}

// Each %@ takes the next value in order, and the values are inserted as they are, never read as
// format: %@ and %%1 survive untouched. %% in the format becomes one %. A %@ with no value left
// becomes empty, so "%@-%@" with {"x"} gives "x-".
TEST_F(DetailsTest, FillFormatNeverReadsValuesAsFormat) {
    EXPECT_EQ(CSPavoNewsDetailsViewController::fillFormat("a%@b%@c%%d", {"%@", "%%1"}), "a%@b%%1c%d");
    EXPECT_EQ(CSPavoNewsDetailsViewController::fillFormat("%@-%@", {"x"}), "x-");
}

TEST_F(DetailsTest, SettingOneRecordClearsTheOthersAndReloadsThePage) {
    // Loads the view first so the web view exists before any record is set. Each setter then
    // clears the other kinds of record and reloads the page.
    page->view();
    page->setNewsInfo(news(5, "公告一", "c", ""));
    EXPECT_TRUE(page->webView()->toPlainText().contains("公告一"));
    page->setCheckInOutLogInfo(swipe(1, "p"));
    EXPECT_FALSE(page->newsInfo());
    EXPECT_TRUE(page->webView()->toPlainText().contains("刷卡入园"));
    CSPavoAssignmentInfo a;
    a.setTitle("作业一");
    page->setAssignmentInfo(std::make_shared<CSPavoAssignmentInfo>(a));
    EXPECT_FALSE(page->checkInOutLogInfo());
    EXPECT_TRUE(page->webView()->toPlainText().contains("作业一"));
    EXPECT_TRUE(page->webView()->refusedURLs().isEmpty());
}

// The receipt request uses the school id 93, the notice id 11 and the parent id p1. On success the
// status becomes read and the title changes. The overlay hides once the clock moves 0.3 s.
TEST_F(DetailsTest, ReceiptGoesFromSendingToReceipted) {
    auto n = news(5, "t", "c", "");
    n->setSessionContext(engine());
    page->setNewsInfo(n);
    EXPECT_EQ(rightTitle(), "发送回执");
    page->navigationItem().rightBarButtonItem()->trigger();
    EXPECT_EQ(n->status(), CSPavoNewsInfo::StatusSending);
    EXPECT_TRUE(overlay().shown);
    EXPECT_EQ(overlay().details, "发送回执中");
    EXPECT_EQ(overlay().mode, CSProgressOverlay::Mode::Indeterminate);
    // nth(..., 0) answers the first mark request sent.
    auto& mark = http->nth("reqMarkAsRead", 0);
    EXPECT_EQ(mark.path(), "/api/v2/kindergarten/93/news/11/reader");
    EXPECT_EQ(mark.body()["parent_id"].toString(), "p1");
    http->succeed(mark, QVariantMap{});
    EXPECT_EQ(n->status(), CSPavoNewsInfo::StatusRead);
    EXPECT_EQ(rightTitle(), "已回执");
    clock->advance(0.3);
    EXPECT_FALSE(overlay().shown);
}

// Both a transport failure and a successful reply that carries error_code must restore status none
// and the send button. The overlay switches to text mode and is gone 1.5 s later.
TEST_F(DetailsTest, AFailedOrRefusedReceiptSaysSoAndOffersTheButtonAgain) {
    struct Case {
        const char* name;
        bool refusedInBody;
    };
    for (const Case& c : {Case{"transport failure", false}, Case{"refusal in the body", true}}) {
        SCOPED_TRACE(c.name);
        // The page is shared by both iterations. setNewsInfo replaces the notice, and last() picks
        // this iteration's request.
        auto n = news(5, "t", "c", "");
        n->setSessionContext(engine());
        page->setNewsInfo(n);
        page->onMarkNews();
        auto& mark = http->last("reqMarkAsRead");
        if (c.refusedInBody)
            http->succeed(mark, QVariantMap{{"error_code", 40001}, {"error_msg", "no such notice"}});
        else
            http->fail(mark);
        EXPECT_EQ(n->status(), CSPavoNewsInfo::StatusNone);
        EXPECT_EQ(rightTitle(), "发送回执");
        // The waiting overlay gives way to a short failure text at once,
        // not after the 60 s time limit.
        EXPECT_TRUE(overlay().shown);
        EXPECT_EQ(overlay().mode, CSProgressOverlay::Mode::Text);
        EXPECT_EQ(overlay().details, "回执发送失败");
        clock->advance(1.5);
        EXPECT_FALSE(overlay().shown);
    }
}

// The page offers the receipt while the notice's status is still being
// asked. A "not receipted" answer that comes after the tap is no failure of
// the receipt on its way: the page keeps waiting for it.
TEST_F(DetailsTest, AReceiptSentWhileTheStatusIsAskedIsNotShownAsFailed) {
    // reloadStatus puts the notice into querying before the page sees it. The history, not only
    // the current details, is checked, so a failure text that was shown and then replaced would
    // still be caught.
    auto n = news(5, "t", "c", "");
    n->setSessionContext(engine());
    n->reloadStatus();
    ASSERT_EQ(n->status(), CSPavoNewsInfo::StatusQuerying);
    page->setNewsInfo(n);
    EXPECT_EQ(rightTitle(), "发送回执");
    page->navigationItem().rightBarButtonItem()->trigger();
    http->fail(http->last("reqQueryReadStatusOf"), 404, QStringLiteral("not receipted"));
    EXPECT_EQ(n->status(), CSPavoNewsInfo::StatusSending);
    EXPECT_FALSE(overlay().history.contains("回执发送失败"));
    EXPECT_EQ(overlay().details, "发送回执中");
    EXPECT_EQ(http->count("reqMarkAsRead"), 1u);
    http->succeed(http->last("reqMarkAsRead"), QVariantMap{});
    EXPECT_EQ(rightTitle(), "已回执");
    EXPECT_FALSE(overlay().history.contains("回执发送失败"));
}

// With feedback off there is no button, and a status change on that notice raises no sending
// overlay.
TEST_F(DetailsTest, ANoticeWithoutReceiptHasNoButton) {
    auto n = news(5, "t", "c", "", false);
    n->setSessionContext(engine());
    page->setNewsInfo(n);
    EXPECT_FALSE(page->navigationItem().rightBarButtonItem());
    n->setStatus(CSPavoNewsInfo::StatusSending);
    EXPECT_FALSE(overlay().history.contains("发送回执中"));
}

// The window, the nav and the page are released in that order. A later status change must raise
// nothing, which shows the page's observation ended with it.
TEST_F(DetailsTest, ThePageStopsObservingWhenReleased) {
    auto n = news(5, "t", "c", "");
    n->setSessionContext(engine());
    page->setNewsInfo(n);
    window->setRootViewController(nullptr);
    nav.reset();
    page.reset();
    n->setStatus(CSPavoNewsInfo::StatusSending);  // would reach a dead page
    EXPECT_FALSE(overlay().history.contains("发送回执中"));
}

// Removing the root controller ends the page view, and the report carries the title set just
// before.
TEST_F(DetailsTest, PageViewsAreReportedUnderTheTitle) {
    page->setTitle("刷卡信息");
    window->setRootViewController(nullptr);
    EXPECT_TRUE(apptest::calls().contains("page.end:刷卡信息"));
}

}  // namespace
