/*
 * Shared account-screen behaviour. Each screen sets the navigation bar's visibility when appearing
 * and brackets its visible time with pageBegin and pageEnd under its title. A bind reply either
 * logs out with a coded message or stores the login and enters the main process.
 */
#include "pavo/account/AccountScreens.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/WFIMTokenData.h>

#include <pavo/foundation/Log.h>

#include <pavo/ui/NavigationController.h>

void CSAccountScreen::viewWillAppear(bool) {
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(!showsNavigationBar());
}

void CSAccountScreen::viewDidAppear(bool) { pageBegin(title()); }

void CSAccountScreen::viewDidDisappear(bool) { pageEnd(title()); }

QString bindErrorText(qint64 errorCode) {
    // Code 1, which is used below for a reply that is not an object, gets the default message like
    // any unlisted code.
    switch (errorCode) {
    case 2: return QStringLiteral("账号未激活或已过期，请联系幼儿园处理，谢谢。");
    case 3: return QStringLiteral("该手机号已经在其他手机上登录，为了您账号的安全，请修改密码后再重新登录。");
    default: return QStringLiteral("账号绑定失败，请重新登录。");
    }
}

void applyBindOutcome(CSAppDelegate* app, const QVariant& reply, bool addHistory) {
    if (!app || !app->engine()) return;
    CSPavoEngine* engine = app->engine();
    // A reply that is no object at all counts as a failed binding: decoded,
    // it would read as an empty record whose code is 0.
    const auto bind = CSPavoInterpreter::isObject(reply) ? CSPavoInterpreter::decodeBindInfo(reply) : nullptr;
    const qint64 code = bind ? bind->errorCode() : 1;
    if (code != 0) {
        app->logout();
        app->alert(bindErrorText(code));
        return;
    }
    auto login = engine->loginInfo();
    // Bound fields go onto the existing login when there is one, otherwise onto a new one.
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
    // Stored in the engine and preferences before the main process starts. History is added only
    // when asked.
    app->gotoMainProcess();
    app->hideAlert();
}
