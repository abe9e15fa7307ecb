// How single JSON values are read into typed fields.
#include <gtest/gtest.h>

#include "pavo/appcore/ValueRules.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

using namespace pavo::rules;

// The value of {"v": <text>} as the decoders see it.
QVariant v(const char* jsonValue) {
    // Wrapping the text in an object lets bare scalars such as 12 or null go through the document
    // parser. Unparsable text gives an empty object, so v() then returns an invalid QVariant.
    const QByteArray doc = QByteArray("{\"v\": ") + jsonValue + "}";
    return QJsonDocument::fromJson(doc).object().toVariantMap().value("v");
}

// The table fixes the integer rules. Fractions truncate toward zero (-12.9 gives -12), and
// out-of-range values saturate to min or max. Booleans give 1 or 0. A string is read from its
// leading sign and digits after spaces and stops at the first other character, so " -7x" gives -7.
// Strings with no digits, null and containers give 0. 9007199254740993 is 2^53 + 1, which a double
// cannot hold, so that case passes only if the integer reaches toInt64 without a double in
// between.
TEST(ValueRules, Integers) {
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    struct Case {
        const char* json;
        qint64 expected;
    };
    const Case cases[] = {
        {"12", 12},           {"-12", -12},        {"12.9", 12},
        {"-12.9", -12},       {"1e3", 1000},       {"9007199254740993", Q_INT64_C(9007199254740993)},
        {"1e30", max},        {"-1e30", min},      {"true", 1},
        {"false", 0},         {"\"42\"", 42},      {"\" -7x\"", -7},
        {"\"+5\"", 5},        {"\"abc\"", 0},      {"\"\"", 0},
        {"\"99999999999999999999\"", max},        {"\"-99999999999999999999\"", min},
        {"null", 0},          {"[1]", 0},          {"{\"a\": 1}", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(toInt64(v(c.json)), c.expected) << c.json;
    EXPECT_EQ(toInt64(QVariant()), 0);
    // An unsigned value above the qint64 range saturates to max rather than wrapping to a negative
    // number.
    EXPECT_EQ(toInt64(QVariant::fromValue<qulonglong>(std::numeric_limits<qulonglong>::max())), max);
}

// Numbers are true when nonzero. Strings are true when, after leading spaces, they start with y or
// t in either case, or hold a nonzero number ("007" and "-1" are true, "000" is false). Anything
// else is false, including null and containers.
TEST(ValueRules, Truth) {
    struct Case {
        const char* json;
        bool expected;
    };
    const Case cases[] = {
        {"true", true},      {"false", false},   {"1", true},          {"0", false},      {"0.1", true},
        {"-2", true},        {"\"YES\"", true},  {"\"yes\"", true},    {"\"True\"", true}, {"\"t\"", true},
        {"\"NO\"", false},   {"\"false\"", false}, {"\"0\"", false},   {"\"007\"", true}, {"\"  y\"", true},
        {"\"-1\"", true},    {"\"000\"", false}, {"\"\"", false},      {"\"x1\"", false}, {"null", false},
        {"[true]", false},   {"{}", false},
    };
    for (const Case& c : cases) EXPECT_EQ(toBool(v(c.json)), c.expected) << c.json;
}

TEST(ValueRules, TextsAndReals) {
    struct Case {
        const char* json;
        QString expected;  // null: no text
    };
    const Case cases[] = {
        {"\"abc\"", "abc"}, {"\"\"", ""},       {"12", "12"},       {"-12", "-12"},
        {"12.5", "12.5"},   {"0.1", "0.1"},     {"1e3", "1000"},    {"true", "1"},
        {"null", QString()}, {"[1]", QString()}, {"{}", QString()}, {"9007199254740993", "9007199254740993"},
    };
    for (const Case& c : cases) {
        const QString text = toText(v(c.json));
        // Needed because QString's == treats a null string and "" as equal. Only this check tells
        // null, [1] and {} apart from the empty string.
        EXPECT_EQ(text.isNull(), c.expected.isNull()) << c.json;
        EXPECT_EQ(text, c.expected) << c.json;
    }
    EXPECT_EQ(toDouble(v("\"3.25abc\"")), 3.25);
    EXPECT_EQ(toDouble(v("\"-1.5e2\"")), -150.0);
    EXPECT_EQ(toDouble(v("\"abc\"")), 0.0);
    // toSingle rounds through float, so 0.1 comes back as the float nearest 0.1, widened to
    // double.
    EXPECT_EQ(toSingle(v("0.1")), static_cast<double>(0.1f));
    // Truncates toward zero: -0.9 gives 0, not -1.
    EXPECT_EQ(toSingleTruncated(v("-0.9")), 0);
    EXPECT_EQ(toSingleTruncated(v("1e40")), std::numeric_limits<qint64>::max());  // beyond float: infinity, saturated
}

// Only JSON null and a missing key count as absent. 0 and "" are still present values.
TEST(ValueRules, LookupTreatsNullAsMissing) {
    const QVariantMap map = QJsonDocument::fromJson(R"({"a": null, "b": 0, "c": ""})").object().toVariantMap();
    EXPECT_FALSE(lookup(map, "a").isValid());
    EXPECT_FALSE(lookup(map, "z").isValid());
    EXPECT_TRUE(lookup(map, "b").isValid());
    EXPECT_TRUE(lookup(map, "c").isValid());
    EXPECT_TRUE(isAbsent(QVariant::fromValue(nullptr)));
}

}  // namespace
