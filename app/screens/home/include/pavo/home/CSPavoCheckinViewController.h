// The card-swipe screen: one month of the current child's card swipes on a
// month calendar, with the arrival and departure times under each day and
// today's two lines below the calendar. A tap on a marked day opens that
// day's messages; a raised card-swipe badge fetches the month again.
#pragma once

#include "pavo/home/CSSchoolDayServices.h"

#include <pavo/appcore/CSPavoSchoolDayRecords.h>

#include <pavo/foundation/Observe.h>

#include <pavo/ui/FrameAnimation.h>
#include <pavo/ui/MonthCalendarView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QList>
#include <QPointer>

#include <memory>

using CSPavoCalendarView = ui::MonthCalendarView;
using CSPavoCalendarViewDelegate = ui::MonthCalendarViewDelegate;
using CSTipsInfo = ui::CalendarTipsInfo;

class CSPavoCheckinViewController : public ui::ViewController, public CSPavoCalendarViewDelegate {
    Q_OBJECT
public:
    explicit CSPavoCheckinViewController(CSSchoolDayServices services);
    ~CSPavoCheckinViewController() override;

    QLabel* labCheckIn() const { return labCheckIn_; }
    QLabel* labCheckOut() const { return labCheckOut_; }
    const QList<std::shared_ptr<CSPavoCheckInOutLogInfo>>& checkInOutLogInfos() const { return checkInOutLogInfos_; }
    CSPavoCalendarView* calendarView() const { return calendarView_; }

    void reloadCheckInOutLogs();
    void doUpdate();

    void calendarViewSwitchedToMonthTargetHeightAnimated(CSPavoCalendarView* view, int month, float targetHeight,
                                                         bool animated) override;
    void calendarViewDateSelected(CSPavoCalendarView* view, const QDate& date) override;
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void onCheckInOutLogs(const QVariant& reply);
    void moveLines(double top);

    CSSchoolDayServices services_;
    QPointer<QLabel> labCheckIn_;
    QPointer<QLabel> labCheckOut_;
    QList<std::shared_ptr<CSPavoCheckInOutLogInfo>> checkInOutLogInfos_;
    QPointer<CSPavoCalendarView> calendarView_;
    pavo::Observation badgeObservation_;
    ui::FrameAnimation linesAnimation_;
};
