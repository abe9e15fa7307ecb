// School-day operations: notices and their read receipts, cookbooks,
// assignments, class schedules, the school's detail and configuration, card
// swipes, assessments and the school bus.
#pragma once

#include "pavo/appcore/requests/CSRestOperation.h"

class CSPavoNewsInfo;

// School-day calls on CSRestDomain. List replies decode element by element, dropping anything that
// is not a dictionary or that the decoder rejects. A non-list answer goes to `failure`.
class CSSchoolDayRequests : public CSRestDomain {
public:
    using CSRestDomain::CSRestDomain;

    // withClassId, from, to and most are all qint64 after schoolId, so a shifted argument still
    // compiles.
    WFRequestOperationPtr reqGetNewsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from, qint64 to,
                                                   qint64 most, CSRestReply<CSRecords<CSPavoNewsInfo>> reply,
                                                   WFHttpFailure failure);
    // Same signature as reqQueryReadStatusOf: one writes the read mark and the other asks for it.
    WFRequestOperationPtr reqMarkAsRead(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                        CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // The answer dictionary is read with CSServiceReply::value for the status keys.
    WFRequestOperationPtr reqQueryReadStatusOf(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                               CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // The whole school's cookbooks; there is no class or list-bound argument.
    WFRequestOperationPtr reqGetCookbooksOfKindergarten(qint64 schoolId,
                                                        CSRestReply<CSRecords<CSPavoCookbookInfo>> reply,
                                                        WFHttpFailure failure);
    // Same argument shape as reqGetNewsOfKindergarten, decoding to CSPavoAssignmentInfo records.
    WFRequestOperationPtr reqGetAssignmentsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from, qint64 to,
                                                          qint64 most,
                                                          CSRestReply<CSRecords<CSPavoAssignmentInfo>> reply,
                                                          WFHttpFailure failure);
    // Replies with a CSServiceReply, not records, even though CSPavoScheduleInfo has a decoder, so
    // the caller reads the dictionary itself.
    WFRequestOperationPtr reqGetSchedulesOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                        CSRestReply<CSServiceReply> reply,
                                                        WFHttpFailure failure);
    // Also a plain CSServiceReply, though CSPavoSchoolInfo has its own decoder.
    WFRequestOperationPtr reqGetSchoolInfoOfKindergarten(qint64 schoolId,
                                                         CSRestReply<CSServiceReply> reply,
                                                         WFHttpFailure failure);
    // `from` and `to` are seconds since 1970; sent as milliseconds (cut).
    WFRequestOperationPtr reqGetCheckInOutLogOfChild(const CSPavoChildInfo& child, qint64 inKindergarten, double from,
                                                     double to, qint64 most,
                                                     CSRestReply<CSRecords<CSPavoCheckInOutLogInfo>> reply,
                                                     WFHttpFailure failure);
    // Unlike reqGetCheckInOutLogOfChild, whose from and to are double seconds turned into
    // milliseconds and cut (12.3456 s → 12345), here from and to are qint64 values passed as
    // given.
    WFRequestOperationPtr reqGetAssessesOfChild(const CSPavoChildInfo& child, qint64 inKindergarten, qint64 from,
                                                qint64 to, qint64 most, CSRestReply<CSRecords<CSPavoAssessInfo>> reply,
                                                WFHttpFailure failure);
    // A single record. An answer that is not a map or JSON object, or one decoded to null, goes to
    // `failure`.
    WFRequestOperationPtr reqGetBusLocationOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                          CSRestReply<std::shared_ptr<CSPavoBusLocationInfo>> reply,
                                                          WFHttpFailure failure);
    // The configuration comes as the raw answer dictionary.
    WFRequestOperationPtr reqGetConfigOfKindergarten(qint64 schoolId, CSRestReply<CSServiceReply> reply,
                                                     WFHttpFailure failure);
};
