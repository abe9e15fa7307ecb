#include "account/AccountScreens.h"

#include <appcore/CSPavoInterpreter.h>
#include <appcore/WFIMTokenData.h>

#include <foundation/Log.h>

#include <ui/NavigationController.h>

CSPavoEngine* CSAccountScreen::engine() {
    auto* a = app();
    return a ? a->engine() : nullptr;
}

WFHttpClient* CSAccountScreen::requests() {
    auto* e = engine();
    WFHttpClient* r = e ? e->httpClient() : nullptr;
    if (!r) {
        // Nothing will answer: the waiting overlay the caller put up goes.
        pavo::Log::error(QStringLiteral("account"), QStringLiteral("no REST client: request not sent"));
        if (auto* a = app()) a->hideAlert();
    }
    return r;
}

void CSAccountScreen::viewWillAppear(bool) {
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(!showsNavigationBar());
}

void CSAccountScreen::viewDidAppear(bool) {
    if (auto s = app() ? app()->services().statistics : nullptr) s->beginLogPageView(title());
}

void CSAccountScreen::viewDidDisappear(bool) {
    if (auto s = app() ? app()->services().statistics : nullptr) s->endLogPageView(title());
}

qint64 CSAccountScreen::errorCodeOf(const QVariant& reply) {
    return reply.toMap().value(QStringLiteral("error_code")).toLongLong();
}

QString bindErrorText(qint64 errorCode) {
    switch (errorCode) {
    case 2: return QStringLiteral("账号未激活或已过期，请联系幼儿园处理，谢谢。");
    case 3: return QStringLiteral("该手机号已经在其他手机上登录，为了您账号的安全，请修改密码后再重新登录。");
    default: return QStringLiteral("账号绑定失败，请重新登录。");
    }
}

void applyBindOutcome(const QVariant& reply, bool addHistory) {
    CSAppDelegate* app = CSAppDelegate::shared();
    if (!app || !app->engine()) return;
    CSPavoEngine* engine = app->engine();
    auto bind = CSPavoInterpreter::decodeBindInfo(reply);
    // A reply that is no binding record at all counts as a failed binding.
    const qint64 code = bind ? bind->errorCode() : 1;
    if (code != 0) {
        app->logout();
        app->alert(bindErrorText(code));
        return;
    }
    auto login = engine->loginInfo();
    if (!login) login = std::make_shared<CSPavoLoginInfo>();
    login->setSchoolId(bind->schoolId());
    login->setAccessToken(bind->accessToken());
    login->setAccountName(bind->accountName());
    login->setUsername(bind->username());
    login->setSchoolName(bind->schoolName());
    login->setMemberStatus(bind->memberStatus());
    login->setImToken(bind->imToken());
    engine->setLoginInfo(login);
    if (auto* prefs = engine->preferences()) {
        prefs->setLoginInfo(login);
        if (addHistory) prefs->addHistoryAccount(login->accountName());
    }
    app->gotoMainProcess();
    app->hideAlert();
}

void registerAccountScenes(ui::Storyboard& sb) {
    sb.initial<CSPavoRootViewController>();
    sb.navigation<CSPavoAuthViewController>(QStringLiteral("CSLoginNavigationController"));
    sb.push<CSPavoAuthViewController, CSPavoLoginViewController>(QStringLiteral("segue.login"));
    sb.push<CSPavoAuthViewController, CSPavoVerifyMobileViewController>(QStringLiteral("segue.verifymobile"));
    sb.push<CSPavoLoginViewController, CSPavoForgotPswdViewController>(QStringLiteral("segue.forgotpswd"));
    sb.scene<CSPavoChangePasswordViewController>(QStringLiteral("CSPavoChangePasswordViewController"));
}
