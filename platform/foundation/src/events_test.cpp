// Notifications, property observation and logging.
#include <gtest/gtest.h>

#include "pavo/foundation/Log.h"
#include "pavo/foundation/NotificationCenter.h"
#include "pavo/foundation/Observe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <memory>
#include <thread>

using namespace pavo;

namespace {

// Test object: count notifies through countChanged, while plain has no NOTIFY signal, so it cannot
// be observed.
class Badge : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(QString plain READ plain WRITE setPlain)
public:
    int count() const { return count_; }
    // Observers hear every set, also one that keeps the value.
    void setCount(int c) {
        count_ = c;
        emit countChanged();
    }
    QString plain() const { return plain_; }
    void setPlain(const QString& p) { plain_ = p; }
signals:
    void countChanged();

private:
    int count_ = 0;
    QString plain_;
};

}  // namespace

// ---- notification centre ------------------------------------------------

TEST(NotificationCenter, DeliversByNameAndObjectWithUserInfo) {
    NotificationCenter center;
    QObject owner;
    QStringList seen;
    center.addObserver(&owner, QStringLiteral("noti.video"), [&](const Notification& n) {
        seen << QStringLiteral("any:") + n.object.toString() + QStringLiteral(":") + n.userInfo.value(QStringLiteral("k")).toString();
    });
    center.addObserver(&owner, QStringLiteral("noti.video"), [&](const Notification& n) { seen << QStringLiteral("file-a:") + n.object.toString(); },
                       QStringLiteral("/a.mp4"));
    center.addObserver(&owner, QString(), [&](const Notification& n) { seen << QStringLiteral("all:") + n.name; });

    center.post(QStringLiteral("noti.video"), QStringLiteral("/a.mp4"), {{QStringLiteral("k"), QStringLiteral("v")}});
    center.post(QStringLiteral("noti.video"), QStringLiteral("/b.mp4"));
    center.post(QStringLiteral("noti.open.activity"));
    // Per post, observers run in the order they were added. The /a.mp4 filter skips the /b.mp4
    // post, the empty-name observer hears every name, and a missing userInfo key reads as an empty
    // string.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("any:/a.mp4:v"), QStringLiteral("file-a:/a.mp4"), QStringLiteral("all:noti.video"),
                                 QStringLiteral("any:/b.mp4:"), QStringLiteral("all:noti.video"),
                                 QStringLiteral("all:noti.open.activity")}));
}

TEST(NotificationCenter, ObserverIsRemovedWhenItsOwnerDies) {
    NotificationCenter center;
    int calls = 0;
    auto owner = std::make_unique<QObject>();
    center.addObserver(owner.get(), QStringLiteral("n"), [&](const Notification&) { ++calls; });
    center.post(QStringLiteral("n"));
    // Destroying the owner is enough to remove its observer; no removeObserver call is made.
    owner.reset();
    center.post(QStringLiteral("n"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, RemovalDuringAPostStopsLaterDeliveries) {
    NotificationCenter center;
    QObject a, b;
    int bCalls = 0;
    center.addObserver(&a, QStringLiteral("n"), [&](const Notification&) { center.removeObserver(&b); });
    center.addObserver(&b, QStringLiteral("n"), [&](const Notification&) { ++bCalls; });
    center.post(QStringLiteral("n"));
    // a's callback removes b during the same post, and b is not called afterwards.
    EXPECT_EQ(bCalls, 0);
    // an observer that posts again from its callback does not deadlock
    int nested = 0;
    center.addObserver(&a, QStringLiteral("outer"), [&](const Notification&) { center.post(QStringLiteral("inner")); });
    center.addObserver(&a, QStringLiteral("inner"), [&](const Notification&) { ++nested; });
    center.post(QStringLiteral("outer"));
    EXPECT_EQ(nested, 1);
    // Only a's inner observer is removed, so outer still posts inner but nobody hears it.
    center.removeObserver(&a, QStringLiteral("inner"));
    center.post(QStringLiteral("outer"));
    EXPECT_EQ(nested, 1);
}

TEST(NotificationCenter, ObserverWithoutOwnerEndsOnlyByItsId) {
    NotificationCenter center;
    int calls = 0;
    // With no owner, no object's death can end this observer, so the returned id is the only
    // handle.
    const auto id = center.addObserver(nullptr, QStringLiteral("n"), [&](const Notification&) { ++calls; });
    center.post(QStringLiteral("n"));
    center.removeObserver(id);
    center.post(QStringLiteral("n"));
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, PostsFromSeveralThreadsAreAllDelivered) {
    NotificationCenter center;
    // Atomic because four threads post at once; 4 × 100 posts must give 400 calls.
    std::atomic<int> calls{0};
    QObject owner;
    center.addObserver(&owner, QStringLiteral("n"), [&](const Notification&) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) center.post(QStringLiteral("n"));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 400);
}

// ---- property observation -----------------------------------------------

TEST(Observe, FiresOnEverySetWithTheNewValue) {
    Badge badge;
    QList<int> seen;
    Observation o = observe(&badge, "count", [&](const QVariant& v) { seen << v.toInt(); });
    ASSERT_TRUE(o.isValid());
    badge.setCount(1);
    // The repeated set keeps the value 1 but still fires, and setProperty goes through the WRITE
    // setter, so all three sets are seen.
    badge.setCount(1);
    badge.setProperty("count", 3);
    EXPECT_EQ(seen, (QList<int>{1, 1, 3}));
    o.cancel();
    badge.setCount(4);
    EXPECT_EQ(seen.size(), 3);
}

TEST(Observe, EndsWhenTheContextOrTheObjectDies) {
    auto badge = std::make_unique<Badge>();
    int calls = 0;
    Observation o;
    {
        QObject context;
        // The context dies at the closing brace, ending the observation before setCount(2).
        o = observe(badge.get(), "count", &context, [&](const QVariant&) { ++calls; });
        badge->setCount(1);
    }
    badge->setCount(2);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(o.isValid());

    QObject context;
    Observation o2 = observe(badge.get(), "count", &context, [&](const QVariant&) { ++calls; });
    badge.reset();
    // Flushes deferred deletions, so the check below sees what is left under context after the
    // observed object died.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(o2.isValid());
    EXPECT_TRUE(context.children().isEmpty());
}

TEST(Observe, RefusesPropertiesItCannotWatch) {
    Badge badge;
    LogCapture log;
    // plain has no notify signal and missing is not a property; each refusal logs one record.
    EXPECT_FALSE(observe(&badge, "plain", [](const QVariant&) {}).isValid());
    EXPECT_FALSE(observe(&badge, "missing", [](const QVariant&) {}).isValid());
    EXPECT_EQ(log.records().size(), 2u);
}

TEST(Observe, CallbackRunsOnTheContextThread) {
    Badge badge;
    QObject context;
    Qt::HANDLE ranOn = nullptr;
    observe(&badge, "count", &context, [&](const QVariant&) { ranOn = QThread::currentThreadId(); });
    // The set happens on a worker thread, yet the callback is expected on the thread owning
    // context, here the test thread.
    std::thread worker([&] { badge.setCount(9); });
    worker.join();
    QDeadlineTimer deadline(5000);
    while (!ranOn && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ranOn, QThread::currentThreadId());
}

// ---- logging ------------------------------------------------------------

TEST(Log, CaptureSeesRecordsWithLevelAndCategoryOnlyWhileItLives) {
    std::vector<LogRecord> outer;
    {
        LogCapture capture;
        Log::warning(QStringLiteral("json"), QStringLiteral("first"));
        Log::debug(QStringLiteral("net"), QStringLiteral("second"));
        // Copied while the capture lives, since records are only gathered during its lifetime.
        outer = capture.records();
        EXPECT_EQ(capture.messages(QStringLiteral("net")), QStringList{QStringLiteral("second")});
    }
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_EQ(outer[0].level, LogLevel::Warning);
    EXPECT_EQ(outer[0].category, QStringLiteral("json"));
    EXPECT_EQ(outer[1].level, LogLevel::Debug);
    LogCapture later;
    // A new capture starts empty; records logged before it existed are not replayed.
    EXPECT_TRUE(later.records().empty());
}

TEST(Log, RedactionMasksSecretsAtEveryDepth) {
    const QVariantMap in{{QStringLiteral("accessToken"), QStringLiteral("s1")},
                         {QStringLiteral("user"), QVariantMap{{QStringLiteral("password"), QStringLiteral("s2")},
                                                              {QStringLiteral("name"), QStringLiteral("n")}}},
                         {QStringLiteral("list"), QVariantList{QVariantMap{{QStringLiteral("token"), QStringLiteral("s3")},
                                                                           {QStringLiteral("access_token"), QStringLiteral("s4")}}}},
                         {QStringLiteral("tokenCount"), 2}};
    const QVariantMap out = Log::redacted(in);
    const QString printed = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(out)).toJson());
    // Each secret is searched in the printed JSON, so it must be masked at the top level, in a
    // nested map and in a map inside a list.
    for (const char* secret : {"s1", "s2", "s3", "s4"}) EXPECT_FALSE(printed.contains(QLatin1String(secret))) << secret;
    EXPECT_EQ(out.value(QStringLiteral("user")).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("n"));
    EXPECT_EQ(out.value(QStringLiteral("tokenCount")).toInt(), 2) << "only exact key names are secret";
}

#include "events_test.moc"
