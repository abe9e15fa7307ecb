/*
 * Checks how the map view converts between coordinates and widget points, how it clamps zoom, and
 * how it draws annotations and the user's position. It also checks that the stepper control stays
 * within its bounds. Each test builds its own widget and sets its size and centre before
 * projecting, because the expected points are measured from the widget's middle.
 */
#include "pavo/ui/MapView.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

namespace {

TEST(MapView, ProjectsAroundTheCentreAtTheZoomLevel) {
    ui::MapView map;
    map.resize(300, 400);
    map.setCenterCoordinate({31.22, 121.53});
    map.setZoomLevel(16);
    // In a 300 by 400 view, the centre coordinate lands on the middle point, (150, 200).
    EXPECT_EQ(map.pointForCoordinate({31.22, 121.53}), QPointF(150, 200));
    // East is right, north is up; one zoom level doubles the distances.
    const QPointF east = map.pointForCoordinate({31.22, 121.531});
    const QPointF north = map.pointForCoordinate({31.221, 121.53});
    EXPECT_GT(east.x(), 150);
    // A change in longitude alone moves the point along x only.
    EXPECT_NEAR(east.y(), 200, 1e-6);
    EXPECT_LT(north.y(), 200);
    map.setZoomLevel(17);
    // At zoom 17 the east offset from the middle must be twice the offset measured at zoom 16.
    EXPECT_NEAR(map.pointForCoordinate({31.22, 121.531}).x() - 150, 2 * (east.x() - 150), 1e-6);
    // Back and forth.
    const auto back = map.coordinateForPoint({20, 380});
    const QPointF again = map.pointForCoordinate(back);
    EXPECT_NEAR(again.x(), 20, 1e-6);
    EXPECT_NEAR(again.y(), 380, 1e-6);
    // Zoom stays within its levels.
    map.setZoomLevel(40);
    EXPECT_EQ(map.zoomLevel(), map.maxZoomLevel());
    map.setZoomLevel(-1);
    EXPECT_EQ(map.zoomLevel(), map.minZoomLevel());
}

TEST(MapView, DrawsTheMarkersAndTheUsersPosition) {
    ui::MapView map;
    map.resize(300, 400);
    map.setCenterCoordinate({31.22, 121.53});
    auto bus = std::make_shared<ui::PointAnnotation>();
    bus->setCoordinate({31.22, 121.53});
    map.addAnnotation(bus);
    // Adding the same pointer a second time still leaves only one annotation.
    map.addAnnotation(bus);
    EXPECT_EQ(map.annotations().size(), 1);
    map.setShowsUserLocation(true);
    map.setUserLocation({31.2195, 121.5295});
    const QImage img = map.grab().toImage();
    // The default pin is red just above its tip; the user's dot is blue.
    const QColor pin = img.pixelColor(150, 190);
    EXPECT_GT(pin.red(), 200);
    EXPECT_LT(pin.green(), 100);
    const QPointF user = map.pointForCoordinate({31.2195, 121.5295});
    const QColor dot = img.pixelColor(user.toPoint());
    EXPECT_GT(dot.blue(), 200);
    EXPECT_LT(dot.red(), 50);
    map.removeAnnotation(bus);
    EXPECT_TRUE(map.annotations().isEmpty());
}

TEST(MapControls, StepperReportsUserChangesWithinItsBounds) {
    ui::Stepper stepper;
    stepper.setMinimumValue(3);
    stepper.setMaximumValue(5);
    stepper.setValue(4);
    std::vector<double> values;
    stepper.onValueChanged = [&](double v) { values.push_back(v); };
    for (int i = 0; i < 3; ++i) QTest::mouseClick(stepper.plusButton(), Qt::LeftButton);
    for (int i = 0; i < 4; ++i) QTest::mouseClick(stepper.minusButton(), Qt::LeftButton);
    // Plus takes 4 to 5, then stops at the maximum without a report. Minus gives 4 and 3, then
    // stops at the minimum. So only real changes reach onValueChanged.
    EXPECT_EQ(values, (std::vector<double>{5, 4, 3}));
    stepper.setValue(99);
    // A value set in code is clamped to the maximum as well.
    EXPECT_EQ(stepper.value(), 5);
}

}  // namespace
