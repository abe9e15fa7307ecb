// The service decoder against replies shaped like the kindergarten service's.
// One table holds, per operation, a reply and every property it must give;
// the conversion edges follow.
#include <gtest/gtest.h>

#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/WFIMTokenData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// A syntax error fails the current test through EXPECT_EQ but does not stop it. The function then
// returns an empty object, so the caller's checks carry on with empty input.
QJsonObject object(const char* text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << text;
    return doc.object();
}
// A reply as the REST client hands it over.
QVariant reply(const char* text) { return CSPavoInterpreter::fromJson(object(text)); }

// Wraps the variant under "v" before rendering it as compact JSON, because a QJsonDocument cannot
// hold a bare scalar at the top level.
std::string show(const QVariant& v) {
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"v", QJsonValue::fromVariant(v)}}).toJson(QJsonDocument::Compact))
        .toStdString();
}

// Compares a record's property map with the expected JSON object: the same
// keys; null for an absent value; integers exactly as 64-bit numbers, reals
// exactly as doubles, texts, booleans, nested objects and lists.
void expectProperties(const QVariant& actual, const QJsonValue& expected, const std::string& path) {
    // Each nested level adds its path, such as "decodeTopicMsg.sender.senderId", to any failure
    // reported below it.
    SCOPED_TRACE(path);
    // An expected null accepts both a missing key and a variant holding null, so absent texts and
    // unset nested records both pass.
    if (expected.isNull()) {
        EXPECT_FALSE(actual.isValid() && !actual.isNull()) << path << " should be absent, is " << show(actual);
        return;
    }
    // Inside this void helper, an ASSERT returns only from the current call. The caller's loop
    // over keys or elements then goes on to the next one.
    ASSERT_TRUE(actual.isValid()) << path << " is absent";
    if (expected.isObject()) {
        // Nested records arrive as QVariantMap. The sorted key sets must match exactly, so an
        // extra or missing property fails before any values are compared.
        ASSERT_EQ(actual.typeId(), QMetaType::QVariantMap) << path;
        const QVariantMap map = actual.toMap();
        const QJsonObject want = expected.toObject();
        QStringList actualKeys = map.keys();
        QStringList wantKeys = want.keys();
        actualKeys.sort();
        wantKeys.sort();
        EXPECT_EQ(actualKeys, wantKeys) << path;
        for (const QString& key : wantKeys) expectProperties(map.value(key), want.value(key), path + "." + key.toStdString());
        return;
    }
    if (expected.isArray()) {
        // A QStringList such as the tags converts through toList, so lists of texts are compared
        // element by element like any other list.
        const QVariantList list = actual.toList();
        const QJsonArray want = expected.toArray();
        ASSERT_EQ(list.size(), want.size()) << path;
        for (int i = 0; i < want.size(); ++i) expectProperties(list.at(i), want.at(i), path + "[" + std::to_string(i) + "]");
        return;
    }
    if (expected.isBool()) {
        // The type is checked before the value, so a boolean that arrives as the number 1 fails
        // instead of matching.
        ASSERT_EQ(actual.typeId(), QMetaType::Bool) << path;
        EXPECT_EQ(actual.toBool(), expected.toBool()) << path;
        return;
    }
    if (expected.isString()) {
        ASSERT_EQ(actual.typeId(), QMetaType::QString) << path << " is " << show(actual);
        EXPECT_EQ(actual.toString(), expected.toString()) << path;
        return;
    }
    // Only numbers are left at this point, and the actual variant's type decides whether the
    // expectation is read as an integer or as a real.
    ASSERT_TRUE(expected.isDouble());
    if (actual.typeId() == QMetaType::LongLong) {
        // An integer property: the expected number must be the same integer.
        const qint64 want = expected.toInteger(std::numeric_limits<qint64>::min());
        ASSERT_NE(want, std::numeric_limits<qint64>::min()) << path << " expected a whole number";
        EXPECT_EQ(actual.toLongLong(), want) << path;
    } else {
        // Reals are compared with ==, so a single-precision value must appear in the expectation
        // as its widened double, as in the bus location row.
        ASSERT_EQ(actual.typeId(), QMetaType::Double) << path << " is " << show(actual);
        EXPECT_EQ(actual.toDouble(), expected.toDouble()) << path;  // exact
    }
}

// Gives an empty map for a null record, which the defaults test relies on to spot decoders that
// return nothing.
template <class R>
QVariantMap props(const std::shared_ptr<R>& record) {
    return record ? record->propertyMap() : QVariantMap();
}

// A text for a property map: none when absent.
QVariant text(const QString& s) { return s.isNull() ? QVariant() : QVariant(s); }

// Store releases are mapped by hand from their getters, using text() so that null texts count as
// absent.
QVariantMap releaseMap(const std::shared_ptr<CSPavoStoreRelease>& r) {
    return {{"version", text(r->version())}, {"trackViewUrl", text(r->trackViewUrl())}};
}

// decode turns a reply into a property map. Records with no propertyMap are checked by building
// that map from their getters inside the lambda.
struct Row {
    const char* operation;
    std::function<QVariantMap(const QVariant&)> decode;
    const char* reply;     // what the service sends
    const char* expected;  // every property of the record
};

// The expected objects use the record's property names, with null for every property that must
// stay absent. Reply keys missing from an expectation, such as "status" in the child, must not
// appear in the record, because the key sets are compared exactly.
const Row kRows[] = {
    {"decodeLoginInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeLoginInfo(j)); },
     R"({"access_token": "4f1c9a7e", "account_name": "13800138000", "school_name": "阳光幼儿园",
         "school_id": 12, "username": "王芳", "error_code": 0, "member_status": "paid", "im_token": {"token": "x"}})",
     R"({"accessToken": "4f1c9a7e", "accountName": "13800138000", "schoolName": "阳光幼儿园", "schoolId": 12,
         "username": "王芳", "errorCode": 0, "memberStatus": null, "imToken": null})"},
    {"decodeBindInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeBindInfo(j)); },
     R"({"access_token": "4f1c9a7e", "username": "王芳", "account_name": "13800138000", "school_id": 12,
         "school_name": "阳光幼儿园", "error_code": 0, "member_status": "paid",
         "im_token": {"source": "im", "token": "tok-1", "user_id": "u_13800138000"}})",
     R"({"accessToken": "4f1c9a7e", "username": "王芳", "accountName": "13800138000", "schoolId": 12,
         "schoolName": "阳光幼儿园", "errorCode": 0, "memberStatus": "paid",
         "imToken": {"source": "im", "token": "tok-1", "user_id": "u_13800138000"}})"},
    {"decodeRelationshipInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeRelationshipInfo(j)); },
     R"({"id": 3301, "relationship": "妈妈", "card": "0001234567",
         "child": {"child_id": "c_1", "name": "李小明", "nick": "明明", "birthday": "2011-03-20", "gender": 1,
                   "portrait": "child_photo/12/c_1/a.jpg", "class_id": 3, "class_name": "小一班", "status": 1},
         "parent": {"parent_id": "p_1", "school_id": 12, "name": "王芳", "phone": "13800138000",
                    "portrait": "", "gender": 0, "birthday": "1985-01-02", "timestamp": 1400000000000,
                    "member_status": 1, "status": 1, "company": "阳光公司", "created_at": 1}})",
     R"({"uid": 3301, "relationship": "妈妈", "card": "0001234567",
         "child": {"childId": "c_1", "name": "李小明", "nick": "明明", "birthday": "2011-03-20", "gender": 1,
                   "portrait": "child_photo/12/c_1/a.jpg", "classId": 3, "className": "小一班"},
         "parent": {"parentId": "p_1", "schoolId": 12, "name": "王芳", "phone": "13800138000", "portrait": "",
                    "gender": 0, "birthday": "1985-01-02", "timestamp": 1400000000.0, "memberStatus": 1,
                    "status": 1, "company": "阳光公司"}})"},
    {"decodeChildInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeChildInfo(j)); },
     R"({"child_id": "c_2", "name": "赵可", "nick": "可可", "birthday": "2012-06-01", "gender": 2,
         "portrait": "http://img.example/c2.jpg", "class_id": 4, "class_name": "中二班", "timestamp": 5})",
     R"({"childId": "c_2", "name": "赵可", "nick": "可可", "birthday": "2012-06-01", "gender": 2,
         "portrait": "http://img.example/c2.jpg", "classId": 4, "className": "中二班"})"},
    {"decodeParentInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeParentInfo(j)); },
     R"({"parent_id": "p_9", "school_id": 12, "name": "李雷", "phone": "13900139000", "portrait": "pp.jpg",
         "gender": 1, "birthday": "1980-10-10", "timestamp": 1418000000500, "member_status": 2, "status": 3,
         "company": "外企"})",
     R"({"parentId": "p_9", "schoolId": 12, "name": "李雷", "phone": "13900139000", "portrait": "pp.jpg",
         "gender": 1, "birthday": "1980-10-10", "timestamp": 1418000000.5, "memberStatus": 2, "status": 3,
         "company": "外企"})"},
    {"decodeNewsInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeNewsInfo(j)); },
     R"({"news_id": 501, "school_id": 12, "class_id": 3, "title": "春游通知", "content": "周五春游，请准备午餐。",
         "image": "http://img.example/n.jpg", "timestamp": 1400000000000, "published": true, "notice_type": 2,
         "publisher_id": "t_7", "feedback_required": true, "tags": ["作业", "春游"]})",
     R"({"newsId": 501, "schoolId": 12, "classId": 3, "title": "春游通知", "content": "周五春游，请准备午餐。",
         "image": "http://img.example/n.jpg", "timestamp": 1400000000.0, "published": true, "noticeType": 2,
         "publisherId": "t_7", "feedbackRequired": true, "tags": ["作业", "春游"]})"},
    {"decodeCookbookInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeCookbookInfo(j)); },
     R"({"error_code": 0, "school_id": 12, "cookbook_id": 88, "timestamp": 1400000000999, "extra_tip": "多喝水",
         "week": {"mon": {"breakfast": "牛奶", "lunch": "米饭", "dinner": "面条", "extra": "苹果"},
                  "wed": {"breakfast": "豆浆"}},
         "mon": {"breakfast": "not read outside week"}})",
     R"({"errorCode": 0, "schoolId": 12, "cookbookId": 88, "timestamp": 1400000000.999, "extraTip": "多喝水",
         "mon": {"breakfast": "牛奶", "lunch": "米饭", "dinner": "面条", "extra": "苹果"},
         "tue": null, "wed": {"breakfast": "豆浆", "lunch": null, "dinner": null, "extra": null},
         "thu": null, "fri": null})"},
    {"decodeRecipeInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeRecipeInfo(j)); },
     R"({"breakfast": "鸡蛋", "lunch": "鱼", "dinner": "粥", "extra": "香蕉"})",
     R"({"breakfast": "鸡蛋", "lunch": "鱼", "dinner": "粥", "extra": "香蕉"})"},
    {"decodeAssignmentInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeAssignmentInfo(j)); },
     R"({"id": 61, "timestamp": 1400000000000, "title": "亲子手工", "content": "做一只风筝", "publisher": "张老师",
         "icon_url": "http://img.example/a.png", "class_id": 3})",
     R"({"assignmentId": 61, "timestamp": 1400000000.0, "title": "亲子手工", "content": "做一只风筝",
         "publisher": "张老师", "iconUrl": "http://img.example/a.png", "classId": 3})"},
    {"decodeScheduleInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeScheduleInfo(j)); },
     R"({"error_code": 0, "school_id": 12, "class_id": 3, "schedule_id": 9, "timestamp": 1400000000000,
         "week": {"mon": {"am": "唱歌", "pm": "画画"}, "fri": {"am": "体操"}}})",
     R"({"errorCode": 0, "schoolId": 12, "classId": 3, "scheduleId": 9, "timestamp": 1400000000.0,
         "week": {"mon": {"am": "唱歌", "pm": "画画"}, "tue": null, "wed": null, "thu": null,
                  "fri": {"am": "体操", "pm": null}}})"},
    {"decodeWeekScheduleInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeWeekScheduleInfo(j)); },
     R"({"tue": {"am": "a", "pm": "b"}, "thu": {"pm": "c"}})",
     R"({"mon": null, "tue": {"am": "a", "pm": "b"}, "wed": null, "thu": {"am": null, "pm": "c"}, "fri": null})"},
    {"decodeDailyScheduleInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeDailyScheduleInfo(j)); },
     R"({"am": "户外活动", "pm": "午睡"})", R"({"am": "户外活动", "pm": "午睡"})"},
    {"decodeSchoolInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeSchoolInfo(j)); },
     R"({"school_id": 12, "timestamp": 1400000000000, "phone": "010-12345678", "desc": "一所好幼儿园",
         "school_logo_url": "logo/12.png", "name": "阳光", "full_name": "阳光幼儿园", "address": "北京路1号",
         "properties": [{"name": "hideVideo", "value": true}], "token": "sch-token"})",
     R"({"schoolId": 12, "timestamp": 1400000000.0, "phone": "010-12345678", "desc": "一所好幼儿园",
         "schoolLogoUrl": "logo/12.png", "name": "阳光", "fullName": "阳光幼儿园", "address": "北京路1号",
         "properties": [{"name": "hideVideo", "value": true}], "token": "sch-token"})"},
    {"decodeCheckInOutLogInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeCheckInOutLogInfo(j)); },
     R"({"timestamp": 1400000000000, "notice_type": 12, "child_id": "c_1", "pushid": "push-77",
         "record_url": "http://img.example/swipe.jpg", "parent_name": "王芳", "device": 2})",
     R"({"timestamp": 1400000000.0, "noticeType": 12, "childId": "c_1", "pushId": "push-77",
         "recordUrl": "http://img.example/swipe.jpg", "parentName": "王芳", "deviceType": 2})"},
    {"decodeMediaInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeMediaInfo(j)); },
     R"({"url": "http://img.example/m.jpg", "type": "image"})", R"({"url": "http://img.example/m.jpg", "type": "image"})"},
    {"decodeSenderInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeSenderInfo(j)); },
     R"({"id": "t_7", "type": "t"})", R"({"senderId": "t_7", "type": "t"})"},
    {"decodeTopicMsg", [](const QVariant& j) { return props(CSPavoInterpreter::decodeTopicMsg(j)); },
     R"({"timestamp": 1400000000000, "id": 9007199254740993, "topic": "c_1", "content": "今天很开心",
         "sender": {"id": "p_1", "type": "p"}, "media": {"url": "http://img.example/t.jpg", "type": "image"}})",
     R"({"timestamp": 1400000000.0, "msgId": 9007199254740993, "topic": "c_1", "content": "今天很开心",
         "sender": {"senderId": "p_1", "type": "p"}, "media": {"url": "http://img.example/t.jpg", "type": "image"}})"},
    {"decodeHistoryInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeHistoryInfo(j)); },
     R"({"timestamp": 1400000000000, "id": 4401, "topic": "c_1", "content": "第一次骑车",
         "sender": {"id": "p_1", "type": "p"},
         "medium": [{"url": "http://img.example/1.jpg", "type": "image"}, {"url": "http://img.example/2.mp4", "type": "video"}]})",
     R"({"timestamp": 1400000000.0, "uid": 4401, "topic": "c_1", "content": "第一次骑车",
         "sender": {"senderId": "p_1", "type": "p"},
         "medium": [{"url": "http://img.example/1.jpg", "type": "image"}, {"url": "http://img.example/2.mp4", "type": "video"}]})"},
    {"decodeAssessInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeAssessInfo(j)); },
     R"({"id": 71, "timestamp": 1400000000000, "publisher": "张老师", "comments": "表现很好", "child_id": "c_1",
         "school_id": 12, "emotion": 1, "dining": 2, "rest": 3, "activity": 1, "game": 2, "exercise": 3,
         "self_care": 1, "manner": 2})",
     R"({"assessId": 71, "timestamp": 1400000000.0, "publisher": "张老师", "comments": "表现很好", "childId": "c_1",
         "schoolId": 12, "emotion": 1, "dining": 2, "rest": 3, "activity": 1, "game": 2, "exercise": 3,
         "selfcare": 1, "manner": 2})"},
    {"decodeEmployeeInfo", [](const QVariant& j) { return props(CSPavoInterpreter::decodeEmployeeInfo(j)); },
     R"({"id": "t_7", "timestamp": 1400000000000, "school_id": 12, "name": "张老师", "phone": "13700137000",
         "gender": 0, "workgroup": "小一班", "workduty": "班主任", "portrait": "t7.jpg", "login_name": "zhang",
         "privilege_group": "teacher", "uid": 3})",
     R"({"employeeId": "t_7", "timestamp": 1400000000.0, "schoolId": 12, "name": "张老师", "phone": "13700137000",
         "gender": 0, "workgroup": "小一班", "workduty": "班主任", "portrait": "t7.jpg", "loginName": "zhang",
         "privilegeGroup": "teacher"})"},
    {"decodeVideoMember", [](const QVariant& j) { return props(CSPavoInterpreter::decodeVideoMember(j)); },
     R"({"id": "vm_5", "account": "demo_account", "school_id": 12, "password": "s3cret"})",
     R"({"uid": "vm_5", "account": "demo_account", "schoolId": 12, "password": "s3cret"})"},
    {"decodeBusLocation", [](const QVariant& j) { return props(CSPavoInterpreter::decodeBusLocation(j)); },
     R"({"address": "北京路1号", "child_id": "c_1", "direction": 90, "driver_id": "d_3", "latitude": 31.2304567,
         "longitude": 121.4737021, "onBoard": 1, "radius": 149.9, "school_id": 12, "status": 2,
         "timestamp": 1400000000000})",
     R"({"address": "北京路1号", "childId": "c_1", "direction": 90, "driverId": "d_3",
         "latitude": 31.230457305908203, "longitude": 121.47370147705078, "onBoard": 1, "radius": 149,
         "schoolId": 12, "status": 2, "timestamp": 1400000000.0})"},
    {"decodeReplyStatus",
     [](const QVariant& j) {
         const auto r = CSPavoInterpreter::decodeReplyStatus(j);
         return QVariantMap{{"errorCode", r->errorCode()}, {"errorMsg", text(r->errorMsg())}};
     },
     R"({"error_code": 1232, "error_msg": "验证码错误", "data": {"x": 1}})",
     R"({"errorCode": 1232, "errorMsg": "验证码错误"})"},
    {"decodePhoneCheck",
     [](const QVariant& j) { return QVariantMap{{"checkPhoneResult", CSPavoInterpreter::decodePhoneCheck(j)->checkPhoneResult()}}; },
     R"({"check_phone_result": "1102"})", R"({"checkPhoneResult": 1102})"},
    {"decodeStoreLookup",
     [](const QVariant& j) {
         const auto r = CSPavoInterpreter::decodeStoreLookup(j);
         QVariantList results;
         // Every element of "results" is kept, including "junk", which the expectation lists as a
         // release with null fields. resultCount stays 2 even though three entries are listed.
         for (const auto& release : r->results()) results << releaseMap(release);
         return QVariantMap{{"resultCount", r->resultCount()}, {"results", results}};
     },
     R"({"resultCount": 2, "results": [{"version": "2.1.0", "trackViewUrl": "https://store.example/app/1"},
                                        "junk", {"version": 3}]})",
     R"({"resultCount": 2, "results": [{"version": "2.1.0", "trackViewUrl": "https://store.example/app/1"},
                                        {"version": null, "trackViewUrl": null}, {"version": "3", "trackViewUrl": null}]})"},
    {"decodeShareToken", [](const QVariant& j) { return QVariantMap{{"token", text(CSPavoInterpreter::decodeShareToken(j)->token())}}; },
     R"({"token": "s-81"})", R"({"token": "s-81"})"},
    {"decodeUploadedFile", [](const QVariant& j) { return QVariantMap{{"name", text(CSPavoInterpreter::decodeUploadedFile(j)->name())}}; },
     R"({"name": "portrait/12.jpg", "hash": "Fh8"})", R"({"name": "portrait/12.jpg"})"},
};

// Each row's reply must decode to exactly its expected properties. The operation name and key path
// in the trace point at the failing field.
TEST(Decoder, EveryOperationMapsEveryKey) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.operation);
        const QVariantMap actual = row.decode(reply(row.reply));
        expectProperties(actual, object(row.expected), row.operation);
    }
}

// A parsed object handed over still wrapped as a JSON object reads the same.
TEST(Decoder, WrappedJsonObjectsReadLikeMaps) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.operation);
        const QJsonObject o = object(row.reply);
        EXPECT_EQ(row.decode(QVariant(o)), row.decode(o.toVariantMap()));
        // The QJsonValue wrapping sits one level deeper than the QJsonObject one, and it must
        // still decode to the same map.
        EXPECT_EQ(row.decode(QVariant(QJsonValue(o))), row.decode(o.toVariantMap()));
    }
}

// An empty object, a JSON null under every key, and a value that is no object
// at all give a record at every default (nothing-in-nothing-out only for media
// and sender).
TEST(Decoder, DefaultsForEmptyNullAndNonObjects) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.operation);
        const QVariantMap full = row.decode(reply(row.reply));
        QJsonObject nulls;
        // Rebuilds the row's reply with every top-level key set to JSON null, so each field rule
        // must cope with null.
        for (const QString& key : object(row.reply).keys()) nulls.insert(key, QJsonValue::Null);
        const QVariantMap fromEmpty = row.decode(QVariantMap());
        const QVariantMap fromNulls = row.decode(nulls.toVariantMap());
        // A list is a value that is not an object at all, and decoding it must still give a record
        // at defaults.
        const QVariantMap fromList = row.decode(QVariantList{1, 2});
        const bool nothingOut = QByteArray(row.operation) == "decodeMediaInfo" || QByteArray(row.operation) == "decodeSenderInfo";
        // An invalid variant gives an empty map only for the two decoders that return nullptr when
        // input is absent. Every other row must still produce a record.
        EXPECT_EQ(row.decode(QVariant()).isEmpty(), nothingOut);
        for (const QVariantMap* m : {&fromEmpty, &fromNulls, &fromList}) {
            // The key sets are compared against the full decode, so a property that vanishes on
            // empty input fails. QVariantMap keys come out sorted, so the order lines up.
            ASSERT_EQ(m->keys(), full.keys());
            for (auto it = m->cbegin(); it != m->cend(); ++it) {
                SCOPED_TRACE(it.key().toStdString());
                const QVariant& v = it.value();
                // Defaults by type are 0 for integers, 0.0 for reals, false for booleans and an
                // empty list for lists. Anything else, texts and nested records included, must be
                // an invalid variant.
                switch (v.typeId()) {
                case QMetaType::LongLong: EXPECT_EQ(v.toLongLong(), 0); break;
                case QMetaType::Double: EXPECT_EQ(v.toDouble(), 0.0); break;
                case QMetaType::Bool: EXPECT_FALSE(v.toBool()); break;
                case QMetaType::QVariantList: EXPECT_TRUE(v.toList().isEmpty()); break;  // medium: empty, not absent
                default: EXPECT_FALSE(v.isValid()) << show(v);
                }
            }
        }
    }
}

// Each case runs through two decoders to show the millisecond-to-second rule is shared rather than
// written per record.
TEST(Decoder, TimestampsAreMillisecondsToSeconds) {
    struct Case {
        const char* json;
        double seconds;
    };
    // The cases cover a step below a whole second (1400000000001 gives 1400000000.001), sub-second
    // and negative values, exponent notation, a numeric text, and null, which gives 0.0.
    const Case cases[] = {
        {R"({"timestamp": 1400000000000})", 1400000000.0},
        {R"({"timestamp": 1400000000001})", 1400000000.001},
        {R"({"timestamp": 999})", 0.999},
        {R"({"timestamp": -1000})", -1.0},
        {R"({"timestamp": 1.5e12})", 1500000000.0},
        {R"({"timestamp": "1400000000000"})", 1400000000.0},  // a text is read by its leading number
        {R"({"timestamp": null})", 0.0},
    };
    // The comparison is exact, so the conversion must produce the very double written as the
    // expected literal.
    for (const Case& c : cases) {
        EXPECT_EQ(CSPavoInterpreter::decodeNewsInfo(reply(c.json))->timestamp(), c.seconds) << c.json;
        EXPECT_EQ(CSPavoInterpreter::decodeCheckInOutLogInfo(reply(c.json))->timestamp(), c.seconds) << c.json;
    }
}

TEST(Decoder, SinglePrecisionAndTruncation) {
    struct Case {
        const char* json;
        double latitude;
        qint64 radius;
    };
    // The radius expectations show truncation toward zero for both signs, with 0.99 giving 0. The
    // last case shows that numeric texts are parsed like the numbers they spell.
    const Case cases[] = {
        {R"({"latitude": 31.2304567, "radius": 149.9})", 31.230457305908203, 149},
        {R"({"latitude": -33.8688197, "radius": -149.9})", static_cast<double>(-33.8688197f), -149},
        {R"({"latitude": 0.1, "radius": 0.99})", static_cast<double>(0.1f), 0},
        {R"({"latitude": 45, "radius": 16777217})", 45.0, 16777216},  // above 2^24 the float step shows
        {R"({"latitude": "31.2304567", "radius": "149.9"})", 31.230457305908203, 149},
    };
    for (const Case& c : cases) {
        const auto bus = CSPavoInterpreter::decodeBusLocation(reply(c.json));
        EXPECT_EQ(bus->latitude(), c.latitude) << c.json;
        EXPECT_EQ(bus->radius(), c.radius) << c.json;
    }
}

TEST(Decoder, SixtyFourBitIdsStayExact) {
    // 2^53 + 1 cannot pass through a double.
    const auto msg = CSPavoInterpreter::decodeTopicMsg(reply(R"({"id": 9007199254740993})"));
    EXPECT_EQ(msg->msgId(), Q_INT64_C(9007199254740993));
    // The qint64 maximum must survive intact; as a double it would round up to 2^63, which is out
    // of range.
    const auto big = CSPavoInterpreter::decodeTopicMsg(reply(R"({"id": 9223372036854775807})"));
    EXPECT_EQ(big->msgId(), std::numeric_limits<qint64>::max());
    // 2147483648 is one past the 32-bit signed maximum, so a 32-bit path could not hold it.
    const auto above31 = CSPavoInterpreter::decodeTopicMsg(reply(R"({"id": 2147483648})"));
    EXPECT_EQ(above31->msgId(), Q_INT64_C(2147483648));
    // The news id keeps all 19 digits, and a negative value such as -5 keeps its sign.
    const auto news = CSPavoInterpreter::decodeNewsInfo(reply(R"({"news_id": 1234567890123456789, "school_id": -5})"));
    EXPECT_EQ(news->newsId(), Q_INT64_C(1234567890123456789));
    EXPECT_EQ(news->schoolId(), -5);
    // The description shows the id exactly too.
    EXPECT_TRUE(msg->description().contains("9007199254740993")) << msg->description().toStdString();
    // 2^53 + 3 cannot be held by a double either, and the history uid must carry it exactly.
    const auto post = CSPavoInterpreter::decodeHistoryInfo(reply(R"({"id": 9007199254740995})"));
    EXPECT_EQ(post->uid(), Q_INT64_C(9007199254740995));
}

TEST(Decoder, IntegerAndBooleanReadings) {
    struct Case {
        const char* json;
        qint64 classId;
        bool published;
    };
    // Integers truncate reals toward zero, read the leading digits of a text ("12ab" gives 12, "x"
    // gives 0) and take true as 1. Booleans treat any non-zero number as true, and "no" and "0" as
    // false.
    const Case cases[] = {
        {R"({"class_id": 3.9, "published": 1})", 3, true},
        {R"({"class_id": -3.9, "published": 0})", -3, false},
        {R"({"class_id": "12ab", "published": "YES"})", 12, true},
        {R"({"class_id": "x", "published": "no"})", 0, false},
        {R"({"class_id": true, "published": "true"})", 1, true},
        {R"({"class_id": null, "published": "0"})", 0, false},
        {R"({"class_id": 5, "published": 0.5})", 5, true},
    };
    for (const Case& c : cases) {
        const auto news = CSPavoInterpreter::decodeNewsInfo(reply(c.json));
        EXPECT_EQ(news->classId(), c.classId) << c.json;
        EXPECT_EQ(news->published(), c.published) << c.json;
    }
}

TEST(Decoder, NestingAndLists) {
    // Days are read only inside "week"; a day present is decoded.
    auto cookbook = CSPavoInterpreter::decodeCookbookInfo(reply(R"({"week": {"mon": {"lunch": "饺子"}}})"));
    ASSERT_TRUE(cookbook->mon());
    EXPECT_EQ(cookbook->mon()->lunch(), "饺子");
    EXPECT_FALSE(cookbook->tue() || cookbook->wed() || cookbook->thu() || cookbook->fri());
    // With "week" null, the top-level "mon" is still ignored, so no day gets set.
    cookbook = CSPavoInterpreter::decodeCookbookInfo(reply(R"({"mon": {"lunch": "饺子"}, "week": null})"));
    EXPECT_FALSE(cookbook->mon());

    // "medium" missing, empty or null gives an empty list; the order is kept.
    for (const char* json : {R"({})", R"({"medium": []})", R"({"medium": null})"}) {
        EXPECT_TRUE(CSPavoInterpreter::decodeHistoryInfo(reply(json))->medium().isEmpty()) << json;
    }
    // The non-object "junk" is skipped, so the later entries move up: "b" lands at index 1, not 2.
    const auto post = CSPavoInterpreter::decodeHistoryInfo(
        reply(R"({"medium": [{"url": "a"}, "junk", {"url": "b"}, {"url": "c", "type": "video"}]})"));
    ASSERT_EQ(post->medium().size(), 3);
    EXPECT_EQ(post->medium().at(0)->url(), "a");
    EXPECT_EQ(post->medium().at(1)->url(), "b");
    EXPECT_EQ(post->medium().at(2)->type(), "video");

    // A topic message without sender or media keeps them absent.
    const auto msg = CSPavoInterpreter::decodeTopicMsg(reply(R"({"id": 1, "sender": null})"));
    EXPECT_FALSE(msg->sender());
    EXPECT_FALSE(msg->media());

    // A relationship without a child keeps it absent; the parent's time is
    // rescaled.
    const auto rel = CSPavoInterpreter::decodeRelationshipInfo(
        reply(R"({"id": 1, "card": "9", "relationship": "爸爸", "child": null, "parent": {"timestamp": 2000}})"));
    // A null child gives no record at all, and the parent's 2000 milliseconds becomes 2.0 seconds.
    EXPECT_FALSE(rel->child());
    ASSERT_TRUE(rel->parent());
    EXPECT_EQ(rel->parent()->timestamp(), 2.0);
    EXPECT_EQ(rel->card(), "9");
}

TEST(Decoder, BindAndLoginTokens) {
    const auto bind = CSPavoInterpreter::decodeBindInfo(
        reply(R"({"school_id": 12, "im_token": {"token": "tok", "user_id": "u1", "extra": 5}})"));
    ASSERT_TRUE(bind->imToken());
    EXPECT_EQ(bind->imToken()->token(), "tok");
    EXPECT_EQ(bind->imToken()->user_id(), "u1");
    EXPECT_EQ(bind->imToken()->dictionary().value("extra").toLongLong(), 5);  // kept in the dictionary
    // Anything other than a JSON object under "im_token" leaves imToken() null: a missing key,
    // null, a text or an empty list.
    for (const char* json : {R"({})", R"({"im_token": null})", R"({"im_token": "tok"})", R"({"im_token": []})"}) {
        EXPECT_FALSE(CSPavoInterpreter::decodeBindInfo(reply(json))->imToken()) << json;
    }
    // The description shows the chat token under "im_token" with the secrets masked.
    const QString description = bind->description();
    EXPECT_TRUE(description.contains("\"im_token\"")) << description.toStdString();
    // Searching for tok followed by a quote catches the token printed as a plain JSON string
    // value.
    EXPECT_FALSE(description.contains("tok\"")) << description.toStdString();

    // The login reply leaves member status and chat token absent, yet it is valid.
    const auto login = CSPavoInterpreter::decodeLoginInfo(
        reply(R"({"school_id": 12, "error_code": 0, "member_status": "free", "im_token": {"token": "t"}})"));
    EXPECT_TRUE(login->memberStatus().isNull());
    EXPECT_FALSE(login->imToken());
    // A login with error_code 0 is valid even without a chat token, and the next line expects
    // error_code 1001 to make it invalid.
    EXPECT_TRUE(login->isValid());
    EXPECT_FALSE(CSPavoInterpreter::decodeLoginInfo(reply(R"({"school_id": 12, "error_code": 1001})"))->isValid());
}

TEST(Decoder, TextsFromOtherJsonTypes) {
    // A number under a text key reads as its decimal text; an object does not.
    const auto child = CSPavoInterpreter::decodeChildInfo(
        reply(R"({"child_id": 1234567890123, "name": {"x": 1}, "nick": 12.5, "tags": 1})"));
    // 1234567890123 must come out as plain integer digits, not in exponent form.
    EXPECT_EQ(child->childId(), "1234567890123");
    EXPECT_TRUE(child->name().isNull());
    EXPECT_EQ(child->nick(), "12.5");
    // Tags that are not a list stay absent; non-text elements read as texts.
    EXPECT_TRUE(CSPavoInterpreter::decodeNewsInfo(reply(R"({"tags": "作业"})"))->propertyMap().value("tags").isNull());
    // The number 3 becomes the text "3" in its place, so the list keeps its order.
    EXPECT_EQ(CSPavoInterpreter::decodeNewsInfo(reply(R"({"tags": ["作业", 3]})"))->tags(),
              (QStringList{"作业", "3"}));
}

}  // namespace
