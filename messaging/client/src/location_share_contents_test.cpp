// Bodies of the location-sharing contents: what each encodes to and what
// each body decodes to (the "user" member read by its own rule).
#include "json_test_support.h"
#include "qx/location_share_contents.h"

#include <pavo/foundation/KeyedArchive.h>

using namespace qx;
using qx::test::bytes;
using qx::test::sameJson;

namespace {

// The sender has id "u1", no stored name and a portrait. The encoding expectations show it written
// as name "user<u1>", with the portrait under "icon".
std::shared_ptr<QXUserInfo> sender() {
    return std::make_shared<QXUserInfo>(QString("u1"), std::nullopt, QString("http://p/1.png"));
}

QXLocation at(double lat, double lon) {
    QXLocation l;
    l.latitude = lat;
    l.longitude = lon;
    return l;
}

}  // namespace

// Checks each content class's object name, persistent flag and digest; the digest is read from an
// instance made by the class factory.
TEST(LocationShareContents, ClassLevelAnswers) {
    struct Case {
        QXContentClass cls;
        const char* name;
        unsigned flag;
        OptString digest;
    } cases[] = {
        {QXContentClass::of<QXRealTimeLocationStartMessage>(), "QX:RLStart", 3, QString("开始位置共享")},
        {QXContentClass::of<QXRealTimeLocationJoinMessage>(), "QX:RLJoin", 16, std::nullopt},
        {QXContentClass::of<QXRealTimeLocationQuitMessage>(), "QX:RLQuit", 0, QString("退出位置共享")},
        {QXContentClass::of<QXRealTimeLocationStatusMessage>(), "QX:RL", 16, std::nullopt},
        {QXContentClass::of<QXRealTimeLocationEndMessage>(), "QX:RLEnd", 3, QString("开始位置共享")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cls.objectName, c.name);
        EXPECT_EQ(c.cls.persistentFlag, c.flag);
        EXPECT_EQ(c.cls.factory()->conversationDigest(), c.digest);
    }
}

// sameJson compares number types too, so expected zeros must be written as 0.0. The status body
// holds doubles, and an integer 0 would not match.
TEST(LocationShareContents, Encoding) {
    struct Case {
        const char* name;
        std::function<ContentPtr()> make;
        const char* json;
    } cases[] = {
        {"empty start", [] { return QXRealTimeLocationStartMessage::messageWithExtra(std::nullopt); }, "{}"},
        {"join with extra", [] { return QXRealTimeLocationJoinMessage::messageWithExtra(QString("x")); },
         R"({"extra":"x"})"},
        {"quit with empty extra", [] { return QXRealTimeLocationQuitMessage::messageWithExtra(QString()); },
         R"({"extra":""})"},
        {"end with sender",
         [] {
             // The sender is set after construction; encode then writes it as the "user" object.
             auto c = QXRealTimeLocationEndMessage::messageWithExtra(std::nullopt);
             c->setSenderUserInfo(sender());
             return c;
         },
         R"({"user":{"name":"user<u1>","icon":"http://p/1.png","id":"u1"}})"},
        {"position", [] { return QXRealTimeLocationStatusMessage::messageWithLocation(at(31.25, 121.5)); },
         R"({"latitude":31.25,"longitude":121.5})"},
        {"no position writes zeros", [] { return QXRealTimeLocationStatusMessage::messageWithLocation(std::nullopt); },
         R"({"latitude":0.0,"longitude":0.0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameJson(c.make()->encode(), c.json));
    }
}

// Decodes each body into a fresh start message and checks the extra and sender fields it leaves
// behind. Bodies that are not JSON objects leave every field as it was made.
TEST(LocationShareContents, DecodingReadsPortraitOnly) {
    struct Case {
        const char* name;
        const char* body;
        OptString extra;
        bool hasUser;
        OptString userId, name_, portrait;
    } cases[] = {
        {"own writing: icon is not read", R"({"user":{"name":"n","icon":"http://p/1.png","id":"u1"}})", std::nullopt,
         true, QString("u1"), QString("n"), std::nullopt},
        {"portrait is read", R"({"user":{"id":"u2","portrait":"http://p/2.png"}})", std::nullopt, true, QString("u2"),
         std::nullopt, QString("http://p/2.png")},
        {"user that is not an object", R"({"user":"u3","extra":"e"})", QString("e"), false, {}, {}, {}},
        {"extra as a number is ignored", R"({"extra":5})", std::nullopt, false, {}, {}, {}},
        {"not JSON", "{oops", std::nullopt, false, {}, {}, {}},
        {"an array", "[1,2]", std::nullopt, false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = std::make_shared<QXRealTimeLocationStartMessage>();
        content->decodeWithData(bytes(c.body));
        EXPECT_EQ(content->extra(), c.extra);
        // None of these bodies is expected to be kept as raw JSON data by the decode.
        EXPECT_EQ(content->rawJSONData(), std::nullopt);
        const auto user = content->senderUserInfo();
        // ASSERT stops the case when presence differs, so the field checks below run only on a
        // user that exists.
        ASSERT_EQ(bool(user), c.hasUser);
        if (!user) continue;
        EXPECT_EQ(user->userId(), c.userId);
        EXPECT_EQ(user->storedName(), c.name_);
        EXPECT_EQ(user->portraitUri(), c.portrait);
    }
    // A round trip loses the library's own portrait.
    auto start = QXRealTimeLocationStartMessage::messageWithExtra(std::nullopt);
    start->setSenderUserInfo(sender());
    // Encoding writes the portrait under "icon", but decoding reads only "portrait", so the
    // decoded user has no portrait.
    auto back = std::make_shared<QXRealTimeLocationStartMessage>();
    back->decodeWithData(start->encode());
    ASSERT_TRUE(back->senderUserInfo());
    EXPECT_EQ(back->senderUserInfo()->portraitUri(), std::nullopt);
}

// Coordinates that are missing or not numbers decode as 0. Bodies that are not objects leave the
// location absent, because a freshly made status message has none.
TEST(LocationShareContents, PositionDecoding) {
    struct Case {
        const char* body;
        std::optional<std::pair<double, double>> expected;
    } cases[] = {
        {R"({"latitude":31.5,"longitude":121.25})", std::pair(31.5, 121.25)},
        {R"({"latitude":31.5})", std::pair(31.5, 0.0)},
        {R"({"latitude":"31.5","longitude":true})", std::pair(0.0, 0.0)},
        {R"({})", std::pair(0.0, 0.0)},
        {"[]", std::nullopt},
        {"nope", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto content = std::make_shared<QXRealTimeLocationStatusMessage>();
        content->decodeWithData(bytes(c.body));
        // Presence is checked first, so the dereferences below run only when a location is
        // expected.
        ASSERT_EQ(content->location().has_value(), c.expected.has_value());
        if (!c.expected) continue;
        EXPECT_EQ(content->location()->latitude, c.expected->first);
        EXPECT_EQ(content->location()->longitude, c.expected->second);
    }
    // The description prints longitude before latitude, each with six decimals.
    EXPECT_EQ(at(31.5, 121.25).description(), "location info (121.250000, 31.500000)");
}

TEST(LocationShareContents, ArchiveRoundTrip) {
    // Registration runs before any archive is written or read.
    registerArchiveClasses();
    auto content = QXRealTimeLocationStatusMessage::messageWithLocation(at(1.5, 2.5));
    content->setExtra(QString("e"));
    const QByteArray archive = pavo::KeyedArchiver::archivedData(*content);
    // The restored object must be of the same concrete class; otherwise the cast yields null and
    // the next assert fails.
    auto back = std::dynamic_pointer_cast<QXRealTimeLocationStatusMessage>(
        pavo::KeyedUnarchiver::unarchiveObjectWithData(archive));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->location());
    EXPECT_EQ(back->location()->longitude, 2.5);
    // Both the position and the extra text survive the archive round trip.
    EXPECT_EQ(back->extra(), OptString("e"));
}
