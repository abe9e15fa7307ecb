/*
 * Renders one notice, assignment or check-in/out record as an HTML page in a web view that fills
 * the screen. Each setter keeps only the item it is given, clears the other two and reloads the
 * page if the view already exists; otherwise viewDidLoad does the first load. The HTML is built by
 * filling `%@` slots in fixed templates with escaped values, in the order the slots appear. For a
 * notice that needs a receipt, the status is observed, and updateNewsUI switches the waiting
 * overlay and the right bar button to match it.
 */
#include "pavo/home/CSPavoNewsDetailsViewController.h"

#include "HomeSupport.h"

#include <pavo/appshell/CSKit.h>

#include <pavo/appcore/DateHelpers.h>
#include <pavo/appcore/UrlHelpers.h>

#include <pavo/ui/WebView.h>

#include <QVBoxLayout>

namespace {

// Six `%@` slots in order: page title, heading, time, school line, body text, picture block; `%%`
// comes out as a single `%` after fillFormat.
const QString kNewsTemplate = QStringLiteral(
    "<html>    <head>        <title>%@</title>        <meta content='width=device-width, initial-scale=1.0, "
    "maximum-scale=1.0, user-scalable=0;' name='viewport' >    </head>    <body>        <div "
    "style='text-align:center;font-size:14pt;font-weight:bold'>%@</div>        <div "
    "style='text-align:center;font-size:10pt;'>%@ %@</div>        <p>        <div "
    "style='word-break:break-all;width:100%%;font-size:12pt'>%@</div>        %@    </body>    </html>");

const QString kAssignmentTemplate = QStringLiteral(
    "<html>    <head>    <title>%@</title>    <meta content='width=device-width, initial-scale=1.0, "
    "maximum-scale=1.0, user-scalable=0;' name='viewport' >    </head>    <body>    <div "
    "style='text-align:center;font-size:14pt;font-weight:bold'>%@</div>    <div "
    "style='text-align:center;font-size:10pt;'>%@ 来自:%@</div>    <p>    <div "
    "style='word-break:break-all;width:100%%;font-size:12pt'>%@</div>    %@    </body>    </html>");

// Five slots in order: page title, heading, message, school name on the right, picture block.
const QString kCheckInOutTemplate = QStringLiteral(
    "<html>    <head>    <title>%@</title>    <meta content='width=device-width, initial-scale=1.0, "
    "maximum-scale=1.0, user-scalable=0;' name='viewport' >    </head>    <body>    <div "
    "style='text-align:left;font-size:13pt;font-weight:bold'>%@</div>    <p>    <div "
    "style='word-break:break-all;width:100%%;font-size:13pt;font-weight:bold;text-indent:2em'>%@</div>    <p>    "
    "<div style='text-align:right;font-size:13pt;font-weight:bold'>%@</div>    <p>%@    </body>    </html>");

// After fillFormat the width reads `100%`, because `%%` collapses to `%`.
const QString kPictureBlock = QStringLiteral("<div><img src='%@' width='100%%' /></div>");

}  // namespace

CSPavoNewsDetailsViewController::CSPavoNewsDetailsViewController() = default;

// The status observation callback captures `this`, so it is cancelled before the controller goes
// away.
CSPavoNewsDetailsViewController::~CSPavoNewsDetailsViewController() { statusObservation_.cancel(); }

// Scans the format once: each `%@` takes the next value, or nothing once the values run out, and
// `%%` yields `%`. Any other `%`, including a trailing one, is copied as is. Example: "a%@b%%"
// with {"X"} gives "aXb%"; with {} it gives "ab%".
QString CSPavoNewsDetailsViewController::fillFormat(const QString& format, const QStringList& values) {
    QString out;
    out.reserve(format.size() + 64);
    int next = 0;
    for (int i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar c = format.at(i + 1);
            if (c == QLatin1Char('@')) {
                out += next < values.size() ? values.at(next) : QString();
                ++next;
                ++i;
                continue;
            }
            if (c == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += format.at(i);
    }
    return out;
}

// The old observation is cancelled first, so a previous notice can no longer drive this page.
void CSPavoNewsDetailsViewController::setNewsInfo(std::shared_ptr<CSPavoNewsInfo> newsInfo) {
    statusObservation_.cancel();
    newsInfo_ = std::move(newsInfo);
    assignmentInfo_.reset();
    checkInOutLogInfo_.reset();
    // -1 matches no status, so the first updateNewsUI never treats the earlier state as sending
    // and shows no failure alert.
    shownStatus_ = -1;
    if (newsInfo_) {
        statusObservation_ = pavo::observe(newsInfo_.get(), "status", this, [this](const QVariant&) { updateNewsUI(); });
    }
    // Called once directly so the bar button reflects the current status before any change is
    // observed.
    updateNewsUI();
    if (isViewLoaded()) reloadWebView();
}

void CSPavoNewsDetailsViewController::setAssignmentInfo(std::shared_ptr<CSPavoAssignmentInfo> assignmentInfo) {
    statusObservation_.cancel();
    assignmentInfo_ = std::move(assignmentInfo);
    newsInfo_.reset();
    checkInOutLogInfo_.reset();
    if (isViewLoaded()) reloadWebView();
}

void CSPavoNewsDetailsViewController::setCheckInOutLogInfo(std::shared_ptr<CSPavoCheckInOutLogInfo> checkInOutLogInfo) {
    statusObservation_.cancel();
    checkInOutLogInfo_ = std::move(checkInOutLogInfo);
    newsInfo_.reset();
    assignmentInfo_.reset();
    if (isViewLoaded()) reloadWebView();
}

void CSPavoNewsDetailsViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    // Zero margins let the web view cover the whole root widget.
    layout->setContentsMargins(0, 0, 0, 0);
    webView_ = new ui::WebView(root);
    webView_->setObjectName(QStringLiteral("webView"));
    layout->addWidget(webView_);
    setView(root);
}

void CSPavoNewsDetailsViewController::viewDidLoad() {
    webView_->hideGradientBackground();
    webView_->setScalesPageToFit(true);
    reloadWebView();
}

void CSPavoNewsDetailsViewController::viewWillAppear(bool) { home_.beginLogPageView(title()); }
void CSPavoNewsDetailsViewController::viewWillDisappear(bool) { home_.endLogPageView(title()); }

// Does nothing before loadView has created the web view. Notice wins over assignment, which wins
// over check-in/out. With no item set, an empty page is loaded.
void CSPavoNewsDetailsViewController::reloadWebView() {
    if (!webView_) return;
    QString html;
    if (newsInfo_) html = htmlWithNewsInfo(*newsInfo_);
    else if (assignmentInfo_) html = htmlWithAssignmentInfo(*assignmentInfo_);
    else if (checkInOutLogInfo_) html = htmlWithCheckInOutLogInfo(*checkInOutLogInfo_);
    webView_->loadHTMLString(html, QUrl());
}

// The class name is appended only when the item names a positive class id that equals the current
// child's class. For example, classId 0 yields the school name alone.
QString CSPavoNewsDetailsViewController::schoolLine(qint64 classId) const {
    QString line = home::htmlEscaped(home_.schoolName());
    auto child = home_.currentChild();
    if (classId > 0 && child && classId == child->classId()) line += home::htmlEscaped(child->className());
    return line;
}

// Returns an empty string when there is no path or the 720 resize gives no URL, so the template's
// last slot stays blank. The URL is escaped because it sits inside an attribute.
QString CSPavoNewsDetailsViewController::pictureBlock(const QString& path) const {
    if (path.isEmpty()) return {};
    const QUrl url = home_.resizedImageUrl(path, CSKit::kImageView720);
    if (url.isEmpty()) return {};
    return fillFormat(kPictureBlock, {home::htmlEscaped(url.toString(QUrl::FullyEncoded))});
}

QString CSPavoNewsDetailsViewController::htmlWithNewsInfo(const CSPavoNewsInfo& news) const {
    // The escaped title fills both the page title slot and the heading slot.
    const QString title = home::htmlEscaped(news.title());
    return fillFormat(kNewsTemplate, {title, title,
                                      CSKit::timestampStringZhCN(home::dateFromSeconds(news.timestamp())),
                                      schoolLine(news.classId()), home::htmlEscaped(news.content()),
                                      pictureBlock(news.image())});
}

QString CSPavoNewsDetailsViewController::htmlWithAssignmentInfo(const CSPavoAssignmentInfo& assignment) const {
    const QString title = home::htmlEscaped(assignment.title());
    return fillFormat(kAssignmentTemplate, {title, title,
                                            CSKit::timestampStringZhCN(home::dateFromSeconds(assignment.timestamp())),
                                            schoolLine(assignment.classId()), home::htmlEscaped(assignment.content()),
                                            pictureBlock(assignment.iconUrl())});
}

QString CSPavoNewsDetailsViewController::htmlWithCheckInOutLogInfo(const CSPavoCheckInOutLogInfo& record) const {
    // With no login info, an empty name is placed in the greeting.
    auto login = home_.loginInfo();
    const QString greeting = fillFormat(QStringLiteral("尊敬的<font color='black'>%@</font>家长，您好:"),
                                        {home::htmlEscaped(login ? login->username() : QString())});
    auto child = home_.currentChild();
    const QString message = home::checkInOutMessage(
        record, home_.schoolName(), child ? child->nick() : QString(),
        CSKit::stringFromDate(home::dateFromSeconds(record.timestamp()), QStringLiteral("MM月dd日 HH:mm")), true);
    // The greeting serves as both page title and heading. The school name is escaped here because
    // it is inserted raw into the right-aligned line.
    return fillFormat(kCheckInOutTemplate, {greeting, greeting, message, home::htmlEscaped(home_.schoolName()),
                                            pictureBlock(record.recordUrl())});
}

// Only notices that require a receipt touch the bar or the alerts. The observed status, not the
// observed value, is read, so each call acts on the current state.
void CSPavoNewsDetailsViewController::updateNewsUI() {
    if (!newsInfo_ || !newsInfo_->feedbackRequired()) return;
    const qint64 status = newsInfo_->status();
    // Stores the status now shown and keeps the prior one, so a move away from sending can be told
    // apart from a first display.
    const qint64 previous = std::exchange(shownStatus_, status);
    if (status == CSPavoNewsInfo::StatusSending) {
        home_.waitingAlert(QStringLiteral("发送回执中"));
    } else if (status == CSPavoNewsInfo::StatusRead) {
        // The old item is removed before the alert is hidden, and then a titled item with no
        // action takes its place.
        navigationItem().setRightBarButtonItem(nullptr);
        home_.hideAlert();
        navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(QStringLiteral("已回执"), nullptr));
    } else {
        // A receipt that failed or was refused says so in place of the
        // waiting overlay; the notice stays unread and the button returns.
        if (previous == CSPavoNewsInfo::StatusSending) home_.alert(QStringLiteral("回执发送失败"));
        // The bar item can outlive this controller, so the action checks the guarded pointer
        // before calling back.
        QPointer<CSPavoNewsDetailsViewController> self(this);
        customizeOkBarItemWithTarget(
            this, [self] { if (self) self->onMarkNews(); }, QStringLiteral("发送回执"));
    }
}

// Only requests the receipt; the resulting status change reaches updateNewsUI through the
// observation.
void CSPavoNewsDetailsViewController::onMarkNews() {
    if (newsInfo_) newsInfo_->markAsRead();
}
