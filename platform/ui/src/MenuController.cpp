#include "pavo/ui/MenuController.h"

#include "pavo/ui/PopupMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QWidget>

namespace ui {

MenuController::MenuController() = default;
MenuController::~MenuController() = default;

MenuController& MenuController::sharedMenuController() {
    static MenuController controller;
    return controller;
}

void MenuController::setMenuItems(QList<MenuItem> items) { items_ = std::move(items); }

QStringList MenuController::itemTitles() const {
    QStringList titles;
    for (const MenuItem& item : items_) titles << item.title;
    return titles;
}

void MenuController::setTargetRect(const QRect& rect, QWidget* inView) {
    target_ = rect;
    view_ = inView;
}

void MenuController::setMenuVisible(bool visible, bool animated) {
    Q_UNUSED(animated);
    if (menu_) {
        menu_->dismiss();
        // An item's action may be what asks for a new menu: the old one is
        // still running it, so it is kept until the next change.
        retired_ = std::move(menu_);
    }
    if (!visible || items_.isEmpty() || !view_) return;
    menu_ = std::make_unique<PopupMenu>();
    for (const MenuItem& item : items_) {
        // The action runs after the menu is gone, so it may show a new one.
        const auto action = item.action;
        menu_->addItem(item.title, [action] {
            if (action) action();
        });
    }
    menu_->showInView(view_, target_);
}

bool MenuController::isMenuVisible() const { return menu_ && menu_->isShown(); }

bool MenuController::selectItemWithTitle(const QString& title) {
    if (!isMenuVisible()) return false;
    return menu_->selectItemWithTitle(title);
}

void MenuController::showCopyMenu(const QString& text, const QRect& rect, QWidget* inView) {
    setMenuItems({{QStringLiteral("复制"), [text] { QApplication::clipboard()->setText(text); }}});
    setTargetRect(rect, inView);
    setMenuVisible(true);
}

}  // namespace ui
