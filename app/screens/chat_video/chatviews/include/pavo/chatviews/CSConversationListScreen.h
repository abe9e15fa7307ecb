// The conversation list of the chat views: one row per stored conversation
// of the display types (portrait, title, latest message, time, unread
// badge), refreshed when it appears, when a message arrives and when
// conversations change. Screens derive from it and adjust the rows through
// willReloadTableData and react to a tap in onSelectedTableRow.
#pragma once

#include "pavo/chatviews/CSChatViewsKit.h"

#include <pavo/ui/ImageView.h>
#include <pavo/ui/TableView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QDateTime>
#include <QList>
#include <QVariant>

#include <memory>
#include <vector>

// One row of the conversation list.
class CSConversationModel {
public:
    // Row kinds.
    enum { ConversationModel_NORMAL = 1, ConversationModel_COLLECTION = 2, ConversationModel_CUSTOMIZATION = 3 };

    // init:conversation:extend:
    CSConversationModel(int kind, const std::shared_ptr<qx::QXConversation>& conversation, const QVariant& extend);

    int conversationModelType = ConversationModel_NORMAL;
    int conversationType = 0;
    QString targetId;
    QString conversationTitle;
    int unreadMessageCount = 0;
    bool isTop = false;
    qint64 receivedTime = 0;  // ms since 1970
    qint64 sentTime = 0;      // ms since 1970
    QString senderUserId;
    qx::ContentPtr lastestMessage;
    qint64 lastestMessageId = 0;
    QVariant extend;
};
using CSConversationModelPtr = std::shared_ptr<CSConversationModel>;

class CSConversationListCell : public ui::TableViewCell {
    Q_OBJECT
public:
    explicit CSConversationListCell(const QString& reuseIdentifier);
    ui::ImageView* portraitImageView() const { return portrait_; }
    QLabel* conversationTitle() const { return title_; }
    QLabel* messageContentLabel() const { return content_; }
    QLabel* messageCreatedTimeLabel() const { return time_; }
    // The unread badge; hidden when there is nothing unread.
    QLabel* bubbleTipView() const { return badge_; }

    void setModel(const CSConversationModel& model, int avatarStyle);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ui::ImageView* portrait_;
    QLabel* title_;
    QLabel* content_;
    QLabel* time_;
    QLabel* badge_;
};

class CSConversationListScreen : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate {
    Q_OBJECT
public:
    // initWithDisplayConversationTypes:collectionConversationType:
    CSConversationListScreen(std::shared_ptr<CSChatViewsKit> kit, const QList<int>& displayConversationTypes,
                             const QList<int>& collectionConversationType);
    ~CSConversationListScreen() override;

    const std::shared_ptr<CSChatViewsKit>& kit() const { return kit_; }
    QList<int> displayConversationTypeArray() const { return displayTypes_; }
    void setDisplayConversationTypeArray(const QList<int>& types) { displayTypes_ = types; }
    // Portraits: 0 square, 1 round.
    void setConversationAvatarStyle(int style) { avatarStyle_ = style; }
    int conversationAvatarStyle() const { return avatarStyle_; }

    // The rows shown.
    const std::vector<CSConversationModelPtr>& conversationListDataSource() const { return rows_; }
    ui::TableView* conversationListTableView() const { return table_; }
    // Reads the stored conversations again and shows them.
    void refreshConversationTableViewIfNeeded();

    // Hooks for screens that derive from the list.
    // The rows about to be shown; answers the rows to show.
    virtual std::vector<CSConversationModelPtr> willReloadTableData(std::vector<CSConversationModelPtr> dataSource) {
        return dataSource;
    }
    virtual void onSelectedTableRow(int conversationModelType, const CSConversationModelPtr& model,
                                    ui::IndexPath indexPath) {
        Q_UNUSED(conversationModelType); Q_UNUSED(model); Q_UNUSED(indexPath);
    }

    // Table data source and delegate.
    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    std::shared_ptr<CSChatViewsKit> kit_;
    QList<int> displayTypes_;
    QList<int> collectionTypes_;
    int avatarStyle_ = 0;
    ui::TableView* table_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<CSConversationModelPtr> rows_;
};

// The list's time text: "HH:mm" today, "昨天" yesterday, else "yy-MM-dd".
QString csConversationTime(qint64 ms, const QDateTime& now);
