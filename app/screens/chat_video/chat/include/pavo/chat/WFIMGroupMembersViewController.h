// The members of one class: its teachers (segment 0) and its parents grouped
// by child (segment 1), each list fetched once while the screen lives. A row
// opens a private chat with the member; the call button dials teachers with
// a phone number and the other family members of the user's own children.
#pragma once

#include "pavo/chat/CSChatScreens.h"

#include <pavo/appcore/WFChatDirectoryRecords.h>

#include <pavo/ui/ImageView.h>
#include <pavo/ui/SegmentedControl.h>
#include <pavo/ui/TableView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QPushButton>

// One member row with the portrait, the title and the call button, holding the teacher record for
// the teachers segment or the relationship record for the parents segment.
class WFIMGroupTeacherTableViewCell : public ui::TableViewCell {
    Q_OBJECT
public:
    explicit WFIMGroupTeacherTableViewCell(const CSChatScreenServices& services);

    ui::ImageView* imgIcon() const { return imgIcon_; }
    QLabel* labTitle() const { return labTitle_; }
    QPushButton* btnCall() const { return btnCall_; }
    std::shared_ptr<WFTeacherInfo> teacherInfo() const { return teacherInfo_; }
    std::shared_ptr<WFRelationshipInfo> relationshipInfo() const { return relationshipInfo_; }
    void setTeacherInfo(std::shared_ptr<WFTeacherInfo> teacher);
    void setRelationshipInfo(std::shared_ptr<WFRelationshipInfo> relationship);

    // onBtnCallClickced: dials the member's phone.
    void onBtnCallClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // A copy of the screen's services, kept for the call button.
    CSChatScreenServices services_;
    ui::ImageView* imgIcon_;
    QLabel* labTitle_;
    QPushButton* btnCall_;
    // The record this row shows, and which of the two is set follows the segment the row belongs
    // to.
    std::shared_ptr<WFTeacherInfo> teacherInfo_;
    std::shared_ptr<WFRelationshipInfo> relationshipInfo_;
};

// This screen is the data source and delegate of its own table, and the segmented control picks
// which list feeds the table.
class WFIMGroupMembersViewController : public ui::ViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit WFIMGroupMembersViewController(const CSChatScreenServices& services);
    ~WFIMGroupMembersViewController() override;

    QString targetId() const { return targetId_; }
    void setTargetId(const QString& targetId) { targetId_ = targetId; }
    // Both stay 0 until the screen sets them.
    qint64 schoolId() const { return schoolId_; }
    qint64 classId() const { return classId_; }

    ui::SegmentedControl* segMemberType() const { return segMemberType_; }
    ui::TableView* tableView() const { return table_; }
    const QList<std::shared_ptr<WFTeacherInfo>>& teacherList() const { return teacherList_; }
    // One inner list per child, holding the relationships of that child's family.
    const QList<QList<std::shared_ptr<WFRelationshipInfo>>>& relationshipGroupList() const { return relationshipGroupList_; }
    // Requests made so far (teachers and relationships).
    int requestsMade() const { return requests_; }

    void reloadData();
    void reloadUI();
    // Switching segment only reloads, so the lists already fetched are kept.
    void onSegMemberTypeValueChanged() { reloadData(); }

    int numberOfSectionsInTableView(ui::TableView* tableView) override;
    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForHeaderInSection(ui::TableView* tableView, int section) override;
    QWidget* tableViewViewForHeaderInSection(ui::TableView* tableView, int section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void openPrivateChat(const QString& userId, const QString& title);

    CSChatScreenServices services_;
    QString targetId_;
    qint64 schoolId_ = 0;
    qint64 classId_ = 0;
    ui::SegmentedControl* segMemberType_ = nullptr;
    ui::TableView* table_ = nullptr;
    QList<std::shared_ptr<WFTeacherInfo>> teacherList_;
    QList<QList<std::shared_ptr<WFRelationshipInfo>>> relationshipGroupList_;
    int requests_ = 0;
};
