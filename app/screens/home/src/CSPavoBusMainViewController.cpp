/*
 * Shows the school bus on a map for the current child and refreshes its position every 15 seconds,
 * with labels for the address, the distance to the user and a countdown. A one-second run-loop
 * timer runs while the page is visible and counts _counter down. When it expires,
 * doRefreshBusLocation requests the bus location, and the success or failure handler updates
 * _busStatus and the labels. The user's position comes from an optional location service that is
 * the delegate only while the page is visible, and the first known fix centers the map once.
 * _viewportType decides whether new bus positions recenter the map, and the bottom button toggles
 * it.
 */
#include "pavo/home/CSPavoBusMainViewController.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/ui/Theme.h>

#include <QJsonDocument>

#include <cmath>

namespace {

// Button titles: the first offers the user's own position and the second the bus position.
const QString kShowOwn = QStringLiteral("看自己的位置");
const QString kShowBus = QStringLiteral("看校车的位置");

ui::MapCoordinate toMap(const CSGeoPosition& c) { return {c.latitude, c.longitude}; }

}  // namespace

CSPavoBusMainViewController::CSPavoBusMainViewController(CSSchoolDayServices services)
    : services_(std::move(services)) {}

// Stops the timer, drops everything queued on the run loop for this, and detaches from the
// location service only if it still points here.
CSPavoBusMainViewController::~CSPavoBusMainViewController() {
    stopTimer();
    pavo::RunLoop::main().invalidateAll(this);
    if (_locService && _locService->delegate() == this) _locService->setDelegate(nullptr);
    if (mapView) mapView->setDelegate(nullptr);
}

void CSPavoBusMainViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    const int w = ui::Theme::windowSize().width();
    const int h = ui::Theme::windowSize().height() - ui::Theme::navigationBarHeight();
    root->resize(w, h);

    mapView = new ui::MapView(root);
    mapView->setObjectName(QStringLiteral("mapView"));
    // The map fills all but the bottom 130 pixels, which hold the labels and the button.
    mapView->setGeometry(0, 0, w, h - 130);
    segMapMode = new ui::SegmentedControl({QStringLiteral("标准"), QStringLiteral("卫星")}, root);
    segMapMode->setObjectName(QStringLiteral("segMapMode"));
    segMapMode->setSelectedSegmentIndex(0);
    segMapMode->setGeometry(10, 10, 120, 30);
    stepperMapZoom = new ui::Stepper(root);
    stepperMapZoom->setObjectName(QStringLiteral("stepperMapZoom"));
    stepperMapZoom->setGeometry(w - 104, 10, 94, 30);

    labAddess = new QLabel(root);
    labAddess->setObjectName(QStringLiteral("labAddess"));
    labAddess->setGeometry(10, h - 124, w - 20, 26);
    labAddess->setFont(ui::Theme::systemFont(15, true));
    labDistance = new QLabel(root);
    labDistance->setObjectName(QStringLiteral("labDistance"));
    labDistance->setGeometry(10, h - 96, w / 2 - 10, 22);
    labDistance->setFont(ui::Theme::systemFont(13));
    labCountdown = new QLabel(root);
    labCountdown->setObjectName(QStringLiteral("labCountdown"));
    labCountdown->setGeometry(w / 2, h - 96, w / 2 - 10, 22);
    labCountdown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labCountdown->setFont(ui::Theme::systemFont(13));
    labCountdown->setStyleSheet(QStringLiteral("color: #999999;"));
    btnShowPosition = new ui::Button(kShowOwn, root);
    btnShowPosition->setObjectName(QStringLiteral("btnShowPosition"));
    btnShowPosition->setGeometry(10, h - 62, w - 20, 44);
    btnShowPosition->setTitleColor(Qt::white);
    btnShowPosition->setBackgroundColor(QColor(0x00, 0xA4, 0xD9));
    btnShowPosition->setCornerRadius(4);

    connect(btnShowPosition.data(), &QAbstractButton::clicked, this, [this] { onBtnShowPositionClicked(); });
    // Segment 0 selects the standard map and any other segment selects satellite.
    segMapMode->setValueChangedAction([this] { onSegMapModeValueChanged(segMapMode->selectedSegmentIndex()); });
    stepperMapZoom->onValueChanged = [this](double value) { onStepperMapZoomValueChanged(value); };
    setView(root);
}

void CSPavoBusMainViewController::viewDidLoad() {
    setTitle(QStringLiteral("校车接送"));  // the bar's title and the statistics' page name
    mapView->setShowsScale(true);
    mapView->setZoomLevel(16);
    // The stepper's range follows the map's zoom limits and starts at the zoom of 16 set above.
    stepperMapZoom->setMinimumValue(mapView->minZoomLevel());
    stepperMapZoom->setMaximumValue(mapView->maxZoomLevel());
    stepperMapZoom->setValue(mapView->zoomLevel());
    _viewportType = ViewportBus;
    // The countdown starts at 15, and a request also goes out right away.
    _counter = 15;
    updateCountdownLabel();
    updateBusLocationLabel();
    doRefreshBusLocation();
    // The service factory is optional; without it, the distance label stays empty and centering on
    // the user does nothing.
    _locService = services_.locationService ? services_.locationService() : nullptr;
    if (_locService) _locService->startUserLocationService();
    mapView->setShowsUserLocation(false);
    mapView->setShowsUserLocation(true);
    // Centers on the user only if a fix is already known; otherwise the first location update does
    // it.
    showLocationFirstTimer(false);
}

void CSPavoBusMainViewController::viewWillAppear(bool) {
    mapView->viewWillAppear();
    mapView->setDelegate(this);
    if (_locService) _locService->setDelegate(this);
    // Any running timer is stopped first, so appearing again never leaves two timers ticking.
    stopTimer();
    // Repeats every second; the handle is kept so stopTimer can invalidate it.
    refreshTimer_ = pavo::RunLoop::main().scheduleTimer(1.0, true, this, [this] { onTimer(); });
}

void CSPavoBusMainViewController::viewDidAppear(bool) { services_.pageBegan(title()); }

void CSPavoBusMainViewController::viewWillDisappear(bool) {
    stopTimer();
    mapView->viewWillDisappear();
    mapView->setDelegate(nullptr);
    if (_locService && _locService->delegate() == this) _locService->setDelegate(nullptr);
}

void CSPavoBusMainViewController::viewDidDisappear(bool) { services_.pageEnded(title()); }

void CSPavoBusMainViewController::stopTimer() {
    // A handle of 0 means no timer is running.
    if (refreshTimer_) pavo::RunLoop::main().invalidate(refreshTimer_);
    refreshTimer_ = 0;
}

void CSPavoBusMainViewController::onTimer() {
    const int before = _counter;
    _counter -= 1;
    // The counter runs 15, 14 … 1; the tick that starts at 1 resets it to 15 and queues a refresh
    // 0.1 s later, so a request goes out every 15 ticks.
    if (before <= 1) {
        _counter = 15;
        auto self = std::static_pointer_cast<CSPavoBusMainViewController>(shared_from_this());
        pavo::RunLoop::main().performAfterDelay(0.1, this, [self] { self->doRefreshBusLocation(); });
    }
    updateCountdownLabel();
}

void CSPavoBusMainViewController::doRefreshBusLocation() {
    auto child = services_.child();
    WFHttpClient* client = services_.client();
    // Without a child or a client, nothing is requested and the countdown keeps running.
    if (!child || !client) return;
    auto self = std::static_pointer_cast<CSPavoBusMainViewController>(shared_from_this());
    client->reqGetBusLocationOfKindergarten(
        services_.school(), child->childId(),
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            // Every successful reply marks the position as known. A reply that is not a map passes
            // null, which removes the marker.
            self->_busStatus = BusPositionKnown;
            self->setBusLocationInfo(reply.typeId() == QMetaType::QVariantMap
                                         ? CSPavoInterpreter::decodeBusLocation(reply)
                                         : nullptr);
        },
        [self](const WFRequestOperationPtr& operation, const WFHttpError&) { self->onBusFailure(operation); });
}

// A 404 whose body is not valid JSON, or is JSON null, reads as not started.
void CSPavoBusMainViewController::onBusFailure(const WFRequestOperationPtr& operation) {
    // Only the service's 404 answers mean something here; other failures are
    // silent and the next tick tries again.
    if (!operation || operation->statusCode() != 404) return;
    QJsonParseError error;
    const QJsonDocument body = QJsonDocument::fromJson(operation->responseData(), &error);
    if (error.error != QJsonParseError::NoError || body.isNull()) {
        _busStatus = BusNotStarted;
    } else {
        // A body without an object or without "error_code" reads 0: unknown.
        const qint64 code = CSPavoInterpreter::decodeReplyStatus(body.toVariant())->errorCode();
        // Codes 2 and 4 set BusChildGotOff, 1 sets BusNotStarted, and any other code sets
        // BusUnknown, which the label shows with the not-started text.
        if (code == 2 || code == 4)
            _busStatus = BusChildGotOff;
        else if (code == 1)
            _busStatus = BusNotStarted;
        else
            _busStatus = BusUnknown;
    }
    // A failure leaves the map and marker as they were and changes only the address label.
    updateBusLocationLabel();
}

ui::PointAnnotationPtr CSPavoBusMainViewController::busAnnotation() {
    // The marker is created lazily on first use and added to the map then; later calls return the
    // same object.
    if (!busAnnotation_) {
        busAnnotation_ = std::make_shared<ui::PointAnnotation>();
        busAnnotation_->setTitle(QStringLiteral("校车"));
        if (mapView) mapView->addAnnotation(busAnnotation_);
    }
    return busAnnotation_;
}

void CSPavoBusMainViewController::setBusLocationInfo(std::shared_ptr<CSPavoBusLocationInfo> record) {
    busLocationInfo_ = std::move(record);
    auto marker = busAnnotation();
    // The marker is removed on every update and added back only when there is a record and the
    // position is known.
    if (mapView) mapView->removeAnnotation(marker);
    if (busLocationInfo_) {
        if (_busStatus == BusPositionKnown) {
            marker->setCoordinate({busLocationInfo_->latitude(), busLocationInfo_->longitude()});
            if (mapView) mapView->addAnnotation(marker);
        }
        // With a null record, the address label keeps its previous text.
        updateBusLocationLabel();
    }
    updateDisLabel();
    // The map is recentered only in bus viewport mode.
    if (_viewportType == ViewportBus) moveMapToBus();
}

void CSPavoBusMainViewController::updateCountdownLabel() {
    if (labCountdown) labCountdown->setText(QStringLiteral("%1秒后刷新").arg(_counter));
}

void CSPavoBusMainViewController::updateBusLocationLabel() {
    if (!labAddess) return;
    switch (_busStatus) {
    case BusChildGotOff:
        labAddess->setText(QStringLiteral("小孩已下车"));
        break;
    case BusPositionKnown:
        // A known status with no record shows the fetching text. A record with an empty address
        // leaves the label text unchanged.
        if (!busLocationInfo_)
            labAddess->setText(QStringLiteral("获取位置中"));
        else if (!busLocationInfo_->address().isEmpty())
            labAddess->setText(QStringLiteral("校车位置: %1").arg(busLocationInfo_->address()));
        break;
    // BusNotStarted, BusUnknown and any other status all show the not-started text.
    default:
        labAddess->setText(QStringLiteral("校车还未出发"));
        break;
    }
}

void CSPavoBusMainViewController::updateDisLabel() {
    if (!labDistance) return;
    const auto own = _locService ? _locService->location() : std::nullopt;
    if (own && busLocationInfo_) {
        const double meters = own->distanceTo({busLocationInfo_->latitude(), busLocationInfo_->longitude()});
        // The distance is truncated to whole meters, so 123.9 shows as 123.
        labDistance->setText(QStringLiteral("相距%1米").arg(static_cast<qint64>(std::trunc(meters))));
    } else {
        labDistance->clear();
    }
}

void CSPavoBusMainViewController::moveMapToUser() {
    const auto own = _locService ? _locService->location() : std::nullopt;
    if (own && mapView) mapView->setCenterCoordinate(toMap(*own), true);
}

void CSPavoBusMainViewController::moveMapToBus() {
    // Uses the marker's coordinate, which setBusLocationInfo updates only while the position is
    // known, rather than the record's.
    if (busLocationInfo_ && mapView) mapView->setCenterCoordinate(busAnnotation()->coordinate(), true);
}

void CSPavoBusMainViewController::showLocationFirstTimer(bool animated) {
    const auto own = _locService ? _locService->location() : std::nullopt;
    // _enteryTimers limits centering to once: the first fix increments it, and later calls only
    // refresh the distance.
    if (_enteryTimers == 0 && own && mapView) {
        ++_enteryTimers;
        mapView->setCenterCoordinate(toMap(*own), animated);
    }
    updateDisLabel();
}

void CSPavoBusMainViewController::onSegMapModeValueChanged(int segment) {
    if (mapView) mapView->setMapType(segment == 0 ? ui::MapView::Standard : ui::MapView::Satellite);
}

void CSPavoBusMainViewController::onStepperMapZoomValueChanged(double value) {
    if (mapView) mapView->setZoomLevel(value);
}

void CSPavoBusMainViewController::onBtnShowPositionClicked() {
    // From bus mode, the map moves to the user, but the mode switches only if a bus record exists.
    // Otherwise the mode stays bus, so the next bus update recenters on the bus.
    switch (_viewportType) {
    case ViewportBus:
        moveMapToUser();
        if (busLocationInfo_) {
            _viewportType = ViewportUser;
            btnShowPosition->setTitle(kShowBus);
        }
        break;
    case ViewportUser:
        _viewportType = ViewportBus;
        moveMapToBus();
        btnShowPosition->setTitle(kShowOwn);
        break;
    // Any other viewport value switches to user mode.
    default:
        _viewportType = ViewportUser;
        moveMapToUser();
        btnShowPosition->setTitle(kShowBus);
        break;
    }
}

std::optional<ui::AnnotationView> CSPavoBusMainViewController::mapViewViewForAnnotation(ui::MapView*,
                                                                                      ui::PointAnnotation* annotation) {
    // Only the bus marker gets the custom pin; every other annotation gets no custom view.
    if (annotation && annotation == busAnnotation_.get())
        return ui::AnnotationView{QStringLiteral("renameMark"), QStringLiteral("v2-bus-pin.png")};
    return std::nullopt;
}

void CSPavoBusMainViewController::locationServiceDidUpdateUserLocation(CSLocationService*,
                                                                       const CSGeoPosition& position) {
    // Each update moves the map's user marker, centers the map if this is the first fix, and
    // refreshes the distance.
    if (mapView) mapView->setUserLocation(toMap(position));
    showLocationFirstTimer(true);
}
