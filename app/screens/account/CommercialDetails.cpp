/*
 * Shows the detail screens of an activity and of a merchant, and the actions both share: phone
 * calls, map directions, and a photo browser opened by tapping the header image. Each controller
 * keeps a shared item and fills fixed-frame widgets from it in reloadData, which waits until the
 * view exists. The activity screen asks the server whether the user has already enrolled and can
 * post an enrollment; its join button stays enabled only while the item is not joined. The
 * merchant screen fetches that merchant's activities into a table of contact rows, activity rows
 * and a detail row, and caches each measured row height until the next reload.
 */
#include "pavo/account/CommercialScreens.h"
#include "FormParts.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/Log.h>

#include <pavo/ui/NavigationController.h>
#include <pavo/ui/PhotoBrowser.h>
#include <pavo/ui/Theme.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QScrollArea>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>

using namespace account_form;

namespace {

using commercial::styledRun;

// Finished taps on a widget, as a tap recogniser reports them.
class TapFilter : public QObject {
public:
    // The filter is parented to owner, so Qt deletes it with the owner rather than with the widget
    // it watches.
    TapFilter(QObject* owner, std::function<void()> onTap) : QObject(owner), onTap_(std::move(onTap)) {}

protected:
    // Any mouse release on the watched widget counts as a tap and is consumed by returning true,
    // so the widget never sees it. Every other event passes through, and so does a release when no
    // callback was given.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && onTap_) {
            onTap_();
            return true;
        }
        return false;
    }

private:
    // Run once per release.
    std::function<void()> onTap_;
};

}  // namespace

// ------------------------------------------------------------------ shared actions

void WFOfferDetailActions::openCall(const QString& contact) const {
    // Only the digits and "+" of the service's text go into the address.
    const QUrl tel = commercial::telephoneUrl(contact);
    // An empty contact raises no alert even when nothing handles the address.
    if (!openURL(tel) && !contact.isEmpty()) alert(QStringLiteral("拨打电话失败"));
}

void WFOfferDetailActions::openDirections(const std::shared_ptr<WFLocationData>& location) const {
    // Without a location there are no coordinates to send, so the user is told and nothing opens.
    if (!location) {
        alert(QStringLiteral("商户位置未提供，导航失败"));
        return;
    }
    // Driving directions from the current position to the place, standard
    // map, traffic shown: the desktop's map handler gets a geo: address.
    QUrl geo(QStringLiteral("geo:%1,%2").arg(location->latitude(), 0, 'f', 6).arg(location->longitude(), 0, 'f', 6));
    QUrlQuery q;
    // The q item repeats the point and puts the place's address in parentheses after it.
    q.addQueryItem(QStringLiteral("q"), QStringLiteral("%1,%2(%3)")
                                            .arg(location->latitude(), 0, 'f', 6)
                                            .arg(location->longitude(), 0, 'f', 6)
                                            .arg(location->address()));
    q.addQueryItem(QStringLiteral("mode"), QStringLiteral("driving"));
    q.addQueryItem(QStringLiteral("maptype"), QStringLiteral("0"));
    q.addQueryItem(QStringLiteral("traffic"), QStringLiteral("1"));
    geo.setQuery(q);
    // A missing map handler is only logged; unlike a failed call, the user sees no alert.
    if (!openURL(geo)) pavo::Log::info(QStringLiteral("maps"), QStringLiteral("no map handler for %1").arg(geo.toString()));
}

void WFOfferDetailActions::openPhotos(ui::ViewController* from,
                                      const std::optional<QList<std::shared_ptr<WFLogoData>>>& logos,
                                      QWidget* sourceView) const {
    // Nothing opens without a presenting controller or when logoCount reports no logos.
    if (!from || commercial::logoCount(logos) == 0) return;
    QList<ui::BrowserPhoto> photos;
    // A null logo entry still takes a slot, with an empty address, so photo positions match the
    // logo list; every photo carries the tapped sourceView.
    for (const auto& logo : *logos) photos << ui::BrowserPhoto{QImage(), QUrl(logo ? logo->url() : QString()), sourceView};
    // The browser opens at the first photo.
    auto* browser = new ui::PhotoBrowser(photos, 0);
    browser->show(from->view());
}

void WFOfferDetailActions::addTapRecognizer(QWidget* image, QObject* owner, std::function<void()> onTap) {
    // Clearing WA_TransparentForMouseEvents lets the image receive the releases that the filter
    // watches.
    image->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    image->installEventFilter(new TapFilter(owner, std::move(onTap)));
}

// ------------------------------------------------------------------ activity detail

void WFActivityDetailViewController::loadView() {
    // Frames are absolute positions on a 375-point-wide page. The title, price, phone, address and
    // detail rows sit between the 200-point header image and the join button.
    auto* v = page();
    imgIcon = image(v, "imgIcon", QRect(0, 0, 375, 200));
    labMorePics = label(v, "labMorePics", QRect(290, 170, 80, 24), 13);
    labTitle = label(v, "labTitle", QRect(15, 210, 345, 26), 17);
    labPrice = label(v, "labPrice", QRect(15, 240, 345, 28), 14);
    labPhone = label(v, "labPhone", QRect(15, 276, 250, 24), 14);
    btnCall = linkButton(v, "btnCall", QRect(270, 272, 90, 30), QStringLiteral("电话咨询"));
    labAddress = label(v, "labAddress", QRect(15, 306, 250, 40), 14);
    btnNavi = linkButton(v, "btnNavi", QRect(270, 308, 90, 30), QStringLiteral("查看位置"));
    labDetail = label(v, "labDetail", QRect(15, 352, 345, 180), 14);
    btnJoin = button(v, "btnJoin", QRect(15, 560, 345, 44), QStringLiteral("我要报名"));
    // Only the enabled look is set here; viewDidLoad adds the gray image for the disabled state.
    btnJoin->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, kCaps10);
    connect(btnCall, &QAbstractButton::clicked, this, [this] { onBtnCallClicked(); });
    connect(btnNavi, &QAbstractButton::clicked, this, [this] { onBtnNaviClicked(); });
    connect(btnJoin, &QAbstractButton::clicked, this, [this] { onBtnJoinClicked(); });
    setView(v);
}

void WFActivityDetailViewController::viewDidLoad() {
    setTitle(QStringLiteral("活动详情"));
    // A tap on the header opens the photo browser; tapGes keeps the image widget that carries the
    // filter.
    addTapRecognizer(imgIcon, this, [this] { onTap(); });
    tapGes = imgIcon;
    // Stays empty until reloadData finds at least one logo.
    labMorePics->setText(QString());
    btnJoin->setBackgroundImageNamed(QStringLiteral("v2-btn_gray.png"), ui::Button::Disabled, kCaps10);
    // The server is asked only when the local item is not already joined; its reply can only
    // switch joined on.
    reloadData();
    if (itemData_ && !itemData_->joined()) queryJoinStatus();
}

void WFActivityDetailViewController::setItemData(std::shared_ptr<WFActivityData> item) {
    itemData_ = std::move(item);
    // The widgets do not exist before the view loads, so filling waits for viewDidLoad, which
    // calls reloadData itself.
    if (isViewLoaded()) reloadData();
}

void WFActivityDetailViewController::reloadData() {
    if (!itemData_) return;
    imgIcon->setImageWithURL(commercial::firstLogo(itemData_->logos()),
                             ui::ImageResources::named(QStringLiteral("v2-logo2.png")));
    labTitle->setText(itemData_->title());
    labPhone->setText(itemData_->contact());
    labAddress->setText(itemData_->address());
    labDetail->setText(itemData_->detail());
    // Rich text is needed because the price is built from styled runs.
    labPrice->setTextFormat(Qt::RichText);
    // E.g. a discounted text of 88 shows ¥88 in red at size 20, then a non-breaking space, then
    // the origin text in gray at size 14 with styledRun's last flag set.
    labPrice->setText(styledRun(QStringLiteral("¥%1").arg(commercial::discountedText(itemData_->price())), Qt::red, 20) +
                      QStringLiteral("&nbsp;") +
                      styledRun(commercial::originText(itemData_->price()), QColor(153, 153, 153), 14, true));
    const int logos = commercial::logoCount(itemData_->logos());
    // E.g. three logos show 3张 >>; with no logos the label stays empty.
    labMorePics->setText(logos > 0 ? QStringLiteral("%1张 >>").arg(logos) : QString());
    updateJoinStatus();
}

void WFActivityDetailViewController::updateJoinStatus() {
    // The button is disabled both when there is no item and when enrollment is done, so the gray
    // disabled image shows in either case.
    btnJoin->setEnabled(itemData_ && !itemData_->joined());
}

// Without an item an empty contact is passed, so a failure raises no alert.
void WFActivityDetailViewController::onBtnCallClicked() { openCall(itemData_ ? itemData_->contact() : QString()); }

// A null location leads to the missing-location alert in openDirections.
void WFActivityDetailViewController::onBtnNaviClicked() { openDirections(itemData_ ? itemData_->location() : nullptr); }

void WFActivityDetailViewController::onTap() {
    if (itemData_) openPhotos(this, itemData_->logos(), imgIcon);
}

void WFActivityDetailViewController::onBtnJoinClicked() {
    if (!itemData_) return;
    waitingAlert(QStringLiteral("报名中，请稍候..."));
    WFHttpClient* client = http();
    if (!client) return;
    // The callbacks hold a shared pointer, which keeps this controller alive until the reply
    // arrives even if the screen has been left.
    auto self = std::static_pointer_cast<WFActivityDetailViewController>(shared_from_this());
    client->reqPostEnrollmentOfKindergarten(
        schoolId(), *itemData_,
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            // A reply that carries a refusal code is no enrollment.
            if (!CSPavoInterpreter::decodeReplyStatus(reply)->succeeded()) {
                self->alert(QStringLiteral("报名失败"));
                return;
            }
            // Marking the item joined keeps the button disabled across later reloads.
            self->itemData_->setJoined(true);
            self->alert(QStringLiteral("报名成功"));
            self->updateJoinStatus();
        },
        [self](const WFRequestOperationPtr& op, const WFHttpError& error) {
            // If the failed response carries a non-blank JSON body, the plain enrollment-failed
            // message is shown; otherwise the transport error's own description is shown.
            QJsonParseError err{};
            const QByteArray body = op ? op->responseData() : QByteArray();
            QJsonDocument::fromJson(body, &err);
            const bool json = !body.trimmed().isEmpty() && err.error == QJsonParseError::NoError;
            self->alert(json ? QStringLiteral("报名失败") : error.localizedDescription);
        });
}

void WFActivityDetailViewController::queryJoinStatus() {
    WFHttpClient* client = http();
    // With no client or item nothing is asked, and the button keeps the state reloadData gave it.
    if (!client || !itemData_) return;
    auto self = std::static_pointer_cast<WFActivityDetailViewController>(shared_from_this());
    client->reqGetEnrollmentOfKindergarten(
        schoolId(), *itemData_,
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            // A reply that does not decode as success changes nothing, and the error handler below
            // ignores failures, so the button stays as it was.
            if (!CSPavoInterpreter::decodeReplyStatus(reply)->succeeded()) return;
            self->itemData_->setJoined(true);
            self->updateJoinStatus();
        },
        [](const WFRequestOperationPtr&, const WFHttpError&) {});
}

// ------------------------------------------------------------------ merchant detail

void WFContractorDetailViewController::loadView() {
    auto* v = page();
    // The header is a fixed 230-point strip whose children use absolute frames; the table below
    // takes all remaining height through stretch factor 1.
    auto* column = new QVBoxLayout(v);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QWidget(v);
    head->setFixedHeight(230);
    imgIcon = image(head, "imgIcon", QRect(0, 0, 375, 200));
    labMorePics = label(head, "labMorePics", QRect(290, 170, 80, 24), 13);
    labTitle = label(head, "labTitle", QRect(15, 203, 345, 26), 17);
    column->addWidget(head);
    tableInfo = new ui::TableView(v);
    tableInfo->setObjectName(QStringLiteral("tableInfo"));
    column->addWidget(tableInfo, 1);
    setView(v);
}

void WFContractorDetailViewController::viewDidLoad() {
    setTitle(QStringLiteral("商户详情"));
    addTapRecognizer(imgIcon, this, [this] { onTap(); });
    tapGes = imgIcon;
    labMorePics->setText(QString());
    // This controller answers the table's data source and delegate calls.
    tableInfo->setDataSource(this);
    tableInfo->setDelegate(this);
    // The activity list starts empty, so section 1 has no rows until the request in
    // reloadCellItemDataList answers.
    cellItemDataList.clear();
    reloadData();
    reloadCellItemDataList();
}

void WFContractorDetailViewController::setItemData(std::shared_ptr<WFContractorData> item) {
    itemData_ = std::move(item);
    if (isViewLoaded()) reloadData();
}

void WFContractorDetailViewController::reloadData() {
    if (itemData_) {
        imgIcon->setImageWithURL(commercial::firstLogo(itemData_->logos()),
                                 ui::ImageResources::named(QStringLiteral("v2-logo2.png")));
        labTitle->setText(itemData_->title());
        const int logos = commercial::logoCount(itemData_->logos());
        labMorePics->setText(logos > 0 ? QStringLiteral("%1张 >>").arg(logos) : QString());
    }
    // Heights measured for the old data are dropped before the table asks again, and this happens
    // even when there is no item.
    heightCache_.clear();
    tableInfo->reloadData();
}

void WFContractorDetailViewController::reloadCellItemDataList() {
    WFHttpClient* client = http();
    if (!client || !itemData_) return;
    auto self = std::static_pointer_cast<WFContractorDetailViewController>(shared_from_this());
    client->reqGetActivityListOfKindergarten(
        schoolId(), itemData_->uid(), -1, -1, -1,
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            // The reply replaces the whole list; entries from which WFActivityData builds nothing
            // are skipped, so there can be fewer rows than reply items.
            self->cellItemDataList.clear();
            for (const QVariant& item : reply.toList())
                if (auto a = WFActivityData::instanceWithDictionary(item)) self->cellItemDataList << a;
            self->heightCache_.clear();
            self->tableInfo->reloadData();
        },
        [self](const WFRequestOperationPtr&, const WFHttpError&) {
            self->heightCache_.clear();
            self->tableInfo->reloadData();
        });
}

void WFContractorDetailViewController::onTap() {
    if (itemData_) openPhotos(this, itemData_->logos(), imgIcon);
}

void WFContractorDetailViewController::prepareForSegue(ui::Segue& segue, const ui::Sender& sender) {
    // Only the activity-detail segue is handled. If the sender does not hold a
    // shared_ptr<WFActivityData>, any_cast yields null and the destination receives no item.
    if (segue.identifier() != QLatin1String("segue.activity.detail")) return;
    auto next = segue.destination<WFActivityDetailViewController>();
    if (auto* item = std::any_cast<std::shared_ptr<WFActivityData>>(&sender); next && item) next->setItemData(*item);
}

// Searches every descendant, not only direct children, and returns the first widget whose tag
// property matches. The tags used here start at 100, so untagged widgets, which read as 0, never
// match.
QWidget* WFContractorDetailViewController::viewWithTag(QWidget* cell, int tag) {
    if (!cell) return nullptr;
    for (QWidget* w : cell->findChildren<QWidget*>())
        if (w->property("tag").toInt() == tag) return w;
    return nullptr;
}

// Section 0 has the phone and address rows, section 1 one row per fetched activity, and any other
// section a single detail row.
int WFContractorDetailViewController::tableViewNumberOfRowsInSection(ui::TableView*, int section) {
    switch (section) {
    case 0: return 2;
    case 1: return static_cast<int>(cellItemDataList.size());
    default: return 1;
    }
}

// Builds the widgets for one section's kind of cell. The reuse ids are indexed by section and must
// match those in tableViewCellForRowAtIndexPath, so that a dequeued cell carries the tags
// configCell looks up.
ui::TableViewCell* WFContractorDetailViewController::makeCell(ui::IndexPath indexPath) {
    static const char* ids[] = {"WFContractorDetailCell1", "WFContractorDetailCell2", "WFContractorDetailCell3"};
    auto* cell = new ui::TableViewCell(QString::fromLatin1(ids[indexPath.section]));
    auto tagged = [cell](QWidget* w, int tag) {
        w->setProperty("tag", tag);
        return w;
    };
    switch (indexPath.section) {
    case 0: {
        // The text takes the spare width, and the action label keeps a fixed 80 points on the
        // right.
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(15, 10, 15, 10);
        auto* text = label(cell, "text", QRect(), 14);
        text->setMinimumWidth(10);
        row->addWidget(tagged(text, 100), 1);
        auto* action = label(cell, "action", QRect(), 14);
        action->setFixedWidth(80);
        action->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(tagged(action, 101));
        break;
    }
    case 1: {
        // Activity cells use absolute frames within a 64-point row, which matches the fixed height
        // returned for section 1.
        tagged(image(cell, "logo", QRect(15, 7, 50, 50)), 100);
        tagged(label(cell, "title", QRect(75, 6, 285, 22), 15), 101);
        tagged(label(cell, "price", QRect(75, 32, 285, 24), 13), 102);
        break;
    }
    default: {
        // The detail text sits in a layout so that its wrapped height can be measured for the row
        // height.
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(15, 10, 15, 10);
        auto* text = label(cell, "detail", QRect(), 14);
        text->setMinimumWidth(10);
        column->addWidget(tagged(text, 100));
        break;
    }
    }
    return cell;
}

void WFContractorDetailViewController::configCell(ui::TableViewCell* cell, ui::IndexPath indexPath) {
    if (indexPath.section == 0) {
        auto* text = static_cast<QLabel*>(viewWithTag(cell, 100));
        auto* action = static_cast<QLabel*>(viewWithTag(cell, 101));
        // Row 0 shows the contact and row 1 the address. Without an item the text is empty, but
        // the action words still show.
        text->setText(itemData_ ? (indexPath.row == 0 ? itemData_->contact() : itemData_->address()) : QString());
        action->setText(indexPath.row == 0 ? QStringLiteral("电话咨询") : QStringLiteral("查看位置"));
    } else if (indexPath.section == 1) {
        const auto& item = cellItemDataList.at(indexPath.row);
        static_cast<ui::ImageView*>(viewWithTag(cell, 100))
            ->setImageWithURL(commercial::firstLogo(item->logos()), ui::ImageResources::named(QStringLiteral("v2-logo2.png")));
        static_cast<QLabel*>(viewWithTag(cell, 101))->setText(item->title());
        // The text is split at its first space: the fixed prefix before it is red at size 13, and
        // the rest, e.g. " 88元 " for a discounted text of 88, is blue at size 14, followed by the
        // gray origin price.
        const QString first = QStringLiteral("Tallyhome用户专享 %1元 ").arg(commercial::discountedText(item->price()));
        const int space = first.indexOf(QLatin1Char(' '));
        auto* price = static_cast<QLabel*>(viewWithTag(cell, 102));
        price->setTextFormat(Qt::RichText);
        price->setText(styledRun(first.left(space), Qt::red, 13) + styledRun(first.mid(space), QColor(0, 164, 217), 14) +
                       styledRun(QStringLiteral("原价%1元").arg(commercial::originText(item->price())), QColor(153, 153, 153),
                           13, true));
    } else {
        static_cast<QLabel*>(viewWithTag(cell, 100))->setText(itemData_ ? itemData_->detail() : QString());
    }
}

ui::TableViewCell* WFContractorDetailViewController::tableViewCellForRowAtIndexPath(ui::TableView* tv,
                                                                                   ui::IndexPath indexPath) {
    static const char* ids[] = {"WFContractorDetailCell1", "WFContractorDetailCell2", "WFContractorDetailCell3"};
    // A reused cell from the same section already has its tagged widgets, so only configCell runs
    // on it.
    ui::TableViewCell* cell = tv->dequeueReusableCellWithIdentifier(QString::fromLatin1(ids[indexPath.section]));
    if (!cell) cell = makeCell(indexPath);
    configCell(cell, indexPath);
    return cell;
}

double WFContractorDetailViewController::tableViewHeightForRowAtIndexPath(ui::TableView* tv, ui::IndexPath indexPath) {
    // Activity rows have a fixed height. Other rows are measured once per section and row and
    // cached until reloadData or a list reply clears the cache.
    if (indexPath.section == 1) return 64;
    const auto key = qMakePair(indexPath.section, indexPath.row);
    auto it = heightCache_.find(key);
    if (it == heightCache_.end()) {
        // Lay out a cell filled as for display at the table's width.
        std::unique_ptr<ui::TableViewCell> cell(makeCell(indexPath));
        configCell(cell.get(), indexPath);
        // Falls back to 375 while the viewport has no width yet, as before the table's first
        // layout.
        const int width = tv && tv->viewport()->width() > 0 ? tv->viewport()->width() : 375;
        // A cell with a layout reports the height its wrapped text needs at that width; any other
        // cell uses its size hint.
        const int fitted = cell->layout() ? cell->layout()->totalHeightForWidth(width) : cell->sizeHint().height();
        it = heightCache_.insert(key, fitted);
    }
    // Rows are never shorter than 44 in section 0 or 64 in the detail section, e.g. a measured 30
    // becomes 44 for a contact row.
    return std::max(indexPath.section == 0 ? 44 : 64, *it);
}

void WFContractorDetailViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tv, ui::IndexPath indexPath) {
    tv->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section == 1) {
        // QList::value gives a null pointer for an out-of-range row, which prepareForSegue then
        // passes on as no item.
        performSegueWithIdentifier(QStringLiteral("segue.activity.detail"), cellItemDataList.value(indexPath.row));
    } else if (indexPath.section == 0) {
        // Row 0 starts a call and row 1 opens the map; selecting the detail row only deselects it.
        if (indexPath.row == 0) openCall();
        else openMap();
    }
}
