// The requests that the core's own records and session state send to the
// kindergarten service. The REST client (WFHttpClient) implements this
// interface; tests use a controllable fake.
#pragma once

#include "appcore/ports/HttpTransportPort.h"

class CSPavoNewsInfo;
class CSPavoParentInfo;

class WFHttpClientApi {
public:
    virtual ~WFHttpClientApi() = default;

    // POST "/api/v2/kindergarten/%@/news/%@/reader" with the parent record.
    virtual WFRequestOperationPtr reqMarkAsRead(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                                WFHttpSuccess success, WFHttpFailure failure) = 0;
    // GET "/api/v2/kindergarten/%@/news/%@/reader/%@".
    virtual WFRequestOperationPtr reqQueryReadStatusOf(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                                       WFHttpSuccess success, WFHttpFailure failure) = 0;
    // GET "/api/v2/school_config/%@".
    virtual WFRequestOperationPtr reqGetConfigOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                             WFHttpFailure failure) = 0;
};
