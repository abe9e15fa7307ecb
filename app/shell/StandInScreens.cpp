/*
 * Builds the home screen shown after sign-in: a light grey page with a centred welcome label and a
 * logout button. loadView creates the widgets. viewDidLoad later finds the label by its object
 * name and fills in the school name from the engine's login info, reading through app_, which may
 * be null.
 */
#include "pavo/appshell/StandInScreens.h"

#include <pavo/appcore/CSAppDelegate.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/Theme.h>

#include <QLabel>
#include <QVBoxLayout>

namespace {
QWidget* noticeView(const QString& text, const QString& objectName) {
    auto* v = new QWidget;
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, QColor(239, 239, 244));
    v->setPalette(p);
    auto* layout = new QVBoxLayout(v);
    auto* label = new QLabel(text, v);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(ui::Theme::systemFont(16));
    layout->addWidget(label);
    return v;
}
}  // namespace

void CSMainPlaceholderViewController::loadView() {
    auto* v = noticeView(QString(), QStringLiteral("labWelcome"));
    // The cast relies on noticeView having installed a QVBoxLayout on the widget it returns.
    auto* layout = static_cast<QVBoxLayout*>(v->layout());
    auto* logout = new ui::Button(QStringLiteral("退出登录"), v);
    logout->setObjectName(QStringLiteral("btnLogout"));
    logout->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, QMargins(10, 10, 10, 10));
    logout->setMinimumHeight(44);
    // app_ is copied into the click handler and checked there, so a null delegate makes the button
    // do nothing.
    QObject::connect(logout, &QAbstractButton::clicked, logout, [app = app_] {
        if (app) app->logout();
    });
    layout->addWidget(logout);
    setView(v);
}

void CSMainPlaceholderViewController::viewDidLoad() {
    setTitle(QStringLiteral("首页"));
    QString school;
    // Any missing link in this chain leaves the school name empty rather than failing.
    if (app_ && app_->engine() && app_->engine()->loginInfo()) school = app_->engine()->loginInfo()->schoolName();
    if (auto* label = view()->findChild<QLabel*>(QStringLiteral("labWelcome")))
        label->setText(QStringLiteral("%1\n\n已登录。首页尚未完成。").arg(school));
}
