// Public-service profiles, menus, article contents and commands.
#include "json_test_support.h"
#include "qx/public_service.h"

#include <pavo/foundation/KeyedArchive.h>
#include <pavo/foundation/Log.h>

using namespace qx;
using qx::test::bytes;
using qx::test::roundTrip;
using qx::test::sameJson;

TEST(PublicService, ClassLevelAnswers) {
    // The names and flags are fixed per class, so they are checked without an instance. Both
    // article contents share flag 3, while the command uses 0.
    EXPECT_EQ(QXPublicServiceRichContentMessage::getObjectName(), "QX:PSImgTxtMsg");
    EXPECT_EQ(QXPublicServiceRichContentMessage::persistentFlag(), 3u);
    EXPECT_EQ(QXPublicServiceMultiRichContentMessage::getObjectName(), "QX:PSMultiImgTxtMsg");
    EXPECT_EQ(QXPublicServiceMultiRichContentMessage::persistentFlag(), 3u);
    EXPECT_EQ(QXPublicServiceCommandMessage::getObjectName(), "QX:PSCmd");
    EXPECT_EQ(QXPublicServiceCommandMessage::persistentFlag(), 0u);
}

TEST(PublicService, SingleArticleTakesTheFirstObject) {
    QXPublicServiceRichContentMessage m;
    // The leading "s" is skipped as a non-object, and article B is dropped because only the first
    // object is kept.
    m.decodeWithData(bytes(R"({"articles":["s",{"title":"A","digest":"d","picurl":"http://p","url":"http://u"},
        {"title":"B"}],"extra":{"k":1},"user":{"id":"u"}})"));
    ASSERT_TRUE(m.richConent());
    EXPECT_EQ(m.richConent()->title, "A");
    EXPECT_EQ(m.richConent()->digest, "d");
    EXPECT_EQ(m.richConent()->imageURL, "http://p");
    EXPECT_EQ(m.richConent()->url, "http://u");
    EXPECT_FALSE(m.richConent()->extra);
    // An extra given as an object comes back as its compact JSON text.
    EXPECT_EQ(m.extra(), R"({"k":1})");
    EXPECT_FALSE(m.senderUserInfo());  // "user" is not read here
    // A received-only content encodes to nothing. The round trip still works because the archive
    // keeps the raw body.
    EXPECT_FALSE(m.encode());

    auto back = roundTrip(m);
    ASSERT_TRUE(back && back->richConent());
    EXPECT_EQ(back->richConent()->title, "A");

    QXPublicServiceRichContentMessage none;
    // With no object among the articles no item is made, and the later unparsable body changes
    // nothing.
    none.decodeWithData(bytes(R"({"articles":[1,"x"]})"));
    EXPECT_FALSE(none.richConent());
    none.decodeWithData(bytes("not json"));
    EXPECT_FALSE(none.extra());
}

TEST(PublicService, MultiArticleListIsNeverAbsent) {
    QXPublicServiceMultiRichContentMessage m;
    EXPECT_TRUE(m.richConents().empty());
    // A body without "articles" still leaves a list, only an empty one, and it fills extra and the
    // sender.
    m.decodeWithData(bytes(R"({"extra":"e","user":{"id":"u1","portrait":"http://p"}})"));
    EXPECT_TRUE(m.richConents().empty());
    EXPECT_EQ(m.extra(), "e");
    ASSERT_TRUE(m.senderUserInfo());
    EXPECT_EQ(m.senderUserInfo()->portraitUri(), "http://p");

    // This second decode replaces the whole list. null is skipped, and an object title is kept as
    // its JSON text.
    m.decodeWithData(bytes(R"({"articles":[{"title":"A"},null,{"title":{"x":1},"picurl":"p"}]})"));
    ASSERT_EQ(m.richConents().size(), 2u);
    EXPECT_EQ(m.richConents()[0]->title, "A");
    EXPECT_EQ(m.richConents()[1]->title, R"({"x":1})");
    EXPECT_EQ(m.richConents()[1]->imageURL, "p");
    EXPECT_FALSE(m.encode());
    auto back = roundTrip(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->richConents().size(), 2u);
}

TEST(PublicService, CommandBodies) {
    // Each case pairs a command with the exact body it must encode to. Every case is also archived
    // and restored, and must then encode identically.
    struct Case {
        const char* name;
        std::shared_ptr<QXPublicServiceCommandMessage> content;
        const char* json;
    } cases[] = {
        {"click", QXPublicServiceCommandMessage::messageWithCommand(QString("CLICK"), QString("12")),
         R"({"cmd":"CLICK","data":"12"})"},
        {"command only", QXPublicServiceCommandMessage::messageWithCommand(QString("entry"), std::nullopt),
         R"({"cmd":"entry"})"},
        {"sender with id only",
         [] {
             auto m = QXPublicServiceCommandMessage::messageWithCommand(QString("entry"), std::nullopt);
             // The sender has only an id, and the expected body shows it carrying the name
             // "user<u1>".
             m->setSenderUserInfo(std::make_shared<QXUserInfo>(QString("u1"), std::nullopt, std::nullopt));
             m->setExtra(QString("x"));
             return m;
         }(),
         R"({"cmd":"entry","extra":"x","user":{"id":"u1","name":"user<u1>"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameJson(c.content->encode(), c.json));
        auto back = roundTrip(*c.content);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->encode(), c.content->encode());
    }
    QXPublicServiceCommandMessage m;
    // Decoding a received body leaves the command unset; the command comes back through the
    // archive instead.
    m.decodeWithData(bytes(R"({"cmd":"X"})"));
    EXPECT_FALSE(m.command());
}

TEST(PublicService, MenuDecodingAndCommandsFromItems) {
    // The first entry has no type and so is a sub-menu, and its child is a sub-menu too, giving
    // three levels. The view entry's children are ignored, and the trailing string ends decoding.
    const Json menu = Json::parse(R"([
        {"id":"1","name":"Sub","children":[{"id":"11","name":"Deep","type":0,"children":[{"id":"111","type":2}]}]},
        {"id":"2","name":"Site","type":1,"url":"http://site","children":[{"id":"x"}]},
        {"id":"12","name":"Do","type":2},
        "not an item"])");
    const auto items = QXPublicServiceMenuItem::menuItemsFromJsonArray(menu);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->type, 0u);  // missing type: a sub-menu
    ASSERT_TRUE(items[0]->subMenuItems);
    ASSERT_EQ(items[0]->subMenuItems->size(), 1u);
    ASSERT_TRUE((*items[0]->subMenuItems)[0]->subMenuItems);
    EXPECT_EQ((*(*items[0]->subMenuItems)[0]->subMenuItems)[0]->id, "111");
    EXPECT_FALSE(items[1]->subMenuItems);  // children only for type 0

    auto view = QXPublicServiceCommandMessage::messageFromMenuItem(*items[1]);
    EXPECT_EQ(view->command(), "VIEW");
    EXPECT_EQ(view->data(), "http://site");
    auto click = QXPublicServiceCommandMessage::messageFromMenuItem(*items[2]);
    EXPECT_EQ(click->command(), "CLICK");
    EXPECT_EQ(click->data(), "12");
    // Captures the log to see the error raised when a command is asked for from a sub-menu.
    pavo::LogCapture log;
    EXPECT_EQ(QXPublicServiceCommandMessage::messageFromMenuItem(*items[0]), nullptr);
    EXPECT_TRUE(log.contains("fata error, this type messag should not send"));
}

TEST(PublicService, ProfileFromPropertiesAndContent) {
    // isGlobal is given as 1 and longitude as a string, to exercise the lenient bool and number
    // reads.
    const Json props = Json::parse(R"({"name":"School","descriptions":"intro","userID":"ps1","thumbnailUrl":"http://t",
        "owner":"o","ownerUrl":"http://o","serviceTel":"010","histroyMsgUrl":"http://h","scope":"s","followed":true,
        "isGlobal":1,"latitude":39.9,"longitude":"116.4"})");
    auto p = QXPublicServiceProfile::publicServiceWithProperties(props);
    EXPECT_EQ(p->name, "School");
    EXPECT_EQ(p->introduction, "intro");
    EXPECT_EQ(p->publicServiceId, "ps1");
    EXPECT_EQ(p->portraitUrl, "http://t");
    EXPECT_EQ(p->publicServiceTel, "010");
    EXPECT_EQ(p->histroyMsgUrl, "http://h");
    EXPECT_TRUE(p->isFollowed());
    EXPECT_TRUE(p->isGlobal());
    EXPECT_DOUBLE_EQ(p->location.latitude, 39.9);
    EXPECT_DOUBLE_EQ(p->location.longitude, 116.4);
    EXPECT_EQ(p->jsonDict, props);
    EXPECT_FALSE(p->menu);
    // publicServiceType is not read from the properties and so stays 0.
    EXPECT_EQ(p->publicServiceType, 0u);

    p->initContent(QString(R"({"introduction":"new","follow":false,"isGlobal":true,"menu":[]})"));
    EXPECT_EQ(p->introduction, "new");
    EXPECT_FALSE(p->isFollowed());
    EXPECT_FALSE(p->menu);  // an empty menu leaves it absent
    // A non-empty menu array creates the menu, holding its single item.
    p->initContent(QString(R"({"menu":[{"id":"1","type":2}]})"));
    ASSERT_TRUE(p->menu);
    EXPECT_EQ(p->menu->menuItems.size(), 1u);
    // Unparsable content and absent content both leave that menu in place.
    p->initContent(QString("not json"));
    p->initContent(std::nullopt);
    EXPECT_TRUE(p->menu);
}
