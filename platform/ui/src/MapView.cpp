/*
 * Draws a map without tiles: a flat background and a street grid placed by Web Mercator
 * projection, pins with titles, the user's position with dashed lines to each pin, and a scale
 * bar. Center and zoom set the transform: the world is 256 times 2^zoom points across, with the
 * center at the widget's middle. pointForCoordinate and coordinateForPoint convert in both
 * directions. The delegate may name a pin image for each annotation. Stepper pairs minus and plus
 * buttons that step a value kept within bounds.
 */
#include "pavo/ui/MapView.h"

#include "pavo/ui/ImageView.h"
#include "pavo/ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr double kTile = 256;
// The Web Mercator latitude limit: clamping to it makes the world square, with y running from 0 to
// 1.
constexpr double kMaxLatitude = 85.05112878;

// World coordinates (0..1) of a position.
QPointF project(MapCoordinate c) {
    // Latitudes are clamped because tan and 1/cos diverge at the poles. Latitude 0, longitude 0
    // gives (0.5, 0.5).
    const double lat = std::clamp(c.latitude, -kMaxLatitude, kMaxLatitude) * M_PI / 180.0;
    const double x = (c.longitude + 180.0) / 360.0;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / M_PI) / 2.0;
    return {x, y};
}

// The inverse of project: y 0.5 gives latitude 0.
MapCoordinate unproject(QPointF w) {
    const double lon = w.x() * 360.0 - 180.0;
    const double n = M_PI * (1.0 - 2.0 * w.y());
    const double lat = std::atan(std::sinh(n)) * 180.0 / M_PI;
    return {lat, lon};
}

// A teardrop 22 points wide that rises 35 points above the tip, with a white dot 24 points above
// it.
void drawDefaultPin(QPainter& p, QPointF tip, QColor color) {
    QPainterPath path;
    path.moveTo(tip);
    path.cubicTo(tip + QPointF(-4, -10), tip + QPointF(-11, -16), tip + QPointF(-11, -24));
    path.arcTo(QRectF(tip.x() - 11, tip.y() - 35, 22, 22), 180, -180);
    path.cubicTo(tip + QPointF(11, -16), tip + QPointF(4, -10), tip);
    p.fillPath(path, color);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(tip + QPointF(0, -24), 4, 4);
}

}  // namespace

// Opaque painting is declared because paintEvent fills the whole rectangle first.
MapView::MapView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

MapView::~MapView() { delegate_ = nullptr; }

void MapView::setCenterCoordinate(MapCoordinate center, bool) {
    center_ = center;
    update();
}

void MapView::setZoomLevel(double zoom) {
    zoom_ = std::clamp(zoom, minZoomLevel(), maxZoomLevel());
    update();
}

void MapView::setMapType(int type) {
    // Any unknown type falls back to Standard.
    mapType_ = type == Satellite ? Satellite : Standard;
    update();
}

void MapView::setShowsScale(bool shows) {
    showsScale_ = shows;
    update();
}

void MapView::setShowsUserLocation(bool shows) {
    showsUserLocation_ = shows;
    update();
}

void MapView::setUserLocation(MapCoordinate position) {
    userLocation_ = position;
    update();
}

void MapView::addAnnotation(const PointAnnotationPtr& annotation) {
    if (annotation && !annotations_.contains(annotation)) annotations_.append(annotation);
    update();
}

void MapView::removeAnnotation(const PointAnnotationPtr& annotation) {
    annotations_.removeAll(annotation);
    update();
}

AnnotationView MapView::viewForAnnotation(const PointAnnotationPtr& annotation) {
    if (delegate_)
        if (auto view = delegate_->mapViewViewForAnnotation(this, annotation.get())) return *view;
    return {};
}

QPointF MapView::pointForCoordinate(MapCoordinate c) const {
    // At zoom 0 the world is 256 points across, so a place 90 degrees east of the center lands
    // 0.25 x 256 = 64 points to the right.
    const double world = kTile * std::pow(2.0, zoom_);
    const QPointF d = (project(c) - project(center_)) * world;
    return QPointF(width() / 2.0, height() / 2.0) + d;
}

MapCoordinate MapView::coordinateForPoint(QPointF p) const {
    const double world = kTile * std::pow(2.0, zoom_);
    const QPointF w = project(center_) + (p - QPointF(width() / 2.0, height() / 2.0)) / world;
    return unproject(w);
}

double MapView::metersPerPoint() const {
    // 156543.03392 is the equator's length in meters divided by 256, the meters per point at zoom
    // 0. It shrinks with the cosine of the center's latitude and halves with each zoom level.
    return 156543.03392 * std::cos(center_.latitude * M_PI / 180.0) / std::pow(2.0, zoom_);
}

void MapView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool satellite = mapType_ == Satellite;
    p.fillRect(rect(), satellite ? QColor(0x3B, 0x4A, 0x3A) : QColor(0xF2, 0xEF, 0xE9));

    // A street grid fixed to the ground: every 1/2^18 of the world (about
    // 150 m apart at the equator).
    const double world = kTile * std::pow(2.0, zoom_);
    const double spacing = world / 262144.0;
    // The grid is drawn only when its lines are at least 12 points apart, which is from about zoom
    // 13.6 on.
    if (spacing >= 12) {
        // The widget position of world point (0,0). The lines are laid from it, so they move with
        // the ground.
        const QPointF origin = QPointF(width() / 2.0, height() / 2.0) - project(center_) * world;
        p.setPen(QPen(satellite ? QColor(0x55, 0x66, 0x50) : Qt::white, spacing > 60 ? 6 : 3));
        // fmod may be negative. Starting one spacing before x0 and ending one spacing past the
        // edge covers both edges in every case.
        const double x0 = std::fmod(origin.x(), spacing), y0 = std::fmod(origin.y(), spacing);
        for (double x = x0 - spacing; x < width() + spacing; x += spacing) p.drawLine(QPointF(x, 0), QPointF(x, height()));
        for (double y = y0 - spacing; y < height() + spacing; y += spacing) p.drawLine(QPointF(0, y), QPointF(width(), y));
    }

    const bool user = showsUserLocation_ && userLocation_;
    const QPointF userPoint = user ? pointForCoordinate(*userLocation_) : QPointF();
    if (user) {
        p.setPen(QPen(QColor(0x00, 0x7A, 0xFF), 2, Qt::DashLine));
        // The dashed lines are drawn before the pins and the dot, so both cover them.
        for (const auto& a : annotations_) p.drawLine(userPoint, pointForCoordinate(a->coordinate()));
    }
    for (const auto& a : annotations_) {
        const QPointF tip = pointForCoordinate(a->coordinate());
        const AnnotationView view = viewForAnnotation(a);
        const QPixmap pin = view.imageName.isEmpty() ? QPixmap() : ImageResources::named(view.imageName);
        // A pin image is placed so that its bottom center sits on the tip.
        if (!pin.isNull())
            p.drawPixmap(QPointF(tip.x() - pin.width() / 2.0, tip.y() - pin.height()), pin);
        else
            drawDefaultPin(p, tip, QColor(0xE5, 0x39, 0x35));
        if (!a->title().isEmpty()) {
            p.setPen(satellite ? Qt::white : QColor(0x38, 0x38, 0x38));
            p.setFont(Theme::systemFont(12, true));
            p.drawText(QRectF(tip.x() - 60, tip.y() + 2, 120, 18), Qt::AlignHCenter | Qt::AlignTop, a->title());
        }
    }
    if (user) {
        p.setPen(QPen(Qt::white, 3));
        p.setBrush(QColor(0x00, 0x7A, 0xFF));
        p.drawEllipse(userPoint, 8, 8);
        p.setBrush(Qt::NoBrush);
    }

    if (showsScale_) {
        // The longest round length (1, 2 or 5 times a power of ten) within 100 points.
        const double mpp = metersPerPoint();
        // For 3 meters per point, 100 points span 300 m; the largest candidate within that is 200
        // m, drawn 66.7 points long. If even 1 m exceeds 100 points, 1 m is shown.
        double meters = 1;
        for (double base = 1; base < 1e7; base *= 10)
            for (double m : {1.0, 2.0, 5.0})
                if (base * m / mpp <= 100) meters = base * m;
        const double len = meters / mpp;
        const QPointF at(12, height() - 16);
        p.setPen(QPen(satellite ? Qt::white : QColor(0x38, 0x38, 0x38), 2));
        p.drawLine(at, at + QPointF(len, 0));
        p.drawLine(at, at + QPointF(0, -5));
        p.drawLine(at + QPointF(len, 0), at + QPointF(len, -5));
        p.setFont(Theme::systemFont(10));
        p.drawText(QRectF(at.x(), at.y() - 18, 120, 12), Qt::AlignLeft,
                   meters >= 1000 ? QStringLiteral("%1 km").arg(meters / 1000) : QStringLiteral("%1 m").arg(meters));
    }
}

Stepper::Stepper(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    minus_ = new QPushButton(QStringLiteral("−"), this);
    plus_ = new QPushButton(QStringLiteral("+"), this);
    for (QPushButton* b : {minus_, plus_}) {
        b->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #00A4D9; color: #00A4D9; background: white; "
                                        "font-size: 16px; }"));
        layout->addWidget(b);
    }
    connect(minus_, &QPushButton::clicked, this, [this] { stepBy(-step_); });
    connect(plus_, &QPushButton::clicked, this, [this] { stepBy(step_); });
}

// The value is only clamped; onValueChanged is not called. Changing either bound clamps the value
// again.
void Stepper::setValue(double value) { value_ = std::clamp(value, minimum_, maximum_); }
void Stepper::setMinimumValue(double v) {
    minimum_ = v;
    setValue(value_);
}
void Stepper::setMaximumValue(double v) {
    maximum_ = v;
    setValue(value_);
}

void Stepper::stepBy(double delta) {
    const double next = std::clamp(value_ + delta, minimum_, maximum_);
    // A step that a bound stops from changing the value reports nothing.
    if (next == value_) return;
    value_ = next;
    if (onValueChanged) onValueChanged(value_);
}

}  // namespace ui
