// Typing status on the virtual clock: the send throttle, the table of
// incoming statuses with its 6 s time-outs and the reports to the delegate.
#include "json_test_support.h"
#include "qx/text_contents.h"
#include "qx/typing_status.h"

#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

using namespace qx;
using qx::test::sameJson;

namespace {

// One outgoing typing status as the facade hands it over: conversation type, target id and the
// content type the status carries.
struct Sent {
    unsigned type;
    QString targetId;
    OptString typingContentType;
};

// Delegate that records every report in arrival order. onMain stays true only while every report
// has arrived on the main thread; the first time-out test checks this at the end.
struct Reports : QXTypingStatusDelegate {
    struct Report {
        unsigned type;
        QString targetId;
        QXTypingStatusList status;
    };
    std::vector<Report> reports;
    bool onMain = true;
    void onTypingStatusChanged(unsigned type, const QString& targetId, const QXTypingStatusList& status) override {
        onMain = onMain && pavo::MainQueue::isMainThread();
        reports.push_back({type, targetId, status});
    }
};

class TypingStatus : public ::testing::Test {
protected:
    // Wires the service to a facade that captures sends instead of transmitting them and that
    // names "me" as the current user. This lets the echo test show that statuses from that id are
    // dropped.
    void SetUp() override {
        QXTypingStatusService::Facade facade;
        // Sends may run on the service's typing queue rather than the test thread, so the list is
        // only touched under the mutex. The ASSERT returns from the lambda and fails the test if
        // the content is not a typing status.
        facade.sendMessage = [this](unsigned type, const QString& target, ContentPtr content) {
            auto status = std::dynamic_pointer_cast<QXTypingStatusMessage>(content);
            ASSERT_TRUE(status);
            std::lock_guard lock(mutex);
            sent.push_back({type, target, status->typingContentType()});
        };
        facade.currentUserId = [] { return OptString("me"); };
        service = QXTypingStatusService::create(facade);
        service->setDelegate(delegate);
    }
    // Lets the typing queue and then the main thread finish their work.
    void settle() {
        // The empty sync block returns only once everything queued before it has run. The main
        // queue is drained after it because that work posts the delegate reports to the main
        // thread.
        service->typingStatusQueue().sync([] {});
        pavo::MainQueue::drain();
    }
    // Moves the virtual clock, then settles, so any time-outs that fell due have both run and
    // reported.
    void advance(double seconds) {
        clock->advance(seconds);
        settle();
    }
    // Builds a received message whose target id and sender are both `from`. The type defaults to
    // 1, the only conversation type the service handles.
    static std::shared_ptr<QXMessage> received(const QString& from, ContentPtr content, unsigned type = 1) {
        auto m = std::make_shared<QXMessage>(type, from, MessageDirection_RECEIVE, 0, std::move(content));
        m->senderUserId = from;
        return m;
    }
    static std::shared_ptr<QXTypingStatusMessage> typing(const QString& kind) {
        auto c = std::make_shared<QXTypingStatusMessage>();
        c->setTypingContentType(kind);
        return c;
    }
    // Locked for the same reason as the capture lambda.
    std::size_t sentCount() {
        std::lock_guard lock(mutex);
        return sent.size();
    }

    // Time in these tests moves only through advance(), so the 6 s boundaries can be hit exactly.
    pavo::ScopedVirtualClock clock;
    std::mutex mutex;
    std::vector<Sent> sent;
    std::shared_ptr<Reports> delegate = std::make_shared<Reports>();
    std::shared_ptr<QXTypingStatusService> service;
};

// Expected status list, one entry per (user, content type) pair, in the given order.
QXTypingStatusList list(std::initializer_list<std::pair<const char*, const char*>> entries) {
    std::vector<QXUserTypingStatus> v;
    for (const auto& [user, kind] : entries) v.emplace_back(user, OptString(kind));
    return v;
}

}  // namespace

// An empty status encodes as {}. The sender's name is written as "user<u1>" because no name was
// set. A body that is not an object decodes to no content type, but its raw bytes are kept.
TEST(TypingStatusContent, BodyFormAndDecoding) {
    auto c = std::make_shared<QXTypingStatusMessage>();
    EXPECT_EQ(QXTypingStatusMessage::getObjectName(), "QX:TypSts");
    EXPECT_EQ(QXTypingStatusMessage::persistentFlag(), 16u);
    EXPECT_TRUE(sameJson(c->encode(), "{}"));
    c->setTypingContentType(QString("QX:TxtMsg"));
    c->setData(QString("d"));
    c->setSenderUserInfo(std::make_shared<QXUserInfo>(QString("u1"), std::nullopt, QString("http://p/1.png")));
    EXPECT_TRUE(sameJson(c->encode(), R"({"typingContentType":"QX:TxtMsg","data":"d",
        "user":{"name":"user<u1>","icon":"http://p/1.png","id":"u1"}})"));

    auto back = std::make_shared<QXTypingStatusMessage>();
    back->decodeWithData(c->encode());
    EXPECT_EQ(back->typingContentType(), OptString("QX:TxtMsg"));
    EXPECT_EQ(back->data(), OptString("d"));
    ASSERT_TRUE(back->senderUserInfo());
    EXPECT_EQ(back->senderUserInfo()->portraitUri(), OptString("http://p/1.png"));

    auto bad = std::make_shared<QXTypingStatusMessage>();
    bad->decodeWithData(QByteArray("[1]"));
    EXPECT_EQ(bad->typingContentType(), std::nullopt);
    EXPECT_EQ(bad->rawJSONData(), OptData(QByteArray("[1]")));
}

// The key is the type and the target joined by ";;;". Among the types tried, only 1 enables typing
// status.
TEST(TypingStatusService, KeysAndEnabledConversations) {
    EXPECT_EQ(QXTypingStatusService::getConversationKey(1, QString("bob")), "1;;;bob");
    EXPECT_TRUE(QXTypingStatusService::isTypingStatusEnabled(1, QString("bob")));
    for (unsigned type : {2u, 3u, 4u, 5u}) EXPECT_FALSE(QXTypingStatusService::isTypingStatusEnabled(type, QString("x")));
}

// Each case uses its own target, so one case's throttle cannot affect another; counts are
// differences because sends accumulate. The boundary is inclusive: a second send exactly 6 s after
// the first is still dropped, while 6.5 s later it goes out.
TEST_F(TypingStatus, SendsAtMostOneStatusPerPeriod) {
    struct Case {
        const char* name;
        double gap;
        std::size_t sends;
    } cases[] = {{"5 s apart", 5, 1}, {"exactly 6 s apart", 6, 1}, {"6.5 s apart", 6.5, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = QString::fromLatin1(c.name);
        const std::size_t before = sentCount();
        service->sendTypingStatus(1, target, QString("QX:TxtMsg"));
        settle();
        advance(c.gap);
        service->sendTypingStatus(1, target, QString("QX:VcMsg"));
        settle();
        EXPECT_EQ(sentCount() - before, c.sends);
    }
    std::lock_guard lock(mutex);
    // The first send comes from the first case. The last is the second send of the 6.5 s case,
    // which carries the other content type.
    EXPECT_EQ(sent.front().type, 1u);
    EXPECT_EQ(sent.front().typingContentType, OptString("QX:TxtMsg"));
    EXPECT_EQ(sent.back().typingContentType, OptString("QX:VcMsg"));
}

TEST_F(TypingStatus, OnlyPrivateConversationsSendAndAStoredMessageReleasesTheThrottle) {
    // Types 2 to 4 never reach the facade, whatever the throttle state.
    for (unsigned type : {2u, 3u, 4u}) service->sendTypingStatus(type, QString("g"), QString("QX:TxtMsg"));
    settle();
    EXPECT_EQ(sentCount(), 0u);

    struct Case {
        const char* name;
        ContentPtr sentContent;
        bool releases;
    } cases[] = {
        {"text", QXTextMessage::messageWithContent(QString("hi")), true},
        {"stored notice (flag 1)", std::make_shared<QXInformationNotificationMessage>(), true},
        {"status content", std::make_shared<QXTypingStatusMessage>(), false},
        {"command (flag 0)", std::make_shared<QXCommandMessage>(), false},
    };
    // Each case first sends once to start the throttle, then reports a sent message. Stored
    // contents (text, and the notice with persistent flag 1) lift the throttle, so an immediate
    // second status goes out. A status content or a flag-0 command leave the throttle in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = QString::fromLatin1(c.name);
        service->sendTypingStatus(1, target, QString("QX:TxtMsg"));
        settle();
        const std::size_t before = sentCount();
        service->updateForSendOutMessage(1, target, c.sentContent);
        service->sendTypingStatus(1, target, QString("QX:TxtMsg"));
        settle();
        EXPECT_EQ(sentCount() - before, c.releases ? 1u : 0u);
    }
}

// Timeline: a report at 0. The repeat at 5 resets the period and silently replaces the kind.
// Nothing happens at 10 or 10.999. At 11.001, just over 6 s after the repeat, the entry expires
// and the report carries nullopt rather than an empty list.
TEST_F(TypingStatus, IncomingStatusesAreReportedAndTimeOutAfterSixSeconds) {
    service->insertOrUpdateTypingStatus(received("bob", typing("QX:TxtMsg")));
    settle();
    ASSERT_EQ(delegate->reports.size(), 1u);
    EXPECT_EQ(delegate->reports[0].type, 1u);
    EXPECT_EQ(delegate->reports[0].targetId, "bob");
    EXPECT_EQ(delegate->reports[0].status, list({{"bob", "QX:TxtMsg"}}));

    // A repeat restarts the period without a report, even with another kind.
    advance(5);
    service->insertOrUpdateTypingStatus(received("bob", typing("QX:VcMsg")));
    settle();
    advance(5);
    EXPECT_EQ(delegate->reports.size(), 1u);
    EXPECT_EQ(service->getCurrentTypingStatus(1, QString("bob")), list({{"bob", "QX:VcMsg"}}));
    advance(0.999);
    EXPECT_EQ(delegate->reports.size(), 1u);
    advance(0.002);
    ASSERT_EQ(delegate->reports.size(), 2u);
    EXPECT_EQ(delegate->reports[1].status, std::nullopt) << "nobody is typing any more";
    EXPECT_EQ(service->getCurrentTypingStatus(1, QString("bob")), std::nullopt);
    EXPECT_TRUE(delegate->onMain);
}

// Timeline: ann at 0 and bob at 3 give a list in arrival order. At 6.5 only ann's 6 s have passed,
// so the report lists bob alone.
TEST_F(TypingStatus, RemovalReportsTheUsersThatRemain) {
    // Two senders in one conversation (a target id both statuses name).
    auto from = [](const QString& user, ContentPtr c) {
        auto m = received("room", std::move(c));
        m->senderUserId = user;
        return m;
    };
    service->insertOrUpdateTypingStatus(from("ann", typing("QX:TxtMsg")));
    settle();
    advance(3);
    service->insertOrUpdateTypingStatus(from("bob", typing("QX:VcMsg")));
    settle();
    ASSERT_EQ(delegate->reports.size(), 2u);
    EXPECT_EQ(delegate->reports[1].status, list({{"ann", "QX:TxtMsg"}, {"bob", "QX:VcMsg"}}));

    advance(3.5);  // ann's 6 s are over
    ASSERT_EQ(delegate->reports.size(), 3u);
    EXPECT_EQ(delegate->reports[2].status, list({{"bob", "QX:VcMsg"}}));

    // A stored message from bob removes him at once; one from a user who is
    // not typing reports nothing.
    service->updateForReceiveMessage(from("carl", QXTextMessage::messageWithContent(QString("x"))));
    settle();
    EXPECT_EQ(delegate->reports.size(), 3u);
    service->updateForReceiveMessage(from("bob", std::make_shared<QXTypingStatusMessage>()));  // status: not stored
    settle();
    EXPECT_EQ(delegate->reports.size(), 3u);
    service->updateForReceiveMessage(from("bob", QXTextMessage::messageWithContent(QString("x"))));
    settle();
    ASSERT_EQ(delegate->reports.size(), 4u);
    EXPECT_EQ(delegate->reports[3].status, std::nullopt);
    advance(10);  // bob's cancelled time-out reports nothing
    EXPECT_EQ(delegate->reports.size(), 4u);
}

// Each message is dropped for a different reason: the sender is the facade's current user, the
// conversation type is 3, or the content is not a typing status. Nothing is stored or reported.
TEST_F(TypingStatus, EchoesOtherConversationsAndOtherContentsAreIgnored) {
    service->insertOrUpdateTypingStatus(received("me", typing("QX:TxtMsg")));  // from our other device
    service->insertOrUpdateTypingStatus(received("grp", typing("QX:TxtMsg"), 3));
    service->insertOrUpdateTypingStatus(received("bob", QXTextMessage::messageWithContent(QString("x"))));
    settle();
    EXPECT_TRUE(delegate->reports.empty());
    EXPECT_EQ(service->getCurrentTypingStatus(1, QString("me")), std::nullopt);
    EXPECT_EQ(service->getCurrentTypingStatus(3, QString("grp")), std::nullopt);
    EXPECT_EQ(service->getCurrentTypingStatus(1, QString("bob")), std::nullopt);
}

// Clearing the delegate only stops the reports; the table is still updated, here with an entry
// whose content type is absent.
TEST_F(TypingStatus, WithoutADelegateTheTableIsStillKept) {
    service->setDelegate(nullptr);
    // A body that is not an object: recorded with no content type.
    auto content = std::make_shared<QXTypingStatusMessage>();
    content->decodeWithData(QByteArray("\"typing\""));
    service->insertOrUpdateTypingStatus(received("bob", content));
    settle();
    const auto now = service->getCurrentTypingStatus(1, QString("bob"));
    ASSERT_TRUE(now);
    ASSERT_EQ(now->size(), 1u);
    EXPECT_EQ(now->front().userId, "bob");
    EXPECT_EQ(now->front().contentType, std::nullopt);
    EXPECT_TRUE(delegate->reports.empty());
}

// Four threads each insert 50 statuses from their own user and send to targets c0..c49. The
// throttle lets one send per target through, from whichever thread wins, so there are 50 sends.
// Each user is reported once, on its first insert, because the clock never moves during the loop,
// giving 4 reports. After 6.01 s all four entries expire, adding 4 more.
TEST_F(TypingStatus, TablesStayConsistentUnderConcurrentUse) {
    // Senders on several threads while the main thread reads.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                auto m = received(QStringLiteral("u%1").arg(t), typing("QX:TxtMsg"));
                service->insertOrUpdateTypingStatus(m);
                service->sendTypingStatus(1, QStringLiteral("c%1").arg(i), QString("QX:TxtMsg"));
            }
        });
    }
    // Main-thread reads overlap the writers; only the absence of a crash or deadlock and the final
    // counts are checked.
    for (int i = 0; i < 20; ++i) (void)service->getCurrentTypingStatus(1, QString("u0"));
    for (auto& t : threads) t.join();
    settle();
    EXPECT_EQ(sentCount(), 50u);
    EXPECT_EQ(delegate->reports.size(), 4u);
    advance(6.01);
    EXPECT_EQ(delegate->reports.size(), 8u);
}
