/*
 * Checks the great-circle distance helper, the location service delivering simulated positions to
 * a delegate on virtual time, the parsing of the simulated-position variable, and the maps opener.
 * The distance cases are checked in both argument orders. The service test advances the virtual
 * clock step by step to fix when each position arrives and what is kept after stopping. The maps
 * test reads the captured "maps" log to check what is written for accepted and refused places.
 */
#include "pavo/services/LocationService.h"

#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The 111195.08 m per degree matches a sphere of mean radius about 6371.0 km. At 60 degrees the
// parallel is half as long (55597.54 m), but the great-circle arc between the two points is a
// little shorter, 55597.01 m.
TEST(Distance, GreatCircleMetres) {
    struct Case {
        pavo::GeoCoordinate a, b;
        double meters, tolerance;
    } cases[] = {
        {{0, 0}, {1, 0}, 111195.08, 0.01},               // one degree of latitude
        {{0, 0}, {0, 1}, 111195.08, 0.01},               // one degree of longitude at the equator
        {{60, 10}, {60, 11}, 55597.01, 0.01},            // about half as long at 60 degrees
        {{31.2304, 121.4737}, {39.9042, 116.4074}, 1067311.6, 1},  // two cities
        {{31.22, 121.53}, {31.22, 121.53}, 0, 1e-9},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(pavo::metersBetween(c.a, c.b), c.meters, c.tolerance);
        // The same distance with the points swapped.
        EXPECT_NEAR(pavo::metersBetween(c.b, c.a), c.meters, c.tolerance);
    }
}

// Collects every position handed to the delegate, in order of delivery.
struct Recorder : pavo::LocationServiceDelegate {
    void locationServiceDidUpdateUserLocation(pavo::LocationService*, const pavo::GeoCoordinate& p) override {
        seen.push_back(p);
    }
    std::vector<pavo::GeoCoordinate> seen;
};

TEST(LocationService, TheSimulatedSourceDeliversOnTheRunLoopUntilStopped) {
    pavo::ScopedVirtualClock clock;
    // The service is built around a simulated source at a fixed position with a 2.0 interval.
    pavo::LocationService service(std::make_shared<pavo::SimulatedLocationSource>(pavo::GeoCoordinate{31.2, 121.5}, 2.0));
    Recorder recorder;
    service.setDelegate(&recorder);
    // There is no location before the service is started.
    EXPECT_FALSE(service.location());
    service.startUserLocationService();
    // The first fix arrives at 0.5 s: nothing yet at 0.4 s, one at 0.5 s.
    clock->advance(0.4);
    EXPECT_TRUE(recorder.seen.empty());
    clock->advance(0.1);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(*service.location(), (pavo::GeoCoordinate{31.2, 121.5}));
    clock->advance(4.0);
    // At 4.5 s the deliveries fall at 0.5, 2.5 and 4.5 s, which makes three.
    EXPECT_EQ(recorder.seen.size(), 3u);
    service.stopUserLocationService();
    clock->advance(10.0);
    EXPECT_EQ(recorder.seen.size(), 3u);
    EXPECT_TRUE(service.location());  // the last position is kept
}

// Only two comma-separated numbers within range are accepted, spaces allowed. Latitude 91,
// longitude 181, one field, three fields, letters and the empty text all give the fallback.
TEST(LocationService, ThePositionSettingIsCheckedAndFallsBack) {
    const pavo::GeoCoordinate fallback{1, 2};
    struct Case {
        const char* text;
        pavo::GeoCoordinate expected;
    } cases[] = {
        {"31.5, 121.25", {31.5, 121.25}}, {"", fallback},         {"31.5", fallback},
        {"91,0", fallback},               {"a,b", fallback},      {"1,2,3", fallback},
        {"-33.9,151.2", {-33.9, 151.2}},  {"0,181", fallback},
    };
    for (const auto& c : cases) {
        qputenv("PAVO_SIMULATED_POSITION", c.text);
        EXPECT_EQ(pavo::SimulatedLocationSource::positionFromEnvironment(fallback), c.expected) << c.text;
    }
    // Removes the variable so that later tests see no simulated position.
    qunsetenv("PAVO_SIMULATED_POSITION");
}

}  // namespace

#include "pavo/services/MapsOpener.h"

#include <pavo/foundation/Log.h>

namespace {

// The embedded newline in the name is kept in opened() but written as a space in the log, so each
// call gives one log line. Three calls give three lines.
TEST(MapsOpener, LogsOneLinePerPlaceAndRefusesPlacesOffTheMap) {
    pavo::LogCapture log;
    pavo::MapsOpener maps;
    EXPECT_TRUE(maps.openDirectionsTo({31.22, 121.53}, "百灵幼儿园\n伪造的一行"));
    EXPECT_FALSE(maps.openDirectionsTo({91, 0}, "x"));
    // A NaN latitude is refused like an out-of-range one.
    EXPECT_FALSE(maps.openDirectionsTo({std::nan(""), 0}, "x"));
    ASSERT_EQ(maps.opened().size(), 1u);
    EXPECT_EQ(maps.opened()[0].name, "百灵幼儿园\n伪造的一行");
    const QStringList lines = log.messages("maps");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "directions from the current location to 31.220000,121.530000 \"百灵幼儿园 伪造的一行\"");
}

}  // namespace
