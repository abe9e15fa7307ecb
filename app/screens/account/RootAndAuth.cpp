/*
 * Runs the app's first screen and the phone-number check that opens sign-in. When preferences hold
 * a stored login, the root screen installs it in the engine and asks the server for bind info;
 * otherwise it hands over to the login process. The phone-check screen validates the number, saves
 * it as the default username and asks the server about it. It then pushes either login or mobile
 * verification, and prepareForSegue passes the number on. The verification screen reports back
 * through its weak delegate, and the flow ends on login.
 */
#include "pavo/account/AccountScreens.h"
#include "FormParts.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/TextHelpers.h>

#include <pavo/ui/NavigationController.h>

using namespace account_form;

// ---- Root screen -----------------------------------------------------------

void CSPavoRootViewController::loadView() {
    auto* v = page();
    imgBg = image(v, "imgBg", QRect(QPoint(0, 0), ui::Theme::windowSize()));
    imgBg->setImageNamed(QStringLiteral("v2-root_bg"));
    indicatorLoading = new ui::ActivityIndicator(v);
    indicatorLoading->setObjectName(QStringLiteral("indicatorLoading"));
    indicatorLoading->setColor(QColor(0, 164, 217));
    indicatorLoading->setGeometry(169, 480, 37, 37);
    setView(v);
}

void CSPavoRootViewController::viewDidLoad() {
    // The spinner hides itself once stopped, so whatever stops it also removes it from view.
    indicatorLoading->setHidesWhenStopped(true);
    indicatorLoading->startAnimating();
    CSPavoEngine* e = engine();
    // A missing engine or missing preferences counts as no stored login.
    auto stored = e && e->preferences() ? e->preferences()->loginInfo() : nullptr;
    if (stored) {
        e->setLoginInfo(stored);
        doReceiveBindInfo();
    } else if (app()) {
        app()->gotoLoginProcess();
    }
}

void CSPavoRootViewController::doReceiveBindInfo() {
    app()->waitingAlert(QStringLiteral("获取绑定信息..."));
    WFHttpClient* r = http();
    // Without a client the stored session cannot be checked, so the user is logged out and told to
    // sign in again.
    if (!r) {
        app()->logout();
        app()->alert(QStringLiteral("账号绑定失败，请重新登录。"));
        return;
    }
    auto self = shared_from_this();
    r->reqReceiveBindInfo(
        engine()->loginInfo()->accountName(),
        [self, app = app()](const WFRequestOperationPtr&, const QVariant& reply) { applyBindOutcome(app, reply, false); },
        [self, app = app()](const WFRequestOperationPtr&, const WFHttpError& error) {
            app->logout();
            app->alert(error.localizedDescription);
        });
}

// ---- Phone check -----------------------------------------------------------

void CSPavoAuthViewController::loadView() {
    auto* v = page();
    auto* title = label(v, "labTitle", QRect(20, 70, 335, 40), 26);
    title->setText(QStringLiteral("家长登录"));
    title->setAlignment(Qt::AlignCenter);
    QPalette p = title->palette();
    p.setColor(QPalette::WindowText, ui::Theme::barTintColor());
    title->setPalette(p);
    viewContainer = new QWidget(v);
    viewContainer->setObjectName(QStringLiteral("viewContainer"));
    viewContainer->setGeometry(20, 150, 335, 200);
    imgContentBg = image(viewContainer, "imgContentBg", QRect(0, 0, 335, 200));
    labNotice = label(viewContainer, "labNotice", QRect(15, 15, 305, 40));
    labNotice->setText(QStringLiteral("请输入您在幼儿园登记的手机号码。"));
    auto* fieldBg = image(viewContainer, "imgFieldBg", QRect(15, 65, 305, 44));
    fieldBg->setImageNamed(QStringLiteral("v2-input_login.png"), kCaps10);
    fieldMobile = field(viewContainer, "fieldMobile", QRect(15, 65, 305, 44), QStringLiteral("手机号码"));
    btnSend = button(viewContainer, "btnSend", QRect(15, 130, 305, 44), QStringLiteral("下一步"));
    btnSend->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, kCaps10);
    labServerName = label(v, "labServerName", QRect(20, 600, 335, 20), 12);
    // The developer link and the server label are built here but hidden in viewDidLoad.
    btnDevSetting = linkButton(v, "btnDevSetting", QRect(300, 620, 60, 30), QStringLiteral("设置"));
    QObject::connect(btnSend, &QAbstractButton::clicked, this, [this] { onBtnSendClicked(); });
    QObject::connect(btnDevSetting, &QAbstractButton::clicked, this, [this] { onBtnDevSettingClicked(); });
    // Pressing return in the number field acts like the next button.
    QObject::connect(fieldMobile, &QLineEdit::returnPressed, this, [this] { onBtnSendClicked(); });
    setView(v);
}

void CSPavoAuthViewController::viewDidLoad() {
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
    setTitle(QStringLiteral("登录账号"));
    // Prefills the last number that passed validation, as saved by doAuth.
    if (CSPavoEngine* e = engine(); e && e->preferences()) fieldMobile->setText(e->preferences()->defaultUsername());
    labServerName->setHidden(true);
    btnDevSetting->setHidden(true);
    imgContentBg->setImageNamed(QStringLiteral("v2-input_login_bg.png"), kCaps8);
}

void CSPavoAuthViewController::onBtnSendClicked() {
    fieldMobile->resignFirstResponder();
    doAuth();
}

void CSPavoAuthViewController::doAuth() {
    const QString mobile = fieldMobile->text();
    // One check covers both cases, and the alert text then tells an empty entry from a malformed
    // one.
    if (!CSKit::isValidMobile(mobile)) {
        app()->alert(mobile.isEmpty() ? QStringLiteral("请输入手机号码")
                                      : QStringLiteral("无效手机号码，请检查后重新输入，谢谢。"));
        return;
    }
    // The number is saved before the request, so it is prefilled next time even if the server
    // check fails.
    if (auto* prefs = engine()->preferences()) prefs->setDefaultUsername(mobile);
    app()->waitingAlert(QStringLiteral("正在校验手机号码，请稍候..."));
    WFHttpClient* r = http();
    if (!r) return;
    auto self = std::static_pointer_cast<CSPavoAuthViewController>(shared_from_this());
    r->reqCheckPhoneNum(
        mobile,
        [self, mobile, app = app()](const WFRequestOperationPtr&, const QVariant& reply) {
            const qint64 result = CSPavoInterpreter::decodePhoneCheck(reply)->checkPhoneResult();
            // Only results 1101 and 1102 continue. A number already in the history accounts goes
            // straight to login, and any other number goes to mobile verification. Every other
            // result gets the not-activated alert.
            if (result == 1101 || result == 1102) {
                app->hideAlert();
                CSPavoPreferences* prefs = app->engine()->preferences();
                const bool known = prefs && prefs->historyAccounts().contains(mobile);
                self->performSegueWithIdentifier(known ? QStringLiteral("segue.login")
                                                       : QStringLiteral("segue.verifymobile"),
                                                 QVariant::fromValue(self.get()));
            } else {
                app->alert(QStringLiteral("账号未激活或已过期，请联系幼儿园处理，谢谢。"),
                                               QStringLiteral("提示"));
            }
        },
        [self, app = app()](const WFRequestOperationPtr&, const WFHttpError& error) {
            app->alert(error.localizedDescription);
        });
}

void CSPavoAuthViewController::prepareForSegue(ui::Segue& segue, const ui::Sender&) {
    // Both destinations read the number from the field again rather than from the request. The
    // verification screen also gets a weak delegate, so it does not keep this screen alive.
    if (segue.identifier() == QLatin1String("segue.login")) {
        if (auto next = segue.destination<CSPavoLoginViewController>()) next->mobile = fieldMobile->text();
    } else if (segue.identifier() == QLatin1String("segue.verifymobile")) {
        if (auto next = segue.destination<CSPavoVerifyMobileViewController>()) {
            next->mobile = fieldMobile->text();
            next->delegate = weak_from_this();
        }
    }
}

void CSPavoAuthViewController::verifyMobileViewControllerDidFinished(CSPavoVerifyMobileViewController*) {
    app()->alert(QStringLiteral("绑定手机成功。"));
    // Pops back to this screen without animation, which drops the verification screen, then pushes
    // login, so login sits directly above the phone check.
    if (auto* nav = navigationController()) nav->popToViewController(this, false);
    performSegueWithIdentifier(QStringLiteral("segue.login"));
}
