// The notice list: the school and class notices of the current child's
// class, shown first from the cached reply of the last refresh, then
// refreshed from the service; pull down refreshes, pull up appends the next
// page. Notices that ask for a read receipt carry a receipt button.
#pragma once

#include "pavo/home/CSHomeServices.h"

#include <pavo/appshell/CSPullList.h>

#include <pavo/appcore/CSPavoSchoolDayRecords.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/RefreshTableView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QList>

#include <QPointer>

#include <memory>

class CSPavoNewsTableViewCell : public ui::TableViewCell, public CSPavoNewsInfoDelegate {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;  // "CSPavoNewsTableViewCell"
    explicit CSPavoNewsTableViewCell(QWidget* parent = nullptr);
    ~CSPavoNewsTableViewCell() override;

    QLabel* labTag = nullptr;
    ui::ImageView* imgTagBg = nullptr;
    QLabel* labTitle = nullptr;
    QLabel* labContent = nullptr;
    QLabel* labPublisher = nullptr;
    ui::ImageView* imgAttachment = nullptr;
    ui::ImageView* imgMarkBg = nullptr;
    ui::Button* btnMark = nullptr;
    int iconWidth() const { return iconWidth_; }
    void setIconWidth(int width);

    std::shared_ptr<CSPavoNewsInfo> newsInfo() const { return newsInfo_; }
    void loadNewsInfo(std::shared_ptr<CSPavoNewsInfo> newsInfo);
    void refresh();
    void onBtnMarkClicked();
    void newsInfoDataUpdated(CSPavoNewsInfo* news) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    std::shared_ptr<CSPavoNewsInfo> newsInfo_;
    int iconWidth_ = 60;
};

class CSPavoNewsViewController : public ui::ViewController, public CSHomeScreen,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate,
                                 public ui::PullTableViewDelegate {
    Q_OBJECT
public:
    CSPavoNewsViewController();
    ~CSPavoNewsViewController() override;

    ui::PullTableView* tableview() const { return tableview_; }
    const QList<std::shared_ptr<CSPavoNewsInfo>>& newsInfoList() const { return list_.rows(); }

    void reloadNewsList();
    void loadMoreNewsList();
    void refreshTable();
    void loadMoreDataToTable();
    void showNewsDetails(const std::shared_ptr<CSPavoNewsInfo>& newsInfo);

    // "/api/v2/kindergarten/<school>/news/<class>"
    static QString cacheKey(qint64 schoolId, qint64 classId);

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
    CSPullList<CSPavoNewsInfo>::Source listSource();
    // A notice of the service, showing its receipt state.
    std::shared_ptr<CSPavoNewsInfo> decodeNews(const QVariant& element);
    // Says when a receipt of the notice fails or is refused; the watch ends
    // with the notice or with the list.
    void watchReceipt(CSPavoNewsInfo& news);

    QPointer<ui::PullTableView> tableview_;
    CSPullList<CSPavoNewsInfo> list_;
};
