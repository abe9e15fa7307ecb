/*
 * Wraps a QMenu that is built fresh on each showInView from a list of titled actions and tinted
 * with tint_. A file-local pointer tracks the PopupMenu whose menu is showing, for current().
 * Choosing an item, either in the menu or through selectItemWithTitle, dismisses first and then
 * runs that item's action.
 */
#include "pavo/ui/PopupMenu.h"

#include <QMenu>
#include <QWidget>

namespace ui {

namespace {
PopupMenu*& currentRef() {
    static PopupMenu* menu = nullptr;
    return menu;
}
}  // namespace

PopupMenu::PopupMenu() = default;

PopupMenu::~PopupMenu() {
    // Destruction closes any menu still on screen.
    dismiss();
    if (currentRef() == this) currentRef() = nullptr;
}

PopupMenu* PopupMenu::current() { return currentRef(); }

void PopupMenu::addItem(const QString& title, std::function<void()> action) {
    items_.push_back({title, std::move(action)});
}

QStringList PopupMenu::itemTitles() const {
    QStringList out;
    for (const auto& item : items_) out << item.title;
    return out;
}

void PopupMenu::showInView(QWidget* inView, const QRect& fromRect) {
    // Any earlier menu is closed first, so a PopupMenu shows at most one QMenu.
    dismiss();
    menu_ = new QMenu(inView);
    // The QMenu deletes itself when closed, which is why dismiss drops menu_ before closing it.
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    menu_->setStyleSheet(QStringLiteral("QMenu { background: %1; color: white; } QMenu::item:selected { background: %2; }")
                             .arg(tint_.name(), tint_.darker(120).name()));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        QAction* action = menu_->addAction(items_[i].title);
        // The lambda captures the index and reads items_[i] when triggered, so the action that
        // runs is the one stored at that position at that moment.
        QObject::connect(action, &QAction::triggered, menu_, [this, i] {
            dismiss();
            if (items_[i].action) items_[i].action();
        });
    }
    currentRef() = this;
    // The menu opens at the bottom centre of fromRect, mapped to global coordinates; without a
    // view it opens at the origin.
    const QPoint at = inView ? inView->mapToGlobal(QPoint(fromRect.center().x(), fromRect.bottom())) : QPoint();
    menu_->popup(at);
}

bool PopupMenu::isShown() const { return menu_ && menu_->isVisible(); }

void PopupMenu::dismiss() {
    if (menu_) {
        // menu_ is cleared before close, so isShown and a nested dismiss already see no menu.
        QMenu* menu = menu_;
        menu_ = nullptr;
        menu->close();
    }
    if (currentRef() == this) currentRef() = nullptr;
}

bool PopupMenu::selectItemWithTitle(const QString& title) {
    for (const auto& item : items_) {
        if (item.title == title) {
            // The action is copied before dismiss, which ends with the action still held in this
            // copy.
            const auto action = item.action;
            dismiss();
            if (action) action();
            return true;
        }
    }
    return false;
}

}  // namespace ui
