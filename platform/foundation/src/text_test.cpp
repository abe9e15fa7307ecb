// Date patterns, regular expressions and loose value reading.
#include <gtest/gtest.h>

#include "pavo/foundation/DateFormat.h"
#include "pavo/foundation/Log.h"
#include "pavo/foundation/Regex.h"
#include "pavo/foundation/Values.h"

#include <thread>

using namespace pavo;

namespace {

// Fixed locales keep the expected names independent of the machine's locale.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::China);

// Builds a local-time QDateTime from its parts. Seconds default to 0.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

}  // namespace

TEST(DateFormat, UnicodePatternsAreNotQtFormats) {
    const QDateTime afternoon = at(2014, 3, 5, 15, 7, 9);  // a Wednesday, Asia/Shanghai
    struct Case {
        const char* pattern;
        QLocale locale;
        QDateTime date;
        const char* expected;
    };
    // At 00:30 the pattern h gives 12, and H, K and k give 0, 0 and 24. Two quotes inside a quoted
    // run yield one quote. YYYY is the week-based year: Monday 29 Dec 2014 starts the first week
    // of 2015.
    const std::vector<Case> cases = {
        {"yyyy-MM-dd HH:mm:ss", kChinese, afternoon, "2014-03-05 15:07:09"},
        {"EEE", kEnglish, afternoon, "Wed"},
        {"EEEE", kEnglish, afternoon, "Wednesday"},
        {"EEE", kChinese, afternoon, "周三"},
        {"EEEE", kChinese, afternoon, "星期三"},
        {"MM-dd EEE HH:mm", kChinese, afternoon, "03-05 周三 15:07"},
        {"a", kEnglish, afternoon, "PM"},
        {"a", kChinese, afternoon, "下午"},
        {"h", kEnglish, afternoon, "3"},
        {"h:mm a", kEnglish, at(2014, 3, 5, 0, 30), "12:30 AM"},
        {"H|K|k", kEnglish, at(2014, 3, 5, 0, 30), "0|0|24"},
        {"MMM d", kEnglish, afternoon, "Mar 5"},
        {"MMM d, yyyy", kEnglish, afternoon, "Mar 5, 2014"},
        {"MMM", kChinese, afternoon, "3月"},
        {"'at' h:mm a", kEnglish, afternoon, "at 3:07 PM"},
        {"'on' EEEE", kEnglish, afternoon, "on Wednesday"},
        {"'o''clock' hh", kEnglish, afternoon, "o'clock 03"},
        {"yyyy年MM月dd日", kChinese, afternoon, "2014年03月05日"},
        {"MM月dd日 HH:mm", kChinese, afternoon, "03月05日 15:07"},
        // calendar year versus week-based year at the turn of the year
        {"yyyy", kEnglish, at(2014, 12, 29, 12, 0), "2014"},
        {"YYYY", kEnglish, at(2014, 12, 29, 12, 0), "2015"},
        {"yy", kEnglish, at(2009, 1, 1, 12, 0), "09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(DateFormat::format(c.date, QString::fromUtf8(c.pattern), c.locale), QString::fromUtf8(c.expected));
    }
}

TEST(DateFormat, FormatsInTheGivenZone) {
    const QDateTime utcMidnight(QDate(2014, 3, 5), QTime(0, 0), Qt::UTC);
    // With no zone given, UTC midnight formats as 08:00, the process's own zone. The explicit UTC
    // zone gives 00:00.
    EXPECT_EQ(DateFormat::format(utcMidnight, QStringLiteral("yyyy-MM-dd HH:mm"), kChinese), QStringLiteral("2014-03-05 08:00"));
    EXPECT_EQ(DateFormat::format(utcMidnight, QStringLiteral("yyyy-MM-dd HH:mm"), kChinese, QTimeZone("UTC")),
              QStringLiteral("2014-03-05 00:00"));
    // An invalid date gives a null string, not an empty one.
    EXPECT_TRUE(DateFormat::format(QDateTime(), QStringLiteral("yyyy"), kChinese).isNull());
}

TEST(DateFormat, ParsingNeedsTheWholeTextToFitThePattern) {
    const QString db = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(DateFormat::parse(QStringLiteral("2014-03-05 15:07:09"), db), at(2014, 3, 5, 15, 7, 9));
    // Refused, in order: the time is missing, text trails the pattern, month 13, 30 February,
    // empty text, a word, and a T separator in place of the space.
    const std::vector<const char*> refused = {"2014-03-05", "2014-03-05 15:07:09 extra", "2014-13-05 15:07:09",
                                              "2014-02-30 10:00:00", "", "yesterday", "2014-03-05T15:07:09"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DateFormat::parse(QString::fromUtf8(text), db).isValid());
    }
    // Month names are read in the given locale, and missing time fields default to midnight.
    EXPECT_EQ(DateFormat::parse(QStringLiteral("Mar 5, 2014"), QStringLiteral("MMM d, yyyy"), kEnglish), at(2014, 3, 5, 0, 0));
}

TEST(DateFormat, LocaleStylesAndBadPatterns) {
    const QDateTime afternoon = at(2014, 3, 5, 15, 7, 9);
    EXPECT_EQ(DateFormat::format(afternoon, DateFormat::Style::Short, DateFormat::Style::None, kEnglish), QStringLiteral("3/5/14"));
    EXPECT_FALSE(DateFormat::format(afternoon, DateFormat::Style::Medium, DateFormat::Style::Short, kChinese).isEmpty());
    // With neither a date nor a time style, the result is empty.
    EXPECT_TRUE(DateFormat::format(afternoon, DateFormat::Style::None, DateFormat::Style::None, kEnglish).isEmpty());
}

TEST(DateFormat, UsableFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Four threads each format 200 times, and every wrong result is counted.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (DateFormat::format(at(2014, 3, 5, 15, 7, 9), QStringLiteral("HH:mm"), kChinese) != QStringLiteral("15:07")) ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Regex, WholeStringMatchesAreAnchoredAtTheVeryEnd) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // A trailing or leading newline is refused, so the anchor is the very end of the text.
    // Fullwidth digits do not match [0-9]. "ab" fails a|b because both alternatives stay inside
    // the anchors. An empty pattern matches empty text.
    const std::vector<Case> cases = {
        {"[0-9]{6}", "123456", true},
        {"[0-9]{6}", "123456\n", false},
        {"[0-9]{6}", "\n123456", false},
        {"[0-9]{6}", "1234567", false},
        {"[0-9]{6}", "１２３４５６", false},
        {"a|b", "ab", false},  // alternation stays inside the anchors
        {"a|b", "b", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        EXPECT_EQ(Regex::matchesWhole(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text)), c.matches);
    }
    EXPECT_TRUE(Regex::contains(QStringLiteral("[0-9]{3}"), QStringLiteral("ab123cd")));
    // The list holds the whole match first, then each capture group in order.
    EXPECT_EQ(Regex::firstMatch(QStringLiteral("(\\w+)@(\\w+)"), QStringLiteral("x a@b y")),
              (QStringList{QStringLiteral("a@b"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(Regex::replace(QStringLiteral("[0-9]"), QStringLiteral("a1b2"), QStringLiteral("#")), QStringLiteral("a#b#"));
}

TEST(Regex, InvalidPatternsNeverMatchAndAreLogged) {
    LogCapture log;
    // An unclosed group fails to compile, and it does not match even its own text.
    EXPECT_FALSE(Regex::matchesWhole(QStringLiteral("(unclosed"), QStringLiteral("(unclosed")));
    // [z-a] is a reversed range and counts as invalid.
    EXPECT_FALSE(Regex::contains(QStringLiteral("[z-a]"), QStringLiteral("x")));
    EXPECT_TRUE(Regex::firstMatch(QStringLiteral("(unclosed"), QStringLiteral("x")).isEmpty());
    EXPECT_GE(log.records().size(), 1u);
}

TEST(Values, TruthValuesFollowThePlatformRules) {
    struct Case {
        QVariant value;
        bool truth;
    };
    // In these cases, nonzero numbers are true. Strings are true when they start, after spaces,
    // with y or t in either case, or with a nonzero number. "0", "no", "false", empty text, "x1",
    // null values and maps are false.
    const std::vector<Case> cases = {
        {true, true}, {false, false}, {0, false}, {2, true}, {-1, true}, {0.0, false}, {0.5, true},
        {QStringLiteral("YES"), true}, {QStringLiteral("yes"), true}, {QStringLiteral("true"), true},
        {QStringLiteral("True"), true}, {QStringLiteral("  t"), true}, {QStringLiteral("1"), true},
        {QStringLiteral("007"), true}, {QStringLiteral("-3"), true}, {QStringLiteral("0"), false},
        {QStringLiteral("false"), false}, {QStringLiteral("no"), false}, {QStringLiteral(""), false},
        {QStringLiteral("x1"), false}, {QVariant(), false}, {QVariant::fromValue(nullptr), false},
        {QVariantMap{{QStringLiteral("a"), 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString() + " / " + (c.value.typeName() ? c.value.typeName() : "invalid"));
        EXPECT_EQ(truthValue(c.value), c.truth);
    }
}

TEST(Values, IntegerValuesKeepSixtyFourBitsAndCutTowardZero) {
    const qint64 big = 9007199254740993LL;  // 2^53 + 1
    struct Case {
        QVariant value;
        qint64 expected;
    };
    // Doubles are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. 1e30 and NaN give 0. Strings
    // give their leading number after spaces, and "abc" gives 0.
    const std::vector<Case> cases = {
        {QVariant::fromValue<qlonglong>(big), big}, {QStringLiteral("9007199254740993"), big},
        {2.9, 2}, {-2.9, -2}, {1e30, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
        {QStringLiteral("  42abc"), 42}, {QStringLiteral("-7"), -7}, {QStringLiteral("abc"), 0},
        {true, 1}, {QVariant(), 0}, {QVariant::fromValue(nullptr), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(integerValue(c.value), c.expected);
    }
    // realValue reads the leading number, including its exponent, so "1.5e3x" gives 1500. Text
    // without a number gives 0.
    EXPECT_DOUBLE_EQ(realValue(QStringLiteral("1.5e3x")), 1500.0);
    EXPECT_DOUBLE_EQ(realValue(QStringLiteral("x")), 0.0);
    EXPECT_TRUE(isNullValue(QVariant::fromValue(nullptr)));
    // An empty string is not a null value. Only the nullptr variant is.
    EXPECT_FALSE(isNullValue(QStringLiteral("")));
}
