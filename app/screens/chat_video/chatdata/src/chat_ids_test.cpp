// The chat ids the app builds read back through the data source, group ids
// split, and the telephone address of a member.
#include "pavo/chatdata/CSChatDataSource.h"
#include "pavo/chatdata/CSChatIds.h"

#include <gtest/gtest.h>

namespace {

// Builds ids with the chat id helpers, then gives one teacher and one relationship to a fresh data
// source and checks that those ids read back as display names.
TEST(ChatIdsTest, BuiltIdsResolveToTheirPeople) {
    EXPECT_EQ(csClassGroupId(1001, 11), "1001_11");
    // The teacher id is passed as the double 5001.0 and still prints as "Some(5001)", so no
    // fraction appears in the id.
    EXPECT_EQ(csTeacherChatId(1001, 5001.0, "chenjing"), "t_1001_Some(5001)_chenjing");
    EXPECT_EQ(csParentChatId(1001, QVariant(qlonglong(3)), "13900000003"), "p_1001_Some(3)_13900000003");
    // An empty QVariant parent id still gets the wrapper, printing as "Some()".
    EXPECT_EQ(csParentChatId(1001, QVariant(), "1"), "p_1001_Some()_1");

    auto source = std::make_shared<CSChatDataSource>();
    source->mergeTeachers({QVariantMap{{"uid", 5001}, {"school_id", 1001}, {"name", "陈静"}}});
    source->mergeRelationships({QVariantMap{
        {"id", 3005},
        {"relationship", "妈妈"},
        {"parent", QVariantMap{{"id", 3}, {"school_id", 1001}, {"phone", "13900000003"}}},
        {"child", QVariantMap{{"class_id", 11}, {"school_id", 1001}, {"nick", "想想"}, {"class_name", "小一班"}}}}});
    // A login name with "_" in it still reads back.
    EXPECT_EQ(source->resolveUser(csTeacherChatId(1001, 5001, "chen_jing")).name, "陈静老师");
    // The last part "139" is not the stored phone "13900000003", yet the id resolves; the class
    // group id given with it picks the child, and the name joins the child's nick with the
    // relationship.
    EXPECT_EQ(source->resolveUser(csParentChatId(1001, 3, "139"), csClassGroupId(1001, 11)).name, "想想妈妈");
    EXPECT_EQ(source->resolveGroup(csClassGroupId(1001, 11)).name, "小一班");
}

TEST(ChatIdsTest, ClassGroupIdsSplitIntoTwoIntegers) {
    struct Case {
        const char* id;
        std::optional<std::pair<qint64, qint64>> parts;
    };
    const Case cases[] = {
        {"1001_11", std::make_pair(qint64(1001), qint64(11))},
        {"1001", std::nullopt},
        {"1001_11_2", std::nullopt},
        {"_11", std::nullopt},
        {"1001_x", std::nullopt},
        {"", std::nullopt},
    };
    // Only two integer parts joined by one underscore give a pair, and a missing part, an extra
    // part or a non-number gives none; the id is streamed so a failure names its case.
    for (const Case& c : cases) EXPECT_EQ(csSplitClassGroupId(QString::fromUtf8(c.id)), c.parts) << c.id;
}

TEST(ChatIdsTest, TelephoneAddressesHoldOnlyDigitsAndALeadingPlus) {
    struct Case {
        const char* phone;
        const char* url;  // empty: no address
    };
    const Case cases[] = {
        {"13600005001", "tel://13600005001"},
        {" 136 0000-5001\n", "tel://13600005001"},
        {"+8613600005001", "tel:+8613600005001"},
        {"", ""},
        {"  \n", ""},
        {"+", ""},
        {"1360000;5001", ""},
        {"13600005001?call=x", ""},
        {"136/../5001", ""},
        {"1+36", ""},
        {"١٣٦", ""},  // digits of another script
        {"- 136", ""},
    };
    for (const Case& c : cases) {
        const QUrl url = csTelUrl(QString::fromUtf8(c.phone));
        EXPECT_EQ(url.isValid() ? url.toString() : QString(), QString::fromUtf8(c.url)) << c.phone;
    }
}

}  // namespace
