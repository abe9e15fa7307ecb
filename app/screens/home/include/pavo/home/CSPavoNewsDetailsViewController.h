// The detail page of a notice, an assignment or a card swipe: the record as
// an HTML page built from a fixed template, and for a notice that asks for
// a read receipt a right bar button that sends it and follows its state.
// Every value from the service or the user is HTML-escaped; the page runs
// no scripts and opens no links.
#pragma once

#include "pavo/home/CSHomeServices.h"

#include <pavo/appcore/CSPavoSchoolDayRecords.h>

#include <pavo/foundation/Observe.h>

#include <pavo/ui/ViewController.h>
#include <pavo/ui/WebView.h>

#include <QPointer>

#include <memory>


class CSPavoNewsDetailsViewController : public ui::ViewController, public CSHomeScreen {
    Q_OBJECT
public:
    CSPavoNewsDetailsViewController();
    ~CSPavoNewsDetailsViewController() override;

    std::shared_ptr<CSPavoNewsInfo> newsInfo() const { return newsInfo_; }
    void setNewsInfo(std::shared_ptr<CSPavoNewsInfo> newsInfo);
    std::shared_ptr<CSPavoAssignmentInfo> assignmentInfo() const { return assignmentInfo_; }
    void setAssignmentInfo(std::shared_ptr<CSPavoAssignmentInfo> assignmentInfo);
    std::shared_ptr<CSPavoCheckInOutLogInfo> checkInOutLogInfo() const { return checkInOutLogInfo_; }
    void setCheckInOutLogInfo(std::shared_ptr<CSPavoCheckInOutLogInfo> checkInOutLogInfo);

    ui::WebView* webView() const { return webView_; }

    void reloadWebView();
    // The three page builders (login information and current child from the engine).
    QString htmlWithNewsInfo(const CSPavoNewsInfo& newsInfo) const;
    QString htmlWithAssignmentInfo(const CSPavoAssignmentInfo& assignmentInfo) const;
    QString htmlWithCheckInOutLogInfo(const CSPavoCheckInOutLogInfo& checkInOutLogInfo) const;

    void updateNewsUI();
    void onMarkNews();

    // Fills a format with "%@" placeholders (in order) and "%%" (a percent
    // sign), in one pass: values are never read as format text.
    static QString fillFormat(const QString& format, const QStringList& values);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    QString schoolLine(qint64 classId) const;
    QString pictureBlock(const QString& path) const;

    std::shared_ptr<CSPavoNewsInfo> newsInfo_;
    std::shared_ptr<CSPavoAssignmentInfo> assignmentInfo_;
    std::shared_ptr<CSPavoCheckInOutLogInfo> checkInOutLogInfo_;
    QPointer<ui::WebView> webView_;
    pavo::Observation statusObservation_;
    qint64 shownStatus_ = -1;
};
