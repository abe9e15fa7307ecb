// The partner-offers module ("Commercial"): the host with its segmented
// control and two child lists (activities with distances, merchants by
// category), the activity detail with enrollment, and the merchant detail.
// The lists never open a detail themselves: they post "noti.open.activity"
// / "noti.open.contractor" and the host performs the segue.
#pragma once

#include "pavo/account/CSAccountServices.h"

#include <pavo/appcore/WFOfferRecords.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/RefreshTableView.h>
#include <pavo/ui/SegmentedControl.h>
#include <pavo/ui/TableView.h>
#include <pavo/ui/ViewController.h>

#include <QHash>
#include <QLabel>
#include <QPointer>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(std::shared_ptr<WFActivityData>)
Q_DECLARE_METATYPE(std::shared_ptr<WFContractorData>)

namespace commercial {
// "距离<50m", "距离%.1fm", "距离%.1fkm".
QString distanceText(double metres);
// A "tel:" address made of the digits and "+" of a contact text; empty when
// it has no digit.
QUrl telephoneUrl(const QString& contact);
// Price parts: the discounted and full texts, "0" when empty or missing.
QString discountedText(const std::shared_ptr<WFPriceData>& price);
QString originText(const std::shared_ptr<WFPriceData>& price);
// The first logo's address, or none.
QUrl firstLogo(const std::optional<QList<std::shared_ptr<WFLogoData>>>& logos);
int logoCount(const std::optional<QList<std::shared_ptr<WFLogoData>>>& logos);
// The label's plain text (what an attributed label shows, without styles).
QString plainText(const QLabel* label);
// One run of an attributed label's text: colour, point size, optionally
// struck through; the text is escaped.
QString styledRun(const QString& text, const QColor& color, double size, bool strike = false);
}  // namespace commercial

class WFActivityMainViewController;
class WFContractorMainViewController;

class WFCommercialMainViewController : public ui::ViewController, public CSServicedScreen {
    Q_OBJECT
public:
    QPointer<ui::SegmentedControl> segType;

    std::shared_ptr<WFActivityMainViewController> activityMainViewCtrl();
    std::shared_ptr<WFContractorMainViewController> contractorMainViewCtrl();
    // The child screens made so far (none before their segment was shown).
    bool hasActivityList() const { return activity_ != nullptr; }
    bool hasContractorList() const { return contractor_ != nullptr; }

    void onSegTypeValueChanged() { reloadViews(); }
    void reloadViews();
    void onOpenActivity(const QVariant& object);
    void onOpenContractor(const QVariant& object);
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool) override { pageBegin(QStringLiteral("亲子优惠")); }
    void viewDidDisappear(bool) override { pageEnd(QStringLiteral("亲子优惠")); }

private:
    QWidget* container_ = nullptr;
    std::shared_ptr<WFActivityMainViewController> activity_;
    std::shared_ptr<WFContractorMainViewController> contractor_;
};

class WFActivityItemCell : public ui::TableViewCell {
    Q_OBJECT
public:
    WFActivityItemCell();
    QPointer<ui::ImageView> imgIcon;
    QPointer<QLabel> labTitle, labPrice, labDistance;
    void loadItemData(const std::shared_ptr<WFActivityData>& item);
};

class WFContractorItemCell : public ui::TableViewCell {
    Q_OBJECT
public:
    WFContractorItemCell();
    QPointer<ui::ImageView> imgIcon;
    QPointer<QLabel> labTitle, labPhone, labDetail;
    void loadItemData(const std::shared_ptr<WFContractorData>& item);
};

// What the two lists share: the pull table, paging by the largest uid and
// the empty-result texts.
template <class Record>
class WFOfferListBase : public ui::ViewController,
                        public CSServicedScreen,
                        protected ui::TableViewDataSource,
                        protected ui::TableViewDelegate,
                        protected ui::PullTableViewDelegate {
public:
    QPointer<ui::PullTableView> tableview;
    QList<std::shared_ptr<Record>> cellItemDataList;

    // The record with the largest uid (the first on a tie), or none.
    std::shared_ptr<Record> fetchLastItemData() const {
        std::shared_ptr<Record> best;
        for (const auto& r : cellItemDataList)
            if (r && (!best || r->uid() > best->uid())) best = r;
        return best;
    }
    void refreshTable() { reloadCellItemDataList(); }
    void loadMoreDataToTable() { loadMoreCellItemDataList(); }
    void reloadCellItemDataList();
    void loadMoreCellItemDataList();

protected:
    // One request of the list; from/to/most -1 leave the bound out.
    virtual void request(qint64 from, qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) = 0;
    virtual QString emptyText() const = 0;
    virtual QString noChildText() const = 0;
    void buildTable(QWidget* view);
    int tableViewNumberOfRowsInSection(ui::TableView*, int) override { return static_cast<int>(cellItemDataList.size()); }
    void pullTableViewDidTriggerRefresh(ui::PullTableView*) override;
    void pullTableViewDidTriggerLoadMore(ui::PullTableView*) override;
    QList<std::shared_ptr<Record>> decodeList(const QVariant& reply) const;
};

class WFActivityMainViewController : public WFOfferListBase<WFActivityData>, public CSLocationServiceDelegate {
    Q_OBJECT
public:
    std::shared_ptr<CSLocationService> locManager;
    std::optional<CSGeoPosition> userLocation;

    ~WFActivityMainViewController() override;
    void reloadData();
    void showDetails(const std::shared_ptr<WFActivityData>& item);
    // A position update; the 100-metre filter drops smaller moves.
    void locationManagerDidUpdateLocations(const CSGeoPosition& location);
    void locationServiceDidUpdateUserLocation(CSLocationService*, const CSGeoPosition& position) override {
        locationManagerDidUpdateLocations(position);
    }

    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) override { return 76; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool) override { pageBegin(title()); }
    void viewDidDisappear(bool) override { pageEnd(title()); }
    void request(qint64 from, qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) override;
    QString emptyText() const override { return QStringLiteral("没有更多活动了"); }
    QString noChildText() const override { return QStringLiteral("没有宝宝数据"); }
};

class WFContractorMainViewController : public WFOfferListBase<WFContractorData> {
    Q_OBJECT
public:
    qint64 category = 1;
    QPointer<ui::Button> btnPhoto, btnGame, btnEdu, btnShop, btnOther;

    void reloadData();
    void showDetails(const std::shared_ptr<WFContractorData>& item);
    void onBtnContactorTypeClicked(QObject* sender);

    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) override { return 83; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool) override { pageBegin(title()); }
    void viewDidDisappear(bool) override { pageEnd(title()); }
    void request(qint64 from, qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) override;
    QString emptyText() const override { return QStringLiteral("没有更多商户了"); }
    QString noChildText() const override { return emptyText(); }
};

// Calls, directions and the picture browser of both detail screens.
class WFOfferDetailActions : public CSServicedScreen {
protected:
    void openCall(const QString& contact) const;
    void openDirections(const std::shared_ptr<WFLocationData>& location) const;
    // The platform's photo browser over `from`, one photo per logo, each
    // opening from `sourceView`.
    void openPhotos(ui::ViewController* from, const std::optional<QList<std::shared_ptr<WFLogoData>>>& logos,
                    QWidget* sourceView) const;
    // Routes a finished tap on `image` to `onTap` (an event filter).
    static void addTapRecognizer(QWidget* image, QObject* owner, std::function<void()> onTap);
};

class WFActivityDetailViewController : public ui::ViewController, public WFOfferDetailActions {
    Q_OBJECT
public:
    std::shared_ptr<WFActivityData> itemData() const { return itemData_; }
    void setItemData(std::shared_ptr<WFActivityData> item);

    QPointer<ui::ImageView> imgIcon;
    QPointer<QLabel> labTitle, labPrice, labPhone, labAddress, labDetail, labMorePics;
    QPointer<ui::Button> btnJoin, btnCall, btnNavi;
    QObject* tapGes = nullptr;

    void reloadData();
    void updateJoinStatus();
    void queryJoinStatus();
    void onBtnCallClicked();
    void onBtnNaviClicked();
    void onBtnJoinClicked();
    void onTap();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool) override { pageBegin(QStringLiteral("亲子优惠活动详情")); }
    void viewDidDisappear(bool) override { pageEnd(QStringLiteral("亲子优惠活动详情")); }

private:
    std::shared_ptr<WFActivityData> itemData_;
};

class WFContractorDetailViewController : public ui::ViewController,
                                         public WFOfferDetailActions,
                                         private ui::TableViewDataSource,
                                         private ui::TableViewDelegate {
    Q_OBJECT
public:
    std::shared_ptr<WFContractorData> itemData() const { return itemData_; }
    void setItemData(std::shared_ptr<WFContractorData> item);
    QList<std::shared_ptr<WFActivityData>> cellItemDataList;

    QPointer<ui::TableView> tableInfo;
    QPointer<ui::ImageView> imgIcon;
    QPointer<QLabel> labTitle, labMorePics;
    QObject* tapGes = nullptr;

    void reloadData();
    void reloadCellItemDataList();
    void openCall() const { WFOfferDetailActions::openCall(itemData_ ? itemData_->contact() : QString()); }
    void openMap() const { openDirections(itemData_ ? itemData_->location() : nullptr); }
    void onTap();
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;
    // The subview of a cell with that tag (100, 101, 102).
    static QWidget* viewWithTag(QWidget* cell, int tag);

    int numberOfSectionsInTableView(ui::TableView*) override { return 3; }
    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool) override { pageBegin(QStringLiteral("亲子优惠商户详情")); }
    void viewDidDisappear(bool) override { pageEnd(QStringLiteral("亲子优惠商户详情")); }

private:
    ui::TableViewCell* makeCell(ui::IndexPath indexPath);
    void configCell(ui::TableViewCell* cell, ui::IndexPath indexPath);
    std::shared_ptr<WFContractorData> itemData_;
    // Fitted heights per row, forgotten when the table reloads.
    QHash<QPair<int, int>, int> heightCache_;
};

