// The pull-to-refresh list helper: pages asked with the right anchor, reply
// checks, the module stamp, the overlay texts and the table's states.
#include <pavo/appshell/CSPullList.h>

#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// The decoded row. `id` is what the tests compare for order and what a request receives as its
// anchor, and `time` feeds `timeOf` and so the module stamp.
struct Row {
    qint64 id = 0;
    double time = 0;
};
using RowPtr = std::shared_ptr<Row>;

// A row as the service sends it; one without "id" does not decode.
QVariantMap row(qint64 id, double time) { return {{"id", id}, {"time", time}}; }

// One request that the list made and that has not been answered yet. `answer()` and `fail()`
// consume these oldest first and call the stored callback.
struct Sent {
    qint64 after;  // 0: the first page
    WFHttpSuccess success;
    WFHttpFailure failure;
};

// The list is built from `source()`. Its overlay callbacks append each shown text to `shown`, or
// "hidden" when the overlay is hidden. The table is attached in the constructor so the list can
// end the table's refreshing and loading-more states.
class PullListTest : public ::testing::Test {
protected:
    PullListTest() : list(source(), {[this](const QString& t) { shown << t; }, [this] { shown << "hidden"; }}) {
        list.setTable(&table);
    }

    CSPullList<Row>::Source source() {
        CSPullList<Row>::Source s;
        // Returns false while `canSend` is off, so tests can see what the list does with a request
        // it could not send. Otherwise it records the anchor's id, or 0 when no anchor row is
        // passed.
        s.request = [this](const RowPtr& after, WFHttpSuccess ok, WFHttpFailure fail) {
            if (!canSend) return false;
            sent.push_back({after ? after->id : 0, std::move(ok), std::move(fail)});
            return true;
        };
        // A map without "id" decodes to nullptr and the list drops it. In the first test
        // `{"time":900}` is dropped, so 900 is never stamped.
        s.decode = [](const QVariant& v) -> RowPtr {
            const QVariantMap m = v.toMap();
            if (!m.contains("id")) return nullptr;
            return std::make_shared<Row>(Row{m.value("id").toLongLong(), m.value("time").toDouble()});
        };
        s.timeOf = [](const Row& r) { return r.time; };
        s.stampModuleTime = [this](double newest) { stamps.push_back(newest); };
        s.firstPageArrived = [this](const QVariant&) { ++firstPages; };
        s.emptyText = "empty";
        return s;
    }
    // The oldest request is removed before `success` runs, so a callback that queues a new request
    // does not disturb `sent` while `s` is still in use.
    void answer(const QVariant& reply) {
        ASSERT_FALSE(sent.empty());
        Sent s = std::move(sent.front());
        sent.erase(sent.begin());
        s.success(nullptr, reply);
    }
    // The error's `localizedDescription` carries `text`, which the failure test expects to see
    // shown unchanged.
    void fail(const QString& text) {
        ASSERT_FALSE(sent.empty());
        Sent s = std::move(sent.front());
        sent.erase(sent.begin());
        WFHttpError e;
        e.localizedDescription = text;
        s.failure(nullptr, e);
    }
    QList<qint64> ids() const {
        QList<qint64> out;
        for (const auto& r : list.rows()) out << r->id;
        return out;
    }

    pavo::ScopedVirtualClock clock;
    ui::PullTableView table;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::vector<Sent> sent;
    bool canSend = true;
    QStringList shown;
    std::vector<double> stamps;
    int firstPages = 0;
    // `list` is declared last, so every member its callbacks touch is constructed before it and
    // destroyed after it.
    CSPullList<Row> list;
};

// The refresh sends no anchor. The reply keeps rows 3 and 2 and stamps 300, the newest time among
// the decoded rows.
TEST_F(PullListTest, RefreshReplacesTheRowsAndLoadMoreAppendsAfterTheLastRow) {
    table.setPullTableIsRefreshing(true);
    list.refresh(owner);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].after, 0);
    // A row that does not decode is left out; the newest time is stamped.
    answer(QVariantList{row(3, 300), QVariantMap{{"time", 900}}, row(2, 200)});
    EXPECT_EQ(ids(), (QList<qint64>{3, 2}));
    EXPECT_EQ(stamps, std::vector<double>{300});
    EXPECT_EQ(firstPages, 1);
    EXPECT_EQ(shown, QStringList{"hidden"});
    EXPECT_FALSE(table.pullTableIsRefreshing());

    // The next page is anchored on the last row, id 2. Its newest time, 100, is stamped as a
    // second entry, and `firstPages` stays 1 because only a first page reports.
    table.setPullTableIsLoadingMore(true);
    list.loadMore(owner);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].after, 2);
    answer(QVariantList{row(1, 100)});
    EXPECT_EQ(ids(), (QList<qint64>{3, 2, 1}));
    EXPECT_EQ(stamps, (std::vector<double>{300, 100}));
    EXPECT_EQ(firstPages, 1);
    EXPECT_FALSE(table.pullTableIsLoadingMore());

    // A refresh replaces everything.
    list.refresh(owner);
    // After a refresh only the new page's rows remain.
    answer(QVariantList{row(9, 50)});
    EXPECT_EQ(ids(), QList<qint64>{9});
}

// Each case starts from the single row 7. An empty first page shows `emptyText` and clears the
// rows, and an empty next page or a non-list reply shows its text and keeps the rows. No case
// stamps a time, and each one ends the table state it set.
TEST_F(PullListTest, EmptyPagesAndBadRepliesSayWhatHappenedAndKeepTheRows) {
    struct Case {
        const char* name;
        bool more;
        QVariant reply;
        const char* text;
        QList<qint64> rows;
    } cases[] = {
        {"empty first page", false, QVariantList{}, "empty", {}},
        {"no more", true, QVariantList{}, "没有更多消息", {7}},
        {"first page not a list", false, QVariantMap{{"error_code", 1}}, "数据格式错误", {7}},
        {"next page not a list", true, QVariant(), "数据格式错误", {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.setRows({std::make_shared<Row>(Row{7, 70})});
        shown.clear();
        stamps.clear();
        if (c.more) {
            table.setPullTableIsLoadingMore(true);
            list.loadMore(owner);
        } else {
            table.setPullTableIsRefreshing(true);
            list.refresh(owner);
        }
        answer(c.reply);
        EXPECT_EQ(shown, QStringList{c.text});
        EXPECT_EQ(ids(), c.rows);
        EXPECT_TRUE(stamps.empty());
        EXPECT_EQ(c.more ? table.pullTableIsLoadingMore() : table.pullTableIsRefreshing(), false);
    }
}

// The failure text is shown as given, the rows stay, and the loading-more state ends.
TEST_F(PullListTest, FailuresAndUnsentRequestsEndTheTableState) {
    list.setRows({std::make_shared<Row>(Row{7, 70})});
    table.setPullTableIsLoadingMore(true);
    list.loadMore(owner);
    fail("网络错误");
    EXPECT_EQ(shown, QStringList{"网络错误"});
    EXPECT_FALSE(table.pullTableIsLoadingMore());
    EXPECT_EQ(ids(), QList<qint64>{7});

    // With no request sent, both states end at once and `sent` stays empty.
    canSend = false;
    table.setPullTableIsRefreshing(true);
    list.refresh(owner);
    EXPECT_FALSE(table.pullTableIsRefreshing());
    table.setPullTableIsLoadingMore(true);
    list.loadMore(owner);
    EXPECT_FALSE(table.pullTableIsLoadingMore());
    EXPECT_TRUE(sent.empty());
}

// With no rows there is no anchor, so the request asks for the first page. The loading-more state
// ends right away, and the reply counts as a first page.
TEST_F(PullListTest, LoadMoreWithoutRowsAsksForTheFirstPage) {
    table.setPullTableIsLoadingMore(true);
    list.loadMore(owner);
    EXPECT_FALSE(table.pullTableIsLoadingMore());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].after, 0);
    answer(QVariantList{row(4, 40)});
    EXPECT_EQ(firstPages, 1);
    EXPECT_EQ(ids(), QList<qint64>{4});
}

}  // namespace
