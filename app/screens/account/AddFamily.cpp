/*
 * Drives the screen that invites a family member by phone number and invitation code. The phone
 * number can be typed or taken from the address book; access is requested asynchronously and then
 * a people picker is presented. A first button asks the server to send an invitation code and runs
 * a countdown on that button. A second button validates all four fields and then creates the
 * invitation. On success, or from the share button, a lazily created share intro view is shown.
 * Server failures are turned into alert text by failureText, which maps the reply's error code to
 * a message.
 */
#include "pavo/account/FamilyScreens.h"
#include "FormParts.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/TextHelpers.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/NavigationController.h>

#include <QJsonDocument>

using namespace account_form;
using CSKit::isValidCardNum;
using CSKit::isValidMobile;
using CSKit::isValidSmsCode;
using CSKit::trim;

void WFAddFamilyViewController::loadView() {
    auto* v = page();
    // The background image and the text field get the same rectangle, so the field sits over its
    // background. The lambda returns only the field.
    auto row = [&](const char* bgOutlet, const char* outlet, int y, int width, const QString& placeholder) {
        auto* bg = image(v, bgOutlet, QRect(20, y, width, 44));
        bg->setImageNamed(QStringLiteral("v2-input_login.png"), kCaps10);
        return field(v, outlet, QRect(20, y, width, 44), placeholder);
    };
    fieldPhone = row("imgPhoneBg", "fieldPhone", 20, 230, QStringLiteral("被邀请人手机号码"));
    btnPickContact = linkButton(v, "btnPickContact", QRect(255, 20, 100, 44), QStringLiteral("通讯录"));
    fieldPasscode = row("imgPasscodeBg", "fieldPasscode", 74, 200, QStringLiteral("邀请码"));
    btnGetPasscode = button(v, "btnGetPasscode", QRect(225, 74, 130, 44), QStringLiteral("获取邀请码"));
    btnGetPasscode->setBackgroundImageNamed(QStringLiteral("v2-btn_blue.png"), ui::Button::Normal, kCaps10);
    btnGetPasscode->setBackgroundImageNamed(QStringLiteral("v2-btn_gray.png"), ui::Button::Disabled, kCaps10);
    fieldName = row("imgNameBg", "fieldName", 128, 335, QStringLiteral("被邀请人姓名"));
    fieldRelationship = row("imgRelationshipBg", "fieldRelationship", 182, 335, QStringLiteral("与宝宝的关系"));
    btnInvite = button(v, "btnInvite", QRect(20, 246, 335, 44), QStringLiteral("发送邀请"));
    btnInvite->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, kCaps10);
    btnShare = linkButton(v, "btnShare", QRect(20, 300, 335, 30), QStringLiteral("分享下载链接"));
    connect(btnPickContact, &QAbstractButton::clicked, this, [this] { onBtnPickContactClicked(); });
    connect(btnGetPasscode, &QAbstractButton::clicked, this, [this] { onBtnGetPasscodeClicked(); });
    connect(btnInvite, &QAbstractButton::clicked, this, [this] { onBtnInviteClicked(); });
    connect(btnShare, &QAbstractButton::clicked, this, [this] { onBtnShareClicked(); });
    setView(v);
}

void WFAddFamilyViewController::viewDidLoad() {
    setTitle(QStringLiteral("邀请家人"));
    customizeBackBarItem(this);
    // One delegate limits the name and relationship fields to 12 characters. The phone and
    // passcode fields get no delegate.
    fieldDelegate = std::make_unique<CSTextFieldDelegate>(0);
    fieldDelegate->setMaxLength(12);
    fieldName->setDelegate(fieldDelegate.get());
    fieldRelationship->setDelegate(fieldDelegate.get());
}

void WFAddFamilyViewController::closeKeyboard() {
    for (ui::TextField* f : {fieldName.data(), fieldPasscode.data(), fieldPhone.data(), fieldRelationship.data()})
        if (f) f->resignFirstResponder();
}

// ------------------------------------------------------------------ contacts

QString WFAddFamilyViewController::cleanedPhone(const QString& value) {
    // Strips dashes and spaces, so "138-1234 5678" becomes "13812345678" before it is checked with
    // isValidMobile.
    QString v = value;
    v.remove(QLatin1Char('-'));
    v.remove(QLatin1Char(' '));
    return v;
}

void WFAddFamilyViewController::onBtnPickContactClicked() {
    closeKeyboard();
    auto book = services().addressBook;
    // With no address book service, the screen acts as if access were refused and shows the same
    // not-authorised alert.
    if (!book) {
        accessAnswered(false);
        return;
    }
    // The answer comes back on the main thread later; nothing waits for it.
    std::weak_ptr<ui::ViewController> weak = shared_from_this();
    // The callback holds only a weak pointer, so a closed screen is not kept alive, and a late
    // answer is dropped once the screen is gone.
    book->requestAccess([weak](bool granted) {
        if (auto self = std::static_pointer_cast<WFAddFamilyViewController>(weak.lock())) self->accessAnswered(granted);
    });
}

void WFAddFamilyViewController::accessAnswered(bool granted) {
    if (!granted) {
        auto* a = new ui::AlertView(QStringLiteral("未授权通讯录"),
                                    QStringLiteral("请修改手机设置，允许[Tallyhome]访问通讯录：打开[设置]进入[隐私]选项，"
                                                   "选择[通讯录]，打开[Tallyhome]的通讯录权限。"),
                                    QStringLiteral("确定"), {});
        a->show();
        return;
    }
    // This is reached with granted true only from the requestAccess callback, so the address book
    // exists here. Each contact is copied into a picker entry.
    QList<ui::PickerPerson> people;
    for (const CSContact& c : services().addressBook->people())
        people << ui::PickerPerson{c.identifier, c.compositeName, c.phones};
    peoplePicker = std::make_shared<ui::PeoplePickerNavigationController>(people);
    peoplePicker->setPeoplePickerDelegate(this);
    presentViewController(peoplePicker, true);
}

bool WFAddFamilyViewController::peoplePickerNavigationControllerShouldContinueAfterSelectingPerson(
    ui::PeoplePickerNavigationController* picker, const ui::PickerPerson& person, int identifier) {
    // The identifier selects an entry in person.phones; an out-of-range index yields an empty
    // string, which fails isValidMobile and shows the invalid-number alert.
    const QString phone = cleanedPhone(person.phones.value(identifier));
    if (isValidMobile(phone)) {
        fieldPhone->setText(phone);
        fieldName->setText(person.compositeName);
        if (picker) picker->dismissViewControllerAnimated(true);
        // The method returns false on both paths. For a valid number the picker is dismissed here;
        // otherwise it stays open so another number can be chosen.
        return false;
    }
    auto* a = new ui::AlertView(QStringLiteral("无效手机号码"), QStringLiteral("请选择正确手机号"),
                                QStringLiteral("确定"), {});
    a->show();
    return false;
}

void WFAddFamilyViewController::peoplePickerNavigationControllerDidCancel(ui::PeoplePickerNavigationController* picker) {
    if (picker) picker->dismissViewControllerAnimated(true);
}

// ------------------------------------------------------------------ invitation code

QString WFAddFamilyViewController::failureText(const QByteArray& body, const QString& notJson,
                                               const QList<QPair<qint64, QString>>& known, const QString& other) {
    // If the body does not parse as JSON, notJson is returned. Otherwise the reply's error code is
    // looked up in known, first match wins, and other is returned when nothing matches. For the
    // invite-code request, a body carrying code 8 gives the already-registered text, and a null op
    // (an empty body) gives notJson.
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || doc.isNull()) return notJson;
    const qint64 code = CSPavoInterpreter::decodeReplyStatus(doc.toVariant())->errorCode();
    for (const auto& k : known)
        if (k.first == code) return k.second;
    return other;
}

void WFAddFamilyViewController::onBtnGetPasscodeClicked() {
    closeKeyboard();
    onGetInviteCode();
}

void WFAddFamilyViewController::onGetInviteCode() {
    const QString phone = trim(fieldPhone->text());
    fieldPhone->setText(phone);
    if (!isValidMobile(phone)) {
        alert(QStringLiteral("无效手机号码，请检查后重新输入，谢谢!"));
        return;
    }
    // The waiting alert is shown before the client check because client() hides it again when
    // there is no client.
    waitingAlert(QStringLiteral("正在向被邀请人发送邀请码"));
    WFHttpClient* client = http();
    if (!client) return;
    auto rel = currentRelationship();
    // The host is the current relationship's parent phone, or an empty string when there is no
    // relationship or no parent.
    const QString host = rel && rel->parent() ? rel->parent()->phone() : QString();
    auto self = std::static_pointer_cast<WFAddFamilyViewController>(shared_from_this());
    client->reqGetInviteCodeWithHost(
        host, phone,
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            // Only code 4 in a successful reply is treated as a refusal. Any other code takes the
            // success path and starts the countdown.
            if (CSPavoInterpreter::decodeReplyStatus(reply)->errorCode() == 4) {
                self->alert(QStringLiteral("被邀请手机号码无效，请检查"));
                return;
            }
            self->alert(QStringLiteral("邀请码发送成功，请在20分钟内向被邀请人索取，谢谢！"));
            QPointer<ui::Button> button = self->btnGetPasscode;
            ::startTimer(
                button, 120,
                [button](qint64 remaining) {
                    if (!button) return;
                    // Each tick writes the remaining seconds into the title and leaves the button
                    // disabled. The end callback re-enables it and restores the original title.
                    button->setEnabled(true);
                    button->setTitle(QStringLiteral("重新获取%1秒").arg(remaining));
                    button->setEnabled(false);
                },
                [button] {
                    if (!button) return;
                    button->setEnabled(true);
                    button->setTitle(QStringLiteral("获取邀请码"));
                });
        },
        [self](const WFRequestOperationPtr& op, const WFHttpError&) {
            self->alert(failureText(op ? op->responseData() : QByteArray(), QStringLiteral("获取邀请码失败"),
                                    {{1, QStringLiteral("验证码获取过于频繁，请稍后再试")},
                                     {8, QStringLiteral("获取邀请码失败，被邀请人已经在Tallyhome注册")}},
                                    QStringLiteral("获取验证码失败")));
        });
}

// ------------------------------------------------------------------ invitation

bool WFAddFamilyViewController::checkInputs() {
    // All four fields are trimmed in place before checking, so the text that is validated is also
    // what createInvitation sends.
    for (ui::TextField* f : {fieldName.data(), fieldPasscode.data(), fieldPhone.data(), fieldRelationship.data()})
        f->setText(trim(f->text()));
    if (!isValidMobile(fieldPhone->text())) {
        alert(QStringLiteral("无效手机号码，请检查后重新输入，谢谢!"));
        return false;
    }
    if (!isValidSmsCode(fieldPasscode->text())) {
        alert(QStringLiteral("无效验证码,请检查后重新输入，谢谢!"));
        return false;
    }
    if (fieldName->text().isEmpty()) {
        alert(QStringLiteral("姓名不能为空"));
        return false;
    }
    if (fieldRelationship->text().isEmpty()) {
        alert(QStringLiteral("关系不能为空"));
        return false;
    }
    return true;
}

void WFAddFamilyViewController::onBtnInviteClicked() {
    closeKeyboard();
    if (checkInputs()) createInvitation();
}

void WFAddFamilyViewController::createInvitation() {
    waitingAlert(QStringLiteral("正在发送邀请"));
    WFHttpClient* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<WFAddFamilyViewController>(shared_from_this());
    client->reqCreateInvitationOfKindergarten(
        schoolId(), fieldPhone->text(), fieldName->text(), fieldRelationship->text(), fieldPasscode->text(),
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            // Only code 0 counts as success. Code 4 and every other code stop with an alert.
            const qint64 code = CSPavoInterpreter::decodeReplyStatus(reply)->errorCode();
            if (code == 4) {
                self->alert(QStringLiteral("被邀请手机号码无效，请检查"));
                return;
            }
            // A refusal with another code is a failure, not a success.
            if (code != 0) {
                self->alert(QStringLiteral("邀请失败"));
                return;
            }
            self->alert(QStringLiteral("邀请成功"));
            // A successful invitation goes straight on to the share intro, the same view the share
            // button opens.
            self->showIntroViews();
        },
        [self](const WFRequestOperationPtr& op, const WFHttpError&) {
            self->alert(failureText(op ? op->responseData() : QByteArray(), QStringLiteral("邀请失败"),
                                    {{1, QStringLiteral("验证码错误，请重新输入，谢谢！")},
                                     {20, QStringLiteral("手机号已经注册,邀请失败")}},
                                    QStringLiteral("邀请失败")));
        });
}

void WFAddFamilyViewController::onBtnShareClicked() {
    closeKeyboard();
    showIntroViews();
}

void WFAddFamilyViewController::showIntroViews() {
    // The intro view is created once and reused. It covers the navigation controller's view when
    // there is one, and otherwise this screen's view.
    if (!shareIntroView) shareIntroView = WFShareIntroView::instance(services());
    auto* nav = navigationController();
    shareIntroView->showInView(nav ? nav->view() : view());
}
