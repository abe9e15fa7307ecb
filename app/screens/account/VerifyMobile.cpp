/*
 * Implements the mobile-verification screen, where the user fetches an SMS code and binds the
 * phone, along with the shared code request. The retry button calls requestSmsCode, whose success
 * path starts a 120-second countdown that is attached to the retry button rather than held by the
 * screen. Each tick recomputes the remaining seconds and re-enables the button at zero. The bind
 * button first checks the code locally, then either takes the configured review shortcut or sends
 * a bind request. On success it stops the countdown and notifies the delegate; going back also
 * stops the countdown before popping.
 */
#include "SmsCode.h"
#include "pavo/account/AccountScreens.h"
#include "FormParts.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/TextHelpers.h>
#include <pavo/appshell/CSKit.h>

#include <pavo/ui/NavigationController.h>

#include <cmath>

using namespace account_form;

// Returns silently when there is no app, and alerts without sending when the mobile is empty. A
// reply whose decoded status did not succeed is reported as requesting too often. Both callbacks
// capture the screen's shared pointer by value, so the screen stays alive until the request
// releases them.
void requestSmsCode(const std::shared_ptr<ui::ViewController>& screen, const CSAccountServices& services,
                    const QString& mobile, std::function<void()> startCountdown) {
    CSAppDelegate* app = services.app;
    if (!app) return;
    if (mobile.isEmpty()) {
        app->alert(QStringLiteral("无效的手机号码，请退出重试。"));
        return;
    }
    app->waitingAlert(QStringLiteral("正在发送请求..."));
    WFHttpClient* r = services.client();
    if (!r) return;
    r->reqGetSmsCode(
        mobile,
        [screen, startCountdown, app](const WFRequestOperationPtr&, const QVariant& reply) {
            if (!CSPavoInterpreter::decodeReplyStatus(reply)->succeeded()) {
                app->alert(QStringLiteral("验证码获取过于频繁，请稍后再试。"));
                return;
            }
            app->alert(QStringLiteral("验证码已经发送，请注意查收短信。"));
            // The countdown is scheduled with a zero delay instead of being called inline, so it
            // runs after this callback has returned; the screen is passed as the context of the
            // scheduled call.
            pavo::RunLoop::main().performAfterDelay(0, screen.get(), [screen, startCountdown] { startCountdown(); });
        },
        [screen, app](const WFRequestOperationPtr& operation, const WFHttpError&) {
            // Only an HTTP 400 is read as the earlier code still being valid; any other status, or
            // a missing operation, gives the generic failure text.
            const bool stillValid = operation && operation->statusCode() == 400;
            app->alert(stillValid ? QStringLiteral("验证码未过期，请勿重复获取。")
                                                      : QStringLiteral("获取验证码失败"));
        });
}

// The code field uses exactly the same rect as its background image. The retry button gets gray
// background art for the Disabled state, and that is what the countdown shows while it keeps the
// button disabled.
void CSPavoVerifyMobileViewController::loadView() {
    auto* v = page();
    imgContentBg = image(v, "imgContentBg", QRect(15, 20, 345, 330));
    labNotice = label(v, "labNotice", QRect(30, 30, 315, 150), 13);
    imgFieldBg1 = image(v, "imgFieldBg1", QRect(30, 190, 180, 44));
    fieldSmsCode = field(v, "fieldSmsCode", QRect(30, 190, 180, 44), QStringLiteral("短信验证码"));
    btnRetrySmsCode = button(v, "btnRetrySmsCode", QRect(220, 190, 125, 44), QStringLiteral("获取验证码"));
    btnRetrySmsCode->setBackgroundImageNamed(QStringLiteral("v2-btn_blue.png"), ui::Button::Normal, kCaps10);
    btnRetrySmsCode->setBackgroundImageNamed(QStringLiteral("v2-btn_gray.png"), ui::Button::Disabled, kCaps10);
    btnBind = button(v, "btnBind", QRect(30, 260, 315, 44), QStringLiteral("绑定手机"));
    QObject::connect(btnRetrySmsCode, &QAbstractButton::clicked, this, [this] { onBtnRetrySmsCodeClicked(); });
    QObject::connect(btnBind, &QAbstractButton::clicked, this, [this] { onBtnBindClicked(); });
    setView(v);
}

void CSPavoVerifyMobileViewController::viewDidLoad() {
    setTitle(QStringLiteral("验证手机"));
    imgContentBg->setImageNamed(QStringLiteral("v2-input_login_bg.png"), kCaps10);
    imgFieldBg1->setImageNamed(QStringLiteral("v2-input_login.png"), kCaps10);
    // The %1 placeholder stays in noticeTemp so that arg(mobile) can fill it in. The text promises
    // a 2-minute validity, which matches the 120 seconds passed in startTimer.
    noticeTemp = QStringLiteral("    尊敬的%1用户，您的手机已通过验证。请获取短信验证码并进行账号绑定，谢谢！") +
                 QStringLiteral("\r\n\r\n") + QStringLiteral("特别提示：") + QStringLiteral("\r\n") +
                 QStringLiteral("    该验证码的有效时间为2分钟，请在2分钟内进行绑定操作。");
    labNotice->setText(noticeTemp.arg(mobile));
    labNotice->setFont(ui::Theme::systemFont(13));
    btnBind->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, kCaps10);
    // Clears any countdown that may still be attached to the retry button before the screen is
    // used.
    stopTimer();
    // The back button of the bar goes through goBack (the countdown stops).
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto* back = button(nullptr, "btnBack", QRect(0, 0, 60, 30), QStringLiteral("‹ 返回"));
    // The lambda captures only a weak pointer, so the bar button does not keep the screen alive;
    // once the screen is gone, a click does nothing.
    QObject::connect(back, &QAbstractButton::clicked, back, [weak] {
        if (auto self = std::static_pointer_cast<CSPavoVerifyMobileViewController>(weak.lock())) self->onBtnBackClicked();
    });
    navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(back));
}

void CSPavoVerifyMobileViewController::onBtnBackClicked() {
    hideKeyboard();
    goBack();
}

void CSPavoVerifyMobileViewController::onBtnRetrySmsCodeClicked() {
    hideKeyboard();
    doGetSmsCode();
}

void CSPavoVerifyMobileViewController::hideKeyboard() {
    fieldSmsCode->resignFirstResponder();
}

void CSPavoVerifyMobileViewController::goBack() {
    stopTimer();
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// The countdown closure holds self strongly, so the screen outlives the request until its
// callbacks are released.
void CSPavoVerifyMobileViewController::doGetSmsCode() {
    auto self = std::static_pointer_cast<CSPavoVerifyMobileViewController>(shared_from_this());
    requestSmsCode(self, services_, mobile, [self] { self->startTimer(); });
}

// The countdown state lives on the retry button. Before loadView has created the button this
// returns null, and every timer method then does nothing.
CSButtonCountdown* CSPavoVerifyMobileViewController::countdown() const {
    return btnRetrySmsCode ? CSButtonCountdown::of(btnRetrySmsCode) : nullptr;
}

bool CSPavoVerifyMobileViewController::isCounting() const {
    auto* c = countdown();
    return c && c->isRunning();
}

QDateTime CSPavoVerifyMobileViewController::counterStart() const {
    auto* c = countdown();
    return c ? c->timerDate() : QDateTime();
}

// A start while the countdown is already running is ignored, so a second successful request does
// not restart the two minutes.
void CSPavoVerifyMobileViewController::startTimer() {
    CSButtonCountdown* c = countdown();
    if (!c || c->isRunning()) return;
    // The count comes from the start time on every tick, so ticks the run
    // loop delays or skips do not stretch the two minutes.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Only the tick callback is supplied, and the third argument is null. Calling doCounting right
    // after the start disables the button and shows the count at once, rather than waiting for the
    // first tick.
    c->startTimer(
        120,
        [weak](qint64) {
            if (auto self = std::static_pointer_cast<CSPavoVerifyMobileViewController>(weak.lock())) self->onTimeOut();
        },
        nullptr);
    doCounting();
}

void CSPavoVerifyMobileViewController::onTimeOut() {
    doCounting();
}

// Example: with 37 seconds left, the button is disabled and its Disabled title reads (37)秒. Once
// remaining drops below 1, the countdown is stopped, the Normal title returns to the fetch-code
// text and the button is enabled again.
void CSPavoVerifyMobileViewController::doCounting() {
    CSButtonCountdown* c = countdown();
    if (!c) return;
    const qint64 remaining = c->remaining();
    if (remaining >= 1) {
        btnRetrySmsCode->setEnabled(false);
        btnRetrySmsCode->setTitle(QStringLiteral("(%1)秒").arg(remaining), ui::Button::Disabled);
    } else {
        c->stop();
        btnRetrySmsCode->setTitle(QStringLiteral("获取验证码"), ui::Button::Normal);
        btnRetrySmsCode->setEnabled(true);
    }
}

void CSPavoVerifyMobileViewController::stopTimer() {
    if (CSButtonCountdown* c = countdown()) c->stop();
}

// An empty code and a code that fails CSKit::isValidSmsCode get separate alerts; the second alert
// tells the user that the code has 6 digits.
void CSPavoVerifyMobileViewController::onBtnBindClicked() {
    hideKeyboard();
    const QString code = fieldSmsCode->text();
    if (code.isEmpty()) {
        app()->alert(QStringLiteral("请输入短信验证码。"));
        return;
    }
    if (!CSKit::isValidSmsCode(code)) {
        app()->alert(QStringLiteral("无效验证码，请检查后重新输入，谢谢。\n验证码为6位数字。"));
        return;
    }
    doBind();
}

void CSPavoVerifyMobileViewController::doBind() {
    const QString code = fieldSmsCode->text();
    app()->waitingAlert(QStringLiteral("正在发送请求..."));
    auto self = std::static_pointer_cast<CSPavoVerifyMobileViewController>(shared_from_this());
    // The review account binds without a request when both values are set.
    const QString reviewMobile = app() ? app()->services().configValue(QStringLiteral("reviewMobile")) : QString();
    const QString reviewCode = app() ? app()->services().configValue(QStringLiteral("reviewSmsCode")) : QString();
    if (!reviewMobile.isEmpty() && !reviewCode.isEmpty() && mobile == reviewMobile && code == reviewCode) {
        // Even the shortcut waits 1 second before reporting success, with this as the context of
        // the scheduled call.
        pavo::RunLoop::main().performAfterDelay(1.0, this, [self] { self->bindSucceeded(); });
        return;
    }
    WFHttpClient* r = http();
    if (!r) return;
    r->reqBindPhone(
        mobile, code,
        [self, app = app()](const WFRequestOperationPtr&, const QVariant& reply) {
            if (!CSPavoInterpreter::decodeReplyStatus(reply)->succeeded()) {
                app->alert(QStringLiteral("验证码错误，请重新输入，谢谢"));
                return;
            }
            self->bindSucceeded();
        },
        [self, app = app()](const WFRequestOperationPtr&, const WFHttpError& error) {
            app->alert(error.localizedDescription);
        });
}

// Stops the countdown before notifying. The delegate is held weakly, and nothing is called if it
// is gone or is not a CSPavoVerifyMobileDelegate.
void CSPavoVerifyMobileViewController::bindSucceeded() {
    stopTimer();
    if (auto d = std::dynamic_pointer_cast<CSPavoVerifyMobileDelegate>(delegate.lock()))
        d->verifyMobileViewControllerDidFinished(this);
}
