// Bodies of the text, command, notice, read-receipt and recall contents:
// what each factory encodes to, what each body decodes to, and which bodies
// are kept as raw bytes.
#include "json_test_support.h"
#include "qx/message.h"
#include "qx/text_contents.h"

#include <pavo/foundation/KeyedArchive.h>

using namespace qx;
using qx::test::bytes;
using qx::test::sameJson;

namespace {

// Sender with id "u1", no name and an icon URL; kSender shows that a missing name is written as
// "user<" + id + ">".
std::shared_ptr<QXUserInfo> sender() {
    return std::make_shared<QXUserInfo>(QString("u1"), std::nullopt, QString("http://p/1.png"));
}
const char* kSender = R"({"name":"user<u1>","icon":"http://p/1.png","id":"u1"})";

// Appends the sender key to an expected body: "{}" becomes {"user":...}, and {"a":1} loses its
// closing brace and becomes {"a":1,"user":...}.
std::string withUser(const std::string& body) {
    const std::string user = std::string(R"("user":)") + kSender;
    return body == "{}" ? "{" + user + "}" : body.substr(0, body.size() - 1) + "," + user + "}";
}

// One encode expectation; writesUser is false for types whose encode never adds the sender even
// when one is set.
struct EncodeCase {
    const char* name;
    std::function<ContentPtr()> make;
    const char* json;
    bool writesUser;
};

// Decodes a body into a default-constructed object, so every field starts from its default value.
template <class T>
std::shared_ptr<T> decoded(const char* body) {
    auto c = std::make_shared<T>();
    c->decodeWithData(bytes(body));
    return c;
}

}  // namespace

// Checks each class's object name and persistent flag, and that the factory registered for the
// class creates an object reporting the same class.
TEST(TextContents, ClassLevelAnswers) {
    struct Case {
        QXContentClass cls;
        const char* name;
        unsigned flag;
    } cases[] = {
        {QXContentClass::of<QXTextMessage>(), "QX:TxtMsg", 3},
        {QXContentClass::of<QXInformationNotificationMessage>(), "QX:InfoNtf", 1},
        {QXContentClass::of<QXCommandMessage>(), "QX:CmdMsg", 0},
        {QXContentClass::of<QXCommandNotificationMessage>(), "QX:CmdNtf", 1},
        {QXContentClass::of<QXContactNotificationMessage>(), "QX:ContactNtf", 1},
        {QXContentClass::of<QXProfileNotificationMessage>(), "QX:ProfileNtf", 1},
        {QXContentClass::of<QXGroupNotificationMessage>(), "QX:GrpNtf", 1},
        {QXContentClass::of<QXDiscussionNotificationMessage>(), "QX:DizNtf", 1},
        {QXContentClass::of<QXReadReceiptMessage>(), "QX:ReadNtf", 0},
        {QXContentClass::of<QXRecallMessage>(), "QX:QX", 0},
        {QXContentClass::of<QXHandShakeMessage>(), "QX:HsMsg", 0},
        {QXContentClass::of<QXSuspendMessage>(), "QX:SpMsg", 0},
    };
    // The flag is compared by value, so any change to a class's persistence bits fails here.
    for (const auto& c : cases) {
        EXPECT_EQ(c.cls.objectName, c.name);
        EXPECT_EQ(c.cls.persistentFlag, c.flag) << c.name;
        EXPECT_EQ(c.cls.factory()->contentClass().objectName, c.name);
    }
}

// Each case is encoded twice, once bare and once after a sender is set, and the second result must
// gain a "user" key only when writesUser is true.
TEST(TextContents, EncodeGoldens) {
    const EncodeCase cases[] = {
        {"QX:TxtMsg", [] { return QXTextMessage::messageWithContent(QString("你好 /x")); }, R"({"content":"你好 /x"})", true},
        {"QX:TxtMsg absent", [] { return QXTextMessage::messageWithContent(std::nullopt); }, R"({"content":""})", true},
        {"QX:TxtMsg extra",
         [] {
             // An empty but present content still writes "content":"", and extra is added beside
             // it.
             auto m = QXTextMessage::messageWithContent(QString(""));
             m->setExtra(QString("e"));
             return m;
         },
         R"({"content":"","extra":"e"})", true},
        {"QX:InfoNtf", [] { return QXInformationNotificationMessage::notificationWithMessage(QString("m"), std::nullopt); },
         R"({"message":"m"})", true},
        {"QX:InfoNtf empty", [] { return QXInformationNotificationMessage::notificationWithMessage({}, {}); }, "{}", true},
        {"QX:CmdMsg", [] { return QXCommandMessage::messageWithName(QString("n"), QString(R"({"a":1})")); },
         R"({"name":"n","data":"{\"a\":1}"})", true},
        {"QX:CmdNtf", [] { return QXCommandNotificationMessage::notificationWithName(std::nullopt, QString("d")); },
         R"({"data":"d"})", true},
        {"QX:ContactNtf",
         [] {
             return QXContactNotificationMessage::notificationWithOperation(QString("Request"), QString("s"), QString("t"),
                                                                            QString("m"), std::nullopt);
         },
         R"({"operation":"Request","sourceUserId":"s","targetUserId":"t","message":"m"})", true},
        {"QX:ProfileNtf",
         [] { return QXProfileNotificationMessage::notificationWithOperation(QString("Update"), QString("d"), QString("x")); },
         R"({"operation":"Update","data":"d","extra":"x"})", false},
        {"QX:GrpNtf",
         [] {
             return QXGroupNotificationMessage::notificationWithOperation(QString("Add"), QString("op"), std::nullopt,
                                                                          QString("m"), QString("x"));
         },
         R"({"operation":"Add","operatorUserId":"op","message":"m","extra":"x"})", true},
        {"QX:DizNtf zero", [] { return QXDiscussionNotificationMessage::notificationWithType(0, {}, {}); },
         R"({"type":0,"operator":"","extension":""})", true},
        {"QX:DizNtf",
         [] { return QXDiscussionNotificationMessage::notificationWithType(3, QString("op"), QString("New name")); },
         R"({"type":3,"operator":"op","extension":"New name"})", true},
        {"QX:ReadNtf zero", [] { return QXReadReceiptMessage::notificationWithLastMessageSendTime(0); }, R"({"type":1})",
         true},
        {"QX:ReadNtf",
         [] {
             // The time is above 32 bits, so it checks that lastMessageSendTime is written at full
             // 64-bit width.
             auto m = QXReadReceiptMessage::notificationWithLastMessageSendTime(1394000000123);
             m->setMessageUId(QString("UID"));
             return m;
         },
         R"({"lastMessageSendTime":1394000000123,"type":1,"messageUId":"UID"})", true},
        {"QX:ReadNtf type as int32",
         [] {
             auto m = QXReadReceiptMessage::notificationWithLastMessageSendTime(0);
             // An all-ones 64-bit type must come out as -1 after the 32-bit narrowing in encode.
             m->setType(0xFFFFFFFFFFFFFFFFull);
             return m;
         },
         R"({"type":-1})", true},
        {"QX:QX", [] { return QXRecallMessage::messageWithName(1394000000123); }, R"({"serverSentTime":1394000000123})",
         false},
        {"QX:QX zero", [] { return QXRecallMessage::messageWithName(0); }, "{}", false},
    };
    // Cases are encoded in a fixed order, with SCOPED_TRACE naming the failing case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = c.make();
        EXPECT_TRUE(sameJson(content->encode(), c.json));
        content->setSenderUserInfo(sender());
        EXPECT_TRUE(sameJson(content->encode(), c.writesUser ? withUser(c.json).c_str() : c.json));
    }
    // These two types produce no body at all, not even "{}".
    EXPECT_FALSE(QXHandShakeMessage().encode());
    EXPECT_FALSE(QXSuspendMessage().encode());
}

// Fields are preset to "before" so each case shows that decode overwrites them. A JSON object
// becomes its text, while a number, array, boolean, null or missing key gives absent, and the
// exact input bytes are kept as raw JSON.
TEST(TextContents, TextFieldDecodeRule) {
    struct Case {
        const char* body;
        OptString content, extra;
    } cases[] = {
        {R"({"content":"hi","extra":"x"})", "hi", "x"},
        {R"({"content":"","extra":7})", "", std::nullopt},
        {R"({"content":{"k":"v"},"extra":null})", R"({"k":"v"})", std::nullopt},
        {R"({"content":[1],"extra":true})", std::nullopt, std::nullopt},
        {R"({"other":1})", std::nullopt, std::nullopt},
    };
    // A fresh message per case prevents state from leaking between bodies.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto m = QXTextMessage::messageWithContent(QString("before"));
        m->setExtra(QString("before"));
        m->decodeWithData(bytes(c.body));
        EXPECT_EQ(m->content(), c.content);
        EXPECT_EQ(m->extra(), c.extra);
        EXPECT_EQ(m->rawJSONData(), bytes(c.body));
    }
}

// One body with every key is decoded by each type, so each type must read only its own keys;
// object and array values arrive as serialized strings.
TEST(TextContents, EveryTextTypeReadsItsKeys) {
    const char* body = R"({"message":"m","extra":{"a":1},"name":"n","data":{"b":[1]},"operation":"o",
        "sourceUserId":"s","targetUserId":"t","operatorUserId":"op","user":{"id":"u9","name":"N"}})";
    auto info = decoded<QXInformationNotificationMessage>(body);
    EXPECT_EQ(info->message(), "m");
    EXPECT_EQ(info->extra(), R"({"a":1})");
    auto cmd = decoded<QXCommandMessage>(body);
    EXPECT_EQ(cmd->name(), "n");
    EXPECT_EQ(cmd->data(), R"({"b":[1]})");
    auto cmdNtf = decoded<QXCommandNotificationMessage>(body);
    EXPECT_EQ(cmdNtf->data(), R"({"b":[1]})");
    auto contact = decoded<QXContactNotificationMessage>(body);
    EXPECT_EQ(contact->operation(), "o");
    EXPECT_EQ(contact->sourceUserId(), "s");
    EXPECT_EQ(contact->targetUserId(), "t");
    EXPECT_EQ(contact->message(), "m");
    auto profile = decoded<QXProfileNotificationMessage>(body);
    EXPECT_EQ(profile->operation(), "o");
    // The profile notice reads "user" on decode even though its encode never writes it.
    ASSERT_TRUE(profile->senderUserInfo());  // read though never written
    EXPECT_EQ(profile->senderUserInfo()->userId(), "u9");
    auto group = decoded<QXGroupNotificationMessage>(body);
    EXPECT_EQ(group->operatorUserId(), "op");
    EXPECT_EQ(group->data(), R"({"b":[1]})");
    EXPECT_EQ(group->senderUserInfo()->name(), "N");
}

// The cases cover an integer, a fraction truncated toward zero, a numeric string that is rejected
// as 0, and a boolean rejected as 0; a missing text key gives absent, and "" stays "".
TEST(TextContents, DiscussionNoticeDecode) {
    struct Case {
        const char* body;
        std::int64_t type;
        OptString op, ext;
    } cases[] = {
        {R"({"type":4,"operator":"o","extension":"u2\nu3"})", 4, "o", "u2\nu3"},
        {R"({"type":3.9,"operator":"o"})", 3, "o", std::nullopt},
        {R"({"type":"3","extension":""})", 0, std::nullopt, ""},
        {R"({"type":true})", 0, std::nullopt, std::nullopt},
    };
    // Each body decodes into a fresh object, so absent keys show the decoder's own result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto m = decoded<QXDiscussionNotificationMessage>(c.body);
        EXPECT_EQ(m->type(), c.type);
        EXPECT_EQ(m->operatorId(), c.op);
        EXPECT_EQ(m->extension(), c.ext);
    }
    // A decoded notice without "operator" still writes all three keys.
    EXPECT_TRUE(sameJson(decoded<QXDiscussionNotificationMessage>(R"({"type":2})")->encode(),
                         R"({"type":2,"operator":"","extension":""})"));
}

// The cases cover the coercions: a numeric string is parsed, 12.7 gives 12, true gives 1,
// 4294967297 keeps its low 32 bits as 1, " -5x" gives -5 and an empty body gives zeros. A
// non-string UId gives absent.
TEST(TextContents, ReadReceiptAndRecallNumbers) {
    struct Case {
        const char* body;
        std::int64_t time;
        std::uint64_t type;
        OptString uid;
    } cases[] = {
        {R"({"lastMessageSendTime":"1394000000123","type":"1","messageUId":"A"})", 1394000000123, 1, "A"},
        {R"({"lastMessageSendTime":12.7,"type":-1})", 12, 0xFFFFFFFFFFFFFFFFull, std::nullopt},
        {R"({"lastMessageSendTime":true,"type":4294967297,"messageUId":5})", 1, 1, std::nullopt},
        {R"({"lastMessageSendTime":" -5x"})", -5, 0, std::nullopt},
        {R"({})", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto m = decoded<QXReadReceiptMessage>(c.body);
        EXPECT_EQ(m->lastMessageSendTime(), c.time);
        EXPECT_EQ(m->type(), c.type);
        EXPECT_EQ(m->messageUId(), c.uid);
    }
    // The time as a string "77" is parsed, while the "user" object is ignored by the recall
    // decoder.
    auto recall = decoded<QXRecallMessage>(R"({"serverSentTime":"77","user":{"id":"u"}})");
    EXPECT_EQ(recall->serverSentTime(), 77);
    EXPECT_FALSE(recall->senderUserInfo());  // no sender for a recall
}

// An array body leaves a text message's content and raw data untouched, while every other listed
// type stores the array bytes as raw JSON. Absent data then changes nothing, and a handshake keeps
// no raw data even for a valid object.
TEST(TextContents, BadBodiesKeptOnlyWhereTheTypeSaysSo) {
    const QByteArray array("[1,2]");
    auto text = QXTextMessage::messageWithContent(QString("kept"));
    text->decodeWithData(array);
    EXPECT_EQ(text->content(), "kept");
    EXPECT_FALSE(text->rawJSONData());

    std::vector<ContentPtr> keepers{std::make_shared<QXInformationNotificationMessage>(),
                                    std::make_shared<QXCommandMessage>(),
                                    std::make_shared<QXCommandNotificationMessage>(),
                                    std::make_shared<QXContactNotificationMessage>(),
                                    std::make_shared<QXProfileNotificationMessage>(),
                                    std::make_shared<QXGroupNotificationMessage>(),
                                    std::make_shared<QXDiscussionNotificationMessage>(),
                                    std::make_shared<QXReadReceiptMessage>(),
                                    std::make_shared<QXRecallMessage>()};
    // Every keeper starts default-constructed, so rawJSONData can only come from this decode.
    for (const auto& c : keepers) {
        c->decodeWithData(array);
        EXPECT_EQ(c->rawJSONData(), array) << c->contentClass().objectName.toStdString();
        // Absent data returns before any field or raw data is touched, so the previous raw bytes
        // remain.
        c->decodeWithData(std::nullopt);  // absent data changes nothing
        EXPECT_EQ(c->rawJSONData(), array);
    }
    QXHandShakeMessage hs;
    hs.decodeWithData(bytes(R"({"a":1})"));
    EXPECT_FALSE(hs.rawJSONData());
}

// All five fields start set, and a body holding only "message" must clear the other four rather
// than keep them.
TEST(TextContents, DecodeClearsFieldsMissingFromTheBody) {
    auto m = QXGroupNotificationMessage::notificationWithOperation(QString("o"), QString("op"), QString("d"),
                                                                   QString("m"), QString("x"));
    m->decodeWithData(bytes(R"({"message":"only"})"));
    EXPECT_FALSE(m->operation());
    EXPECT_FALSE(m->operatorUserId());
    EXPECT_FALSE(m->data());
    EXPECT_EQ(m->message(), "only");
    EXPECT_FALSE(m->extra());
}

// Each content is archived and restored, and it must come back as the same dynamic type with an
// identical encoding; the handshake case compares two empty encodings.
TEST(TextContents, EveryTypeSurvivesAnArchiveRoundTrip) {
    std::vector<ContentPtr> contents{
        QXTextMessage::messageWithContent(QString("t")),
        QXInformationNotificationMessage::notificationWithMessage(QString("m"), QString("x")),
        QXCommandMessage::messageWithName(QString("n"), QString("d")),
        QXCommandNotificationMessage::notificationWithName(QString("n"), QString("d")),
        QXContactNotificationMessage::notificationWithOperation(QString("o"), QString("s"), QString("t"), QString("m"),
                                                                QString("")),
        QXProfileNotificationMessage::notificationWithOperation(QString("o"), QString("d"), QString("x")),
        QXGroupNotificationMessage::notificationWithOperation(QString("o"), QString("p"), QString("d"), QString("m"),
                                                              QString("x")),
        QXDiscussionNotificationMessage::notificationWithType(4, QString("o"), QString("u1")),
        QXReadReceiptMessage::notificationWithLastMessageSendTime(1394000000123),
        QXRecallMessage::messageWithName(99),
        std::make_shared<QXHandShakeMessage>(),
    };
    for (const auto& c : contents) {
        SCOPED_TRACE(c->contentClass().objectName.toStdString());
        auto back = qx::test::roundTrip(*c);
        ASSERT_TRUE(back);
        // Dereferencing before typeid compares dynamic types rather than the ContentPtr type.
        EXPECT_EQ(typeid(*back), typeid(*c));
        // Comparing encode outputs covers every field that reaches the body without knowing each
        // type's getters.
        EXPECT_EQ(back->encode(), c->encode());
    }
}
