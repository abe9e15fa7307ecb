// For tests of the sign-in and account screens without the home screens: a
// placeholder of the home screen (the first screen of
// "CSMainNavigationController") that shows the school of `app`'s session
// and a button that logs out of it (none: an empty page whose button does
// nothing).
#pragma once

#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appcore/CSPavoAccountRecords.h>
#include <pavo/appcore/CSPavoEngine.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/Theme.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QVBoxLayout>

class CSMainPlaceholderViewController : public ui::ViewController {
public:
    explicit CSMainPlaceholderViewController(CSAppDelegate* app = nullptr) : app_(app) {}

protected:
    void loadView() override {
        auto* v = new QWidget;
        auto* layout = new QVBoxLayout(v);
        auto* label = new QLabel(v);
        label->setObjectName(QStringLiteral("labWelcome"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(ui::Theme::systemFont(16));
        layout->addWidget(label);
        auto* logout = new ui::Button(QStringLiteral("退出登录"), v);
        logout->setObjectName(QStringLiteral("btnLogout"));
        logout->setMinimumHeight(44);
        QObject::connect(logout, &QAbstractButton::clicked, logout, [app = app_] {
            if (app) app->logout();
        });
        layout->addWidget(logout);
        setView(v);
    }
    void viewDidLoad() override {
        setTitle(QStringLiteral("首页"));
        QString school;
        if (app_ && app_->engine() && app_->engine()->loginInfo()) school = app_->engine()->loginInfo()->schoolName();
        if (auto* label = view()->findChild<QLabel*>(QStringLiteral("labWelcome")))
            label->setText(QStringLiteral("%1\n\n已登录。").arg(school));
    }

private:
    CSAppDelegate* app_;
};
