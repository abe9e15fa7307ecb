// The people picker: a screen listing people by name; choosing a person
// opens that person's details with the shown property (phone numbers), and
// choosing a value tells the delegate. Shown with presentViewController
// (no modal loop); tests drive it with selectPerson / selectValue.
#pragma once

#include "pavo/ui/TableView.h"
#include "pavo/ui/ViewController.h"

#include <QList>
#include <QStringList>

namespace ui {

struct PickerPerson {
    QString identifier;
    QString compositeName;
    QStringList phones;  // values of the phone property, in order
};

class PeoplePickerNavigationController;

class PeoplePickerNavigationControllerDelegate {
public:
    virtual ~PeoplePickerNavigationControllerDelegate() = default;
    virtual void peoplePickerNavigationControllerDidSelectPerson(PeoplePickerNavigationController* picker,
                                                                 const PickerPerson& person) {
        Q_UNUSED(picker); Q_UNUSED(person);
    }
    // A value of the shown property was chosen (index into person.phones).
    // Return whether the picker goes on (true) or the choice was taken.
    virtual bool peoplePickerNavigationControllerShouldContinueAfterSelectingPerson(
        PeoplePickerNavigationController* picker, const PickerPerson& person, int identifier) = 0;
    virtual void peoplePickerNavigationControllerDidCancel(PeoplePickerNavigationController* picker) = 0;
};

class PeoplePickerNavigationController : public ViewController,
                                         private TableViewDataSource,
                                         private TableViewDelegate {
    Q_OBJECT
public:
    explicit PeoplePickerNavigationController(QList<PickerPerson> people);

    void setPeoplePickerDelegate(PeoplePickerNavigationControllerDelegate* delegate) { delegate_ = delegate; }
    const QList<PickerPerson>& people() const { return people_; }
    // The person whose details are open, or -1 for the list.
    int openPerson() const { return open_; }

    // As the user does: open a person's details, pick one of their values,
    // or cancel.
    void selectPerson(int index);
    void selectValue(int identifier);
    void cancel();

protected:
    void loadView() override;

private:
    int tableViewNumberOfRowsInSection(TableView* tableView, int section) override;
    TableViewCell* tableViewCellForRowAtIndexPath(TableView* tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView* tableView, IndexPath indexPath) override;

    QList<PickerPerson> people_;
    PeoplePickerNavigationControllerDelegate* delegate_ = nullptr;
    int open_ = -1;
    TableView* table_ = nullptr;
};

}  // namespace ui
