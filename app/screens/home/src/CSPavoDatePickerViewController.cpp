/*
 * A popup date picker. setDate may come before or after the view loads: date_ holds the value
 * until the calendar widget exists, and date() reads the widget once it does.
 */
#include "pavo/home/CSPavoDatePickerViewController.h"

#include <pavo/appcore/DateHelpers.h>

#include <pavo/foundation/RunLoop.h>

#include <QVBoxLayout>

CSPavoDatePickerViewController::CSPavoDatePickerViewController() = default;
CSPavoDatePickerViewController::~CSPavoDatePickerViewController() = default;

void CSPavoDatePickerViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    root->setFixedSize(320, 280);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(8, 8, 8, 8);
    datepicker_ = new QCalendarWidget(root);
    datepicker_->setObjectName(QStringLiteral("datepicker"));
    datepicker_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    layout->addWidget(datepicker_);
    setView(root);
}

void CSPavoDatePickerViewController::viewDidLoad() {
    // The latest selectable date is the current time shifted by -12 months, through
    // CSKit::dateafterMonth.
    datepicker_->setMaximumDate(CSKit::dateafterMonth(pavo::RunLoop::main().now(), -12).date());
    // Only a valid stored date is applied; otherwise the widget keeps its own default selection.
    if (date_.isValid()) datepicker_->setSelectedDate(date_.date());
}

void CSPavoDatePickerViewController::setDate(const QDateTime& date) {
    date_ = date;
    if (datepicker_ && date.isValid()) datepicker_->setSelectedDate(date.date());
}

QDateTime CSPavoDatePickerViewController::date() const {
    if (!datepicker_) return date_;
    // The time part is dropped: the result is midnight of the selected day.
    return QDateTime(datepicker_->selectedDate(), QTime(0, 0));
}
