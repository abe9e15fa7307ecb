#include "appshell/StandInScreens.h"

#include <appcore/CSAppDelegate.h>

#include <foundation/MainQueue.h>

#include <ui/Button.h>
#include <ui/Theme.h>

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

CSChatListStandIn::CSChatListStandIn() { setTitle(QStringLiteral("家园互动")); }

CSChatListStandIn::CSChatListStandIn(const QList<int>& displayConversationTypes, const QList<int>&)
    : CSChatListStandIn() {
    types_ = displayConversationTypes;
}

void registerChatListStandIn(ui::Storyboard& storyboard) {
    storyboard.scene<CSChatListStandIn>(QString::fromLatin1(CSChatListRole::kChatListIdentifier));
}

void CSChatListStandIn::loadView() {
    setView(noticeView(QStringLiteral("聊天功能尚未接入。"), QStringLiteral("labNotice")));
}

void CSChatListStandIn::viewDidLoad() {
    if (pending_) {
        auto record = std::move(pending_);
        pending_.reset();
        auto self = shared_from_this();
        pavo::MainQueue::post([self, record] {
            std::static_pointer_cast<CSChatListStandIn>(self)->doOpenChat(record);
        });
    }
}

void CSChatListStandIn::openChat(std::shared_ptr<WFIMNotificationUserInfo> userInfo) {
    if (!isViewLoaded()) {
        pending_ = std::move(userInfo);
        return;
    }
    doOpenChat(std::move(userInfo));
}

void CSChatListStandIn::doOpenChat(std::shared_ptr<WFIMNotificationUserInfo>) {
    ++opened_;
}

void CSMainPlaceholderViewController::loadView() {
    auto* v = noticeView(QString(), QStringLiteral("labWelcome"));
    auto* layout = static_cast<QVBoxLayout*>(v->layout());
    auto* logout = new ui::Button(QStringLiteral("退出登录"), v);
    logout->setObjectName(QStringLiteral("btnLogout"));
    logout->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, QMargins(10, 10, 10, 10));
    logout->setMinimumHeight(44);
    QObject::connect(logout, &QAbstractButton::clicked, logout, [] {
        if (auto* app = CSAppDelegate::shared()) app->logout();
    });
    layout->addWidget(logout);
    setView(v);
}

void CSMainPlaceholderViewController::viewDidLoad() {
    setTitle(QStringLiteral("首页"));
    QString school;
    if (auto* app = CSAppDelegate::shared(); app && app->engine() && app->engine()->loginInfo())
        school = app->engine()->loginInfo()->schoolName();
    if (auto* label = view()->findChild<QLabel*>(QStringLiteral("labWelcome")))
        label->setText(QStringLiteral("%1\n\n已登录。首页尚未完成。").arg(school));
}
