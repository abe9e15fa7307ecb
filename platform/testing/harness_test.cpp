// The shared Qt test main pins zone and locale; screens and date helpers
// rely on both, so a machine's own settings must not leak into tests.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

TEST(TestHarness, PinsShanghaiTimeAndChineseLocale) {
    EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
    const QDateTime t = QDateTime::fromSecsSinceEpoch(0);
    EXPECT_EQ(t.offsetFromUtc(), 8 * 3600);
    EXPECT_EQ(t.toString(QStringLiteral("yyyy-MM-dd HH:mm")), QStringLiteral("1970-01-01 08:00"));
}
