/*
 * Lists the check-in and check-out records given to setCheckInOutLogInfoList, one hand-laid-out
 * reusable cell per row. The controller is the table's delegate and data source. list_ is the one
 * shared state: it is read for the row count, for each cell's content and for selection. Tapping a
 * row sends that record as the segue sender. prepareForSegue unwraps it and passes it, with a
 * fixed title, to the details screen.
 */
#include "pavo/home/CSPavoCheckinLogListViewController.h"

#include "HomeSupport.h"
#include "pavo/home/CSPavoNewsDetailsViewController.h"

#include <pavo/appcore/DateHelpers.h>
#include <pavo/appcore/UrlHelpers.h>

#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Theme.h>

#include <QVBoxLayout>

// Used both to build the cell and to dequeue it in tableViewCellForRowAtIndexPath, which is why a
// dequeued cell can be cast back to this type.
const QString CSPavoCheckinLogTableViewCell::kReuseIdentifier = QStringLiteral("CSPavoCheckinLogTableViewCell");

CSPavoCheckinLogTableViewCell::CSPavoCheckinLogTableViewCell(QWidget* parent)
    : ui::TableViewCell(kReuseIdentifier, parent) {
    imgPhoto = new ui::ImageView(this);
    imgPhoto->setObjectName(QStringLiteral("imgPhoto"));
    imgPhoto->setContentMode(ui::ImageView::ContentMode::AspectFill);
    labTitle = new QLabel(this);
    labTitle->setObjectName(QStringLiteral("labTitle"));
    labTitle->setFont(ui::Theme::systemFont(14, true));
    labDesc = new QLabel(this);
    labDesc->setObjectName(QStringLiteral("labDesc"));
    labDesc->setFont(ui::Theme::systemFont(12));
    labDesc->setWordWrap(true);
    labDesc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labDesc->setStyleSheet(QStringLiteral("color: #666666;"));
    labDate = new QLabel(this);
    labDate->setObjectName(QStringLiteral("labDate"));
    labDate->setFont(ui::Theme::systemFont(11));
    labDate->setAlignment(Qt::AlignRight | Qt::AlignTop);
    labDate->setStyleSheet(QStringLiteral("color: #999999;"));
    // Every direct child ignores mouse events, so a tap anywhere on the row reaches the cell
    // itself and selects the row.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    relayout();
}

void CSPavoCheckinLogTableViewCell::resizeEvent(QResizeEvent* event) {
    ui::TableViewCell::resizeEvent(event);
    relayout();
}

void CSPavoCheckinLogTableViewCell::relayout() {
    // At construction the cell has no width yet, so the theme's window width is used until
    // resizeEvent supplies the real one.
    const int w = width() > 0 ? width() : ui::Theme::windowSize().width();
    imgPhoto->setGeometry(8, 7, 50, 50);
    // The layout fits a 64-high row: a 50x50 photo on the left, the title from x=66 ending 60
    // short of the right edge, and the 50-wide time at w-58. For example, w=320 gives a title 194
    // wide and the time from x=262 to 312.
    labTitle->setGeometry(66, 6, w - 66 - 60, 20);
    labDate->setGeometry(w - 58, 6, 50, 20);
    // The description is two word-wrapped lines under the title, running to 8 from the right edge,
    // so it goes below the time column.
    labDesc->setGeometry(66, 26, w - 66 - 8, 36);
}

CSPavoCheckinLogListViewController::CSPavoCheckinLogListViewController() = default;
CSPavoCheckinLogListViewController::~CSPavoCheckinLogListViewController() = default;

void CSPavoCheckinLogListViewController::setCheckInOutLogInfoList(
    const QList<std::shared_ptr<CSPavoCheckInOutLogInfo>>& list) {
    list_ = list;
    // Before the view loads, only the list is stored; the reloadData in viewDidLoad shows it
    // later.
    if (isViewLoaded() && tableview_) tableview_->reloadData();
}

void CSPavoCheckinLogListViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    tableview_ = new ui::TableView(root);
    tableview_->setObjectName(QStringLiteral("tableview"));
    layout->addWidget(tableview_);
    setView(root);
}

void CSPavoCheckinLogListViewController::viewDidLoad() {
    setTitle(QStringLiteral("刷卡信息"));  // the bar's title and the statistics' page name
    tableview_->setDelegate(this);
    tableview_->setDataSource(this);
    tableview_->reloadData();
}

void CSPavoCheckinLogListViewController::viewWillAppear(bool) { home_.beginLogPageView(title()); }
void CSPavoCheckinLogListViewController::viewWillDisappear(bool) { home_.endLogPageView(title()); }

int CSPavoCheckinLogListViewController::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    return static_cast<int>(list_.size());
}

double CSPavoCheckinLogListViewController::tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) {
    // Matches the cell layout: the photo ends at y=57 and the description at y=62.
    return 64;
}

ui::TableViewCell* CSPavoCheckinLogListViewController::tableViewCellForRowAtIndexPath(ui::TableView* tableView,
                                                                                      ui::IndexPath indexPath) {
    // The static_cast holds because only this cell type is dequeued under kReuseIdentifier. A null
    // result means no cell is free, and a new one is built.
    auto* cell = static_cast<CSPavoCheckinLogTableViewCell*>(
        tableView->dequeueReusableCellWithIdentifier(CSPavoCheckinLogTableViewCell::kReuseIdentifier));
    if (!cell) cell = new CSPavoCheckinLogTableViewCell;
    // The row is always below list_.size(), because the row count comes from that size.
    const auto& record = list_.at(indexPath.row);
    auto login = home_.loginInfo();
    // Greets the logged-in user by name; with no login the greeting starts with an empty name.
    cell->labTitle->setText((login ? login->username() : QString()) + QStringLiteral("家长，您好："));
    auto child = home_.currentChild();
    const QDateTime date = home::dateFromSeconds(record->timestamp());
    // The message is built from the record, the school name, the current child's nickname (empty
    // when there is none) and the record time as an ISO date-time.
    cell->labDesc->setText(home::checkInOutMessage(*record, home_.schoolName(), child ? child->nick() : QString(),
                                                   CSKit::isoDateTimeString(date), false));
    const QPixmap placeholder = ui::ImageResources::named(QStringLiteral("img-placeholder.png"));
    // A record with no photo URL shows the placeholder image directly. Otherwise the 50-size
    // resized URL loads, with the placeholder shown until it arrives.
    if (!record->recordUrl().isEmpty()) {
        cell->imgPhoto->setImageWithURL(home_.resizedImageUrl(record->recordUrl(), CSKit::kImageView50), placeholder);
    } else {
        cell->imgPhoto->setImageNamed(QStringLiteral("img-placeholder.png"));
    }
    cell->labDate->setText(CSKit::stringFromDate(date, QStringLiteral("HH:mm")));
    return cell;
}

void CSPavoCheckinLogListViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tableView,
                                                                          ui::IndexPath indexPath) {
    tableView->deselectRowAtIndexPath(indexPath, true);
    // Rows outside list_ are ignored, so at() is never called with a bad index.
    if (indexPath.row < 0 || indexPath.row >= list_.size()) return;
    showCheckInOutLogInfoDetails(list_.at(indexPath.row));
}

void CSPavoCheckinLogListViewController::showCheckInOutLogInfoDetails(
    const std::shared_ptr<CSPavoCheckInOutLogInfo>& record) {
    // The record travels as the segue sender, and prepareForSegue unwraps it by the same
    // shared_ptr type.
    performSegueWithIdentifier(QStringLiteral("segue.checkInOutLogInfoDetails"), ui::Sender(record));
}

void CSPavoCheckinLogListViewController::prepareForSegue(ui::Segue& segue, const ui::Sender& sender) {
    if (segue.identifier() != QStringLiteral("segue.checkInOutLogInfoDetails")) return;
    auto details = segue.destination<CSPavoNewsDetailsViewController>();
    // any_cast on a pointer yields null on a type mismatch instead of throwing. A sender of
    // another type, or a null record, leaves the details screen untouched.
    const auto* record = std::any_cast<std::shared_ptr<CSPavoCheckInOutLogInfo>>(&sender);
    if (!details || !record || !*record) return;
    details->setTitle(QStringLiteral("刷卡信息"));
    details->setCheckInOutLogInfo(*record);
}
