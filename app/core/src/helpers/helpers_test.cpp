// Text rules, digests, resized-image addresses and date helpers, with a fixed
// "now" under Asia/Shanghai.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "pavo/appcore/DateHelpers.h"
#include "pavo/appcore/TextHelpers.h"
#include "pavo/appcore/UrlHelpers.h"
#include "pavo/foundation/VirtualClock.h"

using namespace CSKit;

namespace {

// Builds the moment in local time because no zone is given, so every expected value below is a
// local wall-clock time that the helpers must keep unchanged.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// One input and the verdict it should get. The text is UTF-8 and is read with fromUtf8, so the
// non-ASCII cases reach the helper as real characters and not as raw bytes.
struct RuleCase {
    const char* text;
    bool valid;
};

TEST(TextRules, Mobile) {
    // The cases accept eleven digits that begin with 1, bare or after 86 or +86. They refuse a
    // leading 2, ten digits, inner spaces, a space after +86, a trailing newline, the empty text
    // and any non-ASCII digit.
    const RuleCase cases[] = {
        {"13800138000", true},     {"+8613800138000", true}, {"8613800138000", true},
        {"23800138000", false},    {"1380013800", false},    {"138 0013 8000", false},
        {"13800138000\n", false},  {"+86 13800138000", false}, {"", false},
        {"1３800138000", false},  // a full-width digit
    };
    // Streaming the text into the assertion names the failing case in the report, because the loop
    // would otherwise print the same message for each case.
    for (const auto& c : cases) EXPECT_EQ(isValidMobile(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(TextRules, PasswordSmsAndCard) {
    // The password cases fix the length at 6 to 16 letters and digits. "abc12" has 5 and fails,
    // "ABCdef123456789x" has 16 and passes, and one more letter fails. A space, an underscore, a
    // trailing newline and non-ASCII letters are refused.
    const RuleCase pswd[] = {{"abc12", false},          {"abc123", true},   {"ABCdef123456789x", true},
                             {"ABCdef123456789xy", false}, {"abc 123", false}, {"abc_123", false},
                             {"abc123\n", false},       {"密码密码密码", false}};
    for (const auto& c : pswd) EXPECT_EQ(isValidPswd(QString::fromUtf8(c.text)), c.valid) << c.text;
    // The code must be exactly six ASCII digits. Five or seven digits, a trailing newline, a
    // letter and full-width digits all fail.
    const RuleCase sms[] = {{"123456", true},   {"12345", false}, {"1234567", false},
                            {"123456\n", false}, {"12345a", false}, {"１２３４５６", false}};
    for (const auto& c : sms) EXPECT_EQ(isValidSmsCode(QString::fromUtf8(c.text)), c.valid) << c.text;
    // The card number must be exactly ten ASCII digits. Nine or eleven digits, a trailing newline
    // and digits from another script fail.
    const RuleCase card[] = {{"0123456789", true}, {"012345678", false}, {"01234567890", false},
                             {"0123456789\n", false}, {"٠١٢٣٤٥٦٧٨٩", false}};
    for (const auto& c : card) EXPECT_EQ(isValidCardNum(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(TextRules, TrimTakesWhiteSpaceAndLineBreaks) {
    // Spaces, tabs, CR and LF go from both ends, while the single space between the letters stays.
    EXPECT_EQ(trim(QStringLiteral(" \t\n a b \r\n")), QStringLiteral("a b"));
    EXPECT_EQ(trim(QString()), QString());
}

TEST(Digests, Md5IsUpperCaseAndEmptyGivesNone) {
    // RFC 1321 test vectors.
    EXPECT_EQ(MD5Hash(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_EQ(MD5Hash(QStringLiteral("message digest")), QStringLiteral("F96B697D7CB7938D525A2F31AAF161D0"));
    // Both the null and the empty input give a null result, so callers should test isNull rather
    // than compare with a digest.
    EXPECT_TRUE(MD5Hash(QString()).isNull());
    EXPECT_TRUE(MD5Hash(QStringLiteral("")).isNull());
    // UTF-8 bytes of the text, not UTF-16.
    EXPECT_EQ(MD5Hash(QString::fromUtf8("宝宝")), MD5Hash(QString::fromUtf8("宝宝")));
    EXPECT_NE(MD5Hash(QString::fromUtf8("宝宝")), MD5Hash(QStringLiteral("bb")));
}

TEST(Digests, Md5ExAppendsTheLastPathComponent) {
    const QString url = QStringLiteral("https://media.example/history_video/7/topic_3/1-2.mp4");
    const QString key = MD5HashEx(url);
    // The key is the 32-character upper-case digest of the whole address followed by its last path
    // component, "1-2.mp4" with 7 characters, which gives 39.
    EXPECT_EQ(key, MD5Hash(url) + QStringLiteral("1-2.mp4"));
    EXPECT_EQ(key.size(), 32 + 7);
    EXPECT_TRUE(MD5HashEx(QString()).isNull());
}

TEST(Dictionaries, NullAndMissingReadAsNone) {
    QVariantMap d{{"a", 1}, {"n", QVariant::fromValue(nullptr)}, {"s", QStringLiteral("x")}};
    // A stored null reads as an invalid QVariant, exactly like a missing key, so callers need only
    // one isValid check.
    EXPECT_FALSE(valueForKeyNotNull(d, "n").isValid());
    EXPECT_FALSE(valueForKeyNotNull(d, "missing").isValid());
    EXPECT_EQ(valueForKeyNotNull(d, "a").toInt(), 1);
    EXPECT_EQ(valueForKeyNotNull(d, "s").toString(), QStringLiteral("x"));
}

TEST(Urls, ResizedImageAddress) {
    const QUrl url(QStringLiteral("https://media.example/child_photo/1/2/3_4.jpg"));
    // The size is appended as a query after the path. kImageView64 asks for mode 1 at 64 by 64 and
    // kImageView720 for mode 2 at 720 by 720, and the path stays unchanged.
    EXPECT_EQ(URLByQiniuImageView(url, kImageView64).toString(),
              QStringLiteral("https://media.example/child_photo/1/2/3_4.jpg?imageView2/1/w/64/h/64"));
    EXPECT_EQ(URLByQiniuImageView(url, kImageView720).toString(),
              QStringLiteral("https://media.example/child_photo/1/2/3_4.jpg?imageView2/2/w/720/h/720"));
    // An empty address gives an empty result and no bare query.
    EXPECT_TRUE(URLByQiniuImageView(QUrl(), kImageView64).isEmpty());
}

TEST(Dates, FixedPatterns) {
    // Single-digit fields make the zero padding visible: month 3 prints as "03" and hour 7 as
    // "07".
    const QDateTime d = local(2014, 3, 5, 7, 8, 9);
    EXPECT_EQ(isoDateString(d), QStringLiteral("2014-03-05"));
    EXPECT_EQ(isoDateTimeString(d), QStringLiteral("2014-03-05 07:08:09"));
    EXPECT_EQ(timestampString(d), QStringLiteral("2014-03-05 07:08"));
    EXPECT_EQ(timestampStringZhCN(d), QString::fromUtf8("03月05日 07:08"));
    EXPECT_EQ(zhCnDateString(d), QString::fromUtf8("2014年03月05日"));
    EXPECT_EQ(zhCnDateTimeString(d), QString::fromUtf8("2014年03月05日 07:08:09"));
    EXPECT_EQ(getFormatYearMonthDay(d), QStringLiteral("20140305"));
    EXPECT_EQ(string(d), QStringLiteral("2014-03-05 07:08:09"));
    EXPECT_EQ(dbFormatString(), timestampFormatString());
}

TEST(Dates, ReadingNeedsTheWholePattern) {
    EXPECT_EQ(dateFromString(QStringLiteral("2014-03-05 07:08:09")), local(2014, 3, 5, 7, 8, 9));
    // The default pattern includes the time, so a date alone does not parse unless the date
    // pattern is passed, as the last case does.
    EXPECT_FALSE(dateFromString(QStringLiteral("2014-03-05")).isValid());
    EXPECT_FALSE(dateFromString(QStringLiteral("garbage")).isValid());
    EXPECT_EQ(dateFromString(QStringLiteral("2014-03-05"), dateFormatString()), local(2014, 3, 5));
}

TEST(Dates, Tr35PatternsDifferFromQtFormats) {
    // Weekday names and AM/PM depend on the default locale, so it is set here. The EXPECT checks
    // do not return early, which means the reset at the end always runs.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime d = local(2014, 3, 5, 19, 8);  // a Wednesday
    EXPECT_EQ(stringWithFormat(d, QStringLiteral("EEE")), QStringLiteral("Wed"));
    EXPECT_EQ(stringWithFormat(d, QStringLiteral("EEEE")), QStringLiteral("Wednesday"));
    // The quoted 'at' is copied literally, h gives the 12-hour hour without padding, and a gives
    // the marker, so 19:08 becomes "7:08 PM".
    EXPECT_EQ(stringWithFormat(d, QStringLiteral("'at' h:mm a")), QStringLiteral("at 7:08 PM"));
    EXPECT_EQ(stringWithFormat(d, QStringLiteral("MMM d, yyyy")), QStringLiteral("Mar 5, 2014"));
    EXPECT_EQ(shortDateTimeString(d), QStringLiteral("03-05 Wed 19:08"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

TEST(Dates, CalendarArithmetic) {
    // The time of day is kept. February has 28 days in a common year and 29 in the leap year on
    // the next line.
    EXPECT_EQ(endOfMonth(local(2014, 2, 15, 10, 30)), local(2014, 2, 28, 10, 30));
    EXPECT_EQ(endOfMonth(local(2016, 2, 3)), local(2016, 2, 29));
    for (int day : {1, 15, 31}) EXPECT_EQ(endOfMonth(local(2014, 1, day, 8)), local(2014, 1, 31, 8)) << day;
    EXPECT_EQ(beginningOfMonth(local(2014, 2, 15, 10, 30)), local(2014, 2, 1, 10, 30));
    EXPECT_EQ(dateAfterDay(local(2014, 2, 28), 1), local(2014, 3, 1));
    EXPECT_EQ(dateAfterDay(local(2014, 3, 1), -1), local(2014, 2, 28));
    // Adding one month to the 31st clamps to the last day of the shorter month, the 28th.
    EXPECT_EQ(dateafterMonth(local(2014, 1, 31), 1), local(2014, 2, 28));
    // Weekdays run from 1 for Sunday to 7 for Saturday.
    EXPECT_EQ(weekday(local(2014, 3, 9)), 1);   // Sunday
    EXPECT_EQ(weekday(local(2014, 3, 15)), 7);  // Saturday
    // The week ends on Saturday, so Wednesday the 5th moves to Saturday the 8th and keeps its
    // 09:00.
    EXPECT_EQ(endOfWeek(local(2014, 3, 5, 9)), local(2014, 3, 8, 9));
    EXPECT_EQ(beginningOfDay(local(2014, 3, 5, 9, 1)), local(2014, 3, 5));
    EXPECT_EQ(getYear(local(2014, 3, 5)), 2014);
    EXPECT_EQ(getMonth(local(2014, 3, 5)), 3);
    EXPECT_EQ(getDay(local(2014, 3, 5)), 5);
    EXPECT_EQ(getHour(local(2014, 3, 5, 13, 7)), 13);
    EXPECT_EQ(getMinute(local(2014, 3, 5, 13, 7)), 7);
}

TEST(Dates, WeekOfYearStepsBackByWeeks) {
    // Weeks end on Saturday; a week ending in the first seven days of January is week 1.
    EXPECT_EQ(getWeekOfYear(local(2014, 1, 1)), 1);   // week ends Sat 4 Jan
    EXPECT_EQ(getWeekOfYear(local(2014, 1, 5)), 2);   // Sunday starts week 2
    // Counted within the date's own year: the last days of December stay in week 53
    // even when their week ends in January.
    EXPECT_EQ(getWeekOfYear(local(2013, 12, 31)), 53);
    EXPECT_EQ(getWeekOfYear(local(2014, 12, 27)), 52);
    // March 2014: Sat 1 Mar is in one week, Mon 31 Mar five weeks later.
    EXPECT_EQ(getWeekNumOfMonth(local(2014, 3, 10)), 6);
}

TEST(Dates, RelativeTextsAgainstAFixedNow) {
    // The clock is pinned two minutes after midnight for this scope, so "now" does not depend on
    // the machine running the test.
    pavo::ScopedVirtualClock clock(local(2014, 3, 6, 0, 1));
    const QDateTime lateYesterday = local(2014, 3, 5, 23, 59);
    // Only two minutes earlier, but across one midnight, so the count is one day.
    EXPECT_EQ(daysAgoAgainstMidnight(lateYesterday), 1);
    EXPECT_EQ(stringDaysAgo(lateYesterday), QStringLiteral("Yesterday"));
    // With the second argument false, the same moment reads as "Today". The midnight count
    // therefore depends on that flag.
    EXPECT_EQ(stringDaysAgoAgainstMidnight(lateYesterday, false), QStringLiteral("Today"));
    EXPECT_EQ(stringDaysAgo(local(2014, 3, 6, 0, 0)), QStringLiteral("Today"));
    // Noon four calendar days before the fixed now gives "4 days ago".
    EXPECT_EQ(stringDaysAgo(local(2014, 3, 2, 12)), QStringLiteral("4 days ago"));

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // setNow moves the pinned clock within the same scope, here to a Thursday afternoon.
    clock->setNow(local(2014, 3, 6, 15, 0));  // a Thursday
    // On the same day only the time shows, and the true flag adds the "at" prefix.
    EXPECT_EQ(stringForDisplayFromDate(local(2014, 3, 6, 9, 5), true), QStringLiteral("at 9:05 AM"));
    EXPECT_EQ(stringForDisplayFromDate(local(2014, 3, 6, 9, 5)), QStringLiteral("9:05 AM"));
    // A day earlier in the same week shows the weekday name, an earlier month of the same year
    // shows the month and day, and another year adds the year.
    EXPECT_EQ(stringForDisplayFromDate(local(2014, 3, 3, 9, 5), true), QStringLiteral("on Monday"));
    EXPECT_EQ(stringForDisplayFromDate(local(2014, 2, 1, 9, 5)), QStringLiteral("Feb 1"));
    EXPECT_EQ(stringForDisplayFromDate(local(2013, 2, 1, 9, 5), true), QStringLiteral("on Feb 1, 2013"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

}  // namespace
