// The birthday picker shown as a popup over the home screen: a calendar
// whose latest choosable day is twelve months before today.
#pragma once

#include <pavo/ui/ViewController.h>

#include <QCalendarWidget>
#include <QDateTime>
#include <QPointer>

class CSPavoDatePickerViewController : public ui::ViewController {
    Q_OBJECT
public:
    CSPavoDatePickerViewController();
    ~CSPavoDatePickerViewController() override;

    QCalendarWidget* datepicker() const { return datepicker_; }
    // Before the view exists the date is kept; afterwards it goes to the picker.
    void setDate(const QDateTime& date);
    // The picker's current date (the kept one before the view exists).
    QDateTime date() const;

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    QDateTime date_;
    QPointer<QCalendarWidget> datepicker_;
};
