// Another user signs in while the session of the user before still reads: whatever that session
// read is that user's, and is never filed under the next one.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer_fixture.h"

using namespace Corvane;
using namespace pavo_test;

namespace {

namespace pm = peers::messaging;

struct SwitchCase {
    const char* name;
    bool push;          // the message comes pushed; else announced, and fetched by a synchronisation
    bool signOutFirst;  // the user before signs out first; else the next connects while it is connected
};

class UserSwitchPeerBase : public PeerCoreFixture {
protected:
    void TearDown() override {
        // The held thread goes on before the core joins it.
        gate_.Release();
        PeerCoreFixture::TearDown();
        CClientCore::Instance().SetBatchReadObserver(nullptr);
        setNetClock(nullptr);
    }
    // Waits until requests sent before this one have been answered.
    static void Settle() {
        Recorder settled;
        im_get_remote_history_messages("nobody", 1, 0, 1, &settled);
        ASSERT_TRUE(waitFor([&] { return settled.count() == 1; }));
    }

    // Ann's session is connected, and holds a message for her once it is read, before it is stored.
    pm::PeerMessage HoldAMessageForAnn() {
        Settle();
        CClientCore::Instance().SetBatchReadObserver([this](std::size_t messages) {
            if (messages > 0) gate_.Reach();
        });
        pm::PeerMessage m;
        m.from = "teacher";
        m.classname = "QX:TxtMsg";
        m.content = "{\"content\":\"for ann\"}";
        m.status = 0x31;  // stored, counted, and it moves the synchronisation time
        const pm::PeerMessage sent = peer_->deliver("ann", m);
        EXPECT_TRUE(gate_.WaitHeld()) << "ann's session never read the message";
        // Past the time within which the connection layer takes another connect for the same one.
        clock_->AdvanceSeconds(netSettings().duplicateConnectSeconds + 1);
        return sent;
    }

    // Holds the first batch of received messages on its receiving thread, once it is read and
    // before it is stored, until the test lets it go.
    OneShotGate gate_;
    std::shared_ptr<VirtualNetClock> clock_ = std::make_shared<VirtualNetClock>();
};

class UserSwitchPeerTest : public UserSwitchPeerBase, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(UserSwitchPeerTest, ABatchReadForOneUserIsNeverStoredUnderTheNext) {
    const SwitchCase& c = GetParam();
    pm::PeerSettings settings;
    settings.tokens = {{"tok-ann", "ann"}, {"tok-ben", "ben"}};
    settings.push_direct = c.push;
    setNetClock(clock_);
    StartWith(settings);

    // Ben has signed in on this device before: his token opens his store at once.
    ConnectAs("tok-ben");
    im_disconnect(4);
    Recorder inbox;
    im_set_receive_message_listener(&inbox);
    ConnectAs("tok-ann");
    const pm::PeerMessage sent = HoldAMessageForAnn();
    ASSERT_FALSE(HasFailure());

    // Ann's session has read the message; ben's store opens before it is stored.
    if (c.signOutFirst) im_disconnect(4);
    Recorder benAck;
    im_connect("tok-ben", &benAck);
    ASSERT_TRUE(waitFor([&] { return benAck.count() == 1; }));
    ASSERT_EQ(benAck.results()[0].code, 0) << benAck.results()[0].text;
    gate_.Release();
    // Every connection thread is joined: ann's old session has done all it will.
    CClientCore::Instance().Reset();

    ASSERT_EQ(CStorage::Instance().CurrentUserId(), "ben");
    EXPECT_FALSE(CStorage::Instance().MessageUIdExists(sent.msg_id.c_str()));
    std::int64_t benSync = 0;
    ASSERT_TRUE(CStorage::Instance().GetSyncTime(benSync));
    EXPECT_LT(benSync, sent.data_time);
    for (const Result& r : inbox.results()) EXPECT_NE(r.op, "OnReceived") << "ann's message reached the listener as ben's";

    // Ann gets her message on her next connect, once.
    ASSERT_NE(Init(), nullptr);
    im_set_receive_message_listener(&inbox);
    ConnectAs("tok-ann");
    ASSERT_TRUE(waitFor([&] { return CStorage::Instance().MessageUIdExists(sent.msg_id.c_str()); }));
    ASSERT_TRUE(waitFor([&] { return inbox.count() >= 1; }));
    EXPECT_EQ(im_get_message_count("teacher", 1), 1);
    Settle();
    EXPECT_EQ(inbox.count(), 1u);
}

// A connect with another token whose user is not known yet: ann's store stays open until the server
// names the user, but her session is over for the core at once. What it still reads is hers and is
// stored in her store, but no longer handed to the listener, which now waits for another user.
TEST_F(UserSwitchPeerBase, AConnectForAUserNotKnownYetEndsTheSessionBefore) {
    pm::PeerSettings settings;
    settings.tokens = {{"tok-ann", "ann"}, {"tok-ben", "ben"}};
    settings.push_direct = true;
    setNetClock(clock_);
    StartWith(settings);
    Recorder inbox;
    im_set_receive_message_listener(&inbox);
    ConnectAs("tok-ann");
    const pm::PeerMessage sent = HoldAMessageForAnn();
    ASSERT_FALSE(HasFailure());

    pm::SessionFaults faults;
    faults.withhold_connack = true;  // ben is not named before the end of the test
    peer_->set_faults(faults);
    Recorder benAck;
    im_connect("tok-ben", &benAck);
    EXPECT_FALSE(CClientCore::Instance().Connected());
    gate_.Release();
    CClientCore::Instance().Reset();

    ASSERT_EQ(CStorage::Instance().CurrentUserId(), "ann");
    EXPECT_TRUE(CStorage::Instance().MessageUIdExists(sent.msg_id.c_str()));
    for (const Result& r : inbox.results()) EXPECT_NE(r.op, "OnReceived") << "ann's message reached the listener after she left";
}

// A listener that holds the first record handed to it until the test lets it go, and keeps the
// content of every record in order.
class GatedInbox : public MessageListener {
public:
    void OnReceived(CMessageRecord* record, int) override {
        std::unique_lock<std::mutex> lock(mutex_);
        got_.push_back(record->content.data ? record->content.data : "");
        if (got_.size() != 1) return;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool WaitFirst() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !got_.empty(); });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> got() {
        std::lock_guard<std::mutex> guard(mutex_);
        return got_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> got_;
    bool released_ = false;
};

struct ReconnectCase {
    const char* name;
    const char* token;  // the next connect's token, not known on this device
    const char* user;   // the user the server names for it
    bool soon;          // within the time in which the connection layer takes a repeat for the last connect
};

class ReconnectPeerTest : public UserSwitchPeerBase, public ::testing::WithParamInterface<ReconnectCase> {
protected:
    void TearDown() override {
        inbox_.Release();
        UserSwitchPeerBase::TearDown();
    }
    GatedInbox inbox_;
};

std::string contentOf(const std::string& text) { return "{\"content\":\"" + text + "\"}"; }

// Ann's records wait in the delivery queue when a connect comes with a token this device has not
// seen: a refreshed token of hers hands her every one of them, once and in order, and the line of
// the new connect carries her pushes; another user's connect hands over none of hers, and is
// reported as that user's.
TEST_P(ReconnectPeerTest, QueuedRecordsGoToTheirUserAlone) {
    const ReconnectCase& c = GetParam();
    constexpr int kQueued = 200, kAfter = 50;
    pm::PeerSettings settings;
    settings.tokens = {{"tok-ann", "ann"}, {"tok-ann-2", "ann"}, {"tok-ben", "ben"}};
    settings.push_direct = true;
    setNetClock(clock_);
    StartWith(settings);
    CClientCore::Instance().SetDeliveryPause(0);
    im_set_receive_message_listener(&inbox_);
    ConnectAs("tok-ann");

    pm::PeerMessage m;
    m.from = "teacher";
    m.classname = "QX:TxtMsg";
    m.status = 0x30;
    std::vector<std::string> queued;
    for (int i = 0; i < kQueued; ++i) {
        m.content = contentOf("queued-" + std::to_string(i));
        queued.push_back(m.content);
        peer_->deliver("ann", m);
    }
    // Every one is stored and acknowledged; the first is being handed over, the rest are queued.
    ASSERT_TRUE(waitFor([&] { return peer_->unacknowledged("ann") == 0 && peer_->mailbox("ann").size() == kQueued; }));
    ASSERT_TRUE(waitFor([&] { return im_get_message_count("teacher", 1) == kQueued; }));
    ASSERT_TRUE(inbox_.WaitFirst());

    if (!c.soon) clock_->AdvanceSeconds(netSettings().duplicateConnectSeconds + 1);
    Recorder ack;
    im_connect(c.token, &ack);
    ASSERT_TRUE(waitFor([&] { return ack.count() == 1; }));
    ASSERT_EQ(ack.results()[0].code, 0) << ack.results()[0].text;
    EXPECT_EQ(ack.results()[0].text, c.user);
    inbox_.Release();

    // Pushes for ann after the connect; then one for ben, which ends the test.
    std::vector<std::string> after;
    for (int i = 0; i < kAfter; ++i) {
        m.content = contentOf("after-" + std::to_string(i));
        after.push_back(m.content);
        peer_->deliver("ann", m);
    }
    m.content = contentOf("for-ben");
    peer_->deliver("ben", m);

    std::vector<std::string> expected{queued.front()};
    if (std::string(c.user) == "ann") {
        expected = queued;
        expected.insert(expected.end(), after.begin(), after.end());
        ASSERT_TRUE(waitFor([&] { return peer_->unacknowledged("ann") == 0 && inbox_.got().size() >= expected.size(); }));
        EXPECT_EQ(im_get_message_count("teacher", 1), kQueued + kAfter);
    } else {
        expected.push_back(contentOf("for-ben"));
        ASSERT_TRUE(waitFor([&] { return inbox_.got().size() >= expected.size(); }));
        EXPECT_EQ(CStorage::Instance().CurrentUserId(), "ben");
        EXPECT_EQ(im_get_message_count("teacher", 1), 1);  // ben's own, none of ann's
    }
    ASSERT_TRUE(waitFor([&] { return CClientCore::Instance().DeliveriesIdle(); }));
    EXPECT_EQ(inbox_.got(), expected);
}

const ReconnectCase kReconnectCases[] = {
    {"RefreshedTokenSameUser", "tok-ann-2", "ann", false},
    {"RefreshedTokenSameUserSoon", "tok-ann-2", "ann", true},
    {"AnotherUser", "tok-ben", "ben", false},
    {"AnotherUserSoon", "tok-ben", "ben", true},
};

void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Routes, ReconnectPeerTest, ::testing::ValuesIn(kReconnectCases),
                         [](const ::testing::TestParamInfo<ReconnectCase>& info) { return std::string(info.param.name); });

// A connect with the same token soon after the last one is a repeat: answered with the user of
// the session it keeps, whose pushes the listener then hears once each.
TEST_F(UserSwitchPeerBase, ARepeatedConnectKeepsTheSessionAndItsUser) {
    pm::PeerSettings settings;
    settings.tokens = {{"tok-ann", "ann"}};
    settings.push_direct = true;
    setNetClock(clock_);
    StartWith(settings);
    CClientCore::Instance().SetDeliveryPause(0);
    Recorder inbox;
    im_set_receive_message_listener(&inbox);
    ConnectAs("tok-ann");
    Recorder again;
    im_connect("tok-ann", &again);
    ASSERT_TRUE(waitFor([&] { return again.count() == 1; }));
    EXPECT_EQ(again.results()[0].code, 0);
    EXPECT_EQ(again.results()[0].text, "ann");
    EXPECT_EQ(peer_->session_connections(), 1u);
    pm::PeerMessage m;
    m.from = "teacher";
    m.classname = "QX:TxtMsg";
    for (int i = 0; i < 20; ++i) peer_->deliver("ann", m);
    ASSERT_TRUE(waitFor([&] { return peer_->unacknowledged("ann") == 0 && inbox.count() >= 20; }));
    ASSERT_TRUE(waitFor([&] { return CClientCore::Instance().DeliveriesIdle(); }));
    EXPECT_EQ(inbox.count(), 20u);
}

// The server accepts a token that named ann before without naming a user: the failed switch,
// whatever the token (the session would tag everything it hands over with no user).
TEST_F(UserSwitchPeerBase, AnAcceptanceWithoutAUserForATokenUsedBeforeIsTheFailedSwitch) {
    pm::PeerSettings settings;
    settings.tokens = {{"tok-ann", "ann"}};
    setNetClock(clock_);
    StartWith(settings);
    ConnectAs("tok-ann");
    peer_->add_token("tok-ann", "");
    clock_->AdvanceSeconds(netSettings().duplicateConnectSeconds + 1);
    Recorder ack;
    im_connect("tok-ann", &ack);
    ASSERT_TRUE(waitFor([&] { return ack.count() == 1; }));
    EXPECT_EQ(ack.results()[0].code, kImUserStoreFailed) << ack.results()[0].text;
    EXPECT_FALSE(CClientCore::Instance().Connected());
    EXPECT_FALSE(CStorage::Instance().IsOpen());
}

const SwitchCase kSwitchCases[] = {
    {"PushedAnotherUserConnects", true, false},
    {"PushedSignOutThenSignIn", true, true},
    {"SynchronisedAnotherUserConnects", false, false},
    {"SynchronisedSignOutThenSignIn", false, true},
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Routes, UserSwitchPeerTest, ::testing::ValuesIn(kSwitchCases),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

}  // namespace
