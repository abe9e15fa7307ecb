/*
 * Helpers for pages built around a pull-to-refresh table: raising a stored per-module timestamp,
 * building the page widget, and connecting a table to its delegates while styling its pull header.
 * Callers build the page first, which fills in the table pointer, and then wire that table.
 */
#include "pavo/appshell/CSPullList.h"

#include <pavo/appcore/CSPavoPreferences.h>

#include <QVBoxLayout>

// Only moves the stored time forward. With 100 stored, 90 leaves it as is and 120 replaces it. A
// null preferences object does nothing.
void csRaiseModuleTime(CSPavoPreferences* preferences, qint64 module, const QString& childId, double seconds) {
    if (preferences && preferences->timestampOfModule(module, childId) < seconds)
        preferences->setTimestamp(seconds, module, childId);
}

// The table pointer is an out parameter. The table is a child of the returned root and fills it
// edge to edge.
QWidget* csMakePullTablePage(QPointer<ui::PullTableView>& table) {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    table = new ui::PullTableView(root);
    table->setObjectName(QStringLiteral("tableview"));
    layout->addWidget(table);
    return root;
}

void csWirePullTable(ui::PullTableView* table, ui::TableViewDataSource* dataSource, ui::TableViewDelegate* delegate,
                     ui::PullTableViewDelegate* pullDelegate) {
    table->setDelegate(delegate);
    table->setDataSource(dataSource);
    table->setPullDelegate(pullDelegate);
    table->setPullBackgroundColor(Qt::transparent);
    table->setPullTextColor(QColor::fromRgbF(0.6f, 0.6f, 0.6f, 1.0f));
    table->setPullArrowImage(QStringLiteral("grayArrow.png"));
}
