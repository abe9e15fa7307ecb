// The text view's placeholder follows the text, however it changes, and the
// editing state where asked to.
#include "pavo/ui/TextView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QSignalSpy>

namespace {

// Builds a focus-in or focus-out event and delivers it to the view with sendEvent, so the view's
// focus handling runs without showing a window or moving real keyboard focus.
void focus(ui::TextView& view, bool in) {
    QFocusEvent event(in ? QEvent::FocusIn : QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(&view, &event);
}

TEST(TextViewTest, ThePlaceholderShowsExactlyOverAnEmptyText) {
    ui::TextView view;
    view.resize(300, 120);
    QLabel* label = view.placeholderLabel();
    EXPECT_TRUE(label->isHidden()) << "no placeholder text, nothing to show";
    view.setPlaceholder("记录宝宝成长的点滴...");
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), "记录宝宝成长的点滴...");
    // The label must span most of the 300-pixel view, not just the width of its own text.
    EXPECT_GT(label->width(), 250);

    // Set by code, with no focus change at all.
    view.setPlainText("今天会自己吃饭了");
    EXPECT_TRUE(label->isHidden());
    view.clear();
    EXPECT_FALSE(label->isHidden());
    // A single space counts as text: the placeholder hides for any non-empty content, not only for
    // visible characters.
    view.insertPlainText(" ");
    EXPECT_TRUE(label->isHidden());
    // Setting a null string behaves like clear(), so the placeholder shows again.
    view.setPlainText(QString());
    EXPECT_FALSE(label->isHidden());

    // By default editing an empty text keeps the placeholder.
    focus(view, true);
    // Focus-in alone starts editing; with the default setting the placeholder stays over the empty
    // text.
    EXPECT_TRUE(view.isEditing());
    EXPECT_FALSE(label->isHidden());
    focus(view, false);
    EXPECT_FALSE(view.isEditing());
}

TEST(TextViewTest, APlaceholderThatHidesWhileEditingComesBackOnlyOverAnEmptyText) {
    ui::TextView view;
    view.setPlaceholder("请输入您的意见和建议");
    view.setHidesPlaceholderWhileEditing(true);
    QSignalSpy began(&view, &ui::TextView::editingBegan);
    QSignalSpy ended(&view, &ui::TextView::editingEnded);
    QLabel* label = view.placeholderLabel();
    EXPECT_FALSE(label->isHidden());
    focus(view, true);
    EXPECT_EQ(began.size(), 1);
    EXPECT_TRUE(label->isHidden());
    // Text that is set and then cleared while editing leaves the label hidden until focus leaves.
    view.setPlainText("x");
    view.clear();
    EXPECT_TRUE(label->isHidden()) << "still editing";
    focus(view, false);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_FALSE(label->isHidden());
    view.setPlainText("建议");
    focus(view, true);
    focus(view, false);
    // A full editing round over non-empty text leaves the placeholder hidden.
    EXPECT_TRUE(label->isHidden());
}

}  // namespace
