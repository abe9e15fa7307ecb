// Content base and registry, typed JSON accessor, users, messages,
// conversations and user data.
#include "json_test_support.h"
#include "qx/message.h"
#include "qx/text_contents.h"
#include "qx/user_data.h"

#include <pavo/foundation/KeyedArchive.h>

using namespace qx;
using qx::test::bytes;
using qx::test::roundTrip;
using qx::test::sameJson;

namespace {

// The shared mapper with the text type registered, emptied afterwards.
struct SharedMapperFixture : ::testing::Test {
    // Clears earlier registrations first, so each test starts with only the text type under its
    // own object name.
    void SetUp() override {
        QXMessageMapper::sharedMapper().removeAll();
        QXMessageMapper::sharedMapper().registerMessageType(QXContentClass::of<QXTextMessage>(),
                                                            QXTextMessage::getObjectName());
    }
    // Also removes any clock override, so a fixed time cannot leak into later tests.
    void TearDown() override {
        QXMessageMapper::sharedMapper().removeAll();
        setModelClock({});
    }
};

}  // namespace

// ---- content base and registry ---------------------------------------------

TEST(ContentBase, ClassLevelAnswers) {
    // Persistent flags are class-level answers; the status type reports a different flag from the
    // base.
    EXPECT_EQ(QXMessageContent::getObjectName(), "QX:UdfMsg");
    EXPECT_EQ(QXMessageContent::persistentFlag(), 3u);
    EXPECT_EQ(QXStatusMessage::persistentFlag(), 16u);
    EXPECT_EQ(QXUnknownMessage::getObjectName(), "QX:UnknownMsg");
    EXPECT_EQ(QXUnknownMessage::persistentFlag(), 3u);
    QXUnknownMessage unknown;
    EXPECT_EQ(unknown.contentClass().objectName, "QX:UnknownMsg");
}

TEST(ContentBase, EncodesToNothingAndKeepsAnyBytes) {
    QXMessageContent c;
    EXPECT_FALSE(c.encode());
    // Eleven bytes, including a leading NUL and a 0xff byte, so the length must be given
    // explicitly.
    const QByteArray junk("\x00\xff not json", 11);
    c.decodeWithData(junk);
    EXPECT_EQ(c.rawJSONData(), junk);
    EXPECT_FALSE(c.senderUserInfo());
}

// Each case starts with an existing sender and checks whether decoding replaced it. The first two
// cases show that "portrait" beats "icon". A numeric id is dropped, while an object name is
// rendered as JSON text. A "user" that is not an object, or a missing one, leaves the old sender
// in place.
TEST(ContentBase, SenderBlockReading) {
    struct Case {
        const char* body;
        bool replaced;
        OptString id, name, portrait;
    } cases[] = {
        {R"({"user":{"id":"u1","icon":"http://i"}})", true, "u1", std::nullopt, "http://i"},
        {R"({"user":{"id":"u1","portrait":"http://p","icon":"http://i"}})", true, "u1", std::nullopt, "http://p"},
        {R"({"user":{}})", true, std::nullopt, std::nullopt, std::nullopt},
        {R"({"user":{"id":7,"name":{"a":1}}})", true, std::nullopt, R"({"a":1})", std::nullopt},
        {R"({"user":"u1"})", false, {}, {}, {}},
        {R"({})", false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        QXTextMessage m;
        auto before = std::make_shared<QXUserInfo>(QString("old"), QString("Old"), std::nullopt);
        m.setSenderUserInfo(before);
        m.decodeWithData(bytes(c.body));
        // An unreplaced sender must be the very same shared object, not an equal copy.
        if (!c.replaced) {
            EXPECT_EQ(m.senderUserInfo(), before);
            continue;
        }
        ASSERT_NE(m.senderUserInfo(), before);
        EXPECT_EQ(m.senderUserInfo()->userId(), c.id);
        EXPECT_EQ(m.senderUserInfo()->storedName(), c.name);
        EXPECT_EQ(m.senderUserInfo()->portraitUri(), c.portrait);
    }
}

// Uses a private mapper, so the shared registry is not touched.
TEST(Mapper, FirstRegistrationWinsAndUnknownNamesGiveNoContent) {
    QXMessageMapper mapper(nullptr);
    EXPECT_TRUE(mapper.registerMessageType(QXContentClass::of<QXTextMessage>(), "QX:TxtMsg"));
    // The second class is refused because the identifier is taken, which also leaves it with no
    // identifier of its own.
    EXPECT_FALSE(mapper.registerMessageType(QXContentClass::of<QXCommandMessage>(), "QX:TxtMsg"));
    EXPECT_EQ(mapper.messageClassWithTypeIdenfifier("QX:TxtMsg")->className, "QXTextMessage");
    EXPECT_EQ(mapper.messageTypeIdentifierForClass(QXContentClass::of<QXTextMessage>()), "QX:TxtMsg");
    EXPECT_FALSE(mapper.messageTypeIdentifierForClass(QXContentClass::of<QXCommandMessage>()));

    EXPECT_EQ(mapper.messageContentWithTypeIdentifier("QX:Nope", bytes(R"({"content":"x"})")), nullptr);
    auto decoded = mapper.messageContentWithTypeIdentifier("QX:TxtMsg", bytes(R"({"content":"hi"})"));
    ASSERT_TRUE(std::dynamic_pointer_cast<QXTextMessage>(decoded));
    EXPECT_EQ(std::static_pointer_cast<QXTextMessage>(decoded)->content(), "hi");

    // No data: still a new content, decoded from nothing.
    auto empty = mapper.messageContentWithTypeIdentifier("QX:TxtMsg", std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(std::static_pointer_cast<QXTextMessage>(empty)->content());
    // The static factory path with a null class returns null even when valid data is given.
    EXPECT_EQ(QXMessageMapper::messageContentWithClass(nullptr, bytes("{}")), nullptr);
}

TEST(Dictionary, ReadingRules) {
    const Json j = Json::parse(R"({"s":"text","o":{"k":[1,2]},"n":12,"f":1.5,"b":true,"a":[1],"z":null,"d":"12"})");
    const auto d = QXDictionary::initWithDictionary(&j);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->stringObjectForKey("s"), "text");
    // An object value is returned as compact JSON text, while numbers, bools, arrays, null and
    // missing keys give no string.
    EXPECT_EQ(d->stringObjectForKey("o"), R"({"k":[1,2]})");
    for (const char* key : {"n", "f", "b", "a", "z", "missing"}) EXPECT_FALSE(d->stringObjectForKey(key)) << key;
    EXPECT_TRUE(d->numberObjectForKey("n"));
    // A bool counts as a number, but the numeric-looking string "12" does not.
    EXPECT_TRUE(d->numberObjectForKey("b"));
    EXPECT_FALSE(d->numberObjectForKey("d"));
    // An explicit null is present as an object, unlike a missing key.
    EXPECT_TRUE(d->objectForKey("z"));
    EXPECT_FALSE(d->objectForKey("missing"));
    const Json array = Json::array();
    // Only JSON objects, not arrays or null pointers, make a dictionary.
    EXPECT_FALSE(QXDictionary::initWithDictionary(&array));
    EXPECT_FALSE(QXDictionary::initWithDictionary(nullptr));
}

// Fractions truncate toward zero (-7.9 gives -7) and bools give 1 or 0. Strings are read after
// leading spaces up to the first non-digit. An overlong digit string saturates at the maximum for
// each width. Plain numbers wider than 32 bits keep only their low 32 bits as int32, so 4294967295
// becomes -1.
TEST(Json, IntegerReadingRule) {
    struct Case {
        const char* value;
        std::int64_t as64;
        std::int32_t as32;
    } cases[] = {
        {"42", 42, 42},
        {"-7.9", -7, -7},
        {"true", 1, 1},
        {"false", 0, 0},
        {R"("  -123abc")", -123, -123},
        {R"("+5")", 5, 5},
        {R"("abc")", 0, 0},
        {R"("")", 0, 0},
        {"null", 0, 0},
        {"[1]", 0, 0},
        {"1394000000123", 1394000000123, static_cast<std::int32_t>(1394000000123 & 0xffffffff)},
        {R"("99999999999999999999")", INT64_MAX, INT32_MAX},
        {"4294967295", 4294967295, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Json v = Json::parse(c.value);
        EXPECT_EQ(int64Value(&v), c.as64);
        EXPECT_EQ(int32Value(&v), c.as32);
    }
    // A null pointer reads as zero.
    EXPECT_EQ(int64Value(nullptr), 0);
}

// Nesting 10000 levels deep is refused by parseJson while 100 levels parse.
TEST(Json, DeepNestingIsNotJson) {
    const QByteArray deep = QByteArray(10000, '[') + QByteArray(10000, ']');
    EXPECT_FALSE(parseJson(deep));
    EXPECT_TRUE(parseJson(QByteArray(100, '[') + QByteArray(100, ']')));
    QXInformationNotificationMessage m;
    // The content still keeps the refused bytes as its raw data.
    m.decodeWithData(deep);  // kept as raw bytes, no crash
    EXPECT_EQ(m.rawJSONData(), deep);
}

// ---- users and groups -------------------------------------------------------------

TEST(UserInfo, NameFallbackAndArchive) {
    // With no name, name() falls back to "user<" + id + ">".
    QXUserInfo noName(QString("u1"), std::nullopt, QString("http://p/1.png"));
    EXPECT_EQ(noName.name(), "user<u1>");
    EXPECT_TRUE(sameJson(writeJson(noName.senderJson()), R"({"name":"user<u1>","icon":"http://p/1.png","id":"u1"})"));
    auto restored = roundTrip(noName);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->storedName(), "user<u1>");  // the fallback is what is archived
    EXPECT_EQ(restored->portraitUri(), "http://p/1.png");

    // An empty name is kept as is rather than falling back, and an absent portrait leaves "icon"
    // out of senderJson.
    QXUserInfo emptyName(QString("u2"), QString(""), std::nullopt);
    EXPECT_EQ(emptyName.name(), "");
    EXPECT_TRUE(sameJson(writeJson(emptyName.senderJson()), R"({"name":"","id":"u2"})"));
    // No id gives the fallback with nothing inside the brackets.
    EXPECT_EQ(QXUserInfo().name(), "user<>");
}

// Only the name is written, even though the id and portrait are set.
TEST(UserInfo, DetailJsonHasOnlyTheName) {
    QXDetailUserInfo anna(QString("u9"), QString("Anna"), QString("http://p"));
    EXPECT_EQ(anna.jsonString(), R"({"name":"Anna"})");
}

TEST(Group, ArchiveRoundTripAndMissingKeys) {
    QXGroup g(QString("g1"), QString("小一班"), QString("http://g"));
    auto restored = roundTrip(g);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->groupId(), "g1");
    EXPECT_EQ(restored->groupName(), "小一班");
    EXPECT_EQ(restored->portraitUri(), "http://g");
    // Absent optional fields stay absent after archiving.
    auto partial = roundTrip(QXGroup(QString("g2"), std::nullopt, std::nullopt));
    EXPECT_FALSE(partial->groupName());
    EXPECT_FALSE(partial->portraitUri());
}

// ---- messages ----------------------------------------------------------------------

TEST_F(SharedMapperFixture, NewMessageTakesObjectNameAndTime) {
    // The fixed clock makes the constructor's sentTime exact.
    setModelClock([] { return std::int64_t(1394000000123); });
    QXMessage m(ConversationType_GROUP, QString("g1"), MessageDirection_SEND, 5,
                QXTextMessage::messageWithContent(QString("hi")));
    EXPECT_EQ(m.objectName, "QX:TxtMsg");
    EXPECT_EQ(m.sentTime, 1394000000123);
    // The command type is not registered in the fixture, so no object name can be found for it.
    QXMessage unregistered(ConversationType_GROUP, QString("g1"), MessageDirection_SEND, 5,
                           QXCommandMessage::messageWithName(QString("n"), std::nullopt));
    EXPECT_FALSE(unregistered.objectName);
}

TEST_F(SharedMapperFixture, MessageCopyAndArchiveDropOnlyTheUId) {
    QXMessage m;
    m.conversationType = ConversationType_PRIVATE;
    m.targetId = QString("t");
    // A value above 32 bits checks that the message id survives the 64-bit archive and copy.
    m.messageId = (std::int64_t(1) << 40) + 3;
    m.messageDirection = MessageDirection_RECEIVE;
    m.senderUserId = QString("s");
    m.receivedStatus = 1;
    m.sentStatus = 30;
    m.receivedTime = 1394000000999;
    m.sentTime = 1394000000123;
    m.objectName = QString("QX:TxtMsg");
    m.content = QXTextMessage::messageWithContent(QString("hello"));
    // An empty extra string must come back present and empty, not absent.
    m.extra = QString("");
    m.messageUId = QString("UID-1");

    // Copy and archive round trip both keep every field and the text content; both drop
    // messageUId.
    for (const auto& other : {m.copy(), roundTrip(m)}) {
        ASSERT_TRUE(other);
        EXPECT_EQ(other->conversationType, m.conversationType);
        EXPECT_EQ(other->targetId, m.targetId);
        EXPECT_EQ(other->messageId, m.messageId);
        EXPECT_EQ(other->messageDirection, m.messageDirection);
        EXPECT_EQ(other->senderUserId, m.senderUserId);
        EXPECT_EQ(other->receivedStatus, m.receivedStatus);
        EXPECT_EQ(other->sentStatus, m.sentStatus);
        EXPECT_EQ(other->receivedTime, m.receivedTime);
        EXPECT_EQ(other->sentTime, m.sentTime);
        EXPECT_EQ(other->objectName, m.objectName);
        EXPECT_EQ(other->extra, m.extra);
        EXPECT_FALSE(other->messageUId);
        auto text = std::dynamic_pointer_cast<QXTextMessage>(other->content);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->content(), "hello");
    }
    EXPECT_EQ(m.copy()->content, m.content);  // shared, not copied
}

TEST_F(SharedMapperFixture, MessageFromStoreColumns) {
    // send_status is given as the string "30" and is still read as 30 by the integer rule; a true
    // message_direction becomes 2.
    auto m = QXMessage::messageWithJSON(Json::parse(R"({"conversation_category":3,"target_id":"g1","id":1099511627776,
        "message_direction":true,"sender_user_id":"u1","read_status":1,"send_status":"30","receive_time":1394000000999,
        "send_time":1394000000123,"object_name":"QX:TxtMsg","extra":"x","content":"{\"content\":\"hi\"}"})"));
    EXPECT_EQ(m->conversationType, 3u);
    EXPECT_EQ(m->targetId, "g1");
    EXPECT_EQ(m->messageId, 1099511627776);
    EXPECT_EQ(m->messageDirection, 2u);
    EXPECT_EQ(m->senderUserId, "u1");
    EXPECT_EQ(m->receivedStatus, 1u);
    EXPECT_EQ(m->sentStatus, 30u);
    EXPECT_EQ(m->receivedTime, 1394000000999);
    EXPECT_EQ(m->sentTime, 1394000000123);
    EXPECT_EQ(m->extra, "x");
    ASSERT_TRUE(std::dynamic_pointer_cast<QXTextMessage>(m->content));
    EXPECT_EQ(std::static_pointer_cast<QXTextMessage>(m->content)->content(), "hi");

    // A false direction and a missing one both map to 1.
    EXPECT_EQ(QXMessage::messageWithJSON(Json::parse(R"({"message_direction":false})"))->messageDirection, 1u);
    auto bare = QXMessage::messageWithJSON(Json::parse(R"({"object_name":"QX:TxtMsg"})"));
    EXPECT_EQ(bare->messageDirection, 1u);
    ASSERT_TRUE(bare->content);  // decoded from nothing
    // An unregistered object name gives no content, even with a content column present.
    EXPECT_FALSE(QXMessage::messageWithJSON(Json::parse(R"({"object_name":"QX:Other","content":"{}"})"))->content);
}

// ---- conversations ------------------------------------------------------------------

TEST_F(SharedMapperFixture, ConversationFromPropertiesAndArchive) {
    const Json props = Json::parse(R"({"conversation_category":1,"target_id":"u2","conversation_title":"Anna",
        "unread_count":4,"is_top":1,"read_status":0,"send_status":30,"receive_time":5,"send_time":6,
        "draft_message":"dr","object_name":"QX:TxtMsg","sender_user_id":"u2","last_message_id":-1,
        "content":"{\"content\":\"last\"}"})");
    // is_top given as 1 is read as true, and jsonDict keeps the full input.
    auto c = QXConversation::conversationWithProperties(props);
    EXPECT_EQ(c->targetId, "u2");
    EXPECT_EQ(c->unreadMessageCount, 4);
    EXPECT_TRUE(c->isTop);
    EXPECT_EQ(c->lastestMessageId, -1);
    EXPECT_EQ(c->jsonDict, props);
    ASSERT_TRUE(std::dynamic_pointer_cast<QXTextMessage>(c->lastestMessage));
    // These two fields are set by hand: senderUserName to check that it is archived,
    // lastestMessageUId to check that it is not.
    c->senderUserName = QString("Anna B");
    c->lastestMessageUId = QString("UID");

    auto r = roundTrip(*c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->conversationType, 1u);
    EXPECT_EQ(r->conversationTitle, "Anna");
    EXPECT_EQ(r->unreadMessageCount, 4);
    EXPECT_TRUE(r->isTop);
    EXPECT_EQ(r->sentStatus, 30u);
    EXPECT_EQ(r->receivedTime, 5);
    EXPECT_EQ(r->sentTime, 6);
    EXPECT_EQ(r->draft, "dr");
    EXPECT_EQ(r->senderUserId, "u2");
    EXPECT_EQ(r->senderUserName, "Anna B");
    EXPECT_EQ(r->lastestMessageId, -1);
    EXPECT_EQ(r->jsonDict, props);
    EXPECT_FALSE(r->lastestMessageUId);
    ASSERT_TRUE(std::dynamic_pointer_cast<QXTextMessage>(r->lastestMessage));
    EXPECT_EQ(std::static_pointer_cast<QXTextMessage>(r->lastestMessage)->content(), "last");

    // Without object_name, the content column is ignored.
    auto noName = QXConversation::conversationWithProperties(Json::parse(R"({"content":"{\"content\":\"x\"}"})"));
    EXPECT_FALSE(noName->lastestMessage);
    auto unregistered = QXConversation::conversationWithProperties(Json::parse(R"({"object_name":"QX:Other"})"));
    EXPECT_FALSE(unregistered->lastestMessage);
}

TEST(Conversation, DescriptionStopsAtTheFirstAbsentValue) {
    QXConversation c;
    // With no title, nothing is written at all.
    EXPECT_EQ(c.description(), "{}");
    c.conversationTitle = QString("T");
    EXPECT_TRUE(sameJson(c.description().toUtf8(), R"({"conversationTitle":"T"})"));
    c.targetId = QString("t1");
    c.unreadMessageCount = 2;
    c.receivedTime = 3;
    c.sentTime = 4;
    c.lastestMessageId = 5;
    // A targetId unlocks the numbers, but objectName is still absent, so senderUserId is not
    // written.
    EXPECT_TRUE(sameJson(c.description().toUtf8(), R"({"conversationTitle":"T","targetId":"t1","unreadMessageCount":2,
        "receivedTime":3,"sentTime":4,"lastestMessageId":5})"));
    c.objectName = QString("QX:TxtMsg");
    c.senderUserId = QString("u");
    // Compared as exact text, which pins down the field order.
    EXPECT_EQ(c.description(), R"({"conversationTitle":"T","targetId":"t1","unreadMessageCount":2,"receivedTime":3,)"
                               R"("sentTime":4,"lastestMessageId":5,"objectName":"QX:TxtMsg","senderUserId":"u"})");
}

// ---- user data ------------------------------------------------------------------------

TEST(UserData, EncodesOnlyWhatIsSet) {
    QXUserData empty;
    // An empty user data encodes as an empty object.
    EXPECT_EQ(empty.encode(), "{}");

    QXUserData d;
    d.contactInfo = std::make_shared<QXContactInfo>();
    d.personalInfo = std::make_shared<QXPersonalInfo>();
    d.personalInfo->realName = QString("王小明");
    d.personalInfo->age = QString("5");
    d.clientInfo = std::make_shared<QXClientInfo>();
    // A present but empty part, or an empty string, is still encoded; only unset values are left
    // out.
    d.clientInfo->mobilePhoneManufacturers = QString("");
    d.appVersion = QString("1.0");
    EXPECT_TRUE(sameJson(d.encode().toUtf8(), R"({"contactInfo":{},"personalInfo":{"realName":"王小明","age":"5"},
        "clientInfo":{"mobilePhoneManufacturers":""},"appVersion":"1.0"})"));
}

TEST(UserData, DecodeKeepsPartPresenceAndIgnoresStrangers) {
    auto d = QXUserData::decodeWithJsonString(QString(R"({"contactInfo":{},"accountInfo":{"userName":"a",
        "nickName":3,"unknown":"x"},"appVersion":"2","extra":"e","other":1})"));
    ASSERT_TRUE(d->contactInfo);
    EXPECT_FALSE(d->contactInfo->tel);
    EXPECT_FALSE(d->personalInfo);
    EXPECT_FALSE(d->clientInfo);
    ASSERT_TRUE(d->accountInfo);
    EXPECT_EQ(d->accountInfo->userName, "a");
    // A non-string nickName is dropped, and unknown keys inside a part or at the top level are
    // ignored.
    EXPECT_FALSE(d->accountInfo->nickName);
    EXPECT_EQ(d->appVersion, "2");
    EXPECT_EQ(d->extra, "e");
    // Re-encoding shows that only recognised, well-typed values were kept.
    EXPECT_TRUE(sameJson(d->encode().toUtf8(), R"({"contactInfo":{},"accountInfo":{"userName":"a"},"appVersion":"2","extra":"e"})"));

    // Absent text, non-JSON text, a JSON array and an empty string all decode to a user data
    // object with every part unset.
    for (const OptString& text : {OptString(), OptString("plain words"), OptString("[1,2]"), OptString("")}) {
        auto e = QXUserData::decodeWithJsonString(text);
        ASSERT_TRUE(e);
        EXPECT_FALSE(e->personalInfo || e->accountInfo || e->contactInfo || e->clientInfo || e->appVersion || e->extra);
    }
}
