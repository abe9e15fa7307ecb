/*
 * Lays out cells from a data source in a grid of fixed-size items that wraps by width. An edit
 * mode shows a delete badge on each cell that has one. reloadData moves the current cells into a
 * capped reuse pool, asks the data source for the count and for each cell, then layoutCells places
 * cells and badges. Taps reach the action delegate as delete requests, item taps or empty-space
 * taps. A long press enters edit mode, and the tap recognizer waits for that long press to fail.
 */
#include "pavo/ui/EditableImageGrid.h"

#include "pavo/ui/GestureRecognizer.h"
#include "pavo/ui/ImageView.h"

#include <QResizeEvent>

namespace ui {

namespace {
// Side length of a delete badge, in pixels.
constexpr int kBadgeSide = 30;
// Upper bound on spare cells kept after a reload.
constexpr int kMaxReusableCells = 16;
}  // namespace

EditableImageGridCell::EditableImageGridCell(QWidget* parent) : QWidget(parent) {}

EditableImageGridCell::~EditableImageGridCell() {
    // The badge lives in the grid (it reaches outside the cell).
    if (deleteButton_ && deleteButton_->parent() != this) delete deleteButton_.data();
}

void EditableImageGridCell::setContentView(QWidget* view) {
    if (content_ == view) return;
    // The old content is deleted later; the new view becomes a child that fills the cell.
    if (content_) content_->deleteLater();
    content_ = view;
    if (view) {
        view->setParent(this);
        view->show();
        layoutContent();
    }
}

void EditableImageGridCell::setDeleteButtonIcon(const QString& imageName) {
    if (!deleteButton_) {
        // Created on the cell's parent when there is one, so the badge can reach past the cell
        // edges. Later calls reuse the badge and change only its image.
        deleteButton_ = new ImageView(parentWidget() ? parentWidget() : this);
        deleteButton_->setObjectName(QStringLiteral("deleteButton"));
        deleteButton_->resize(kBadgeSide, kBadgeSide);
        deleteButton_->hide();
    }
    deleteButton_->setImageNamed(imageName);
}

void EditableImageGridCell::setDeleteButtonOffset(const QPoint& offset) { deleteOffset_ = offset; }

QWidget* EditableImageGridCell::deleteButton() const { return deleteButton_; }

void EditableImageGridCell::layoutContent() {
    if (content_) content_->setGeometry(rect());
}

void EditableImageGridCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

EditableImageGrid::EditableImageGrid(QWidget* parent) : QWidget(parent) {
    longPress_ = new LongPressGestureRecognizer([this](GestureRecognizer* recognizer) {
        // Acts only on Began, when editOnLongPress_ is set and the grid is not already editing.
        if (recognizer->state() == GestureRecognizer::State::Began && editOnLongPress_ && !editing_)
            setEditing(true, true);
    });
    longPress_->attachTo(this);
    tap_ = new TapGestureRecognizer([this](GestureRecognizer* recognizer) {
        if (recognizer->state() == GestureRecognizer::State::Ended) onTap(recognizer->locationInView());
    });
    tap_->attachTo(this);
    // A long press therefore does not also count as a tap.
    tap_->requireGestureRecognizerToFail(longPress_);
}

EditableImageGrid::~EditableImageGrid() = default;

void EditableImageGrid::setItemSpacing(int spacing) {
    spacing_ = std::max(0, spacing);
    layoutCells();
}

void EditableImageGrid::setEditing(bool editing, bool animated) {
    // animated is ignored and the layout changes at once.
    Q_UNUSED(animated);
    if (editing_ == editing) return;
    editing_ = editing;
    layoutCells();
}

EditableImageGridCell* EditableImageGrid::cellForItemAtIndex(int index) const {
    if (index < 0 || index >= cells_.size()) return nullptr;
    return cells_.at(index);
}

EditableImageGridCell* EditableImageGrid::dequeueReusableCell() {
    while (!reusable_.isEmpty()) {
        QPointer<EditableImageGridCell> cell = reusable_.takeLast();
        // The QPointer lets the loop skip cells that were deleted while in the pool.
        if (cell) return cell;
    }
    return nullptr;
}

void EditableImageGrid::reloadData() {
    for (const auto& cell : std::as_const(cells_)) {
        if (!cell) continue;
        cell->hide();
        // Recycled cells get index -1 and their badges are hidden.
        cell->index_ = -1;
        if (cell->deleteButton_) cell->deleteButton_->hide();
        reusable_ << cell;
    }
    cells_.clear();
    // With no data source the grid is empty; a negative count is clamped to 0.
    const int count = dataSource_ ? std::max(0, dataSource_->numberOfItemsInGrid(this)) : 0;
    for (int i = 0; i < count; ++i) {
        EditableImageGridCell* cell = dataSource_->gridCellForItemAtIndex(this, i);
        // When the data source returns null, a bare cell is created.
        if (!cell) cell = new EditableImageGridCell(this);
        // A reused cell leaves the pool, so it is not both live and spare, and trimming below
        // cannot delete it.
        reusable_.removeAll(cell);
        if (cell->parentWidget() != this) cell->setParent(this);
        // Badges are moved into the grid because layoutCells positions them in grid coordinates.
        if (cell->deleteButton_ && cell->deleteButton_->parentWidget() != this) cell->deleteButton_->setParent(this);
        cell->index_ = i;
        cells_ << cell;
    }
    // Keep a few spare cells for the next reload; drop the rest.
    while (reusable_.size() > kMaxReusableCells) {
        // The oldest spares go first; the most recently recycled ones are kept.
        QPointer<EditableImageGridCell> cell = reusable_.takeFirst();
        delete cell.data();
    }
    layoutCells();
}

void EditableImageGrid::removeItemAtIndex(int index, bool animated) {
    Q_UNUSED(animated);
    if (index < 0 || index >= cells_.size()) return;
    QPointer<EditableImageGridCell> cell = cells_.takeAt(index);
    // The cell is deleted rather than pooled, and the data source is not consulted. The remaining
    // cells are renumbered so index_ matches their position.
    delete cell.data();
    for (int i = 0; i < cells_.size(); ++i)
        if (cells_[i]) cells_[i]->index_ = i;
    layoutCells();
}

QRect EditableImageGrid::frameForItemAtIndex(int index) const {
    // Without a data source, items are 80x80; an empty size gives a null rect for every index.
    const QSize item = dataSource_ ? dataSource_->gridSizeForItems(const_cast<EditableImageGrid*>(this)) : QSize(80, 80);
    if (index < 0 || item.isEmpty()) return {};
    // Columns that fit at least one: width 350, spacing 10 and item 80 give (350-10)/90 = 3
    // columns.
    const int perRow = std::max(1, (width() - spacing_) / (item.width() + spacing_));
    const int row = index / perRow;
    const int column = index % perRow;
    // With 3 columns, index 4 lands in row 1, column 1, at x = 10 + 90 = 100 and y = 100.
    return {spacing_ + column * (item.width() + spacing_), spacing_ + row * (item.height() + spacing_), item.width(),
            item.height()};
}

int EditableImageGrid::indexAtPoint(const QPoint& point) const {
    // Linear scan that recomputes each frame; returns -1 when no cell contains the point.
    for (int i = 0; i < cells_.size(); ++i)
        if (frameForItemAtIndex(i).contains(point)) return i;
    return -1;
}

void EditableImageGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCells();
}

void EditableImageGrid::layoutCells() {
    for (int i = 0; i < cells_.size(); ++i) {
        EditableImageGridCell* cell = cells_[i];
        if (!cell) continue;
        const QRect frame = frameForItemAtIndex(i);
        cell->setGeometry(frame);
        cell->show();
        if (auto* badge = cell->deleteButton_.data()) {
            // The badge's top-left sits at the cell's top-left plus the cell's offset.
            badge->move(frame.topLeft() + cell->deleteOffset_);
            // Badges are shown only while editing and are raised above the cells.
            badge->setVisible(editing_);
            badge->raise();
        }
    }
}

void EditableImageGrid::onTap(const QPoint& at) {
    if (editing_) {
        // Visible badges are tested before cell frames, so a tap on a badge overlapping a cell
        // counts as a delete request.
        for (int i = 0; i < cells_.size(); ++i) {
            EditableImageGridCell* cell = cells_[i];
            if (cell && cell->deleteButton_ && cell->deleteButton_->isVisible() &&
                cell->deleteButton_->geometry().contains(at)) {
                if (actionDelegate_) actionDelegate_->gridProcessDeleteRequestForItemAtIndex(this, i);
                return;
            }
        }
    }
    const int index = indexAtPoint(at);
    if (index >= 0) {
        if (actionDelegate_) actionDelegate_->gridDidTapAtIndex(this, index);
        return;
    }
    // An empty-space tap may leave edit mode, and the delegate is still told about the tap.
    if (editing_ && leaveEditOnEmptyTap_) setEditing(false, true);
    if (actionDelegate_) actionDelegate_->gridDidTapOnEmptySpace(this);
}

}  // namespace ui
