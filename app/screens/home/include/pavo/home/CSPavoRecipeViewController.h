// The school's recipes of the week: one row per weekday, Monday to Friday,
// with breakfast, lunch, the extra meal and dinner. The dates come from the
// phone's current week (Sunday first), not from the recipe record.
#pragma once

#include "pavo/home/CSSchoolDayServices.h"

#include <pavo/appcore/CSPavoSchoolDayRecords.h>

#include <pavo/ui/TableView.h>
#include <pavo/ui/ViewController.h>

#include <QDateTime>
#include <QLabel>
#include <QPointer>

#include <memory>

class CSPavoRecipeCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;  // "CSPavoRecipeCell"
    explicit CSPavoRecipeCell(QWidget* parent = nullptr);

    QLabel* labBreakfast = nullptr;
    QLabel* labLunch = nullptr;
    QLabel* labExtra = nullptr;
    QLabel* labDinner = nullptr;
    QLabel* labDate = nullptr;
};

class CSPavoRecipeViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit CSPavoRecipeViewController(CSSchoolDayServices services);
    ~CSPavoRecipeViewController() override;

    std::shared_ptr<CSPavoCookbookInfo> currentCookbookInfo() const { return currentCookbookInfo_; }
    ui::TableView* tableview() const { return tableview_; }

    void reloadCookbooks();
    // The date under weekday row 0..4 (Monday..Friday) of the week holding
    // `now`, the week starting on Sunday whatever the locale.
    static QDate dateOfRow(const QDateTime& now, int row);

    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void onCookbooks(const QVariant& reply);
    std::shared_ptr<CSPavoRecipeInfo> recipeOfRow(int row) const;

    CSSchoolDayServices services_;
    std::shared_ptr<CSPavoCookbookInfo> currentCookbookInfo_;
    QPointer<ui::TableView> tableview_;
};
