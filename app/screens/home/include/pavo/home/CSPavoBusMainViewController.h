// The school bus on a map: the last known position of the current child's
// bus, the parent's own position, the bus's address, the distance between the
// two and a countdown to the next refresh (every 15 s while on screen). The
// service's 404 answers tell that the bus has not started or that the child
// got off.
#pragma once

#include "pavo/home/CSSchoolDayServices.h"

#include <pavo/appcore/CSPavoSchoolDayRecords.h>

#include <pavo/foundation/RunLoop.h>

#include <pavo/appcore/ports/MapsPort.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/MapView.h>
#include <pavo/ui/SegmentedControl.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QPointer>

#include <memory>

class CSPavoBusMainViewController : public ui::ViewController,
                                    public ui::MapViewDelegate,
                                    public CSLocationServiceDelegate {
    Q_OBJECT
public:
    // What the map follows.
    enum { ViewportNone = 0, ViewportUser = 1, ViewportBus = 2 };
    // What the service said last.
    enum { BusUnknown = 0, BusNotStarted = 1, BusPositionKnown = 2, BusChildGotOff = 3 };

    explicit CSPavoBusMainViewController(CSSchoolDayServices services);
    ~CSPavoBusMainViewController() override;

    QPointer<ui::MapView> mapView;
    QPointer<QLabel> labAddess;
    QPointer<ui::Button> btnShowPosition;
    QPointer<QLabel> labDistance;
    QPointer<QLabel> labCountdown;
    QPointer<ui::SegmentedControl> segMapMode;
    QPointer<ui::Stepper> stepperMapZoom;

    int viewportType() const { return _viewportType; }
    int counter() const { return _counter; }
    int busStatus() const { return _busStatus; }
    std::shared_ptr<CSPavoBusLocationInfo> busLocationInfo() const { return busLocationInfo_; }
    bool isRefreshTimerRunning() const { return refreshTimer_ != 0 && pavo::RunLoop::main().isPending(refreshTimer_); }

    void onTimer();
    void doRefreshBusLocation();
    void setBusLocationInfo(std::shared_ptr<CSPavoBusLocationInfo> record);
    // The bus marker, made (titled "校车") on first use.
    ui::PointAnnotationPtr busAnnotation();
    void updateCountdownLabel();
    void updateBusLocationLabel();
    void updateDisLabel();
    void moveMapToUser();
    void moveMapToBus();
    void showLocationFirstTimer(bool animated = true);

    void onSegMapModeValueChanged(int segment);
    void onStepperMapZoomValueChanged(double value);
    void onBtnShowPositionClicked();

    std::optional<ui::AnnotationView> mapViewViewForAnnotation(ui::MapView* mapView,
                                                                ui::PointAnnotation* annotation) override;
    void locationServiceDidUpdateUserLocation(CSLocationService* service,
                                              const CSGeoPosition& position) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void onBusFailure(const WFRequestOperationPtr& operation);
    void stopTimer();

    CSSchoolDayServices services_;
    int _viewportType = ViewportBus;
    int _counter = 15;
    int _busStatus = BusUnknown;
    int _enteryTimers = 0;
    std::shared_ptr<CSLocationService> _locService;
    std::shared_ptr<CSPavoBusLocationInfo> busLocationInfo_;
    ui::PointAnnotationPtr busAnnotation_;
    pavo::TimerId refreshTimer_ = 0;
};
