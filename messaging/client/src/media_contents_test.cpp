// Image, location and rich contents: bodies, lazy thumbnails, the repair of
// local image paths, and archives.
#include "image_test_support.h"
#include "json_test_support.h"
#include "qx/configuration.h"
#include "qx/media_contents.h"
#include "qx/message.h"
#include "qx/utilities.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/KeyedArchive.h>

#include <QDir>
#include <QTemporaryDir>

#include <thread>

using namespace qx;
using qx::test::bytes;
using qx::test::estimateJpegQuality;
using qx::test::roundTrip;
using qx::test::sameJson;
using qx::test::testPicture;

namespace {

// Assumes encode returns bytes that parse as JSON.
Json bodyOf(const QXMessageContent& c) { return *parseJson(*c.encode()); }

// Turns the base64 "content" field back into JPEG bytes so size and quality can be checked.
QByteArray contentJpeg(const Json& body) {
    return *QXUtilities::dataWithBase64EncodedString(fromStd(body["content"].get<std::string>()));
}

struct HomeFixture : ::testing::Test {
    QTemporaryDir dir;
    QString home;
    // Each test gets a fresh temporary directory as its home; TearDown clears it so later tests do
    // not see it.
    void SetUp() override {
        home = QDir::cleanPath(dir.path());
        pavo::AppPaths::setHome(home);
    }
    void TearDown() override { pavo::AppPaths::setHome(QString()); }
};

}  // namespace

// ---- image ----------------------------------------------------------------------

TEST(ImageContent, ThumbnailSizesAndBody) {
    // A 3:2 picture is fitted into the box keeping its ratio, while a small square one is scaled
    // up to fill it.
    EXPECT_EQ(QXImageMessage::messageWithImage(testPicture(3000, 2000))->thumbnailImage().size(), QSize(240, 160));
    EXPECT_EQ(QXImageMessage::messageWithImage(testPicture(100, 100))->thumbnailImage().size(), QSize(240, 240));

    // An empty content still writes "content", as "".
    EXPECT_TRUE(sameJson(QXImageMessage().encode(), R"({"content":""})"));
    auto m = QXImageMessage::messageWithImage(testPicture(480, 320));
    m->setImageUrl(QString("http://media/1.jpg"));
    m->setExtra(QString("e"));
    m->setFull(true);
    const Json body = bodyOf(*m);
    EXPECT_EQ(body["imageUri"], "http://media/1.jpg");
    EXPECT_EQ(body["extra"], "e");
    EXPECT_EQ(body["full"], true);
    const QByteArray jpeg = contentJpeg(body);
    EXPECT_EQ(QImage::fromData(jpeg).size(), QSize(240, 160));
    // A quality near 30 shows that the configured thumbnail quality was used.
    EXPECT_NEAR(estimateJpegQuality(jpeg), 30, 1);
    m->setFull(false);
    EXPECT_FALSE(bodyOf(*m).contains("full"));
}

TEST(ImageContent, DecodeRules) {
    struct Case {
        const char* body;
        bool full;
        OptString url;
    } cases[] = {
        {R"({"content":"","full":true,"imageUri":"http://x"})", true, "http://x"},
        {R"({"full":1})", true, std::nullopt},
        {R"({"full":0.5})", true, std::nullopt},
        {R"({"full":"1"})", false, std::nullopt},
        {R"({"full":false})", false, std::nullopt},
        {R"({})", false, std::nullopt},
    };
    // Each body is decoded into a fresh content; the url is absent unless the body has imageUri.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        QXImageMessage m;
        m.decodeWithData(bytes(c.body));
        EXPECT_EQ(m.isFull(), c.full);
        EXPECT_EQ(m.imageUrl(), c.url);
    }
    QXImageMessage m;
    m.setExtra(QString("kept"));
    // A JSON array is not a body, so decoding it keeps the earlier extra and leaves no raw JSON
    // behind.
    m.decodeWithData(bytes("[1]"));
    EXPECT_EQ(m.extra(), "kept");
    EXPECT_FALSE(m.rawJSONData());
}

TEST(ImageContent, ReceivedThumbnailDecodedWhenAskedAndRetriedUntilItWorks) {
    const QString jpeg64 = QXUtilities::base64EncodedStringFrom(QXUtilities::jpegData(testPicture(64, 48), 0.3f));
    QXImageMessage m;
    m.decodeWithData(QByteArray(R"({"content":")") + jpeg64.toLatin1() + "\"}");
    EXPECT_EQ(m.thumbnailBase64String(), jpeg64);
    // The first get decodes the held text into a 64 by 48 image.
    EXPECT_EQ(m.thumbnailImage().size(), QSize(64, 48));
    EXPECT_EQ(m.thumbnailBase64String(), jpeg64);  // kept

    QXImageMessage broken;
    // This content decodes as base64 but not as an image, so the thumbnail stays null and the text
    // stays held.
    broken.decodeWithData(bytes(R"({"content":"bm90IGFuIGltYWdl"})"));
    EXPECT_TRUE(broken.thumbnailImage().isNull());
    broken.setThumbnailBase64String(jpeg64);  // tried again on the next call
    EXPECT_EQ(broken.thumbnailImage().size(), QSize(64, 48));

    // A held thumbnail is not cleared by a decode.
    QXImageMessage held;
    // The thumbnail is set before decoding, so it must survive a body that carries no content.
    held.setThumbnailImage(testPicture(10, 10));
    held.decodeWithData(bytes(R"({"imageUri":"http://x"})"));
    EXPECT_EQ(held.thumbnailImage().size(), QSize(10, 10));
}

TEST(ImageContent, LazyGettersFromTwoThreads) {
    const QString jpeg64 = QXUtilities::base64EncodedStringFrom(QXUtilities::jpegData(testPicture(200, 100), 0.3f));
    QXImageMessage m;
    m.decodeWithData(QByteArray(R"({"imageUri":"/old/Documents/a.jpg","content":")") + jpeg64.toLatin1() + "\"}");
    QImage a, b;
    // Both threads may race on the first lazy decode and the first path repair; the mutex makes
    // them agree on one image.
    std::thread t([&] {
        a = m.thumbnailImage();
        (void)m.imageUrl();
    });
    b = m.thumbnailImage();
    (void)m.imageUrl();
    t.join();
    EXPECT_EQ(a.size(), QSize(200, 100));
    EXPECT_EQ(a, b);
}

TEST_F(HomeFixture, LocalPathRepair) {
    struct Case {
        QString stored;
        QString expected;
    } cases[] = {
        {home + "/Documents/a.jpg", home + "/Documents/a.jpg"},
        {"/old/home/Documents/a.jpg", home + "/Documents/a.jpg"},
        {"/old/home/Library/Caches/Corvane/u/QXImageCache/Image_5",
         home + "/Library/Caches/Corvane/u/QXImageCache/Image_5"},
        {"~/Documents/b.png", home + "/Documents/b.png"},
        // Whole components only: a longer folder name is no match.
        {"/old/MyDocuments/a.jpg", "/old/MyDocuments/a.jpg"},
        // The result must stay inside the home.
        {"/x/Documents/../../../etc/passwd", "/x/Documents/../../../etc/passwd"},
        {"http://media/Documents/a.jpg", "http://media/Documents/a.jpg"},
        {"relative/Documents/a.jpg", "relative/Documents/a.jpg"},
        {"", ""},
    };
    // The second call checks that the value written back stays stable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        QXImageMessage m;
        m.setImageUrl(c.stored);
        EXPECT_EQ(m.imageUrl(), c.expected);
        EXPECT_EQ(m.imageUrl(), c.expected);  // stays so
    }
}

TEST_F(HomeFixture, ReceivedAddressesAreNeverLocalFiles) {
    auto content = std::make_shared<QXImageMessage>();
    content->decodeWithData(bytes(R"({"imageUri":"/old/Documents/../../etc/passwd"})"));
    // The test expects the message constructor to pass the receive direction on to its content, so
    // the raw path stays and no local file is offered.
    QXMessage received(ConversationType_PRIVATE, QString("u2"), MessageDirection_RECEIVE, 1, content);
    EXPECT_EQ(content->imageUrl(), "/old/Documents/../../etc/passwd");
    EXPECT_FALSE(content->localImagePath());

    auto own = std::make_shared<QXImageMessage>();
    own->setImageUrl(QString("/old/Documents/a.jpg"));
    QXMessage sent(ConversationType_PRIVATE, QString("u2"), MessageDirection_SEND, 2, own);
    // The sender's own path moves under the current home.
    EXPECT_EQ(own->localImagePath(), home + "/Documents/a.jpg");
    own->setImageUrl(QString("/etc/passwd"));
    // A path outside the home gives no local file.
    EXPECT_FALSE(own->localImagePath());
}

TEST_F(HomeFixture, ImageFromAFileAndArchive) {
    const QString path = home + "/Documents/pic.png";
    QDir().mkpath(home + "/Documents");
    ASSERT_TRUE(testPicture(600, 300).save(path));
    auto m = QXImageMessage::messageWithImageURI(path);
    EXPECT_EQ(m->imageUrl(), path);
    // A 600 by 300 file gives a 240 by 120 thumbnail.
    EXPECT_EQ(m->thumbnailImage().size(), QSize(240, 120));
    auto none = QXImageMessage::messageWithImageURI(std::nullopt);
    EXPECT_EQ(none->imageUrl(), "");
    EXPECT_TRUE(none->thumbnailImage().isNull());
    // A missing file gives a null thumbnail rather than a failure.
    EXPECT_TRUE(QXImageMessage::messageWithImageURI(home + "/missing.png")->thumbnailImage().isNull());

    m->setExtra(QString("x"));
    m->setOriginalImage(testPicture(30, 20));
    // The archive round trip keeps both images as PNG, along with the url and extra.
    auto back = roundTrip(*m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->imageUrl(), path);
    EXPECT_EQ(back->extra(), "x");
    EXPECT_EQ(back->thumbnailImage().size(), QSize(240, 120));
    EXPECT_EQ(back->originalImage().size(), QSize(30, 20));
}

TEST(ImageContent, IsLocalPath) {
    EXPECT_TRUE(QXImageMessage::isLocalPath(QString("/a")));
    EXPECT_TRUE(QXImageMessage::isLocalPath(QString("~/a")));
    EXPECT_FALSE(QXImageMessage::isLocalPath(QString("")));
    EXPECT_FALSE(QXImageMessage::isLocalPath(std::nullopt));
    EXPECT_FALSE(QXImageMessage::isLocalPath(QString("http://a")));
}

// ---- location ----------------------------------------------------------------------

TEST(LocationContent, FactoryAndBody) {
    // Coordinates are given latitude first; with no name, the default text is built from them.
    auto noPicture = QXLocationMessage::messageWithLocationImage(QImage(), {39.9, 116.4}, std::nullopt);
    EXPECT_EQ(noPicture->locationName(), "116.400000 39.900000");
    EXPECT_TRUE(sameJson(noPicture->encode(),
                         R"({"longitude":116.4,"latitude":39.9,"poi":"116.400000 39.900000","content":""})"));
    EXPECT_EQ(noPicture->description(), "location info (116.400000, 39.900000)");

    // A non-ASCII name is written into the body unchanged.
    auto m = QXLocationMessage::messageWithLocationImage(testPicture(720, 480), {31.2, 121.5}, QString("幼儿园"));
    EXPECT_EQ(m->thumbnailImage().size(), QSize(360, 240));
    m->setExtra(QString("e"));
    const Json body = bodyOf(*m);
    EXPECT_TRUE(body["longitude"].is_number_float());
    EXPECT_EQ(body["poi"], "幼儿园");
    EXPECT_EQ(body["extra"], "e");
    EXPECT_NEAR(estimateJpegQuality(contentJpeg(body)), 30, 1);

    // Whole integers are still written as numbers of the coordinate.
    auto whole = QXLocationMessage::messageWithLocationImage(QImage(), {40, 116}, QString("p"));
    // Whole values are still written in float form.
    EXPECT_TRUE(sameJson(whole->encode(), R"({"longitude":116.0,"latitude":40.0,"poi":"p","content":""})"));
}

TEST(LocationContent, DecodeRules) {
    const QString jpeg64 = QXUtilities::base64EncodedStringFrom(QXUtilities::jpegData(testPicture(36, 24), 0.3f));
    QXLocationMessage m;
    // An integer longitude is accepted as a number.
    m.decodeWithData(QByteArray(R"({"latitude":39.9,"longitude":116,"poi":"P","extra":"e","content":")") +
                     jpeg64.toLatin1() + "\"}");
    EXPECT_EQ(m.location(), (QXLocationCoordinate{39.9, 116}));
    EXPECT_EQ(m.locationName(), "P");
    EXPECT_EQ(m.thumbnailImage().size(), QSize(36, 24));

    // Latitude as a string: the coordinate stays, the rest is read.
    m.decodeWithData(bytes(R"({"latitude":"1","longitude":2,"extra":"x"})"));
    EXPECT_EQ(m.location(), (QXLocationCoordinate{39.9, 116}));
    EXPECT_FALSE(m.locationName());
    EXPECT_EQ(m.extra(), "x");
    EXPECT_EQ(m.thumbnailImage().size(), QSize(36, 24));  // no "content": kept

    // Text that is not base64 clears the thumbnail.
    m.decodeWithData(bytes(R"({"content":"not*base64"})"));
    EXPECT_TRUE(m.thumbnailImage().isNull());

    QXLocationMessage fresh;
    // A boolean latitude leaves a fresh content at its default {0, 0}.
    fresh.decodeWithData(bytes(R"({"latitude":true,"longitude":2})"));
    EXPECT_EQ(fresh.location(), (QXLocationCoordinate{0, 0}));
    QXLocationMessage bad;
    bad.decodeWithData(bytes("not json"));
    EXPECT_FALSE(bad.rawJSONData());
}

TEST(LocationContent, Archive) {
    auto m = QXLocationMessage::messageWithLocationImage(testPicture(100, 100), {39.9, 116.4}, QString("P"));
    m->setExtra(QString("e"));
    auto back = roundTrip(*m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->location(), m->location());
    EXPECT_EQ(back->locationName(), "P");
    EXPECT_EQ(back->extra(), "e");
    EXPECT_EQ(back->thumbnailImage().size(), QSize(360, 360));
}

// ---- rich content -------------------------------------------------------------------

TEST(RichContent, BodiesAndDecode) {
    // Absent arguments are all written as "", with every key present.
    EXPECT_TRUE(sameJson(QXRichContentMessage::messageWithTitle(std::nullopt, std::nullopt, std::nullopt, std::nullopt)->encode(),
                         R"({"imageUri":"","extra":"","content":"","title":"","url":""})"));
    EXPECT_TRUE(sameJson(QXRichContentMessage::messageWithTitle(QString("T"), QString("D"), QString("http://i"),
                                                                QString("http://u"), QString("x"))
                             ->encode(),
                         R"({"imageUri":"http://i","extra":"x","content":"D","title":"T","url":"http://u"})"));
    QXRichContentMessage m;
    // An object url is kept as its JSON text, and the user object fills in the sender information.
    m.decodeWithData(bytes(R"({"content":"D","url":{"a":1},"user":{"id":"u"}})"));
    EXPECT_FALSE(m.title());
    EXPECT_EQ(m.digest(), "D");
    EXPECT_EQ(m.url(), R"({"a":1})");
    EXPECT_EQ(m.senderUserInfo()->userId(), "u");
    // Absent after the decode: written as "" with every key kept.
    EXPECT_TRUE(sameJson(m.encode(), R"({"imageUri":"","extra":"","content":"D","title":"","url":"{\"a\":1}",
        "user":{"name":"user<u>","id":"u"}})"));
    auto back = roundTrip(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->digest(), "D");
}
