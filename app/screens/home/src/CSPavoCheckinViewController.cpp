/*
 * Shows a month calendar of a child's card swipes. reloadCheckInOutLogs requests the shown month,
 * and onCheckInOutLogs decodes the reply into checkInOutLogInfos_. doUpdate folds those records
 * into per-day time lines marked on the calendar, plus today's two summary labels. The calendar
 * drives the cycle: each month switch refetches and moves the labels below it, and a date tap
 * gathers that day's records and passes them through a segue to the log list screen. While the
 * screen lives, a badge observation on the engine also triggers refetches.
 */
#include "pavo/home/CSPavoCheckinViewController.h"

#include "pavo/home/CSPavoCheckinLogListViewController.h"

#include <pavo/appshell/CSPullList.h>
#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/CSPavoPreferences.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Theme.h>

#include <algorithm>
#include <array>
#include <optional>

namespace {

const QString kBadReply = QStringLiteral("数据格式错误");
// Length in seconds of the label slide that follows an animated calendar height change.
constexpr double kLinesSeconds = 0.35;

// Record timestamps are seconds since the epoch; they are scaled to milliseconds and read as local
// time, so day numbers follow the device's zone.
QDateTime localTime(double seconds) { return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0)); }

// Missing lines of a marked day.
void fillMissing(CSTipsInfo& tips) {
    // Only empty lines get the default text, so recorded times are kept. doUpdate calls this only
    // for days with at least one line, or on a copy for today's labels.
    if (tips.tips1.isEmpty()) tips.tips1 = QStringLiteral("未签到");
    if (tips.tips2.isEmpty()) tips.tips2 = QStringLiteral("未签退");
    if (tips.tips3.isEmpty()) tips.tips3 = QStringLiteral("未上车");
    if (tips.tips4.isEmpty()) tips.tips4 = QStringLiteral("未下车");
}

bool hasLines(const CSTipsInfo& t) {
    // A day whose records all had unknown notice types has a slot but no lines, and this check
    // keeps it off the calendar.
    return !t.tips1.isEmpty() || !t.tips2.isEmpty() || !t.tips3.isEmpty() || !t.tips4.isEmpty();
}

}  // namespace

CSPavoCheckinViewController::CSPavoCheckinViewController(CSSchoolDayServices services)
    : services_(std::move(services)) {}

CSPavoCheckinViewController::~CSPavoCheckinViewController() {
    // Cancels the badge observation and detaches as the calendar's delegate, so neither calls back
    // into a destroyed screen.
    badgeObservation_.cancel();
    if (calendarView_) calendarView_->setDelegate(nullptr);
}

void CSPavoCheckinViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    // The root is sized up front (window minus navigation bar) because viewDidLoad reads
    // root->width() before any layout pass.
    root->resize(ui::Theme::windowSize().width(), ui::Theme::windowSize().height() - ui::Theme::navigationBarHeight());
    setView(root);
}

void CSPavoCheckinViewController::viewDidLoad() {
    setTitle(QStringLiteral("接送消息"));  // the bar's title and the statistics' page name
    QWidget* root = view();
    calendarView_ = new CSPavoCalendarView(root);
    calendarView_->setObjectName(QStringLiteral("calendarView"));
    calendarView_->setDelegate(this);
    const int w = root->width();
    // The labels first sit just below the calendar's initial frame; later positions come from
    // moveLines.
    const int bottom = calendarView_->y() + calendarView_->height();
    labCheckIn_ = new QLabel(root);
    labCheckIn_->setObjectName(QStringLiteral("labCheckIn"));
    labCheckOut_ = new QLabel(root);
    labCheckOut_->setObjectName(QStringLiteral("labCheckOut"));
    for (QLabel* label : {labCheckIn_.data(), labCheckOut_.data()}) {
        label->setFont(ui::Theme::systemFont(13));
        label->setStyleSheet(QStringLiteral("background: transparent;"));
        label->setWordWrap(false);
    }
    labCheckIn_->setGeometry(0, bottom + 2, w, 25);
    labCheckOut_->setGeometry(0, bottom + 27, w, 25);

    // The badge source is optional; without it no observation is made and only calendar events
    // trigger fetches.
    if (QObject* engine = services_.badgeSource ? services_.badgeSource() : nullptr) {
        // Holds the screen weakly: the observation ends with the screen.
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        badgeObservation_ = pavo::observe(engine, "badgeOfCheckin", this, [weak](const QVariant& value) {
            auto self = std::static_pointer_cast<CSPavoCheckinViewController>(weak.lock());
            // Only a positive badge value refetches; a reset to zero is ignored. A screen that is
            // already gone fails weak.lock() and does nothing.
            if (self && value.toLongLong() > 0) self->reloadCheckInOutLogs();
        });
    }
    // The first fetch follows the calendar's first reset (0.1 s from now).
}

void CSPavoCheckinViewController::viewDidAppear(bool) { services_.pageBegan(title()); }
void CSPavoCheckinViewController::viewDidDisappear(bool) { services_.pageEnded(title()); }

void CSPavoCheckinViewController::reloadCheckInOutLogs() {
    if (!calendarView_) return;
    const QDate month = calendarView_->currentMonth();
    // The requested range runs from midnight on the 1st of the shown month to midnight on the 1st
    // of the next month, in epoch seconds. For example, a shown March covers March 1 up to April
    // 1.
    const QDateTime start(QDate(month.year(), month.month(), 1), QTime(0, 0));
    const QDateTime end = start.addMonths(1);
    std::shared_ptr<CSPavoChildInfo> child;
    // startChildRequest sets child and returns the client; a null client means no request is
    // started and nothing else happens.
    WFHttpClient* client = services_.startChildRequest(child, QStringLiteral("正在获取签到信息..."));
    if (!client) return;
    // The reply handler holds a strong pointer, so the screen lives until the reply arrives.
    auto self = std::static_pointer_cast<CSPavoCheckinViewController>(shared_from_this());
    client->reqGetCheckInOutLogOfChild(
        *child, services_.school(), start.toMSecsSinceEpoch() / 1000.0, end.toMSecsSinceEpoch() / 1000.0, 999,
        [self](const WFRequestOperationPtr&, const QVariant& reply) { self->onCheckInOutLogs(reply); },
        services_.alertOnFailure());
}

void CSPavoCheckinViewController::onCheckInOutLogs(const QVariant& reply) {
    auto page = csDecodePage<CSPavoCheckInOutLogInfo>(
        reply, [](const QVariant& element) { return CSPavoInterpreter::decodeCheckInOutLogInfo(element); },
        [](const CSPavoCheckInOutLogInfo& record) { return record.timestamp(); });
    if (!page) {
        // A reply that does not decode as a page only shows the format error; the held records and
        // the calendar stay as they were.
        services_.showAlert(kBadReply);
        return;
    }
    // The newest timestamp of the page is reported for the check-in module before the rows replace
    // the held list.
    services_.raiseModuleTime(CSPavoModuleCheckin, page->newest);
    checkInOutLogInfos_ = page->rows;
    doUpdate();
    services_.hide();
}

void CSPavoCheckinViewController::doUpdate() {
    if (!calendarView_) return;
    QList<std::shared_ptr<CSPavoCheckInOutLogInfo>> sorted = checkInOutLogInfos_;
    // A stable sort by timestamp makes later swipes of a day overwrite earlier ones in the switch
    // below. Equal timestamps keep their reply order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->timestamp() < b->timestamp(); });

    // One optional slot per day of the month, at index day-1. A slot stays empty until some record
    // falls on that day.
    std::array<std::optional<CSTipsInfo>, 31> dayLines;
    for (const auto& record : sorted) {
        const QDateTime when = localTime(record->timestamp());
        const int d = when.date().day();
        if (d < 1 || d > 31) continue;
        auto& slot = dayLines[d - 1];
        if (!slot) slot = CSTipsInfo{};
        const QString time = when.toString(QStringLiteral("HH:mm"));
        switch (record->noticeType()) {
        case 1:
            slot->tips1 = time;
            slot->tips2.clear();
            break;
        case 0:
            slot->tips2 = time;
            break;
        case 10:
        case 12:
            slot->tips3 = time;
            slot->tips4.clear();
            break;
        case 11:
        case 13:
            slot->tips4 = time;
            break;
        default:
            break;
        }
    }

    QVariantList days;
    QList<CSTipsInfo> tips;
    // days and tips are parallel lists for markDates, in day order. Only days with a line are
    // marked, and their empty lines get the default texts.
    for (int d = 1; d <= 31; ++d) {
        auto& slot = dayLines[d - 1];
        if (!slot || !hasLines(*slot)) continue;
        fillMissing(*slot);
        days.append(d);
        tips.append(*slot);
    }
    calendarView_->markDates(days, tips);

    // Today's lines, when the shown month is this month of this year.
    const QDate today = pavo::RunLoop::main().now().date();
    const QDate shown = calendarView_->currentMonth();
    // The labels show only while the calendar shows the current month and year; today comes from
    // the main run loop's clock.
    if (shown.year() == today.year() && shown.month() == today.month()) {
        const auto& slot = dayLines[today.day() - 1];
        if (slot) {
            CSTipsInfo lines = *slot;  // a day of other swipes only reads as nothing yet
            fillMissing(lines);
            labCheckIn_->setText(QStringLiteral("签到入园时间: %1").arg(lines.tips1));
            labCheckOut_->setText(QStringLiteral("签退离园时间: %1").arg(lines.tips2));
        } else {
            // When there is no record today, the first label says so and the second is cleared.
            labCheckIn_->setText(QStringLiteral("今天没有刷卡记录"));
            labCheckOut_->clear();
        }
    } else {
        labCheckIn_->clear();
        labCheckOut_->clear();
    }
}

void CSPavoCheckinViewController::moveLines(double top) {
    const int w = view()->width();
    // top is the calendar's bottom edge; the labels sit 2 and 27 below it, each 25 high, matching
    // their first placement in viewDidLoad.
    labCheckIn_->setGeometry(0, static_cast<int>(top + 2), w, 25);
    labCheckOut_->setGeometry(0, static_cast<int>(top + 27), w, 25);
}

void CSPavoCheckinViewController::calendarViewSwitchedToMonthTargetHeightAnimated(CSPavoCalendarView*, int,
                                                                                  float targetHeight, bool animated) {
    // Every month switch refetches, whether or not the change is animated, and before the labels
    // move.
    reloadCheckInOutLogs();
    if (!labCheckIn_ || !labCheckOut_) return;
    if (!animated) {
        // A jump stops any running slide first, so it cannot move the labels afterwards.
        linesAnimation_.stop();
        moveLines(targetHeight);
        return;
    }
    // The slide starts from where the labels are now (y minus the 2 offset), so an interrupted
    // slide goes on from its current place. At t=0 the labels stay put, and at t=1 their top
    // reaches targetHeight.
    const double from = labCheckIn_->y() - 2;
    linesAnimation_.start(kLinesSeconds, [this, from, targetHeight](double t) {
        if (labCheckIn_ && labCheckOut_) moveLines(from + (targetHeight - from) * t);
    });
}

void CSPavoCheckinViewController::calendarViewDateSelected(CSPavoCalendarView*, const QDate& date) {
    // The whole date is compared: a tap on a neighbouring month's day must
    // not pick the same day number of the month still held.
    QList<std::shared_ptr<CSPavoCheckInOutLogInfo>> ofDay;
    for (const auto& record : checkInOutLogInfos_)
        if (localTime(record->timestamp()).date() == date) ofDay.append(record);
    // Days without records open nothing.
    if (!ofDay.isEmpty()) performSegueWithIdentifier(QStringLiteral("segue.checkinLogList"), ui::Sender(ofDay));
}

void CSPavoCheckinViewController::prepareForSegue(ui::Segue& segue, const ui::Sender& sender) {
    if (segue.identifier() != QStringLiteral("segue.checkinLogList")) return;
    auto list = segue.destination<CSPavoCheckinLogListViewController>();
    const auto* records = std::any_cast<QList<std::shared_ptr<CSPavoCheckInOutLogInfo>>>(&sender);
    // Only a sender that is a QList of records fills the list screen; any other sender leaves it
    // empty.
    if (list && records) list->setCheckInOutLogInfoList(*records);
}
