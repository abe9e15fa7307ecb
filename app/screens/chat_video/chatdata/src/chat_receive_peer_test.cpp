// The chat data source as the messaging client's receive delegate, against
// the messaging peer in this process: while the school does not allow class
// group chat, a received group message empties that group's stored messages
// through the app's messaging facade; private messages stay.
#include "pavo/chatdata/CSChatDataSource.h"

#include <pavo/appcore/testing/FakeServices.h>
#include <pavo/appshell/CSFacadeMessaging.h>

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/MainQueue.h>
#include <messaging/client_core.h>
#include <messaging/net_settings.h>
#include <messaging/storage.h>
#include <peers_messaging/messaging_peer.h>
#include <qx/im_client.h>
#include <qx/message.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>
#include <qx/testing/peer_fixture.h>

#include <atomic>
#include <chrono>

namespace {

namespace pm = peers::messaging;

using qx::testing::pumpUntil;

// Builds a peer text message of the given conversation type and group. The body is pasted into the
// JSON as it is, so it must hold no quote or backslash.
pm::PeerMessage text(const std::string& from, const std::string& body, int type, const std::string& group = {}) {
    pm::PeerMessage m;
    m.from = from;
    m.type = type;
    m.group_id = group;
    m.classname = "QX:TxtMsg";
    m.content = "{\"content\":\"" + body + "\"}";
    return m;
}

// What the chat views' facade does with the client's deliveries: hands each
// to the data source on the delivering thread.
class Forwarder : public qx::QXIMClientReceiveMessageDelegate {
public:
    explicit Forwarder(std::shared_ptr<CSChatDataSource> source) : source_(std::move(source)) {}
    // Hands the message to the data source on the delivering thread and only then counts it. A
    // count seen by the test therefore means the source has already handled that message.
    void onReceived(std::shared_ptr<qx::QXMessage> message, int left, const std::any&) override {
        source_->onQXIMReceiveMessage(message, left);
        ++received;
    }
    // Atomic because the client's thread writes it while the test thread polls it in pumpUntil.
    std::atomic<int> received{0};

private:
    std::shared_ptr<CSChatDataSource> source_;
};

class ChatReceivePeerTest : public qx::testing::MessagingPeerFixture {
protected:
    // The peer and client start first. The facade and kit are built on that client, and the kit is
    // initialised with an app key before the source opens. The groupChatAllowed callback reads
    // groupChat_ on every call, so a test can change it midway.
    void SetUp() override {
        startPeerAndClient();
        // Stops here if the peer or client failed to start, since everything below needs the
        // client.
        if (HasFatalFailure()) return;
        facade_ = std::make_shared<CSFacadeMessagingClient>(client_);
        kit_ = std::make_shared<CSFacadeChatKit>(client_);
        kit_->initWithAppKey(QStringLiteral("app1"));

        context_.facade = facade_;
        CSChatServices services;
        services.context = &context_;
        services.groupChatAllowed = [this] { return groupChat_; };
        services.storeFolder = home_.path();
        source_ = CSChatDataSource::open(services);
        forwarder_ = std::make_shared<Forwarder>(source_);
        client_->setReceiveMessageDelegate(forwarder_, std::any());
    }
    // The core stops before the kit and facade are released, and the peer and client stop last.
    void TearDown() override {
        stopCore();
        kit_.reset();
        facade_.reset();
        stopPeerAndClient();
    }
    // Waits first for the connect success callback, then for the client itself to report the
    // connected status.
    void signIn() {
        bool connected = false;
        kit_->connectWithToken(QStringLiteral("tok-parent"), [&](const QString&) { connected = true; },
                               [](int) {}, [] {});
        ASSERT_TRUE(pumpUntil([&] { return connected; }));
        ASSERT_TRUE(pumpUntil([&] { return client_->getConnectionStatus() == qx::ConnectionStatus_Connected; }));
    }
    int stored(unsigned type, const QString& target) {
        auto messages = client_->getLatestMessages(type, target, 50);
        // Returns -1 when the client gives no message list, so a failed read is never mistaken for
        // an emptied conversation.
        return messages ? int(messages->size()) : -1;
    }

    std::shared_ptr<CSFacadeMessagingClient> facade_;
    std::shared_ptr<CSFacadeChatKit> kit_;
    pavo::testing::FakeSessionContext context_;
    std::shared_ptr<CSChatDataSource> source_;
    std::shared_ptr<Forwarder> forwarder_;
    bool groupChat_ = false;
};

TEST_F(ChatReceivePeerTest, GroupMessagesWhileGroupChatIsOffAreCleared) {
    signIn();
    const std::string teacher = "t_12_Some(7)_wang";
    peer_->deliver("parent", text(teacher, "private", 1));
    peer_->deliver("parent", text(teacher, "group", 3, "12_3"));
    ASSERT_TRUE(pumpUntil([&] { return forwarder_->received.load() == 2; }));
    // Clearing goes through the facade and does not finish within the delivery, so the test waits
    // for the group count to reach zero.
    ASSERT_TRUE(pumpUntil([&] { return stored(3, QStringLiteral("12_3")) == 0; }));
    // The private message from the same teacher is still stored.
    EXPECT_EQ(stored(1, QString::fromStdString(teacher)), 1);

    // With group chat allowed the group keeps its messages.
    groupChat_ = true;
    peer_->deliver("parent", text(teacher, "kept", 3, "12_5"));
    ASSERT_TRUE(pumpUntil([&] { return forwarder_->received.load() == 3; }));
    // Runs any work queued for the main thread, so a clear posted for "12_5" would have happened
    // before the count is checked.
    pavo::MainQueue::drain();
    EXPECT_EQ(stored(3, QStringLiteral("12_5")), 1);
    // Allowing group chat again does not bring back the messages already cleared.
    EXPECT_EQ(stored(3, QStringLiteral("12_3")), 0);
}

}  // namespace
