/*
 * Adds a public-service menu to the conversation screen. After the base view is built, a menu bar
 * is placed directly below the input bar, and a switch button is put first in the input row, so
 * one bar or the other can be shown. rebuildMenu builds the menu bar's buttons from the account
 * profile; it needs loadView to have run first. Tapping a menu item opens a sub-menu popup, or
 * opens a page and then sends the item as a command.
 */
#include "pavo/chatviews/CSPublicServiceConversationScreen.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>
#include <pavo/ui/Application.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/PopupMenu.h>
#include <pavo/ui/Theme.h>

#include <QHBoxLayout>

namespace {

// Flat 34×34 button with an 18-point font, used for the keyboard and menu switches.
QPushButton* barButton(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFlat(true);
    b->setFixedSize(34, 34);
    b->setFont(ui::Theme::systemFont(18));
    return b;
}

}  // namespace

CSPublicServiceConversationScreen::CSPublicServiceConversationScreen(std::shared_ptr<CSChatViewsKit> kit,
                                                                     int conversationType, const QString& targetId)
    : CSConversationScreen(std::move(kit), conversationType, targetId) {}

CSPublicServiceConversationScreen::~CSPublicServiceConversationScreen() = default;

void CSPublicServiceConversationScreen::loadView() {
    CSConversationScreen::loadView();
    QWidget* input = inputBar();
    QVBoxLayout* column = screenLayout();
    // Without the base view's input bar or column, no menu is added, and menuBar_ stays null, so
    // rebuildMenu and showMenu do nothing.
    if (!input || !column) return;

    menuBar_ = new QWidget(view());
    menuBar_->setObjectName(QStringLiteral("publicServiceMenuBar"));
    menuBar_->setAutoFillBackground(true);
    QPalette pal = menuBar_->palette();
    pal.setColor(QPalette::Window, QColor(246, 246, 248));
    menuBar_->setPalette(pal);
    menuBar_->setFixedHeight(46);
    auto* row = new QHBoxLayout(menuBar_);
    row->setContentsMargins(8, 6, 0, 6);
    row->setSpacing(0);
    keyboardButton_ = barButton(QStringLiteral("⌨"), QStringLiteral("btnKeyboard"), menuBar_);
    row->addWidget(keyboardButton_);
    // Inserted right after the input bar, so it takes the input bar's place when showMenu swaps
    // them.
    column->insertWidget(column->indexOf(input) + 1, menuBar_);
    menuBar_->hide();

    // The input bar's own switch back to the menu, first in its row.
    menuSwitch_ = barButton(QStringLiteral("☰"), QStringLiteral("btnMenu"), input);
    // If the input bar's layout is not a horizontal row, the switch is parented to the bar but
    // placed in no layout.
    if (auto* inputRow = qobject_cast<QHBoxLayout*>(input->layout())) inputRow->insertWidget(0, menuSwitch_);
    menuSwitch_->hide();

    connect(keyboardButton_, &QPushButton::clicked, this, [this] { showMenu(false); });
    connect(menuSwitch_, &QPushButton::clicked, this, [this] { showMenu(true); });
}

void CSPublicServiceConversationScreen::viewDidLoad() {
    CSConversationScreen::viewDidLoad();
    if (!kit() || !kit()->client()) return;
    // A profile that is already set is kept; otherwise the client's profile is fetched and the
    // menu built.
    if (!profile_)
        setPublicServiceProfile(
            kit()->client()->getPublicServiceProfile(static_cast<unsigned>(conversationType()), targetId()));
    // The entry command is sent each time the view loads.
    sendCommand(qx::QXPublicServiceCommandMessage::messageWithCommand(QStringLiteral("entry"), std::nullopt));
}

bool CSPublicServiceConversationScreen::hasMenu() const {
    return profile_ && profile_->menu && !profile_->menu->menuItems.empty();
}

void CSPublicServiceConversationScreen::setPublicServiceProfile(std::shared_ptr<qx::QXPublicServiceProfile> profile) {
    profile_ = std::move(profile);
    rebuildMenu();
}

// Deletes the previous item buttons and closes any open sub-menu, then adds one equally stretched
// button per non-null top-level item. Sub-menu items get a leading marker. Ends by showing the
// menu if there is one.
void CSPublicServiceConversationScreen::rebuildMenu() {
    if (!menuBar_) return;
    for (QPushButton* b : menuButtons_) delete b;
    menuButtons_.clear();
    if (subMenu_) subMenu_->dismiss();
    auto* row = static_cast<QHBoxLayout*>(menuBar_->layout());
    if (hasMenu()) {
        for (const qx::MenuItemPtr& item : profile_->menu->menuItems) {
            if (!item) continue;
            const bool sub = item->type == qx::QXPublicServiceMenuItem::SubMenu;
            const QString name = item->name.value_or(QString());
            auto* b = new QPushButton(sub ? QStringLiteral("≡ ") + name : name, menuBar_);
            b->setObjectName(QStringLiteral("btnMenuItem"));
            b->setFont(ui::Theme::systemFont(14));
            b->setFlat(true);
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            b->setStyleSheet(QStringLiteral("QPushButton { border: none; border-left: 1px solid rgb(215,215,220); }"));
            // The lambda holds the item's shared pointer, so the item outlives a profile
            // replacement until the button is deleted.
            connect(b, &QPushButton::clicked, this, [this, item, b] { didTapMenuItem(item, b); });
            row->addWidget(b, 1);
            menuButtons_ << b;
        }
    }
    showMenu(hasMenu());
}

// true shows the menu bar in place of the input bar; false does the reverse. The switch appears
// only when a menu exists and is hidden. Without a menu, the input bar always stays visible.
void CSPublicServiceConversationScreen::showMenu(bool menu) {
    if (!menuBar_) return;
    const bool withMenu = menu && hasMenu();
    menuBar_->setVisible(withMenu);
    if (QWidget* input = inputBar()) input->setVisible(!withMenu);
    menuSwitch_->setVisible(hasMenu() && !withMenu);
}

// Sub-menu items open a popup and send no command, and ones with no children are ignored. View
// items open their page and then send a command; every other type only sends the command.
void CSPublicServiceConversationScreen::didTapMenuItem(const qx::MenuItemPtr& item, QWidget* from) {
    if (!item) return;
    switch (item->type) {
    case qx::QXPublicServiceMenuItem::SubMenu: {
        if (!item->subMenuItems || item->subMenuItems->empty()) return;
        // Replacing subMenu_ destroys any popup still held from an earlier tap.
        subMenu_ = std::make_unique<ui::PopupMenu>();
        subMenu_->setTintColor(ui::Theme::barTintColor());
        std::weak_ptr<ViewController> weak = weak_from_this();
        for (const qx::MenuItemPtr& sub : *item->subMenuItems) {
            if (!sub) continue;
            // On the next turn: a nested sub-menu replaces the menu whose item runs now.
            subMenu_->addItem(sub->name.value_or(QString()), [weak, sub] {
                pavo::MainQueue::post([weak, sub] {
                    if (auto self = weak.lock())
                        static_cast<CSPublicServiceConversationScreen*>(self.get())->didTapMenuItem(sub);
                });
            });
        }
        // The popup is anchored to the tapped button, or to the whole menu bar when no widget is
        // given, in view coordinates.
        QWidget* anchor = from ? from : menuBar_;
        subMenu_->showInView(view(), QRect(anchor->mapTo(view(), QPoint(0, 0)), anchor->size()));
        return;
    }
    case qx::QXPublicServiceMenuItem::View:
        openPage(item->url.value_or(QString()));
        break;
    default:
        break;
    }
    sendCommand(qx::QXPublicServiceCommandMessage::messageFromMenuItem(*item));
}

// Pushes the client's web page screen when both it and a navigation controller exist. Otherwise
// the address goes to the system opener, for http and https only.
void CSPublicServiceConversationScreen::openPage(const QString& url) {
    if (url.isEmpty() || !kit() || !kit()->client()) return;
    const QString name = profile_ ? profile_->name.value_or(QString()) : QString();
    auto page = std::dynamic_pointer_cast<ui::ViewController>(kit()->client()->getPublicServiceWebViewController(
        url, static_cast<unsigned>(conversationType()), targetId(), name));
    if (page && navigationController()) {
        navigationController()->pushViewController(page, true);
        return;
    }
    // Without the web screen the system shows the page; only web addresses
    // from the account's menu are handed on.
    const QUrl address(url);
    // Other schemes, and addresses that do not parse, are logged with their scheme and not opened.
    if (address.isValid() && (address.scheme() == QLatin1String("https") || address.scheme() == QLatin1String("http")))
        ui::Application::shared().openURL(address);
    else
        pavo::Log::info(QStringLiteral("chat"),
                        QStringLiteral("public-service link not opened (scheme \"%1\")").arg(address.scheme()));
}

// Sent with no push text and empty callbacks, so its result is never looked at.
void CSPublicServiceConversationScreen::sendCommand(const std::shared_ptr<qx::QXPublicServiceCommandMessage>& command) {
    if (!command || !kit() || !kit()->client()) return;
    // A command is not a message of the conversation: nothing joins the list.
    kit()->client()->sendMessage(static_cast<unsigned>(conversationType()), targetId(), command, std::nullopt,
                                 [](std::int64_t) {}, [](int, std::int64_t) {});
}
