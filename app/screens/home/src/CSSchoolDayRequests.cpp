/*
 * Supplies the process-wide CSSchoolDayRequestsApi used by the school-day screens. By default it
 * is a RestRequests, whose methods pass every argument and callback unchanged to a WFHttpClient
 * and return its operation. That client is chosen fresh on each call, preferring the engine's one.
 * setShared can install a different implementation in the single slot that shared reads, and
 * shared creates the default lazily when the slot is empty.
 */
#include "home/CSSchoolDayRequests.h"

#include <appcore/CSAppDelegate.h>
#include <appcore/WFHttpClient.h>

namespace {

// Forwards to the engine's REST client (or the shared one).
class RestRequests : public CSSchoolDayRequestsApi {
public:
    // Like every method here, this looks up the client again on each call, so a later change of
    // engine client is picked up by the next request.
    WFRequestOperationPtr reqGetNewsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from, qint64 to,
                                                   qint64 most, WFHttpSuccess success, WFHttpFailure failure) override {
        return client()->reqGetNewsOfKindergarten(schoolId, withClassId, from, to, most, std::move(success),
                                                  std::move(failure));
    }
    WFRequestOperationPtr reqGetAssignmentsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from, qint64 to,
                                                          qint64 most, WFHttpSuccess success,
                                                          WFHttpFailure failure) override {
        return client()->reqGetAssignmentsOfKindergarten(schoolId, withClassId, from, to, most, std::move(success),
                                                         std::move(failure));
    }

    WFRequestOperationPtr reqGetSchoolInfoOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                         WFHttpFailure failure) override {
        return client()->reqGetSchoolInfoOfKindergarten(schoolId, std::move(success), std::move(failure));
    }
    WFRequestOperationPtr reqGetFamilyRelationship(const QString& phone, qint64 inKindergarten, WFHttpSuccess success,
                                                   WFHttpFailure failure) override {
        return client()->reqGetFamilyRelationship(phone, inKindergarten, std::move(success), std::move(failure));
    }
    WFRequestOperationPtr reqIMJoinGroupOfKindergarten(qint64 schoolId, qint64 withClassId, WFHttpSuccess success,
                                                       WFHttpFailure failure) override {
        return client()->reqIMJoinGroupOfKindergarten(schoolId, withClassId, std::move(success), std::move(failure));
    }
    WFRequestOperationPtr reqGetVideoMemberOfKindergarten(qint64 schoolId, const QString& withParentId,
                                                          WFHttpSuccess success, WFHttpFailure failure) override {
        return client()->reqGetVideoMemberOfKindergarten(schoolId, withParentId, std::move(success),
                                                         std::move(failure));
    }
    WFRequestOperationPtr reqGetDefaultVideoMemberOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                                 WFHttpFailure failure) override {
        return client()->reqGetDefaultVideoMemberOfKindergarten(schoolId, std::move(success), std::move(failure));
    }

    WFRequestOperationPtr reqUpdateChildInfo(const CSPavoChildInfo& child, qint64 inKindergarten, WFHttpSuccess success,
                                             WFHttpFailure failure) override {
        return client()->reqUpdateChildInfo(child, inKindergarten, std::move(success), std::move(failure));
    }
    WFRequestOperationPtr reqUploadToQiniu(const QByteArray& data, const QString& withKey, const QString& withMime,
                                           WFHttpSuccess success, WFHttpFailure failure) override {
        return client()->reqUploadToQiniu(data, withKey, withMime, std::move(success), std::move(failure));
    }
    WFRequestOperationPtr reqGetContractorListOfKindergarten(qint64 schoolId, qint64 withCategory, qint64 from,
                                                             qint64 to, qint64 most, WFHttpSuccess success,
                                                             WFHttpFailure failure) override {
        return client()->reqGetContractorListOfKindergarten(schoolId, withCategory, from, to, most, std::move(success),
                                                            std::move(failure));
    }
    WFRequestOperationPtr reqGetActivityListOfKindergarten(qint64 schoolId, qint64 from, qint64 to, qint64 most,
                                                           WFHttpSuccess success, WFHttpFailure failure) override {
        return client()->reqGetActivityListOfKindergarten(schoolId, from, to, most, std::move(success),
                                                          std::move(failure));
    }
    // The download base URL also comes from whichever client is current at the time of the call.
    QUrl downloadBaseUrl() const override { return client()->downloadBaseUrl(); }

private:
    // Uses the engine's httpClient only when the app and engine exist and the client really is a
    // WFHttpClient. The dynamic_cast yields null for any other client type, which falls through to
    // the shared instance.
    static WFHttpClient* client() {
        if (auto* app = CSAppDelegate::shared(); app && app->engine()) {
            if (auto* rest = dynamic_cast<WFHttpClient*>(app->engine()->httpClient())) return rest;
        }
        return WFHttpClient::sharedInstance();
    }
};

// The function-local static is created on first use and is the one owner-held slot that shared and
// setShared use.
std::shared_ptr<CSSchoolDayRequestsApi>& installed() {
    static std::shared_ptr<CSSchoolDayRequestsApi> requests;
    return requests;
}

}  // namespace

// The empty slot is filled with a RestRequests, including after setShared(nullptr). The raw
// pointer stays valid only while the slot, or another owner, keeps that instance.
CSSchoolDayRequestsApi* CSSchoolDayRequestsApi::shared() {
    auto& requests = installed();
    if (!requests) requests = std::make_shared<RestRequests>();
    return requests.get();
}

// If the slot held the only reference, replacing it destroys the previous instance.
void CSSchoolDayRequestsApi::setShared(std::shared_ptr<CSSchoolDayRequestsApi> requests) {
    installed() = std::move(requests);
}
