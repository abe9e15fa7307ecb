// Typing status and location sharing as the facade wires them: statuses
// sent through the core as status transfers, received ones kept from the
// receive delegate, and location-sharing messages intercepted on the receive
// path once navigation data switched sharing on.
#include "facade_test_support.h"

#include "qx/text_contents.h"

namespace qx::test {
namespace {

// A receive delegate that keeps each delivered message and its object name (empty when absent)
// under one mutex, so a test on the main thread can read what the connection thread delivered.
struct ReceiveRecorder : QXIMClientReceiveMessageDelegate {
    void onReceived(std::shared_ptr<QXMessage> message, int, const std::any&) override {
        std::lock_guard lock(mutex);
        names << message->objectName.value_or(QString());
        got.push_back(std::move(message));
    }
    // Returns a copy of the names taken under the lock, never the list that onReceived is still
    // appending to.
    QStringList seen() const {
        std::lock_guard lock(mutex);
        return names;
    }
    // mutable so the const seen() can lock it.
    mutable std::mutex mutex;
    QStringList names;
    std::vector<std::shared_ptr<QXMessage>> got;
};

class LiveStatusTest : public FacadeTest {
protected:
    // Feeds navigation XML whose location block switches sharing on (its refresh interval of 8 is
    // checked later) before connecting, then sets "user-1" as the current user so an echo of our
    // own status can be told apart, and installs the recording delegate.
    void SetUp() override {
        FacadeTest::SetUp();
        navi_.OnNaviData(QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<navi>\n<code>200</code>\n<server>127.0.0.1:1</server>\n"
            "<location>{\"configure\":1,\"conversationTypes\":[1,2,3],\"maxParticipant\":5,"
            "\"refreshInterval\":8}</location>\n</navi>"));
        // If the XML did not parse or did not open location sharing, the fixture stops here, since
        // every location expectation below rests on it.
        ASSERT_TRUE(navi_.getNaviData());
        ASSERT_TRUE(navi_.getNaviData()->isOpenLocation);
        connected();
        client_->setCurrentUserInfo(std::make_shared<QXUserInfo>(QString("user-1"), std::nullopt, std::nullopt));
        client_->setReceiveMessageDelegate(delegate_, std::any());
    }
    // Builds a received record with message id 9, target "peer" and the given sender and
    // conversation type (1 by default), and hands it to the core's registered message listener on
    // the fake's connection thread, the way a real delivery arrives.
    void receive(const char* objectName, const char* content, int type = 1, const char* sender = "peer") {
        CMessageRecord r;
        r.objectName.SetString(objectName);
        r.content.SetString(content);
        r.conversationType = type;
        r.targetId.SetString("peer");
        r.senderUserId.SetString(sender);
        r.messageId = 9;
        r.received = 1;
        auto* listener = fake().messageListener();
        ASSERT_NE(listener, nullptr);
        fake().onConnectionThread([&] { listener->OnReceived(&r, 0); });
    }
    // The object name is the fourth argument of each recorded send, kept in call order.
    QStringList sentObjectNames() {
        QStringList names;
        for (const auto& c : fake().calls("im_send_message")) names << QString::fromStdString(c.args[3]);
        return names;
    }
    std::shared_ptr<ReceiveRecorder> delegate_ = std::make_shared<ReceiveRecorder>();
};

// Two statuses in a row give a single send, since the second is throttled; the later sequence
// check of three sends proves that only one of them went out.
TEST_F(LiveStatusTest, TypingStatusesGoOutAsStatusTransfersAndAStoredSendReleasesTheThrottle) {
    client_->sendTypingStatus(1, QString("peer"), QString("QX:TxtMsg"));
    client_->sendTypingStatus(1, QString("peer"), QString("QX:TxtMsg"));
    // Syncing the typing queue on an empty task waits until the queued status work has run.
    client_->typingStatusService()->typingStatusQueue().sync([] {});
    ASSERT_TRUE(fake().waitFor("im_send_message", 1));
    auto first = fake().last("im_send_message");
    // The third argument "1" marks a status transfer, the fifth carries the content type as JSON,
    // and no save call means statuses are never stored.
    EXPECT_EQ(first->args[2], "1") << "status transfer";
    EXPECT_EQ(first->args[3], "QX:TypSts");
    EXPECT_EQ(first->args[4], R"({"typingContentType":"QX:TxtMsg"})");
    EXPECT_EQ(fake().count("im_save_message"), 0u);

    // A stored text sent between the statuses releases the throttle, so the next status goes out
    // at once: status, text, status.
    client_->sendMessage(1, QString("peer"), QXTextMessage::messageWithContent(QString("hi")), std::nullopt, nullptr,
                         nullptr);
    client_->sendTypingStatus(1, QString("peer"), QString("QX:VcMsg"));
    client_->typingStatusService()->typingStatusQueue().sync([] {});
    ASSERT_TRUE(fake().waitFor("im_send_message", 3));
    EXPECT_EQ(sentObjectNames(), (QStringList{"QX:TypSts", "QX:TxtMsg", "QX:TypSts"}));
}

TEST_F(LiveStatusTest, ReceivedTypingStatusesNeverReachTheReceiveDelegate) {
    receive("QX:TypSts", R"({"typingContentType":"QX:TxtMsg"})");
    // A typing status in a group conversation (type 3) is not recorded, and one whose sender is
    // the current user is dropped as our own echo, so only the private status from "peer" is kept.
    receive("QX:TypSts", R"({"typingContentType":"QX:TxtMsg"})", 3);  // group: not even recorded
    receive("QX:TypSts", R"({"typingContentType":"QX:TxtMsg"})", 1, "user-1");  // our own echo
    client_->typingStatusService()->typingStatusQueue().sync([] {});
    EXPECT_TRUE(delegate_->seen().isEmpty());
    const auto typing = client_->getCurrentTypingStatus(1, QString("peer"));
    ASSERT_TRUE(typing);
    ASSERT_EQ(typing->size(), 1u);
    EXPECT_EQ(typing->front().userId, "peer");
    EXPECT_EQ(client_->getCurrentTypingStatus(3, QString("peer")), std::nullopt);

    // A stored message from the typing user reaches the delegate and ends the status.
    receive("QX:TxtMsg", R"({"content":"hello"})");
    client_->typingStatusService()->typingStatusQueue().sync([] {});
    EXPECT_EQ(delegate_->seen(), QStringList{"QX:TxtMsg"});
    EXPECT_EQ(client_->getCurrentTypingStatus(1, QString("peer")), std::nullopt);
}

TEST_F(LiveStatusTest, LocationSharingMessagesAreInterceptedAndTheStartIsShownOnce) {
    std::vector<std::string> registered;
    // Collects only the location types ("QX:RL" prefix) with the second argument of their
    // registration, in registration order.
    for (const auto& c : fake().calls("im_register_message_type"))
        if (c.args[0].rfind("QX:RL", 0) == 0) registered.push_back(c.args[0] + "/" + c.args[1]);
    EXPECT_EQ(registered, (std::vector<std::string>{"QX:RLStart/3", "QX:RLQuit/0", "QX:RL/0", "QX:RLJoin/0",
                                                    "QX:RLEnd/3"}));

    // The start creates the session for conversation 1 with "peer"; syncing its work queue and the
    // global queue lets the service post the start to the delegate.
    receive("QX:RLStart", R"({})");
    auto session = client_->realTimeLocationService()->getRealTimeLocation(1, QString("peer"));
    session->stateMachine().workQueue().sync([] {});
    settleGlobal();
    // Shown once, through the service's own posting, and not stored again.
    EXPECT_EQ(delegate_->seen(), QStringList{"QX:RLStart"});
    EXPECT_EQ(fake().count("im_save_message"), 0u);
    EXPECT_EQ(session->getStatus(), QXLocationShareStatus_INCOMING);
    // The interval comes from the navigation data's refreshInterval of 8.
    EXPECT_EQ(session->refreshTimeInterval(), 8);

    receive("QX:RLEnd", R"({})");
    // The end reaches the delegate without any queue sync in between.
    EXPECT_EQ(delegate_->seen(), (QStringList{"QX:RLStart", "QX:RLEnd"}));

    // Joining sends the join as a status transfer.
    std::shared_ptr<QXRealTimeLocationProxy> proxy;
    std::optional<int> error;
    // The proxy comes through the success block and is the same object as the session created by
    // the received start.
    client_->getRealTimeLocationProxy(
        1, QString("peer"), [&](auto p) { proxy = p; }, [&](QXLocationShareErrorCode c) { error = c; });
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy, session);
    proxy->joinRealTimeLocation();
    session->stateMachine().workQueue().sync([] {});
    ASSERT_TRUE(fake().waitFor("im_send_message", 1));
    EXPECT_EQ(fake().last("im_send_message")->args[3], "QX:RLJoin");
    EXPECT_EQ(fake().last("im_send_message")->args[2], "1");
    EXPECT_EQ(session->getStatus(), QXLocationShareStatus_CONNECTED);
    // Leave the session idle so no timer outlives the test.
    proxy->quitRealTimeLocation();
    session->stateMachine().workQueue().sync([] {});
    session->stateMachine().workQueue().sync([] {});
    settleGlobal();
    drain();
}

// A caller may keep a service past the facade: what the facade handed it
// goes with the facade, and the navigation data stop reaching it.
TEST_F(FacadeTest, LettingTheFacadeGoClearsWhatItsServicesHoldOnTo) {
    client_->init(QStringLiteral("app-key"));
    struct Delegate : QXTypingStatusDelegate {
        void onTypingStatusChanged(unsigned, const QString&, const QXTypingStatusList&) override {}
    };
    auto delegate = std::make_shared<Delegate>();
    // The facade takes the only strong reference, so its release alone decides whether the
    // delegate expires.
    std::weak_ptr<Delegate> weakDelegate = delegate;
    client_->setQXTypingStatusDelegate(std::move(delegate));
    auto typing = client_->typingStatusService();
    std::weak_ptr<QXRealTimeLocationService> location = client_->realTimeLocationService();
    ASSERT_FALSE(location.expired());

    client_.reset();
    EXPECT_EQ(typing->delegate(), nullptr);
    EXPECT_TRUE(weakDelegate.expired());
    EXPECT_TRUE(location.expired());
}

// Before init, asking for a proxy reports error code 0 through the error block; no success block
// is given.
TEST_F(FacadeTest, LocationSharingBeforeInitIsNotConfigured) {
    std::optional<int> error;
    client_->getRealTimeLocationProxy(1, QString("peer"), nullptr, [&](QXLocationShareErrorCode c) { error = c; });
    EXPECT_EQ(error, 0);
}

}  // namespace
}  // namespace qx::test
