/*
 * Checks the tagged-text view, the segmented control and the child view controller helpers.
 * styles() builds a base style named _default, a centred title and a _bullet copy of the base with
 * its own bullet character. The RichTextView tests load these styles before setting tagged text,
 * then inspect the plain text, the style name at a position, the links and the fitted height.
 * Touches records every data map the view passes to its delegate when a link is touched.
 */
#include "pavo/ui/ChildViewControllers.h"
#include "pavo/ui/RichTextView.h"
#include "pavo/ui/SegmentedControl.h"

#include <gtest/gtest.h>

#include <QTextBlock>

namespace {

struct Touches : ui::RichTextViewDelegate {
    QList<QVariantMap> data;
    void coreTextViewReceivedTouchOnData(ui::RichTextView*, const QVariantMap& d) override { data << d; }
};

QList<ui::RichTextStyle> styles() {
    ui::RichTextStyle base;
    base.name = "_default";
    base.fontSize = 14;
    ui::RichTextStyle title;
    title.name = "title";
    title.fontSize = 24;
    title.alignment = ui::RichTextStyle::Center;
    ui::RichTextStyle bullet = ui::RichTextStyle::copyOf(base, "_bullet");
    bullet.bulletCharacter = "❧";
    return {base, title, bullet};
}

TEST(RichTextView, TagsBecomeStylesAndNeverMarkup) {
    ui::RichTextView v;
    v.setStyles(styles());
    v.setTaggedText("<title>关于</title>\n正文 <b>x</b> <unknown>y</unknown> &amp;\n<_bullet>一</_bullet>");
    const QString plain = v.toPlainText();
    // Known and unknown tags alike vanish from the plain text, &amp; stays as those literal
    // characters, and the _bullet block gains its bullet character and a space.
    EXPECT_EQ(plain, "关于\n正文 x y &amp;\n❧ 一");
    EXPECT_EQ(v.styleAt(0), "title");
    EXPECT_EQ(v.styleAt(plain.indexOf("正文")), "_default");
    // A tag with no matching style still names the style of its text, here "unknown".
    EXPECT_EQ(v.styleAt(plain.indexOf("y")), "unknown");
    EXPECT_EQ(v.document()->firstBlock().blockFormat().alignment(), Qt::AlignHCenter);
    // A stray closing tag and an unclosed tag do not break the text.
    v.setTaggedText("a</title>b<title>c");
    EXPECT_EQ(v.toPlainText(), "abc");
}

TEST(RichTextView, LinksAreTouchable) {
    ui::RichTextView v;
    Touches touches;
    v.setDelegate(&touches);
    v.setStyles(styles());
    // A link body of the form target|label shows the label and keeps the target; a body without a
    // bar serves as both target and shown text.
    v.setTaggedText("电话 <_link>tel:4008001234|400-800-1234</_link> 网站 <_link>https://a.example/</_link>");
    EXPECT_EQ(v.links(), (QStringList{"tel:4008001234", "https://a.example/"}));
    EXPECT_EQ(v.toPlainText(), "电话 400-800-1234 网站 https://a.example/");
    // touchLink reports to the delegate only for a known target; the unknown address returns false
    // and records nothing, leaving one touch.
    EXPECT_TRUE(v.touchLink("https://a.example/"));
    EXPECT_FALSE(v.touchLink("https://other.example/"));
    ASSERT_EQ(touches.data.size(), 1);
    EXPECT_EQ(touches.data.first().value("url").toString(), "https://a.example/");
}

TEST(RichTextView, FittedHeightGrowsWithTheText) {
    ui::RichTextView v;
    v.setStyles(styles());
    v.resize(200, 10);
    v.setTaggedText("短");
    const int one = v.fittedHeight();
    // 300 copies of one character in a 200-wide view must wrap to more than three times the height
    // of the single-character text.
    v.setTaggedText(QString(300, QChar(0x5b57)));
    EXPECT_GT(v.fittedHeight(), one * 3);
}

TEST(SegmentedControl, OnlyTapsReportChanges) {
    ui::SegmentedControl s({"活动", "商户"});
    int changes = 0;
    s.setValueChangedAction([&] { ++changes; });
    EXPECT_EQ(s.selectedSegmentIndex(), -1);
    // Setting the index in code changes the selection silently; only taps call the action, and a
    // tap on the current segment or on index 5, past the two segments, changes nothing.
    s.setSelectedSegmentIndex(0);
    EXPECT_EQ(changes, 0);
    s.tapSegment(1);
    s.tapSegment(1);  // no change
    s.tapSegment(5);  // no such segment
    EXPECT_EQ(s.selectedSegmentIndex(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(s.titleForSegmentAtIndex(1), "商户");
}

TEST(ChildViewControllers, ChildLivesInTheContainersView) {
    auto container = std::make_shared<ui::ViewController>();
    auto a = std::make_shared<ui::ViewController>();
    auto b = std::make_shared<ui::ViewController>();
    container->view()->resize(300, 400);
    container->view()->show();
    // Each added child gets the container as parent and its view fills the container's view;
    // resizing the container then resizes both children to 320x200.
    ui::addChildViewController(container.get(), a);
    ui::addChildViewController(container.get(), b);
    EXPECT_EQ(a->parentViewController(), container.get());
    EXPECT_EQ(a->view()->parentWidget(), container->view());
    EXPECT_EQ(a->view()->size(), QSize(300, 400));
    container->view()->resize(320, 200);  // children follow their container
    EXPECT_EQ(a->view()->size(), QSize(320, 200));
    EXPECT_EQ(b->view()->size(), QSize(320, 200));
    ui::bringChildToFront(a);
    // Bringing a to the front moves its view to the end of the container's child list, which is
    // the top of the stacking order among sibling widgets.
    EXPECT_EQ(container->view()->children().last(), a->view());
    // Removal clears both the parent controller pointer and the view's parent widget.
    ui::removeFromParentViewController(container.get(), b);
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_EQ(b->view()->parentWidget(), nullptr);
}

}  // namespace
