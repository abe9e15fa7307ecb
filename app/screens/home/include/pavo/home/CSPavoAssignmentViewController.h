// The assignments of the current child's class, with pull to refresh and
// pull up to load more; a row opens the detail page.
#pragma once

#include "pavo/home/CSHomeServices.h"

#include <pavo/appshell/CSPullList.h>

#include <pavo/appcore/CSPavoSchoolDayRecords.h>

#include <pavo/ui/ImageView.h>
#include <pavo/ui/RefreshTableView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QList>

#include <QPointer>

#include <memory>

// Declares the assignment list screen and its row cell. The controller serves its own table as
// data source, delegate and pull delegate. Its rows are those of list_, a CSPullList of assignment
// records fed by the source listSource() builds. The pull triggers ask list_ for a fresh page or
// for a further one.
class CSPavoNoticeCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;  // "CSPavoNoticeCell"
    explicit CSPavoNoticeCell(QWidget* parent = nullptr);

    ui::ImageView* imgBg = nullptr;
    QLabel* labTitle = nullptr;
    QLabel* labContent = nullptr;
    QLabel* labPublisher = nullptr;
    QLabel* labDate = nullptr;
    ui::ImageView* imgIcon = nullptr;
    ui::ImageView* imgAttachment = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Lays out the cell's image views and labels for its current size; resizeEvent is where a new
    // size arrives.
    void relayout();
};

class CSPavoAssignmentViewController : public ui::ViewController, public CSHomeScreen,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate,
                                       public ui::PullTableViewDelegate {
    Q_OBJECT
public:
    CSPavoAssignmentViewController();
    ~CSPavoAssignmentViewController() override;

    ui::PullTableView* tableview() const { return tableview_; }
    // Returns a reference into list_, so it reflects later pages and can change after any reload;
    // copy it before keeping it.
    const QList<std::shared_ptr<CSPavoAssignmentInfo>>& assignmentInfoList() const { return list_.rows(); }

    void reloadAssignmentList();
    void loadMoreAssignmentList();
    void refreshTable();
    void loadMoreDataToTable();
    void showAssignmentDetails(const std::shared_ptr<CSPavoAssignmentInfo>& assignmentInfo);

    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;

    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    void pullTableViewDidTriggerRefresh(ui::PullTableView* tableView) override;
    void pullTableViewDidTriggerLoadMore(ui::PullTableView* tableView) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    CSPullList<CSPavoAssignmentInfo>::Source listSource();

    // A QPointer, so tableview() returns null instead of a dangling pointer once the table widget
    // is destroyed.
    QPointer<ui::PullTableView> tableview_;
    CSPullList<CSPavoAssignmentInfo> list_;
    // The child the last page was asked for: its assignment time is raised.
    QString requestedChildId_;
};
