/*
 * Shows a two-level list: first every person's composite name, then, once a person is chosen, that
 * person's phones. The controller is its own table's data source and delegate, so row count, cell
 * text and tap handling all branch on open_, which is -1 while the people list shows and holds the
 * chosen person's index otherwise. Choosing a person or a phone, and cancelling, are reported to
 * delegate_. Cancel first steps back from a phone list to the people list and reports a cancel
 * only from the top level.
 */
#include "pavo/ui/PeoplePicker.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

PeoplePickerNavigationController::PeoplePickerNavigationController(QList<PickerPerson> people)
    : people_(std::move(people)) {
    setTitle(QStringLiteral("通讯录"));
}

void PeoplePickerNavigationController::loadView() {
    auto* v = new QWidget;
    v->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(v);
    column->setContentsMargins(0, 0, 0, 0);
    auto* cancelButton = new QPushButton(QStringLiteral("取消"), v);
    cancelButton->setObjectName(QStringLiteral("btnCancel"));
    // The button goes through cancel(), so while a person is open it steps back a level instead of
    // closing.
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    column->addWidget(cancelButton);
    table_ = new TableView(v);
    // The table asks this controller for rows and cells and reports taps back to it.
    table_->setDataSource(this);
    table_->setDelegate(this);
    column->addWidget(table_, 1);
    setView(v);
}

void PeoplePickerNavigationController::selectPerson(int index) {
    // Out-of-range rows are ignored: there is no delegate call and open_ stays as it was.
    if (index < 0 || index >= people_.size()) return;
    // The delegate is told before open_ changes, so during the callback the table still shows the
    // people list.
    if (delegate_) delegate_->peoplePickerNavigationControllerDidSelectPerson(this, people_.at(index));
    open_ = index;
    if (table_) table_->reloadData();
}

void PeoplePickerNavigationController::selectValue(int identifier) {
    // This runs only with a person open and a valid phone index: with two phones, only 0 and 1
    // pass.
    if (open_ < 0 || identifier < 0 || identifier >= people_.at(open_).phones.size()) return;
    auto self = shared_from_this();  // the delegate may dismiss the picker
    const bool goOn =
        delegate_ ? delegate_->peoplePickerNavigationControllerShouldContinueAfterSelectingPerson(this, people_.at(open_),
                                                                                                 identifier)
                  : false;
    Q_UNUSED(goOn);
}

void PeoplePickerNavigationController::cancel() {
    auto self = shared_from_this();
    // With a person open, cancel only returns to the people list, and a second cancel reaches the
    // delegate.
    if (open_ >= 0) {
        open_ = -1;
        if (table_) table_->reloadData();
        return;
    }
    if (delegate_) delegate_->peoplePickerNavigationControllerDidCancel(this);
}

int PeoplePickerNavigationController::tableViewNumberOfRowsInSection(TableView*, int) {
    // With 5 people and open_ = 2 whose phones list holds 3 entries, the table gets 3 rows; with
    // open_ = -1 it gets 5.
    return open_ < 0 ? static_cast<int>(people_.size()) : static_cast<int>(people_.at(open_).phones.size());
}

TableViewCell* PeoplePickerNavigationController::tableViewCellForRowAtIndexPath(TableView* tableView,
                                                                                IndexPath indexPath) {
    const QString id = QStringLiteral("PeoplePickerCell");
    TableViewCell* cell = tableView->dequeueReusableCellWithIdentifier(id);
    if (!cell) cell = new TableViewCell(id);
    cell->textLabel()->setText(open_ < 0 ? people_.at(indexPath.row).compositeName
                                         : people_.at(open_).phones.at(indexPath.row));
    return cell;
}

void PeoplePickerNavigationController::tableViewDidSelectRowAtIndexPath(TableView* tableView, IndexPath indexPath) {
    tableView->deselectRowAtIndexPath(indexPath, true);
    // The same row number means a person at the top level and a phone inside a person.
    if (open_ < 0) selectPerson(indexPath.row);
    else selectValue(indexPath.row);
}

}  // namespace ui
