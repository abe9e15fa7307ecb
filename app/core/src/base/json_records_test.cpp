// Record bases built from JSON objects, and their archives.
#include <gtest/gtest.h>

#include "pavo/appcore/CSJsonEntityData.h"
#include "pavo/appcore/CSJsonObject.h"
#include "pavo/appcore/JsonFields.h"
#include "pavo/appcore/ValueRules.h"

#include <pavo/foundation/KeyedArchive.h>
#include <pavo/foundation/Log.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// This subclass has rows of every converting kind; setChild counts its calls so tests can see how
// often a restore re-runs setters.
class WFSampleRecord : public CSJsonObject {
    Q_OBJECT
public:
    qint64 _id = 0;
    QString name;
    qint64 school_id = 0;
    int count = 0;
    bool enabled = false;
    double ratio = 0;
    QVariant extra;
    QString childName;  // made by the converting setter
    int childSets = 0;

    void set_id(qint64 v) { _id = v; }
    void setName(const QString& v) { name = v; }
    void setSchool_id(qint64 v) { school_id = v; }
    void setCount(int v) { count = v; }
    void setEnabled(bool v) { enabled = v; }
    void setRatio(double v) { ratio = v; }
    void setExtra(const QVariant& v) { extra = v; }
    void setChild(const QVariant& c) {
        childName = c.toMap().value(QStringLiteral("name")).toString();
        ++childSets;
    }

protected:
    // Built once as a function-local static. The JSON key "id" goes to set_id, which writes _id,
    // so the member name and the JSON name differ.
    const Fields& fields() const override {
        using R = WFSampleRecord;
        using namespace pavo::fields::object;
        static const Fields table = fieldsOf<R>({
            integer("id", &R::set_id), text("name", &R::setName), integer("school_id", &R::setSchool_id),
            integer("count", &R::setCount), truth("enabled", &R::setEnabled), real("ratio", &R::setRatio),
            any("extra", &R::setExtra), any("child", &R::setChild),
        });
        return table;
    }
};

// Has no "id" row, so an "id" key in its input is reported as unknown.
class WFNoIdRecord : public CSJsonObject {
    Q_OBJECT
public:
    QString name;
    void setName(const QString& v) { name = v; }

protected:
    const Fields& fields() const override {
        static const Fields table = fieldsOf<WFNoIdRecord>({pavo::fields::object::text("name", &WFNoIdRecord::setName)});
        return table;
    }
};

// Declares no field table; title is read from the raw dictionary on each call, so it follows later
// merges.
class WFOfferRecord : public CSJsonEntityData {
    Q_OBJECT
public:
    QString title() const { return valueNotNull(QStringLiteral("title")).toString(); }
};

// Registers the two classes that the archive tests restore directly by type.
PAVO_REGISTER_KEYED_CLASS(WFSampleRecord);
PAVO_REGISTER_KEYED_CLASS(WFOfferRecord);

// A parse error fails the current test, and an empty map is returned.
QVariantMap json(const char* text) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << text;
    return doc.object().toVariantMap();
}

// A record that keeps a record base in a field, as the session archive does.
class Holder : public pavo::KeyedCodable {
public:
    // Written as a nested codable under "_schoolConfig", so the tests see how a record base
    // archives inside another record.
    std::shared_ptr<CSJsonObject> config;
    QString archiveClassName() const override { return QStringLiteral("JsonRecordsHolder"); }
    void encodeWithCoder(pavo::KeyedArchiver& c) const override { c.encodeCodable(config.get(), QStringLiteral("_schoolConfig")); }
    // Always returns true, so a Holder restores even when the nested record fails and config is
    // null.
    bool initWithCoder(const pavo::KeyedUnarchiver& c) override {
        config = c.decodeCodable<CSJsonObject>(QStringLiteral("_schoolConfig"));
        return true;
    }
};
// Keeping the result in a namespace-scope constant makes the registration run during static
// initialization.
const bool holderRegistered = pavo::KeyedClassRegistry::add<Holder>(QStringLiteral("JsonRecordsHolder"));

// The sample record's field by its JSON name, boxed for comparison.
QVariant fieldValue(const WFSampleRecord& r, const QString& key) {
    // Keys without a branch, such as "id" and "child", return an invalid QVariant.
    if (key == QLatin1String("name")) return r.name;
    // Boxed as qint64 to match the expected values in the conversion cases.
    if (key == QLatin1String("school_id")) return QVariant::fromValue<qint64>(r.school_id);
    if (key == QLatin1String("count")) return r.count;
    if (key == QLatin1String("enabled")) return r.enabled;
    if (key == QLatin1String("ratio")) return r.ratio;
    if (key == QLatin1String("extra")) return r.extra;
    return {};
}

// ---- service rules read straight from a parsed object -------------------------------------------

// A record with a row of every service rule, a second row on one key and a
// row that keeps the value as it arrives.
struct RuleSample {
    QString text;
    qint64 integer = 0;
    bool truth = false;
    double seconds = 0, single = 0;
    qint64 cut = 0;
    // raw keeps the value exactly as given; second is filled by the second row on key "t".
    QVariant raw, second;
    // Tells an absent "raw" key apart from one whose value leaves raw invalid.
    bool rawGiven = false;
    QString prefixed;
    std::shared_ptr<RuleSample> nested;

    void setText(const QString& v) { text = v; }
    void setInteger(const qint64& v) { integer = v; }
    void setTruth(const bool& v) { truth = v; }
    void setSeconds(const double& v) { seconds = v; }
    void setSingle(const double& v) { single = v; }
    void setCut(const qint64& v) { cut = v; }
    void setPrefixed(const QString& v) { prefixed = v; }
    void setNested(const std::shared_ptr<RuleSample>& v) { nested = v; }

    // Collects every member into one map so two decodings compare with a single EXPECT_EQ.
    // textNull separates a null QString from an empty one, which compare equal otherwise.
    QVariantMap properties() const {
        QVariantMap m{{"text", text},     {"textNull", text.isNull()}, {"integer", integer}, {"truth", truth},
                      {"seconds", seconds}, {"single", single},         {"cut", cut},         {"raw", raw},
                      {"rawGiven", rawGiven}, {"second", second},       {"prefixed", prefixed}};
        // Added only when set, so a missing child and a present but default child compare
        // differently.
        if (nested) m.insert("nested", nested->properties());
        return m;
    }
};

std::shared_ptr<RuleSample> decodeSample(const QVariant& json) {
    using R = RuleSample;
    using namespace pavo::fields;
    // The key "t" has two rows, and the "raw" lambda row takes the value unconverted. The table is
    // built on the first call, and recursive calls for nested objects reuse it.
    static const Table<R> table = {
        T("t", &R::setText),
        I("i", &R::setInteger),
        B("b", &R::setTruth),
        S("s", &R::setSeconds),
        F("f", &R::setSingle),
        FI("fi", &R::setCut),
        N("n", &R::setNested, &decodeSample),
        {"raw",
         [](R& r, const QVariant& v) {
             r.raw = v;
             r.rawGiven = true;
         }},
        {"t", [](R& r, const QVariant& v) { r.second = v; }},
        T("t2", &R::setPrefixed),
    };
    return decodeWith(json, table);
}

// Like json(), but returns the QJsonObject itself, so tests can feed the parsed form instead of a
// converted map.
QJsonObject parsedObject(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return doc.object();
}

}  // namespace

// 9007199254740993 is 2^53+1, the first integer a double cannot hold, so this checks that all 64
// bits survive into both _id and rawDict.
TEST(CSJsonObject, AssignsEveryKeyToItsFieldAndIdToUnderscoreId) {
    const auto r = CSJsonObject::instanceWithDictionary<WFSampleRecord>(
        json(R"({"id": 9007199254740993, "name": "大班", "school_id": 12, "count": 3,
                 "enabled": true, "ratio": 0.5, "extra": [1, "a"], "child": {"name": "小明"}})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->_id, 9007199254740993LL) << "ids above 2^53 must not pass through double";
    EXPECT_EQ(r->name, QStringLiteral("大班"));
    EXPECT_EQ(r->school_id, 12);
    EXPECT_EQ(r->count, 3);
    EXPECT_TRUE(r->enabled);
    EXPECT_EQ(r->ratio, 0.5);
    EXPECT_EQ(r->extra.toList().size(), 2);
    EXPECT_EQ(r->childName, QStringLiteral("小明")) << "the field's setter runs";
    EXPECT_EQ(r->rawDict().value(QStringLiteral("id")).toLongLong(), 9007199254740993LL);
    EXPECT_EQ(r->className(), QStringLiteral("WFSampleRecord"));
}

// WFNoIdRecord has no "id" row and no table holds QObject's objectName, so both keys are logged as
// unknown yet stay in the dictionary.
TEST(CSJsonObject, UnknownKeysAreLoggedByTheirJsonNameAndKept) {
    pavo::LogCapture log;
    const auto r = CSJsonObject::instanceWithDictionary<WFNoIdRecord>(json(R"({"id": 7, "name": "n", "objectName": "x"})"));
    ASSERT_TRUE(r) << "unknown keys never fail a record";
    EXPECT_EQ(r->name, QStringLiteral("n"));
    const QStringList lines = log.messages(QStringLiteral("json"));
    EXPECT_TRUE(lines.contains(QStringLiteral("ERR: Unknown 'id' in WFNoIdRecord"))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("ERR: Unknown 'objectName' in WFNoIdRecord")));
    EXPECT_TRUE(r->objectName().isEmpty()) << "QObject's own properties take no JSON keys";
    EXPECT_EQ(r->dictionary().value(QStringLiteral("id")).toLongLong(), 7);
}

// Covers invalid, null, list, JSON-looking string, number, and non-object QJsonValue inputs. The
// last block checks that a failed init clears a dictionary set beforehand.
TEST(CSJsonObject, NonDictionariesGiveNoRecordFromEitherBase) {
    const std::vector<QVariant> notDictionaries = {
        QVariant(), QVariant::fromValue(nullptr), QVariantList{1, 2}, QStringLiteral("{}"), 5,
        QVariant(QJsonValue(QJsonArray{1})), QVariant(QJsonValue(QStringLiteral("x")))};
    for (const QVariant& v : notDictionaries) {
        SCOPED_TRACE(v.typeName() ? v.typeName() : "invalid");
        EXPECT_FALSE(CSJsonObject::instanceWithDictionary<WFSampleRecord>(v));
        EXPECT_FALSE(CSJsonEntityData::instanceWithDictionary<WFOfferRecord>(v));
        WFSampleRecord r;
        r.setRawDict({{QStringLiteral("k"), 1}});
        EXPECT_FALSE(r.initWithDictionary(v));
        EXPECT_FALSE(r.hasRawDict());
    }
}

// An empty object still counts as a present dictionary; no setter runs, so childSets stays 0 and
// name stays a null QString.
TEST(CSJsonObject, EmptyObjectGivesDefaults) {
    const auto r = CSJsonObject::instanceWithDictionary<WFSampleRecord>(QJsonObject());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->hasRawDict());
    EXPECT_TRUE(r->rawDict().isEmpty());
    EXPECT_EQ(r->_id, 0);
    EXPECT_TRUE(r->name.isNull());
    EXPECT_FALSE(r->enabled);
    EXPECT_EQ(r->childSets, 0);
}

TEST(CSJsonObject, ValuesAreConvertedToTheFieldType) {
    struct Case {
        const char* json;
        const char* property;
        QVariant expected;
    };
    // Fractions truncate toward zero, so 3.9 gives 3 and -3.9 gives -3; "42" parses to 42 and true
    // gives 1. A large integer given to a text row keeps all its digits.
    const std::vector<Case> cases = {
        {R"({"enabled": 1})", "enabled", true},
        {R"({"enabled": 0})", "enabled", false},
        {R"({"enabled": "YES"})", "enabled", true},
        {R"({"enabled": "false"})", "enabled", false},
        {R"({"school_id": 3.9})", "school_id", QVariant::fromValue<qint64>(3)},
        {R"({"school_id": -3.9})", "school_id", QVariant::fromValue<qint64>(-3)},
        {R"({"school_id": "42"})", "school_id", QVariant::fromValue<qint64>(42)},
        {R"({"school_id": true})", "school_id", QVariant::fromValue<qint64>(1)},
        {R"({"count": 5})", "count", 5},
        {R"({"name": 12})", "name", QStringLiteral("12")},
        {R"({"name": 9007199254740993})", "name", QStringLiteral("9007199254740993")},
        {R"({"ratio": 2})", "ratio", 2.0},
        {R"({"name": null})", "name", QString()},
        {R"({"school_id": null})", "school_id", QVariant::fromValue<qint64>(0)},
        // values the field cannot hold leave its default
        {R"({"name": {"a": 1}})", "name", QString()},
        {R"({"name": true})", "name", QString()},
        {R"({"school_id": [1]})", "school_id", QVariant::fromValue<qint64>(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Each case gets its own capture, so an "Unknown" line from one case cannot leak into the
        // next.
        pavo::LogCapture log;
        const auto r = CSJsonObject::instanceWithDictionary<WFSampleRecord>(json(c.json));
        ASSERT_TRUE(r);
        const QVariant actual = fieldValue(*r, c.property);
        EXPECT_EQ(actual, c.expected) << actual.toString().toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Unknown")));
    }
}

// After merges, fields keep their old values while dictionary() shows the new ones; only the
// archive round trip below rebuilds the fields.
TEST(CSJsonObject, MergesGoIntoRawDictOnlyUntilTheRecordIsRebuilt) {
    auto r = CSJsonObject::instanceWithDictionary<WFSampleRecord>(json(R"({"id": 1, "name": "old", "school_id": 2})"));
    ASSERT_TRUE(r);
    r->updateObjectsFromDictionary({{QStringLiteral("name"), QStringLiteral("new")}, {QStringLiteral("added"), 1}});
    EXPECT_EQ(r->name, QStringLiteral("old"));
    EXPECT_EQ(r->dictionary().value(QStringLiteral("name")).toString(), QStringLiteral("new"));
    // Removing school_id from the dictionary leaves the field at 2 until the rebuild, when it
    // falls back to 0.
    r->updateObject(QVariant(), QStringLiteral("school_id"));
    EXPECT_FALSE(r->dictionary().contains(QStringLiteral("school_id")));
    EXPECT_EQ(r->school_id, 2);
    r->updateObject(QStringLiteral("x"), QStringLiteral("other"));
    EXPECT_EQ(r->rawDict().value(QStringLiteral("other")).toString(), QStringLiteral("x"));

    pavo::LogCapture log;
    // The archive carries the merged dictionary, so the restore replays name "new", has no
    // school_id, and logs the merged-in "added" key.
    const auto restored = pavo::KeyedUnarchiver::unarchive<WFSampleRecord>(pavo::KeyedArchiver::archivedData(*r));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->name, QStringLiteral("new"));
    EXPECT_EQ(restored->school_id, 0);
    EXPECT_EQ(restored->_id, 1);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("ERR: Unknown 'added' in WFSampleRecord")));
}

// A default-constructed record and one whose dictionary was cleared both report an empty
// dictionary().
TEST(CSJsonObject, DictionaryIsNeverAbsent) {
    WFSampleRecord r;
    EXPECT_TRUE(r.dictionary().isEmpty());
    r.initWithDictionary(json(R"({"name": "n"})"));
    r.clearRawDict();
    EXPECT_TRUE(r.dictionary().isEmpty());
    EXPECT_FALSE(r.hasRawDict());
}

// Secrets are masked in description() at the top level and inside a nested object, while rawDict
// still holds them.
TEST(CSJsonObject, DescriptionNamesTheClassAndMasksSecrets) {
    const auto r = CSJsonObject::instanceWithDictionary<WFSampleRecord>(
        json(R"({"name": "n", "accessToken": "AT-1", "access_token": "AT-2", "token": "T-3", "password": "P-4",
                 "extra": {"token": "T-5"}})"));
    ASSERT_TRUE(r);
    const QString text = r->description();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[WFSampleRecord] -> {"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"name\":\"n\"")));
    for (const char* secret : {"AT-1", "AT-2", "T-3", "P-4", "T-5"}) EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
    EXPECT_EQ(r->rawDict().value(QStringLiteral("token")).toString(), QStringLiteral("T-3")) << "only the printed form is masked";
}

// Restoring through Holder recreates the WFSampleRecord subclass from the archived class name. The
// fresh object runs setChild once, so childSets is 1.
TEST(CSJsonObject, ArchiveRoundTripRestoresTheSubclassAndItsRawDictionary) {
    const QVariantMap source = json(R"({"id": 9007199254740993, "name": "n", "enabled": true, "unknown": null,
                                         "child": {"name": "c"}, "extra": {"deep": [1, 2.5, "x", null]}})");
    const auto r = CSJsonObject::instanceWithDictionary<WFSampleRecord>(source);
    ASSERT_TRUE(r);
    Holder holder;
    holder.config = r;
    const QByteArray data = pavo::KeyedArchiver::archivedData(holder);
    // The nested record's dictionary appears under "_rawDict" in the archive bytes.
    EXPECT_TRUE(data.contains("\"_rawDict\""));
    const auto back = pavo::KeyedUnarchiver::unarchive<Holder>(data);
    ASSERT_TRUE(back && back->config);
    auto restored = std::dynamic_pointer_cast<WFSampleRecord>(back->config);
    ASSERT_TRUE(restored) << "restored as " << back->config->className().toStdString();
    EXPECT_EQ(restored->rawDict(), r->rawDict());
    EXPECT_EQ(restored->_id, 9007199254740993LL);
    EXPECT_EQ(restored->name, QStringLiteral("n"));
    EXPECT_TRUE(restored->enabled);
    EXPECT_EQ(restored->childName, QStringLiteral("c"));
    EXPECT_EQ(restored->childSets, 1) << "restoring re-runs the setters";
}

// Each edited archive is rejected: one with the key renamed to "rawDict", and one with the stored
// dictionary text swapped for a different encoded value.
TEST(CSJsonObject, ArchiveWithoutADictionaryRestoresAsNone) {
    const auto r = CSJsonObject::instanceWithDictionary<WFSampleRecord>(json(R"({"name": "n"})"));
    QByteArray data = pavo::KeyedArchiver::archivedData(*r);
    EXPECT_FALSE(pavo::KeyedUnarchiver::unarchive<WFSampleRecord>(QByteArray(data).replace("\"_rawDict\"", "\"rawDict\"")));
    EXPECT_FALSE(pavo::KeyedUnarchiver::unarchive<WFSampleRecord>(
        QByteArray(data).replace(R"({"m":{"name":{"s":"n"}}})", R"({"s":"n"})")));
    WFSampleRecord empty;
    empty.clearRawDict();
    // empty holds no dictionary, so encodeWithCoder writes no key and initWithCoder returns false.
    EXPECT_FALSE(pavo::KeyedUnarchiver::unarchive<WFSampleRecord>(pavo::KeyedArchiver::archivedData(empty)));
}

// With no field table, no key is assigned and nothing is logged; title reads through valueNotNull
// and follows the merge.
TEST(CSJsonEntityData, KeepsTheDictionaryAndArchivesItUnderRawDict) {
    pavo::LogCapture log;
    const auto r = CSJsonEntityData::instanceWithDictionary<WFOfferRecord>(json(R"({"title": "春游", "id": 1, "note": null})"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(log.records().empty()) << "no key is assigned, so none is unknown";
    EXPECT_EQ(r->title(), QStringLiteral("春游"));
    r->updateObjectsFromDictionary({{QStringLiteral("title"), QStringLiteral("秋游")}});
    r->updateObject(QVariant(), QStringLiteral("id"));
    EXPECT_EQ(r->title(), QStringLiteral("秋游"));
    const QByteArray data = pavo::KeyedArchiver::archivedData(*r);
    EXPECT_TRUE(data.contains("\"rawDict\""));
    EXPECT_FALSE(data.contains("\"_rawDict\""));
    const auto back = pavo::KeyedUnarchiver::unarchive<WFOfferRecord>(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rawDict(), r->rawDict());
    EXPECT_FALSE(back->rawDict().contains(QStringLiteral("id")));
    // Renaming the key to CSJsonObject's "_rawDict" makes the restore fail, so the two bases'
    // archives do not cross.
    EXPECT_FALSE(pavo::KeyedUnarchiver::unarchive<WFOfferRecord>(QByteArray(data).replace("\"rawDict\"", "\"_rawDict\"")));
}

// Every rule gives the same record from the parsed object as from the
// dictionary the object converts to (JSON nulls removed), for values of every
// kind and at the edges of each rule.
TEST(ServiceRules, ParsedObjectsReadLikeTheirDictionaries) {
    // The values include the int64 limits, 9.3e18 just above the int64 maximum, tiny and huge
    // doubles, strings with numeric prefixes, and null, array and object values.
    const char* values[] = {
        R"("x")", R"("")", R"("12ab")", R"("  -7.5e2z")", R"("通知")", R"("true")", "0", "-1", "42", "4.75", "-4.75",
        "1e300", "-1e300", "9223372036854775807", "-9223372036854775808", "9.3e18", "1.5e-7", "1400000000123",
        "true", "false", "null", "[]", R"([1,"a",null,{"k":null}])", R"({"k":null,"j":1})",
    };
    for (const char* v : values) {
        SCOPED_TRACE(v);
        const QByteArray value(v);
        // The same value goes under every key and inside the nested "n" object, so one parse
        // exercises every row on it.
        const QByteArray text = "{\"t\":" + value + ",\"i\":" + value + ",\"b\":" + value + ",\"s\":" + value +
                                ",\"f\":" + value + ",\"fi\":" + value + ",\"raw\":" + value + ",\"t2\":" + value +
                                ",\"n\":{\"t\":" + value + ",\"i\":" + value + "}}";
        const QJsonObject object = parsedObject(text);
        // withoutNulls strips nulls from the map side, so a null in the parsed object must decode
        // the same as an absent key.
        const QVariantMap map = pavo::rules::withoutNulls(object).toMap();
        EXPECT_EQ(decodeSample(QVariant(object))->properties(), decodeSample(map)->properties());
        // The object wrapped in a QJsonValue must decode the same as well.
        EXPECT_EQ(decodeSample(QVariant(QJsonValue(object)))->properties(), decodeSample(map)->properties());
    }
}

// The rows find their keys wherever an object holds them among other keys,
// also keys that begin alike, differ in case or are not ASCII; missing keys
// leave their defaults.
TEST(ServiceRules, RowsFindTheirKeysAmongOthers) {
    // The near-miss keys are uppercase "T", "t1", "ta", the accented "té" and the fullwidth "ｔ",
    // and none of them may reach a "t" row. The last two objects cover an empty object and null
    // values.
    const char* objects[] = {
        R"({"t2":"b","t":"a"})",
        R"({"T":"no","t":"a","t1":"no","t2":"b","ta":"no","té":"no","ｔ":"no"})",
        R"({"é":1,"zz":2,"i":7,"A":3})",
        R"({"fi":2.9,"f":1.25,"b":true,"s":1000,"raw":"r","n":{"t":"in","zz":null}})",
        R"({})",
        R"({"t":null,"i":null,"n":null})",
    };
    for (const char* text : objects) {
        SCOPED_TRACE(text);
        const QJsonObject object = parsedObject(text);
        EXPECT_EQ(decodeSample(QVariant(object))->properties(),
                  decodeSample(pavo::rules::withoutNulls(object).toMap())->properties());
    }
    // Keys given out of sorted order still reach their rows: both "t" rows run, "t2" goes to
    // prefixed, and the absent "i" and "raw" keep their defaults.
    const auto r = decodeSample(QVariant(parsedObject(R"({"ta":"no","t2":"b","t1":"no","t":"a","T":"no"})")));
    EXPECT_EQ(r->text, "a");
    EXPECT_EQ(r->second, QVariant("a"));  // both rows of "t"
    EXPECT_EQ(r->prefixed, "b");
    EXPECT_EQ(r->integer, 0);
    EXPECT_FALSE(r->rawGiven);
}

#include "json_records_test.moc"
