// The shared edit menu: a short row of titled items shown at a rectangle of
// a view (for example "删除" over a table row, or "复制" over a text). One
// menu exists for the application; setting new items replaces the old ones.
// It stands on PopupMenu, so it shows without a modal loop.
#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace ui {

class PopupMenu;

struct MenuItem {
    QString title;
    std::function<void()> action;
};

class MenuController {
public:
    static MenuController& sharedMenuController();

    void setMenuItems(QList<MenuItem> items);
    QStringList itemTitles() const;
    // The rectangle the menu points at, in `inView`'s coordinates.
    void setTargetRect(const QRect& rect, QWidget* inView);
    void setMenuVisible(bool visible, bool animated = true);
    bool isMenuVisible() const;
    // Picks an item as a tap does (false when none has that title).
    bool selectItemWithTitle(const QString& title);

    // The copy menu: one item "复制" putting `text` on the clipboard.
    void showCopyMenu(const QString& text, const QRect& rect, QWidget* inView);

private:
    MenuController();
    ~MenuController();
    QList<MenuItem> items_;
    QRect target_;
    QPointer<QWidget> view_;
    std::unique_ptr<PopupMenu> menu_;
    std::unique_ptr<PopupMenu> retired_;
};

}  // namespace ui
