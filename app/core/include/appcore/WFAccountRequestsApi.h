// The account requests of the REST client: phone check, password sign-in,
// binding and its release, password change and reset, SMS code and phone
// verification. The REST client implements it; tests use a fake. Callbacks
// follow WFHttpClientApi (main thread, after the call has returned).
#pragma once

#include "appcore/WFHttpClientApi.h"

class WFAccountRequestsApi {
public:
    virtual ~WFAccountRequestsApi() = default;

    // POST "/checkphonenum.do" {"phonenum"}.
    virtual WFRequestOperationPtr reqCheckPhoneNum(const QString& phone, WFHttpSuccess success,
                                                   WFHttpFailure failure) = 0;
    // POST "/login.do" {"account_name", "password"}.
    virtual WFRequestOperationPtr reqLogin(const QString& account, const QString& withPswd, WFHttpSuccess success,
                                           WFHttpFailure failure) = 0;
    // POST "/api/v1/binding" with the push channel ids and the access token.
    virtual WFRequestOperationPtr reqReceiveBindInfo(const QString& account, WFHttpSuccess success,
                                                     WFHttpFailure failure) = 0;
    // POST "/api/v1/binding" with empty push ids.
    virtual WFRequestOperationPtr reqUnbindWithSuccess(WFHttpSuccess success, WFHttpFailure failure) = 0;
    // POST "/changepwd.do" {"account_name", "old_password", "new_password"}.
    virtual WFRequestOperationPtr reqChangePassword(const QString& newPswd, const QString& withOldPswd,
                                                    WFHttpSuccess success, WFHttpFailure failure) = 0;
    // GET "/ws/verify/phone/<phone>".
    virtual WFRequestOperationPtr reqGetSmsCode(const QString& phone, WFHttpSuccess success,
                                                WFHttpFailure failure) = 0;
    // POST "/ws/verify/phone/<phone>" {"phone", "code"}.
    virtual WFRequestOperationPtr reqBindPhone(const QString& phone, const QString& smsCode, WFHttpSuccess success,
                                               WFHttpFailure failure) = 0;
    // POST "/resetpwd.do" {"account_name", "authcode", "new_password"}.
    virtual WFRequestOperationPtr reqResetPswd(const QString& phone, const QString& smsCode,
                                               const QString& withNewPswd, WFHttpSuccess success,
                                               WFHttpFailure failure) = 0;
};
