// The month list: the child's posts of one month from the record store,
// refreshed from the service, with deletion of one's own posts and the
// full-screen player of held videos.
#include "pavo/growth/GrowthScreens.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/NotificationCenter.h>

#include <pavo/ui/PopupMenu.h>
#include <pavo/ui/Theme.h>

#include <QVBoxLayout>

namespace {
// Dynamic property names on the save button: the video's URL, and the player it sits on as a plain
// QObject pointer.
const char* const kVideoUrl = "videoUrl";
const char* const kPlayerCtrl = "playerCtrl";
}  // namespace

CSPavoHistoryListTableViewController::CSPavoHistoryListTableViewController() = default;

CSPavoHistoryListTableViewController::~CSPavoHistoryListTableViewController() {
    // The observer added in viewDidLoad captures this, so it has to be removed before the
    // controller goes.
    pavo::NotificationCenter::defaultCenter().removeObserver(this);
}

void CSPavoHistoryListTableViewController::loadView() {
    auto* root = new QWidget;
    // Sized to the window less the navigation bar; the margin-free layout then gives the table all
    // of it.
    root->resize(ui::Theme::windowSize().width(), ui::Theme::windowSize().height() - ui::Theme::navigationBarHeight());
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    tableView = new ui::TableView(root);
    tableView->setObjectName(QStringLiteral("tableView"));
    layout->addWidget(tableView);
    setView(root);
}

void CSPavoHistoryListTableViewController::viewDidLoad() {
    // The bar button asks the service for the month again through onBtnRefreshClicked.
    navigationItem().setRightBarButtonItem(
        std::make_shared<ui::BarButtonItem>(QStringLiteral("刷新"), [this] { onBtnRefreshClicked(); }));
    // May be null; then the table has no rows and the store is never read by this list.
    frCtrl = EntityHistoryInfoHelper::frCtrlForYear(year_, month_, childId());
    if (frCtrl) {
        // Rows follow the store: each change batch becomes one table update.
        connect(frCtrl.get(), &EntityHistoryResultsController::controllerDidChangeContent, this, [this] {
            if (tableView) tableView->reloadData();
        });
        // The fetch runs after the connection is made, so every change batch from then on reaches
        // the table.
        frCtrl->performFetch();
    }
    tableView->setDataSource(this);
    tableView->setDelegate(this);
    // Shows what the store already holds before the service answers.
    tableView->reloadData();
    // Then asks the service for the same month; the replies merge into the store and reach the
    // table through frCtrl's change signal.
    doReloadHistory();
    // Another part of the app can ask this list to play a video by posting noti.video with the URL
    // as the notification's object.
    pavo::NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("noti.video"),
                                                          [this](const pavo::Notification& n) {
                                                              playFullScreen(n.object.toUrl());
                                                          });
}

// Returns the start of the month and the start of the next one. Month 12 or higher clamps to
// December through the 1st of month 1 of year + 1; otherwise month m runs from the 1st of m to the
// 1st of m + 1, so month 3 runs from the 1st of month 3 to the 1st of month 4.
std::pair<QDateTime, QDateTime> CSPavoHistoryListTableViewController::monthWindow(qint64 year, qint64 month) {
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // Zero-padded, as the format reads them.
    auto at = [&](qint64 y, qint64 m) {
        // QDateTime::fromString with no offset in the text gives local time, so the window is in
        // local time.
        return QDateTime::fromString(QStringLiteral("%1-%2-01 00:00:00").arg(y, 4, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0')),
                                     format);
    };
    if (month > 11) return {at(year, 12), at(year + 1, 1)};
    return {at(year, month), at(year, month + 1)};
}

void CSPavoHistoryListTableViewController::doReloadHistory() {
    const auto [from, to] = monthWindow(year_, month_);
    waitingAlert(QStringLiteral("获取数据中"), QStringLiteral("请稍候"));
    auto* client = http();
    if (!client) return;
    // The shared pointer keeps the controller alive until the reply, even if the list is popped
    // meanwhile.
    auto self = std::static_pointer_cast<CSPavoHistoryListTableViewController>(shared_from_this());
    client->reqGetHistoryListOfKindergarten(
        schoolId(), childId(), from, to,
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            // updateEntities returns the records it changed; an empty result means the service had
            // nothing the store lacked, as a repeated refresh shows.
            const auto changed = EntityHistoryInfoHelper::updateEntities(reply.toList());
            if (!changed.isEmpty()) self->hideAlert();
            else self->shortAlert(QStringLiteral("没有新的数据"));
            // An explicit reload on top of frCtrl's change signal.
            if (self->tableView) self->tableView->reloadData();
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) { self->alert(error.localizedDescription); });
}

// Only a post whose single medium is a video gets the video row; a video next to photos, or a post
// with no media, uses the photo row.
bool CSPavoHistoryListTableViewController::isVideoItem(const EntityHistoryInfo& info) {
    return info.medium.size() == 1 && info.medium.first().type == QLatin1String("video");
}

int CSPavoHistoryListTableViewController::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    // Zero rows without a results controller, so rows exist only while frCtrl is set.
    return frCtrl ? static_cast<int>(frCtrl->fetchedObjects().size()) : 0;
}

ui::TableViewCell* CSPavoHistoryListTableViewController::tableViewCellForRowAtIndexPath(ui::TableView* tv,
                                                                                        ui::IndexPath indexPath) {
    // frCtrl is set here, since the row count is zero without it.
    const EntityHistoryInfo& info = frCtrl->fetchedObjects().at(indexPath.row);
    if (isVideoItem(info)) {
        // Separate reuse identifiers keep video and photo cells apart, so the cast matches the
        // kind of cell dequeued.
        auto* cell = static_cast<CSPavoHistoryVideoItemTableViewCell*>(
            tv->dequeueReusableCellWithIdentifier(QStringLiteral("CSPavoHistoryVideoItemTableViewCell")));
        if (!cell) cell = new CSPavoHistoryVideoItemTableViewCell;
        // Each cell, new or reused, gets the context and this delegate before its record.
        cell->setContext(context_);
        cell->setDelegate(this);
        cell->setHistoryInfo(info);
        return cell;
    }
    auto* cell = static_cast<CSPavoHistoryItemTableViewCell*>(
        tv->dequeueReusableCellWithIdentifier(QStringLiteral("CSPavoHistoryItemTableViewCell")));
    if (!cell) cell = new CSPavoHistoryItemTableViewCell;
    cell->setContext(context_);
    cell->setDelegate(this);
    cell->setHistoryInfo(info);
    return cell;
}

double CSPavoHistoryListTableViewController::tableViewHeightForRowAtIndexPath(ui::TableView* tv,
                                                                              ui::IndexPath indexPath) {
    const EntityHistoryInfo& info = frCtrl->fetchedObjects().at(indexPath.row);
    // Before layout the viewport can be zero wide; the window width is used then so heights aren't
    // computed for width 0.
    const double width = tv->viewport()->width() > 0 ? tv->viewport()->width() : ui::Theme::windowSize().width();
    // Picks the same cell class as tableViewCellForRowAtIndexPath, so the height matches the cell
    // drawn.
    return isVideoItem(info) ? CSPavoHistoryVideoItemTableViewCell::calcHeight(info, width)
                             : CSPavoHistoryItemTableViewCell::calcHeight(info, width);
}

void CSPavoHistoryListTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tv, ui::IndexPath indexPath) {
    // Selection only clears the highlight; taps inside a row are handled by the cell itself.
    tv->deselectRowAtIndexPath(indexPath, true);
}

void CSPavoHistoryListTableViewController::showDeleteMenu(ui::TableViewCell* cell) {
    // The cell is mapped back to its row by scanning the visible rows; a cell that isn't among
    // them gives no menu.
    denyIndexPath.reset();
    for (const ui::IndexPath& path : tableView->indexPathsForVisibleRows())
        if (tableView->cellForRowAtIndexPath(path) == cell) denyIndexPath = path;
    if (!denyIndexPath) return;
    // Held in a member so the menu outlives this call; a new menu replaces any earlier one.
    menu = std::make_unique<ui::PopupMenu>();
    menu->addItem(QStringLiteral("删除"), [this] { deleteCell(); });
    menu->showInView(cell->parentWidget(), cell->geometry());
}

void CSPavoHistoryListTableViewController::deleteCell() {
    // denyIndexPath is the row chosen in showDeleteMenu.
    if (!denyIndexPath || !frCtrl) return;
    const auto& rows = frCtrl->fetchedObjects();
    // The store may have changed since the menu opened; a row now out of range drops the request.
    if (denyIndexPath->row < 0 || denyIndexPath->row >= rows.size()) {
        denyIndexPath.reset();
        return;
    }
    // Copied by value, since the fetched list can change before the reply and the callback still
    // needs the record.
    const EntityHistoryInfo record = rows.at(denyIndexPath->row);
    waitingAlert(QStringLiteral("请稍等"));
    auto* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<CSPavoHistoryListTableViewController>(shared_from_this());
    client->reqDeleteHistoryOfKindergarten(
        schoolId(), childId(), record.uid,
        [self, record](const WFRequestOperationPtr&, const QVariant& reply) {
            const auto status = CSPavoInterpreter::decodeReplyStatus(reply);  // missing or null code: 0
            // Cleared on every outcome, which marks the pending delete as over.
            self->denyIndexPath.reset();
            // A 200 reply can still carry a nonzero error code; its message is shown and the row
            // stays.
            if (!status->succeeded()) {
                self->alert(status->errorMsg());
                return;
            }
            // Removing the record from the store updates the table through frCtrl's change signal.
            EntityHistoryInfoHelper::deleteEntity(&record);
            self->hideAlert();
        },
        [self](const WFRequestOperationPtr&, const WFHttpError&) {
            // A transport or HTTP failure only hides the waiting alert; the post stays.
            self->denyIndexPath.reset();
            self->hideAlert();
        });
}

void CSPavoHistoryListTableViewController::playFullScreen(const QUrl& url) {
    // Needs a URL and a player factory on the platform; without either nothing happens.
    if (url.isEmpty() || !platform().makeMoviePlayer) return;
    // Replaces any player held from an earlier call.
    playerCtrl = platform().makeMoviePlayer(url);
    if (!playerCtrl) return;
    btnSave = new ui::Button(QStringLiteral("保存"), playerCtrl->overlayView());
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setBackgroundImageNamed(QStringLiteral("v2-btn_blue.png"), ui::Button::Normal, QMargins(10, 10, 10, 10));
    btnSave->setTitleColor(Qt::white);
    const int listWidth = view()->width();
    // Centred on (width / 2, 70): a 70 by 32 box at x = width / 2 - 35, y = 70 - 16; a 375-wide
    // view gives x = 187 - 35 = 152.
    btnSave->setGeometry(listWidth / 2 - 35, 70 - 16, 70, 32);
    // saveVideo reads the URL back from the button rather than from the controller.
    btnSave->setProperty(kVideoUrl, url);
    // The player is not kept by the button.
    btnSave->setProperty(kPlayerCtrl, QVariant::fromValue(static_cast<QObject*>(playerCtrl.data())));
    // A guarded pointer, so a click handled after the button is gone passes null and saveVideo
    // reports an invalid video.
    QPointer<ui::Button> button = btnSave;
    connect(btnSave, &QAbstractButton::clicked, this, [this, button] { saveVideo(button); });
    playerCtrl->presentOver(view());
    // Puts the button above the overlay's other children once the player is presented.
    btnSave->raise();
    playerCtrl->play();
}

void CSPavoHistoryListTableViewController::saveVideo(ui::Button* button) {
    // No button or no URL property gives an empty URL, handled as invalid below.
    const QUrl url = button ? button->property(kVideoUrl).toUrl() : QUrl();
    const QString path = url.toLocalFile();
    // The path must pass the platform's canSaveVideo check; a missing hook counts as a refusal.
    if (url.isEmpty() || !platform().canSaveVideo || !platform().canSaveVideo(path)) {
        alert(QStringLiteral("无效的视频"));
        return;
    }
    waitingAlert(QStringLiteral("保存中，请稍候..."));
    auto self = std::static_pointer_cast<CSPavoHistoryListTableViewController>(shared_from_this());
    // The shared pointer keeps the controller alive until the platform reports the outcome.
    platform().saveVideo(path, [self](bool ok) {
        self->shortAlert(ok ? QStringLiteral("保存成功") : QStringLiteral("保存失败"));
    });
}
