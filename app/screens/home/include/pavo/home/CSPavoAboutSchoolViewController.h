// The kindergarten's introduction: logo, description and a button that
// calls the school's telephone. Sends no request.
#pragma once

#include "pavo/home/CSHomeServices.h"

#include <pavo/appcore/CSPavoSchoolInfo.h>

#include <pavo/ui/ViewController.h>

#include <QPointer>
#include <QScrollArea>

#include <memory>

class CSPavoAboutSchoolViewController : public ui::ViewController, public CSHomeScreen {
    Q_OBJECT
public:
    CSPavoAboutSchoolViewController();
    ~CSPavoAboutSchoolViewController() override;

    std::shared_ptr<CSPavoSchoolInfo> schoolInfo() const { return schoolInfo_; }
    void setSchoolInfo(std::shared_ptr<CSPavoSchoolInfo> schoolInfo);
    QScrollArea* scrollView() const { return scrollView_; }
    // The content widget inside the scroll view (its size is the content size).
    QWidget* contentView() const;

    void reloadSchoolInfo();
    void onBtnCallPhoneClicked();

    // "tel://" and the number when it holds only digits, "+", "-" and
    // spaces (the separators dropped); empty otherwise.
    static QUrl telephoneUrl(const QString& phone);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    std::shared_ptr<CSPavoSchoolInfo> schoolInfo_;
    QPointer<QScrollArea> scrollView_;
};
