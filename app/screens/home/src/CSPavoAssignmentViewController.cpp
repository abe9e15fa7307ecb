#include "home/CSPavoAssignmentViewController.h"

#include "HomeSupport.h"
#include "home/CSPavoNewsDetailsViewController.h"

#include <appcore/CSPavoInterpreter.h>
#include <appcore/DateHelpers.h>
#include <appcore/UrlHelpers.h>

#include <foundation/RunLoop.h>

#include <ui/Storyboard.h>
#include <ui/Theme.h>

#include <QVBoxLayout>

namespace {
const QString kNoChild = QStringLiteral("没有宝宝信息。");
const QString kBadReply = QStringLiteral("数据格式错误");
}  // namespace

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
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    relayout();
}

void CSPavoNoticeCell::resizeEvent(QResizeEvent* event) {
    ui::TableViewCell::resizeEvent(event);
    relayout();
}

void CSPavoNoticeCell::relayout() {
    const int w = width() > 0 ? width() : ui::Theme::windowSize().width();
    imgBg->setGeometry(5, 3, w - 10, 99);
    imgIcon->setGeometry(12, 10, 24, 24);
    labTitle->setGeometry(44, 10, w - 44 - 70, 24);
    labContent->setGeometry(12, 38, w - 12 - 70, 40);
    labPublisher->setGeometry(12, 80, 0, 0);
    labDate->setGeometry(12, 80, w - 24, 18);
    imgAttachment->setGeometry(w - 62, 30, 50, 50);
}

CSPavoAssignmentViewController::CSPavoAssignmentViewController() = default;

CSPavoAssignmentViewController::~CSPavoAssignmentViewController() { pavo::RunLoop::main().cancelPerforms(this); }

void CSPavoAssignmentViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    tableview_ = new ui::PullTableView(root);
    tableview_->setObjectName(QStringLiteral("tableview"));
    layout->addWidget(tableview_);
    setView(root);
}

void CSPavoAssignmentViewController::viewDidLoad() {
    tableview_->setDelegate(this);
    tableview_->setDataSource(this);
    tableview_->setPullDelegate(this);
    tableview_->setPullBackgroundColor(Qt::transparent);
    tableview_->setPullTextColor(QColor::fromRgbF(0.6f, 0.6f, 0.6f, 1.0f));
    tableview_->setPullArrowImage(QStringLiteral("grayArrow.png"));
    assignmentInfoList_.clear();
    home_.waitingAlert(QStringLiteral("正在获取数据"));
    reloadAssignmentList();
}

void CSPavoAssignmentViewController::viewWillAppear(bool) { home_.beginLogPageView(title()); }
void CSPavoAssignmentViewController::viewWillDisappear(bool) { home_.endLogPageView(title()); }

bool CSPavoAssignmentViewController::decodeReply(const QVariant& reply, const QString& childId,
                                                 QList<std::shared_ptr<CSPavoAssignmentInfo>>* out) {
    if (reply.typeId() != QMetaType::QVariantList) return false;
    CSPavoPreferences* prefs = home_.preferences();
    const double t0 = prefs ? prefs->timestampOfModule(CSPavoModuleAssignment, childId) : 0;
    double t = t0;
    for (const QVariant& element : reply.toList()) {
        auto assignment = CSPavoInterpreter::decodeAssignmentInfo(element);
        out->append(assignment);
        if (assignment->timestamp() > t) t = assignment->timestamp();
    }
    if (prefs && t > t0) prefs->setTimestamp(t, CSPavoModuleAssignment, childId);
    return true;
}

void CSPavoAssignmentViewController::reloadAssignmentList() {
    // Without a child there is no class to ask for.
    auto child = home_.currentChild();
    if (!child) {
        home_.alert(kNoChild);
        if (tableview_) tableview_->setPullTableIsRefreshing(false);
        return;
    }
    auto self = std::static_pointer_cast<CSPavoAssignmentViewController>(shared_from_this());
    const QString childId = child->childId();
    home_.rest()->reqGetAssignmentsOfKindergarten(
        home_.schoolId(), child->classId(), -1, -1, -1,
        [self, childId](const WFRequestOperationPtr&, const QVariant& reply) {
            QList<std::shared_ptr<CSPavoAssignmentInfo>> list;
            if (!self->decodeReply(reply, childId, &list)) {
                if (self->tableview_) self->tableview_->setPullTableIsRefreshing(false);
                self->home_.alert(kBadReply);
                return;
            }
            self->assignmentInfoList_ = list;
            if (!list.isEmpty()) self->home_.hideAlert();
            else self->home_.alert(QStringLiteral("没有亲子作业信息"));
            if (self->tableview_) {
                self->tableview_->setPullLastRefreshDate(pavo::RunLoop::main().now());
                self->tableview_->setPullTableIsRefreshing(false);
                self->tableview_->reloadData();
            }
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (self->tableview_) self->tableview_->setPullTableIsRefreshing(false);
            self->home_.alert(error.localizedDescription);
        });
}

void CSPavoAssignmentViewController::loadMoreAssignmentList() {
    if (assignmentInfoList_.isEmpty()) {
        if (tableview_) tableview_->setPullTableIsLoadingMore(false);
        reloadAssignmentList();
        return;
    }
    auto child = home_.currentChild();
    if (!child) {
        home_.alert(kNoChild);
        if (tableview_) tableview_->setPullTableIsLoadingMore(false);
        return;
    }
    auto self = std::static_pointer_cast<CSPavoAssignmentViewController>(shared_from_this());
    const QString childId = child->childId();
    home_.rest()->reqGetAssignmentsOfKindergarten(
        home_.schoolId(), child->classId(), 1, assignmentInfoList_.last()->assignmentId(), 25,
        [self, childId](const WFRequestOperationPtr&, const QVariant& reply) {
            QList<std::shared_ptr<CSPavoAssignmentInfo>> list;
            if (!self->decodeReply(reply, childId, &list)) {
                if (self->tableview_) self->tableview_->setPullTableIsLoadingMore(false);
                self->home_.alert(kBadReply);
                return;
            }
            if (!list.isEmpty()) {
                self->assignmentInfoList_.append(list);
                self->home_.hideAlert();
            } else {
                self->home_.alert(QStringLiteral("没有更多消息"));
            }
            if (self->tableview_) {
                self->tableview_->setPullTableIsLoadingMore(false);
                self->tableview_->reloadData();
            }
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (self->tableview_) self->tableview_->setPullTableIsLoadingMore(false);
            self->home_.alert(error.localizedDescription);
        });
}

void CSPavoAssignmentViewController::refreshTable() { reloadAssignmentList(); }
void CSPavoAssignmentViewController::loadMoreDataToTable() { loadMoreAssignmentList(); }

void CSPavoAssignmentViewController::pullTableViewDidTriggerRefresh(ui::PullTableView*) {
    home::performNextTurn(this, &CSPavoAssignmentViewController::refreshTable);
}

void CSPavoAssignmentViewController::pullTableViewDidTriggerLoadMore(ui::PullTableView*) {
    home::performNextTurn(this, &CSPavoAssignmentViewController::loadMoreDataToTable);
}

int CSPavoAssignmentViewController::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    return static_cast<int>(assignmentInfoList_.size());
}

double CSPavoAssignmentViewController::tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) { return 105; }

ui::TableViewCell* CSPavoAssignmentViewController::tableViewCellForRowAtIndexPath(ui::TableView* tableView,
                                                                                  ui::IndexPath indexPath) {
    auto* cell = static_cast<CSPavoNoticeCell*>(tableView->dequeueReusableCellWithIdentifier(CSPavoNoticeCell::kReuseIdentifier));
    if (!cell) {
        cell = new CSPavoNoticeCell;
        cell->imgIcon->setImageNamed(QStringLiteral("icon-assignment.png"));
    }
    const auto& assignment = assignmentInfoList_.at(indexPath.row);
    cell->labTitle->setText(assignment->title());
    cell->labContent->setText(assignment->content());
    QString school = home_.schoolName();
    auto child = home_.currentChild();
    if (assignment->classId() > 0 && child && assignment->classId() == child->classId())
        school = school + QLatin1Char(' ') + child->className();
    if (!assignment->iconUrl().isEmpty()) {
        cell->imgAttachment->setImageWithURL(home_.resizedImageUrl(assignment->iconUrl(), CSKit::kImageView50),
                                             ui::ImageResources::named(QStringLiteral("img-placeholder.png")));
    } else {
        cell->imgAttachment->setImage(QPixmap());
    }
    cell->labDate->setText(CSKit::timestampString(home::dateFromSeconds(assignment->timestamp())) +
                           QStringLiteral(" 来自:") + school);
    cell->labPublisher->setText(QString());
    return cell;
}

void CSPavoAssignmentViewController::tableViewDidSelectRowAtIndexPath(ui::TableView*, ui::IndexPath indexPath) {
    if (indexPath.row < 0 || indexPath.row >= assignmentInfoList_.size()) return;
    showAssignmentDetails(assignmentInfoList_.at(indexPath.row));
}

void CSPavoAssignmentViewController::showAssignmentDetails(const std::shared_ptr<CSPavoAssignmentInfo>& assignmentInfo) {
    performSegueWithIdentifier(QStringLiteral("segue.assignmentdetails"), ui::Sender(assignmentInfo));
}

void CSPavoAssignmentViewController::prepareForSegue(ui::Segue& segue, const ui::Sender& sender) {
    if (segue.identifier() != QStringLiteral("segue.assignmentdetails")) return;
    auto details = segue.destination<CSPavoNewsDetailsViewController>();
    const auto* assignment = std::any_cast<std::shared_ptr<CSPavoAssignmentInfo>>(&sender);
    if (!details || !assignment || !*assignment) return;
    details->setTitle(QStringLiteral("作业内容"));
    details->setAssignmentInfo(*assignment);
}
