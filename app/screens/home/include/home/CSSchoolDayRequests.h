// The school-day requests the home screens send. The application's REST
// client answers them; tests install a fake. Callbacks follow the REST
// client's rules: main thread, after the call has returned, at most once.
#pragma once

#include <appcore/WFHttpClientApi.h>

#include <QUrl>

#include <memory>

// Abstract school-day requests of the home screens, reached through a process-wide slot. Each
// request takes its parameters plus a WFHttpSuccess and a WFHttpFailure callback and returns the
// operation of the sent request; the list requests also take from, to and most to bound a page.
// Callers use shared(), which gives the REST client until setShared() installs another
// implementation; setShared(nullptr) goes back to the REST client. The slot takes shared ownership
// of a replacement, while shared() hands out only a plain pointer. CSPavoChildInfo only needs a
// declaration here because reqUpdateChildInfo takes it by const reference.
class CSPavoChildInfo;

// Implementations must keep the callback rules stated at the top: success or failure runs on the
// main thread, after the request method has returned, and at most once. Because of this, a caller
// may store the returned operation before either callback can run.
class CSSchoolDayRequestsApi {
public:
    // Virtual so that an implementation is destroyed correctly when it is deleted through a
    // CSSchoolDayRequestsApi pointer.
    virtual ~CSSchoolDayRequestsApi() = default;

    // reqGetNewsOfKindergarten:withClassId:from:to:most:success:failure:
    virtual WFRequestOperationPtr reqGetNewsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from, qint64 to,
                                                           qint64 most, WFHttpSuccess success,
                                                           WFHttpFailure failure) = 0;
    // reqGetAssignmentsOfKindergarten:withClassId:from:to:most:success:failure:
    virtual WFRequestOperationPtr reqGetAssignmentsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from,
                                                                  qint64 to, qint64 most, WFHttpSuccess success,
                                                                  WFHttpFailure failure) = 0;

    // reqGetSchoolInfoOfKindergarten:success:failure:
    virtual WFRequestOperationPtr reqGetSchoolInfoOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                                 WFHttpFailure failure) = 0;
    // reqGetFamilyRelationship:inKindergarten:success:failure:
    virtual WFRequestOperationPtr reqGetFamilyRelationship(const QString& phone, qint64 inKindergarten,
                                                           WFHttpSuccess success, WFHttpFailure failure) = 0;
    // reqIMJoinGroupOfKindergarten:withClassId:success:failure:
    virtual WFRequestOperationPtr reqIMJoinGroupOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                               WFHttpSuccess success, WFHttpFailure failure) = 0;
    // reqGetVideoMemberOfKindergarten:withParentId:success:failure:
    virtual WFRequestOperationPtr reqGetVideoMemberOfKindergarten(qint64 schoolId, const QString& withParentId,
                                                                  WFHttpSuccess success, WFHttpFailure failure) = 0;
    // reqGetDefaultVideoMemberOfKindergarten:success:failure:
    virtual WFRequestOperationPtr reqGetDefaultVideoMemberOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                                         WFHttpFailure failure) = 0;

    // reqUpdateChildInfo:inKindergarten:success:failure:
    virtual WFRequestOperationPtr reqUpdateChildInfo(const CSPavoChildInfo& child, qint64 inKindergarten,
                                                     WFHttpSuccess success, WFHttpFailure failure) = 0;
    // reqUploadToQiniu:withKey:withMime:success:failure: (token, then upload)
    virtual WFRequestOperationPtr reqUploadToQiniu(const QByteArray& data, const QString& withKey,
                                                   const QString& withMime, WFHttpSuccess success,
                                                   WFHttpFailure failure) = 0;
    // reqGetContractorListOfKindergarten:withCategory:from:to:most:success:failure:
    virtual WFRequestOperationPtr reqGetContractorListOfKindergarten(qint64 schoolId, qint64 withCategory, qint64 from,
                                                                     qint64 to, qint64 most, WFHttpSuccess success,
                                                                     WFHttpFailure failure) = 0;
    // reqGetActivityListOfKindergarten:from:to:most:success:failure:
    virtual WFRequestOperationPtr reqGetActivityListOfKindergarten(qint64 schoolId, qint64 from, qint64 to, qint64 most,
                                                                   WFHttpSuccess success, WFHttpFailure failure) = 0;
    // The media storage's download base (https).
    virtual QUrl downloadBaseUrl() const = 0;

    // The installed requests: the application's REST client unless replaced.
    static CSSchoolDayRequestsApi* shared();
    // Replaces them (nullptr: back to the REST client). For tests.
    static void setShared(std::shared_ptr<CSSchoolDayRequestsApi> requests);
};
