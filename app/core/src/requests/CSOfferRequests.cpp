/*
 * Builds and sends the partner-offer REST calls: a school's activities and contractors, one
 * contractor's activities, and reading or posting a parent's enrollment in an activity. Each
 * method fills a constant operation's path template with its ids. It then adds optional list
 * bounds or a category filter as query items and passes the request, with the caller's reply and
 * failure handlers, to send. The two enrollment calls take the parent from the host's relationship
 * that is current at call time, so they follow whichever relationship is current when they are
 * made.
 */
#include "pavo/appcore/requests/CSOfferRequests.h"

#include "pavo/appcore/WFOfferRecords.h"

#include <QJsonObject>

using namespace csrest;

namespace {

// The partner-offer operations.
constexpr CSRestOperation kActivities{"reqGetActivityListOfKindergarten", "GET", "/api/v4/kindergarten/%1/activity"};
// Each entry holds the name the request carries (tests find requests by it), the HTTP method, and
// a path whose %1, %2 are replaced in order by encoded segments.
constexpr CSRestOperation kContractors{"reqGetContractorListOfKindergarten", "GET",
                                       "/api/v4/kindergarten/%1/contractor"};
// Carries the same request name as kActivities, so both overloads of
// reqGetActivityListOfKindergarten appear under one name and only the path tells them apart.
constexpr CSRestOperation kContractorActivities{"reqGetActivityListOfKindergarten", "GET",
                                                "/api/v4/kindergarten/%1/contractor/%2/activity"};
constexpr CSRestOperation kEnrollment{"reqGetEnrollmentOfKindergarten", "GET",
                                      "/api/v4/kindergarten/%1/activity/%2/parent/%3/enrollment"};
constexpr CSRestOperation kEnroll{"reqPostEnrollmentOfKindergarten", "POST",
                                  "/api/v4/kindergarten/%1/activity/%2/enrollment"};

}  // namespace

WFRequestOperationPtr CSOfferRequests::reqGetActivityListOfKindergarten(qint64 schoolId, qint64 from, qint64 to,
                                                                        qint64 most, CSRestReply<CSServiceList> reply,
                                                                        WFHttpFailure failure) {
    CSHttpRequest r = kActivities.request({num(schoolId)});
    // A negative from, to or most is left out of the query; for example (-1, -1, 20) adds only
    // most=20.
    bounds(r, from, to, most);
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSOfferRequests::reqGetContractorListOfKindergarten(qint64 schoolId, qint64 withCategory,
                                                                          qint64 from, qint64 to, qint64 most,
                                                                          CSRestReply<CSServiceList> reply,
                                                                          WFHttpFailure failure) {
    CSHttpRequest r = kContractors.request({num(schoolId)});
    bounds(r, from, to, most);
    // A negative category means no filter, while 0 is still sent; the category item follows the
    // bounds in the query.
    if (withCategory >= 0) addQuery(r, QStringLiteral("category"), num(withCategory));
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSOfferRequests::reqGetActivityListOfKindergarten(qint64 schoolId, qint64 withContractorId,
                                                                        qint64 from, qint64 to, qint64 most,
                                                                        CSRestReply<CSServiceList> reply,
                                                                        WFHttpFailure failure) {
    // This overload narrows the list to one contractor, whose id fills the second path segment.
    CSHttpRequest r = kContractorActivities.request({num(schoolId), num(withContractorId)});
    bounds(r, from, to, most);
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSOfferRequests::reqGetEnrollmentOfKindergarten(qint64 schoolId,
                                                                      const WFActivityData& withActivity,
                                                                      CSRestReply<CSServiceReply> reply,
                                                                      WFHttpFailure failure) {
    const auto rel = host().currentRelationship();
    // With no current relationship or no parent in it, an empty id fills the parent segment.
    const QString parentId = rel && rel->parent() ? rel->parent()->parentId() : QString();
    return send(kEnrollment.request({num(schoolId), num(withActivity.uid()), parentId}), std::move(reply),
                std::move(failure));
}

WFRequestOperationPtr CSOfferRequests::reqPostEnrollmentOfKindergarten(qint64 schoolId,
                                                                       const WFActivityData& withActivity,
                                                                       CSRestReply<CSServiceReply> reply,
                                                                       WFHttpFailure failure) {
    const auto rel = host().currentRelationship();
    // Without a parent, the body below still goes out, with 0 and empty texts in the parent
    // fields.
    const std::shared_ptr<CSPavoParentInfo> parent = rel ? rel->parent() : nullptr;
    // school_id comes from the parent record, while the schoolId parameter only fills the path.
    QJsonObject body{{"agent_id", withActivity.agent_id()},
                     {"activity_id", withActivity.uid()},
                     {"school_id", parent ? parent->schoolId() : qint64(0)},
                     {"parent_id", parent ? orEmpty(parent->parentId()) : QStringLiteral("")},
                     {"contact", parent ? orEmpty(parent->phone()) : QStringLiteral("")},
                     {"name", parent ? orEmpty(parent->name()) : QStringLiteral("")}};
    return send(withBody(kEnroll.request({num(schoolId), num(withActivity.uid())}), body), std::move(reply),
                std::move(failure));
}
