/*
 * Builds the conversation list. refreshConversationTableViewIfNeeded reads the client's
 * conversations of the display types, sorts them, passes them through willReloadTableData, fills
 * each title from the kit's user or group details and stores the result in rows_. The table's
 * data-source methods read rows_. Each cell first shows a placeholder portrait with its summary,
 * time and unread badge, and the data source then starts loading the real portrait. viewDidLoad
 * ties refreshes to the kit's message, conversation and name signals, and viewWillAppear refreshes
 * again.
 */
#include "pavo/chatviews/CSConversationListScreen.h"

#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/Theme.h>

#include <QDateTime>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The identifier used both to dequeue cells and to create them; row height and portrait side are
// in pixels.
const QString kCellIdentifier = QStringLiteral("CSConversationListCell");
constexpr int kRowHeight = 68;
constexpr int kPortrait = 46;
}  // namespace

CSConversationModel::CSConversationModel(int kind, const std::shared_ptr<qx::QXConversation>& conversation,
                                         const QVariant& extendValue)
    : conversationModelType(kind), extend(extendValue) {
    // A null conversation leaves every field at its default, with only kind and extend set.
    if (!conversation) return;
    conversationType = static_cast<int>(conversation->conversationType);
    targetId = conversation->targetId.value_or(QString());
    conversationTitle = conversation->conversationTitle.value_or(QString());
    unreadMessageCount = conversation->unreadMessageCount;
    isTop = conversation->isTop;
    receivedTime = conversation->receivedTime;
    sentTime = conversation->sentTime;
    senderUserId = conversation->senderUserId.value_or(QString());
    lastestMessage = conversation->lastestMessage;
    lastestMessageId = conversation->lastestMessageId;
}

QString csConversationTime(qint64 ms, const QDateTime& now) {
    // Zero or negative times show nothing.
    if (ms <= 0) return {};
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, now.timeZone());
    // Counts calendar days in now's time zone, not 24-hour spans. For example, 23:50 read at 00:10
    // the next day gives 1, so "昨天". Times in the future give a negative count and show the full
    // date.
    const int days = static_cast<int>(when.date().daysTo(now.date()));
    if (days == 0) return when.toString(QStringLiteral("HH:mm"));
    if (days == 1) return QStringLiteral("昨天");
    return when.toString(QStringLiteral("yy-MM-dd"));
}

CSConversationListCell::CSConversationListCell(const QString& reuseIdentifier) : ui::TableViewCell(reuseIdentifier) {
    portrait_ = new ui::ImageView(this);
    portrait_->setObjectName(QStringLiteral("imgPortrait"));
    portrait_->setContentMode(ui::ImageView::ContentMode::AspectFill);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("labTitle"));
    title_->setFont(ui::Theme::systemFont(16));
    content_ = new QLabel(this);
    content_->setObjectName(QStringLiteral("labContent"));
    content_->setFont(ui::Theme::systemFont(13));
    content_->setStyleSheet(QStringLiteral("color: rgb(140,140,140);"));
    time_ = new QLabel(this);
    time_->setObjectName(QStringLiteral("labTime"));
    time_->setFont(ui::Theme::systemFont(11));
    time_->setStyleSheet(QStringLiteral("color: rgb(160,160,160);"));
    time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    badge_ = new QLabel(this);
    badge_->setObjectName(QStringLiteral("labBadge"));
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setFont(ui::Theme::systemFont(10, true));
    badge_->setStyleSheet(QStringLiteral("background: rgb(240,60,50); color: white; border-radius: 9px;"));
    // Starts hidden; setModel shows it only for unread messages. Geometry is set only in
    // resizeEvent.
    badge_->hide();
}

void CSConversationListCell::setModel(const CSConversationModel& model, int avatarStyle) {
    title_->setText(model.conversationTitle);
    content_->setText(QFontMetrics(content_->font())
                          .elidedText(csContentSummary(model.lastestMessage).simplified(), Qt::ElideRight, 220));
    // Shows whichever of the received and sent times is later.
    const qint64 time = std::max(model.receivedTime, model.sentTime);
    time_->setText(csConversationTime(time, pavo::RunLoop::main().now()));
    if (model.unreadMessageCount > 0) {
        // For example, 150 unread shows "99+".
        badge_->setText(model.unreadMessageCount > 99 ? QStringLiteral("99+") : QString::number(model.unreadMessageCount));
        badge_->show();
    } else {
        // Clearing the text lets resizeEvent fall back to the 18 px minimum badge width.
        badge_->clear();
        badge_->hide();
    }
    // Only private conversations get the person placeholder; every other type, system included,
    // gets the group picture here.
    const QPixmap placeholder = model.conversationType == CSConversationType_PRIVATE
                                    ? CSChatViewsKit::defaultPortrait()
                                    : CSChatViewsKit::picture(QStringLiteral("v2-im-group"));
    // Style 1: round, whatever picture is loaded later.
    portrait_->setCornerRadius(avatarStyle == 1 ? kPortrait / 2.0 : 0);
    // Only a placeholder; tableViewCellForRowAtIndexPath may then start loading the real portrait
    // over it.
    portrait_->setImage(placeholder);
}

void CSConversationListCell::resizeEvent(QResizeEvent* event) {
    ui::TableViewCell::resizeEvent(event);
    const int w = width();
    // For example, in a 375×68 cell top is (68−46)/2 = 11, text starts at x = 68, the time sits at
    // x = 293 and the title is 375−68−90 = 217 px wide.
    const int top = (height() - kPortrait) / 2;
    portrait_->setGeometry(12, top, kPortrait, kPortrait);
    const int left = 12 + kPortrait + 10;
    time_->setGeometry(w - 82, top, 70, 18);
    title_->setGeometry(left, top, w - left - 90, 22);
    content_->setGeometry(left, top + 26, w - left - 40, 20);
    // The badge is at least 18 px wide, or its text plus 10. An 18 px badge lands at x = 12+46−9−2
    // = 49, on the portrait's top-right corner.
    const int badgeWidth = std::max(18, QFontMetrics(badge_->font()).horizontalAdvance(badge_->text()) + 10);
    badge_->setGeometry(12 + kPortrait - badgeWidth / 2 - 2, top - 4, badgeWidth, 18);
    // Raised so it is drawn over the portrait it overlaps.
    badge_->raise();
}

CSConversationListScreen::CSConversationListScreen(std::shared_ptr<CSChatViewsKit> kit,
                                                   const QList<int>& displayConversationTypes,
                                                   const QList<int>& collectionConversationType)
    : kit_(std::move(kit)), displayTypes_(displayConversationTypes), collectionTypes_(collectionConversationType) {}

CSConversationListScreen::~CSConversationListScreen() = default;

void CSConversationListScreen::loadView() {
    auto* v = new QWidget;
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, Qt::white);
    v->setPalette(p);
    auto* layout = new QVBoxLayout(v);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new ui::TableView(v);
    table_->setObjectName(QStringLiteral("conversationListTableView"));
    table_->setDataSource(this);
    table_->setDelegate(this);
    layout->addWidget(table_);
    // The empty label shares the column with the table; refresh shows it only when there are no
    // rows.
    empty_ = new QLabel(QStringLiteral("暂无会话"), v);
    empty_->setObjectName(QStringLiteral("labEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFont(ui::Theme::systemFont(15));
    empty_->setStyleSheet(QStringLiteral("color: rgb(160,160,160);"));
    empty_->hide();
    layout->addWidget(empty_);
    setView(v);
}

void CSConversationListScreen::viewDidLoad() {
    // Without a kit no signals are connected and nothing is loaded.
    if (!kit_) return;
    // Weak captures: the kit outlives the screens.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto refresh = [weak] {
        // weak_from_this belongs to the ViewController base, hence the cast back. The connections
        // also use this as their context, so they end when the screen is destroyed.
        if (auto self = weak.lock()) static_cast<CSConversationListScreen*>(self.get())->refreshConversationTableViewIfNeeded();
    };
    connect(kit_.get(), &CSChatViewsKit::messageReceived, this, refresh);
    connect(kit_.get(), &CSChatViewsKit::conversationsChanged, this, refresh);
    connect(kit_.get(), &CSChatViewsKit::namesChanged, this, refresh);
    // First fill, before the first viewWillAppear.
    refreshConversationTableViewIfNeeded();
}

void CSConversationListScreen::viewWillAppear(bool) { refreshConversationTableViewIfNeeded(); }

void CSConversationListScreen::refreshConversationTableViewIfNeeded() {
    std::vector<CSConversationModelPtr> rows;
    // With no kit, no client or no display types the list stays empty, but it still goes through
    // willReloadTableData, so a derived screen can add rows.
    if (kit_ && kit_->client() && !displayTypes_.isEmpty()) {
        QVariantList types;
        for (int t : displayTypes_) types << t;
        const auto conversations = kit_->client()->getConversationList(types);
        if (conversations) {
            for (const auto& c : *conversations) {
                // Every stored conversation becomes a NORMAL row with an empty extend.
                auto model = std::make_shared<CSConversationModel>(CSConversationModel::ConversationModel_NORMAL, c,
                                                                   QVariant());
                rows.push_back(model);
            }
        }
        // Newest first, conversations set on top before the others.
        std::stable_sort(rows.begin(), rows.end(), [](const CSConversationModelPtr& a, const CSConversationModelPtr& b) {
            // stable_sort keeps the client's order among rows that tie. For example, a top row
            // with time 5 comes before a row that is not on top with time 9.
            if (a->isTop != b->isTop) return a->isTop;
            return std::max(a->sentTime, a->receivedTime) > std::max(b->sentTime, b->receivedTime);
        });
    }
    // The hook may reorder, drop or add rows, or set them to null.
    rows = willReloadTableData(std::move(rows));
    // Titles come from the data source.
    for (const auto& row : rows) {
        // Null rows are skipped here and removed just below.
        if (!row || !kit_) continue;
        // Runs after the hook, so the titles of every non-null row are replaced whenever there is
        // a kit. Private and system rows take the user's name; others take the group name, falling
        // back to the target id.
        if (row->conversationType == CSConversationType_PRIVATE || row->conversationType == CSConversationType_SYSTEM)
            row->conversationTitle = kit_->userInfo(row->targetId)->name();
        else
            row->conversationTitle = kit_->groupInfo(row->targetId)->groupName().value_or(row->targetId);
    }
    rows.erase(std::remove(rows.begin(), rows.end(), nullptr), rows.end());
    rows_ = std::move(rows);
    // Before the view loads, the rows are stored but nothing is shown.
    if (table_) {
        table_->reloadData();
        empty_->setVisible(rows_.empty());
    }
}

int CSConversationListScreen::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    return static_cast<int>(rows_.size());
}

ui::TableViewCell* CSConversationListScreen::tableViewCellForRowAtIndexPath(ui::TableView* tableView,
                                                                           ui::IndexPath indexPath) {
    // Reuses a dequeued cell when there is one, otherwise makes a new cell with the same
    // identifier.
    auto* cell = static_cast<CSConversationListCell*>(tableView->dequeueReusableCellWithIdentifier(kCellIdentifier));
    if (!cell) cell = new CSConversationListCell(kCellIdentifier);
    // at() throws if the table asks for a row past rows_.
    const auto& model = rows_.at(static_cast<size_t>(indexPath.row));
    cell->setModel(*model, avatarStyle_);
    QString portrait;
    const bool person =
        model->conversationType == CSConversationType_PRIVATE || model->conversationType == CSConversationType_SYSTEM;
    if (kit_) {
        if (person)
            portrait = kit_->userInfo(model->targetId)->portraitUri().value_or(QString());
        else
            portrait = kit_->groupInfo(model->targetId)->portraitUri().value_or(QString());
    }
    // An empty address keeps the placeholder that setModel set. A group's address may be a local
    // file and goes through showGroupPicture.
    if (!portrait.isEmpty()) {
        const QPixmap placeholder = cell->portraitImageView()->image();
        // A person's portrait is a record's address and loads from the web only.
        if (person) cell->portraitImageView()->setImageWithURL(QUrl(portrait), placeholder);
        else CSChatViewsKit::showGroupPicture(cell->portraitImageView(), portrait, placeholder);
    }
    return cell;
}

double CSConversationListScreen::tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) { return kRowHeight; }

void CSConversationListScreen::tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) {
    // The row is deselected first. Rows outside rows_ are then ignored.
    tableView->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(rows_.size())) return;
    // A copy of the pointer, so the model outlives a refresh made inside onSelectedTableRow.
    const auto model = rows_[static_cast<size_t>(indexPath.row)];
    onSelectedTableRow(model->conversationModelType, model, indexPath);
}
