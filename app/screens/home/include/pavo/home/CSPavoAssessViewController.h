// The teachers' in-school assessments of the current child, one at a time:
// eight item buttons each with a row of zero to three stars, the comments with
// the publisher, and the date. Previous steps to the following entry of the
// reply, next to the preceding one.
#pragma once

#include "pavo/home/CSSchoolDayServices.h"

#include <pavo/appcore/CSPavoSchoolDayRecords.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QList>
#include <QPointer>

#include <memory>

class CSPavoAssessViewController : public ui::ViewController {
    Q_OBJECT
public:
    // One item: title, image name, item number, description and its star view.
    struct AssessModule {
        QString title;
        QString image;
        int number = 0;
        QString description;
        QPointer<ui::ImageView> starView;
    };

    explicit CSPavoAssessViewController(CSSchoolDayServices services);
    ~CSPavoAssessViewController() override;

    const QList<AssessModule>& assessModules() const { return assessModules_; }
    const QList<std::shared_ptr<CSPavoAssessInfo>>& assesses() const { return assesses_; }
    qint64 currentAssessIndex() const { return currentAssessIndex_; }

    QWidget* viewTipsContainer = nullptr;
    QWidget* viewCommentsContainer = nullptr;
    QLabel* labTips = nullptr;
    QLabel* labPublisher = nullptr;
    QLabel* labComments = nullptr;
    ui::Button* btnPrevious = nullptr;
    ui::Button* btnNext = nullptr;
    QLabel* labDate = nullptr;

    void setupAssessModules();
    void doGetAssesses();
    void updateWithAssessInfo(const CSPavoAssessInfo& record);
    // The star row's image name for a rating (0..3), empty for any other value.
    static QString ratingImage(qint64 rating);

    void onBtnAssessesClicked(int tag);
    void onBtnPreviousClicked();
    void onBtnNextClicked();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void onAssesses(const QVariant& reply);
    void stepTo(qint64 index);

    CSSchoolDayServices services_;
    QList<AssessModule> assessModules_;
    QList<std::shared_ptr<CSPavoAssessInfo>> assesses_;
    qint64 currentAssessIndex_ = 0;
};
