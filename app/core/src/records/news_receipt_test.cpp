// The read-receipt state of a notice against a fake REST client whose replies
// the tests hold, release and fail.
#include <gtest/gtest.h>

#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSPavoPreferences.h"
#include "pavo/appcore/CSPavoSchoolDayRecords.h"
#include "pavo/appcore/testing/FakeServices.h"

#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/Observe.h>
#include <pavo/foundation/UserDefaults.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <vector>

using pavo::testing::FakeTransport;
using pavo::testing::FakeSessionContext;

namespace {

// Parses the text as a JSON object into a QVariantMap; text that fails to parse or is not an
// object gives an empty map.
QVariant json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object().toVariantMap(); }

// What the notice cell sees: the status at every delegate call.
class RecordingDelegate : public CSPavoNewsInfoDelegate {
public:
    // Records the status at each call, so the tests can compare the order of delegate calls with
    // the status changes.
    void newsInfoDataUpdated(CSPavoNewsInfo* news) override { seen.push_back(news->status()); }
    std::vector<qint64> seen;
};

// Being a QObject, this delegate is tracked by setDelegate through a guarded pointer, so deleting
// it makes delegate() return null.
class RecordingObjectDelegate : public QObject, public CSPavoNewsInfoDelegate {
public:
    void newsInfoDataUpdated(CSPavoNewsInfo*) override { ++calls; }
    int calls = 0;
};

class NewsReceiptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The preferences live in a file in a temporary directory, so a second CSPavoPreferences
        // over the same defaults can reload the marks stored during a test.
        defaults = std::make_shared<pavo::UserDefaults>(dir.filePath("prefs.json"));
        prefs = std::make_unique<CSPavoPreferences>(defaults);
        prefs->loadPreferences();
        context.client = rest.get();
        context.prefs = prefs.get();
        // Parent P1 at school 12; the request paths checked below contain these ids.
        context.setParent(QStringLiteral("P1"), 12);

        // A notice as the notice list decodes it from the service.
        news = decode(json(R"({"news_id": 501, "school_id": 12, "class_id": 3,
            "title": "春游通知", "content": "周五春游", "timestamp": 1400000000000, "published": true,
            "notice_type": 0, "publisher_id": "T9", "feedback_required": true, "tags": []})"));
        news->setDelegate(&delegate);
        // Adds one entry per status change signal, which checks that each setStatus reaches
        // observers.
        observation = pavo::observe(news.get(), "status", [this](const QVariant& v) { observed.push_back(v.toLongLong()); });
        ASSERT_TRUE(observation.isValid());
    }

    QTemporaryDir dir;
    std::shared_ptr<pavo::UserDefaults> defaults;
    std::unique_ptr<CSPavoPreferences> prefs;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    // Bound to the object transport owns. Because transport is declared first, it is built before
    // this reference and before rest.
    FakeTransport& client = *transport;
    std::shared_ptr<WFHttpClient> rest = pavo::testing::makeClient(transport);
    FakeSessionContext context;

    // A notice as the screens hand it over: decoded, with its session.
    std::shared_ptr<CSPavoNewsInfo> decode(const QVariant& json) {
        // The notice reads its client, preferences and parent from context, so the tests can swap
        // them between steps.
        auto notice = CSPavoInterpreter::decodeNewsInfo(json);
        if (notice) notice->setSessionContext(&context);
        return notice;
    }
    std::shared_ptr<CSPavoNewsInfo> news;
    RecordingDelegate delegate;
    pavo::Observation observation;
    std::vector<qint64> observed;
};

using Seq = std::vector<qint64>;

TEST_F(NewsReceiptTest, MarkAsReadSendsForTheCurrentParentAndSucceeds) {
    news->markAsRead();
    ASSERT_EQ(client.count("reqMarkAsRead"), 1u);
    auto& request = client.nth("reqMarkAsRead", 0);
    EXPECT_EQ(request.path(), "/api/v2/kindergarten/12/news/501/reader");
    EXPECT_EQ(request.body()["parent_id"].toString(), "P1");
    // 3 is StatusSending; isSendingMark and opMark show the request in flight.
    EXPECT_EQ(news->status(), 3);
    EXPECT_TRUE(news->isSendingMark());
    EXPECT_EQ(news->opMark(), request.operation);

    // An error_code of 0 in the body counts as a successful receipt.
    client.release(request, json(R"({"error_code": 0})"));
    EXPECT_EQ(news->status(), 1);
    EXPECT_FALSE(news->opMark());
    // The observer and the delegate both see sending and then read, with nothing in between.
    EXPECT_EQ(observed, (Seq{3, 1}));
    EXPECT_EQ(delegate.seen, (Seq{3, 1}));
    // A sent receipt is not written into the preferences; only a query does.
    EXPECT_FALSE(prefs->hasMarkedNews(news.get()));
}

TEST_F(NewsReceiptTest, MarkAsReadFailureReturnsToZero) {
    news->markAsRead();
    client.fail(client.last());
    EXPECT_EQ(news->status(), 0);
    EXPECT_FALSE(news->opMark());
    // A transport failure ends in 0, StatusNone, with the slot cleared.
    EXPECT_EQ(observed, (Seq{3, 0}));
    EXPECT_EQ(delegate.seen, (Seq{3, 0}));
}

// A receipt the service refuses in the body is no receipt: the notice stays
// unread, so the cell and the page offer the receipt again.
TEST_F(NewsReceiptTest, AReceiptRefusedInTheBodyKeepsTheNoticeUnread) {
    // A numeric and a string error code both count as refusals.
    const char* refusals[] = {R"({"error_code": 404, "error_msg": "no such notice"})", R"({"error_code": "2"})"};
    for (const char* refusal : refusals) {
        SCOPED_TRACE(refusal);
        observed.clear();
        delegate.seen.clear();
        news->markAsRead();
        client.release(client.last("reqMarkAsRead"), json(refusal));
        EXPECT_EQ(news->status(), 0);
        EXPECT_FALSE(news->opMark());
        EXPECT_EQ(observed, (Seq{3, 0}));
        EXPECT_EQ(delegate.seen, (Seq{3, 0}));
        EXPECT_FALSE(prefs->hasMarkedNews(news.get()));
    }
}

// Two receipts in quick succession: whatever the first reply is and whenever
// it comes, only the second one counts.
TEST_F(NewsReceiptTest, LateReplyOfASupersededReceiptChangesNothing) {
    struct Case {
        const char* name;
        bool firstSucceeds;
        bool firstBeforeSecond;
        bool secondSucceeds;
        qint64 expected;
    };
    // The expected status follows the second receipt, whether the first reply comes before or
    // after it and whether it succeeds or fails.
    const Case cases[] = {
        {"first ok before, second ok", true, true, true, 1},
        {"first fails before, second ok", false, true, true, 1},
        {"first ok after, second fails", true, false, false, 0},
        {"first fails after, second ok", false, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A transport of its own for each case keeps the request counts starting from zero; the
        // fixture client is restored after the loop.
        auto localTransport = std::make_shared<FakeTransport>();
        FakeTransport& local = *localTransport;
        auto localRest = pavo::testing::makeClient(localTransport);
        context.client = localRest.get();
        auto notice = decode(json(R"({"news_id": 7, "feedback_required": true})"));
        RecordingDelegate d;
        notice->setDelegate(&d);

        notice->markAsRead();
        notice->markAsRead();
        ASSERT_EQ(local.count("reqMarkAsRead"), 2u);
        auto& first = local.nth("reqMarkAsRead", 0);
        auto& second = local.nth("reqMarkAsRead", 1);
        // The second markAsRead cancels the first request and holds the new one.
        EXPECT_TRUE(first.operation->isCancelled());
        EXPECT_FALSE(second.operation->isCancelled());
        EXPECT_EQ(notice->opMark(), second.operation);

        auto answerFirst = [&] {
            const std::size_t before = d.seen.size();
            c.firstSucceeds ? local.release(first, QVariantMap()) : local.fail(first);
            EXPECT_EQ(d.seen.size(), before) << "a stale reply reached the delegate";
        };
        if (c.firstBeforeSecond) {
            answerFirst();
            // An early answer to the cancelled first request leaves the notice sending.
            EXPECT_EQ(notice->status(), 3);
        }
        c.secondSucceeds ? local.release(second, QVariantMap()) : local.fail(second);
        if (!c.firstBeforeSecond) answerFirst();
        EXPECT_EQ(notice->status(), c.expected);
        EXPECT_FALSE(notice->opMark());
    }
    context.client = rest.get();
}

TEST_F(NewsReceiptTest, CancellationReportedAsFailureIsIgnored) {
    // The fake then reports each cancellation as a failure through the main queue, which drain
    // delivers.
    client.cancelDeliversFailure = true;
    news->markAsRead();
    news->markAsRead();
    pavo::MainQueue::drain();  // the cancelled first request reports its failure now
    EXPECT_TRUE(client.nth("reqMarkAsRead", 0).answered);
    // The stale failure no longer matches opMark_, so the notice stays sending for the second
    // request.
    EXPECT_EQ(news->status(), 3);
    EXPECT_EQ(news->opMark(), client.nth("reqMarkAsRead", 1).operation);
    client.release(client.nth("reqMarkAsRead", 1), QVariantMap());
    EXPECT_EQ(news->status(), 1);
}

TEST_F(NewsReceiptTest, QueryConfirmsTheCurrentParentAndMarksThePreferences) {
    news->reloadStatus();
    ASSERT_EQ(client.count("reqQueryReadStatusOf"), 1u);
    auto& query = client.nth("reqQueryReadStatusOf", 0);
    // The query path carries the parent id, and 4 is StatusQuerying.
    EXPECT_EQ(query.path(), "/api/v2/kindergarten/12/news/501/reader/P1");
    EXPECT_EQ(news->status(), 4);

    client.release(query, json(R"({"parent_id": "P1", "school_id": 12, "name": "王芳", "timestamp": 1400000000000})"));
    EXPECT_EQ(news->status(), 1);
    EXPECT_FALSE(news->opQuery());
    EXPECT_TRUE(prefs->hasMarkedNews(news.get()));
    EXPECT_EQ(observed, (Seq{4, 1}));
    EXPECT_EQ(delegate.seen, (Seq{4, 1}));

    // The mark survives a restart: a fresh notice reads 1 without asking.
    CSPavoPreferences reloaded(defaults);
    // A second preferences object over the same defaults file plays a restart. reloadStatus then
    // settles on 1 with one delegate call and no new query.
    reloaded.loadPreferences();
    context.prefs = &reloaded;
    auto again = decode(json(R"({"news_id": 501, "feedback_required": true})"));
    RecordingDelegate d;
    again->setDelegate(&d);
    again->reloadStatus();
    EXPECT_EQ(again->status(), 1);
    EXPECT_EQ(d.seen, (Seq{1}));
    EXPECT_EQ(client.count("reqQueryReadStatusOf"), 1u);
    context.prefs = prefs.get();
}

TEST_F(NewsReceiptTest, QueryReplyForAnotherParentGivesZero) {
    struct Case {
        const char* name;
        const char* reply;
        QString parentAtReply;
        qint64 expected;
    };
    // parentAtReply switches the session's parent after the question goes out and before the
    // reply, so the parent in charge at reply time decides.
    const Case cases[] = {
        {"same parent", R"({"parent_id": "P1"})", "P1", 1},
        {"another parent", R"({"parent_id": "P2"})", "P1", 0},
        {"parent switched meanwhile", R"({"parent_id": "P1"})", "P2", 0},
        {"reply matches the parent now in charge", R"({"parent_id": "P2"})", "P2", 1},
        {"no parent id in the reply", R"({"name": "王芳"})", "P1", 0},
        {"numeric parent id", R"({"parent_id": 77})", "77", 1},
    };
    qint64 newsId = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context.setParent(QStringLiteral("P1"), 12);
        auto notice = decode(json(R"({"feedback_required": true})"));
        // Each case gets its own news id, so marks stored by earlier cases do not show in
        // hasMarkedNews.
        notice->setNewsId(++newsId);
        notice->queryReadStatus();
        context.setParent(c.parentAtReply, 12);
        client.release(client.last(), json(c.reply));
        EXPECT_EQ(notice->status(), c.expected);
        EXPECT_EQ(prefs->hasMarkedNews(notice.get()), c.expected == 1);
    }
}

TEST_F(NewsReceiptTest, QueryFailureAndSupersededQuery) {
    news->queryReadStatus();
    news->queryReadStatus();
    ASSERT_EQ(client.count("reqQueryReadStatusOf"), 2u);
    EXPECT_TRUE(client.nth("reqQueryReadStatusOf", 0).operation->isCancelled());
    // Releasing the cancelled first query anyway changes nothing: the notice is still querying and
    // no mark is stored.
    client.release(client.nth("reqQueryReadStatusOf", 0), json(R"({"parent_id": "P1"})"));
    EXPECT_EQ(news->status(), 4);
    EXPECT_FALSE(prefs->hasMarkedNews(news.get()));
    client.fail(client.nth("reqQueryReadStatusOf", 1));
    // A failure of the current query ends in 0 with the slot cleared.
    EXPECT_EQ(news->status(), 0);
    EXPECT_FALSE(news->opQuery());
}

TEST_F(NewsReceiptTest, ReloadStatusOnlyAsksFromZero) {
    news->markAsRead();
    news->reloadStatus();  // sending: nothing more goes out
    EXPECT_EQ(client.count("reqQueryReadStatusOf"), 0u);
    // calls counts every request of any kind.
    EXPECT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(news->status(), 3);

    client.release(client.last(), QVariantMap());
    // Read is 1, so reloadStatus stays quiet.
    news->reloadStatus();  // receipted: nothing goes out
    EXPECT_EQ(client.calls.size(), 1u);

    news->queryReadStatus();
    // Querying is 4, so reloadStatus sends no second question.
    news->reloadStatus();  // being asked: nothing more goes out
    EXPECT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(news->status(), 4);
}

// The status is being asked when the parent sends the receipt (the page
// offers the button meanwhile). The receipt replaces the question: the
// query's "not receipted" answer, whenever it comes, neither shows the
// receipt as failed nor offers the button again, and one receipt goes out.
TEST_F(NewsReceiptTest, AReceiptSentDuringTheQueryForgetsTheQuery) {
    // Each case answers the replaced query in a different way and at a different time. None of
    // them may move the status away from 3 or 1 or send a second receipt.
    struct Case {
        const char* name;
        bool answerFails;          // the service's 404 "not receipted"; else another parent's record
        bool answerBeforeReceipt;  // the query's answer comes before the receipt's reply
        bool cancelDeliversFailure;
    };
    const Case cases[] = {
        {"not receipted, before the receipt lands", true, true, false},
        {"another parent's record, before the receipt lands", false, true, false},
        {"not receipted, after the receipt landed", true, false, false},
        {"the cancelled query reports its cancellation", false, true, true},
    };
    qint64 newsId = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.cancelDeliversFailure = c.cancelDeliversFailure;
        RecordingDelegate d;
        auto notice = decode(json(R"({"school_id": 12, "feedback_required": true})"));
        notice->setNewsId(++newsId);
        notice->setDelegate(&d);
        std::vector<qint64> seen;
        auto watch = pavo::observe(notice.get(), "status", [&](const QVariant& v) { seen.push_back(v.toLongLong()); });
        // The fixture client is shared across cases, so receipts are counted from this starting
        // number.
        const std::size_t receiptsBefore = client.count("reqMarkAsRead");

        notice->reloadStatus();
        ASSERT_EQ(notice->status(), 4);
        auto& query = client.last("reqQueryReadStatusOf");
        notice->markAsRead();
        // Sending the receipt cancels the open question and empties opQuery_.
        EXPECT_TRUE(query.operation->isCancelled());
        EXPECT_FALSE(notice->opQuery());
        ASSERT_EQ(client.count("reqMarkAsRead"), receiptsBefore + 1);
        auto& receipt = client.last("reqMarkAsRead");

        auto answer = [&] {
            if (c.cancelDeliversFailure) {
                // With cancelDeliversFailure, the answer is the cancellation's own failure,
                // delivered on drain.
                pavo::MainQueue::drain();  // the cancellation's failure, then nothing more
                EXPECT_TRUE(query.answered);
            } else if (c.answerFails) {
                client.fail(query, 404, QStringLiteral("not receipted"));
            } else {
                client.release(query, json(R"({"parent_id": "P3"})"));
            }
        };
        if (c.answerBeforeReceipt) {
            answer();
            EXPECT_EQ(notice->status(), 3);
        }
        // The receipt succeeds, so 1 is the final status in every case.
        client.release(receipt, json(R"({"error_code": 0})"));
        if (!c.answerBeforeReceipt) answer();
        EXPECT_EQ(notice->status(), 1);
        // No 0 appears between sending and read, because the query's answer never reaches the
        // notice.
        EXPECT_EQ(seen, (Seq{4, 3, 1}));
        EXPECT_EQ(d.seen, (Seq{4, 3, 1}));
        EXPECT_EQ(client.count("reqMarkAsRead"), receiptsBefore + 1);
        EXPECT_FALSE(prefs->hasMarkedNews(notice.get()));
    }
    client.cancelDeliversFailure = false;
}

TEST_F(NewsReceiptTest, WithoutFeedbackOnlyAnExplicitQueryRuns) {
    auto plain = decode(json(R"({"news_id": 8, "feedback_required": false})"));
    plain->markAsRead();
    plain->reloadStatus();
    // Without feedback, markAsRead and reloadStatus send nothing and keep status 0.
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ(plain->status(), 0);
    plain->queryReadStatus();
    // queryReadStatus has no feedback check, so an explicit query still goes out.
    EXPECT_EQ(client.count("reqQueryReadStatusOf"), 1u);
    EXPECT_EQ(plain->status(), 4);
}

TEST_F(NewsReceiptTest, NoParentOrRefusedRequestEndsAtZero) {
    // Without a relationship there is no current parent, so nothing is sent and the status falls
    // back to 0.
    context.relationship.reset();
    news->markAsRead();
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ(news->status(), 0);
    EXPECT_EQ(observed, (Seq{3, 0}));
    EXPECT_EQ(delegate.seen, (Seq{3, 0}));

    context.setParent(QStringLiteral("P1"), 12);
    // refuse makes the fake decline to start requests, so opQuery_ stays null and the query ends
    // at 0.
    client.refuse = true;
    observed.clear();
    news->queryReadStatus();
    EXPECT_EQ(news->status(), 0);
    EXPECT_FALSE(news->opQuery());
    EXPECT_EQ(observed, (Seq{4, 0}));
}

TEST_F(NewsReceiptTest, DelegateGoneAndNoticeGone) {
    auto* objectDelegate = new RecordingObjectDelegate;
    news->setDelegate(objectDelegate);
    news->markAsRead();
    EXPECT_EQ(objectDelegate->calls, 1);
    // Deleting the QObject delegate clears its guarded pointer, so delegate() returns null and the
    // reply below tells no one.
    delete objectDelegate;
    EXPECT_EQ(news->delegate(), nullptr);
    client.release(client.last(), QVariantMap());  // no delegate to tell, no crash
    EXPECT_EQ(news->status(), 1);

    // A notice dropped while its query is in flight cancels it; the late
    // reply finds nothing to change.
    news->queryReadStatus();
    auto& query = client.last();
    observation.cancel();
    // The destructor cancels the query in flight, and the late reply then finds the guarded
    // pointer null.
    news.reset();
    EXPECT_TRUE(query.operation->isCancelled());
    const auto observedBefore = observed;
    client.release(query, json(R"({"parent_id": "P1"})"));
    // The reply of the gone notice stored no mark and told no one.
    auto same = decode(json(R"({"news_id": 501, "school_id": 12})"));
    // A fresh notice with the same id shows that no mark was stored.
    EXPECT_FALSE(prefs->hasMarkedNews(same.get()));
    EXPECT_EQ(observed, observedBefore);
}

TEST(NewsInfo, TagTitleAndContainsTag) {
    struct Case {
        const char* json;
        const char* title;
    };
    // The tag wins over the class, so the tagged cases give the first title whatever class_id is;
    // class_id 0, -1 or null give the last title.
    const Case cases[] = {
        {R"({"tags": ["作业"], "class_id": 3})", "亲子作业"},
        {R"({"tags": ["作业"], "class_id": 0})", "亲子作业"},
        {R"({"class_id": 3})", "班级通知"},
        {R"({"class_id": 1})", "班级通知"},
        {R"({"class_id": 0})", "园内公告"},
        {R"({"class_id": -1})", "园内公告"},
        {R"({"class_id": null})", "园内公告"},
    };
    for (const Case& c : cases) {
        auto news = CSPavoInterpreter::decodeNewsInfo(json(c.json));
        EXPECT_EQ(news->tagTitle(), QString::fromUtf8(c.title)) << c.json;
    }
    auto news = CSPavoInterpreter::decodeNewsInfo(json(R"({"tags": ["", "通知"]})"));
    // Both a null and an empty tag give false, even though the list holds an empty string.
    EXPECT_FALSE(news->containsTag(QString()));
    EXPECT_FALSE(news->containsTag(QStringLiteral("")));
    EXPECT_TRUE(news->containsTag(QStringLiteral("通知")));
    EXPECT_FALSE(news->containsTag(QStringLiteral("作业")));
}

TEST(NewsInfo, DescriptionShowsMillisecondsAndKeys) {
    auto news = CSPavoInterpreter::decodeNewsInfo(
        json(R"({"news_id": 5, "timestamp": 1400000000123, "title": "t", "tags": ["a"]})"));
    const QJsonObject printed = QJsonDocument::fromJson(news->description().toUtf8()).object();
    // The seconds held by the notice print back as the milliseconds it was decoded from.
    EXPECT_EQ(printed.value("timestamp").toDouble(), 1400000000123.0);
    EXPECT_EQ(printed.value("newsId").toInteger(), 5);
    EXPECT_EQ(printed.value("tags").toArray().size(), 1);
    EXPECT_FALSE(printed.contains("status"));
    // Twelve keys, the entries of propertyMap; status is not one of them.
    EXPECT_EQ(printed.size(), 12);
}

}  // namespace
