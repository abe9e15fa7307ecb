// Walks the sign-in screens offscreen and writes one PNG per screen. The
// screens are opened through their interface file and segues as a person
// would reach them; no request is sent on the way.
#include <account/AccountScreens.h>
#include <appshell/CSAppShellDelegate.h>

#include <ui/NavigationController.h>
#include <ui/ProgressHud.h>
#include <ui/Storyboard.h>
#include <ui/Window.h>

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace {

bool shoot(QWidget* window, const QString& dir, const QString& name) {
    QApplication::processEvents();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int runScreenTour(CSAppShellDelegate& delegate, const QString& dir) {
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 2;
    }
    int failures = 0;
    auto main = ui::Storyboard::storyboardWithName(QStringLiteral("Main"));
    if (!main) return 2;

    // The root screen as it shows at start (its own window: its start
    // decision switches the application's window to the sign-in screens).
    {
        ui::Window rootWindow;
        auto root = main->instantiateInitialViewController();
        rootWindow.setRootViewController(root);
        failures += !shoot(&rootWindow, dir, QStringLiteral("01-root"));
    }

    ui::Window* window = delegate.window();
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    if (!nav) {
        delegate.gotoLoginProcess();
        nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    }
    if (!nav) {
        std::fprintf(stderr, "the sign-in screens did not open\n");
        return 1;
    }
    auto auth = std::dynamic_pointer_cast<CSPavoAuthViewController>(nav->topViewController());
    if (!auth) return 1;
    auth->view();
    auth->fieldMobile->setText(QStringLiteral("13800000001"));
    failures += !shoot(window, dir, QStringLiteral("02-phone"));

    auth->performSegueWithIdentifier(QStringLiteral("segue.verifymobile"));
    if (auto verify = std::dynamic_pointer_cast<CSPavoVerifyMobileViewController>(nav->topViewController())) {
        verify->startTimer();
        failures += !shoot(window, dir, QStringLiteral("03-sms"));
        verify->goBack();
    }
    auth->performSegueWithIdentifier(QStringLiteral("segue.login"));
    if (auto login = std::dynamic_pointer_cast<CSPavoLoginViewController>(nav->topViewController())) {
        failures += !shoot(window, dir, QStringLiteral("04-password"));
        login->onBtnForgotPswdClicked();
        failures += !shoot(window, dir, QStringLiteral("05-reset"));
        if (auto reset = std::dynamic_pointer_cast<CSPavoForgotPswdViewController>(nav->topViewController())) {
            reset->fieldSmsCode->setText(QStringLiteral("12345"));
            reset->onBtnResetClicked();
            failures += !shoot(window, dir, QStringLiteral("06-reset-check"));
        }
    }
    return failures == 0 ? 0 : 1;
}
