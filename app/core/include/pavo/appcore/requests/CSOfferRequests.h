// Partner-offer operations: activities, contractors, a contractor's
// activities, and enrollment.
#pragma once

#include "pavo/appcore/requests/CSRestOperation.h"

// Declared here only, so code that builds or reads the activity must include its full definition.
class WFActivityData;

// Partner-offer calls on CSRestDomain; list answers come as CSServiceList, whose raw elements the
// caller reads itself.
class CSOfferRequests : public CSRestDomain {
public:
    using CSRestDomain::CSRestDomain;

    // This overload takes four integers. The one below takes five and adds withContractorId after
    // schoolId, so a call with five qint64 values picks the contractor form.
    WFRequestOperationPtr reqGetActivityListOfKindergarten(qint64 schoolId, qint64 from, qint64 to, qint64 most,
                                                           CSRestReply<CSServiceList> reply, WFHttpFailure failure);
    // withCategory sits between the school and the list bounds, and all five are qint64, so
    // positions must not slip.
    WFRequestOperationPtr reqGetContractorListOfKindergarten(qint64 schoolId, qint64 withCategory, qint64 from,
                                                             qint64 to, qint64 most, CSRestReply<CSServiceList> reply,
                                                             WFHttpFailure failure);
    // Five qint64 values; with one value too few, the call silently resolves to the school-wide
    // overload above.
    WFRequestOperationPtr reqGetActivityListOfKindergarten(qint64 schoolId, qint64 withContractorId, qint64 from,
                                                           qint64 to, qint64 most, CSRestReply<CSServiceList> reply,
                                                           WFHttpFailure failure);
    // Same signature as reqPostEnrollmentOfKindergarten; the two differ only by the operation they
    // send.
    WFRequestOperationPtr reqGetEnrollmentOfKindergarten(qint64 schoolId, const WFActivityData& withActivity,
                                                         CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // Posts the enrollment for the same activity record that reqGetEnrollmentOfKindergarten reads.
    WFRequestOperationPtr reqPostEnrollmentOfKindergarten(qint64 schoolId, const WFActivityData& withActivity,
                                                          CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
};
