// The weekly class schedule of the current child's class: ten labels,
// morning and afternoon from Monday to Friday.
#pragma once

#include "pavo/home/CSSchoolDayServices.h"

#include <pavo/appcore/CSPavoSchoolDayRecords.h>

#include <pavo/ui/ViewController.h>

#include <QLabel>

#include <memory>

class CSPavoScheduleViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit CSPavoScheduleViewController(CSSchoolDayServices services);
    ~CSPavoScheduleViewController() override;

    QLabel* labMonAm = nullptr;
    QLabel* labMonPm = nullptr;
    QLabel* labTueAm = nullptr;
    QLabel* labTuePm = nullptr;
    QLabel* labWedAm = nullptr;
    QLabel* labWedPm = nullptr;
    QLabel* labThuAm = nullptr;
    QLabel* labThuPm = nullptr;
    QLabel* labFriAm = nullptr;
    QLabel* labFriPm = nullptr;

    void reloadSchedules();
    // Fills the ten labels from the record; none empties them all.
    void updateScheduleInfo(const std::shared_ptr<CSPavoScheduleInfo>& info);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void onSchedules(const QVariant& reply);

    CSSchoolDayServices services_;
};
