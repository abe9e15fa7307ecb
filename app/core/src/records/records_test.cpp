// Account, school, chat-directory and partner-offer records: computed values,
// switches, reading rules, descriptions and archive round trips.
#include <gtest/gtest.h>

#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSLatestBuildApi.h"
#include "pavo/appcore/CSPavoSchoolInfo.h"
#include "pavo/appcore/WFChatDirectoryRecords.h"
#include "pavo/appcore/WFIMTokenData.h"
#include "pavo/appcore/WFOfferRecords.h"
#include "pavo/appcore/WFSchoolConfigData.h"
#include "pavo/appcore/ports/MessagingPort.h"

#include <pavo/foundation/KeyedArchive.h>
#include <pavo/foundation/Log.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

// Parses a JSON object literal into a QVariant holding a QVariantMap, the shape the record
// builders take; a parse error fails the current test but a value is still returned, and text that
// is not an object comes back as an empty map.
QVariant json(const char* text) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << text;
    return doc.object().toVariantMap();
}

// Archives a record and reads it straight back, so a test sees only what the stored form carries;
// the pointer can be empty when restoring fails, which is why callers assert on it before use.
template <class T>
std::shared_ptr<T> roundTrip(const T& record) {
    return pavo::KeyedUnarchiver::unarchive<T>(pavo::KeyedArchiver::archivedData(record));
}

// Reads the archive bytes as JSON and returns the object under root.fields, the keys a record
// actually writes; tests compare its key list to show that a record stores its raw dictionary and
// nothing else.
QJsonObject archiveFields(const pavo::KeyedCodable& record) {
    return QJsonDocument::fromJson(pavo::KeyedArchiver::archivedData(record))
        .object()
        .value("root")
        .toObject()
        .value("fields")
        .toObject();
}

// Every date gets the same fixed time of day, so only the calendar date affects the age
// arithmetic.
QDateTime at(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(10, 0)); }

// ---- account and family ---------------------------------------------------

TEST(AccountRecords, DisplayNick) {
    struct Case {
        QString nick;
        QString shown;
    };
    // The shown nick keeps at most four UTF-16 units: "abcde" loses its fifth letter; "abc" plus a
    // four-byte character would need five units, so the whole character is dropped; "ab" plus the
    // same character fits in exactly four. A null nick still shows as an empty, non-null text.
    const Case cases[] = {
        {"明明", "明明"}, {"abcd", "abcd"}, {"abcde", "abcd"}, {QString(), ""}, {"", ""},
        {QString::fromUtf8("小明同学你好"), QString::fromUtf8("小明同学")},
        // A cut never leaves half of a character outside the basic plane.
        {QString::fromUtf8("abc\xF0\x9F\x90\xBC" "d"), "abc"},
        {QString::fromUtf8("ab\xF0\x9F\x90\xBC" "d"), QString::fromUtf8("ab\xF0\x9F\x90\xBC")},
    };
    // The account record and the chat-directory record run through the same table so their cut
    // rules stay in step; a null nick goes into the dictionary as an invalid QVariant, not as an
    // empty text.
    for (const Case& c : cases) {
        CSPavoChildInfo child;
        child.setNick(c.nick);
        EXPECT_EQ(child.displayNick(), c.shown) << c.nick.toStdString();
        EXPECT_FALSE(child.displayNick().isNull());
        auto wf = WFChildInfo::instanceWithDictionary(QVariantMap{{"nick", c.nick.isNull() ? QVariant() : QVariant(c.nick)}});
        EXPECT_EQ(wf->displayNick(), c.shown);
    }
}

TEST(AccountRecords, DisplayAge) {
    struct Case {
        QString birthday;
        QDateTime now;
        QString age;
    };
    // Age is whole years, then whole months since the last birthday, and a month counts only once
    // its day is reached. From 2011-03-20 to 2014-06-01 is three years to 2014-03-20 plus two
    // months to 05-20, because 06-20 is still ahead. From 01-31, 02-28 gives no month but 03-31
    // gives two. A 29 February birthday is not a full year on 28 February of the next year.
    const Case cases[] = {
        {"2011-03-20", at(2014, 6, 1), "3岁2个月"},
        {"2012-03-20", at(2013, 3, 20), "1岁0个月"},
        {"2012-03-20", at(2013, 3, 19), "0岁11个月"},
        {"2014-01-31", at(2014, 2, 28), "0岁0个月"},
        {"2014-01-31", at(2014, 3, 31), "0岁2个月"},
        {"2012-02-29", at(2013, 2, 28), "0岁11个月"},
        {"2014-06-01", at(2014, 6, 1), "0岁0个月"},
        // Left open by the service: no age for a birthday that cannot be read
        // or lies ahead.
        {"2015-01-01", at(2014, 6, 1), ""},
        {"2011/03/20", at(2014, 6, 1), ""},
        {"20110320", at(2014, 6, 1), ""},
        {"", at(2014, 6, 1), ""},
        {QString(), at(2014, 6, 1), ""},
    };
    // The moment is passed in rather than read from the clock, so every row is fixed; the rejected
    // forms show that only the dashed year-month-day layout is read.
    for (const Case& c : cases) {
        CSPavoChildInfo child;
        child.setBirthday(c.birthday);
        EXPECT_EQ(child.displayAge(c.now), c.age) << c.birthday.toStdString() << " on " << c.now.toString().toStdString();
        auto wf = WFChildInfo::instanceWithDictionary(QVariantMap{{"birthday", c.birthday}});
        EXPECT_EQ(wf->displayAge(c.now), c.age);
    }
}

TEST(AccountRecords, CopiesShareNothing) {
    // The interpreter builds the child and parent records from the nested objects of one
    // relationship reply.
    auto rel = CSPavoInterpreter::decodeRelationshipInfo(json(R"({"id": 1,
        "child": {"child_id": "c_1", "name": "李小明", "nick": "明明", "birthday": "2011-03-20", "gender": 1,
                  "portrait": "a.jpg", "class_id": 3, "class_name": "小一班"},
        "parent": {"parent_id": "p_1", "school_id": 12, "name": "王芳", "company": "x", "timestamp": 1000}})"));
    const auto child = rel->child();
    // A copy starts with an equal property map but holds its own values: setting nick, birthday
    // and portrait on it leaves the original unchanged.
    auto copy = child->copy();
    EXPECT_EQ(copy->propertyMap(), child->propertyMap());
    copy->setNick("小明");
    copy->setBirthday("2011-03-21");
    copy->setPortrait("b.jpg");
    EXPECT_EQ(child->nick(), "明明");
    EXPECT_EQ(child->birthday(), "2011-03-20");
    EXPECT_EQ(child->portrait(), "a.jpg");

    auto parentCopy = rel->parent()->copy();
    EXPECT_EQ(parentCopy->propertyMap(), rel->parent()->propertyMap());
    // The map has eleven entries although the reply gives the parent only six keys, so it lists
    // every property of the record, set or not.
    EXPECT_EQ(parentCopy->propertyMap().size(), 11);
    parentCopy->setName("李雷");
    EXPECT_EQ(rel->parent()->name(), "王芳");
}

TEST(AccountRecords, Descriptions) {
    CSPavoParentInfo parent;
    parent.setParentId("p_1");
    // With only the id set, the printed JSON still has eleven keys; toString would give back the
    // fallback "absent" only if the key were missing or held no string, so an unset company really
    // prints as an empty string.
    const QJsonObject printed = QJsonDocument::fromJson(parent.description().toUtf8()).object();
    EXPECT_EQ(printed.value("company").toString("absent"), "");  // an absent company shows as an empty text
    EXPECT_EQ(printed.value("parentId").toString(), "p_1");
    EXPECT_EQ(printed.size(), 11);

    // With no parent in the reply, the parent prints as JSON null while the child is nested as its
    // own object.
    const auto rel = CSPavoInterpreter::decodeRelationshipInfo(json(R"({"id": 1, "card": "9", "child": {"nick": "明明"}})"));
    const QJsonObject relPrinted = QJsonDocument::fromJson(rel->description().toUtf8()).object();
    EXPECT_EQ(relPrinted.value("child").toObject().value("nick").toString(), "明明");
    EXPECT_TRUE(relPrinted.value("parent").isNull());

    // Token values stay out of the description, while the chat token's other fields still print
    // under the snake-case key im_token rather than under the property name imToken.
    const auto bind = CSPavoInterpreter::decodeBindInfo(json(R"({"access_token": "secret-a", "school_id": 1,
        "im_token": {"token": "secret-t", "user_id": "u"}})"));
    const QString text = bind->description();
    EXPECT_FALSE(text.contains("secret")) << text.toStdString();
    const QJsonObject bindPrinted = QJsonDocument::fromJson(text.toUtf8()).object();
    EXPECT_EQ(bindPrinted.value("im_token").toObject().value("user_id").toString(), "u");
    EXPECT_FALSE(bindPrinted.contains("imToken"));

    // The chat token's own description masks its token too.
    EXPECT_FALSE(bind->imToken()->description().contains("secret-t"));
    // The token's own description is its type name in brackets, an arrow, then its fields.
    EXPECT_TRUE(bind->imToken()->description().startsWith("[WFIMTokenData] -> "));
}

TEST(AccountRecords, ChatTokenArchiveRoundTrip) {
    // Only the raw dictionary is archived, under "_rawDict"; token and source after restoring come
    // from reading that dictionary again.
    auto token = WFIMTokenData::instanceWithDictionary(json(R"({"source": "im", "token": "t", "user_id": "u"})"));
    EXPECT_EQ(archiveFields(*token).keys(), QStringList{"_rawDict"});
    auto back = roundTrip(*token);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->token(), "t");
    EXPECT_EQ(back->source(), "im");
    EXPECT_EQ(back->dictionary(), token->dictionary());
}

// ---- school --------------------------------------------------------------

TEST(SchoolInfo, HasProperty) {
    struct Case {
        const char* properties;
        const char* name;
        bool expected;
    };
    // A JSON true, the texts "true" and "YES" and the number 1 count as set; "false", 0 and a
    // missing value do not. When a name appears twice the first entry decides, entries that are
    // not objects are skipped, and an empty name does not match even an entry with an empty name.
    const Case cases[] = {
        {R"([{"name": "hideVideo", "value": true}])", "hideVideo", true},
        {R"([{"name": "hideVideo", "value": "false"}])", "hideVideo", false},
        {R"([{"name": "hideVideo", "value": "true"}])", "hideVideo", true},
        {R"([{"name": "hideVideo", "value": "YES"}])", "hideVideo", true},
        {R"([{"name": "hideVideo", "value": 1}])", "hideVideo", true},
        {R"([{"name": "hideVideo", "value": 0}])", "hideVideo", false},
        {R"([{"name": "hideVideo"}])", "hideVideo", false},
        {R"([{"name": "other", "value": true}])", "hideVideo", false},
        {R"([{"name": "hideVideo", "value": false}, {"name": "hideVideo", "value": true}])", "hideVideo", false},
        {R"([{"name": "hideVideo", "value": true}, {"name": "hideVideo", "value": false}])", "hideVideo", true},
        {R"(["hideVideo", 5, {"name": "hideVideo", "value": true}])", "hideVideo", true},
        {R"([])", "hideVideo", false},
        {R"([{"name": "", "value": true}])", "", false},
    };
    for (const Case& c : cases) {
        // Each row is wrapped as the properties list of a school reply, so it is decoded along the
        // same interpreter path as a real reply.
        const QByteArray reply = QByteArray(R"({"properties": )") + c.properties + "}";
        const auto school = CSPavoInterpreter::decodeSchoolInfo(json(reply.constData()));
        EXPECT_EQ(school->hasProperty(QString::fromUtf8(c.name)), c.expected) << c.properties;
    }
    // A reply without properties, or a null name, answers false rather than failing.
    EXPECT_FALSE(CSPavoInterpreter::decodeSchoolInfo(json("{}"))->hasProperty("hideVideo"));
    EXPECT_FALSE(CSPavoInterpreter::decodeSchoolInfo(json("{}"))->hasProperty(QString()));
}

TEST(SchoolConfig, Switches) {
    struct Case {
        const char* config;
        bool groupChat;
        bool diet;
    };
    // Unlike school properties, a switch is on only for the exact text "true": upper case, a
    // trailing space, a JSON boolean and the number 1 all leave it off. With a duplicate name the
    // last entry wins, the reverse of hasProperty. A config that is not a list, such as null or a
    // text, gives no entries and every switch off.
    const Case cases[] = {
        {R"([{"name": "schoolGroupChat", "value": "true"}, {"name": "enableDietManagement", "value": "true"}])", true, true},
        {R"([{"name": "schoolGroupChat", "value": "TRUE"}])", false, false},
        {R"([{"name": "schoolGroupChat", "value": "true "}])", false, false},
        {R"([{"name": "schoolGroupChat", "value": true}])", false, false},
        {R"([{"name": "schoolGroupChat", "value": 1}])", false, false},
        {R"([{"name": "schoolGroupChat", "value": "true"}, {"name": "schoolGroupChat", "value": "false"}])", false, false},
        {R"([{"name": "schoolGroupChat", "value": "false"}, {"name": "schoolGroupChat", "value": "true"}])", true, false},
        {R"([5, "schoolGroupChat", {"name": "schoolGroupChat", "value": "true"}])", true, false},
        {R"([])", false, false},
        {R"(null)", false, false},
        {R"("true")", false, false},
    };
    // Each row also checks that an unnamed switch stays off and that school_id is still read
    // beside the config.
    for (const Case& c : cases) {
        const QByteArray reply = QByteArray(R"({"school_id": 12, "config": )") + c.config + "}";
        const auto config = WFSchoolConfigData::instanceWithDictionary(json(reply.constData()));
        ASSERT_TRUE(config) << c.config;
        EXPECT_EQ(config->schoolGroupChat(), c.groupChat) << c.config;
        EXPECT_EQ(config->enableDietManagement(), c.diet) << c.config;
        EXPECT_FALSE(config->enableHealthRecordManagement());
        EXPECT_EQ(config->school_id(), 12);
    }
    // Of the four mixed entries only the two objects become config entries, kept in reply order,
    // so index 0 is the entry named "a".
    const auto mixed = WFSchoolConfigData::instanceWithDictionary(
        json(R"({"config": [5, {"name": "a", "value": "b"}, "x", {"name": "enableWarehouseManagement", "value": "true"}]})"));
    EXPECT_EQ(mixed->config().size(), 2);  // only the object entries
    EXPECT_TRUE(mixed->enableWarehouseManagement());
    EXPECT_EQ(mixed->config().at(0)->name(), "a");
    // An empty reply leaves hasConfig false.
    EXPECT_FALSE(WFSchoolConfigData::instanceWithDictionary(json("{}"))->hasConfig());

    // Entries already made are kept as they are.
    auto entry = WFConfigData::instanceWithDictionary(json(R"({"name": "enableFinancialManagement", "value": "true"})"));
    WFSchoolConfigData direct;
    // setConfig takes both forms in one list: a built entry is kept as the same pointer, a plain
    // map is built into an entry, and the switches are worked out over the mixed list.
    direct.setConfig(QVariantList{QVariant::fromValue(entry), json(R"({"name": "schoolGroupChat", "value": "true"})")});
    ASSERT_EQ(direct.config().size(), 2);
    EXPECT_EQ(direct.config().at(0), entry);
    EXPECT_TRUE(direct.enableFinancialManagement());
    EXPECT_TRUE(direct.schoolGroupChat());
}

TEST(SchoolConfig, ArchiveRoundTripRunsTheSwitchesAgain) {
    // Only the raw dictionary is archived, so restoring rebuilds all six entries, the unknown
    // "future" one included, and works out each switch again from its text: "TRUE" and "false" are
    // both off, just as before archiving.
    const auto config = WFSchoolConfigData::instanceWithDictionary(json(R"({"school_id": 12, "config": [
        {"name": "enableHealthRecordManagement", "value": "true"}, {"name": "enableFinancialManagement", "value": "TRUE"},
        {"name": "enableWarehouseManagement", "value": "true"}, {"name": "enableDietManagement", "value": "false"},
        {"name": "schoolGroupChat", "value": "true"}, {"name": "future", "value": "x"}]})"));
    EXPECT_EQ(archiveFields(*config).keys(), QStringList{"_rawDict"});
    const auto back = roundTrip(*config);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->school_id(), 12);
    EXPECT_EQ(back->config().size(), 6);
    EXPECT_TRUE(back->enableHealthRecordManagement());
    EXPECT_FALSE(back->enableFinancialManagement());
    EXPECT_TRUE(back->enableWarehouseManagement());
    EXPECT_FALSE(back->enableDietManagement());
    EXPECT_TRUE(back->schoolGroupChat());
    EXPECT_EQ(back->dictionary(), config->dictionary());
}

// ---- chat directory -------------------------------------------------------

const char* const kRelationship = R"({"id": 3301, "card": "0001234567", "relationship": "妈妈",
    "child": {"id": 88, "child_id": "c_1", "name": "李小明", "nick": "明明同学啊", "birthday": "2011-03-20",
              "gender": 1, "portrait": "a.jpg", "class_id": 3, "class_name": "小一班", "timestamp": 1400000000000,
              "school_id": 12, "address": "北京路", "status": 1, "created_at": 1300000000000},
    "parent": {"id": 99, "parent_id": "p_1", "school_id": 12, "name": "王芳", "phone": "13800138000",
               "portrait": "", "gender": 0, "birthday": "1985-01-02", "timestamp": 1400000000001,
               "member_status": 1, "status": 1, "company": "阳光", "created_at": 1300000000001}})";

TEST(ChatDirectory, RelationshipBuildsChildAndParentRecords) {
    pavo::LogCapture log;
    // Every key of the full reply is known, so building it logs nothing on the "json" channel;
    // "id" lands in _id, the child keeps its own sub-map as rawDict, millisecond timestamps are
    // stored unscaled, and the five-character nick shows cut to four.
    const auto rel = WFRelationshipInfo::instanceWithDictionary(json(kRelationship));
    ASSERT_TRUE(rel);
    EXPECT_TRUE(log.messages("json").isEmpty()) << log.messages("json").join("|").toStdString();
    EXPECT_EQ(rel->_id().toLongLong(), 3301);
    EXPECT_EQ(rel->card(), "0001234567");
    ASSERT_TRUE(rel->child());
    ASSERT_TRUE(rel->parent());
    EXPECT_EQ(rel->child()->_id().toLongLong(), 88);
    EXPECT_EQ(rel->child()->rawDict(), json(kRelationship).toMap().value("child").toMap());
    EXPECT_EQ(rel->child()->timestamp().toLongLong(), Q_INT64_C(1400000000000));  // milliseconds kept
    EXPECT_EQ(rel->child()->displayNick(), "明明同学");
    EXPECT_EQ(rel->parent()->parent_id(), "p_1");
    EXPECT_EQ(rel->parent()->created_at().toLongLong(), Q_INT64_C(1300000000001));

    // Restoring rebuilds the nested child and parent from the archived dictionary.
    const auto back = roundTrip(*rel);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->child());
    EXPECT_EQ(back->child()->name(), "李小明");
    EXPECT_EQ(back->parent()->_id().toLongLong(), 99);
    EXPECT_EQ(back->dictionary(), rel->dictionary());

    // A null child and a parent given as text each leave that member empty instead of failing the
    // whole build.
    const auto noChild = WFRelationshipInfo::instanceWithDictionary(json(R"({"id": 1, "child": null, "parent": "x"})"));
    EXPECT_FALSE(noChild->child());
    EXPECT_FALSE(noChild->parent());
}

TEST(ChatDirectory, TeacherUnknownKeysAndMerges) {
    pavo::LogCapture log;
    // The numeric id 501 is kept as the text "501"; the unknown key "nickname" is logged once with
    // its name and the record type, yet it stays in the dictionary.
    const auto teacher = WFTeacherInfo::instanceWithDictionary(json(R"({"id": 501, "uid": 7, "name": "张老师",
        "phone": "13700137000", "gender": 0, "workgroup": "小一班", "workduty": "班主任", "portrait": "t.jpg",
        "birthday": "1990-01-01", "school_id": 12, "login_name": "zhang", "timestamp": 1400000000000, "status": 1,
        "privilege_group": "teacher", "created_at": 1, "nickname": "小张"})"));
    ASSERT_TRUE(teacher);
    EXPECT_EQ(teacher->_id(), "501");
    EXPECT_EQ(teacher->uid().toLongLong(), 7);
    EXPECT_EQ(log.messages("json"), QStringList{"ERR: Unknown 'nickname' in WFTeacherInfo"});
    EXPECT_EQ(teacher->dictionary().value("nickname").toString(), "小张");

    // updateObjectsFromDictionary merges the new keys into the dictionary only; the typed fields
    // keep their old values until the record is built again, which the round trip does by reading
    // the merged dictionary.
    teacher->updateObjectsFromDictionary(QVariantMap{{"name", "张老师（新）"}, {"phone", "1"}});
    EXPECT_EQ(teacher->name(), "张老师");  // not yet
    EXPECT_EQ(teacher->dictionary().value("name").toString(), "张老师（新）");
    const auto rebuilt = roundTrip(*teacher);
    EXPECT_EQ(rebuilt->name(), "张老师（新）");
    EXPECT_EQ(rebuilt->phone(), "1");

    const auto klass = WFClassInfo::instanceWithDictionary(json(R"({"school_id": 12, "class_id": 3, "name": "小一班"})"));
    EXPECT_EQ(roundTrip(*klass)->class_id(), 3);
    EXPECT_EQ(roundTrip(*klass)->name(), "小一班");
}

// Child, parent and a single config entry are archived on their own, not only nested in a
// relationship; the restored child keeps its dictionary and its large millisecond values exactly.
TEST(ChatDirectory, EveryRecordRoundTripsOnItsOwn) {
    const QVariantMap rel = json(kRelationship).toMap();
    const auto child = WFChildInfo::instanceWithDictionary(rel.value("child"));
    const auto childBack = roundTrip(*child);
    ASSERT_TRUE(childBack);
    EXPECT_EQ(childBack->dictionary(), child->dictionary());
    EXPECT_EQ(childBack->class_id().toLongLong(), 3);
    EXPECT_EQ(childBack->created_at().toLongLong(), Q_INT64_C(1300000000000));
    const auto parent = WFParentInfo::instanceWithDictionary(rel.value("parent"));
    const auto parentBack = roundTrip(*parent);
    ASSERT_TRUE(parentBack);
    EXPECT_EQ(parentBack->phone(), "13800138000");
    EXPECT_EQ(parentBack->member_status().toLongLong(), 1);
    const auto entry = WFConfigData::instanceWithDictionary(json(R"({"name": "schoolGroupChat", "value": "true"})"));
    EXPECT_EQ(roundTrip(*entry)->value(), "true");
}

// Each key of the dictionary goes to its field by the field's own rule, JSON
// null resets, a value of the wrong kind is logged and leaves the field as it
// was (a record built again over an older one keeps what it had).
TEST(ChatDirectory, KeysReachTheirFieldsByTheirRulesOverAnEarlierBuild) {
    struct Case {
        const char* json;
        std::function<QVariant(const WFClassInfo&)> read;
        QVariant expected;
        const char* logged;  // the warning expected, or none
    };
    // Each accessor wraps the field under test in a QVariant, so one table covers both a number
    // field and a text field.
    const auto classId = [](const WFClassInfo& c) { return QVariant::fromValue<qint64>(c.class_id()); };
    const auto name = [](const WFClassInfo& c) { return QVariant(c.name()); };
    // Each row applies one key over class_id 9 and the old name. The text "17" gives 17, -2.7 is
    // cut toward zero to -2, and false and null give 0, while a list or an object keeps 9 and logs
    // the value's type. For the name, 30 becomes "30", null gives a null text and true keeps the
    // old name.
    const std::vector<Case> cases = {
        {R"({"class_id": 4})", classId, QVariant::fromValue<qint64>(4), nullptr},
        {R"({"class_id": "17"})", classId, QVariant::fromValue<qint64>(17), nullptr},
        {R"({"class_id": -2.7})", classId, QVariant::fromValue<qint64>(-2), nullptr},
        {R"({"class_id": false})", classId, QVariant::fromValue<qint64>(0), nullptr},
        {R"({"class_id": null})", classId, QVariant::fromValue<qint64>(0), nullptr},
        {R"({"class_id": [4]})", classId, QVariant::fromValue<qint64>(9), "ERR: Wrong type of 'class_id' in WFClassInfo (QVariantList)"},
        {R"({"class_id": {"v": 4}})", classId, QVariant::fromValue<qint64>(9), "ERR: Wrong type of 'class_id' in WFClassInfo (QVariantMap)"},
        {R"({"name": 30})", name, QStringLiteral("30"), nullptr},
        {R"({"name": null})", name, QString(), nullptr},
        {R"({"name": true})", name, QStringLiteral("旧班"), "ERR: Wrong type of 'name' in WFClassInfo (bool)"},
        {R"({"other": 1})", name, QStringLiteral("旧班"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // A fresh record per row is first built from the baseline dictionary, so the second build
        // shows what a key does over values that are already set.
        WFClassInfo record;
        ASSERT_TRUE(record.initWithDictionary(json(R"({"class_id": 9, "name": "旧班"})")));
        // The capture starts after the baseline build, so it sees only warnings caused by the
        // row's own dictionary.
        pavo::LogCapture log;
        ASSERT_TRUE(record.initWithDictionary(json(c.json)));
        EXPECT_EQ(c.read(record), c.expected);
        const QStringList warnings = log.messages("json");
        // Three outcomes are checked: the row's expected type warning, the unknown-key warning for
        // the row that uses "other", or no warning at all.
        if (c.logged) EXPECT_EQ(warnings, QStringList{QString::fromUtf8(c.logged)});
        else if (QByteArray(c.json).contains("other")) EXPECT_EQ(warnings, QStringList{"ERR: Unknown 'other' in WFClassInfo"});
        else EXPECT_TRUE(warnings.isEmpty()) << warnings.join("|").toStdString();
        // rawDict is replaced by the latest dictionary as a whole, not merged with the baseline,
        // even when a value was refused.
        EXPECT_EQ(record.rawDict(), json(c.json).toMap());
    }
}

TEST(ChatDirectory, RelationshipTakesARecordOrADictionaryAndIdGoesToUnderscoreId) {
    const auto child = WFChildInfo::instanceWithDictionary(json(R"({"id": "c-1", "name": "小明"})"));
    WFRelationshipInfo rel;
    // The child goes in as a built record and the parent as a plain map; the first is stored as
    // the same pointer, and the second is built into a parent record whose numeric id goes to _id.
    rel.initWithDictionary(QVariantMap{{"id", "r-7"}, {"child", QVariant::fromValue(child)},
                                       {"parent", json(R"({"id": 99, "name": "李爸爸"})")}});
    EXPECT_EQ(rel._id().toString(), "r-7");
    EXPECT_EQ(rel.child(), child) << "a record is kept as is";
    ASSERT_TRUE(rel.parent());
    EXPECT_EQ(rel.parent()->_id().toLongLong(), 99);
    EXPECT_EQ(rel.parent()->name(), "李爸爸");

    pavo::LogCapture log;
    // Clearing child and parent through a number or null is not reported; the capture sees a
    // single warning, for the unknown "_id" key.
    rel.initWithDictionary(json(R"({"child": 5, "parent": null, "_id": 3})"));
    EXPECT_FALSE(rel.child()) << "anything else clears";
    EXPECT_FALSE(rel.parent());
    EXPECT_EQ(rel._id().toString(), "r-7") << "only the key \"id\" reaches _id";
    EXPECT_EQ(log.messages("json"), QStringList{"ERR: Unknown '_id' in WFRelationshipInfo"});

    // Teachers keep their id as text; the chat push record reads numbers as text.
    EXPECT_EQ(WFTeacherInfo::instanceWithDictionary(json(R"({"id": 9007199254740993})"))->_id(), "9007199254740993");
    // The teacher id above is 2^53 + 1 and comes back digit for digit, so the number is not
    // rounded through a double on its way to text; the push record reads fId 12 as "12", and both
    // an explicit null tId and the absent oName give null texts.
    const auto push = WFIMNotificationUserInfo::instanceWithDictionary(json(R"({"cType": "PH", "fId": 12, "tId": null})"));
    EXPECT_EQ(push->cType(), "PH");
    EXPECT_EQ(push->fId(), "12");
    EXPECT_TRUE(push->tId().isNull());
    EXPECT_TRUE(push->oName().isNull());
}

// ---- latest build -----------------------------------------------------------

TEST(LatestBuild, FieldsAreReadOnlyWhenPresentAndBinaryOnlyFromAnObject) {
    struct Case {
        const char* json;
        QString version;
        qint64 updatedAt;
        qint64 binarySize;  // -1: no binary record
    };
    // A key is read only when present and of a usable kind: version 12 becomes "12" and a text
    // updated_at becomes a number, while null or a list or object leaves a null version and 0.
    // binary is built only from an object: null or a list gives none, an empty object gives size
    // 0, and the text "99" gives 99.
    const std::vector<Case> cases = {
        {R"({"version": "12", "updated_at": 1400000000, "binary": {"fsize": 2048}})", "12", 1400000000, 2048},
        {R"({"version": 12, "updated_at": "1400000000"})", "12", 1400000000, -1},
        {R"({"version": null, "updated_at": null, "binary": null})", QString(), 0, -1},
        {R"({"version": [1], "updated_at": {"a": 1}, "binary": [{"fsize": 1}]})", QString(), 0, -1},
        {R"({"binary": {"fsize": "99"}})", QString(), 0, 99},
        {R"({"binary": {}})", QString(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto info = LatestBuildInfoData::instanceWithDictionary(json(c.json));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->version(), c.version);
        // Null-ness is compared on its own line because QString equality treats a null text and an
        // empty text as equal.
        EXPECT_EQ(info->version().isNull(), c.version.isNull());
        EXPECT_EQ(info->updated_at(), c.updatedAt);
        EXPECT_EQ(info->binary() ? info->binary()->fsize() : -1, c.binarySize);
        EXPECT_TRUE(info->name().isNull()) << "an absent key leaves a null text";
        // The archived build is read back through the same field rules, so the binary record
        // returns exactly when it was there before.
        const auto back = roundTrip(*info);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->version(), info->version());
        EXPECT_EQ(back->binary() ? back->binary()->fsize() : -1, c.binarySize) << "restoring reads the fields again";
    }
}

// ---- partner offers ---------------------------------------------------------

TEST(Offers, ContractorReadsEveryField) {
    // "id" goes to uid, the logo list skips its text and number entries and keeps the two objects
    // in order, and the nested publishing and location objects become records of their own.
    const auto c = WFContractorData::instanceWithDictionary(json(R"({"id": 41, "agent_id": 3, "category": "餐饮",
        "title": "好味道", "address": "北京路2号", "contact": "010-1", "time_span": "9:00-21:00", "detail": "欢迎",
        "logos": [{"url": "http://img.example/1.jpg"}, "junk", {"url": "http://img.example/2.jpg"}, 5],
        "updated_at": 1400000000000, "publishing": {"publish_status": 1, "published_at": 1400000000001},
        "priority": 9, "location": {"latitude": 31.2304567, "longitude": "121.4737021", "address": "北京路"}})"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->uid(), 41);
    EXPECT_EQ(c->agent_id(), 3);
    EXPECT_EQ(c->category(), "餐饮");
    EXPECT_EQ(c->title(), "好味道");
    EXPECT_EQ(c->address(), "北京路2号");
    EXPECT_EQ(c->contact(), "010-1");
    EXPECT_EQ(c->time_span(), "9:00-21:00");
    EXPECT_EQ(c->detail(), "欢迎");
    ASSERT_TRUE(c->logos());
    ASSERT_EQ(c->logos()->size(), 2);
    EXPECT_EQ(c->logos()->at(1)->url(), "http://img.example/2.jpg");
    EXPECT_EQ(c->updated_at(), Q_INT64_C(1400000000000));
    ASSERT_TRUE(c->publishing());
    EXPECT_EQ(c->publishing()->publish_status(), 1);
    EXPECT_EQ(c->publishing()->published_at(), Q_INT64_C(1400000000001));
    EXPECT_EQ(c->priority(), 9);
    ASSERT_TRUE(c->location());
    // Coordinates are held in single precision: 31.2304567 is stored as a float that reads back as
    // 31.230457305908203, and the longitude text is parsed as a number before the same narrowing.
    EXPECT_EQ(c->location()->latitude(), 31.230457305908203);
    EXPECT_EQ(c->location()->longitude(), 121.47370147705078);  // a text read as a number, single precision
    EXPECT_EQ(c->location()->address(), "北京路");
}

TEST(Offers, ActivityEdges) {
    // The text id "1234" becomes 1234 and the number title 2015 becomes text; price amounts become
    // texts, so 120 reads "120" and "99.5元" stays as given. A null location, a text publishing and
    // a null priority each leave their default.
    const auto a = WFActivityData::instanceWithDictionary(json(R"({"id": "1234", "agent_id": 3, "contractor_id": 41,
        "title": 2015, "logos": {"url": "x"}, "price": {"origin": 120, "discounted": "99.5元"}, "location": null,
        "publishing": "soon", "priority": null})"));
    ASSERT_TRUE(a);
    // joined is not part of the reply and starts false.
    EXPECT_FALSE(a->joined());
    EXPECT_EQ(a->uid(), 1234);
    EXPECT_EQ(a->contractor_id(), 41);
    EXPECT_EQ(a->title(), "2015");
    EXPECT_FALSE(a->logos());  // an object is no logo list
    ASSERT_TRUE(a->price());
    EXPECT_EQ(a->price()->origin(), "120");
    EXPECT_EQ(a->price()->discounted(), "99.5元");
    EXPECT_FALSE(a->location());
    EXPECT_FALSE(a->publishing());
    EXPECT_EQ(a->priority(), 0);
    EXPECT_TRUE(a->address().isNull());

    // An empty logo list still gives a list object, so an empty list stays apart from a missing or
    // non-list logos key.
    const auto empty = WFActivityData::instanceWithDictionary(json(R"({"logos": []})"));
    ASSERT_TRUE(empty->logos());
    EXPECT_TRUE(empty->logos()->isEmpty());
    // Given anything that is not a map, each of these builders returns null rather than a record
    // of defaults.
    for (const QVariant& notObject : {QVariant(), QVariant(QVariantList{1}), QVariant(QStringLiteral("x"))}) {
        EXPECT_FALSE(WFActivityData::instanceWithDictionary(notObject));
        EXPECT_FALSE(WFContractorData::instanceWithDictionary(notObject));
        EXPECT_FALSE(WFLogoData::instanceWithDictionary(notObject));
    }
}

TEST(Offers, ArchiveKeepsTheDictionaryButNotJoined) {
    auto a = WFActivityData::instanceWithDictionary(json(R"({"id": 5, "agent_id": 3, "title": "亲子游",
        "logos": [{"url": "u"}], "price": {"origin": "100", "discounted": "80"},
        "location": {"latitude": 30.5, "longitude": 120.25, "address": "西湖"}})"));
    // joined lives only in memory: the archive holds just "rawDict", not the "_rawDict" key the
    // chat records use, so after restoring joined is false again while every other field is
    // rebuilt from the dictionary.
    a->setJoined(true);
    EXPECT_EQ(archiveFields(*a).keys(), QStringList{"rawDict"});
    const auto back = roundTrip(*a);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->joined());
    EXPECT_EQ(back->uid(), 5);
    EXPECT_EQ(back->title(), "亲子游");
    EXPECT_EQ(back->logos()->size(), 1);
    EXPECT_EQ(back->price()->discounted(), "80");
    EXPECT_EQ(back->location()->longitude(), 120.25);
    EXPECT_EQ(back->rawDict(), a->rawDict());

    // Each nested offer record also round trips alone: the published_at text comes back as a
    // millisecond number, price origin 12.5 as "12.5", and a location without a longitude reads
    // 0.0.
    const auto c = WFContractorData::instanceWithDictionary(json(R"({"id": 41, "title": "好味道"})"));
    EXPECT_EQ(roundTrip(*c)->title(), "好味道");
    const auto logo = WFLogoData::instanceWithDictionary(json(R"({"url": "u"})"));
    EXPECT_EQ(roundTrip(*logo)->url(), "u");
    const auto publish = WFPublishData::instanceWithDictionary(json(R"({"publish_status": 2, "published_at": "1400000000000"})"));
    EXPECT_EQ(roundTrip(*publish)->published_at(), Q_INT64_C(1400000000000));
    EXPECT_EQ(roundTrip(*publish)->publish_status(), 2);
    const auto price = WFPriceData::instanceWithDictionary(json(R"({"origin": 12.5, "discounted": "10"})"));
    EXPECT_EQ(roundTrip(*price)->origin(), "12.5");
    const auto location = WFLocationData::instanceWithDictionary(json(R"({"latitude": "31.2304567", "address": "西湖"})"));
    const auto locationBack = roundTrip(*location);
    EXPECT_EQ(locationBack->latitude(), 31.230457305908203);
    EXPECT_EQ(locationBack->longitude(), 0.0);
    EXPECT_EQ(locationBack->address(), "西湖");
    // A stored entry that holds no dictionary restores as nothing.
    QByteArray broken = pavo::KeyedArchiver::archivedData(*location);
    // Renaming the stored key leaves the archive with no dictionary entry, so unarchive returns an
    // empty pointer rather than a record of defaults.
    broken.replace("rawDict", "rawDixx");
    EXPECT_FALSE(pavo::KeyedUnarchiver::unarchive<WFLocationData>(broken));
}

}  // namespace
