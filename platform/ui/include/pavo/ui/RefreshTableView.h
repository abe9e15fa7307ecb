// A table with pull-to-refresh at the top and load-more at the bottom.
// Pulling down past the top (drag or wheel) starts refreshing, pushing up
// past the end starts loading more; the delegate is told, and the table
// stays in that state until the owner ends it. A state that is already on
// is not started again, and the two never run at once.
#pragma once

#include "pavo/ui/TableView.h"

#include <QColor>
#include <QDateTime>

class QLabel;

namespace ui {

class PullTableView;

class PullTableViewDelegate {
public:
    virtual ~PullTableViewDelegate() = default;
    virtual void pullTableViewDidTriggerRefresh(PullTableView* tableView) { Q_UNUSED(tableView); }
    virtual void pullTableViewDidTriggerLoadMore(PullTableView* tableView) { Q_UNUSED(tableView); }
};

class PullTableView : public TableView {
    Q_OBJECT
public:
    // The distance a drag must pull to start either action.
    static constexpr int kTriggerDistance = 65;

    explicit PullTableView(QWidget* parent = nullptr);
    ~PullTableView() override;

    // Not owned.
    void setPullDelegate(PullTableViewDelegate* delegate) { pullDelegate_ = delegate; }

    bool pullTableIsRefreshing() const { return refreshing_; }
    void setPullTableIsRefreshing(bool refreshing);
    bool pullTableIsLoadingMore() const { return loadingMore_; }
    void setPullTableIsLoadingMore(bool loadingMore);
    QDateTime pullLastRefreshDate() const { return lastRefresh_; }
    void setPullLastRefreshDate(const QDateTime& date);
    QColor pullTextColor() const { return textColor_; }
    void setPullTextColor(const QColor& color);
    QColor pullBackgroundColor() const { return backgroundColor_; }
    void setPullBackgroundColor(const QColor& color);
    QString pullArrowImage() const { return arrowImage_; }
    void setPullArrowImage(const QString& name) { arrowImage_ = name; }

    // As the gestures do: start the state (when neither runs) and tell the
    // delegate. Return whether it started.
    bool triggerRefresh();
    bool triggerLoadMore();

    // The texts of the two state strips (for tests and screenshots).
    QString refreshStateText() const;
    QString loadMoreStateText() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool atTop() const;
    bool atBottom() const;
    void updateStrips();

    PullTableViewDelegate* pullDelegate_ = nullptr;
    bool refreshing_ = false;
    bool loadingMore_ = false;
    QDateTime lastRefresh_;
    QColor textColor_ = QColor(87, 108, 137);
    QColor backgroundColor_ = Qt::transparent;
    QString arrowImage_;
    QLabel* topStrip_ = nullptr;
    QLabel* bottomStrip_ = nullptr;
    int pressY_ = -1;
    int pull_ = 0;  // > 0 pulled down at the top, < 0 pushed up at the end
    bool dragged_ = false;
    int wheelPull_ = 0;
};

}  // namespace ui
