#include "home/CSPavoNewsViewController.h"

#include "HomeSupport.h"
#include "home/CSPavoNewsDetailsViewController.h"

#include <appcore/CSPavoInterpreter.h>
#include <appcore/DateHelpers.h>
#include <appcore/UrlHelpers.h>

#include <foundation/RunLoop.h>

#include <ui/ObjectCache.h>
#include <ui/Storyboard.h>
#include <ui/Theme.h>

#include <QVBoxLayout>

namespace {
const QMargins kCaps(4, 4, 4, 4);
const QString kNoChild = QStringLiteral("没有宝宝信息。");
const QString kBadReply = QStringLiteral("数据格式错误");
}  // namespace

// ---------------------------------------------------------------- cell

const QString CSPavoNewsTableViewCell::kReuseIdentifier = QStringLiteral("CSPavoNewsTableViewCell");

CSPavoNewsTableViewCell::CSPavoNewsTableViewCell(QWidget* parent) : ui::TableViewCell(kReuseIdentifier, parent) {
    imgTagBg = new ui::ImageView(this);
    imgTagBg->setObjectName(QStringLiteral("imgTagBg"));
    labTag = new QLabel(this);
    labTag->setObjectName(QStringLiteral("labTag"));
    labTag->setAlignment(Qt::AlignCenter);
    labTag->setFont(ui::Theme::systemFont(11));
    labTag->setStyleSheet(QStringLiteral("color: white;"));
    labTitle = new QLabel(this);
    labTitle->setObjectName(QStringLiteral("labTitle"));
    labTitle->setFont(ui::Theme::systemFont(15, true));
    labContent = new QLabel(this);
    labContent->setObjectName(QStringLiteral("labContent"));
    labContent->setFont(ui::Theme::systemFont(13));
    labContent->setStyleSheet(QStringLiteral("color: #666666;"));
    labPublisher = new QLabel(this);
    labPublisher->setObjectName(QStringLiteral("labPublisher"));
    labPublisher->setFont(ui::Theme::systemFont(11));
    labPublisher->setStyleSheet(QStringLiteral("color: #999999;"));
    imgAttachment = new ui::ImageView(this);
    imgAttachment->setObjectName(QStringLiteral("imgAttachment"));
    imgAttachment->setContentMode(ui::ImageView::ContentMode::AspectFill);
    imgMarkBg = new ui::ImageView(this);
    imgMarkBg->setObjectName(QStringLiteral("imgMarkBg"));
    btnMark = new ui::Button(this);
    btnMark->setObjectName(QStringLiteral("btnMark"));
    btnMark->setFont(ui::Theme::systemFont(11));
    for (QLabel* label : {labTag, labTitle, labContent, labPublisher}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* image : {static_cast<QWidget*>(imgTagBg), static_cast<QWidget*>(imgAttachment),
                           static_cast<QWidget*>(imgMarkBg)})
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(btnMark, &QAbstractButton::clicked, this, [this] { onBtnMarkClicked(); });
    relayout();
}

CSPavoNewsTableViewCell::~CSPavoNewsTableViewCell() {
    if (newsInfo_ && newsInfo_->delegate() == this) newsInfo_->setDelegate(nullptr);
}

void CSPavoNewsTableViewCell::setIconWidth(int width) {
    iconWidth_ = width;
    relayout();
}

void CSPavoNewsTableViewCell::resizeEvent(QResizeEvent* event) {
    ui::TableViewCell::resizeEvent(event);
    relayout();
}

void CSPavoNewsTableViewCell::relayout() {
    const int w = width() > 0 ? width() : ui::Theme::windowSize().width();
    const int right = w - 10 - (iconWidth_ > 0 ? iconWidth_ + 8 : 0);
    imgTagBg->setGeometry(10, 8, 60, 20);
    labTag->setGeometry(10, 8, 60, 20);
    labTitle->setGeometry(78, 6, std::max(0, right - 78), 24);
    labContent->setGeometry(10, 32, std::max(0, right - 10), 20);
    labPublisher->setGeometry(10, 56, std::max(0, right - 10 - 64), 18);
    imgMarkBg->setGeometry(right - 58, 54, 58, 20);
    btnMark->setGeometry(right - 58, 54, 58, 20);
    imgAttachment->setGeometry(w - 10 - iconWidth_, 10, iconWidth_, 60);
}

void CSPavoNewsTableViewCell::loadNewsInfo(std::shared_ptr<CSPavoNewsInfo> newsInfo) {
    if (newsInfo_ && newsInfo_ != newsInfo && newsInfo_->delegate() == this) newsInfo_->setDelegate(nullptr);
    newsInfo_ = std::move(newsInfo);
    if (newsInfo_) newsInfo_->setDelegate(this);
    refresh();
}

void CSPavoNewsTableViewCell::refresh() {
    if (!newsInfo_) return;
    const QString tag = newsInfo_->tagTitle();
    if (tag == QStringLiteral("亲子作业")) {
        labTag->setText(QStringLiteral("亲子作业"));
        imgTagBg->setImageNamed(QStringLiteral("v2-btn_亲子作业.png"), kCaps);
    } else if (newsInfo_->classId() < 1) {
        labTag->setText(QStringLiteral("园内公告"));
        imgTagBg->setImageNamed(QStringLiteral("v2-btn_blue_s.png"), kCaps);
    } else {
        labTag->setText(QStringLiteral("班级通知"));
        imgTagBg->setImageNamed(QStringLiteral("v2-btn_班级通知.png"), kCaps);
    }

    if (newsInfo_->feedbackRequired()) {
        btnMark->setTitleColor(Qt::white);
        QString title;
        QString background = QStringLiteral("v2-btn_请回执.png");
        switch (newsInfo_->status()) {
        case CSPavoNewsInfo::StatusSending:
            title = QStringLiteral("发送中");
            break;
        case CSPavoNewsInfo::StatusRead:
            title = QStringLiteral("已回执");
            background = QStringLiteral("v2-btn_已回执.png");
            break;
        default:
            title = QStringLiteral("请回执");
            break;
        }
        btnMark->setTitle(title);
        imgMarkBg->setImageNamed(background, kCaps);
        btnMark->show();
        imgMarkBg->show();
    } else {
        btnMark->setTitle(QString());
        imgMarkBg->setImage(QPixmap());
        btnMark->hide();
        imgMarkBg->hide();
    }
}

void CSPavoNewsTableViewCell::onBtnMarkClicked() {
    if (newsInfo_ && newsInfo_->status() == CSPavoNewsInfo::StatusNone) newsInfo_->markAsRead();
}

void CSPavoNewsTableViewCell::newsInfoDataUpdated(CSPavoNewsInfo*) { refresh(); }

// ---------------------------------------------------------------- screen

CSPavoNewsViewController::CSPavoNewsViewController() = default;

CSPavoNewsViewController::~CSPavoNewsViewController() { pavo::RunLoop::main().cancelPerforms(this); }

QString CSPavoNewsViewController::cacheKey(qint64 schoolId, qint64 classId) {
    return QStringLiteral("/api/v2/kindergarten/%1/news").arg(schoolId) + QLatin1Char('/') + QString::number(classId);
}

void CSPavoNewsViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    tableview_ = new ui::PullTableView(root);
    tableview_->setObjectName(QStringLiteral("tableview"));
    layout->addWidget(tableview_);
    setView(root);
}

void CSPavoNewsViewController::viewDidLoad() {
    tableview_->setDelegate(this);
    tableview_->setDataSource(this);
    tableview_->setPullDelegate(this);
    tableview_->setPullBackgroundColor(Qt::transparent);
    tableview_->setPullTextColor(QColor::fromRgbF(0.6f, 0.6f, 0.6f, 1.0f));
    tableview_->setPullArrowImage(QStringLiteral("grayArrow.png"));
    newsInfoList_.clear();

    auto child = home_.currentChild();
    const QString key = cacheKey(home_.schoolId(), child ? child->classId() : 0);
    const QVariant cached = ui::ObjectCache::sharedCache().objectForKey(key);
    if (cached.typeId() == QMetaType::QVariantList) {
        QList<std::shared_ptr<CSPavoNewsInfo>> list;
        for (const QVariant& element : cached.toList()) {
            auto news = CSPavoInterpreter::decodeNewsInfo(element);
            news->setSessionContext(home_.engine());
            news->reloadStatus();
            list.append(news);
        }
        newsInfoList_ = list;
        if (!newsInfoList_.isEmpty()) home_.hideAlert();
        tableview_->reloadData();
    }
    reloadNewsList();
}

void CSPavoNewsViewController::viewWillAppear(bool) { home_.beginLogPageView(title()); }
void CSPavoNewsViewController::viewWillDisappear(bool) { home_.endLogPageView(title()); }

void CSPavoNewsViewController::reloadNewsList() {
    auto child = home_.currentChild();
    if (!child) {
        home_.alert(kNoChild);
        if (tableview_) tableview_->setPullTableIsRefreshing(false);
        return;
    }
    home_.waitingAlert(QStringLiteral("正在获取数据"));
    auto self = std::static_pointer_cast<CSPavoNewsViewController>(shared_from_this());
    home_.rest()->reqGetNewsOfKindergarten(
        home_.schoolId(), child->classId(), -1, -1, -1,
        [self](const WFRequestOperationPtr&, const QVariant& reply) { self->onNewsReply(reply); },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (self->tableview_) self->tableview_->setPullTableIsRefreshing(false);
            self->home_.alert(error.localizedDescription);
        });
}

// The notices of one page, each showing its receipt state (appended pages too),
// with the module time raised to the newest of them.
QList<std::shared_ptr<CSPavoNewsInfo>> CSPavoNewsViewController::decodeNewsPage(const QVariant& reply) {
    auto child = home_.currentChild();
    const QString childId = child ? child->childId() : QString();
    CSPavoPreferences* prefs = home_.preferences();
    double t = prefs ? prefs->timestampOfModule(CSPavoModuleNews, childId) : 0;
    QList<std::shared_ptr<CSPavoNewsInfo>> list;
    for (const QVariant& element : reply.toList()) {
        auto news = CSPavoInterpreter::decodeNewsInfo(element);
        news->setSessionContext(home_.engine());
        news->reloadStatus();
        list.append(news);
        if (news->timestamp() > t) t = news->timestamp();
    }
    if (prefs) prefs->setTimestamp(t, CSPavoModuleNews, childId);
    return list;
}

void CSPavoNewsViewController::onNewsReply(const QVariant& reply) {
    if (reply.typeId() != QMetaType::QVariantList) {
        // Not a list of notices: keep what is shown.
        if (tableview_) tableview_->setPullTableIsRefreshing(false);
        home_.alert(kBadReply);
        return;
    }
    auto child = home_.currentChild();
    QList<std::shared_ptr<CSPavoNewsInfo>> list = decodeNewsPage(reply);
    ui::ObjectCache::sharedCache().setObject(reply, cacheKey(home_.schoolId(), child ? child->classId() : 0));
    newsInfoList_ = list;
    if (!newsInfoList_.isEmpty()) home_.hideAlert();
    else home_.alert(QStringLiteral("没有公告信息"));
    if (tableview_) {
        tableview_->setPullLastRefreshDate(pavo::RunLoop::main().now());
        tableview_->setPullTableIsRefreshing(false);
        tableview_->reloadData();
    }
}

void CSPavoNewsViewController::loadMoreNewsList() {
    if (newsInfoList_.isEmpty()) {
        if (tableview_) tableview_->setPullTableIsLoadingMore(false);
        reloadNewsList();
        return;
    }
    auto child = home_.currentChild();
    if (!child) {
        home_.alert(kNoChild);
        if (tableview_) tableview_->setPullTableIsLoadingMore(false);
        return;
    }
    auto self = std::static_pointer_cast<CSPavoNewsViewController>(shared_from_this());
    home_.rest()->reqGetNewsOfKindergarten(
        home_.schoolId(), child->classId(), 1, newsInfoList_.last()->newsId(), 25,
        [self](const WFRequestOperationPtr&, const QVariant& reply) { self->onMoreNewsReply(reply); },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (self->tableview_) self->tableview_->setPullTableIsLoadingMore(false);
            self->home_.alert(error.localizedDescription);
        });
}

void CSPavoNewsViewController::onMoreNewsReply(const QVariant& reply) {
    if (reply.typeId() != QMetaType::QVariantList) {
        if (tableview_) tableview_->setPullTableIsLoadingMore(false);
        home_.alert(kBadReply);
        return;
    }
    QList<std::shared_ptr<CSPavoNewsInfo>> list = decodeNewsPage(reply);
    if (!list.isEmpty()) {
        newsInfoList_.append(list);
        home_.hideAlert();
    } else {
        home_.alert(QStringLiteral("没有更多消息"));
    }
    if (tableview_) {
        tableview_->setPullTableIsLoadingMore(false);
        tableview_->reloadData();
    }
}

void CSPavoNewsViewController::refreshTable() { reloadNewsList(); }
void CSPavoNewsViewController::loadMoreDataToTable() { loadMoreNewsList(); }

void CSPavoNewsViewController::pullTableViewDidTriggerRefresh(ui::PullTableView*) {
    home::performNextTurn(this, &CSPavoNewsViewController::refreshTable);
}

void CSPavoNewsViewController::pullTableViewDidTriggerLoadMore(ui::PullTableView*) {
    home::performNextTurn(this, &CSPavoNewsViewController::loadMoreDataToTable);
}

int CSPavoNewsViewController::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    return static_cast<int>(newsInfoList_.size());
}

double CSPavoNewsViewController::tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) { return 80; }

ui::TableViewCell* CSPavoNewsViewController::tableViewCellForRowAtIndexPath(ui::TableView* tableView,
                                                                            ui::IndexPath indexPath) {
    auto* cell = static_cast<CSPavoNewsTableViewCell*>(
        tableView->dequeueReusableCellWithIdentifier(CSPavoNewsTableViewCell::kReuseIdentifier));
    if (!cell) cell = new CSPavoNewsTableViewCell;
    const auto& news = newsInfoList_.at(indexPath.row);
    cell->labTitle->setText(news->title());
    cell->labContent->setText(news->content());
    if (!news->image().isEmpty()) {
        cell->imgAttachment->setImageWithURL(home_.resizedImageUrl(news->image(), CSKit::kImageView60),
                                             ui::ImageResources::named(QStringLiteral("img-placeholder.png")));
        cell->imgAttachment->show();
        cell->setIconWidth(60);
    } else {
        cell->imgAttachment->setImage(QPixmap());
        cell->imgAttachment->hide();
        cell->setIconWidth(0);
    }
    cell->labPublisher->setText(CSKit::timestampStringZhCN(home::dateFromSeconds(news->timestamp())) +
                                QLatin1Char(' ') + home_.schoolName());
    cell->loadNewsInfo(news);
    return cell;
}

void CSPavoNewsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) {
    tableView->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || indexPath.row >= newsInfoList_.size()) return;
    showNewsDetails(newsInfoList_.at(indexPath.row));
}

void CSPavoNewsViewController::showNewsDetails(const std::shared_ptr<CSPavoNewsInfo>& newsInfo) {
    performSegueWithIdentifier(QStringLiteral("segue.newsdetails"), ui::Sender(newsInfo));
}

void CSPavoNewsViewController::prepareForSegue(ui::Segue& segue, const ui::Sender& sender) {
    if (segue.identifier() != QStringLiteral("segue.newsdetails")) return;
    auto details = segue.destination<CSPavoNewsDetailsViewController>();
    const auto* news = std::any_cast<std::shared_ptr<CSPavoNewsInfo>>(&sender);
    if (!details || !news || !*news) return;
    details->setNewsInfo(*news);
    details->setTitle((*news)->tagTitle());
}
