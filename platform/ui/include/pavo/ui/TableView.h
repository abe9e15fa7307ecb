// A vertical list of cells made by a data source and reused by identifier:
// only the rows in view have cell widgets; scrolling hands cells that left
// the view back to their reuse pool.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace ui {

struct IndexPath {
    int section = 0;
    int row = 0;
    bool operator==(const IndexPath& o) const { return section == o.section && row == o.row; }
    bool operator<(const IndexPath& o) const { return section != o.section ? section < o.section : row < o.row; }
};

class TableView;

class TableViewCell : public QWidget {
    Q_OBJECT
public:
    explicit TableViewCell(const QString& reuseIdentifier = {}, QWidget* parent = nullptr);
    QString reuseIdentifier() const { return reuseIdentifier_; }
    // A title label of the default style, made on first use.
    QLabel* textLabel();
    // Called before the cell is handed out again.
    virtual void prepareForReuse() {}
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString reuseIdentifier_;
    QLabel* textLabel_ = nullptr;
    bool selected_ = false;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView* tableView) { Q_UNUSED(tableView); return 1; }
    virtual int tableViewNumberOfRowsInSection(TableView* tableView, int section) = 0;
    virtual TableViewCell* tableViewCellForRowAtIndexPath(TableView* tableView, IndexPath indexPath) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual double tableViewHeightForRowAtIndexPath(TableView* tableView, IndexPath indexPath) {
        Q_UNUSED(tableView); Q_UNUSED(indexPath);
        return 44;
    }
    virtual double tableViewHeightForHeaderInSection(TableView* tableView, int section) {
        Q_UNUSED(tableView); Q_UNUSED(section);
        return 0;
    }
    // A header widget (owned by the table once returned), or none.
    virtual QWidget* tableViewViewForHeaderInSection(TableView* tableView, int section) {
        Q_UNUSED(tableView); Q_UNUSED(section);
        return nullptr;
    }
    virtual void tableViewDidSelectRowAtIndexPath(TableView* tableView, IndexPath indexPath) {
        Q_UNUSED(tableView); Q_UNUSED(indexPath);
    }
};

class TableView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    // Not owned.
    void setDataSource(TableViewDataSource* dataSource) { dataSource_ = dataSource; }
    void setDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }

    void reloadData();
    // A pooled cell with that identifier, or none (the data source makes one).
    TableViewCell* dequeueReusableCellWithIdentifier(const QString& identifier);

    int numberOfSections() const { return static_cast<int>(sections_.size()); }
    int numberOfRowsInSection(int section) const;
    // The cell shown for a row, or none when the row is out of view.
    TableViewCell* cellForRowAtIndexPath(IndexPath indexPath) const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    QRect rectForRowAtIndexPath(IndexPath indexPath) const;  // in content coordinates
    void scrollToRowAtIndexPath(IndexPath indexPath);
    void selectRowAtIndexPath(IndexPath indexPath);  // as a tap does: tells the delegate
    void deselectRowAtIndexPath(IndexPath indexPath, bool animated);
    int contentHeight() const { return contentHeight_; }
    int contentOffset() const;
    void setContentOffset(int y);

    void setTableHeaderView(QWidget* header);
    QWidget* tableHeaderView() const { return header_; }

    // Cells made so far (for reuse tests).
    int cellsCreated() const { return cellsMade_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Section {
        int headerTop = 0;
        int headerHeight = 0;
        std::vector<int> rowTops;
        std::vector<int> rowHeights;
        QPointer<QWidget> header;
    };
    void layoutVisible();
    void recycle(const IndexPath& path);
    IndexPath indexPathAt(int contentY, bool* found) const;

    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    std::vector<Section> sections_;
    int contentHeight_ = 0;
    int headerHeight_ = 0;
    QPointer<QWidget> header_;
    std::map<IndexPath, TableViewCell*> visible_;
    QHash<QString, std::vector<TableViewCell*>> pool_;
    int cellsMade_ = 0;
    friend class TableViewCell;
};

}  // namespace ui
