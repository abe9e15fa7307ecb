// The school-bus map against the kindergarten service, with a hand-driven
// location source for the parent's position.
#include "testing/SchoolDayPeerFixture.h"

#include "pavo/home/CSPavoBusMainViewController.h"

#include <pavo/appcore/PlatformServices.h>

#include <pavo/services/testing/ManualLocationSource.h>

#include <cmath>

namespace {

using hometest::SchoolDayPeerTest;
namespace kg = peers::kindergarten;

// The demo bus's first answer, as the app reads it (single precision).
const double kBusLat = static_cast<double>(31.2204567f), kBusLon = static_cast<double>(121.5337891f);

// Runs the bus map against the kindergarten peer. The parent's position comes from a manual source
// that each test moves by hand.
class BusTest : public SchoolDayPeerTest {
protected:
    BusTest() {
        // The lambda returns the `location` member. Members are initialised before the constructor
        // body runs, so it already exists here.
        services.locationService = [this] { return location; };
        registerTable();
        // Child c2002 in class 13; the second argument is the class id, as the schedule tests'
        // class paths show.
        useChild("c2002", 13);
    }
    // The last-bus-location endpoint for a child of the peer's school. The default child matches
    // the one the constructor selects.
    std::string busPath(const char* child = "c2002") const {
        return "/api/v2/kindergarten/" + std::to_string(peer->schoolId()) + "/last_bus_location/" + child;
    }
    std::shared_ptr<CSPavoBusMainViewController> open() {
        return show<CSPavoBusMainViewController>("CSPavoBusMainViewController");
    }
    bool waitForAddress(const std::shared_ptr<CSPavoBusMainViewController>& s, const QString& text) {
        // Polls until the address label reads exactly `text`, and returns whatever `waitUntil`
        // reports.
        return waitUntil([&] { return s->labAddess->text() == text; });
    }
    // A position `meters` due north of the demo bus.
    static pavo::GeoCoordinate northOfBus(double meters) {
        // Metres become degrees of latitude through the mean Earth radius: degrees = m / 6371008.8
        // × 180 / π, so 100 m ≈ 0.000899°. Longitude is kept, so the offset is purely north–south.
        return {kBusLat + meters / 6371008.8 * 180.0 / M_PI, kBusLon};
    }
    // Ticks the countdown to the next refresh and waits for its request.
    void nextRefresh(const std::string& path) {
        // Counts first, then moves the fake clock 15.1 s: the 15-second countdown plus the 0.1 s
        // before the refresh runs. It then requires exactly one new request.
        const size_t before = requestsTo(path);
        clock->advance(15.1);
        ASSERT_TRUE(waitUntil([&] { return requestsTo(path) == before + 1; }));
    }

    // Declared before `location`, so it is built first and can be handed to
    // `makePlatformLocationService`.
    std::shared_ptr<pavo::testing::ManualLocationSource> source = std::make_shared<pavo::testing::ManualLocationSource>();
    std::shared_ptr<CSLocationService> location = makePlatformLocationService(source);
};

TEST_F(BusTest, APositionPlacesTheMarkerAndTheDistanceIsCutToWholeMetres) {
    auto s = open();
    // Before the first reply the label shows the not-started text, and the countdown starts at 15.
    EXPECT_EQ(s->labAddess->text(), "校车还未出发");
    EXPECT_EQ(s->labCountdown->text(), "15秒后刷新");
    EXPECT_EQ(s->mapView->zoomLevel(), 16);
    EXPECT_TRUE(s->mapView->showsScale());
    ASSERT_TRUE(waitForAddress(s, "校车位置: 浦东新区杨高南路 66 号附近"));
    ASSERT_EQ(s->mapView->annotations().size(), 1);
    const auto marker = s->mapView->annotations().first();
    EXPECT_EQ(marker->title(), "校车");
    EXPECT_EQ(marker->coordinate(), (ui::MapCoordinate{kBusLat, kBusLon}));
    const auto view = s->mapView->viewForAnnotation(marker);
    EXPECT_EQ(view.reuseIdentifier, "renameMark");
    EXPECT_EQ(view.imageName, "v2-bus-pin.png");
    EXPECT_EQ(s->mapView->centerCoordinate(), marker->coordinate());  // following the bus
    EXPECT_EQ(s->labDistance->text(), "");  // no own position yet

    const auto own = northOfBus(100.9);
    // Confirms that `metersBetween` agrees with `northOfBus` to within 1e-6 m, so the label checks
    // below test only the cut to whole metres.
    ASSERT_NEAR(pavo::metersBetween(own, {kBusLat, kBusLon}), 100.9, 1e-6);
    source->move(own);
    // 100.9 m shows as 100: the fraction is dropped, not rounded.
    EXPECT_EQ(s->labDistance->text(), "相距100米");
    // The first fix centres the map on the parent once.
    EXPECT_EQ(s->mapView->centerCoordinate(), (ui::MapCoordinate{own.latitude, own.longitude}));
    ASSERT_TRUE(s->mapView->userLocation());
    source->move(northOfBus(250.5));
    // 250.5 m shows as 250 for the same reason.
    EXPECT_EQ(s->labDistance->text(), "相距250米");
    // A later fix does not move the map again; it stays centred on the first fix.
    EXPECT_EQ(s->mapView->centerCoordinate(), (ui::MapCoordinate{own.latitude, own.longitude}));
}

TEST_F(BusTest, ChildOffTheBusKeepsTheMarkerAndTheDistance) {
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return s->busLocationInfo() != nullptr; }));
    source->move(northOfBus(100.9));
    const auto where = s->mapView->annotations().value(0)->coordinate();

    // The next bus request gets a 404 whose JSON body carries error_code 4.
    answerWith(busPath(), QVariantMap{{"error_code", 4}, {"error_msg", "no position"}}, 404);
    nextRefresh(busPath());
    ASSERT_TRUE(waitForAddress(s, "小孩已下车"));
    EXPECT_EQ(s->busStatus(), CSPavoBusMainViewController::BusChildGotOff);
    ASSERT_EQ(s->mapView->annotations().size(), 1);
    // The marker and the distance keep the last known bus position.
    EXPECT_EQ(s->mapView->annotations().first()->coordinate(), where);
    EXPECT_EQ(s->labDistance->text(), "相距100米");
}

TEST_F(BusTest, The404BodiesTellTheBusState) {
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return s->busLocationInfo() != nullptr; }));
    struct Case {
        int status;
        std::string body;
        int busStatus;
        const char* text;
    } cases[] = {
        {404, "<html>Not Found</html>", CSPavoBusMainViewController::BusNotStarted, "校车还未出发"},
        {404, R"({"error_code": 2})", CSPavoBusMainViewController::BusChildGotOff, "小孩已下车"},
        {404, R"({"error_code": 1})", CSPavoBusMainViewController::BusNotStarted, "校车还未出发"},
        {404, R"({"error_code": 4})", CSPavoBusMainViewController::BusChildGotOff, "小孩已下车"},
        {404, R"({"error_code": 9})", CSPavoBusMainViewController::BusUnknown, "校车还未出发"},
    };
    // Each case replaces the reply and refreshes at once. Non-JSON and code 1 mean not started,
    // codes 2 and 4 mean the child got off, and code 9 gives `BusUnknown` while the address shows
    // the not-started text.
    for (const auto& c : cases) {
        answerWithText(busPath(), c.status, c.body);
        s->doRefreshBusLocation();
        // `<< c.body` labels a failure with the body that caused it.
        ASSERT_TRUE(waitUntil([&] { return s->busStatus() == c.busStatus; })) << c.body;
        EXPECT_EQ(s->labAddess->text(), c.text) << c.body;
        EXPECT_TRUE(s->busLocationInfo());  // the last position stays
    }
    // Other failures change nothing.
    answerWithText(busPath(), 500, R"({"error_code": 4})");
    const size_t asked = requestsTo(busPath());
    s->doRefreshBusLocation();
    ASSERT_TRUE(waitUntil([&] { return requestsTo(busPath()) == asked + 1; }));
    // Waiting for the request and then 100 ms gives the reply time to be handled before the status
    // is checked.
    QTest::qWait(100);
    // The status is still the `BusUnknown` left by the last case.
    EXPECT_EQ(s->busStatus(), CSPavoBusMainViewController::BusUnknown);
}

TEST_F(BusTest, AnEmptyAddressKeepsTheTextButMovesTheMarker) {
    auto s = open();
    ASSERT_TRUE(waitForAddress(s, "校车位置: 浦东新区杨高南路 66 号附近"));
    answerWith(busPath(), QVariantMap{{"address", ""}, {"latitude", 31.25}, {"longitude", 121.5}});
    nextRefresh(busPath());
    // Waits until the new latitude has been taken in.
    ASSERT_TRUE(waitUntil([&] { return s->busLocationInfo() && s->busLocationInfo()->latitude() == 31.25; }));
    // An empty address leaves the old text in place, while the marker moves to the new coordinate.
    EXPECT_EQ(s->labAddess->text(), "校车位置: 浦东新区杨高南路 66 号附近");
    EXPECT_EQ(s->mapView->annotations().first()->coordinate(), (ui::MapCoordinate{31.25, 121.5}));
}

TEST_F(BusTest, TheCountdownRefreshesEveryFifteenTicksAndStopsOffScreen) {
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return requestsTo(busPath()) == 1 && s->busLocationInfo(); }));
    QStringList shown;
    // Fifteen one-second ticks: the label counts 14 down to 1, then resets to 15 on the fifteenth
    // tick.
    for (int i = 0; i < 15; ++i) {
        clock->advance(1.0);
        shown << s->labCountdown->text();
    }
    EXPECT_EQ(shown.first(), "14秒后刷新");
    EXPECT_EQ(shown[13], "1秒后刷新");
    EXPECT_EQ(shown.last(), "15秒后刷新");
    EXPECT_EQ(requestsTo(busPath()), 1u);  // the refresh runs 0.1 s after the tick
    clock->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return requestsTo(busPath()) == 2; }));
    // Three ticks after the reset, the label reads 15 − 3 = 12.
    clock->advance(3.0);
    EXPECT_EQ(s->labCountdown->text(), "12秒后刷新");

    // Another screen on top: the countdown stops ...
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    // Covering the map stops the refresh timer.
    EXPECT_FALSE(s->isRefreshTimerRunning());
    // Sixty seconds on the fake clock then change neither the label nor the request count.
    clock->advance(60);
    QTest::qWait(100);
    EXPECT_EQ(s->labCountdown->text(), "12秒后刷新");
    EXPECT_EQ(requestsTo(busPath()), 2u);
    // ... and goes on from where it was when the map is back.
    nav->popViewControllerAnimated(false);
    // Popping back restarts the timer, which goes on from 12 to 11 rather than resetting to 15.
    EXPECT_TRUE(s->isRefreshTimerRunning());
    clock->advance(1.0);
    EXPECT_EQ(s->labCountdown->text(), "11秒后刷新");
}

TEST_F(BusTest, TheShowPositionButtonSwitchesBetweenBusAndParent) {
    useChild("c2004", 12);  // the demo bus has not started for this child
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return requestsTo(busPath("c2004")) == 1; }));
    QTest::qWait(100);
    EXPECT_EQ(s->labAddess->text(), "校车还未出发");
    // The map is moved away first, so the centre change after the click proves the click moved it.
    source->move(northOfBus(500));
    s->mapView->setCenterCoordinate({30, 120});
    QTest::mouseClick(s->btnShowPosition, Qt::LeftButton);
    EXPECT_EQ(s->viewportType(), CSPavoBusMainViewController::ViewportBus);  // still following the bus
    // With no bus position, the click centres the map on the parent but leaves the viewport on the
    // bus.
    EXPECT_EQ(s->mapView->centerCoordinate().latitude, northOfBus(500).latitude);
    EXPECT_EQ(s->btnShowPosition->currentTitle(), "看自己的位置");

    useChild("c2002", 13);
    // After switching back to c2002 and refreshing, there is a bus position to toggle against.
    s->doRefreshBusLocation();
    ASSERT_TRUE(waitUntil([&] { return s->busLocationInfo() != nullptr; }));
    QTest::mouseClick(s->btnShowPosition, Qt::LeftButton);
    // With a bus position, the button toggles the viewport to the parent, and its title then
    // offers the bus.
    EXPECT_EQ(s->viewportType(), CSPavoBusMainViewController::ViewportUser);
    EXPECT_EQ(s->btnShowPosition->currentTitle(), "看校车的位置");
    EXPECT_EQ(s->mapView->centerCoordinate().latitude, northOfBus(500).latitude);
    QTest::mouseClick(s->btnShowPosition, Qt::LeftButton);
    EXPECT_EQ(s->viewportType(), CSPavoBusMainViewController::ViewportBus);
    EXPECT_EQ(s->btnShowPosition->currentTitle(), "看自己的位置");
    // A second click returns to the bus and centres the map on the marker.
    EXPECT_EQ(s->mapView->centerCoordinate(), s->mapView->annotations().first()->coordinate());
}

// The position button shows over the map: a blue face under its white
// title, not white on white.
TEST_F(BusTest, ThePositionButtonIsSeenOverTheMap) {
    auto s = open();
    // As the screen draws it (its shot), not the button alone.
    const QImage img = s->view()->grab(s->btnShowPosition->geometry()).toImage();
    ASSERT_FALSE(img.isNull());
    // Pixels 4 in from each edge, at half height, must be the face colour.
    EXPECT_EQ(QColor(img.pixel(4, img.height() / 2)), QColor(0, 164, 217));
    EXPECT_EQ(QColor(img.pixel(img.width() - 5, img.height() / 2)), QColor(0, 164, 217));
    // Counts near-white pixels (lightness above 235) over the whole button area.
    int white = 0;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y) white += QColor(img.pixel(x, y)).lightness() > 235;
    EXPECT_GT(white, 20) << "the title";
    // More than 20 such pixels means the title is drawn; fewer than a third of the area means the
    // face itself is not white.
    EXPECT_LT(white, img.width() * img.height() / 3) << "mostly face, not a white button";
}

TEST_F(BusTest, MapControlsSetTypeAndZoom) {
    auto s = open();
    s->segMapMode->tapSegment(1);
    // Segment 1 selects map type 2, and segment 0 selects type 1.
    EXPECT_EQ(s->mapView->mapType(), 2);
    s->segMapMode->tapSegment(0);
    EXPECT_EQ(s->mapView->mapType(), 1);
    QTest::mouseClick(s->stepperMapZoom->plusButton(), Qt::LeftButton);
    // One plus click raises the zoom from the initial 16 to 17.
    EXPECT_EQ(s->mapView->zoomLevel(), 17);
    for (int i = 0; i < 5; ++i) QTest::mouseClick(s->stepperMapZoom->plusButton(), Qt::LeftButton);
    // Five more clicks stop at the map's maximum zoom instead of going past it.
    EXPECT_EQ(s->mapView->zoomLevel(), s->mapView->maxZoomLevel());
    // The stepper's minimum follows the map's minimum zoom.
    EXPECT_EQ(s->stepperMapZoom->minimumValue(), s->mapView->minZoomLevel());
}

}  // namespace
