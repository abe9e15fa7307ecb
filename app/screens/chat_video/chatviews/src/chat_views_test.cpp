// The chat views' own rules: where received messages are handed on, cached
// names, the texts the list shows and how message cells show their state.
#include "pavo/chatviews/CSChatViewsKit.h"
#include "pavo/chatviews/CSConversationListScreen.h"
#include "pavo/chatviews/CSConversationScreen.h"
#include "pavo/chatviews/CSVoiceClip.h"

#include <pavo/media/FakeAudio.h>

#include <pavo/foundation/MainQueue.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/testing/CannedNetwork.h>
#include <qx/media_contents.h>
#include <qx/text_contents.h>
#include <qx/typing_status.h>
#include <qx/voice_message.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Serves as both name source and receive delegate. It answers synchronously and counts every call,
// so tests can tell cached answers from fresh lookups.
class CountingSource : public CSChatInfoSource, public CSChatReceiveDelegate {
public:
    void getUserInfoWithUserId(const QString& userId, const QString& groupId,
                               std::function<void(std::shared_ptr<qx::QXUserInfo>)> completion) override {
        ++userLookups;
        // Names are "user@group", so a test can see which group a lookup carried. Without a group
        // the name is "u1@".
        completion(std::make_shared<qx::QXUserInfo>(userId, QStringLiteral("%1@%2").arg(userId, groupId),
                                                    QStringLiteral("http://p/%1").arg(userId)));
    }
    void getGroupInfoWithGroupId(const QString& groupId,
                                 std::function<void(std::shared_ptr<qx::QXGroup>)> completion) override {
        ++groupLookups;
        completion(std::make_shared<qx::QXGroup>(groupId, QStringLiteral("班级") + groupId, std::nullopt));
    }
    void onQXIMReceiveMessage(const std::shared_ptr<qx::QXMessage>&, int) override {
        // Keeps whether the latest delivery ran on the main thread. It is atomic because
        // deliveries come from other threads.
        onMain = pavo::MainQueue::isMainThread();
        ++received;
    }
    int userLookups = 0, groupLookups = 0;
    std::atomic<int> received{0};
    std::atomic<bool> onMain{true};
};

std::shared_ptr<qx::QXMessage> message(qx::ContentPtr content, unsigned direction = qx::MessageDirection_RECEIVE) {
    // A received group message in "12_3" from a fixed sender; direction can be overridden for sent
    // messages.
    auto m = std::make_shared<qx::QXMessage>(3, QStringLiteral("12_3"), direction, 1, std::move(content));
    m->senderUserId = QStringLiteral("t_12_Some(7)_wang");
    return m;
}

TEST(ChatViewsKit, ReceivedMessagesReachTheDelegateOnTheirThreadAndTheViewsOnTheMainThread) {
    auto kit = std::make_shared<CSChatViewsKit>(nullptr);
    CountingSource source;
    kit->setReceiveMessageDelegate(&source);
    std::vector<std::pair<std::shared_ptr<qx::QXMessage>, bool>> seen;
    QObject::connect(kit.get(), &CSChatViewsKit::messageReceived, kit.get(),
                     [&](std::shared_ptr<qx::QXMessage> m, int) { seen.push_back({m, pavo::MainQueue::isMainThread()}); });
    auto m = message(qx::QXTextMessage::messageWithContent(QStringLiteral("hi")));
    // Delivery from a worker thread reaches the delegate on that same thread, while the signal
    // waits on the main queue.
    std::thread delivering([&] { kit->onReceived(m, 0, std::any()); });
    delivering.join();
    EXPECT_EQ(source.received, 1);
    EXPECT_FALSE(source.onMain);
    EXPECT_TRUE(seen.empty());  // not before the main thread runs it
    // Runs the queued main-thread jobs, which emit messageReceived.
    pavo::MainQueue::drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, m);
    EXPECT_TRUE(seen[0].second);

    // A kit gone before the main thread turns drops the message quietly.
    std::thread late([&] { kit->onReceived(m, 0, std::any()); });
    late.join();
    // The kit is released while its main-thread job is still queued, so draining must not emit
    // anything or touch the freed kit.
    kit.reset();
    pavo::MainQueue::drain();
    EXPECT_EQ(seen.size(), 1u);
}

TEST(ChatViewsKit, TypingStatusesOfTheClientBecomeTypingReportsOnTheMainThread) {
    auto kit = std::make_shared<CSChatViewsKit>(nullptr);
    struct Report {
        int type;
        QString target, user;
        bool typing, onMain;
    };
    std::vector<Report> seen;
    QObject::connect(kit.get(), &CSChatViewsKit::typingStatusChanged, kit.get(),
                     [&](int type, const QString& target, const QString& user, bool typing) {
                         seen.push_back({type, target, user, typing, pavo::MainQueue::isMainThread()});
                     });
    // Called on the main thread, the report is emitted at once, which is why one report is seen
    // before draining.
    kit->onTypingStatusChanged(1, QStringLiteral("t_12_Some(7)_wang"),
                               std::vector<qx::QXUserTypingStatus>{{QStringLiteral("t_12_Some(7)_wang"),
                                                                   QStringLiteral("QX:TxtMsg")}});
    // From another thread the report waits for the main thread.
    std::thread other([&] { kit->onTypingStatusChanged(1, QStringLiteral("t_12_Some(7)_wang"), std::nullopt); });
    other.join();
    ASSERT_EQ(seen.size(), 1u);
    pavo::MainQueue::drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].user, QStringLiteral("t_12_Some(7)_wang"));
    EXPECT_TRUE(seen[0].typing);
    EXPECT_TRUE(seen[1].user.isEmpty());
    EXPECT_FALSE(seen[1].typing);
    EXPECT_TRUE(seen[1].onMain);
    EXPECT_EQ(seen[1].type, 1);
}

// The client's typing service keeps its delegate and the kit keeps the
// client: letting the kit go must still let the client go, while an
// installed kit hears the typing statuses the client reports.
TEST(ChatViewsKit, AnInstalledKitHearsTypingAndLettingItGoFreesTheClient) {
    // Only weak pointers remain afterwards, to check that nothing keeps the kit or the client
    // alive.
    auto client = qx::QXIMClient::create();
    std::weak_ptr<qx::QXIMClient> weakClient = client;
    auto kit = std::make_shared<CSChatViewsKit>(client);
    // Installing hooks the kit up to the client's typing service. Without it the status below
    // would not reach typingStatusChanged.
    kit->install();
    std::weak_ptr<CSChatViewsKit> weakKit = kit;
    std::vector<QString> typing;
    QObject::connect(kit.get(), &CSChatViewsKit::typingStatusChanged, kit.get(),
                     [&](int, const QString&, const QString& user, bool) { typing.push_back(user); });

    auto status = std::make_shared<qx::QXTypingStatusMessage>();
    status->setTypingContentType(QStringLiteral("QX:TxtMsg"));
    auto typed = std::make_shared<qx::QXMessage>(1, QStringLiteral("p_12_Some(2)_13800000002"),
                                                 qx::MessageDirection_RECEIVE, 1, status);
    typed->senderUserId = QStringLiteral("p_12_Some(2)_13800000002");
    auto service = client->typingStatusService();
    // Reports a text-typing status from a parent, as the service would on receiving it.
    service->insertOrUpdateTypingStatus(typed);
    // An empty job on the service's queue waits out the work queued before it. Draining then
    // delivers the report on the main thread.
    service->typingStatusQueue().sync([] {});
    pavo::MainQueue::drain();
    EXPECT_EQ(typing, std::vector<QString>{QStringLiteral("p_12_Some(2)_13800000002")});
    // Drops the test's own reference so it cannot keep the client alive.
    service.reset();

    client.reset();
    kit.reset();
    pavo::MainQueue::drain();
    // Both objects must be gone once the test's references are released, so neither holds the
    // other through the typing delegate.
    EXPECT_TRUE(weakKit.expired());
    EXPECT_TRUE(weakClient.expired());
}

TEST(ChatViewsKit, NamesAreCachedPerGroupUntilCleared) {
    auto kit = std::make_shared<CSChatViewsKit>(nullptr);
    // Without a source the id is the name.
    EXPECT_EQ(kit->userInfo(QStringLiteral("u1"))->name(), QStringLiteral("u1"));
    EXPECT_EQ(kit->groupInfo(QStringLiteral("12_3"))->groupName(), qx::OptString(QStringLiteral("12_3")));
    CountingSource source;
    kit->setUserInfoDataSource(&source);
    kit->setGroupInfoDataSource(&source);
    // The cache keys on user and group: "u1" alone and "u1" in "12_3" are separate lookups, and
    // the third call is a hit, giving 2.
    EXPECT_EQ(kit->userInfo(QStringLiteral("u1"))->name(), QStringLiteral("u1@"));
    EXPECT_EQ(kit->userInfo(QStringLiteral("u1"), QStringLiteral("12_3"))->name(), QStringLiteral("u1@12_3"));
    EXPECT_EQ(kit->userInfo(QStringLiteral("u1"))->name(), QStringLiteral("u1@"));
    EXPECT_EQ(source.userLookups, 2);
    EXPECT_EQ(kit->groupInfo(QStringLiteral("12_3"))->groupName(), qx::OptString(QStringLiteral("班级12_3")));
    // A repeated group lookup is answered from the cache, so the count stays 1.
    kit->groupInfo(QStringLiteral("12_3"));
    EXPECT_EQ(source.groupLookups, 1);

    int changes = 0;
    QObject::connect(kit.get(), &CSChatViewsKit::namesChanged, kit.get(), [&] { ++changes; });
    // Each clear emits namesChanged once and forces a new lookup of that kind only, so changes
    // ends at 2.
    kit->clearUserInfoCache();
    kit->userInfo(QStringLiteral("u1"));
    EXPECT_EQ(source.userLookups, 3);
    EXPECT_EQ(source.groupLookups, 1);
    kit->clearGroupInfoCache();
    kit->groupInfo(QStringLiteral("12_3"));
    EXPECT_EQ(source.groupLookups, 2);
    EXPECT_EQ(changes, 2);

    // Without the cache every lookup asks the source.
    kit->setCachesNames(false);
    // Clearing first makes sure earlier cached entries cannot answer the calls below.
    kit->clearUserInfoCache();
    const int before = source.userLookups;
    kit->userInfo(QStringLiteral("u1"));
    kit->userInfo(QStringLiteral("u1"));
    EXPECT_EQ(source.userLookups, before + 2);
}

TEST(ChatViews, ListTextsOfContentsAndTimes) {
    struct Case {
        qx::ContentPtr content;
        QString summary;
    } cases[] = {
        {qx::QXTextMessage::messageWithContent(QStringLiteral("你好")), QStringLiteral("你好")},
        {qx::QXImageMessage::messageWithImage(QImage(10, 10, QImage::Format_RGB32)), QStringLiteral("[图片]")},
        {qx::QXVoiceMessage::messageWithAudio(QByteArray(16, 0), 3), QStringLiteral("[语音]")},
        {qx::QXInformationNotificationMessage::notificationWithMessage(QStringLiteral("点击开始会话"), std::nullopt),
         QStringLiteral("点击开始会话")},
        {qx::QXCommandMessage::messageWithName(QStringLiteral("x"), QStringLiteral("y")), QString()},
        {nullptr, QString()},
    };
    // A command message and a null content both summarise to an empty text.
    for (const auto& c : cases) EXPECT_EQ(csContentSummary(c.content), c.summary) << c.summary.toStdString();

    // A fixed zone keeps the day boundaries independent of the test machine's zone.
    const QTimeZone zone("Asia/Shanghai");
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 30), zone);
    auto ms = [&](int daysBack, int hour, int minute) {
        return QDateTime(now.date().addDays(-daysBack), QTime(hour, minute), zone).toMSecsSinceEpoch();
    };
    // Same day shows hours and minutes; the previous day, even at 23:59, shows a day word; two
    // days back shows yy-MM-dd; a zero time shows nothing.
    EXPECT_EQ(csConversationTime(ms(0, 0, 5), now), QStringLiteral("00:05"));
    EXPECT_EQ(csConversationTime(ms(1, 23, 59), now), QStringLiteral("昨天"));
    EXPECT_EQ(csConversationTime(ms(2, 8, 0), now), QStringLiteral("26-03-08"));
    EXPECT_EQ(csConversationTime(0, now), QString());
}

TEST(ChatViews, MessageCellsShowTheirKindAndSendingState) {
    struct Case {
        qx::ContentPtr content;
        CSMessageCell::Kind kind;
    } kinds[] = {
        {qx::QXTextMessage::messageWithContent(QStringLiteral("t")), CSMessageCell::Kind::Text},
        {qx::QXImageMessage::messageWithImage(QImage(40, 20, QImage::Format_RGB32)), CSMessageCell::Kind::Image},
        {qx::QXVoiceMessage::messageWithAudio(QByteArray(16, 0), 4), CSMessageCell::Kind::Voice},
        {qx::QXLocationMessage::messageWithLocationImage(QImage(), qx::QXLocationCoordinate{31.2, 121.4},
                                                         QStringLiteral("幼儿园")),
         CSMessageCell::Kind::Location},
        {qx::QXInformationNotificationMessage::notificationWithMessage(QStringLiteral("n"), std::nullopt),
         CSMessageCell::Kind::Notice},
    };
    // A location message maps to Location even with an empty image.
    for (const auto& c : kinds) EXPECT_EQ(CSMessageCell::kindOf(c.content), c.kind);

    CSMessageCell cell(QStringLiteral("c"));
    cell.resize(375, 80);
    auto voice = message(qx::QXVoiceMessage::messageWithAudio(QByteArray(16, 0), 4));
    cell.setMessage(voice, QStringLiteral("王老师"), QString(), 1);
    // A voice cell shows a play mark and the message's seconds, here 4.
    EXPECT_EQ(cell.contentLabel()->text(), QStringLiteral("▶ 4\""));
    EXPECT_EQ(cell.nicknameLabel()->text(), QStringLiteral("王老师"));
    EXPECT_TRUE(cell.statusLabel()->isHidden());  // received messages have no sending state

    struct State {
        unsigned status;
        QString shown;  // empty: hidden
    } states[] = {{qx::SentStatus_SENDING, QStringLiteral("发送中")},
                  {qx::SentStatus_FAILED, QStringLiteral("发送失败")},
                  {qx::SentStatus_SENT, QString()}};
    for (const auto& s : states) {
        // Sent messages show a status while sending or failed and hide it once sent.
        auto mine = message(qx::QXTextMessage::messageWithContent(QStringLiteral("hello")), qx::MessageDirection_SEND);
        mine->sentStatus = s.status;
        cell.setMessage(mine, QString(), QString(), 0);
        EXPECT_EQ(cell.statusLabel()->isHidden(), s.shown.isEmpty()) << s.status;
        if (!s.shown.isEmpty()) {
            EXPECT_EQ(cell.statusLabel()->text(), s.shown);
        }
    }

    // A long text needs a taller row than a short one; notices are one line.
    auto longText = message(qx::QXTextMessage::messageWithContent(QString(200, QChar(0x6587))));
    auto shortText = message(qx::QXTextMessage::messageWithContent(QStringLiteral("好")));
    EXPECT_GT(CSMessageCell::heightFor(longText, false, 375), CSMessageCell::heightFor(shortText, false, 375));
    // For the same text, passing true as the second argument gives a taller row.
    EXPECT_GT(CSMessageCell::heightFor(shortText, true, 375), CSMessageCell::heightFor(shortText, false, 375));
}

// A one-colour PNG served at a web address of `network`, as portraits are.
QString solidPicture(ui::testing::CannedNetwork& network, const QString& name, QColor colour) {
    // 80 by 80 pixels filled with one colour, encoded as PNG in memory.
    QImage image(80, 80, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    // The address carries the name and the colour's hex digits without '#', so each colour gets
    // its own address.
    const QUrl url(QStringLiteral("https://pictures.test/%1-%2.png").arg(name, colour.name().mid(1)));
    network.bodies.insert(url, bytes);
    return url.toString();
}

// The image views' network for one test.
struct PictureNetwork {
    ui::testing::CannedNetwork network;
    // ImageView's network is static, so it is set for the test's lifetime only. The destructor
    // resets it so later tests never reach a destroyed network.
    PictureNetwork() { ui::ImageView::setNetwork(&network); }
    ~PictureNetwork() { ui::ImageView::setNetwork(nullptr); }
};

bool pumpUntil(const std::function<bool()>& done) {
    // Up to 2000 rounds of at most 5 ms of event processing, then one final check whose result is
    // returned.
    for (int i = 0; i < 2000 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

TEST(ChatViews, SenderNamesSitAboveTheirBubblesBesideThePortrait) {
    const QString shortText = QStringLiteral("好");
    const QString longText = QString(120, QChar(0x6587));
    struct Case {
        QString text;
        unsigned direction;
        // The shown and only-resized cases check that the layout holds whether or not the cell has
        // been laid out on screen.
        bool shown;  // laid out on screen, or only resized (a cell the table has not shown yet)
    } cases[] = {
        {shortText, qx::MessageDirection_RECEIVE, false},
        {longText, qx::MessageDirection_RECEIVE, false},
        {shortText, qx::MessageDirection_RECEIVE, true},
        {longText, qx::MessageDirection_SEND, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        SCOPED_TRACE(c.shown);
        auto m = message(qx::QXTextMessage::messageWithContent(c.text), c.direction);
        CSMessageCell cell(QStringLiteral("c"));
        if (c.shown) cell.show();
        cell.setMessage(m, QStringLiteral("王老师"), QString(), 1);
        // The height comes from heightFor with true, so the row has room for the name line.
        cell.resize(375, CSMessageCell::heightFor(m, true, 375));
        // Lets pending layout run before the geometries are read.
        QCoreApplication::processEvents();
        const QRect name = cell.nicknameLabel()->geometry();
        const QRect bubble = cell.bubbleRect();
        const QRect portrait = cell.portraitButton()->geometry();
        ASSERT_FALSE(bubble.isEmpty());
        EXPECT_FALSE(cell.nicknameLabel()->isHidden());
        // The whole name line fits its text and ends before the bubble begins.
        EXPECT_GE(name.height(), QFontMetrics(cell.nicknameLabel()->font()).height());
        EXPECT_LT(name.bottom(), bubble.top());
        EXPECT_LE(bubble.bottom(), cell.height());
        // Beside the portrait, never over it.
        EXPECT_FALSE(name.intersects(portrait));
        if (c.direction == qx::MessageDirection_RECEIVE) {
            // Received messages put the portrait on the left, so the name starts right of it and
            // no more than 2 pixels past the bubble's left edge.
            EXPECT_GT(name.left(), portrait.right());
            EXPECT_LE(name.left(), bubble.left() + 2);
        } else {
            // Sent messages put the portrait on the right, so the name ends before it.
            EXPECT_LT(name.right(), portrait.left());
        }
    }
}

TEST(ChatViews, MessagePortraitsShowTheSendersPictureRoundOrSquare) {
    PictureNetwork pictures;
    const QString red = solidPicture(pictures.network, QStringLiteral("sender"), Qt::red);
    struct Case {
        int avatarStyle;
        bool roundCorners;
    } cases[] = {{1, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.avatarStyle);
        CSMessageCell cell(QStringLiteral("c"));
        auto m = message(qx::QXTextMessage::messageWithContent(QStringLiteral("早")));
        cell.setMessage(m, QStringLiteral("王老师"), red, c.avatarStyle);
        cell.resize(375, CSMessageCell::heightFor(m, true, 375));
        const QRect portrait = cell.portraitButton()->geometry();
        auto colourAt = [&](QPoint at) { return cell.grab().toImage().pixelColor(at); };
        // The picture arrives asynchronously, so events are pumped until the portrait's centre
        // turns red.
        ASSERT_TRUE(pumpUntil([&] { return colourAt(portrait.center()) == QColor(Qt::red); }))
            << "the sender's picture was never shown";
        // One pixel in from the corner, a round portrait leaves the background showing and a
        // square one shows red.
        const QColor corner = colourAt(portrait.topLeft() + QPoint(1, 1));
        EXPECT_EQ(corner == QColor(Qt::red), !c.roundCorners);
    }
}

// Portrait addresses are what the service's records say, and parents set
// their own: a local file's address is never read, and a reply too large for
// a portrait is cut off. The default portrait stays.
TEST(ChatViews, MessagePortraitsLoadFromTheWebOnlyAndWithinTheCap) {
    // A real PNG sits at a local path, to show that neither its file address nor its bare path is
    // ever read.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage red(80, 80, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString readable = dir.filePath(QStringLiteral("secret.png"));
    ASSERT_TRUE(red.save(readable));
    PictureNetwork pictures;
    const QUrl huge(QStringLiteral("https://pictures.test/huge.png"));
    ui::testing::Stream stream;
    {
        QBuffer buffer(&stream.head);
        buffer.open(QIODevice::WriteOnly);
        // The stream begins with a real PNG, so only the size cap can stop it from showing.
        ASSERT_TRUE(red.save(&buffer, "PNG"));  // a picture, padded far beyond the cap
    }
    // The declared size is four times the cap.
    stream.size = 4 * ui::ImageView::kMaxImageBytes;
    pictures.network.streams.insert(huge, stream);

    // A file address, a bare local path and the oversized web address.
    const QString portraits[] = {QUrl::fromLocalFile(readable).toString(), readable, huge.toString()};
    const QImage fallback = CSChatViewsKit::defaultPortrait().toImage();
    for (const QString& portrait : portraits) {
        SCOPED_TRACE(portrait.toStdString());
        CSMessageCell cell(QStringLiteral("c"));
        auto m = message(qx::QXTextMessage::messageWithContent(QStringLiteral("早")));
        cell.setMessage(m, QStringLiteral("小明妈妈"), portrait, 1);
        cell.resize(375, CSMessageCell::heightFor(m, true, 375));
        if (portrait == huge.toString()) {
            // Waits for the oversized download to end before checking that the fallback remained.
            ASSERT_TRUE(pumpUntil([&] { return stream.log->finished; }));
        }
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(cell.portraitImageView()->image().toImage() == fallback) << "the default portrait went";
        const QRect at = cell.portraitButton()->geometry();
        EXPECT_NE(cell.grab().toImage().pixelColor(at.center()), QColor(Qt::red));
    }
    // Only the web address was requested; neither local form reached the network.
    EXPECT_EQ(pictures.network.asked, QList<QUrl>{huge});
    EXPECT_TRUE(stream.log->aborted);
    // Reading stops within one chunk past the cap, and the transfer is aborted.
    EXPECT_LE(stream.log->handedOut, ui::ImageView::kMaxImageBytes + stream.chunk);
}

TEST(VoiceClip, RecordsWhatTheMicrophoneHearsIntoAWaveClip) {
    // 16320 bytes; the i × 7 pattern makes any reordering or loss visible.
    std::vector<uint8_t> heard(16000 + 320);  // a second and a bit
    for (size_t i = 0; i < heard.size(); ++i) heard[i] = static_cast<uint8_t>(i * 7);
    auto input = std::make_unique<media::FakeAudioInput>(heard);
    auto* mic = input.get();
    CSVoiceRecorder recorder(std::move(input));
    ASSERT_TRUE(recorder.start());
    EXPECT_TRUE(recorder.isRecording());
    // The test expects each tick to hand over 320 bytes: 51 ticks give 16320, all of what the
    // input holds.
    for (int i = 0; i < 51; ++i) ASSERT_TRUE(mic->tick());
    qint64 seconds = -1;
    const QByteArray wave = recorder.stop(&seconds);
    EXPECT_FALSE(recorder.isRecording());
    // 16320 bytes at 8000 Hz truncate to one whole second.
    EXPECT_EQ(seconds, 1);
    int rate = 0;
    const QByteArray pcm = csWavePcm(wave, &rate);
    EXPECT_EQ(rate, 8000);
    ASSERT_EQ(pcm.size(), 51 * 320);
    // The samples must come back byte for byte in the order heard.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(heard.data()), pcm.size()), pcm);
}

TEST(VoiceClip, OnlySixteenBitMonoWaveIsPlayable) {
    const QByteArray pcm(640, 3);
    const QByteArray good = csWaveFile(pcm, 8000);
    int rate = 0;
    EXPECT_EQ(csWavePcm(good, &rate), pcm);
    QByteArray stereo = good;
    // Byte 22 is the channel count: 12 bytes of RIFF header, 8 of fmt chunk header, 2 of codec.
    stereo[22] = 2;  // channels
    // Thirty bytes leave only 10 of the 16 the fmt chunk declares, so the clip is rejected.
    QByteArray cut = good.left(30);
    QByteArray longer = good;
    // Offset 40 is the data size field. A size past the end of the file keeps the 640 bytes
    // present.
    qToLittleEndian<quint32>(1u << 30, longer.data() + 40);  // data size beyond the file: what is there
    struct Case {
        QByteArray wave;
        qsizetype pcmSize;
    } cases[] = {{stereo, 0}, {cut, 0}, {QByteArray("RIFF"), 0}, {QByteArray(), 0}, {longer, 640}};
    // Four bytes of "RIFF" and an empty array both fail the 12-byte minimum.
    for (const auto& c : cases) EXPECT_EQ(csWavePcm(c.wave, nullptr).size(), c.pcmSize);
}

}  // namespace
