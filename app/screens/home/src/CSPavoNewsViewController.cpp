/*
 * Lists school notices in a pull-to-refresh table, with paging delegated to a CSPullList built
 * from the callbacks in listSource. On load, the last first page saved in the shared object cache
 * is decoded and shown at once, and then a fresh first page is requested; each new first page is
 * cached again under the same school/class key. Every decoded notice gets the session context, a
 * status watch for failed receipts, and a status reload. Each row is a CSPavoNewsTableViewCell
 * that becomes the notice's delegate and redraws when its data changes; tapping a row segues to
 * the details controller with the shared notice.
 */
#include "pavo/home/CSPavoNewsViewController.h"

#include "HomeSupport.h"
#include "pavo/home/CSPavoNewsDetailsViewController.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/DateHelpers.h>
#include <pavo/appcore/UrlHelpers.h>

#include <pavo/foundation/Observe.h>
#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/ObjectCache.h>
#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Theme.h>

#include <QVBoxLayout>

namespace {
// Insets of 4 on every side, passed with each tag and receipt background image.
const QMargins kCaps(4, 4, 4, 4);
const QString kBadReply = QStringLiteral("数据格式错误");
}  // namespace

// ---------------------------------------------------------------- cell

const QString CSPavoNewsTableViewCell::kReuseIdentifier = QStringLiteral("CSPavoNewsTableViewCell");

// Builds all subviews with fixed fonts; positions come only from relayout, which runs here, on
// resize and when the icon width changes.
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
    // Labels and images ignore the mouse, so presses pass through them to the cell or the receipt
    // button.
    for (QLabel* label : {labTag, labTitle, labContent, labPublisher}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* image : {static_cast<QWidget*>(imgTagBg), static_cast<QWidget*>(imgAttachment),
                           static_cast<QWidget*>(imgMarkBg)})
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(btnMark, &QAbstractButton::clicked, this, [this] { onBtnMarkClicked(); });
    relayout();
}

// Clears the delegate only if it still points here, since another cell may have taken over the
// same notice.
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
    // Falls back to the window width before the cell has been given a size.
    const int w = width() > 0 ? width() : ui::Theme::windowSize().width();
    // Right edge of the text area, which leaves room for the icon plus an 8 px gap. Example: width
    // 320 with a 60 px icon gives 242, a title width of 164 and the receipt button at x 184. With
    // no icon it gives 310.
    const int right = w - 10 - (iconWidth_ > 0 ? iconWidth_ + 8 : 0);
    imgTagBg->setGeometry(10, 8, 60, 20);
    labTag->setGeometry(10, 8, 60, 20);
    labTitle->setGeometry(78, 6, std::max(0, right - 78), 24);
    labContent->setGeometry(10, 32, std::max(0, right - 10), 20);
    labPublisher->setGeometry(10, 56, std::max(0, right - 10 - 64), 18);
    imgMarkBg->setGeometry(right - 58, 54, 58, 20);
    btnMark->setGeometry(right - 58, 54, 58, 20);
    // With iconWidth_ 0 the image gets zero width at the right margin.
    imgAttachment->setGeometry(w - 10 - iconWidth_, 10, iconWidth_, 60);
}

// Cells are reused, so the previous notice is released first, but only if it differs and still
// points here. Rebinding the same notice keeps the delegate.
void CSPavoNewsTableViewCell::loadNewsInfo(std::shared_ptr<CSPavoNewsInfo> newsInfo) {
    if (newsInfo_ && newsInfo_ != newsInfo && newsInfo_->delegate() == this) newsInfo_->setDelegate(nullptr);
    newsInfo_ = std::move(newsInfo);
    if (newsInfo_) newsInfo_->setDelegate(this);
    refresh();
}

// Tag choice runs in order: the homework tag title first, then a class id below 1 as a school-wide
// notice, else a class notice. Example: classId 0 with another tag gives the school notice label.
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

    // The receipt button and its background appear only for notices that require a receipt, and
    // both are cleared and hidden otherwise so a reused cell shows nothing stale.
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

// Presses while sending or after reading are ignored; only a notice with no receipt yet is marked.
void CSPavoNewsTableViewCell::onBtnMarkClicked() {
    if (newsInfo_ && newsInfo_->status() == CSPavoNewsInfo::StatusNone) newsInfo_->markAsRead();
}

// The notice calls this as its delegate; the cell redraws from the notice's current fields.
void CSPavoNewsTableViewCell::newsInfoDataUpdated(CSPavoNewsInfo*) { refresh(); }

// ---------------------------------------------------------------- screen

CSPavoNewsViewController::CSPavoNewsViewController()
    : list_(listSource(), {[this](const QString& text) { home_.alert(text); }, [this] { home_.hideAlert(); }}) {}

// Drops deferred refresh or load-more calls queued against this controller by performNextTurn.
CSPavoNewsViewController::~CSPavoNewsViewController() { pavo::RunLoop::main().cancelPerforms(this); }

// Example: school 7, class 3 gives "/api/v2/kindergarten/7/news/3". Without a current child, class
// 0 is used, both here and in viewDidLoad.
QString CSPavoNewsViewController::cacheKey(qint64 schoolId, qint64 classId) {
    return QStringLiteral("/api/v2/kindergarten/%1/news").arg(schoolId) + QLatin1Char('/') + QString::number(classId);
}

CSPullList<CSPavoNewsInfo>::Source CSPavoNewsViewController::listSource() {
    CSPullList<CSPavoNewsInfo>::Source source;
    source.request = [this](const std::shared_ptr<CSPavoNewsInfo>& after, WFHttpSuccess success,
                            WFHttpFailure failure) {
        // A null `after` means the first page. The waiting alert appears only for that page, and
        // only when a child and a REST client exist.
        if (!after && home_.currentChild() && home_.rest()) home_.waitingAlert(QStringLiteral("正在获取数据"));
        // Later pages pass the id of the last row shown as the cursor; the first page passes none.
        return home_.requestClassPage(&WFHttpClient::reqGetNewsOfKindergarten,
                                      after ? std::optional<qint64>(after->newsId()) : std::nullopt, success, failure);
    };
    source.decode = [this](const QVariant& element) { return decodeNews(element); };
    source.timeOf = [](const CSPavoNewsInfo& news) { return news.timestamp(); };
    // Records the newest timestamp for the news module under the current child's id, or under an
    // empty id when there is no child.
    source.stampModuleTime = [this](double newest) {
        auto child = home_.currentChild();
        csRaiseModuleTime(home_.preferences(), CSPavoModuleNews, child ? child->childId() : QString(), newest);
    };
    // The first page is shown at the next start before the service answers.
    source.firstPageArrived = [this](const QVariant& reply) {
        // Must build the same key viewDidLoad reads, or the cached page is never found.
        auto child = home_.currentChild();
        ui::ObjectCache::sharedCache().setObject(reply, cacheKey(home_.schoolId(), child ? child->classId() : 0));
    };
    source.emptyText = QStringLiteral("没有公告信息");
    source.badReplyText = kBadReply;
    return source;
}

// Returns null when the element cannot be decoded. The watch is set before reloadStatus, so its
// starting value is the status from the decoded element.
std::shared_ptr<CSPavoNewsInfo> CSPavoNewsViewController::decodeNews(const QVariant& element) {
    auto news = CSPavoInterpreter::decodeNewsInfo(element);
    if (!news) return nullptr;
    news->setSessionContext(home_.engine());
    watchReceipt(*news);
    news->reloadStatus();
    return news;
}

void CSPavoNewsViewController::watchReceipt(CSPavoNewsInfo& news) {
    if (!news.feedbackRequired()) return;
    // A receipt that failed or was refused says so, as the detail page does:
    // the cell alone would only show its button again.
    auto shown = std::make_shared<qint64>(news.status());
    pavo::observe(&news, "status", this, [this, shown](const QVariant& value) {
        const qint64 status = value.toLongLong();
        const qint64 previous = std::exchange(*shown, status);
        // Alerts only on leaving the sending state for something other than read.
        if (previous == CSPavoNewsInfo::StatusSending && status != CSPavoNewsInfo::StatusSending &&
            status != CSPavoNewsInfo::StatusRead)
            home_.alert(QStringLiteral("回执发送失败"));
    });
}

void CSPavoNewsViewController::loadView() { setView(csMakePullTablePage(tableview_)); }

void CSPavoNewsViewController::viewDidLoad() {
    // The title is also passed to the page-view logging in viewWillAppear and viewWillDisappear.
    setTitle(QStringLiteral("校园公告"));  // the bar's title and the statistics' page name
    csWirePullTable(tableview_, this, this, this);
    list_.setTable(tableview_);

    auto child = home_.currentChild();
    const QString key = cacheKey(home_.schoolId(), child ? child->classId() : 0);
    const QVariant cached = ui::ObjectCache::sharedCache().objectForKey(key);
    // A missing or undecodable cache entry yields no page, and the table starts empty.
    auto page = csDecodePage<CSPavoNewsInfo>(cached, [this](const QVariant& e) { return decodeNews(e); }, {});
    list_.setRows(page ? page->rows : QList<std::shared_ptr<CSPavoNewsInfo>>());
    // Cached rows are already on screen, so any alert is hidden before the refresh below asks the
    // service again.
    if (!list_.rows().isEmpty()) home_.hideAlert();
    reloadNewsList();
}

void CSPavoNewsViewController::viewWillAppear(bool) { home_.beginLogPageView(title()); }
void CSPavoNewsViewController::viewWillDisappear(bool) { home_.endLogPageView(title()); }

void CSPavoNewsViewController::reloadNewsList() { list_.refresh(shared_from_this()); }

void CSPavoNewsViewController::loadMoreNewsList() { list_.loadMore(shared_from_this()); }

void CSPavoNewsViewController::refreshTable() { reloadNewsList(); }
void CSPavoNewsViewController::loadMoreDataToTable() { loadMoreNewsList(); }

// The refresh is deferred to the next run-loop turn instead of running inside the pull callback;
// the destructor cancels it if it is still pending.
void CSPavoNewsViewController::pullTableViewDidTriggerRefresh(ui::PullTableView*) {
    home::performNextTurn(this, &CSPavoNewsViewController::refreshTable);
}

void CSPavoNewsViewController::pullTableViewDidTriggerLoadMore(ui::PullTableView*) {
    home::performNextTurn(this, &CSPavoNewsViewController::loadMoreDataToTable);
}

int CSPavoNewsViewController::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    return static_cast<int>(list_.rows().size());
}

// A fixed 80 matches relayout, whose lowest row ends at y 74.
double CSPavoNewsViewController::tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) { return 80; }

ui::TableViewCell* CSPavoNewsViewController::tableViewCellForRowAtIndexPath(ui::TableView* tableView,
                                                                            ui::IndexPath indexPath) {
    auto* cell = static_cast<CSPavoNewsTableViewCell*>(
        tableView->dequeueReusableCellWithIdentifier(CSPavoNewsTableViewCell::kReuseIdentifier));
    // A new cell is made only when the table has none to reuse.
    if (!cell) cell = new CSPavoNewsTableViewCell;
    const auto& news = list_.rows().at(indexPath.row);
    cell->labTitle->setText(news->title());
    cell->labContent->setText(news->content());
    // The icon width set here moves the text area: 60 with a picture, 0 without.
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
    // Bound last, so refresh sets the tag and receipt button from this notice and the cell follows
    // its later changes.
    cell->loadNewsInfo(news);
    return cell;
}

void CSPavoNewsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) {
    tableView->deselectRowAtIndexPath(indexPath, true);
    // The row is deselected first, and an index outside the current rows opens nothing.
    if (indexPath.row < 0 || indexPath.row >= list_.rows().size()) return;
    showNewsDetails(list_.rows().at(indexPath.row));
}

void CSPavoNewsViewController::showNewsDetails(const std::shared_ptr<CSPavoNewsInfo>& newsInfo) {
    // The notice travels as the sender. prepareForSegue reads it back only as exactly
    // `std::shared_ptr<CSPavoNewsInfo>`.
    performSegueWithIdentifier(QStringLiteral("segue.newsdetails"), ui::Sender(newsInfo));
}

void CSPavoNewsViewController::prepareForSegue(ui::Segue& segue, const ui::Sender& sender) {
    if (segue.identifier() != QStringLiteral("segue.newsdetails")) return;
    auto details = segue.destination<CSPavoNewsDetailsViewController>();
    const auto* news = std::any_cast<std::shared_ptr<CSPavoNewsInfo>>(&sender);
    // Does nothing if the destination is another type, the sender holds another type, or the
    // pointer is null.
    if (!details || !news || !*news) return;
    details->setNewsInfo(*news);
    // The tag title becomes the details page title, which that page also logs as its page name.
    details->setTitle((*news)->tagTitle());
}
