// Sending, stored data, groups, discussions, chat rooms and the service
// operations against the recording stand-in of the core: what reaches the
// core, and how its answers reach the blocks.
#include "facade_test_support.h"

#include "qx/internal_client.h"
#include "qx/text_contents.h"
#include "qx/utilities.h"

#include <QFile>
#include <QImage>

namespace qx::test {
namespace {

using Corvane::PublishAckListener;

// Every test here starts connected and reaches the core only through the calls fake() records and
// the listeners it can complete.
class OperationsTest : public FacadeTest {
protected:
    void SetUp() override {
        FacadeTest::SetUp();
        // Runs after the base setup, so every test starts with the client connected before it
        // issues any operation.
        connected();
    }
    // Completes the newest call of `name` on the core's thread.
    template <class L, class Fn>
    void answer(const std::string& name, Fn&& fn) {
        // Takes the most recent recorded call of that name. An ASSERT failure here returns only
        // from this helper, so the calling test goes on and fails at its own checks.
        auto call = fake().last(name);
        ASSERT_TRUE(call) << name;
        // The listener stored with the call is cast to L and completed on the core's connection
        // thread, where real answers arrive; the tests read the results right after this returns.
        fake().onConnectionThread([&] { fn(call->template as<L>()); });
    }
    // Sends "hi" to "peer" as a private message and waits until the send reaches the core, so
    // callers can answer it at once; the returned message is null if the facade refused it.
    std::shared_ptr<QXMessage> sendText(SendSuccessBlock success = nullptr, SendErrorBlock error = nullptr) {
        auto m = client_->sendMessage(ConversationType_PRIVATE, QStringLiteral("peer"),
                                      QXTextMessage::messageWithContent(QStringLiteral("hi")), std::nullopt,
                                      std::move(success), std::move(error));
        EXPECT_TRUE(fake().waitFor("im_send_message"));
        return m;
    }
};

// ---- sending ---------------------------------------------------------------------------------

TEST_F(OperationsTest, StoredContentIsSavedThenSentOnTheSendQueue) {
    auto m = sendText();
    ASSERT_TRUE(m);
    // The content is stored first: the save records the target, the object name and the current
    // user as sender in args 0, 2 and 3.
    auto save = fake().last("im_save_message");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->args[0], "peer");
    EXPECT_EQ(save->args[2], "QX:TxtMsg");
    EXPECT_EQ(save->args[3], "user-1");
    // The id comes from the store's save, so the first stored message gets 1.
    EXPECT_EQ(m->messageId, 1);
    EXPECT_EQ(m->sentStatus, 10u);
    EXPECT_EQ(m->messageDirection, 1u);
    auto send = fake().last("im_send_message");
    // Stored content is sent with transfer value "3", and the payload in args[4] is the same text
    // that was saved.
    EXPECT_EQ(send->args[2], "3");
    EXPECT_EQ(send->args[4], save->args[4]);
    EXPECT_EQ(send->args[6], "");
    EXPECT_EQ(send->args[7], "1");
    // The send is recorded on a thread other than the test's, so it went through the send queue
    // and not inline.
    EXPECT_NE(send->thread, std::this_thread::get_id());
}

// Each case holds the content, the transfer value expected in args[2] of the send, whether
// sendStatusMessage is used instead of sendMessage, whether a save is expected and whether the
// call is refused outright.
TEST_F(OperationsTest, PersistentFlagChoosesTransferAndStore) {
    struct Case {
        ContentPtr content;
        int transfer;
        bool useStatusSend;
        bool stored;
        bool refused;
    };
    // Worked cases: a command through sendMessage goes with 3; a status message goes with 1
    // through either call; a command through sendStatusMessage also goes with 1; a text through
    // sendStatusMessage is refused and logged.
    const std::vector<Case> cases = {
        {QXCommandMessage::messageWithName(QStringLiteral("n"), QStringLiteral("d")), 3, false, false, false},
        {std::make_shared<QXStatusMessage>(), 1, false, false, false},
        {std::make_shared<QXStatusMessage>(), 1, true, false, false},
        {QXCommandMessage::messageWithName(QStringLiteral("n"), QStringLiteral("d")), 1, true, false, false},
        {QXTextMessage::messageWithContent(QStringLiteral("t")), 0, true, false, true},
    };
    for (const Case& c : cases) {
        // Cleared each pass so that count() and last() see only this case's calls.
        fake().reset();
        pavo::LogCapture log;
        auto m = c.useStatusSend
                     ? client_->sendStatusMessage(1, QStringLiteral("peer"), c.content, nullptr, nullptr)
                     : client_->sendMessage(1, QStringLiteral("peer"), c.content, std::nullopt, nullptr, nullptr);
        if (c.refused) {
            EXPECT_FALSE(m);
            EXPECT_TRUE(log.contains(QStringLiteral("错误，sendStatusMessage不能发送存储类型消息，请设置persistentFlag为MessagePersistent_NONE!!!")));
            continue;
        }
        ASSERT_TRUE(m);
        ASSERT_TRUE(fake().waitFor("im_send_message"));
        EXPECT_EQ(fake().last("im_send_message")->args[2], std::to_string(c.transfer));
        EXPECT_EQ(fake().count("im_save_message"), c.stored ? 1u : 0u);
        // No case here stores, so no message gets a store id and each one keeps 0.
        EXPECT_EQ(m->messageId, 0);
    }
}

TEST_F(OperationsTest, MissingTargetOrContentIsRefusedWithoutBlocks) {
    bool called = false;
    auto block = [&](int, std::int64_t) { called = true; };
    // An empty target id is refused before anything is stored.
    EXPECT_FALSE(client_->sendMessage(1, QString(), QXTextMessage::messageWithContent(QStringLiteral("x")),
                                      std::nullopt, nullptr, block));
    // A null content is refused the same way, and neither refusal calls the error block.
    EXPECT_FALSE(client_->sendMessage(1, QStringLiteral("peer"), nullptr, std::nullopt, nullptr, block));
    EXPECT_FALSE(called);
    EXPECT_EQ(fake().count("im_save_message"), 0u);
}

TEST_F(OperationsTest, AcknowledgedSendGetsItsUIdAndTimeWithoutASuccessBlock) {
    auto m = sendText();
    // The ack carries the server UId and time, and the facade writes both onto the returned
    // message although no success block was given.
    answer<PublishAckListener>("im_send_message", [](auto* l) { l->OnComplete(0, "uid-7", 1700000000123); });
    EXPECT_EQ(m->messageUId, OptString(QStringLiteral("uid-7")));
    EXPECT_EQ(m->sentTime, 1700000000123);
}

TEST_F(OperationsTest, SendBlocksRunOnTheCoresThread) {
    std::thread::id where;
    std::int64_t id = -5;
    // The success block records where it ran and the id it was given.
    auto m = sendText([&](std::int64_t messageId) { where = std::this_thread::get_id(), id = messageId; });
    answer<PublishAckListener>("im_send_message", [](auto* l) { l->OnComplete(0, "u", 1); });
    // Blocks are not marshalled back to the caller: they run on the thread that completed the ack,
    // and they get the store id of the sent message.
    EXPECT_EQ(where, fake().connectionThreadId());
    EXPECT_EQ(id, m->messageId);
}

// Runs once with the network reachable (1) and once unreachable (0); only the reachable pass
// restarts the reconnect back-off when the send fails.
TEST_F(OperationsTest, FailedSendRestartsTheBackOffOnlyWhenReachable) {
    for (int network : {1, 0}) {
        reachability_->status = network;
        int code = 0;
        sendText(nullptr, [&](int c, std::int64_t) { code = c; });
        event(30011);  // the connection is lost meanwhile: a retry is pending at 1 s
        advance(0.6);
        answer<PublishAckListener>("im_send_message", [](auto* l) { l->OnComplete(30003, "", 0); });
        drain();
        EXPECT_EQ(code, 30003);
        const std::size_t connects = fake().count("im_connect");
        // Restarted: the pending 1 s retry was replaced by a new one, 1 s from now.
        advance(0.5);
        // Worked timing: the failure comes at 0.6 s. Unreachable keeps the retry due at 1.0 s, so
        // at 1.1 s the status is already 10. Reachable moves it to 0.6 + 1 = 1.6 s, so at 1.1 s it
        // is not.
        EXPECT_EQ(client_->getConnectionStatus() == 10, network == 0) << "network " << network;
        advance(1);  // either retry and its delayed connect are due by now
        ASSERT_EQ(client_->getConnectionStatus(), 10);
        // Waits for one connect beyond the count taken before the waits, so the retry really
        // reached the core.
        ASSERT_TRUE(fake().waitFor("im_connect", connects + 1));
        // The connect is acknowledged and the record cleared, so the second pass counts its calls
        // from zero.
        ack(0);
        fake().reset();
        client_->setQXConnectionStatusChangeDelegate(status_);
    }
}

TEST_F(OperationsTest, ImageIsKeptUnderTheLocalIdThenUploadedAndSentWithTheRemoteAddress) {
    QImage picture(1200, 800, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    auto content = QXImageMessage::messageWithImage(picture);
    auto m = client_->sendImageMessage(1, QStringLiteral("peer"), content, std::nullopt, nullptr, nullptr, nullptr);
    ASSERT_TRUE(m);
    ASSERT_TRUE(fake().waitFor("im_send_file"));
    // The local copy is named after the store id: message 1 of user "user-1" goes to Image_1 in
    // that user's QXImageCache folder.
    const QString local = QXUtilities::corvImageCacheDirectory() + QStringLiteral("/user-1/QXImageCache/Image_1");
    EXPECT_EQ(content->imageUrl(), OptString(local));
    EXPECT_FALSE(QImage(local).isNull());
    // The stored content is rewritten (args[0] is the message id "1") so that the stored message
    // points at the local file before any upload.
    auto rewrite = fake().last("im_set_message_content");
    ASSERT_TRUE(rewrite);
    EXPECT_EQ(rewrite->args[0], "1");
    EXPECT_NE(rewrite->args[1].find(local.toStdString()), std::string::npos);
    // The upload is scaled into the configured box.
    const QByteArray uploaded = QByteArray::fromStdString(fake().last("im_send_file")->args[3]);
    // 1200 x 800 comes out as 960 x 640: both sides are scaled by 0.8, so the 3:2 shape is kept.
    EXPECT_EQ(QImage::fromData(uploaded).size(), QSize(960, 640));

    // The upload succeeds with no success block held: the message is sent anyway.
    answer<Corvane::ImageListener>("im_send_file", [](auto* l) { l->OnComplete(0, "https://files.example/p.jpg"); });
    // The send follows the upload and carries the remote address in place of the local path.
    auto send = fake().last("im_send_message");
    ASSERT_TRUE(send);
    EXPECT_NE(send->args[4].find("https://files.example/p.jpg"), std::string::npos);
    EXPECT_EQ(send->args[4].find(local.toStdString()), std::string::npos);
    answer<PublishAckListener>("im_send_message", [](auto* l) { l->OnComplete(0, "u", 2); });
    // After the ack the content object still holds the local path; only the sent payload used the
    // remote one.
    EXPECT_EQ(content->imageUrl(), OptString(local));
}

TEST_F(OperationsTest, UserIdNeverLeavesTheImageCacheFolder) {
    // A user id with parent-directory steps must not move the cached file out of the image cache
    // directory.
    client_->setCurrentUserInfo(std::make_shared<QXUserInfo>(QStringLiteral("../../etc"), std::nullopt, std::nullopt));
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::red);
    auto content = QXImageMessage::messageWithImage(picture);
    ASSERT_TRUE(client_->sendImageMessage(1, QStringLiteral("peer"), content, std::nullopt, nullptr, nullptr, nullptr));
    const QString path = content->imageUrl().value_or(QString());
    EXPECT_TRUE(path.startsWith(QXUtilities::corvImageCacheDirectory() + QLatin1Char('/')));
    EXPECT_FALSE(path.contains(QStringLiteral("/../")));
    // The image is still written, only inside the cache directory.
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(OperationsTest, CallerUploadReportsThroughTheStatusListenerOnce) {
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    std::shared_ptr<QXUploadImageStatusListener> status;
    std::vector<int> progress;
    int errors = 0;
    // With an upload-prepare block the caller does the upload: the facade hands over a status
    // listener tied to the message and does not call im_send_file itself.
    auto m = client_->sendImageMessage(
        1, QStringLiteral("peer"), QXImageMessage::messageWithImage(picture), std::nullopt, std::nullopt,
        [&](std::shared_ptr<QXUploadImageStatusListener> s) { status = std::move(s); },
        [&](int p, std::int64_t) { progress.push_back(p); }, nullptr, [&](int, std::int64_t) { ++errors; });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->currentMessage, m);
    EXPECT_EQ(fake().count("im_send_file"), 0u);
    // The caller reports progress 40 and then success with its own URL, and the success triggers
    // the send.
    status->updateBlock(40);
    status->successBlock(QStringLiteral("https://files.example/mine.jpg"));
    // Reports after the first result are ignored (the upload is over).
    status->errorBlock(0);
    status->updateBlock(90);
    // Only the 40 is seen: the later error and the 90 came after the success and are dropped, and
    // errors stays 0.
    EXPECT_EQ(progress, std::vector<int>{40});
    EXPECT_EQ(errors, 0);
    // Exactly one send goes out, carrying the address the caller gave.
    ASSERT_EQ(fake().count("im_send_message"), 1u);
    EXPECT_NE(fake().last("im_send_message")->args[4].find("mine.jpg"), std::string::npos);
}

TEST_F(OperationsTest, InsertedMessageKeepsItsGivenStatus) {
    auto m = client_->insertMessage(1, QStringLiteral("peer"), std::nullopt, SentStatus_SENT,
                                    QXTextMessage::messageWithContent(QStringLiteral("local")));
    ASSERT_TRUE(m);
    // The sender is filled in from the current user.
    EXPECT_EQ(m->senderUserId, OptString(QStringLiteral("user-1")));
    EXPECT_EQ(m->sentStatus, 30u);
    auto set = fake().last("im_set_message_sent_status");
    ASSERT_TRUE(set);
    // The given status is written to the store for that message id, with SentStatus_SENT going as
    // "30", and nothing is sent.
    EXPECT_EQ(set->args, (std::vector<std::string>{std::to_string(m->messageId), "30"}));
    EXPECT_EQ(fake().count("im_send_message"), 0u);

    pavo::LogCapture log;
    // A status message cannot be inserted: the call returns null and logs.
    EXPECT_FALSE(client_->insertMessage(1, QStringLiteral("peer"), std::nullopt, 30, std::make_shared<QXStatusMessage>()));
    EXPECT_TRUE(log.contains(QStringLiteral("错误，MessagePersistent_STATUS消息不能存储！！！")));
}

TEST_F(OperationsTest, ReadReceiptsArePrivateOnlyAndRememberedOnFailure) {
    // A group read receipt is dropped: it is neither saved nor sent.
    client_->sendReadReceiptMessage(ConversationType_GROUP, QStringLiteral("g"), 1000);
    EXPECT_EQ(fake().count("im_save_message"), 0u);
    EXPECT_EQ(fake().count("im_send_message"), 0u);

    client_->sendReadReceiptMessage(ConversationType_PRIVATE, QStringLiteral("peer"), 1000);
    ASSERT_TRUE(fake().waitFor("im_send_message"));
    auto send = fake().last("im_send_message");
    // The private receipt goes out as a QX:ReadNtf message.
    EXPECT_EQ(send->args[3], "QX:ReadNtf");
    answer<PublishAckListener>("im_send_message", [](auto* l) { l->OnComplete(0, "u", 1); });
    // On a successful ack the store marks the conversation's messages read up to the receipt time
    // 1000.
    EXPECT_EQ(fake().last("im_set_messages_read_receipt")->args, (std::vector<std::string>{"peer", "1", "1000"}));

    client_->sendReadReceiptMessage(ConversationType_PRIVATE, QStringLiteral("peer"), 2000);
    // Waits for the second send, the one for time 2000.
    ASSERT_TRUE(fake().waitFor("im_send_message", 2));
    answer<PublishAckListener>("im_send_message", [](auto* l) { l->OnComplete(30001, "", 0); });
    // On a failed ack the receipt is saved as pending with its time 2000 instead.
    EXPECT_EQ(fake().last("im_save_pending_read_receipt")->args, (std::vector<std::string>{"peer", "1", "2000", "1"}));
}

TEST_F(OperationsTest, DownloadsOnlyImages) {
    // Media type 2 makes no core call at all; type 1 does.
    client_->downloadMediaFile(1, QStringLiteral("peer"), 2, QStringLiteral("u"), nullptr, nullptr, nullptr);
    EXPECT_EQ(fake().count("im_download_media_file"), 0u);
    QString path;
    std::vector<int> progress;
    client_->downloadMediaFile(1, QStringLiteral("peer"), 1, QStringLiteral("https://f/x.jpg"),
                               [&](int p) { progress.push_back(p); }, [&](const QString& p) { path = p; }, nullptr);
    answer<Corvane::ImageListener>("im_download_media_file", [](auto* l) {
        l->OnProgress(50);
        l->OnComplete(0, "/cache/x.jpg");
    });
    // The progress and the completed path reach the caller's blocks unchanged.
    EXPECT_EQ(progress, std::vector<int>{50});
    EXPECT_EQ(path, QStringLiteral("/cache/x.jpg"));
}

// ---- stored data -----------------------------------------------------------------------------

TEST_F(OperationsTest, TypeListsMustBeNumbersAndNotTooLong) {
    // An absent list, an empty list and a list holding the string "3" are all refused.
    EXPECT_FALSE(client_->getConversationList(std::nullopt));
    EXPECT_FALSE(client_->getConversationList(QVariantList{}));
    EXPECT_FALSE(client_->getConversationList(QVariantList{1, QStringLiteral("3")}));
    // 301 types is over the limit. The same check refuses clearConversations (false) and
    // getUnreadCount (0), and none of these calls reaches the core.
    QVariantList tooMany;
    for (int i = 0; i < 301; ++i) tooMany << 1;
    EXPECT_FALSE(client_->getConversationList(tooMany));
    EXPECT_FALSE(client_->clearConversations(tooMany));
    EXPECT_EQ(client_->getUnreadCount(tooMany), 0);
    EXPECT_EQ(fake().count("im_get_conversation_list"), 0u);
    // A valid list reaches the core joined with commas, so 1 and 3 go as "1,3", and an empty
    // answer gives an empty list, not null.
    auto empty = client_->getConversationList(QVariantList{1, 3});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(fake().last("im_get_conversation_list")->args[0], "1,3");
}

TEST_F(OperationsTest, ClearMessagesPostsOnlyOnSuccess) {
    int posts = 0;
    QVariantMap info;
    // Counts the posts of the clear notification and keeps the user info of the last one.
    center_.addObserver(nullptr, KNotificationclearTheConversationMessages, [&](const pavo::Notification& n) {
        ++posts;
        info = n.userInfo;
    });
    EXPECT_TRUE(client_->clearMessages(3, QStringLiteral("class-1")));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(info.value(QStringLiteral("targetId")).toString(), QStringLiteral("class-1"));
    // The info carries the target id and the conversation type that were cleared.
    EXPECT_EQ(info.value(QStringLiteral("conversationType")).toInt(), 3);
    auto a = fake().answers();
    // With the store closed the clear fails, returns false and posts nothing more.
    a.storeOpen = false;
    fake().setAnswers(a);
    EXPECT_FALSE(client_->clearMessages(3, QStringLiteral("class-1")));
    EXPECT_EQ(posts, 1);
}

TEST_F(OperationsTest, NotificationStatusFromTheStoreNeedsNoServer) {
    auto a = fake().answers();
    // A stored status answers at once without asking the server, and a stored 100 reaches the
    // block as 0.
    a.localNotificationStatus = 100;
    fake().setAnswers(a);
    int value = -1;
    client_->getConversationNotificationStatus(1, QStringLiteral("peer"), [&](int v) { value = v; }, nullptr);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(fake().count("im_get_conversation_notification_status"), 0u);

    // With no stored status the server is asked, and its answer 0 reaches the block as 1.
    a.localNotificationStatus.reset();
    fake().setAnswers(a);
    client_->getConversationNotificationStatus(1, QStringLiteral("peer"), [&](int v) { value = v; }, nullptr);
    answer<Corvane::BizAckListener>("im_get_conversation_notification_status", [](auto* l) { l->OnComplete(0, 0); });
    EXPECT_EQ(value, 1);
}

// ---- groups, discussions, chat rooms ---------------------------------------------------------

std::vector<std::shared_ptr<QXGroup>> groups(int n) {
    // Builds n groups with ids g0 to g(n-1) and names "G 0" to "G (n-1)"; the third field is left
    // empty.
    std::vector<std::shared_ptr<QXGroup>> list;
    for (int i = 0; i < n; ++i)
        list.push_back(std::make_shared<QXGroup>(QStringLiteral("g%1").arg(i), QStringLiteral("G %1").arg(i), std::nullopt));
    return list;
}

TEST_F(OperationsTest, GroupSyncGoesInBatchesOfThreeHundredEachAfterTheLast) {
    int successes = 0;
    // 750 groups go as 300, 300 and 150.
    client_->syncGroups(groups(750), [&] { ++successes; }, nullptr);
    std::vector<std::string> sizes;
    for (int batch = 1; batch <= 3; ++batch) {
        // Each batch goes only after the previous one is acknowledged, so before each ack the
        // count equals the batch number.
        ASSERT_EQ(fake().count("im_sync_groups"), static_cast<std::size_t>(batch)) << "batch sent before the ack";
        // args[1] holds the batch size.
        sizes.push_back(fake().last("im_sync_groups")->args[1]);
        EXPECT_EQ(successes, 0);
        answer<PublishAckListener>("im_sync_groups", [](auto* l) { l->OnComplete(0, "", 0); });
    }
    EXPECT_EQ(sizes, (std::vector<std::string>{"300", "300", "150"}));
    // The third batch starts at group 600: its first entry "g600=G 600" cut to 9 characters.
    EXPECT_EQ(fake().calls("im_sync_groups")[2].args[0].substr(0, 9), "g600=G 60");
    // The success block runs once, after the last ack.
    EXPECT_EQ(successes, 1);
}

TEST_F(OperationsTest, GroupSyncStopsAtTheFirstFailingBatch) {
    int code = 0;
    client_->syncGroups(groups(450), nullptr, [&](int c) { code = c; });
    // The first batch (300 of 450) fails: the code goes to the error block and the other 150
    // groups are never sent.
    answer<PublishAckListener>("im_sync_groups", [](auto* l) { l->OnComplete(30003, "", 0); });
    EXPECT_EQ(code, 30003);
    EXPECT_EQ(fake().count("im_sync_groups"), 1u);
    bool ok = false;
    // An empty list still reports success.
    client_->syncGroups(std::vector<std::shared_ptr<QXGroup>>{}, [&] { ok = true; }, nullptr);
    EXPECT_TRUE(ok);
}

TEST_F(OperationsTest, OversizeGroupsAndMemberListsAreRefusedNotCut) {
    pavo::LogCapture log;
    int code = 0;
    // 301 groups against a limit of 300 are refused with -1 and a log, not cut down to 300.
    client_->syncGroupsWithMaxCount(300, groups(301), nullptr, [&](int c) { code = c; });
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(log.contains(QStringLiteral("同步群组最大限制时300，如果超过300，请分批同步!")));
    code = 0;
    // A 64-character group id is refused with -1.
    client_->joinGroup(QString(64, QLatin1Char('x')), QStringLiteral("n"), nullptr, [&](int c) { code = c; });
    EXPECT_EQ(code, -1);
    code = 0;
    // A 256-character group name is refused with -1.
    client_->joinGroup(QStringLiteral("g"), QString(256, QLatin1Char('n')), nullptr, [&](int c) { code = c; });
    EXPECT_EQ(code, -1);
    code = 0;
    QStringList members;
    for (int i = 0; i < 301; ++i) members << QStringLiteral("u%1").arg(i);
    // A new discussion with 301 members is refused with -1.
    client_->createDiscussion(QStringLiteral("d"), members, nullptr, [&](int c) { code = c; });
    EXPECT_EQ(code, -1);
    // None of the refused calls reached the core.
    EXPECT_EQ(fake().count("im_sync_groups") + fake().count("im_join_group") + fake().count("im_create_discussion"), 0u);
    // A 63-character id with no name goes through, so 64 is the first refused length.
    client_->joinGroup(QString(63, QLatin1Char('x')), std::nullopt, nullptr, nullptr);
    EXPECT_EQ(fake().count("im_join_group"), 1u);
}

TEST(DiscussionName, CutAtFortyUnitsWithoutSplittingAPair) {
    // 41 units are cut to 40.
    EXPECT_EQ(discussionNameCut(QString(41, QLatin1Char('a'))), QString(40, QLatin1Char('a')));
    EXPECT_EQ(discussionNameCut(QStringLiteral("short")), QStringLiteral("short"));
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    const QString name = QString(39, QLatin1Char('a')) + pair;
    // 39 letters plus the pair make 41 units. Cutting at 40 would split the pair, so both halves
    // go and 39 letters remain.
    EXPECT_EQ(discussionNameCut(name), QString(39, QLatin1Char('a')));
    // 38 letters plus the pair fill exactly 40 units, so the pair stays and only the trailing b is
    // cut.
    EXPECT_EQ(discussionNameCut(QString(38, QLatin1Char('a')) + pair + QStringLiteral("b")),
              QString(38, QLatin1Char('a')) + pair);
}

TEST_F(OperationsTest, DiscussionOperationsAnswerWithTheRefetchedDiscussion) {
    std::shared_ptr<QXDiscussion> got;
    bool called = false;
    client_->removeMemberFromDiscussion(QStringLiteral("d1"), QStringLiteral("u2"),
                                        [&](std::shared_ptr<QXDiscussion> d) { got = d, called = true; }, nullptr);
    // A successful remove makes the facade fetch the discussion again, and the block is answered
    // only once that fetch returns.
    answer<PublishAckListener>("im_remove_member_from_discussion", [](auto* l) { l->OnComplete(0, "", 0); });
    ASSERT_TRUE(fake().waitFor("im_get_discussion"));
    answer<Corvane::DiscussionInfoListener>("im_get_discussion", [](auto* l) {
        CDiscussionRecord r;
        r.discussionId.SetString("d1");
        r.discussionName.SetString("Trip");
        // Member ids come separated by newlines and are split into a list: u1 and u3.
        r.memberIds.SetString("u1\nu3");
        l->OnSuccess(&r);
    });
    ASSERT_TRUE(called);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->memberIdList, (QStringList{QStringLiteral("u1"), QStringLiteral("u3")}));

    called = false;
    client_->quitDiscussion(QStringLiteral("d1"), [&](std::shared_ptr<QXDiscussion> d) { got = d, called = true; },
                            nullptr);
    answer<PublishAckListener>("im_quit_discussion", [](auto* l) { l->OnComplete(0, "", 0); });
    EXPECT_TRUE(called);
    // A successful quit answers the success block with a null discussion.
    EXPECT_FALSE(got);
}

TEST_F(OperationsTest, StoredDiscussionAnswersAtOnceAndStillAsksTheServer) {
    auto a = fake().answers();
    a.localDiscussionName = "Trip";
    fake().setAnswers(a);
    std::shared_ptr<QXDiscussion> got;
    // The stored name answers the block at once, before any core answer.
    client_->getDiscussion(QStringLiteral("d1"), [&](std::shared_ptr<QXDiscussion> d) { got = d; }, nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->discussionName, OptString(QStringLiteral("Trip")));
    // The server is still asked, once.
    EXPECT_EQ(fake().count("im_get_discussion"), 1u);
}

TEST_F(OperationsTest, ChatRoomCountsAreClampedAndInfoOrderZeroHasNoMembers) {
    // A count of 80 is clamped to 50.
    client_->joinChatRoom(QStringLiteral("r"), 80, nullptr, nullptr);
    EXPECT_EQ(fake().last("im_join_chat_room")->args[2], "50");
    // A count of -5 is sent as -1.
    client_->joinExistChatRoom(QStringLiteral("r"), -5, nullptr, nullptr);
    EXPECT_EQ(fake().last("im_join_exist_chat_room")->args[2], "-1");

    std::shared_ptr<QXChatRoomInfo> info;
    client_->getChatRoomInfo(QStringLiteral("r"), 0, 1, [&](auto i) { info = i; }, nullptr);
    // The arguments 0 and 1 are sent to the core as 0 and 0.
    EXPECT_EQ(fake().last("im_get_chat_room_info")->args, (std::vector<std::string>{"r", "0", "0"}));
    answer<Corvane::ChatroomInfoListener>("im_get_chat_room_info", [](auto* l) {
        CChatroomMemberRecord members[1];
        members[0].userId.SetString("u1");
        // The core returns a total of 9 and one member; the info keeps the total and drops the
        // member list.
        l->OnSuccess(9, members, 1);
    });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->totalMemberCount, 9);
    EXPECT_FALSE(info->memberInfoArray);
}

TEST_F(OperationsTest, QuittingAChatRoomClearsItsMessagesEvenWhenRefused) {
    int code = 0;
    client_->quitChatRoom(QStringLiteral("r"), nullptr, [&](int c) { code = c; });
    // The clear is recorded before the quit is answered, so it happens whatever the outcome.
    EXPECT_EQ(fake().last("im_clear_messages")->args, (std::vector<std::string>{"r", "4"}));
    answer<PublishAckListener>("im_quit_chat_room", [](auto* l) { l->OnComplete(30003, "", 0); });
    // The refusal still reaches the error block.
    EXPECT_EQ(code, 30003);
}

// ---- service operations ----------------------------------------------------------------------

TEST_F(OperationsTest, ImmediateRefusalReachesTheErrorBlockOnTheCallersThread) {
    auto a = fake().answers();
    // Makes the core refuse the call at once with 33003.
    a.refuseWithCode = {33003};
    fake().setAnswers(a);
    std::thread::id where;
    int code = 0;
    client_->addToBlacklist(QStringLiteral("u"), nullptr, [&](int c) { code = c, where = std::this_thread::get_id(); });
    EXPECT_EQ(code, 33003);
    // A refusal given at once reaches the error block on the calling thread, unlike answers, which
    // come back on the core's thread.
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST_F(OperationsTest, AnswersAreConvertedForTheBlocks) {
    std::optional<QStringList> blacklist;
    client_->getBlacklist([&](auto ids) { blacklist = ids; }, nullptr);
    // "a\nb" is split on newlines into a and b.
    answer<Corvane::BlacklistInfoListener>("im_get_blacklist", [](auto* l) { l->OnSuccess("a\nb"); });
    EXPECT_EQ(blacklist, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    std::shared_ptr<QXUserData> data = nullptr;
    bool got = false;
    client_->getUserData([&](auto d) { data = d, got = true; }, nullptr);
    // Text that is not JSON still yields a non-null user data, only without personal info.
    answer<Corvane::CreateDiscussionListener>("im_get_user_data", [](auto* l) { l->OnSuccess("not json"); });
    ASSERT_TRUE(got);
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->personalInfo);

    OptString start;
    int span = 0;
    client_->getNotificationQuietHours([&](const OptString& s, int m) { start = s, span = m; }, nullptr);
    // The start time and the span pass through as given.
    answer<Corvane::PushSettingListener>("im_get_notification_quiet_hours", [](auto* l) { l->OnSuccess("22:00:00", 480); });
    EXPECT_EQ(start, OptString(QStringLiteral("22:00:00")));
    EXPECT_EQ(span, 480);

    std::vector<std::shared_ptr<QXMessage>> history;
    client_->getRemoteHistoryMessages(1, QStringLiteral("peer"), 0, 10, [&](auto list) { history = list; }, nullptr);
    // Two records come back but only one message does; the record with received set becomes an
    // incoming message (direction 2).
    answer<Corvane::HistoryMessageListener>("im_get_remote_history_messages", [](auto* l) {
        CMessageRecord records[2];
        records[0].objectName.SetString("QX:TxtMsg");
        records[0].content.SetString("{\"content\":\"old\"}");
        records[0].received = 1;
        records[1].objectName.SetString("QX:TxtMsg");
        l->OnSuccess(records, 2);
    });
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]->messageDirection, 2u);
    EXPECT_EQ(history[0]->messageUId, OptString(QString()));

    QString token;
    int code = 0;
    client_->uploadUserInfoWithName(QStringLiteral("n"), QStringLiteral("d"), [&](const QString& t) { token = t; },
                                    [&](int c) { code = c; });
    // A null token with result 0 leaves the token empty and sets no error code.
    answer<Corvane::TokenListener>("im_upload_user_info", [](auto* l) { l->OnComplete(0, nullptr); });
    EXPECT_TRUE(token.isEmpty());
    EXPECT_EQ(code, 0);
}

TEST_F(OperationsTest, PublicServiceSearchKinds) {
    // Type 7 searches with kind "1", type 8 with "2", and any other type, such as 1, with "0".
    for (auto [type, kind] : {std::pair{7u, "1"}, std::pair{8u, "2"}, std::pair{1u, "0"}}) {
        client_->searchPublicServiceByType(type, 1, QStringLiteral("k"), nullptr, nullptr);
        EXPECT_EQ(fake().last("im_search_public_service")->args[1], kind);
    }
}

TEST(PushPayload, ExtraOfThisServiceOnly) {
    // Builds a payload whose "qx" map holds the type, an id and ext.
    auto payload = [](const QVariant& type, const QVariant& ext) {
        QVariantMap qx{{QStringLiteral("cType"), type}, {QStringLiteral("id"), QStringLiteral("p1")}, {QStringLiteral("ext"), ext}};
        return QVariantMap{{QStringLiteral("qx"), qx}};
    };
    const QVariantMap ext{{QStringLiteral("k"), 1}};
    // ext is returned when cType is SYS or PH.
    EXPECT_EQ(QXIMClient::getPushExtraFromRemoteNotification(payload(QStringLiteral("SYS"), ext)), ext);
    EXPECT_EQ(QXIMClient::getPushExtraFromRemoteNotification(payload(QStringLiteral("PH"), ext)), ext);
    // Another cType, an ext that is not a map or an empty payload gives nothing.
    EXPECT_FALSE(QXIMClient::getPushExtraFromRemoteNotification(payload(QStringLiteral("OTHER"), ext)));
    EXPECT_FALSE(QXIMClient::getPushExtraFromRemoteNotification(payload(QStringLiteral("SYS"), QStringLiteral("x"))));
    EXPECT_FALSE(QXIMClient::getPushExtraFromRemoteNotification({}));
}

// ---- internal client ---------------------------------------------------------------------------

TEST_F(FacadeTest, MenuDecoderReadsAnyDepthAndStopsAtANonObject) {
    auto& internal = client_->internalClient();
    // Item 1 has three children, the first with a child of its own. Item 2 is type 2, so its
    // children are ignored. "broken" is not an object, so decoding stops there and item 3 is never
    // read.
    const Json menu = Json::parse(R"([
        {"id":"1","name":"More","type":0,"children":[
            {"id":"1a","name":"Sub","type":0,"children":[{"id":"x","name":"Deep","type":2}]},
            {"id":"1b","name":"Link","type":1,"url":"https://example.org"},
            {"id":"1c","name":"Ask","type":2}]},
        {"id":"2","name":"Plain","type":2,"children":[{"id":"ignored"}]},
        "broken",
        {"id":"3","name":"After","type":2}])");
    pavo::LogCapture log;
    const auto items = internal.generatePublicServiceMenuItems(menu);
    // Two items come out: 1 and 2.
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(items[0]->subMenuItems);
    ASSERT_EQ(items[0]->subMenuItems->size(), 3u);
    EXPECT_EQ((*(*items[0]->subMenuItems)[0]->subMenuItems)[0]->name, OptString(QStringLiteral("Deep")));
    EXPECT_EQ((*items[0]->subMenuItems)[1]->url, OptString(QStringLiteral("https://example.org")));
    // Type 2 gets no sub-item list even though children were given.
    EXPECT_FALSE(items[1]->subMenuItems);
    EXPECT_TRUE(log.contains(QStringLiteral("decode public service menu failed with message")));
    // No menu and an empty array both give an empty list.
    EXPECT_TRUE(internal.generatePublicServiceMenuItems(std::nullopt).empty());
    EXPECT_TRUE(internal.generatePublicServiceMenuItems(Json::array()).empty());
}

// The items as text: ids in order, "[...]" for the sub-items of an item that has a list of them.
std::string menuShape(const std::vector<MenuItemPtr>& items) {
    std::string shape;
    for (const auto& item : items) {
        if (!shape.empty()) shape += ',';
        // An item with no id shows as "?".
        shape += item->id.value_or(QStringLiteral("?")).toStdString();
        // An empty sub-item list shows as "[]", so "1[]" is told apart from "1".
        if (item->subMenuItems) shape += '[' + menuShape(*item->subMenuItems) + ']';
    }
    return shape;
}

// The internal client, the profile's account content and the menu itself decode a menu the same way.
TEST_F(FacadeTest, EveryMenuDecoderReadsAMenuTheSameWay) {
    // Each case holds the menu JSON, its expected shape from menuShape and whether the internal
    // client logs a decode failure.
    struct Case {
        const char* menu;
        const char* shape;
        bool logged;
    } cases[] = {
        {R"([{"id":"1","type":0}])", "1[]", false},
        {R"([{"id":"1","name":"More","children":[{"id":"a"}]}])", "1[a[]]", false},  // no type: a sub-menu
        {R"([{"id":"1","type":1,"children":[{"id":"a"}]},{"id":"2","type":2}])", "1,2", false},
        {R"([{"id":"1","type":2},"x",{"id":"2","type":2}])", "1", true},
        {R"([{"id":"1","type":0,"children":[{"id":"a","type":2},7,{"id":"b","type":2}]},{"id":"2","type":2}])",
         "1[a],2", true},
        {R"([{"id":"1","type":0,"children":"none"},{"id":"2","type":2}])", "1[],2", true},
        {R"([{"id":"1","type":0,"children":null}])", "1[]", false},
    };
    auto& internal = client_->internalClient();
    // Worked cases: type 1 with children gives "1" with no sub-list. A non-object at the top stops
    // the whole list after 1. A non-object among children ends that child list after a, but the
    // outer list goes on to 2. Children "none" give an empty list with a log; null children give
    // one without a log.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu);
        const Json menu = Json::parse(c.menu);
        pavo::LogCapture log;
        EXPECT_EQ(menuShape(internal.generatePublicServiceMenuItems(menu)), c.shape);
        EXPECT_EQ(log.contains(QStringLiteral("decode public service menu failed with message")), c.logged);
        EXPECT_EQ(menuShape(QXPublicServiceMenuItem::menuItemsFromJsonArray(menu)), c.shape);
        QXPublicServiceProfile profile;
        // The profile reads the menu from its content text, under "menu" next to an introduction.
        profile.initContent(QString::fromUtf8(R"({"introduction":"i","menu":)" + std::string(c.menu) + "}"));
        // profile.menu must exist for every case, the logged ones included.
        ASSERT_TRUE(profile.menu);
        EXPECT_EQ(menuShape(profile.menu->menuItems), c.shape);
    }
}

}  // namespace
}  // namespace qx::test
