/*
 * Lists parent-child assignments in a pull-to-refresh table and opens one in the news details
 * screen. A CSPullList fed by the Source from listSource does the paging. Its request fetches a
 * class page after a given assignment, decode and timeOf interpret items, and stampModuleTime
 * records the newest time for the child the page was fetched for. Pull gestures are deferred to
 * the next run-loop turn before they refresh or load more. CSPavoNoticeCell is the row widget; its
 * fixed-geometry labels and images are laid out again on every resize.
 */
#include "pavo/home/CSPavoAssignmentViewController.h"

#include "HomeSupport.h"
#include "pavo/home/CSPavoNewsDetailsViewController.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/DateHelpers.h>
#include <pavo/appcore/UrlHelpers.h>

#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Theme.h>

#include <QVBoxLayout>

namespace {
const QString kBadReply = QStringLiteral("数据格式错误");
}  // namespace

// The same identifier is passed to the base cell and used to dequeue cells.
const QString CSPavoNoticeCell::kReuseIdentifier = QStringLiteral("CSPavoNoticeCell");

CSPavoNoticeCell::CSPavoNoticeCell(QWidget* parent) : ui::TableViewCell(kReuseIdentifier, parent) {
    imgBg = new ui::ImageView(this);
    imgBg->setObjectName(QStringLiteral("imgBg"));
    labTitle = new QLabel(this);
    labTitle->setObjectName(QStringLiteral("labTitle"));
    labTitle->setFont(ui::Theme::systemFont(15, true));
    labContent = new QLabel(this);
    labContent->setObjectName(QStringLiteral("labContent"));
    labContent->setFont(ui::Theme::systemFont(13));
    labContent->setWordWrap(true);
    labContent->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labContent->setStyleSheet(QStringLiteral("color: #666666;"));
    labPublisher = new QLabel(this);
    labPublisher->setObjectName(QStringLiteral("labPublisher"));
    labDate = new QLabel(this);
    labDate->setObjectName(QStringLiteral("labDate"));
    labDate->setFont(ui::Theme::systemFont(11));
    labDate->setStyleSheet(QStringLiteral("color: #999999;"));
    imgIcon = new ui::ImageView(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgAttachment = new ui::ImageView(this);
    imgAttachment->setObjectName(QStringLiteral("imgAttachment"));
    imgAttachment->setContentMode(ui::ImageView::ContentMode::AspectFill);
    // Direct children ignore mouse events, so taps fall through to the cell itself for row
    // selection.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The first layout runs at construction, when the width may still be 0.
    relayout();
}

void CSPavoNoticeCell::resizeEvent(QResizeEvent* event) {
    ui::TableViewCell::resizeEvent(event);
    relayout();
}

void CSPavoNoticeCell::relayout() {
    // A width of 0 before the cell is laid out falls back to the theme's window width.
    const int w = width() > 0 ? width() : ui::Theme::windowSize().width();
    // The background is 99 high inside the 105-pixel row height, inset 5 at the sides and 3 from
    // the top.
    imgBg->setGeometry(5, 3, w - 10, 99);
    imgIcon->setGeometry(12, 10, 24, 24);
    // Title and content stop 70 pixels short of the right edge, leaving room for the 50-pixel
    // attachment at w - 62.
    labTitle->setGeometry(44, 10, w - 44 - 70, 24);
    labContent->setGeometry(12, 38, w - 12 - 70, 40);
    // labPublisher is given zero size, so it shows nothing even when text is set.
    labPublisher->setGeometry(12, 80, 0, 0);
    labDate->setGeometry(12, 80, w - 24, 18);
    imgAttachment->setGeometry(w - 62, 30, 50, 50);
}

CSPavoAssignmentViewController::CSPavoAssignmentViewController()
    : list_(listSource(), {[this](const QString& text) { home_.alert(text); }, [this] { home_.hideAlert(); }}) {}

// Cancels run-loop performs queued for this controller, such as the deferred refresh and load-more
// calls.
CSPavoAssignmentViewController::~CSPavoAssignmentViewController() { pavo::RunLoop::main().cancelPerforms(this); }

CSPullList<CSPavoAssignmentInfo>::Source CSPavoAssignmentViewController::listSource() {
    CSPullList<CSPavoAssignmentInfo>::Source source;
    source.request = [this](const std::shared_ptr<CSPavoAssignmentInfo>& after, WFHttpSuccess success,
                            WFHttpFailure failure) {
        // childId is shared between the class-page request, which gets its raw pointer, and the
        // success wrapper, which reads it when the reply comes.
        auto childId = std::make_shared<QString>();
        // The reply raises the assignment time of the child it was asked for.
        auto stamped = [this, childId, success](const WFRequestOperationPtr& operation, const QVariant& reply) {
            // This is set before forwarding, so stampModuleTime reads the child this page was
            // requested for.
            requestedChildId_ = *childId;
            success(operation, reply);
        };
        // A null anchor requests the first page; otherwise the page after that assignment's id is
        // requested.
        return home_.requestClassPage(&WFHttpClient::reqGetAssignmentsOfKindergarten,
                                      after ? std::optional<qint64>(after->assignmentId()) : std::nullopt, stamped,
                                      failure, childId.get());
    };
    source.decode = [](const QVariant& element) { return CSPavoInterpreter::decodeAssignmentInfo(element); };
    source.timeOf = [](const CSPavoAssignmentInfo& assignment) { return assignment.timestamp(); };
    source.stampModuleTime = [this](double newest) {
        csRaiseModuleTime(home_.preferences(), CSPavoModuleAssignment, requestedChildId_, newest);
    };
    source.emptyText = QStringLiteral("没有亲子作业信息");
    source.badReplyText = kBadReply;
    return source;
}

void CSPavoAssignmentViewController::loadView() { setView(csMakePullTablePage(tableview_)); }

void CSPavoAssignmentViewController::viewDidLoad() {
    setTitle(QStringLiteral("亲子作业"));  // the bar's title and the statistics' page name
    csWirePullTable(tableview_, this, this, this);
    list_.setTable(tableview_);
    // Rows start empty, so nothing shows until the first page arrives.
    list_.setRows({});
    home_.waitingAlert(QStringLiteral("正在获取数据"));
    reloadAssignmentList();
}

void CSPavoAssignmentViewController::viewWillAppear(bool) { home_.beginLogPageView(title()); }
void CSPavoAssignmentViewController::viewWillDisappear(bool) { home_.endLogPageView(title()); }

void CSPavoAssignmentViewController::reloadAssignmentList() { list_.refresh(shared_from_this()); }

void CSPavoAssignmentViewController::loadMoreAssignmentList() { list_.loadMore(shared_from_this()); }

void CSPavoAssignmentViewController::refreshTable() { reloadAssignmentList(); }
void CSPavoAssignmentViewController::loadMoreDataToTable() { loadMoreAssignmentList(); }

void CSPavoAssignmentViewController::pullTableViewDidTriggerRefresh(ui::PullTableView*) {
    // Refresh runs on the next run-loop turn rather than inside the pull callback.
    home::performNextTurn(this, &CSPavoAssignmentViewController::refreshTable);
}

void CSPavoAssignmentViewController::pullTableViewDidTriggerLoadMore(ui::PullTableView*) {
    home::performNextTurn(this, &CSPavoAssignmentViewController::loadMoreDataToTable);
}

int CSPavoAssignmentViewController::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    return static_cast<int>(list_.rows().size());
}

// Fixed row height, which the cell layout's 99-pixel background is sized to fit.
double CSPavoAssignmentViewController::tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) { return 105; }

ui::TableViewCell* CSPavoAssignmentViewController::tableViewCellForRowAtIndexPath(ui::TableView* tableView,
                                                                                  ui::IndexPath indexPath) {
    auto* cell = static_cast<CSPavoNoticeCell*>(tableView->dequeueReusableCellWithIdentifier(CSPavoNoticeCell::kReuseIdentifier));
    // The icon is set only on a newly created cell; reused cells keep theirs.
    if (!cell) {
        cell = new CSPavoNoticeCell;
        cell->imgIcon->setImageNamed(QStringLiteral("icon-assignment.png"));
    }
    const auto& assignment = list_.rows().at(indexPath.row);
    cell->labTitle->setText(assignment->title());
    cell->labContent->setText(assignment->content());
    QString school = home_.schoolName();
    auto child = home_.currentChild();
    // The class name is appended only when the assignment has a positive class id equal to the
    // current child's; otherwise only the school name is shown.
    if (assignment->classId() > 0 && child && assignment->classId() == child->classId())
        school = school + QLatin1Char(' ') + child->className();
    // An empty icon URL clears the attachment, so a reused cell drops the previous row's picture.
    if (!assignment->iconUrl().isEmpty()) {
        cell->imgAttachment->setImageWithURL(home_.resizedImageUrl(assignment->iconUrl(), CSKit::kImageView50),
                                             ui::ImageResources::named(QStringLiteral("img-placeholder.png")));
    } else {
        cell->imgAttachment->setImage(QPixmap());
    }
    // The timestamp is in seconds and is converted to a date before formatting.
    cell->labDate->setText(CSKit::timestampString(home::dateFromSeconds(assignment->timestamp())) +
                           QStringLiteral(" 来自:") + school);
    cell->labPublisher->setText(QString());
    return cell;
}

void CSPavoAssignmentViewController::tableViewDidSelectRowAtIndexPath(ui::TableView*, ui::IndexPath indexPath) {
    // Rows outside the current list are ignored.
    if (indexPath.row < 0 || indexPath.row >= list_.rows().size()) return;
    showAssignmentDetails(list_.rows().at(indexPath.row));
}

void CSPavoAssignmentViewController::showAssignmentDetails(const std::shared_ptr<CSPavoAssignmentInfo>& assignmentInfo) {
    // The assignment travels to prepareForSegue as the segue sender.
    performSegueWithIdentifier(QStringLiteral("segue.assignmentdetails"), ui::Sender(assignmentInfo));
}

void CSPavoAssignmentViewController::prepareForSegue(ui::Segue& segue, const ui::Sender& sender) {
    if (segue.identifier() != QStringLiteral("segue.assignmentdetails")) return;
    auto details = segue.destination<CSPavoNewsDetailsViewController>();
    const auto* assignment = std::any_cast<std::shared_ptr<CSPavoAssignmentInfo>>(&sender);
    // If the sender does not hold this shared-pointer type, or holds a null one, the details
    // screen is left unconfigured.
    if (!details || !assignment || !*assignment) return;
    details->setTitle(QStringLiteral("作业内容"));
    details->setAssignmentInfo(*assignment);
}
