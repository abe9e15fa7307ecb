/*
 * Turns service replies, held as QVariant trees, into shared record objects, with one decoder per
 * record type. Each decoder builds a static key table once, on its first call. The table pairs
 * reply keys with the record's setters, and decodeWith receives both the input and the table. A
 * nested object, such as "child" or "sender", is passed on to the decoder of this class named
 * beside its key. A few keys use their own lambda to handle lists, the nested "week" map or the
 * chat token. Reply keys that a table does not name, such as "member_status" in a login reply, are
 * never read.
 */
#include "pavo/appcore/CSPavoInterpreter.h"

#include "pavo/appcore/JsonFields.h"
#include "pavo/appcore/ValueRules.h"
#include "pavo/appcore/WFIMTokenData.h"

#include <QJsonArray>

namespace {

using namespace pavo::rules;
using namespace pavo::fields;

// Collects the text form of each list element in order. Elements whose text comes back null are
// dropped rather than kept as empty strings, so a list such as ["a", 3] gives {"a", "3"}.
QStringList textList(const QVariant& v) {
    QStringList out;
    for (const QVariant& item : v.toList()) {
        const QString text = toText(item);
        if (!text.isNull()) out << text;
    }
    return out;
}
// The same list read straight from a parsed JSON list.
QStringList textList(const QJsonArray& list) {
    QStringList out;
    // Each element goes through plainValue before toText, so both overloads judge an element by
    // the same rules.
    for (const QJsonValueConstRef item : list) {
        const QString text = toText(plainValue(item));
        if (!text.isNull()) out << text;
    }
    return out;
}

using CI = CSPavoInterpreter;

}  // namespace

// The login table leaves out member_status and im_token even when the reply carries them, and the
// tests expect both to stay absent on the login record. decodeBindInfo reads both keys.
std::shared_ptr<CSPavoLoginInfo> CSPavoInterpreter::decodeLoginInfo(const QVariant& json) {
    using R = CSPavoLoginInfo;
    static const Table<R> table = {
        T("access_token", &R::setAccessToken), T("account_name", &R::setAccountName),
        T("school_name", &R::setSchoolName),   I("school_id", &R::setSchoolId),
        T("username", &R::setUsername),        I("error_code", &R::setErrorCode),
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoBindInfo> CSPavoInterpreter::decodeBindInfo(const QVariant& json) {
    using R = CSPavoBindInfo;
    static const Table<R> table = {
        T("access_token", &R::setAccessToken),
        T("username", &R::setUsername),
        T("account_name", &R::setAccountName),
        I("school_id", &R::setSchoolId),
        T("school_name", &R::setSchoolName),
        I("error_code", &R::setErrorCode),
        T("member_status", &R::setMemberStatus),
        {"im_token",
         [](R& r, const QVariant& v) {
             // Only a JSON object builds a token, and its whole dictionary goes to WFIMTokenData,
             // extra keys included. A text, a list or null sets the token to nullptr.
             r.setImToken(isMap(v) ? WFIMTokenData::instanceWithDictionary(v) : nullptr);
         }},
    };
    return decodeWith(json, table);
}

// The reply's "id" is stored through setUid. The tests expect a null "child" to leave child()
// empty, and a parent timestamp of 2000 to become 2.0.
std::shared_ptr<CSPavoRelationshipInfo> CSPavoInterpreter::decodeRelationshipInfo(const QVariant& json) {
    using R = CSPavoRelationshipInfo;
    static const Table<R> table = {
        T("relationship", &R::setRelationship),
        T("card", &R::setCard),
        N("child", &R::setChild, &CI::decodeChildInfo),
        N("parent", &R::setParent, &CI::decodeParentInfo),
        I("id", &R::setUid),
    };
    return decodeWith(json, table);
}

// Keys that child replies also carry, such as "status" or "timestamp", are not in this table and
// are not read.
std::shared_ptr<CSPavoChildInfo> CSPavoInterpreter::decodeChildInfo(const QVariant& json) {
    using R = CSPavoChildInfo;
    static const Table<R> table = {
        T("child_id", &R::setChildId), T("name", &R::setName),         T("nick", &R::setNick),
        T("birthday", &R::setBirthday), I("gender", &R::setGender),    T("portrait", &R::setPortrait),
        I("class_id", &R::setClassId), T("class_name", &R::setClassName),
    };
    return decodeWith(json, table);
}

// The timestamp is held in seconds: 1418000000500 in the reply becomes 1418000000.5. The tests
// expect member_status here as the integer 1, while the bind reply keeps it as the text "paid".
std::shared_ptr<CSPavoParentInfo> CSPavoInterpreter::decodeParentInfo(const QVariant& json) {
    using R = CSPavoParentInfo;
    static const Table<R> table = {
        T("parent_id", &R::setParentId),    I("school_id", &R::setSchoolId), T("name", &R::setName),
        T("phone", &R::setPhone),           T("portrait", &R::setPortrait),  I("gender", &R::setGender),
        T("birthday", &R::setBirthday),     S("timestamp", &R::setTimestamp),
        I("member_status", &R::setMemberStatus), I("status", &R::setStatus), T("company", &R::setCompany),
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoNewsInfo> CSPavoInterpreter::decodeNewsInfo(const QVariant& json) {
    using R = CSPavoNewsInfo;
    // The timestamp follows the same millisecond-to-second rule. The tests read "published" as
    // true for 1, "YES", "true" and 0.5, and as false for 0, "no" and "0".
    static const Table<R> table = {
        I("news_id", &R::setNewsId),
        I("school_id", &R::setSchoolId),
        I("class_id", &R::setClassId),
        T("title", &R::setTitle),
        T("content", &R::setContent),
        T("image", &R::setImage),
        S("timestamp", &R::setTimestamp),
        B("published", &R::setPublished),
        I("notice_type", &R::setNoticeType),
        T("publisher_id", &R::setPublisherId),
        B("feedback_required", &R::setFeedbackRequired),
        {"tags",
         [](R& r, const QVariant& v) {
             // Tags are set only from a list, so a text or number under "tags" leaves them unset.
             // setHasTags(true) records that the key held a list, which keeps an empty list apart
             // from a missing one.
             if (!isList(v)) return;
             r.setTags(textList(v));
             r.setHasTags(true);
         },
         [](R& r, const QJsonValueConstRef& v) {
             // This handler takes the raw JSON value. It returns false for a non-array without
             // touching the record, and true after setting the tags the same way as the handler
             // above.
             if (!v.isArray()) return false;
             r.setTags(textList(v.toArray()));
             r.setHasTags(true);
             return true;
         }},
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoCookbookInfo> CSPavoInterpreter::decodeCookbookInfo(const QVariant& json) {
    using R = CSPavoCookbookInfo;
    // The day entries are read into the same cookbook record, not into a separate week record.
    // This table is defined before the outer one because the "week" handler below refers to it.
    static const Table<R> week = {
        N("mon", &R::setMon, &CI::decodeRecipeInfo), N("tue", &R::setTue, &CI::decodeRecipeInfo),
        N("wed", &R::setWed, &CI::decodeRecipeInfo), N("thu", &R::setThu, &CI::decodeRecipeInfo),
        N("fri", &R::setFri, &CI::decodeRecipeInfo),
    };
    static const Table<R> table = {
        I("error_code", &R::setErrorCode),
        I("school_id", &R::setSchoolId),
        I("cookbook_id", &R::setCookbookId),
        S("timestamp", &R::setTimestamp),
        T("extra_tip", &R::setExtraTip),
        // The days are read inside the "week" object.
        {"week",
         [](R& r, const QVariant& v) {
             // A "week" that is not an object leaves every day null. A "mon" key at the top level
             // of the reply is never read, even when "week" is null.
             if (isMap(v)) readFields(r, week, v.toMap());
         }},
    };
    return decodeWith(json, table);
}

// Missing meals stay null texts: a Wednesday with only breakfast reports lunch, dinner and extra
// as null.
std::shared_ptr<CSPavoRecipeInfo> CSPavoInterpreter::decodeRecipeInfo(const QVariant& json) {
    using R = CSPavoRecipeInfo;
    static const Table<R> table = {
        T("breakfast", &R::setBreakfast), T("lunch", &R::setLunch),
        T("dinner", &R::setDinner),       T("extra", &R::setExtra),
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoAssignmentInfo> CSPavoInterpreter::decodeAssignmentInfo(const QVariant& json) {
    using R = CSPavoAssignmentInfo;
    static const Table<R> table = {
        I("id", &R::setAssignmentId), S("timestamp", &R::setTimestamp), T("title", &R::setTitle),
        T("content", &R::setContent), T("publisher", &R::setPublisher), T("icon_url", &R::setIconUrl),
        I("class_id", &R::setClassId),
    };
    return decodeWith(json, table);
}

// Unlike the cookbook, the week here is its own record from decodeWeekScheduleInfo, so the
// schedule's days sit one level down, under week().
std::shared_ptr<CSPavoScheduleInfo> CSPavoInterpreter::decodeScheduleInfo(const QVariant& json) {
    using R = CSPavoScheduleInfo;
    static const Table<R> table = {
        I("error_code", &R::setErrorCode),   I("school_id", &R::setSchoolId),
        I("class_id", &R::setClassId),       I("schedule_id", &R::setScheduleId),
        S("timestamp", &R::setTimestamp),    N("week", &R::setWeek, &CI::decodeWeekScheduleInfo),
    };
    return decodeWith(json, table);
}

// Days missing from the reply stay null. For {"tue": …, "thu": {"pm": "c"}}, mon, wed and fri are
// null and thu has a null am.
std::shared_ptr<CSPavoWeekScheduleInfo> CSPavoInterpreter::decodeWeekScheduleInfo(const QVariant& json) {
    using R = CSPavoWeekScheduleInfo;
    static const Table<R> table = {
        N("mon", &R::setMon, &CI::decodeDailyScheduleInfo), N("tue", &R::setTue, &CI::decodeDailyScheduleInfo),
        N("wed", &R::setWed, &CI::decodeDailyScheduleInfo), N("thu", &R::setThu, &CI::decodeDailyScheduleInfo),
        N("fri", &R::setFri, &CI::decodeDailyScheduleInfo),
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoDailyScheduleInfo> CSPavoInterpreter::decodeDailyScheduleInfo(const QVariant& json) {
    using R = CSPavoDailyScheduleInfo;
    static const Table<R> table = {T("am", &R::setAm), T("pm", &R::setPm)};
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoSchoolInfo> CSPavoInterpreter::decodeSchoolInfo(const QVariant& json) {
    using R = CSPavoSchoolInfo;
    static const Table<R> table = {
        I("school_id", &R::setSchoolId),
        S("timestamp", &R::setTimestamp),
        T("phone", &R::setPhone),
        T("desc", &R::setDesc),
        T("school_logo_url", &R::setSchoolLogoUrl),
        T("name", &R::setName),
        T("full_name", &R::setFullName),
        T("address", &R::setAddress),
        {"properties",
         [](R& r, const QVariant& v) {
             // The properties are stored as the raw variant list, with no decoding of their
             // elements. A non-list value leaves them unchanged.
             if (isList(v)) r.setProperties(v.toList());
         }},
        T("token", &R::setToken),
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoCheckInOutLogInfo> CSPavoInterpreter::decodeCheckInOutLogInfo(const QVariant& json) {
    using R = CSPavoCheckInOutLogInfo;
    static const Table<R> table = {
        S("timestamp", &R::setTimestamp),      I("notice_type", &R::setNoticeType),
        T("child_id", &R::setChildId),         T("pushid", &R::setPushId),
        T("record_url", &R::setRecordUrl),     T("parent_name", &R::setParentName),
        I("device", &R::setDeviceType),
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoMediaInfo> CSPavoInterpreter::decodeMediaInfo(const QVariant& json) {
    // An absent value gives nullptr instead of a record at defaults. In the tests, this decoder
    // and decodeSenderInfo are the only ones that return nothing for an empty QVariant.
    if (isAbsent(json)) return nullptr;
    using R = CSPavoMediaInfo;
    static const Table<R> table = {T("url", &R::setUrl), T("type", &R::setType)};
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoSenderInfo> CSPavoInterpreter::decodeSenderInfo(const QVariant& json) {
    // Follows the same absence rule as decodeMediaInfo. The reply's "id" becomes the sender id.
    if (isAbsent(json)) return nullptr;
    using R = CSPavoSenderInfo;
    static const Table<R> table = {T("id", &R::setSenderId), T("type", &R::setType)};
    return decodeWith(json, table);
}

// The message id is kept as an exact 64-bit integer: the tests expect 9007199254740993, which a
// double cannot hold, to come back unchanged.
std::shared_ptr<CSPavoTopicMsg> CSPavoInterpreter::decodeTopicMsg(const QVariant& json) {
    using R = CSPavoTopicMsg;
    static const Table<R> table = {
        S("timestamp", &R::setTimestamp), I("id", &R::setMsgId),
        T("topic", &R::setTopic),         T("content", &R::setContent),
        N("sender", &R::setSender, &CI::decodeSenderInfo),
        N("media", &R::setMedia, &CI::decodeMediaInfo),
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoHistoryInfo> CSPavoInterpreter::decodeHistoryInfo(const QVariant& json) {
    using R = CSPavoHistoryInfo;
    static const Table<R> table = {
        S("timestamp", &R::setTimestamp),
        I("id", &R::setUid),
        T("topic", &R::setTopic),
        T("content", &R::setContent),
        N("sender", &R::setSender, &CI::decodeSenderInfo),
        // L: each element in order. Elements that are not objects are left
        // out rather than kept as empty media.
        {"medium",
         [](R& r, const QVariant& v) {
             // setMedium runs even when "medium" is missing, null or not a list, so the record
             // always ends up with a list, empty in those cases. For
             // [{"url":"a"},"junk",{"url":"b"}], the result is two media, a then b.
             QList<std::shared_ptr<CSPavoMediaInfo>> media;
             if (isList(v)) {
                 for (const QVariant& item : v.toList()) {
                     if (isMap(item)) media << CI::decodeMediaInfo(item);
                 }
             }
             r.setMedium(media);
         }},
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoAssessInfo> CSPavoInterpreter::decodeAssessInfo(const QVariant& json) {
    using R = CSPavoAssessInfo;
    static const Table<R> table = {
        I("id", &R::setAssessId),       S("timestamp", &R::setTimestamp), T("publisher", &R::setPublisher),
        T("comments", &R::setComments), T("child_id", &R::setChildId),   I("school_id", &R::setSchoolId),
        I("emotion", &R::setEmotion),   I("dining", &R::setDining),      I("rest", &R::setRest),
        I("activity", &R::setActivity), I("game", &R::setGame),          I("exercise", &R::setExercise),
        I("self_care", &R::setSelfcare), I("manner", &R::setManner),
    };
    return decodeWith(json, table);
}

// The employee id is kept as a text, unlike the integer ids of news, assignments and messages.
std::shared_ptr<CSPavoEmployeeInfo> CSPavoInterpreter::decodeEmployeeInfo(const QVariant& json) {
    using R = CSPavoEmployeeInfo;
    static const Table<R> table = {
        T("id", &R::setEmployeeId),    S("timestamp", &R::setTimestamp), I("school_id", &R::setSchoolId),
        T("name", &R::setName),        T("phone", &R::setPhone),         I("gender", &R::setGender),
        T("workgroup", &R::setWorkgroup), T("workduty", &R::setWorkduty), T("portrait", &R::setPortrait),
        T("login_name", &R::setLoginName), T("privilege_group", &R::setPrivilegeGroup),
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoVideoMember> CSPavoInterpreter::decodeVideoMember(const QVariant& json) {
    using R = CSPavoVideoMember;
    static const Table<R> table = {
        T("id", &R::setUid), T("account", &R::setAccount), I("school_id", &R::setSchoolId),
        T("password", &R::setPassword),
    };
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoBusLocationInfo> CSPavoInterpreter::decodeBusLocation(const QVariant& json) {
    using R = CSPavoBusLocationInfo;
    static const Table<R> table = {
        T("address", &R::setAddress),   T("child_id", &R::setChildId),   I("direction", &R::setDirection),
        T("driver_id", &R::setDriverId), F("latitude", &R::setLatitude), F("longitude", &R::setLongitude),
        I("onBoard", &R::setOnBoard),   FI("radius", &R::setRadius),     I("school_id", &R::setSchoolId),
        I("status", &R::setStatus),     S("timestamp", &R::setTimestamp),
    };
    return decodeWith(json, table);
}

// Reports only whether objectMap accepts the value; the converted map is thrown away.
bool CSPavoInterpreter::isObject(const QVariant& json) {
    QVariantMap map;
    return objectMap(json, &map);
}

// Only these two keys are read, so a "data" payload in an error reply is ignored.
std::shared_ptr<CSPavoReplyStatus> CSPavoInterpreter::decodeReplyStatus(const QVariant& json) {
    using R = CSPavoReplyStatus;
    static const Table<R> table = {I("error_code", &R::setErrorCode), T("error_msg", &R::setErrorMsg)};
    return decodeWith(json, table);
}

// A numeric text such as "1102" is read as the integer 1102.
std::shared_ptr<CSPavoPhoneCheck> CSPavoInterpreter::decodePhoneCheck(const QVariant& json) {
    using R = CSPavoPhoneCheck;
    static const Table<R> table = {I("check_phone_result", &R::setCheckPhoneResult)};
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoStoreLookup> CSPavoInterpreter::decodeStoreLookup(const QVariant& json) {
    using R = CSPavoStoreLookup;
    // resultCount is taken from the reply as sent, not from the length of the list: the tests send
    // 2 alongside three elements.
    static const Table<R> table = {
        I("resultCount", &R::setResultCount),
        {"results",
         [](R& r, const QVariant& v) {
             // A non-list "results" leaves the results unset. Every element is decoded, so a
             // non-object element becomes a release with null fields. decodeHistoryInfo instead
             // skips such elements.
             if (!isList(v)) return;
             QList<std::shared_ptr<CSPavoStoreRelease>> releases;
             for (const QVariant& item : v.toList()) releases << CI::decodeStoreRelease(item);
             r.setResults(releases);
         }},
    };
    return decodeWith(json, table);
}

// A numeric version such as 3 is read as the text "3".
std::shared_ptr<CSPavoStoreRelease> CSPavoInterpreter::decodeStoreRelease(const QVariant& json) {
    using R = CSPavoStoreRelease;
    static const Table<R> table = {T("version", &R::setVersion), T("trackViewUrl", &R::setTrackViewUrl)};
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoShareToken> CSPavoInterpreter::decodeShareToken(const QVariant& json) {
    using R = CSPavoShareToken;
    static const Table<R> table = {T("token", &R::setToken)};
    return decodeWith(json, table);
}

std::shared_ptr<CSPavoUploadedFile> CSPavoInterpreter::decodeUploadedFile(const QVariant& json) {
    using R = CSPavoUploadedFile;
    static const Table<R> table = {T("name", &R::setName)};
    return decodeWith(json, table);
}
