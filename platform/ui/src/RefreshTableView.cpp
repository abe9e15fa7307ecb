/*
 * Table view with pull-to-refresh at the top and pull-to-load-more at the bottom, shown as two
 * text strips laid over the viewport. Mouse drags past either end of the scroll range set pull_,
 * positive at the top and negative at the bottom. Releasing at kTriggerDistance or beyond calls
 * triggerRefresh or triggerLoadMore. The wheel builds up wheelPull_ toward 240 in the same way.
 * Both triggers tell pullDelegate_. Refreshing and loading more exclude each other, and the owner
 * ends them through the two setters. Each state change ends in updateStrips, which recomputes
 * strip text, colours, place and visibility.
 */
#include "pavo/ui/RefreshTableView.h"

#include "pavo/ui/Theme.h"

#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace ui {

namespace {
constexpr int kStripHeight = 40;
}

PullTableView::PullTableView(QWidget* parent) : TableView(parent) {
    topStrip_ = new QLabel(this);
    bottomStrip_ = new QLabel(this);
    for (QLabel* strip : {topStrip_, bottomStrip_}) {
        strip->setObjectName(strip == topStrip_ ? QStringLiteral("pullRefreshStrip") : QStringLiteral("pullLoadMoreStrip"));
        strip->setAlignment(Qt::AlignCenter);
        strip->setFont(Theme::systemFont(13));
        // The strips let clicks pass through to the table underneath.
        strip->setAttribute(Qt::WA_TransparentForMouseEvents);
        strip->hide();
    }
    updateStrips();
}

PullTableView::~PullTableView() = default;

void PullTableView::setPullTableIsRefreshing(bool refreshing) {
    refreshing_ = refreshing;
    // Starting a refresh clears loading more, and setPullTableIsLoadingMore does the reverse, so
    // at most one is active.
    if (refreshing) loadingMore_ = false;
    updateStrips();
}

void PullTableView::setPullTableIsLoadingMore(bool loadingMore) {
    loadingMore_ = loadingMore;
    if (loadingMore) refreshing_ = false;
    updateStrips();
}

void PullTableView::setPullLastRefreshDate(const QDateTime& date) {
    lastRefresh_ = date;
    updateStrips();
}

void PullTableView::setPullTextColor(const QColor& color) {
    textColor_ = color;
    updateStrips();
}

void PullTableView::setPullBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    updateStrips();
}

bool PullTableView::triggerRefresh() {
    // No new trigger starts while either action runs, and false is returned then.
    if (refreshing_ || loadingMore_) return false;
    setPullTableIsRefreshing(true);
    // The flag is set before the delegate is told, so a trigger from inside the callback is
    // refused.
    if (pullDelegate_) pullDelegate_->pullTableViewDidTriggerRefresh(this);
    return true;
}

bool PullTableView::triggerLoadMore() {
    if (refreshing_ || loadingMore_) return false;
    setPullTableIsLoadingMore(true);
    if (pullDelegate_) pullDelegate_->pullTableViewDidTriggerLoadMore(this);
    return true;
}

QString PullTableView::refreshStateText() const {
    if (refreshing_) return QStringLiteral("正在刷新...");
    // Once the drag reaches the trigger distance, the text changes to say that releasing will
    // refresh.
    if (pull_ >= kTriggerDistance) return QStringLiteral("松开即可刷新");
    return QStringLiteral("下拉可以刷新");
}

QString PullTableView::loadMoreStateText() const {
    if (loadingMore_) return QStringLiteral("正在加载...");
    // The bottom pull is stored as a negative number, hence the sign flip.
    if (-pull_ >= kTriggerDistance) return QStringLiteral("松开即可加载更多");
    return QStringLiteral("上拉加载更多");
}

// Both checks are true when the content does not scroll (minimum equals maximum), so a short table
// accepts pulls at either end.
bool PullTableView::atTop() const { return verticalScrollBar()->value() <= verticalScrollBar()->minimum(); }
bool PullTableView::atBottom() const { return verticalScrollBar()->value() >= verticalScrollBar()->maximum(); }

void PullTableView::mousePressEvent(QMouseEvent* event) {
    pressY_ = event->position().toPoint().y();
    pull_ = 0;
    dragged_ = false;
    TableView::mousePressEvent(event);
}

void PullTableView::mouseMoveEvent(QMouseEvent* event) {
    // pressY_ is -1 between a release and the next press, so moves without a press change nothing.
    if (pressY_ >= 0) {
        const int dy = event->position().toPoint().y() - pressY_;
        // Movement of more than 8 pixels makes the gesture a drag.
        if (std::abs(dy) > 8) dragged_ = true;
        // A pull counts only at the end being pulled away from: dy = +60 at the top gives pull_ =
        // 60, but the same drag mid-list gives 0.
        if (dy > 0 && atTop()) pull_ = dy;
        else if (dy < 0 && atBottom()) pull_ = dy;
        else pull_ = 0;
        updateStrips();
    }
    TableView::mouseMoveEvent(event);
}

void PullTableView::mouseReleaseEvent(QMouseEvent* event) {
    // The values are copied before reset, so the trigger uses them while updateStrips already sees
    // pull_ = 0.
    const int pull = pull_;
    const bool dragged = dragged_;
    pressY_ = -1;
    pull_ = 0;
    dragged_ = false;
    if (pull >= kTriggerDistance) triggerRefresh();
    else if (-pull >= kTriggerDistance) triggerLoadMore();
    updateStrips();
    // A drag is not a tap: no row gets selected.
    if (dragged) {
        // Skipping TableView's release handling keeps a drag from selecting a row.
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    TableView::mouseReleaseEvent(event);
}

void PullTableView::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    if (dy > 0 && atTop()) {
        // A change of direction restarts the count: a stored -120 followed by +120 at the top
        // gives max(0, -120) + 120 = 120.
        wheelPull_ = std::max(0, wheelPull_) + dy;
    } else if (dy < 0 && atBottom()) {
        wheelPull_ = std::min(0, wheelPull_) + dy;
    } else {
        wheelPull_ = 0;
    }
    // Two notches past either end start the action.
    if (wheelPull_ >= 240) {
        wheelPull_ = 0;
        triggerRefresh();
    } else if (wheelPull_ <= -240) {
        wheelPull_ = 0;
        triggerLoadMore();
    }
    TableView::wheelEvent(event);
}

void PullTableView::resizeEvent(QResizeEvent* event) {
    TableView::resizeEvent(event);
    updateStrips();
}

void PullTableView::updateStrips() {
    // A background with zero alpha falls back to translucent white.
    const QString style = QStringLiteral("color: %1; background: %2;")
                              .arg(textColor_.name(QColor::HexArgb),
                                   backgroundColor_.alpha() ? backgroundColor_.name(QColor::HexArgb)
                                                            : QStringLiteral("rgba(255,255,255,220)"));
    QString top = refreshStateText();
    if (lastRefresh_.isValid())
        top += QStringLiteral("\n最后更新: ") + lastRefresh_.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    topStrip_->setText(top);
    bottomStrip_->setText(loadMoreStateText());
    topStrip_->setStyleSheet(style);
    bottomStrip_->setStyleSheet(style);
    const QRect area = viewport()->geometry();
    topStrip_->setGeometry(area.left(), area.top(), area.width(), kStripHeight);
    // QRect::bottom is top + height - 1, so the +1 puts the strip's last row on the viewport's
    // last row.
    bottomStrip_->setGeometry(area.left(), area.bottom() - kStripHeight + 1, area.width(), kStripHeight);
    // Each strip shows while its action runs or while a drag pulls on its end.
    topStrip_->setVisible(refreshing_ || pull_ > 0);
    bottomStrip_->setVisible(loadingMore_ || pull_ < 0);
    // The strips are raised on every update so they stay above the viewport.
    topStrip_->raise();
    bottomStrip_->raise();
}

}  // namespace ui
