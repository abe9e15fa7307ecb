/*
 * Builds the REST calls for a school's daily content: news and its read receipts, cookbooks,
 * assignments, class schedules, school detail and configuration, a child's card-swipe log and
 * assessments, and the last bus location. Each method fills a constant operation's path with
 * school, class, news, parent or child ids, then appends optional filters and bounds as query
 * items. It passes the request, with the caller's handlers, to send. The two read-receipt calls
 * take the school id from the parent record instead of a parameter.
 */
#include "pavo/appcore/requests/CSSchoolDayRequests.h"

#include "pavo/appcore/CSPavoSchoolDayRecords.h"

#include <QJsonObject>

using namespace csrest;

namespace {

// The school-day operations.
constexpr CSRestOperation kNews{"reqGetNewsOfKindergarten", "GET", "/api/v2/kindergarten/%1/news"};
constexpr CSRestOperation kMarkAsRead{"reqMarkAsRead", "POST", "/api/v2/kindergarten/%1/news/%2/reader"};
// %3 is the parent id text.
constexpr CSRestOperation kReadStatus{"reqQueryReadStatusOf", "GET", "/api/v2/kindergarten/%1/news/%2/reader/%3"};
constexpr CSRestOperation kCookbooks{"reqGetCookbooksOfKindergarten", "GET", "/kindergarten/%1/cookbook"};
constexpr CSRestOperation kAssignments{"reqGetAssignmentsOfKindergarten", "GET", "/kindergarten/%1/assignment"};
constexpr CSRestOperation kSchedules{"reqGetSchedulesOfKindergarten", "GET", "/kindergarten/%1/class/%2/schedule"};
constexpr CSRestOperation kSchoolInfo{"reqGetSchoolInfoOfKindergarten", "GET", "/kindergarten/%1/detail"};
// In the child operations %2 is the child id text.
constexpr CSRestOperation kCardSwipes{"reqGetCheckInOutLogOfChild", "GET", "/kindergarten/%1/child/%2/dailylog"};
constexpr CSRestOperation kAssessments{"reqGetAssessesOfChild", "GET", "/kindergarten/%1/child/%2/assess"};
constexpr CSRestOperation kBusLocation{"reqGetBusLocationOfKindergarten", "GET",
                                       "/api/v2/kindergarten/%1/last_bus_location/%2"};
// This is the only operation here whose path has no kindergarten part.
constexpr CSRestOperation kConfig{"reqGetConfigOfKindergarten", "GET", "/api/v2/school_config/%1"};

}  // namespace

WFRequestOperationPtr CSSchoolDayRequests::reqGetNewsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from,
                                                                    qint64 to, qint64 most,
                                                                    CSRestReply<CSRecords<CSPavoNewsInfo>> reply,
                                                                    WFHttpFailure failure) {
    CSHttpRequest r = kNews.request({num(schoolId)});
    // Query order is class_id, then from, to, most, then tag=1 on every call: class 5 with most 20
    // gives class_id=5, most=20, tag=1.
    classFilter(r, withClassId);
    bounds(r, from, to, most);
    // tag=1 is added on every call, whatever filters came before it.
    addQuery(r, QStringLiteral("tag"), QStringLiteral("1"));
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSSchoolDayRequests::reqMarkAsRead(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                                         CSRestReply<CSServiceReply> reply, WFHttpFailure failure) {
    QJsonObject body;
    // The body copies the parent's fields; putText leaves null texts out, while the numeric fields
    // are always present.
    body.insert("school_id", byParent.schoolId());
    putText(body, "name", byParent.name());
    putText(body, "phone", byParent.phone());
    putText(body, "portrait", byParent.portrait());
    body.insert("gender", byParent.gender());
    putText(body, "birthday", byParent.birthday());
    putText(body, "parent_id", byParent.parentId());
    body.insert("timestamp", byParent.timestamp());
    body.insert("member_status", byParent.memberStatus());
    body.insert("status", byParent.status());
    // The school id in the path is the parent's, and the news id comes from the news record.
    return send(withBody(kMarkAsRead.request({num(byParent.schoolId()), num(news.newsId())}), body), std::move(reply),
                std::move(failure));
}

WFRequestOperationPtr CSSchoolDayRequests::reqQueryReadStatusOf(const CSPavoNewsInfo& news,
                                                                const CSPavoParentInfo& byParent,
                                                                CSRestReply<CSServiceReply> reply,
                                                                WFHttpFailure failure) {
    // The parent id fills the third segment, so the reply concerns this one parent's read state.
    return send(kReadStatus.request({num(byParent.schoolId()), num(news.newsId()), byParent.parentId()}),
                std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSSchoolDayRequests::reqGetCookbooksOfKindergarten(
    qint64 schoolId, CSRestReply<CSRecords<CSPavoCookbookInfo>> reply, WFHttpFailure failure) {
    return send(kCookbooks.request({num(schoolId)}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSSchoolDayRequests::reqGetAssignmentsOfKindergarten(
    qint64 schoolId, qint64 withClassId, qint64 from, qint64 to, qint64 most,
    CSRestReply<CSRecords<CSPavoAssignmentInfo>> reply, WFHttpFailure failure) {
    CSHttpRequest r = kAssignments.request({num(schoolId)});
    classFilter(r, withClassId);
    bounds(r, from, to, most);
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSSchoolDayRequests::reqGetSchedulesOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                                         CSRestReply<CSServiceReply> reply,
                                                                         WFHttpFailure failure) {
    // The class id always fills the path, even when it is 0 or negative.
    return send(kSchedules.request({num(schoolId), num(withClassId)}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSSchoolDayRequests::reqGetSchoolInfoOfKindergarten(qint64 schoolId,
                                                                          CSRestReply<CSServiceReply> reply,
                                                                          WFHttpFailure failure) {
    return send(kSchoolInfo.request({num(schoolId)}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSSchoolDayRequests::reqGetCheckInOutLogOfChild(
    const CSPavoChildInfo& child, qint64 inKindergarten, double from, double to, qint64 most,
    CSRestReply<CSRecords<CSPavoCheckInOutLogInfo>> reply, WFHttpFailure failure) {
    // The child id text is encoded whole as the second segment.
    CSHttpRequest r = kCardSwipes.request({num(inKindergarten), child.childId()});
    // from and to come in seconds and go out as whole milliseconds: from 1.5 gives from=1500. A
    // negative value leaves the item out.
    if (from >= 0) addQuery(r, QStringLiteral("from"), num(toMs(from)));
    if (to >= 0) addQuery(r, QStringLiteral("to"), num(toMs(to)));
    // A negative most leaves the item out, as in bounds.
    if (most >= 0) addQuery(r, QStringLiteral("most"), num(most));
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSSchoolDayRequests::reqGetAssessesOfChild(const CSPavoChildInfo& child, qint64 inKindergarten,
                                                                 qint64 from, qint64 to, qint64 most,
                                                                 CSRestReply<CSRecords<CSPavoAssessInfo>> reply,
                                                                 WFHttpFailure failure) {
    CSHttpRequest r = kAssessments.request({num(inKindergarten), child.childId()});
    // The same negative-omits rule as the other lists applies to the bounds.
    bounds(r, from, to, most);
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSSchoolDayRequests::reqGetBusLocationOfKindergarten(
    qint64 schoolId, const QString& withChildId, CSRestReply<std::shared_ptr<CSPavoBusLocationInfo>> reply,
    WFHttpFailure failure) {
    // The child id is encoded whole as a path segment.
    return send(kBusLocation.request({num(schoolId), withChildId}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSSchoolDayRequests::reqGetConfigOfKindergarten(qint64 schoolId,
                                                                      CSRestReply<CSServiceReply> reply,
                                                                      WFHttpFailure failure) {
    // Takes only the school id, which fills %1 of the configuration path.
    return send(kConfig.request({num(schoolId)}), std::move(reply), std::move(failure));
}
