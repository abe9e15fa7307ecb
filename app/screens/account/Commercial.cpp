/*
 * Implements the offers area: a host screen with a two-segment control switches between an
 * activity list and a merchant list. Both lists are storyboard children, created on first use.
 * WFOfferListBase holds the shared pull-to-refresh logic. A refresh replaces cellItemDataList;
 * load-more appends after the last item's uid. Each subclass supplies the actual request. Tapping
 * a row posts a notification with the item; the host observes it and performs a segue, and
 * prepareForSegue passes the item to the detail screen. The activity list also follows the user's
 * location to show distances. Helpers in commercial format distances, prices, phone links and
 * styled HTML runs.
 */
#include "pavo/account/CommercialScreens.h"
#include "FormParts.h"

#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/NotificationCenter.h>
#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/ChildViewControllers.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Theme.h>

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace account_form;

namespace commercial {

// Distances are in metres. For example, 30 gives the under-50 m text, 420.4 gives "420.4m", and
// 2500 gives "2.5km".
QString distanceText(double d) {
    if (d < 50) return QStringLiteral("距离<50m");
    if (d < 1000) return QStringLiteral("距离%1m").arg(d, 0, 'f', 1);
    return QStringLiteral("距离%1km").arg(d / 1000, 0, 'f', 1);
}

// Only digits and plus signs are kept, so "+86 10-1234" becomes "tel:+86101234". A contact with no
// digit at all, such as "+", gives an empty URL.
QUrl telephoneUrl(const QString& contact) {
    QString number;
    for (QChar c : contact)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+')) number += c;
    if (!number.contains(QRegularExpression(QStringLiteral("[0-9]")))) return {};
    return QUrl(QStringLiteral("tel:") + number);
}

// A missing price and an empty string both show as "0". originText below follows the same rule.
QString discountedText(const std::shared_ptr<WFPriceData>& price) {
    const QString t = price ? price->discounted() : QString();
    return t.isEmpty() ? QStringLiteral("0") : t;
}

QString originText(const std::shared_ptr<WFPriceData>& price) {
    const QString t = price ? price->origin() : QString();
    return t.isEmpty() ? QStringLiteral("0") : t;
}

// Returns an empty URL for an absent list, an empty list or a null first entry, so the caller's
// placeholder image is used.
QUrl firstLogo(const std::optional<QList<std::shared_ptr<WFLogoData>>>& logos) {
    if (!logos || logos->isEmpty() || !logos->first()) return {};
    return QUrl(logos->first()->url());
}

int logoCount(const std::optional<QList<std::shared_ptr<WFLogoData>>>& logos) {
    return logos ? static_cast<int>(logos->size()) : 0;
}

// Rich-text labels are rendered through QTextDocument to strip their markup. Other labels return
// their text unchanged.
QString plainText(const QLabel* label) {
    if (!label) return {};
    if (label->textFormat() != Qt::RichText) return label->text();
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// The text is HTML-escaped, and spaces become &nbsp;, so leading or trailing spaces survive in
// rich text. A strike adds a line-through to the span's style.
QString styledRun(const QString& text, const QColor& color, double size, bool strike) {
    return QStringLiteral("<span style=\"color:%1; font-size:%2px;%3\">%4</span>")
        .arg(color.name())
        .arg(size)
        .arg(strike ? QStringLiteral(" text-decoration: line-through;") : QString())
        .arg(text.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;")));
}

}  // namespace commercial

namespace {

using commercial::styledRun;

// The label is switched to rich text before the HTML is set, so the markup is rendered rather than
// shown literally.
void setAttributed(QLabel* label, const QString& html) {
    label->setTextFormat(Qt::RichText);
    label->setText(html);
}

ui::TableViewCell* dequeue(ui::TableView* tv, const QString& id) { return tv->dequeueReusableCellWithIdentifier(id); }

}  // namespace

// ------------------------------------------------------------------ host

void WFCommercialMainViewController::loadView() {
    auto* v = page();
    auto* column = new QVBoxLayout(v);
    column->setContentsMargins(0, 8, 0, 0);
    // Index 0 is the activity list and index 1 is the merchant list; reloadViews relies on this
    // order.
    segType = new ui::SegmentedControl({QStringLiteral("亲子活动"), QStringLiteral("合作商户")}, v);
    segType->setObjectName(QStringLiteral("segType"));
    segType->setSelectedSegmentIndex(0);
    segType->setValueChangedAction([this] { onSegTypeValueChanged(); });
    column->addWidget(segType);
    container_ = new QWidget(v);
    column->addWidget(container_, 1);
    setView(v);
}

void WFCommercialMainViewController::viewDidLoad() {
    setTitle(QStringLiteral("亲子优惠"));
    auto& center = pavo::NotificationCenter::defaultCenter();
    // The child lists post these notifications when a row is selected. The host handles them so
    // that the detail segue runs from the host rather than from a child.
    center.addObserver(this, QStringLiteral("noti.open.activity"),
                       [this](const pavo::Notification& n) { onOpenActivity(n.object); });
    center.addObserver(this, QStringLiteral("noti.open.contractor"),
                       [this](const pavo::Notification& n) { onOpenContractor(n.object); });
    reloadViews();
}

// The child is created from the storyboard only on first use and then cached. Without a
// storyboard, or if the cast fails, null is returned and later calls retry.
std::shared_ptr<WFActivityMainViewController> WFCommercialMainViewController::activityMainViewCtrl() {
    if (!activity_ && storyboard()) {
        activity_ = std::dynamic_pointer_cast<WFActivityMainViewController>(
            storyboard()->instantiateViewControllerWithIdentifier(QStringLiteral("WFActivityMainViewController")));
        if (activity_) ui::addChildViewController(this, activity_, container_);
    }
    return activity_;
}

std::shared_ptr<WFContractorMainViewController> WFCommercialMainViewController::contractorMainViewCtrl() {
    if (!contractor_ && storyboard()) {
        contractor_ = std::dynamic_pointer_cast<WFContractorMainViewController>(
            storyboard()->instantiateViewControllerWithIdentifier(QStringLiteral("WFContractorMainViewController")));
        if (contractor_) ui::addChildViewController(this, contractor_, container_);
    }
    return contractor_;
}

void WFCommercialMainViewController::reloadViews() {
    // Whichever list the segment selects is brought to the front and reloaded. The other list
    // stays in the container but is not refreshed.
    if (segType->selectedSegmentIndex() == 0) {
        if (auto list = activityMainViewCtrl()) {
            ui::bringChildToFront(list);
            list->reloadData();
        }
    } else if (auto list = contractorMainViewCtrl()) {
        ui::bringChildToFront(list);
        list->reloadData();
    }
}

void WFCommercialMainViewController::onOpenActivity(const QVariant& object) {
    performSegueWithIdentifier(QStringLiteral("segue.activity.detail"), object.value<std::shared_ptr<WFActivityData>>());
}

void WFCommercialMainViewController::onOpenContractor(const QVariant& object) {
    performSegueWithIdentifier(QStringLiteral("segue.contractor.detail"),
                               object.value<std::shared_ptr<WFContractorData>>());
}

void WFCommercialMainViewController::prepareForSegue(ui::Segue& segue, const ui::Sender& sender) {
    if (segue.identifier() == QLatin1String("segue.activity.detail")) {
        auto next = segue.destination<WFActivityDetailViewController>();
        // The pointer form of std::any_cast returns null when the sender holds another type. A
        // mismatched payload or a missing destination therefore leaves the detail screen without
        // data.
        if (auto* item = std::any_cast<std::shared_ptr<WFActivityData>>(&sender); next && item) next->setItemData(*item);
    } else if (segue.identifier() == QLatin1String("segue.contractor.detail")) {
        auto next = segue.destination<WFContractorDetailViewController>();
        if (auto* item = std::any_cast<std::shared_ptr<WFContractorData>>(&sender); next && item)
            next->setItemData(*item);
    }
}

// ------------------------------------------------------------------ cells

WFActivityItemCell::WFActivityItemCell() : ui::TableViewCell(QStringLiteral("WFActivityItemCell")) {
    imgIcon = image(this, "imgIcon", QRect(10, 8, 60, 60));
    labTitle = label(this, "labTitle", QRect(80, 6, 285, 22), 15);
    labPrice = label(this, "labPrice", QRect(80, 30, 285, 20), 14);
    labDistance = label(this, "labDistance", QRect(80, 52, 285, 18), 12);
}

// For example, a discount of "99" and an origin price of "199" give a grey prefix, a red "￥99 "
// and a grey struck-through "199" at 11px. The trailing space in first separates the two prices.
void WFActivityItemCell::loadItemData(const std::shared_ptr<WFActivityData>& item) {
    imgIcon->setImageWithURL(commercial::firstLogo(item->logos()), ui::ImageResources::named(QStringLiteral("v2-logo2.png")));
    labTitle->setText(item->title());
    labDistance->setText(QString());
    const QColor grey(153, 153, 153);
    const QString prefix = QStringLiteral("Tallyhome用户专享:");
    const QString first = QStringLiteral("Tallyhome用户专享:￥%1 ").arg(commercial::discountedText(item->price()));
    setAttributed(labPrice, styledRun(prefix, grey, 14) + styledRun(first.mid(prefix.size()), Qt::red, 14) +
                                styledRun(commercial::originText(item->price()), grey, 11, true));
    labDistance->setText(QStringLiteral("距离0km"));
}

WFContractorItemCell::WFContractorItemCell() : ui::TableViewCell(QStringLiteral("WFContractorItemCell")) {
    imgIcon = image(this, "imgIcon", QRect(10, 8, 66, 66));
    labTitle = label(this, "labTitle", QRect(86, 5, 280, 22), 15);
    labPhone = label(this, "labPhone", QRect(86, 29, 280, 18), 12);
    labDetail = label(this, "labDetail", QRect(86, 49, 280, 30), 12);
}

void WFContractorItemCell::loadItemData(const std::shared_ptr<WFContractorData>& item) {
    imgIcon->setImageWithURL(commercial::firstLogo(item->logos()), ui::ImageResources::named(QStringLiteral("v2-logo2.png")));
    labTitle->setText(item->title());
    labPhone->setText(item->contact());
    labDetail->setText(item->detail());
}

// ------------------------------------------------------------------ the two lists

template <class Record>
void WFOfferListBase<Record>::buildTable(QWidget* view) {
    // Acts as the data source, delegate and pull delegate for the table, so the subclasses' row
    // methods and the pull callbacks below are wired here.
    tableview = new ui::PullTableView(view);
    tableview->setObjectName(QStringLiteral("tableview"));
    tableview->setDataSource(this);
    tableview->setDelegate(this);
    tableview->setPullDelegate(this);
    tableview->setPullBackgroundColor(Qt::transparent);
    tableview->setPullTextColor(QColor::fromRgbF(0.6f, 0.6f, 0.6f, 1.0f));
    tableview->setPullArrowImage(QStringLiteral("grayArrow.png"));
}

template <class Record>
QList<std::shared_ptr<Record>> WFOfferListBase<Record>::decodeList(const QVariant& reply) const {
    QList<std::shared_ptr<Record>> out;
    for (const QVariant& item : reply.toList())
        if (auto r = Record::instanceWithDictionary(item)) out << r;
    return out;
}

template <class Record>
void WFOfferListBase<Record>::pullTableViewDidTriggerRefresh(ui::PullTableView*) {
    // The refresh is queued on the main run loop with zero delay, so it runs after the pull
    // callback has returned. loadMore below is deferred the same way.
    pavo::RunLoop::main().performAfterDelay(0, this, [this] { refreshTable(); });
}

template <class Record>
void WFOfferListBase<Record>::pullTableViewDidTriggerLoadMore(ui::PullTableView*) {
    pavo::RunLoop::main().performAfterDelay(0, this, [this] { loadMoreDataToTable(); });
}

template <class Record>
void WFOfferListBase<Record>::reloadCellItemDataList() {
    // Without a current child, no request is sent. The refreshing indicator is cleared so the pull
    // view does not stay stuck.
    auto rel = currentRelationship();
    if (!rel || !rel->child()) {
        alert(noChildText());
        if (tableview) tableview->setPullTableIsRefreshing(false);
        return;
    }
    if (!http()) return;
    auto self = std::static_pointer_cast<WFOfferListBase<Record>>(this->shared_from_this());
    // Passing -1, -1, -1 asks for the first page without a start, end or limit.
    request(
        -1, -1, -1,
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            // A refresh replaces the whole list rather than merging it with the old items.
            self->cellItemDataList = self->decodeList(reply);
            if (self->tableview) {
                self->tableview->setPullLastRefreshDate(pavo::RunLoop::main().now());
                self->tableview->setPullTableIsRefreshing(false);
                self->tableview->reloadData();
            }
            self->hideAlert();
            // An empty result still clears the spinner and reloads the table before the empty-list
            // alert is shown.
            if (self->cellItemDataList.isEmpty()) self->alert(self->emptyText());
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (self->tableview) self->tableview->setPullTableIsRefreshing(false);
            self->alert(error.localizedDescription);
        });
}

template <class Record>
void WFOfferListBase<Record>::loadMoreCellItemDataList() {
    // With no last item there is nothing to continue from, so the load-more indicator is cleared
    // and a full refresh is run instead.
    auto last = fetchLastItemData();
    if (!last) {
        if (tableview) tableview->setPullTableIsLoadingMore(false);
        reloadCellItemDataList();
        return;
    }
    if (!http()) return;
    auto self = std::static_pointer_cast<WFOfferListBase<Record>>(this->shared_from_this());
    request(
        last->uid(), -1, 25,
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            const auto more = self->decodeList(reply);
            if (!more.isEmpty()) {
                // New items are appended in order. An empty page leaves the list unchanged and
                // shows the empty-list text.
                self->cellItemDataList << more;
                self->hideAlert();
            } else {
                self->alert(self->emptyText());
            }
            if (self->tableview) {
                self->tableview->setPullTableIsLoadingMore(false);
                self->tableview->reloadData();
            }
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (self->tableview) self->tableview->setPullTableIsLoadingMore(false);
            self->alert(error.localizedDescription);
        });
}

// The template members are defined in this file, so both record types are instantiated explicitly
// for use by other translation units.
template class WFOfferListBase<WFActivityData>;
template class WFOfferListBase<WFContractorData>;

// activities

WFActivityMainViewController::~WFActivityMainViewController() {
    // The controller detaches itself as delegate before stopping the service, so no location
    // update can reach a destroyed controller.
    if (!locManager) return;
    locManager->setDelegate(nullptr);
    locManager->stopUserLocationService();
}

void WFActivityMainViewController::loadView() {
    auto* v = page();
    auto* column = new QVBoxLayout(v);
    column->setContentsMargins(0, 0, 0, 0);
    buildTable(v);
    column->addWidget(tableview);
    setView(v);
}

void WFActivityMainViewController::viewDidLoad() {
    setTitle(QStringLiteral("亲子活动"));
    tableview->setStyleSheet(QStringLiteral("background: transparent;"));
    cellItemDataList.clear();
    // The location service comes from an optional factory. Without it, locManager stays null, no
    // location ever arrives, and the distance labels stay blank.
    if (services().makeLocationService) locManager = services().makeLocationService();
    if (locManager) {
        locManager->setDelegate(this);
        locManager->startUserLocationService();
    }
}

void WFActivityMainViewController::reloadData() {
    if (!isViewLoaded()) return;
    tableview->setPullTableIsRefreshing(true);
    refreshTable();
}

void WFActivityMainViewController::locationManagerDidUpdateLocations(const CSGeoPosition& location) {
    // Moves under 100 m are not reported (the distance filter).
    if (userLocation && userLocation->distanceTo(location) < 100) return;
    // With no stored position, any fix is accepted. Reloading the table recomputes every visible
    // distance from the new position.
    userLocation = location;
    if (tableview) tableview->reloadData();
}

void WFActivityMainViewController::request(qint64 from, qint64 to, qint64 most, WFHttpSuccess success,
                                           WFHttpFailure failure) {
    // http() is used here without a null check; both callers in the base class check http() before
    // calling request.
    http()->reqGetActivityListOfKindergarten(schoolId(), from, to, most, std::move(success), std::move(failure));
}

ui::TableViewCell* WFActivityMainViewController::tableViewCellForRowAtIndexPath(ui::TableView* tv,
                                                                               ui::IndexPath indexPath) {
    auto* cell = static_cast<WFActivityItemCell*>(dequeue(tv, QStringLiteral("WFActivityItemCell")));
    if (!cell) cell = new WFActivityItemCell;
    // at() requires the row to be within cellItemDataList, so the table's row count must match the
    // list.
    const auto& item = cellItemDataList.at(indexPath.row);
    cell->loadItemData(item);
    auto loc = item->location();
    // A distance is shown only when the item has both coordinates and the user's position is
    // known; otherwise the label is cleared.
    if (loc && loc->hasLatitude() && loc->hasLongitude() && userLocation)
        cell->labDistance->setText(
            commercial::distanceText(userLocation->distanceTo(CSGeoPosition{loc->latitude(), loc->longitude()})));
    else
        cell->labDistance->setText(QString());
    return cell;
}

void WFActivityMainViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tv, ui::IndexPath indexPath) {
    tv->deselectRowAtIndexPath(indexPath, true);
    // value() returns a null pointer for an out-of-range row, and showDetails then posts nothing.
    showDetails(cellItemDataList.value(indexPath.row));
}

void WFActivityMainViewController::showDetails(const std::shared_ptr<WFActivityData>& item) {
    if (item) pavo::NotificationCenter::defaultCenter().post(QStringLiteral("noti.open.activity"), QVariant::fromValue(item));
}

// merchants

void WFContractorMainViewController::loadView() {
    auto* v = page();
    auto* column = new QVBoxLayout(v);
    column->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QWidget(v);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(4, 4, 4, 4);
    auto add = [&](const char* outlet, const QString& title) {
        auto* b = linkButton(buttons, outlet, QRect(), title);
        connect(b, &QAbstractButton::clicked, this, [this, b] { onBtnContactorTypeClicked(b); });
        row->addWidget(b);
        return b;
    };
    btnPhoto = add("btnPhoto", QStringLiteral("摄影"));
    btnEdu = add("btnEdu", QStringLiteral("教育"));
    btnGame = add("btnGame", QStringLiteral("游乐"));
    btnShop = add("btnShop", QStringLiteral("购物"));
    btnOther = add("btnOther", QStringLiteral("其他"));
    column->addWidget(buttons);
    buildTable(v);
    column->addWidget(tableview, 1);
    setView(v);
}

void WFContractorMainViewController::viewDidLoad() {
    setTitle(QStringLiteral("合作商户"));
    tableview->setStyleSheet(QStringLiteral("background: transparent;"));
    cellItemDataList.clear();
    // Category 1, the same value the photo button sets, is the default before any button is
    // tapped.
    category = 1;
}

void WFContractorMainViewController::reloadData() {
    if (isViewLoaded()) refreshTable();
}

void WFContractorMainViewController::onBtnContactorTypeClicked(QObject* sender) {
    // Photo maps to 1, education to 2, games to 4, shopping to 8 and other to 0. A sender that
    // matches none keeps the current category but still refreshes.
    if (sender == btnPhoto) category = 1;
    else if (sender == btnGame) category = 4;
    else if (sender == btnEdu) category = 2;
    else if (sender == btnShop) category = 8;
    else if (sender == btnOther) category = 0;
    refreshTable();
}

void WFContractorMainViewController::request(qint64 from, qint64 to, qint64 most, WFHttpSuccess success,
                                             WFHttpFailure failure) {
    http()->reqGetContractorListOfKindergarten(schoolId(), category, from, to, most, std::move(success),
                                               std::move(failure));
}

ui::TableViewCell* WFContractorMainViewController::tableViewCellForRowAtIndexPath(ui::TableView* tv,
                                                                                 ui::IndexPath indexPath) {
    auto* cell = static_cast<WFContractorItemCell*>(dequeue(tv, QStringLiteral("WFContractorItemCell")));
    if (!cell) cell = new WFContractorItemCell;
    cell->loadItemData(cellItemDataList.at(indexPath.row));
    return cell;
}

void WFContractorMainViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tv, ui::IndexPath indexPath) {
    tv->deselectRowAtIndexPath(indexPath, true);
    showDetails(cellItemDataList.value(indexPath.row));
}

void WFContractorMainViewController::showDetails(const std::shared_ptr<WFContractorData>& item) {
    if (item)
        pavo::NotificationCenter::defaultCenter().post(QStringLiteral("noti.open.contractor"), QVariant::fromValue(item));
}
