#include "home/CSSchoolDayRequests.h"

#include <appcore/CSAppDelegate.h>
#include <appcore/WFHttpClient.h>

namespace {

// Forwards to the engine's REST client (or the shared one).
class RestRequests : public CSSchoolDayRequestsApi {
public:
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

private:
    static WFHttpClient* client() {
        if (auto* app = CSAppDelegate::shared(); app && app->engine()) {
            if (auto* rest = dynamic_cast<WFHttpClient*>(app->engine()->httpClient())) return rest;
        }
        return WFHttpClient::sharedInstance();
    }
};

std::shared_ptr<CSSchoolDayRequestsApi>& installed() {
    static std::shared_ptr<CSSchoolDayRequestsApi> requests;
    return requests;
}

}  // namespace

CSSchoolDayRequestsApi* CSSchoolDayRequestsApi::shared() {
    auto& requests = installed();
    if (!requests) requests = std::make_shared<RestRequests>();
    return requests.get();
}

void CSSchoolDayRequestsApi::setShared(std::shared_ptr<CSSchoolDayRequestsApi> requests) {
    installed() = std::move(requests);
}
