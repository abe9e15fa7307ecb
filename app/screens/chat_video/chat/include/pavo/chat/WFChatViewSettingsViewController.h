// A class group's chat settings: school, class and picture, the
// do-not-disturb switch, clearing the group's messages and the way to its
// members ("segue.im.groupmembers").
//
// Rows: section 0 — 0 school, 1 class with the picture, 2 do not disturb,
// 3 clear messages; section 1 — 0 group members.
#pragma once

#include "pavo/chat/CSChatScreens.h"
#include "pavo/chat/WFIMChatViewController.h"

#include <pavo/ui/ImageView.h>
#include <pavo/ui/Switch.h>
#include <pavo/ui/TableView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QPointer>

class WFChatViewSettingsViewController : public ui::ViewController,
                                         public ui::TableViewDataSource,
                                         public ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit WFChatViewSettingsViewController(const CSChatScreenServices& services);
    ~WFChatViewSettingsViewController() override;

    QString targetId() const { return targetId_; }
    void setTargetId(const QString& targetId) { targetId_ = targetId; }
    WFChatViewSettingsViewControllerDelegate* delegate() const { return delegate_.lock().get(); }
    // Held weakly: `owner` keeps the delegate alive.
    void setDelegate(std::weak_ptr<WFChatViewSettingsViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    QLabel* labSchoolName() const { return labSchoolName_; }
    QLabel* labClassName() const { return labClassName_; }
    ui::ImageView* imgIcon() const { return imgIcon_; }
    ui::Switch* switchDistribu() const { return switchDistribu_; }
    ui::TableView* tableView() const { return table_; }

    void reloadData();
    void reloadUI() {}
    // Deletes the group's stored messages off the main thread, then reports
    // "清除成功" (and tells the delegate) or, when the store refused,
    // "清除失败" on the main thread.
    void clearCache();
    void clearCacheSuccess();
    void clearCacheFailure();
    // onSwitchDistribuValueChanged:
    void onSwitchDistribuValueChanged();

    int numberOfSectionsInTableView(ui::TableView* tableView) override;
    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForHeaderInSection(ui::TableView* tableView, int section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    CSChatScreenServices services_;
    QString targetId_;
    std::weak_ptr<WFChatViewSettingsViewControllerDelegate> delegate_;
    ui::TableView* table_ = nullptr;
    // The static cells, owned by this screen's view.
    QPointer<ui::TableViewCell> cells_[5];
    QLabel* labSchoolName_ = nullptr;
    QLabel* labClassName_ = nullptr;
    ui::ImageView* imgIcon_ = nullptr;
    ui::Switch* switchDistribu_ = nullptr;
};
