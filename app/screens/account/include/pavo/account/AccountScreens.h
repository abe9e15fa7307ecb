// The sign-in screens: the root screen that re-binds a stored login, the
// phone check, SMS verification and phone binding, password sign-in, and
// password reset and change. They reach the engine, the overlay and the REST
// client only through the services they are made with.
#pragma once

#include "pavo/account/CSAccountServices.h"

#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/ActivityIndicator.h>
#include <pavo/ui/Button.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/Storyboard.h>
#include <pavo/ui/TextField.h>
#include <pavo/ui/ViewController.h>

#include <QDateTime>

class CSButtonCountdown;
#include <QLabel>
#include <QPointer>

// Registers the sign-in screens and their segues into the "Main" table;
// every screen is made with `services`.
void registerAccountScenes(ui::Storyboard& storyboard, const CSAccountServices& services);

// Common ground of the sign-in screens.
class CSAccountScreen : public ui::ViewController, public CSServicedScreen {
    Q_OBJECT
protected:
    // Page start and end for usage statistics under the navigation title.
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // The phone screen hides the navigation bar; the screens after it show it.
    virtual bool showsNavigationBar() const { return true; }
};

// Applies a binding reply to the session of `app`: the seven fields into the
// engine's login, stored, then the main screens; otherwise logout and the
// text for the error code. With addHistory the account is remembered as
// one that signed in with its password.
void applyBindOutcome(CSAppDelegate* app, const QVariant& reply, bool addHistory);
QString bindErrorText(qint64 errorCode);

class CSPavoRootViewController : public CSAccountScreen {
    Q_OBJECT
public:
    QPointer<ui::ImageView> imgBg;
    QPointer<ui::ActivityIndicator> indicatorLoading;
    void doReceiveBindInfo();

protected:
    void loadView() override;
    void viewDidLoad() override;
    // The start screen reports no page to usage statistics.
    void viewDidAppear(bool) override {}
    void viewDidDisappear(bool) override {}
};

class CSPavoVerifyMobileViewController;

// Receives the end of a successful phone binding.
class CSPavoVerifyMobileDelegate {
public:
    virtual ~CSPavoVerifyMobileDelegate() = default;
    virtual void verifyMobileViewControllerDidFinished(CSPavoVerifyMobileViewController* controller) = 0;
};

class CSPavoAuthViewController : public CSAccountScreen, public CSPavoVerifyMobileDelegate {
    Q_OBJECT
public:
    QPointer<QLabel> labNotice;
    QPointer<ui::TextField> fieldMobile;
    QPointer<ui::Button> btnDevSetting;
    QPointer<QLabel> labServerName;
    QPointer<QWidget> viewContainer;
    QPointer<ui::ImageView> imgContentBg;
    QPointer<ui::Button> btnSend;

    void onBtnSendClicked();
    void onBtnDevSettingClicked() {}
    void doAuth();
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;
    void verifyMobileViewControllerDidFinished(CSPavoVerifyMobileViewController* controller) override;

protected:
    bool showsNavigationBar() const override { return false; }
    void loadView() override;
    void viewDidLoad() override;
};

class CSPavoVerifyMobileViewController : public CSAccountScreen {
    Q_OBJECT
public:
    QString mobile;
    std::weak_ptr<ui::ViewController> delegate;
    QString noticeTemp;

    QPointer<ui::ImageView> imgFieldBg1;
    QPointer<ui::ImageView> imgContentBg;
    QPointer<ui::TextField> fieldSmsCode;
    QPointer<QLabel> labNotice;
    QPointer<ui::Button> btnRetrySmsCode;
    QPointer<ui::Button> btnBind;

    void onBtnBackClicked();
    void onBtnRetrySmsCodeClicked();
    void onBtnBindClicked();
    void hideKeyboard();
    void goBack();
    void startTimer();
    void stopTimer();
    void onTimeOut();
    void doCounting();
    void doGetSmsCode();
    void doBind();
    bool isCounting() const;
    QDateTime counterStart() const;

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void bindSucceeded();
    // The countdown kept on btnRetrySmsCode.
    CSButtonCountdown* countdown() const;
};

class CSPavoLoginViewController : public CSAccountScreen {
    Q_OBJECT
public:
    QString mobile;
    QPointer<QLabel> labNotice;
    QPointer<ui::TextField> fieldPassword;
    QPointer<ui::ImageView> imgConentBg;
    QPointer<ui::ImageView> imgFieldBg1;
    QPointer<ui::Button> btnLogin;
    QPointer<ui::Button> btnChangeAccount;
    QPointer<ui::Button> btnForgotPswd;

    void onBtnLoginClicked();
    void onBtnChangeAccountClicked();
    void onBtnForgotPswdClicked();
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;
    void doLogin();
    void doReceiveBindInfo();

protected:
    void loadView() override;
    void viewDidLoad() override;
};

class CSPavoForgotPswdViewController : public CSAccountScreen {
    Q_OBJECT
public:
    QString mobile;
    qint64 counter = 0;
    QPointer<ui::ImageView> imgConentBg, imgFieldBg1, imgFieldBg2, imgFieldBg3;
    QPointer<ui::TextField> fieldSmsCode, fieldNewPswd, fieldNewPswdConfirm;
    QPointer<QLabel> textNotice;
    QPointer<ui::Button> btnRetrySmsCode, btnSubmit;

    void onBtnBackClicked();
    void onBtnRetrySmsCodeClicked();
    void onBtnResetClicked();
    void hideKeyboard();
    void goBack();
    void startTimer();
    void stopTimer();
    void onTimeOut();
    void doCounting();
    void doGetSmsCode();
    void doResetPswd();
    bool isCounting() const { return timer_.isValid(); }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    pavo::Timer timer_;
};

class CSPavoChangePasswordViewController : public CSAccountScreen {
    Q_OBJECT
public:
    QPointer<ui::TextField> fieldOldPswd, fieldNewPswd, fieldNewPswdAgain;
    QPointer<ui::ImageView> imgFieldBg1, imgFieldBg2, imgFieldBg3;
    QPointer<ui::Button> btnSubmit;

    void onBtnChangePswdClicked();
    void hideKeyboard();
    void doChangePswd(const QString& newPswd, const QString& withOldPswd);

protected:
    void loadView() override;
    void viewDidLoad() override;
};
