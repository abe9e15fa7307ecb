/*
 * Shows a vertically scrolling list of sectioned rows and creates widgets only for the rows in
 * view. reloadData asks the data source for section and row counts, and the delegate for heights
 * and section headers. It stores each row's top and height in content coordinates, with y = 0 at
 * the top of the table header. layoutVisible compares those positions with the scroll range: it
 * moves off-screen cells into a pool keyed by reuse identifier and asks the data source for cells
 * that have come into view. The data source can draw on that pool through
 * dequeueReusableCellWithIdentifier, which also resets the cell. Reload, resize and scroll all end
 * in layoutVisible. A mouse release maps its y position back to a row and selects it.
 */
#include "pavo/ui/TableView.h"

#include "pavo/ui/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace ui {

TableViewCell::TableViewCell(const QString& reuseIdentifier, QWidget* parent)
    : QWidget(parent), reuseIdentifier_(reuseIdentifier) {
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

QLabel* TableViewCell::textLabel() {
    // The label is created on first access and inset 15 px on each side.
    if (!textLabel_) {
        textLabel_ = new QLabel(this);
        textLabel_->setObjectName(QStringLiteral("textLabel"));
        textLabel_->setFont(Theme::systemFont(17));
        textLabel_->setGeometry(15, 0, width() - 30, height());
        // Clicks pass through the label to the cell and the table.
        textLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
        textLabel_->show();
    }
    return textLabel_;
}

void TableViewCell::setSelected(bool selected, bool animated) {
    Q_UNUSED(animated);
    selected_ = selected;
    update();
}

void TableViewCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Selected cells are filled grey and the rest white.
    p.fillRect(rect(), selected_ ? QColor(217, 217, 217) : QColor(Qt::white));
    p.setPen(QColor(200, 199, 204));
    // The bottom separator starts 15 px in from the left edge.
    p.drawLine(15, height() - 1, width(), height() - 1);
    // The label is resized on each paint so that it follows the cell's size.
    if (textLabel_) textLabel_->setGeometry(15, 0, width() - 30, height());
}

TableView::TableView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // Rows always span the viewport width, so there is never horizontal scrolling.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(true);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Window, QColor(239, 239, 244));
    viewport()->setPalette(p);
}

TableView::~TableView() = default;

int TableView::numberOfRowsInSection(int section) const {
    if (section < 0 || section >= numberOfSections()) return 0;
    // The count comes from the stored layout of the last reload, not from the data source.
    return static_cast<int>(sections_[section].rowHeights.size());
}

void TableView::reloadData() {
    // Every visible cell goes back to the pool and is kept rather than deleted.
    for (auto& [path, cell] : visible_) {
        cell->hide();
        pool_[cell->reuseIdentifier()].push_back(cell);
    }
    visible_.clear();
    for (auto& s : sections_) {
        // Section headers are deleted, and the delegate supplies new ones below.
        if (s.header) s.header->deleteLater();
    }
    sections_.clear();
    int y = header_ ? header_->height() : 0;
    headerHeight_ = y;
    if (dataSource_) {
        const int n = dataSource_->numberOfSectionsInTableView(this);
        for (int s = 0; s < n; ++s) {
            Section sec;
            sec.headerTop = y;
            // Without a delegate, headers have zero height and rows are 44 px tall.
            sec.headerHeight = delegate_ ? qRound(delegate_->tableViewHeightForHeaderInSection(this, s)) : 0;
            // The header view is requested only when the header's height is positive.
            if (delegate_ && sec.headerHeight > 0) {
                if (QWidget* h = delegate_->tableViewViewForHeaderInSection(this, s)) {
                    h->setParent(viewport());
                    sec.header = h;
                }
            }
            y += sec.headerHeight;
            // A negative row count is treated as zero.
            const int rows = qMax(0, dataSource_->tableViewNumberOfRowsInSection(this, s));
            for (int r = 0; r < rows; ++r) {
                // Heights are rounded and clamped at 0. Example: with a 100 px table header, a 30
                // px section header and two 44 px rows, the rows start at 130 and 174 and the
                // content height is 218.
                const int h = delegate_ ? qMax(0, qRound(delegate_->tableViewHeightForRowAtIndexPath(this, {s, r}))) : 44;
                sec.rowTops.push_back(y);
                sec.rowHeights.push_back(h);
                y += h;
            }
            sections_.push_back(std::move(sec));
        }
    }
    contentHeight_ = y;
    // The largest offset is the content height minus the viewport height. For example, 218 px of
    // content in a 150 px viewport gives a range of 0 to 68.
    verticalScrollBar()->setRange(0, qMax(0, contentHeight_ - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    layoutVisible();
}

TableViewCell* TableView::dequeueReusableCellWithIdentifier(const QString& identifier) {
    auto it = pool_.find(identifier);
    // Returns null when no cell with that identifier is pooled, so the caller must then create
    // one.
    if (it == pool_.end() || it->empty()) return nullptr;
    TableViewCell* cell = it->back();
    it->pop_back();
    // A reused cell starts unselected before prepareForReuse runs.
    cell->setSelected(false, false);
    cell->prepareForReuse();
    return cell;
}

TableViewCell* TableView::cellForRowAtIndexPath(IndexPath indexPath) const {
    auto it = visible_.find(indexPath);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (const auto& [path, cell] : visible_) out.push_back(path);
    return out;
}

QRect TableView::rectForRowAtIndexPath(IndexPath p) const {
    if (p.section < 0 || p.section >= numberOfSections()) return {};
    const auto& s = sections_[p.section];
    if (p.row < 0 || p.row >= static_cast<int>(s.rowTops.size())) return {};
    // The rectangle is in content coordinates, not viewport coordinates.
    return QRect(0, s.rowTops[p.row], viewport()->width(), s.rowHeights[p.row]);
}

int TableView::contentOffset() const { return verticalScrollBar()->value(); }
void TableView::setContentOffset(int y) { verticalScrollBar()->setValue(y); }

void TableView::scrollToRowAtIndexPath(IndexPath indexPath) {
    QRect r = rectForRowAtIndexPath(indexPath);
    // An invalid path does nothing. Otherwise the row's top moves to the top of the viewport, with
    // the scroll bar limiting the value to its range.
    if (r.isValid()) setContentOffset(r.top());
}

void TableView::selectRowAtIndexPath(IndexPath indexPath) {
    // Only a cell that is currently visible shows the selection, but the delegate is told in
    // either case.
    if (TableViewCell* cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(true, false);
    if (delegate_) delegate_->tableViewDidSelectRowAtIndexPath(this, indexPath);
}

void TableView::deselectRowAtIndexPath(IndexPath indexPath, bool animated) {
    if (TableViewCell* cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(false, animated);
}

void TableView::setTableHeaderView(QWidget* header) {
    // The old header is deleted unless the same widget is passed again.
    if (header_ && header_ != header) header_->deleteLater();
    header_ = header;
    if (header_) header_->setParent(viewport());
    // A reload is needed because the header's height shifts every section and row.
    reloadData();
}

void TableView::recycle(const IndexPath& path) {
    auto it = visible_.find(path);
    if (it == visible_.end()) return;
    it->second->hide();
    // The cell is hidden and pooled, not deleted.
    pool_[it->second->reuseIdentifier()].push_back(it->second);
    visible_.erase(it);
}

void TableView::layoutVisible() {
    const int top = contentOffset();
    const int bottom = top + viewport()->height();
    const int w = viewport()->width();
    // Placing the header at -top makes it scroll off with the content.
    if (header_) header_->setGeometry(0, -top, w, header_->height()), header_->show();
    std::vector<IndexPath> gone;
    for (const auto& [path, cell] : visible_) {
        QRect r = rectForRowAtIndexPath(path);
        // A visible cell is recycled when its path no longer exists, when it is fully above or
        // below the viewport, or when its row has zero height.
        if (!r.isValid() || r.bottom() < top || r.top() > bottom || r.height() == 0) gone.push_back(path);
    }
    for (const auto& p : gone) recycle(p);
    for (int s = 0; s < numberOfSections(); ++s) {
        auto& sec = sections_[s];
        if (sec.header) {
            sec.header->setGeometry(0, sec.headerTop - top, w, sec.headerHeight);
            sec.header->show();
        }
        for (int r = 0; r < static_cast<int>(sec.rowTops.size()); ++r) {
            const int y = sec.rowTops[r], h = sec.rowHeights[r];
            // Zero-height rows and rows entirely outside the viewport are never given a cell.
            if (h == 0 || y + h <= top || y >= bottom) continue;
            IndexPath path{s, r};
            TableViewCell* cell = cellForRowAtIndexPath(path);
            if (!cell && dataSource_) {
                cell = dataSource_->tableViewCellForRowAtIndexPath(this, path);
                if (!cell) continue;
                // A cell seen for the first time gets the viewport as its parent and is counted in
                // cellsMade_. A reused cell already has the viewport as its parent and is not
                // counted again.
                if (cell->parentWidget() != viewport()) {
                    cell->setParent(viewport());
                    ++cellsMade_;
                }
                // A cell handed out again must not stay in the pool.
                auto& pool = pool_[cell->reuseIdentifier()];
                pool.erase(std::remove(pool.begin(), pool.end(), cell), pool.end());
                visible_[path] = cell;
            }
            if (cell) {
                // Subtracting the offset converts the content position into viewport coordinates.
                cell->setGeometry(0, y - top, w, h);
                cell->show();
            }
        }
    }
}

// A linear scan of every row. The found argument must be non-null, because both return paths write
// to it.
IndexPath TableView::indexPathAt(int contentY, bool* found) const {
    for (int s = 0; s < numberOfSections(); ++s) {
        const auto& sec = sections_[s];
        for (int r = 0; r < static_cast<int>(sec.rowTops.size()); ++r) {
            if (contentY >= sec.rowTops[r] && contentY < sec.rowTops[r] + sec.rowHeights[r]) {
                *found = true;
                return {s, r};
            }
        }
    }
    *found = false;
    return {};
}

void TableView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The viewport's height changed, so the scroll range and page step are recomputed from the
    // stored content height.
    verticalScrollBar()->setRange(0, qMax(0, contentHeight_ - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    layoutVisible();
}

// The pixel deltas are ignored, and every header and cell is placed again from the scroll bar's
// value.
void TableView::scrollContentsBy(int, int) {
    layoutVisible();
}

void TableView::mouseReleaseEvent(QMouseEvent* event) {
    bool found = false;
    // The click's viewport y plus the scroll offset gives the content y that indexPathAt expects.
    IndexPath p = indexPathAt(event->position().toPoint().y() + contentOffset(), &found);
    if (found) selectRowAtIndexPath(p);
    QAbstractScrollArea::mouseReleaseEvent(event);
}

}  // namespace ui
