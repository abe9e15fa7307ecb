// The partner-offers host, lists and details against the simulated
// kindergarten service.
#include "AccountPeerFixture.h"

#include <pavo/foundation/NotificationCenter.h>

#include <pavo/ui/PhotoBrowser.h>

namespace {

using accounttest::AccountPeerTest;
namespace kg = peers::kindergarten;

// Builds the screens under test on the fixture's navigation stack. host() pushes the Commercial
// storyboard's initial screen and returns null if that screen is not a
// WFCommercialMainViewController. detail() gives a new activity detail screen the fixture's
// services and the item before pushing it.
class CommercialTest : public AccountPeerTest {
protected:
    std::shared_ptr<WFCommercialMainViewController> host() {
        auto screen = ui::Storyboard::storyboardWithName("Commercial")->instantiateInitialViewController();
        auto h = std::dynamic_pointer_cast<WFCommercialMainViewController>(screen);
        nav()->pushViewController(screen, false);
        return h;
    }
    std::shared_ptr<WFActivityData> activity(const QVariantMap& fields) {
        return WFActivityData::instanceWithDictionary(fields);
    }
    std::shared_ptr<WFActivityDetailViewController> detail(std::shared_ptr<WFActivityData> item) {
        auto d = std::make_shared<WFActivityDetailViewController>();
        d->setServices(services());
        d->setItemData(std::move(item));
        nav()->pushViewController(d, false);
        return d;
    }
};

// Below 50 m the text is <50m. From 50 m to under 1000 m it is metres with one decimal. From 1000
// m up it is kilometres with one decimal, so 12345 m gives 12.3km.
TEST(OfferTexts, DistanceFormats) {
    struct Case {
        double metres;
        const char* text;
    } cases[] = {{0, "距离<50m"},        {49.9, "距离<50m"},      {50, "距离50.0m"},
                 {999.9, "距离999.9m"}, {1000, "距离1.0km"},    {12345, "距离12.3km"}};
    for (const Case& c : cases) EXPECT_EQ(commercial::distanceText(c.metres), QString::fromUtf8(c.text)) << c.metres;
}

// Dashes and spaces are dropped and a leading plus is kept. Text with no usable leading digits
// gives an empty URL. Nothing after a semicolon is kept, so the last input dials only 1.
TEST(OfferTexts, TelephoneAddressesHoldOnlyDigitsAndPlus) {
    EXPECT_EQ(commercial::telephoneUrl("021-5555 1201"), QUrl("tel:02155551201"));
    EXPECT_EQ(commercial::telephoneUrl("+86 21 5555"), QUrl("tel:+86215555"));
    EXPECT_EQ(commercial::telephoneUrl("x@evil/..;"), QUrl());
    EXPECT_EQ(commercial::telephoneUrl("1;javascript:alert()"), QUrl("tel:1"));
}

// The host creates only the list for the chosen segment: at first only the activity list exists.
// Tapping segment 1 creates the merchant list, whose request asks for category 1. Selecting the
// first row of either list pushes a detail screen holding that same record.
TEST_F(CommercialTest, HostMakesOnlyTheChosenListAndOpensDetailsOnNotice) {
    auto h = host();
    ASSERT_TRUE(h);
    h->view();
    EXPECT_TRUE(h->hasActivityList());
    EXPECT_FALSE(h->hasContractorList());
    auto list = h->activityMainViewCtrl();
    ASSERT_TRUE(waitFor([&] { return !list->cellItemDataList.isEmpty(); }));
    // Loading the first page must not leave the pull-to-refresh indicator running.
    EXPECT_FALSE(list->tableview->pullTableIsRefreshing());
    EXPECT_EQ(list->parentViewController(), h.get());

    h->segType->tapSegment(1);
    EXPECT_TRUE(h->hasContractorList());
    auto merchants = h->contractorMainViewCtrl();
    ASSERT_TRUE(waitFor([&] { return !merchants->cellItemDataList.isEmpty(); }));
    EXPECT_EQ(requestsTo("/contractor", "GET").back().queryValue("category").value_or(""), "1");

    merchants->tableview->selectRowAtIndexPath({0, 0});
    auto shown = top<WFContractorDetailViewController>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->itemData(), merchants->cellItemDataList.first());
    nav()->popViewControllerAnimated(false);

    list->tableview->selectRowAtIndexPath({0, 0});
    auto act = top<WFActivityDetailViewController>();
    ASSERT_TRUE(act);
    EXPECT_EQ(act->itemData(), list->cellItemDataList.first());
}

// A refresh sends no paging parameters. Loading more sends from equal to the largest uid in the
// list, wherever that item sits, together with most=25 and no to.
TEST_F(CommercialTest, PagingSendsTheLargestUid) {
    auto h = host();
    h->view();
    auto list = h->activityMainViewCtrl();
    ASSERT_TRUE(waitFor([&] { return !list->cellItemDataList.isEmpty(); }));
    const auto refresh = requestsTo("/activity", "GET").back();
    EXPECT_FALSE(refresh.queryValue("from"));
    EXPECT_FALSE(refresh.queryValue("to"));
    EXPECT_FALSE(refresh.queryValue("most"));
    // Put the largest uid in the middle: the list is not ordered by uid.
    qint64 largest = 0;
    for (const auto& a : list->cellItemDataList) largest = std::max(largest, a->uid());
    std::reverse(list->cellItemDataList.begin(), list->cellItemDataList.end());
    list->cellItemDataList.move(0, list->cellItemDataList.size() / 2);
    // fetchLastItemData must pick the item with the largest uid, not the last row.
    EXPECT_EQ(list->fetchLastItemData()->uid(), largest);

    // Clearing the log makes the single logged request the load-more one.
    peer->clearLog();
    ASSERT_TRUE(list->tableview->triggerLoadMore());
    ASSERT_TRUE(waitFor([&] { return !list->tableview->pullTableIsLoadingMore(); }));
    const auto more = requestsTo("/activity", "GET");
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].queryValue("from").value_or(""), std::to_string(largest));
    EXPECT_EQ(more[0].queryValue("most").value_or(""), "25");
    EXPECT_FALSE(more[0].queryValue("to"));
}

// With no items there is no uid to page from, so load-more sends a plain refresh without from.
TEST_F(CommercialTest, LoadMoreOnAnEmptyListRefreshesInstead) {
    auto list = push<WFActivityMainViewController>("Commercial");
    list->cellItemDataList.clear();
    list->loadMoreDataToTable();
    ASSERT_TRUE(waitFor([&] { return !list->cellItemDataList.isEmpty(); }));
    const auto sent = requestsTo("/activity", "GET");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].queryValue("from"));
}

// Each category button sends its own code in the next request: photo 1, education 2, games 4, shop
// 8, and other 0.
TEST_F(CommercialTest, MerchantCategoriesAndOtherSendsZero) {
    auto list = push<WFContractorMainViewController>("Commercial");
    struct Case {
        ui::Button* button;
        const char* category;
    } cases[] = {{list->btnPhoto, "1"}, {list->btnEdu, "2"}, {list->btnGame, "4"}, {list->btnShop, "8"}, {list->btnOther, "0"}};
    for (const Case& c : cases) {
        peer->clearLog();
        c.button->click();
        ASSERT_TRUE(waitFor([&] { return !requestsTo("/contractor", "GET").empty(); }));
        EXPECT_EQ(requestsTo("/contractor", "GET").front().queryValue("category").value_or("none"), c.category);
    }
    // A sender that is none of the buttons keeps the category.
    list->onBtnContactorTypeClicked(list->tableview);
    // The last button clicked was other, so the category is 0 before this call and must still be 0
    // after it.
    EXPECT_EQ(list->category, 0);
}

// Every GET answers with an empty JSON array, so each list shows its no-more text. After the
// current child is removed, refreshing activities shows the no-child text and merchants keep their
// no-more text, and no /api/v4 request is sent.
TEST_F(CommercialTest, EmptyListsAndMissingChildGiveTheirTexts) {
    peer->setFault(kg::Host::Service, "GET", "/api/v4/kindergarten/*", kg::Fault{200, "[]", "application/json"});
    auto activities = push<WFActivityMainViewController>("Commercial");
    activities->reloadData();
    EXPECT_EQ(settledText(), "没有更多活动了");
    auto merchants = push<WFContractorMainViewController>("Commercial");
    merchants->reloadData();
    EXPECT_EQ(settledText(QStringLiteral("没有更多活动了")), "没有更多商户了");

    engine()->currentRelationship()->setChild(nullptr);
    peer->clearLog();
    activities->refreshTable();
    EXPECT_EQ(shown(), "没有宝宝数据");
    merchants->refreshTable();
    EXPECT_EQ(shown(), "没有更多商户了");
    EXPECT_TRUE(requestsTo("/api/v4").empty());
}

// The cell's distance stays empty until a position arrives. At the item's own location it reads
// <50m. A move of 0.01 degrees of latitude updates it to 1.1km.
TEST_F(CommercialTest, DistancesFollowThePositionWithAHundredMetreFilter) {
    auto list = push<WFActivityMainViewController>("Commercial");
    list->reloadData();
    ASSERT_TRUE(waitFor([&] { return !list->cellItemDataList.isEmpty(); }));
    auto* cell = static_cast<WFActivityItemCell*>(list->tableview->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->labDistance->text(), "");  // no fix yet
    auto loc = list->cellItemDataList.first()->location();
    ASSERT_TRUE(loc);
    position->move({loc->latitude(), loc->longitude()});
    cell = static_cast<WFActivityItemCell*>(list->tableview->cellForRowAtIndexPath({0, 0}));
    EXPECT_EQ(cell->labDistance->text(), "距离<50m");
    // 0.0005 degrees of latitude is about 55 m: under the filter, ignored.
    position->move({loc->latitude() + 0.0005, loc->longitude()});
    // The stored latitude is still the first one, so the small move was dropped.
    EXPECT_EQ(list->userLocation->latitude, loc->latitude());
    position->move({loc->latitude() + 0.01, loc->longitude()});
    cell = static_cast<WFActivityItemCell*>(list->tableview->cellForRowAtIndexPath({0, 0}));
    EXPECT_EQ(cell->labDistance->text(), "距离1.1km");
    // The list stops the position source when it goes.
    nav()->popViewControllerAnimated(false);
    // The weak pointer lets the test wait up to 3000 ms for the list to be destroyed, after which
    // the position source must no longer be running.
    std::weak_ptr<WFActivityMainViewController> gone = list;
    list.reset();
    EXPECT_TRUE(waitFor([&] { return gone.expired(); }, 3000));
    EXPECT_FALSE(position->running);
}

// An item with only an origin price shows 0 before the struck-through origin price. Without a
// location, the cell reads 距离0km rather than staying empty. The detail screen shows 0 for both
// missing prices, keeps the title string unchanged and leaves the picture count empty when there
// are no logos.
TEST_F(CommercialTest, PriceTextsFallBackToZero) {
    WFActivityItemCell cell;
    cell.loadItemData(activity({{"id", 1}, {"title", "t"}, {"price", QVariantMap{{"origin", "1280"}}}}));
    EXPECT_EQ(commercial::plainText(cell.labPrice), "Tallyhome用户专享:￥0 1280");
    EXPECT_TRUE(cell.labPrice->text().contains("line-through"));
    EXPECT_EQ(cell.labDistance->text(), "距离0km");

    auto d = detail(activity({{"id", 1}, {"title", "<b>t</b>"}}));
    d->view();
    EXPECT_EQ(commercial::plainText(d->labPrice), "¥0 0");
    EXPECT_EQ(d->labTitle->text(), "<b>t</b>");
    EXPECT_EQ(d->labMorePics->text(), "");
}

// A record already marked joined skips the enrollment query and shows a disabled join button with
// the gray background.
TEST_F(CommercialTest, JoinedActivitySendsNoQueryAndShowsTheGreyDisabledButton) {
    auto item = activity({{"id", 4101}, {"agent_id", 60}, {"title", "写真"}});
    item->setJoined(true);
    auto d = detail(item);
    d->view();
    flush();
    EXPECT_TRUE(requestsTo("/enrollment").empty());
    EXPECT_FALSE(d->btnJoin->isEnabled());
    EXPECT_EQ(d->btnJoin->backgroundImageName(ui::Button::Disabled), "v2-btn_gray.png");
}

// Two logos give the count text 2张 >>. Joining posts to the activity's enrollment path with the
// current parent's id in the JSON body, then marks the record joined and disables the button.
TEST_F(CommercialTest, EnrollmentQueryThenEnroll) {
    auto item = activity({{"id", 4102}, {"agent_id", 60}, {"title", "科学课"},
                          {"logos", QVariantList{QVariantMap{{"url", "https://x.example/1.jpg"}},
                                                 QVariantMap{{"url", "https://x.example/2.jpg"}}}}});
    auto d = detail(item);
    d->view();
    EXPECT_EQ(d->labMorePics->text(), "2张 >>");
    ASSERT_TRUE(waitFor([&] { return requestsTo("/enrollment", "GET").size() == 1u; }));
    flush();
    EXPECT_FALSE(item->joined());  // 404: not enrolled, nothing shown
    EXPECT_TRUE(d->btnJoin->isEnabled());

    d->btnJoin->click();
    EXPECT_EQ(settledText(QStringLiteral("报名中，请稍候...")), "报名成功");
    EXPECT_TRUE(item->joined());
    EXPECT_FALSE(d->btnJoin->isEnabled());
    const auto posted = requestsTo("/activity/4102/enrollment", "POST");
    ASSERT_EQ(posted.size(), 1u);
    const QVariantMap body = QJsonDocument::fromJson(QByteArray::fromStdString(posted[0].body)).toVariant().toMap();
    EXPECT_EQ(body.value("parent_id").toString(), engine()->currentRelationship()->parent()->parentId());

    // Opened again from the list's record: already joined, so no query.
    peer->clearLog();
    auto again = detail(item);
    again->view();
    flush();
    EXPECT_TRUE(requestsTo("/enrollment").empty());
}

// Each case installs a fault for every method: a 200 carrying error_code, a 409, and a 502 with no
// body. The first two show the refusal text, while the 502 shows the transport error's text. In
// every case the record stays not joined and the button stays enabled. Popping the screen and
// hiding the HUD resets things for the next case.
TEST_F(CommercialTest, EnrollmentRefusalsAreNotJoined) {
    struct Case {
        int status;
        const char* body;
        const char* type;
        bool serviceText;  // "报名失败"; otherwise the transport error's text
    } cases[] = {
        {200, R"({"error_code":2,"error_msg":"名额已满"})", "application/json", true},
        {409, R"({"error_code":2})", "application/json", true},
        {502, "", "text/plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        peer->setFault(kg::Host::Service, "", "/api/v4/kindergarten/*", kg::Fault{c.status, c.body, c.type});
        auto item = activity({{"id", 4103}, {"title", "x"}});
        auto d = detail(item);
        d->view();
        d->onBtnJoinClicked();
        const QString text = settledText(QStringLiteral("报名中，请稍候..."));
        if (c.serviceText) EXPECT_EQ(text, "报名失败");
        else EXPECT_NE(text, "报名失败");
        EXPECT_FALSE(item->joined());
        EXPECT_TRUE(d->btnJoin->isEnabled());
        nav()->popViewControllerAnimated(false);
        app->hud()->hide(false);
    }
}

// A 200 reply that carries error_code 1 still leaves the item not joined. Calling queryJoinStatus
// again after the fault changes re-runs the state query.
TEST_F(CommercialTest, StateQueryWithARefusalCodeIsNotJoined) {
    peer->setFault(kg::Host::Service, "GET", "/api/v4/kindergarten/*",
                   kg::Fault{200, R"({"error_code":1,"error_msg":"not enrolled"})", "application/json"});
    auto item = activity({{"id", 4101}, {"title", "x"}});
    auto d = detail(item);
    d->view();
    ASSERT_TRUE(waitFor([&] { return requestsTo("/enrollment", "GET").size() == 1u; }));
    flush();
    EXPECT_FALSE(item->joined());
    EXPECT_TRUE(d->btnJoin->isEnabled());

    // Any reply without a refusal code marks it joined.
    peer->setFault(kg::Host::Service, "GET", "/api/v4/kindergarten/*", kg::Fault{200, R"({"anything":1})", "application/json"});
    d->queryJoinStatus();
    ASSERT_TRUE(waitFor([&] { return item->joined(); }));
    EXPECT_FALSE(d->btnJoin->isEnabled());
}

// Calling opens a tel: URL built from the contact. When opening fails, the dial-failure text
// appears. Asking for directions on a record without a location gives the no-location text.
TEST_F(CommercialTest, CallsDirectionsAndPictures) {
    auto d = detail(activity({{"id", 1}, {"contact", "021-5555 1201"},
                              {"logos", QVariantList{QVariantMap{{"url", "https://x.example/1.jpg"}}}}}));
    d->view();
    d->btnCall->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl("tel:02155551201"));
    // From here on, opening a URL reports failure.
    openResult = false;
    d->btnCall->click();
    EXPECT_EQ(shown(), "拨打电话失败");
    d->btnNavi->click();
    EXPECT_EQ(shown(), "商户位置未提供，导航失败");

    // The platform's photo browser, one photo per logo, from the picture.
    d->onTap();
    auto* browser = ui::PhotoBrowser::current();
    ASSERT_TRUE(browser);
    ASSERT_EQ(browser->count(), 1);
    EXPECT_EQ(browser->photos().first().url, QUrl("https://x.example/1.jpg"));
    EXPECT_EQ(browser->photos().first().srcView, d->imgIcon.data());
    EXPECT_EQ(browser->currentIndex(), 0);
    browser->dismiss();

    // An empty contact that cannot be dialled says nothing; a record
    // without logos ignores taps.
    auto quiet = detail(activity({{"id", 2}, {"location", QVariantMap{{"latitude", 31.2}, {"longitude", 121.5},
                                                                          {"address", "张江"}}}}));
    quiet->view();
    app->hud()->hide(false);
    quiet->btnCall->click();
    EXPECT_EQ(shown(), "");
    quiet->onTap();
    EXPECT_FALSE(quiet->presentedViewController());
    openResult = true;
    opened.clear();
    // With opening allowed again, directions for a record that has a location open a geo: URL
    // carrying its latitude.
    quiet->btnNavi->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), "geo");
    EXPECT_TRUE(opened.first().toString().contains("31.2"));
}

// The merchant's activity request sends no paging parameters. The table has three sections: two
// contact rows, one fixed 64-high row per activity, and one description row. A 400-character
// description makes the last row taller than 64; a one-character description brings it back to 64.
TEST_F(CommercialTest, MerchantSectionsAndFittedHeights) {
    auto merchant = WFContractorData::instanceWithDictionary(
        QVariantMap{{"id", 4001}, {"title", "光影"}, {"contact", "021-55551201"}, {"address", "张江路 18 号"},
                    {"detail", QString(400, QChar(0x5b57))}});
    auto d = std::make_shared<WFContractorDetailViewController>();
    d->setServices(services());
    d->setStoryboard(ui::Storyboard::storyboardWithName("Commercial"));
    d->setItemData(merchant);
    nav()->pushViewController(d, false);
    ASSERT_TRUE(waitFor([&] { return !requestsTo("/contractor/4001/activity").empty() && !d->cellItemDataList.isEmpty(); }));
    const auto sent = requestsTo("/contractor/4001/activity");
    EXPECT_FALSE(sent[0].queryValue("from"));
    EXPECT_FALSE(sent[0].queryValue("most"));

    ui::TableView* t = d->tableInfo;
    EXPECT_EQ(t->numberOfSections(), 3);
    EXPECT_EQ(t->numberOfRowsInSection(0), 2);
    EXPECT_EQ(t->numberOfRowsInSection(1), d->cellItemDataList.size());
    EXPECT_EQ(t->numberOfRowsInSection(2), 1);
    EXPECT_GE(d->tableViewHeightForRowAtIndexPath(t, {0, 0}), 44);
    EXPECT_EQ(d->tableViewHeightForRowAtIndexPath(t, {1, 0}), 64);
    EXPECT_GT(d->tableViewHeightForRowAtIndexPath(t, {2, 0}), 64);  // a long description grows its row

    auto* row0 = t->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(row0);
    // Tags 100 and 101 in the first contact row hold the phone number and the call caption.
    EXPECT_EQ(static_cast<QLabel*>(WFContractorDetailViewController::viewWithTag(row0, 100))->text(), "021-55551201");
    EXPECT_EQ(static_cast<QLabel*>(WFContractorDetailViewController::viewWithTag(row0, 101))->text(), "电话咨询");
    t->scrollToRowAtIndexPath({1, 0});
    auto* act = t->cellForRowAtIndexPath({1, 0});
    ASSERT_TRUE(act);
    // Tag 102 in an activity row holds the price text: the member-price prefix, the price in yuan,
    // then the original price.
    const QString price = commercial::plainText(static_cast<QLabel*>(WFContractorDetailViewController::viewWithTag(act, 102)));
    EXPECT_TRUE(price.startsWith("Tallyhome用户专享 ")) << price.toStdString();
    EXPECT_TRUE(price.contains("元 原价")) << price.toStdString();

    // A short description keeps 64; no location refuses directions.
    merchant->setDetail(QStringLiteral("短"));
    d->reloadData();
    EXPECT_EQ(d->tableViewHeightForRowAtIndexPath(t, {2, 0}), 64);
    // Row 1 of section 0 is directions; this merchant has no location, so the request is refused.
    d->tableViewDidSelectRowAtIndexPath(t, {0, 1});
    EXPECT_EQ(shown(), "商户位置未提供，导航失败");

    // Selecting an activity row pushes its detail screen with the same record.
    d->tableViewDidSelectRowAtIndexPath(t, {1, 0});
    auto next = top<WFActivityDetailViewController>();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->itemData(), d->cellItemDataList.first());
}

}  // namespace
