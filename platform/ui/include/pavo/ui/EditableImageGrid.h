// A grid of photo cells that can enter an edit mode in which each cell
// shows a delete badge. A data source gives the count and the cells; an
// action delegate hears taps on cells, taps on empty space and delete
// requests. A long press can switch edit mode on; deleting is the
// delegate's decision (it calls removeItemAtIndex()).
#pragma once

#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

namespace ui {

class EditableImageGrid;
class ImageView;
class LongPressGestureRecognizer;
class TapGestureRecognizer;

class EditableImageGridCell : public QWidget {
    Q_OBJECT
public:
    explicit EditableImageGridCell(QWidget* parent = nullptr);
    ~EditableImageGridCell() override;

    // The content filling the cell (the cell takes ownership); tests and
    // callers find it with contentView().
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }
    // The delete badge's image and its offset from the cell's top-left.
    void setDeleteButtonIcon(const QString& imageName);
    void setDeleteButtonOffset(const QPoint& offset);
    QWidget* deleteButton() const;

    int index() const { return index_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class EditableImageGrid;
    void layoutContent();
    QPointer<QWidget> content_;
    QPointer<ImageView> deleteButton_;
    QPoint deleteOffset_;
    int index_ = -1;
};

class EditableImageGridDataSource {
public:
    virtual ~EditableImageGridDataSource() = default;
    virtual int numberOfItemsInGrid(EditableImageGrid* grid) = 0;
    // A cell for the index: grid->dequeueReusableCell() or a new one.
    virtual EditableImageGridCell* gridCellForItemAtIndex(EditableImageGrid* grid, int index) = 0;
    virtual QSize gridSizeForItems(EditableImageGrid* grid) {
        (void)grid;
        return {80, 80};
    }
};

class EditableImageGridActionDelegate {
public:
    virtual ~EditableImageGridActionDelegate() = default;
    virtual void gridDidTapAtIndex(EditableImageGrid* grid, int index) = 0;
    virtual void gridDidTapOnEmptySpace(EditableImageGrid* grid) { (void)grid; }
    // The delete badge of the cell at `index` was tapped.
    virtual void gridProcessDeleteRequestForItemAtIndex(EditableImageGrid* grid, int index) {
        (void)grid;
        (void)index;
    }
};

class EditableImageGrid : public QWidget {
    Q_OBJECT
public:
    explicit EditableImageGrid(QWidget* parent = nullptr);
    ~EditableImageGrid() override;

    void setDataSource(EditableImageGridDataSource* source) { dataSource_ = source; }
    void setActionDelegate(EditableImageGridActionDelegate* delegate) { actionDelegate_ = delegate; }
    // A long press switches edit mode on (default true).
    void setEnableEditOnLongPress(bool enable) { editOnLongPress_ = enable; }
    // A tap on empty space leaves edit mode (default true).
    void setDisableEditOnEmptySpaceTap(bool disable) { leaveEditOnEmptyTap_ = disable; }
    // Spacing between items, in pixels (10 by default).
    void setItemSpacing(int spacing);
    void setClipsToBounds(bool clips) { clips_ = clips; }
    bool clipsToBounds() const { return clips_; }

    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated = true);

    // Asks the data source again and lays the cells out.
    void reloadData();
    int numberOfItems() const { return cells_.size(); }
    EditableImageGridCell* cellForItemAtIndex(int index) const;
    // A cell put aside by a reload, or none.
    EditableImageGridCell* dequeueReusableCell();
    // Drops the item's cell and closes the gap (the data source must
    // already count one item less).
    void removeItemAtIndex(int index, bool animated = true);
    // The frame of the item at `index` in the grid's coordinates.
    QRect frameForItemAtIndex(int index) const;
    // The item under a point, or -1.
    int indexAtPoint(const QPoint& point) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCells();
    void onTap(const QPoint& at);
    EditableImageGridDataSource* dataSource_ = nullptr;
    EditableImageGridActionDelegate* actionDelegate_ = nullptr;
    bool editOnLongPress_ = true;
    bool leaveEditOnEmptyTap_ = true;
    bool clips_ = true;
    bool editing_ = false;
    int spacing_ = 10;
    QList<QPointer<EditableImageGridCell>> cells_;
    QList<QPointer<EditableImageGridCell>> reusable_;
    LongPressGestureRecognizer* longPress_ = nullptr;
    TapGestureRecognizer* tap_ = nullptr;
};

}  // namespace ui
