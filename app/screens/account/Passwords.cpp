/*
 * Drives two password screens: a reset by SMS code for a given mobile number, and a change that
 * needs the old password. Each screen builds its widgets in loadView and styles them in
 * viewDidLoad. On submit it checks its three fields in a fixed order and sends one request only
 * when every check passes, then shows the reply as an alert. The reset screen also runs a
 * 120-second countdown on its SMS button. The code-request callback starts it, each tick lowers
 * counter, and leaving the screen stops it.
 */
#include "SmsCode.h"
#include "pavo/account/AccountScreens.h"
#include "FormParts.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/TextHelpers.h>

#include <pavo/ui/NavigationController.h>

#include <optional>

using namespace account_form;

namespace {
// Alert texts shared by both screens' check chains, so an empty or malformed new password gets the
// same wording on either screen.
const QString kNewPswdEmpty = QStringLiteral("请输入新密码，密码由数字或英文组成，长度是6-16位。");
const QString kPswdFormatSpaced = QStringLiteral("密码格式有误，请重新输入，谢谢。 \n密码由数字或英文组成，长度是6-16位。");
const QString kPswdFormat = QStringLiteral("密码格式有误，请重新输入，谢谢。\n密码由数字或英文组成，长度是6-16位。");
const QString kAgainEmpty = QStringLiteral("请再次输入新密码，密码由数字或英文组成，长度是6-16位。");
}  // namespace

// ---- Reset -------------------------------------------------------------------

void CSPavoForgotPswdViewController::loadView() {
    auto* v = page();
    // Each field takes the same rectangle as its background image, which is created first so the
    // field is stacked above it.
    imgConentBg = image(v, "imgConentBg", QRect(15, 15, 345, 400));
    textNotice = label(v, "textNotice", QRect(30, 25, 315, 60), 13);
    textNotice->setText(QStringLiteral("短信验证码将发送到您的手机，请在2分钟内完成密码重置。"));
    imgFieldBg1 = image(v, "imgFieldBg1", QRect(30, 95, 180, 44));
    fieldSmsCode = field(v, "fieldSmsCode", QRect(30, 95, 180, 44), QStringLiteral("短信验证码"));
    btnRetrySmsCode = button(v, "btnRetrySmsCode", QRect(220, 95, 125, 44), QStringLiteral("获取验证码"));
    // Only the Disabled background is set here and the Normal one comes in viewDidLoad, so the
    // gray image shows while the countdown keeps the button disabled.
    btnRetrySmsCode->setBackgroundImageNamed(QStringLiteral("v2-btn_gray.png"), ui::Button::Disabled, kCaps10);
    imgFieldBg2 = image(v, "imgFieldBg2", QRect(30, 155, 315, 44));
    fieldNewPswd = field(v, "fieldNewPswd", QRect(30, 155, 315, 44), QStringLiteral("新密码（6-16位数字或英文）"), true);
    imgFieldBg3 = image(v, "imgFieldBg3", QRect(30, 215, 315, 44));
    fieldNewPswdConfirm = field(v, "fieldNewPswdConfirm", QRect(30, 215, 315, 44), QStringLiteral("再次输入新密码"), true);
    btnSubmit = button(v, "btnSubmit", QRect(30, 285, 315, 44), QStringLiteral("重置密码"));
    QObject::connect(btnRetrySmsCode, &QAbstractButton::clicked, this, [this] { onBtnRetrySmsCodeClicked(); });
    QObject::connect(btnSubmit, &QAbstractButton::clicked, this, [this] { onBtnResetClicked(); });
    setView(v);
}

void CSPavoForgotPswdViewController::viewDidLoad() {
    setTitle(QStringLiteral("重置密码"));
    imgConentBg->setImageNamed(QStringLiteral("v2-input_login_bg.png"), kCaps10);
    for (auto* bg : {imgFieldBg1.data(), imgFieldBg2.data(), imgFieldBg3.data()})
        bg->setImageNamed(QStringLiteral("v2-input_login.png"), kCaps10);
    btnRetrySmsCode->setBackgroundImageNamed(QStringLiteral("v2-btn_blue.png"), ui::Button::Normal, kCaps10);
    btnSubmit->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, kCaps10);
    // Clears any running countdown so the first code request starts a fresh one, because
    // startTimer ignores calls while the timer is valid.
    timer_.invalidate();
    // The back button's handler holds only a weak reference, so it does not keep the controller
    // alive; once the controller is gone, lock fails and the click does nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto* back = button(nullptr, "btnBack", QRect(0, 0, 60, 30), QStringLiteral("‹ 返回"));
    QObject::connect(back, &QAbstractButton::clicked, back, [weak] {
        if (auto self = std::static_pointer_cast<CSPavoForgotPswdViewController>(weak.lock())) self->onBtnBackClicked();
    });
    navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(back));
}

void CSPavoForgotPswdViewController::onBtnBackClicked() {
    hideKeyboard();
    goBack();
}

// Stops the countdown first, so no more ticks reach this screen after it leaves the stack and the
// SMS button returns to its idle title.
void CSPavoForgotPswdViewController::goBack() {
    stopTimer();
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void CSPavoForgotPswdViewController::onBtnRetrySmsCodeClicked() {
    hideKeyboard();
    doGetSmsCode();
}

void CSPavoForgotPswdViewController::hideKeyboard() {
    fieldSmsCode->resignFirstResponder();
    fieldNewPswd->resignFirstResponder();
    fieldNewPswdConfirm->resignFirstResponder();
}

// The callback holds the shared self, keeping the controller alive until requestSmsCode invokes
// it; that callback starts the countdown.
void CSPavoForgotPswdViewController::doGetSmsCode() {
    auto self = std::static_pointer_cast<CSPavoForgotPswdViewController>(shared_from_this());
    requestSmsCode(self, services_, mobile, [self] { self->startTimer(); });
}

void CSPavoForgotPswdViewController::startTimer() {
    // A call while a countdown runs is ignored, so a repeated code request does not reset the
    // remaining seconds. Otherwise counter is set to 120, shown at once, then lowered by onTimeOut
    // on each 1.0 interval tick.
    if (timer_.isValid()) return;
    counter = 120;
    doCounting();
    timer_.start(1.0, true, [this] { onTimeOut(); });
}

void CSPavoForgotPswdViewController::onTimeOut() {
    // Example: starting from 120, the 120th tick makes counter 0, so doCounting re-enables the
    // button and the timer is invalidated; at 1 the button still shows the disabled title.
    --counter;
    doCounting();
    if (counter < 1) timer_.invalidate();
}

void CSPavoForgotPswdViewController::doCounting() {
    // A counter of 1 or more keeps the button disabled and showing the remaining seconds; 0 or
    // below restores the Normal title and enables it.
    if (counter >= 1) {
        btnRetrySmsCode->setEnabled(false);
        btnRetrySmsCode->setTitle(QStringLiteral("%1秒后重新获取").arg(counter), ui::Button::Disabled);
    } else {
        btnRetrySmsCode->setTitle(QStringLiteral("获取验证码"), ui::Button::Normal);
        btnRetrySmsCode->setEnabled(true);
    }
}

void CSPavoForgotPswdViewController::stopTimer() {
    timer_.invalidate();
    // Forcing counter to 0 makes doCounting restore the idle button even in the middle of a count.
    counter = 0;
    doCounting();
}

void CSPavoForgotPswdViewController::onBtnResetClicked() {
    hideKeyboard();
    const QString code = fieldSmsCode->text();
    const QString pswd = fieldNewPswd->text();
    const QString again = fieldNewPswdConfirm->text();
    // The first failing check picks the single alert shown. Example: a valid code with an empty
    // new password gives the empty-password text, and a mismatch is reported only after both
    // entries pass the format check.
    std::optional<QString> problem;
    if (code.isEmpty()) problem = QStringLiteral("请输入短信验证码。");
    else if (!CSKit::isValidSmsCode(code)) problem = QStringLiteral("无效验证码，请检查后重新输入，谢谢。\n验证码为6位数字。");
    else if (pswd.isEmpty()) problem = kNewPswdEmpty;
    else if (!CSKit::isValidPswd(pswd)) problem = kPswdFormatSpaced;
    else if (again.isEmpty()) problem = kAgainEmpty;
    else if (!CSKit::isValidPswd(again)) problem = kPswdFormatSpaced;
    else if (again != pswd) problem = QStringLiteral("两次输入的密码不一致。");
    if (problem) {
        app()->alert(*problem);
        return;
    }
    // Reached only when every check passed; doResetPswd reads the fields again instead of using
    // these locals.
    doResetPswd();
}

void CSPavoForgotPswdViewController::doResetPswd() {
    app()->waitingAlert(QStringLiteral("正在发送请求..."));
    WFHttpClient* r = http();
    if (!r) return;
    // Both reply callbacks hold self, keeping the controller alive until the request answers even
    // if it was popped.
    auto self = std::static_pointer_cast<CSPavoForgotPswdViewController>(shared_from_this());
    r->reqResetPswd(
        mobile, fieldSmsCode->text(), fieldNewPswd->text(),
        [self, app = app()](const WFRequestOperationPtr&, const QVariant& reply) {
            // Code 1232 gets its own alert. Code 0 shows the success text and leaves through
            // goBack, which also stops the countdown. Any other code shows the server's message,
            // or a fixed fallback when that message is empty.
            const auto status = CSPavoInterpreter::decodeReplyStatus(reply);
            const qint64 code = status->errorCode();
            if (code == 1232) {
                app->alert(QStringLiteral(
                    "验证码错误，请确认输入是否正确，如果点击了重新获取验证码，请输入最后一次收到的验证码，谢谢。"));
            } else if (code == 0) {
                app->alert(QStringLiteral("重置密码成功，请牢记新密码。"));
                self->goBack();
            } else {
                const QString text = status->errorMsg();
                app->alert(text.isEmpty() ? QStringLiteral("密码修改失败。") : text);
            }
        },
        [self, app = app()](const WFRequestOperationPtr&, const WFHttpError& error) {
            // A transport failure only alerts, so the form stays filled for another attempt.
            app->alert(error.localizedDescription);
        });
}

// ---- Change ------------------------------------------------------------------

void CSPavoChangePasswordViewController::loadView() {
    auto* v = page();
    imgFieldBg1 = image(v, "imgFieldBg1", QRect(20, 30, 335, 44));
    // Same layering as the reset screen, each field overlaying its background image; the old
    // password takes the place of the SMS code step.
    fieldOldPswd = field(v, "fieldOldPswd", QRect(20, 30, 335, 44), QStringLiteral("旧密码"), true);
    imgFieldBg2 = image(v, "imgFieldBg2", QRect(20, 90, 335, 44));
    fieldNewPswd = field(v, "fieldNewPswd", QRect(20, 90, 335, 44), QStringLiteral("新密码（6-16位数字或英文）"), true);
    imgFieldBg3 = image(v, "imgFieldBg3", QRect(20, 150, 335, 44));
    fieldNewPswdAgain = field(v, "fieldNewPswdAgain", QRect(20, 150, 335, 44), QStringLiteral("再次输入新密码"), true);
    btnSubmit = button(v, "btnSubmit", QRect(20, 220, 335, 44), QStringLiteral("确认修改"));
    QObject::connect(btnSubmit, &QAbstractButton::clicked, this, [this] { onBtnChangePswdClicked(); });
    setView(v);
}

void CSPavoChangePasswordViewController::viewDidLoad() {
    setTitle(QStringLiteral("修改密码"));
    for (auto* bg : {imgFieldBg1.data(), imgFieldBg2.data(), imgFieldBg3.data()})
        bg->setImageNamed(QStringLiteral("v2-input_login.png"), kCaps10);
    btnSubmit->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, kCaps10);
}

void CSPavoChangePasswordViewController::hideKeyboard() {
    fieldNewPswd->resignFirstResponder();
    fieldNewPswdAgain->resignFirstResponder();
    fieldOldPswd->resignFirstResponder();
}

// Checks run in order and only the first failure is shown; the keyboard is hidden only after every
// check passes.
void CSPavoChangePasswordViewController::onBtnChangePswdClicked() {
    const QString old = fieldOldPswd->text();
    const QString pswd = fieldNewPswd->text();
    const QString again = fieldNewPswdAgain->text();
    std::optional<QString> problem;
    if (old.isEmpty()) problem = QStringLiteral("请输入旧密码");
    else if (pswd.isEmpty()) problem = kNewPswdEmpty;
    else if (!CSKit::isValidPswd(pswd)) problem = kPswdFormat;
    else if (again.isEmpty()) problem = kAgainEmpty;
    else if (!CSKit::isValidPswd(again)) problem = kPswdFormatSpaced;
    else if (again != pswd) problem = QStringLiteral("两次输入的新密码不一致");
    if (problem) {
        app()->alert(*problem);
        return;
    }
    hideKeyboard();
    // The new password goes first and the old one second, matching doChangePswd's parameter order.
    doChangePswd(pswd, old);
}

void CSPavoChangePasswordViewController::doChangePswd(const QString& newPswd, const QString& withOldPswd) {
    app()->waitingAlert(QStringLiteral("修改密码中..."));
    WFHttpClient* r = http();
    if (!r) return;
    auto self = shared_from_this();
    r->reqChangePassword(
        newPswd, withOldPswd,
        [self, app = app()](const WFRequestOperationPtr&, const QVariant& reply) {
            // Any failed status gives one fixed alert; the server's own text is not shown here.
            if (!CSPavoInterpreter::decodeReplyStatus(reply)->succeeded()) {
                app->alert(QStringLiteral("修改密码失败。"));
                return;
            }
            // On success the reply's access token replaces the one in the engine's login info and
            // is saved to preferences when they exist, which is where the root screen later reads
            // a stored login. With no login info, nothing is updated.
            CSPavoEngine* engine = app->engine();
            if (auto login = engine->loginInfo()) {
                login->setAccessToken(CSPavoInterpreter::decodeLoginInfo(reply)->accessToken());
                if (engine->preferences()) engine->preferences()->setLoginInfo(login);
            }
            app->alert(QStringLiteral("修改成功。"));
            if (auto* nav = self->navigationController()) nav->popViewControllerAnimated(true);
        },
        [self, app = app()](const WFRequestOperationPtr&, const WFHttpError& error) {
            app->alert(error.localizedDescription);
        });
}
