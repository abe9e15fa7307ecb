// The facade over the real core against the simulated messaging service:
// connect, send, receive, counts, the conversation list, groups,
// notification status, blacklist and user data.
#include "qx/im_client.h"
#include "qx/media_contents.h"
#include "qx/text_contents.h"
#include "qx/utilities.h"

#include "qmtp.pb.h"
#include "qx/testing/peer_fixture.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/MainQueue.h>
#include <messaging/client_core.h>
#include <messaging/net_settings.h>
#include <messaging/storage.h>
#include <peers_messaging/messaging_peer.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qx {
namespace {

namespace pm = peers::messaging;

using testing::pumpUntil;

// A value set by a block on another thread.
template <class T>
class Outcome {
public:
    // Stores the value under the mutex so the polling reader in get sees it. A later set replaces
    // an earlier one, so when both callbacks of a call fire, the last one wins.
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Pumps the event loop through pumpUntil until some callback has stored a value. If pumpUntil
    // returns false, the result is an empty optional, so a callback that never fires shows up as a
    // failed comparison rather than a hang.
    std::optional<T> get() {
        if (!pumpUntil([&] {
                std::lock_guard lock(mutex_);
                return value_.has_value();
            }))
            return std::nullopt;
        // The predicate's lock was released when it returned, so the copy is taken under a fresh
        // lock to avoid racing a later set from another thread.
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

// Collects every message the client hands to its receive delegate. onReceived may run on a thread
// other than the test's, so each access takes the mutex, including the direct reads of messages in
// the test body.
struct Inbox : QXIMClientReceiveMessageDelegate {
    void onReceived(std::shared_ptr<QXMessage> message, int, const std::any&) override {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    // Public so a test can hold it while it indexes into messages.
    std::mutex mutex;
    std::vector<std::shared_ptr<QXMessage>> messages;
};

// Builds a simulated incoming text in the form the peer delivers: class name QX:TxtMsg with a JSON
// body {"content": body}. The body is spliced in without escaping, so callers pass text that has
// no quotes or backslashes.
pm::PeerMessage text(const std::string& from, const std::string& body, std::int64_t time = 0) {
    pm::PeerMessage m;
    m.from = from;
    m.classname = "QX:TxtMsg";
    m.content = "{\"content\":\"" + body + "\"}";
    // The tests pass increasing times so that the conversation list's newest-first order can be
    // checked.
    m.data_time = time;
    return m;
}

class FacadePeerTest : public testing::MessagingPeerFixture {
protected:
    // startPeerAndClient can record a fatal failure, and the early return keeps init from running
    // after that. The delegate is installed here, so messages delivered by any test land in
    // inbox_.
    void SetUp() override {
        startPeerAndClient();
        if (HasFatalFailure()) return;
        client_->init(QStringLiteral("app1"));
        client_->setReceiveMessageDelegate(inbox_, std::any());
    }
    void TearDown() override {
        // The core is stopped first, then the peer and the client.
        stopCore();
        stopPeerAndClient();
    }
    // Both callbacks write to one Outcome. An error becomes the text "error N", so a failed
    // connect shows its code in the assertion instead of a plain mismatch.
    void connect() {
        Outcome<QString> user;
        client_->connectWithToken(QStringLiteral("tok-parent"), [&](const QString& id) { user.set(id); },
                                  [&](int code) { user.set(QStringLiteral("error %1").arg(code)); }, nullptr);
        ASSERT_EQ(user.get(), OptString(QStringLiteral("parent")));
        // The service has confirmed the user id; the test then waits for connection status 0,
        // which these tests treat as connected.
        ASSERT_TRUE(pumpUntil([&] { return client_->getConnectionStatus() == 0; }));
    }
    // Packets of one topic the service received.
    std::vector<pm::LoggedPacket> sent(const std::string& topic) {
        // Keeps the service's packet log in arrival order and filters it by topic. The group-sync
        // test relies on that order to check the batch sizes.
        std::vector<pm::LoggedPacket> out;
        for (const auto& p : peer_->packets())
            if (p.topic == topic) out.push_back(p);
        return out;
    }

    // Each test gets a new Inbox, because the fixture is built again for every test.
    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

TEST_F(FacadePeerTest, ConnectsAndSendsText) {
    connect();
    EXPECT_EQ(client_->currentUserInfo()->userId(), OptString(QStringLiteral("parent")));
    Outcome<std::int64_t> done;
    // Success stores the message id and failure stores the negated error code, so a failure can
    // never equal the positive id checked below.
    auto m = client_->sendMessage(ConversationType_PRIVATE, QStringLiteral("teacher"),
                                  QXTextMessage::messageWithContent(QStringLiteral("hello teacher")), std::nullopt,
                                  [&](std::int64_t id) { done.set(id); },
                                  [&](int code, std::int64_t) { done.set(-code); });
    ASSERT_TRUE(m);
    // A positive id right after the call shows that the message was saved before sendMessage
    // returned.
    EXPECT_GT(m->messageId, 0);
    EXPECT_EQ(done.get(), std::optional<std::int64_t>(m->messageId));
    EXPECT_TRUE(m->messageUId && !m->messageUId->isEmpty());
    // The packet is matched by target only, and its body is checked by substring, not by parsing.
    auto publish = peer_->wait_for_packet([](const pm::LoggedPacket& p) { return p.target == "teacher"; });
    ASSERT_TRUE(publish);
    EXPECT_NE(std::string(publish->payload.begin(), publish->payload.end()).find("hello teacher"), std::string::npos);
    auto stored = client_->getMessage(m->messageId);
    ASSERT_TRUE(stored);
    // 30 is the sent status that the stored message reaches once the service has accepted it.
    EXPECT_EQ(stored->sentStatus, 30u);
}

// The same service with its media-storage host running.
class FacadeStoragePeerTest : public FacadePeerTest {
protected:
    // Turns on the storage host, so uploads from sendImageMessage have somewhere to go.
    void configurePeer(pm::PeerSettings& settings) override { settings.storage = true; }
};

TEST_F(FacadeStoragePeerTest, ImageIsStoredUnderItsLocalIdThenUploadedAndSentWithItsRemoteAddress) {
    connect();
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    auto content = QXImageMessage::messageWithImage(picture);
    Outcome<int> outcome;
    auto m = client_->sendImageMessage(ConversationType_PRIVATE, QStringLiteral("teacher"), content, std::nullopt,
                                       nullptr, [&](std::int64_t) { outcome.set(0); },
                                       [&](int code, std::int64_t) { outcome.set(code); });
    ASSERT_TRUE(m);
    // Mirrors prepareImage in im_send.cpp: cache directory, then the sender id "parent", then
    // QXImageCache, then Image_ followed by the local message id.
    const QString local = QXUtilities::corvImageCacheDirectory() +
                          QStringLiteral("/parent/QXImageCache/Image_%1").arg(m->messageId);
    // This is checked before waiting for the outcome, because the file is written while the call
    // itself runs.
    EXPECT_TRUE(QFile::exists(local));
    const auto result = outcome.get();
    ASSERT_EQ(result, std::optional<int>(0));

    // The picture reached the storage host as one upload.
    ASSERT_TRUE(peer_->storage());
    std::vector<pm::StorageRequest> uploads;
    // Only POST requests count as uploads. Any other request to the host is ignored.
    for (const auto& r : peer_->storage()->requests())
        if (r.method == "POST") uploads.push_back(r);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].status, 200);
    EXPECT_GT(uploads[0].file_size, 0u);
    const auto kept = peer_->storage()->file(uploads[0].key);
    ASSERT_TRUE(kept);
    // Only the size is compared, because the uploaded bytes are a re-encoded copy and not the
    // original pixels.
    EXPECT_TRUE(QImage::fromData(QByteArray::fromStdString(*kept)).size() == picture.size());

    // The message on the wire names the remote copy, never the local file.
    auto publish = peer_->wait_for_packet([](const pm::LoggedPacket& p) { return p.target == "teacher"; });
    ASSERT_TRUE(publish);
    const std::string wire(publish->payload.begin(), publish->payload.end());
    // The local path must not appear anywhere in the payload.
    EXPECT_EQ(wire.find(local.toStdString()), std::string::npos);
    EXPECT_NE(wire.find(peer_->storage()->url_of(uploads[0].key)), std::string::npos);

    // The stored message keeps the local picture.
    auto stored = client_->getMessage(m->messageId);
    ASSERT_TRUE(stored);
    auto image = std::dynamic_pointer_cast<QXImageMessage>(stored->content);
    ASSERT_TRUE(image);
    // The stored message's imageUrl still holds the local path, even though the upload has
    // finished.
    EXPECT_EQ(image->imageUrl(), OptString(local));
    EXPECT_EQ(stored->sentStatus, 30u);
}

TEST_F(FacadePeerTest, ReceivesCountsListsAndClears) {
    connect();
    int clears = 0;
    // Counts clear-conversation notifications. clearMessages below must post exactly one of them.
    center_.addObserver(nullptr, KNotificationclearTheConversationMessages, [&](const pavo::Notification&) { ++clears; });
    // Two messages come from teacher-a and one from teacher-b with the latest time. That makes
    // teacher-b the newest conversation.
    peer_->deliver("parent", text("teacher-a", "one", 1700000001000));
    peer_->deliver("parent", text("teacher-a", "two", 1700000002000));
    peer_->deliver("parent", text("teacher-b", "three", 1700000003000));
    // Delivery is asynchronous, so the test waits until all three messages have reached the
    // delegate.
    ASSERT_TRUE(pumpUntil([&] { return inbox_->size() == 3; }));
    {
        // The lock is held while reading, since the delegate writes from another thread.
        std::lock_guard lock(inbox_->mutex);
        auto first = std::dynamic_pointer_cast<QXTextMessage>(inbox_->messages[0]->content);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->content(), OptString(QStringLiteral("one")));
        EXPECT_EQ(inbox_->messages[0]->senderUserId, OptString(QStringLiteral("teacher-a")));
        // Direction 2 marks an incoming message. The receive tests show that 1 marks one this user
        // sent.
        EXPECT_EQ(inbox_->messages[0]->messageDirection, 2u);
    }
    // Each incoming message counts as unread: 2 for teacher-a, and 3 in total.
    EXPECT_EQ(client_->getUnreadCount(ConversationType_PRIVATE, QStringLiteral("teacher-a")), 2);
    EXPECT_EQ(client_->getTotalUnreadCount(), 3);

    auto list = client_->getConversationList(QVariantList{ConversationType_PRIVATE});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->targetId, OptString(QStringLiteral("teacher-b")));  // newest first
    EXPECT_EQ((*list)[1]->targetId, OptString(QStringLiteral("teacher-a")));
    EXPECT_EQ((*list)[1]->unreadMessageCount, 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<QXTextMessage>((*list)[1]->lastestMessage));
    // Pinning teacher-a puts it first, even though its newest message is older than teacher-b's.
    ASSERT_TRUE(client_->setConversationToTop(ConversationType_PRIVATE, QStringLiteral("teacher-a"), true));
    list = client_->getConversationList(QVariantList{ConversationType_PRIVATE});
    EXPECT_EQ((*list)[0]->targetId, OptString(QStringLiteral("teacher-a")));

    // Clearing teacher-a's two unread messages drops the total from 3 to 1.
    EXPECT_TRUE(client_->clearMessagesUnreadStatus(ConversationType_PRIVATE, QStringLiteral("teacher-a")));
    EXPECT_EQ(client_->getTotalUnreadCount(), 1);
    // Clearing teacher-b's history also removes its one unread message, so the total reaches 0
    // below.
    EXPECT_TRUE(client_->clearMessages(ConversationType_PRIVATE, QStringLiteral("teacher-b")));
    EXPECT_EQ(clears, 1);
    auto history = client_->getLatestMessages(ConversationType_PRIVATE, QStringLiteral("teacher-b"), 10);
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->empty());
    EXPECT_EQ(client_->getTotalUnreadCount(), 0);
}

TEST_F(FacadePeerTest, SyncsSevenHundredFiftyGroupsInThreeBatches) {
    connect();
    std::vector<std::shared_ptr<QXGroup>> groups;
    // The ids run from g000 to g749, padded to three digits.
    for (int i = 0; i < 750; ++i)
        groups.push_back(std::make_shared<QXGroup>(QStringLiteral("g%1").arg(i, 3, 10, QLatin1Char('0')),
                                                   QStringLiteral("Class %1").arg(i), std::nullopt));
    Outcome<int> done;
    client_->syncGroups(groups, [&] { done.set(0); }, [&](int code) { done.set(code); });
    EXPECT_EQ(done.get(), std::optional<int>(0));
    const auto batches = sent("pGrps");
    ASSERT_EQ(batches.size(), 3u);
    std::vector<int> sizes;
    for (const auto& b : batches) {
        GroupInput in;
        ASSERT_TRUE(in.ParseFromArray(b.payload.data(), static_cast<int>(b.payload.size())));
        sizes.push_back(in.groupinfo_size());
    }
    // The 750 groups go out in order as batches of 300, 300 and 150.
    EXPECT_EQ(sizes, (std::vector<int>{300, 300, 150}));
}

TEST_F(FacadePeerTest, NotificationStatusRoundTrip) {
    connect();
    Outcome<int> set;
    client_->setConversationNotificationStatus(ConversationType_PRIVATE, QStringLiteral("teacher"), true,
                                               [&](int s) { set.set(s); }, [&](int c) { set.set(-c); });
    // The status this call reports is 0 when notifications are turned off (true). The later call
    // with false reports 1.
    EXPECT_EQ(set.get(), std::optional<int>(0));  // 0: blocked
    Outcome<int> get;
    client_->getConversationNotificationStatus(ConversationType_PRIVATE, QStringLiteral("teacher"),
                                               [&](int s) { get.set(s); }, [&](int c) { get.set(-c); });
    EXPECT_EQ(get.get(), std::optional<int>(0));
    Outcome<int> unset;
    client_->setConversationNotificationStatus(ConversationType_PRIVATE, QStringLiteral("teacher"), false,
                                               [&](int s) { unset.set(s); }, [&](int c) { unset.set(-c); });
    EXPECT_EQ(unset.get(), std::optional<int>(1));
    Outcome<int> again;
    client_->getConversationNotificationStatus(ConversationType_PRIVATE, QStringLiteral("teacher"),
                                               [&](int s) { again.set(s); }, [&](int c) { again.set(-c); });
    EXPECT_EQ(again.get(), std::optional<int>(1));
}

TEST_F(FacadePeerTest, Blacklist) {
    connect();
    Outcome<int> added;
    client_->addToBlacklist(QStringLiteral("stranger"), [&] { added.set(0); }, [&](int c) { added.set(c); });
    EXPECT_EQ(added.get(), std::optional<int>(0));
    Outcome<int> status;
    client_->getBlacklistStatus(QStringLiteral("stranger"), [&](int s) { status.set(s); }, [&](int c) { status.set(-c); });
    // A listed user reports status 101. After removal the status returns to 0.
    EXPECT_EQ(status.get(), std::optional<int>(101));
    Outcome<QStringList> list;
    // An error becomes the list ["error"], so a failure shows as a mismatch instead of an empty
    // list.
    client_->getBlacklist([&](std::optional<QStringList> ids) { list.set(ids.value_or(QStringList())); },
                          [&](int) { list.set({QStringLiteral("error")}); });
    EXPECT_EQ(list.get(), std::optional<QStringList>(QStringList{QStringLiteral("stranger")}));
    Outcome<int> removed;
    client_->removeFromBlacklist(QStringLiteral("stranger"), [&] { removed.set(0); }, [&](int c) { removed.set(c); });
    EXPECT_EQ(removed.get(), std::optional<int>(0));
    Outcome<int> after;
    client_->getBlacklistStatus(QStringLiteral("stranger"), [&](int s) { after.set(s); }, [&](int c) { after.set(-c); });
    EXPECT_EQ(after.get(), std::optional<int>(0));
}

TEST_F(FacadePeerTest, UserData) {
    connect();
    auto mine = std::make_shared<QXUserData>();
    mine->personalInfo = std::make_shared<QXPersonalInfo>();
    mine->personalInfo->realName = QStringLiteral("Li Na");
    mine->appVersion = QStringLiteral("3.1");
    Outcome<int> synced;
    client_->syncUserData(mine, [&] { synced.set(0); }, [&](int c) { synced.set(c); });
    EXPECT_EQ(synced.get(), std::optional<int>(0));
    // The upload is identified by its topic, SuExtend.
    auto upload = peer_->wait_for_packet([](const pm::LoggedPacket& p) { return p.topic == "SuExtend"; });
    ASSERT_TRUE(upload);

    DownUserExtendOutput answer;
    // The answer is built from mine's own encoding, so the round trip checks that getUserData
    // decodes what encode produced.
    answer.set_info(mine->encode().toStdString());
    // The canned GuExtend answer must be in place before getUserData sends its query.
    peer_->set_query_answer("GuExtend", pm::QueryAnswer{0, answer.SerializeAsString()});
    Outcome<std::shared_ptr<QXUserData>> got;
    client_->getUserData([&](std::shared_ptr<QXUserData> d) { got.set(d); }, [&](int) { got.set(nullptr); });
    auto data = got.get();
    ASSERT_TRUE(data && *data);
    ASSERT_TRUE((*data)->personalInfo);
    EXPECT_EQ((*data)->personalInfo->realName, OptString(QStringLiteral("Li Na")));
    EXPECT_EQ((*data)->appVersion, OptString(QStringLiteral("3.1")));
}

// Opening and leaving a customer-service chat send the two body-less signals under their own names;
// the service takes them as customer-service messages of the user.
TEST_F(FacadePeerTest, CustomerServiceChatIsJoinedAndLeft) {
    connect();
    const QString service = QStringLiteral("KEFU000000000000001");
    // Each case pairs the object name the service should record with the call that produces it.
    struct Case {
        const char* name;
        std::function<void(Outcome<int>&)> call;
    } cases[] = {
        {"QX:HsMsg",
         [&](Outcome<int>& done) {
             client_->joinCustomerServiceChat(service, [&] { done.set(0); }, [&](int code) { done.set(code); });
         }},
        {"QX:SpMsg",
         [&](Outcome<int>& done) {
             client_->quitCustomerServiceChat(service, [&] { done.set(0); }, [&](int code) { done.set(code); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mailbox keeps filling across cases, so each case compares against its own starting
        // size.
        const std::size_t before = peer_->mailbox(service.toStdString()).size();
        Outcome<int> done;
        c.call(done);
        EXPECT_EQ(done.get(), std::optional<int>(0));
        const auto box = peer_->mailbox(service.toStdString());
        ASSERT_EQ(box.size(), before + 1);
        EXPECT_EQ(box.back().classname, c.name);
        EXPECT_EQ(box.back().type, ConversationType_CUSTOMERSERVICE);
        EXPECT_EQ(box.back().from, "parent");
        // Both signals arrive with an empty body, yet they carry their own class names.
        EXPECT_EQ(box.back().content, "");
    }
    // Both signals went out on the pcMsgP topic, one packet each.
    EXPECT_EQ(sent("pcMsgP").size(), 2u);
}

TEST_F(FacadePeerTest, DisconnectEndsTheSessionAndAReconnectComesBack) {
    connect();
    client_->disconnect();
    // Status 12 is already in place when disconnect returns, without pumping the loop.
    EXPECT_EQ(client_->getConnectionStatus(), 12);
    // The test waits until the service has seen the disconnect before connecting again.
    ASSERT_TRUE(peer_->wait_for_type(14));  // DISCONNECT
    // Connecting again with the same token must yield the same user and status 0.
    connect();
}

}  // namespace
}  // namespace qx
