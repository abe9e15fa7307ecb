// A map drawn by ourselves (no map tiles are reachable): a plain background
// in the map type's palette with a faint street grid, the user's position,
// point annotations with pin images, a dashed line from the user to each
// annotation, and a scale bar. Positions use the Web-Mercator projection at
// the zoom level (256 * 2^zoom points around the world). Main thread only.
//
// Also the small controls the map screens use: a segmented control and a
// stepper.
#pragma once

#include <QButtonGroup>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace ui {

struct MapCoordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const MapCoordinate&) const = default;
};

class PointAnnotation {
public:
    MapCoordinate coordinate() const { return coordinate_; }
    void setCoordinate(MapCoordinate c) { coordinate_ = c; }
    QString title() const { return title_; }
    void setTitle(const QString& t) { title_ = t; }
    QString subtitle() const { return subtitle_; }
    void setSubtitle(const QString& t) { subtitle_ = t; }

private:
    MapCoordinate coordinate_;
    QString title_, subtitle_;
};
using PointAnnotationPtr = std::shared_ptr<PointAnnotation>;

// How an annotation is drawn: its pin image by resource name under a reuse
// identifier; an empty image name draws the map's default pin.
struct AnnotationView {
    QString reuseIdentifier;
    QString imageName;
};

class MapView;

class MapViewDelegate {
public:
    virtual ~MapViewDelegate() = default;
    // mapView:viewForAnnotation:
    virtual std::optional<AnnotationView> mapViewViewForAnnotation(MapView* mapView, PointAnnotation* annotation) {
        Q_UNUSED(mapView);
        Q_UNUSED(annotation);
        return std::nullopt;
    }
};

class MapView : public QWidget {
    Q_OBJECT
public:
    enum MapType { Standard = 1, Satellite = 2 };

    explicit MapView(QWidget* parent = nullptr);
    ~MapView() override;

    MapViewDelegate* delegate() const { return delegate_; }
    void setDelegate(MapViewDelegate* delegate) { delegate_ = delegate; }

    MapCoordinate centerCoordinate() const { return center_; }
    // The animated flag is kept for callers; the map moves at once.
    void setCenterCoordinate(MapCoordinate center, bool animated = false);
    double zoomLevel() const { return zoom_; }
    void setZoomLevel(double zoom);  // clamped to the min and max levels
    double minZoomLevel() const { return 3; }
    double maxZoomLevel() const { return 19; }
    int mapType() const { return mapType_; }
    void setMapType(int type);
    bool showsScale() const { return showsScale_; }
    void setShowsScale(bool shows);

    bool showsUserLocation() const { return showsUserLocation_; }
    void setShowsUserLocation(bool shows);
    std::optional<MapCoordinate> userLocation() const { return userLocation_; }
    void setUserLocation(MapCoordinate position);

    void addAnnotation(const PointAnnotationPtr& annotation);
    void removeAnnotation(const PointAnnotationPtr& annotation);
    const QList<PointAnnotationPtr>& annotations() const { return annotations_; }
    // How the delegate wants the annotation drawn (default pin when none).
    AnnotationView viewForAnnotation(const PointAnnotationPtr& annotation);

    // A position as a point of this view, and back.
    QPointF pointForCoordinate(MapCoordinate c) const;
    MapCoordinate coordinateForPoint(QPointF p) const;
    // Metres per point at the centre.
    double metersPerPoint() const;

    // The screen life cycle (nothing to do for a drawn map).
    void viewWillAppear() {}
    void viewWillDisappear() {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MapViewDelegate* delegate_ = nullptr;
    MapCoordinate center_{31.2304, 121.4737};
    double zoom_ = 16;
    int mapType_ = Standard;
    bool showsScale_ = false;
    bool showsUserLocation_ = false;
    std::optional<MapCoordinate> userLocation_;
    QList<PointAnnotationPtr> annotations_;
};

// Minus and plus buttons over a value kept within [minimum, maximum].
class Stepper : public QWidget {
    Q_OBJECT
public:
    explicit Stepper(QWidget* parent = nullptr);
    double value() const { return value_; }
    void setValue(double value);
    double minimumValue() const { return minimum_; }
    void setMinimumValue(double v);
    double maximumValue() const { return maximum_; }
    void setMaximumValue(double v);
    double stepValue() const { return step_; }
    void setStepValue(double v) { step_ = v; }
    QPushButton* minusButton() const { return minus_; }
    QPushButton* plusButton() const { return plus_; }
    std::function<void(double)> onValueChanged;

private:
    void stepBy(double delta);

    double value_ = 0, minimum_ = 0, maximum_ = 100, step_ = 1;
    QPushButton* minus_;
    QPushButton* plus_;
};

}  // namespace ui
