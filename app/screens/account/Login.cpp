/*
 * Handles password sign-in for a mobile number that is already activated, then fetches the
 * account's bind information. doLogin sends the mobile and password; on success the decoded login
 * is stored in the engine and its preferences, and doReceiveBindInfo is scheduled for a later
 * run-loop turn. That order matters because doReceiveBindInfo reads the login back from the
 * engine. The bind reply goes to applyBindOutcome, a failed bind request logs the app out,
 * change-account pops back, and forgot-password hands the mobile number to the reset screen.
 */
#include "pavo/account/AccountScreens.h"
#include "FormParts.h"

#include <pavo/appcore/CSPavoInterpreter.h>

#include <pavo/ui/NavigationController.h>

using namespace account_form;

void CSPavoLoginViewController::loadView() {
    auto* v = page();
    // The content background spans the notice, the field and both link buttons.
    imgConentBg = image(v, "imgConentBg", QRect(15, 20, 345, 260));
    labNotice = label(v, "labNotice", QRect(30, 35, 315, 60), 14);
    imgFieldBg1 = image(v, "imgFieldBg1", QRect(30, 110, 315, 44));
    // The password field shares its frame with imgFieldBg1, which is drawn behind it.
    fieldPassword = field(v, "fieldPassword", QRect(30, 110, 315, 44), QStringLiteral("密码"), true);
    btnLogin = button(v, "btnLogin", QRect(30, 175, 315, 44), QStringLiteral("登录"));
    btnChangeAccount = linkButton(v, "btnChangeAccount", QRect(30, 230, 120, 30), QStringLiteral("更换账号"));
    btnForgotPswd = linkButton(v, "btnForgotPswd", QRect(225, 230, 120, 30), QStringLiteral("忘记密码？"));
    QObject::connect(btnLogin, &QAbstractButton::clicked, this, [this] { onBtnLoginClicked(); });
    // Pressing return in the password field signs in just like the button.
    QObject::connect(fieldPassword, &QLineEdit::returnPressed, this, [this] { onBtnLoginClicked(); });
    QObject::connect(btnChangeAccount, &QAbstractButton::clicked, this, [this] { onBtnChangeAccountClicked(); });
    QObject::connect(btnForgotPswd, &QAbstractButton::clicked, this, [this] { onBtnForgotPswdClicked(); });
    setView(v);
}

void CSPavoLoginViewController::viewDidLoad() {
    setTitle(QStringLiteral("登录密码"));
    // mobile is read here, so it must be set before the view loads.
    labNotice->setText(QStringLiteral("尊敬的%1用户，您的手机已激活，请输入密码进行登录，谢谢。").arg(mobile));
    imgConentBg->setImageNamed(QStringLiteral("v2-input_login_bg.png"), kCaps10);
    imgFieldBg1->setImageNamed(QStringLiteral("v2-input_login.png"), kCaps10);
    btnLogin->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, kCaps10);
    // The password starts empty each time the view loads.
    fieldPassword->setText(QString());
}

void CSPavoLoginViewController::onBtnLoginClicked() {
    fieldPassword->resignFirstResponder();
    doLogin();
}

void CSPavoLoginViewController::onBtnChangeAccountClicked() {
    fieldPassword->resignFirstResponder();
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void CSPavoLoginViewController::onBtnForgotPswdClicked() {
    fieldPassword->resignFirstResponder();
    // Without a mobile number the reset screen would have nothing to work with, so an alert shows
    // instead.
    if (!mobile.isEmpty()) performSegueWithIdentifier(QStringLiteral("segue.forgotpswd"));
    else app()->alert(QStringLiteral("无效的手机号码，请退出重试。"));
}

void CSPavoLoginViewController::prepareForSegue(ui::Segue& segue, const ui::Sender&) {
    if (segue.identifier() == QLatin1String("segue.forgotpswd")) {
        if (auto next = segue.destination<CSPavoForgotPswdViewController>()) next->mobile = mobile;
    }
}

void CSPavoLoginViewController::doLogin() {
    const QString password = fieldPassword->text();
    // An empty mobile also gets the enter-password alert.
    if (password.isEmpty() || mobile.isEmpty()) {
        app()->alert(QStringLiteral("请输入密码"));
        return;
    }
    app()->waitingAlert(QStringLiteral("正在登录..."));
    WFHttpClient* r = http();
    if (!r) return;
    auto self = std::static_pointer_cast<CSPavoLoginViewController>(shared_from_this());
    r->reqLogin(
        mobile, password,
        [self, app = app()](const WFRequestOperationPtr&, const QVariant& reply) {
            auto login = CSPavoInterpreter::decodeLoginInfo(reply);
            // A reply that does not decode, or that carries any nonzero code, is reported as a
            // wrong password.
            if (!login || login->errorCode() != 0) {
                app->alert(QStringLiteral("密码错误，请重新输入，谢谢。"), QStringLiteral("提示"));
                return;
            }
            CSPavoEngine* engine = app->engine();
            engine->setLoginInfo(login);
            if (engine->preferences()) engine->preferences()->setLoginInfo(login);
            // A zero delay runs the bind request after this callback returns, once the login is
            // already in the engine.
            pavo::RunLoop::main().performAfterDelay(0, self.get(), [self] { self->doReceiveBindInfo(); });
        },
        [self, app = app()](const WFRequestOperationPtr&, const WFHttpError& error) {
            app->alert(error.localizedDescription);
        });
}

void CSPavoLoginViewController::doReceiveBindInfo() {
    app()->waitingAlert(QStringLiteral("获取绑定信息..."));
    WFHttpClient* r = http();
    auto login = engine() ? engine()->loginInfo() : nullptr;
    if (!r || !login) return;
    auto self = shared_from_this();
    r->reqReceiveBindInfo(
        login->accountName(),
        [self, app = app()](const WFRequestOperationPtr&, const QVariant& reply) { applyBindOutcome(app, reply, true); },
        [self, app = app()](const WFRequestOperationPtr&, const WFHttpError& error) {
            // A failed bind request logs out, so the app does not stay signed in without bind
            // information.
            app->logout();
            app->alert(error.localizedDescription);
        });
}
