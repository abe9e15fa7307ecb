// The card-swipe messages of one day, handed over by the card-swipe screen;
// a row opens the detail page. Sends no request.
#pragma once

#include "pavo/home/CSHomeServices.h"

#include <pavo/appcore/CSPavoSchoolDayRecords.h>

#include <pavo/ui/ImageView.h>
#include <pavo/ui/TableView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QList>

#include <QPointer>

#include <memory>

// A row of the message list: one image and three labels. They are public so the controller can
// fill them when it hands out a cell. The private relayout is the placement step, reachable only
// from inside the cell.
class CSPavoCheckinLogTableViewCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;  // "CSPavoCheckinLogTableViewCell"
    explicit CSPavoCheckinLogTableViewCell(QWidget* parent = nullptr);

    ui::ImageView* imgPhoto = nullptr;
    QLabel* labTitle = nullptr;
    QLabel* labDesc = nullptr;
    QLabel* labDate = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
};

// The controller is its own table's data source and delegate, so the row count, row cells, heights
// and taps all come from list_.
class CSPavoCheckinLogListViewController : public ui::ViewController, public CSHomeScreen,
                                           public ui::TableViewDataSource,
                                           public ui::TableViewDelegate {
    Q_OBJECT
public:
    CSPavoCheckinLogListViewController();
    ~CSPavoCheckinLogListViewController() override;

    ui::TableView* tableview() const { return tableview_; }
    // Rows are held by shared pointer, so the list can share records with whoever hands it over
    // rather than hold separate copies.
    const QList<std::shared_ptr<CSPavoCheckInOutLogInfo>>& checkInOutLogInfoList() const { return list_; }
    void setCheckInOutLogInfoList(const QList<std::shared_ptr<CSPavoCheckInOutLogInfo>>& list);

    void showCheckInOutLogInfoDetails(const std::shared_ptr<CSPavoCheckInOutLogInfo>& record);
    // The storyboard pushes CSPavoNewsDetailsViewController from this screen under
    // "segue.checkInOutLogInfoDetails". This hook runs before that push.
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;

    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    // QPointer turns null once the table widget is destroyed, so tableview() returns null before
    // loadView and after the view is gone.
    QPointer<ui::TableView> tableview_;
    QList<std::shared_ptr<CSPavoCheckInOutLogInfo>> list_;
};
