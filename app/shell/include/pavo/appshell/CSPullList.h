// One pull-to-refresh list of service records, fetched a page at a time:
// pulling down asks for the first page again, pulling up for the page after
// the last row. Every reply is checked to be a list, its rows are decoded,
// the newest row's time is handed to the list's module stamp, the overlay
// says what happened (hidden, the list's empty text, "no more", the error)
// and the table's refresh or load-more state ends.
//
// The notice and assignment lists of the home screens use it; the growth
// history, offer and camera lists can use it the same way (app_shell is
// linked by every screen area). A screen owns one CSPullList, gives it its
// table (csMakePullTablePage / csWirePullTable), forwards the table's pull
// callbacks to refresh() / loadMore() and reads its rows() in its data
// source.
#pragma once

#include <pavo/appcore/ports/HttpTransportPort.h>

#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/RefreshTableView.h>

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

class CSPavoPreferences;

// A page of rows out of a reply: none when the reply is not a list; rows
// that do not decode are left out. `newest` is the latest row time (0 for
// no rows).
template <class Record>
struct CSDecodedPage {
    QList<std::shared_ptr<Record>> rows;
    double newest = 0;
};

template <class Record>
std::optional<CSDecodedPage<Record>> csDecodePage(const QVariant& reply,
                                                  const std::function<std::shared_ptr<Record>(const QVariant&)>& decode,
                                                  const std::function<double(const Record&)>& timeOf) {
    if (reply.typeId() != QMetaType::QVariantList) return std::nullopt;
    CSDecodedPage<Record> page;
    for (const QVariant& element : reply.toList()) {
        auto row = decode(element);
        if (!row) continue;
        if (timeOf) page.newest = std::max(page.newest, timeOf(*row));
        page.rows.append(std::move(row));
    }
    return page;
}

// Raises the stored time of `module` for that child to `seconds` when it is
// newer (the badge checks compare with it).
void csRaiseModuleTime(CSPavoPreferences* preferences, qint64 module, const QString& childId, double seconds);

// A page view holding one pull table filling it; `table` is set to it.
QWidget* csMakePullTablePage(QPointer<ui::PullTableView>& table);
// Wires a pull table to its screen and gives it the lists' pull-header look.
void csWirePullTable(ui::PullTableView* table, ui::TableViewDataSource* dataSource, ui::TableViewDelegate* delegate,
                     ui::PullTableViewDelegate* pullDelegate);

template <class Record>
class CSPullList {
public:
    using RecordPtr = std::shared_ptr<Record>;

    struct Source {
        // Sends the request of the first page (`after` none) or of the page
        // after `after`; false when nothing was sent (the sender has said
        // why: the table's state just ends).
        std::function<bool(const RecordPtr& after, WFHttpSuccess, WFHttpFailure)> request;
        std::function<RecordPtr(const QVariant&)> decode;
        // A row's time and what the newest of a page is handed to.
        std::function<double(const Record&)> timeOf;
        std::function<void(double newest)> stampModuleTime;
        // After a first page came in (a list keeps the reply for its next start).
        std::function<void(const QVariant& reply)> firstPageArrived;
        QString emptyText;
        QString noMoreText = QStringLiteral("没有更多消息");
        QString badReplyText = QStringLiteral("数据格式错误");
    };
    // The overlay the list reports to.
    struct Overlay {
        std::function<void(const QString&)> alert;
        std::function<void()> hide;
    };

    CSPullList(Source source, Overlay overlay) : source_(std::move(source)), overlay_(std::move(overlay)) {}

    void setTable(ui::PullTableView* table) { table_ = table; }
    const QList<RecordPtr>& rows() const { return rows_; }
    void setRows(QList<RecordPtr> rows) {
        rows_ = std::move(rows);
        if (table_) table_->reloadData();
    }

    // The first page again. `owner` (the screen holding this list) is kept
    // alive until the reply.
    void refresh(std::shared_ptr<void> owner) {
        auto success = [this, owner](const WFRequestOperationPtr&, const QVariant& reply) { firstPage(reply); };
        if (!send(nullptr, success, owner, &ui::PullTableView::setPullTableIsRefreshing)) endRefreshing();
    }

    // The page after the last row; with no rows, the first page.
    void loadMore(std::shared_ptr<void> owner) {
        if (rows_.isEmpty()) {
            endLoadingMore();
            refresh(std::move(owner));
            return;
        }
        auto success = [this, owner](const WFRequestOperationPtr&, const QVariant& reply) { nextPage(reply); };
        if (!send(rows_.last(), success, owner, &ui::PullTableView::setPullTableIsLoadingMore)) endLoadingMore();
    }

private:
    using EndState = void (ui::PullTableView::*)(bool);

    bool send(const RecordPtr& after, WFHttpSuccess success, const std::shared_ptr<void>& owner, EndState end) {
        if (!source_.request) return false;
        return source_.request(after, std::move(success),
                               [this, owner, end](const WFRequestOperationPtr&, const WFHttpError& error) {
                                   if (table_) (table_.data()->*end)(false);
                                   alert(error.localizedDescription);
                               });
    }

    // The page's rows with the module time stamped; none for a reply that
    // is no list (then the overlay says so and `end` ends the table's state).
    std::optional<QList<RecordPtr>> decode(const QVariant& reply, EndState end) {
        auto page = csDecodePage<Record>(reply, source_.decode, source_.timeOf);
        if (!page) {
            if (table_) (table_.data()->*end)(false);
            alert(source_.badReplyText);
            return std::nullopt;
        }
        if (!page->rows.isEmpty() && source_.stampModuleTime) source_.stampModuleTime(page->newest);
        return std::move(page->rows);
    }

    void firstPage(const QVariant& reply) {
        auto rows = decode(reply, &ui::PullTableView::setPullTableIsRefreshing);
        if (!rows) return;
        if (source_.firstPageArrived) source_.firstPageArrived(reply);
        rows_ = std::move(*rows);
        if (!rows_.isEmpty()) hide();
        else alert(source_.emptyText);
        if (table_) {
            table_->setPullLastRefreshDate(pavo::RunLoop::main().now());
            table_->setPullTableIsRefreshing(false);
            table_->reloadData();
        }
    }

    void nextPage(const QVariant& reply) {
        auto rows = decode(reply, &ui::PullTableView::setPullTableIsLoadingMore);
        if (!rows) return;
        if (!rows->isEmpty()) {
            rows_.append(*rows);
            hide();
        } else {
            alert(source_.noMoreText);
        }
        if (table_) {
            table_->setPullTableIsLoadingMore(false);
            table_->reloadData();
        }
    }

    void endRefreshing() {
        if (table_) table_->setPullTableIsRefreshing(false);
    }
    void endLoadingMore() {
        if (table_) table_->setPullTableIsLoadingMore(false);
    }
    void alert(const QString& text) const {
        if (overlay_.alert) overlay_.alert(text);
    }
    void hide() const {
        if (overlay_.hide) overlay_.hide();
    }

    Source source_;
    Overlay overlay_;
    QPointer<ui::PullTableView> table_;
    QList<RecordPtr> rows_;
};
