// A pop-up menu of titled items shown at a rectangle of a view; picking an
// item runs its action. Shown without a modal loop.
#pragma once

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>
#include <vector>

class QMenu;
class QWidget;

namespace ui {

class PopupMenu {
public:
    struct Item {
        QString title;
        std::function<void()> action;
    };

    PopupMenu();
    ~PopupMenu();

    void setTintColor(const QColor& color) { tint_ = color; }
    QColor tintColor() const { return tint_; }
    void addItem(const QString& title, std::function<void()> action);
    QStringList itemTitles() const;

    // Shows the menu under `fromRect` (in `inView`'s coordinates).
    void showInView(QWidget* inView, const QRect& fromRect);
    bool isShown() const;
    void dismiss();
    // Picks an item as a tap does (false when there is none with that title).
    bool selectItemWithTitle(const QString& title);

    // The menu on screen, or none (for tests).
    static PopupMenu* current();

private:
    std::vector<Item> items_;
    QColor tint_ = QColor(33, 144, 214);
    QPointer<QMenu> menu_;
};

}  // namespace ui
