#include "pavo/ui/Switch.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

namespace {

// The colour at a point of the switch as drawn.
QColor pixelAt(ui::Switch& s, QPoint at) {
    return s.grab().toImage().pixelColor(at);
}

TEST(SwitchTest, TapsFlipAndReportButSetOnDoesNotReport) {
    ui::Switch s;
    s.resize(s.sizeHint());
    QSignalSpy changed(&s, &ui::Switch::valueChanged);
    int actions = 0;
    s.setValueChangedAction([&] { ++actions; });
    EXPECT_FALSE(s.isOn());

    QTest::mouseClick(&s, Qt::LeftButton);
    EXPECT_TRUE(s.isOn());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed.at(0).at(0).toBool());
    EXPECT_EQ(actions, 1);

    s.setOn(false);  // the program's change: no report
    s.setOn(false);
    EXPECT_FALSE(s.isOn());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(actions, 1);

    s.tap();
    EXPECT_TRUE(s.isOn());
    EXPECT_EQ(actions, 2);
    QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(2, 2));  // anywhere on the control
    EXPECT_FALSE(s.isOn());
    ASSERT_EQ(changed.size(), 3);
    EXPECT_FALSE(changed.at(2).at(0).toBool());

    s.setEnabled(false);
    s.tap();
    QTest::mouseClick(&s, Qt::LeftButton);
    EXPECT_FALSE(s.isOn());
    EXPECT_EQ(changed.size(), 3);
}

TEST(SwitchTest, TheKnobSitsRightOnTheTintWhenOnAndLeftOnWhiteWhenOff) {
    ui::Switch s;
    s.resize(s.sizeHint());
    const QColor tint(10, 200, 60);
    s.setOnTintColor(tint);
    // Points on the track beside the knob: left of centre and right of centre.
    const QPoint left(10, 15), right(40, 15);

    s.setOn(true);
    EXPECT_EQ(pixelAt(s, left), tint);      // track shows through left of the knob
    EXPECT_EQ(pixelAt(s, right), Qt::white);  // the knob on the right

    s.setOn(false);
    EXPECT_EQ(pixelAt(s, left), Qt::white);  // the knob on the left
    const QColor offTrack = pixelAt(s, right);
    EXPECT_NE(offTrack, tint);
    EXPECT_GT(offTrack.lightness(), 200);  // a light track
}

}  // namespace
