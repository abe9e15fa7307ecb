// Base64, image scaling and JPEG compression, directories and the device
// description.
#include "image_test_support.h"
#include "json_test_support.h"
#include "qx/utilities.h"

#include <pavo/foundation/AppPaths.h>

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>

using namespace qx;
using qx::test::estimateJpegQuality;
using qx::test::testPicture;

namespace {

// Decodes the bytes as JPEG only, so output that is not JPEG shows up as a null image with an
// empty size.
QImage decodeJpeg(const QByteArray& bytes) { return QImage::fromData(bytes, "JPEG"); }

}  // namespace

// Each of the seven vectors goes through the encoder and both decoders. On well-formed, padded
// input, the empty string included, the strict and lenient decoders must agree.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(QXUtilities::base64EncodedStringFrom(QByteArray(plain)), encoded);
        EXPECT_EQ(QXUtilities::dataWithBase64EncodedString(QString(encoded)), QByteArray(plain)) << encoded;
        EXPECT_EQ(QXUtilities::dataWithBase64IgnoringUnknown(QString(encoded)), QByteArray(plain)) << encoded;
    }
    // Holds every byte value 0..255 once, so every 6-bit group and both padding lengths are
    // covered. Qt's own toBase64 serves as the reference encoding.
    const QByteArray all = [] {
        QByteArray b;
        for (int i = 0; i < 256; ++i) b.append(char(i));
        return b;
    }();
    EXPECT_EQ(QXUtilities::base64EncodedStringFrom(all), QString::fromLatin1(all.toBase64()));
    EXPECT_EQ(QXUtilities::dataWithBase64EncodedString(QXUtilities::base64EncodedStringFrom(all)), all);
    // An absent input encodes to the empty string instead of failing.
    EXPECT_EQ(QXUtilities::base64EncodedStringFrom(std::nullopt), "");
}

// Each case pairs the strict decoder's result with the lenient reader's. The two differ only on
// characters outside the standard alphabet: the lenient reader skips them and the strict one
// rejects the whole text.
TEST(Base64, LenientDecoderCases) {
    struct Case {
        const char* text;
        OptData strict;  // dataWithBase64EncodedString
        OptData media;   // the media bodies' reader
    } cases[] = {
        {"Zm 9v\r\nYm\tFy", QByteArray("foobar"), QByteArray("foobar")},
        {"Z=m9=vYg==", QByteArray("foob"), QByteArray("foob")},
        {"Zm9vYg", QByteArray("foob"), QByteArray("foob")},  // two symbols without padding
        {"Zm9vY", std::nullopt, std::nullopt},             // one symbol over
        {"Zm9v*Yg==", std::nullopt, QByteArray("foob")},   // outside the alphabet
        {"Zm9v-_", std::nullopt, QByteArray("foo")},
        {"", QByteArray(""), QByteArray("")},
        {"====", QByteArray(""), QByteArray("")},
    };
    // SCOPED_TRACE attaches the input text to every failure inside the loop, because the cases
    // carry no names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QXUtilities::dataWithBase64EncodedString(QString(c.text)), c.strict);
        EXPECT_EQ(QXUtilities::dataWithBase64IgnoringUnknown(QString(c.text)), c.media);
    }
    // A character outside Latin-1 (é) makes the strict decoder return none.
    EXPECT_FALSE(QXUtilities::dataWithBase64EncodedString(QStringLiteral("Zm9v\u00e9")));
}

// The expected sizes keep the aspect ratio and bring the longer side to the target. For example,
// 1000x500 into 240 gives 240x120, 3000x2000 gives 240x160, and the smaller 100x50 is scaled up to
// 240x120 as well.
TEST(Images, ScalingSizes) {
    struct Case {
        QSize source;
        QSizeF target;
        QSize expected;
    } cases[] = {
        {{1000, 500}, {240, 240}, {240, 120}}, {{100, 50}, {240, 240}, {240, 120}},
        {{3000, 2000}, {240, 240}, {240, 160}}, {{100, 100}, {240, 240}, {240, 240}},
        {{720, 480}, {360, 360}, {360, 240}},
    };
    for (const auto& c : cases) {
        const QImage out = QXUtilities::imageByScalingAndCropSize(testPicture(c.source.width(), c.source.height()), c.target);
        EXPECT_EQ(out.size(), c.expected) << c.source.width() << "x" << c.source.height();
    }
    // scaleImage multiplies both sides by the factor, so 100x40 at 1.5 gives 150x60.
    EXPECT_EQ(QXUtilities::scaleImage(testPicture(100, 40), 1.5f).size(), QSize(150, 60));
    // A null image comes back null rather than as an empty canvas.
    EXPECT_TRUE(QXUtilities::imageByScalingAndCropSize(QImage(), {240, 240}).isNull());
}

// A 1000x500 picture scaled into 240x240 fills 240x120 and is centred vertically: (240 - 120) / 2
// = 60, so it covers rows 60..179. The rows above and below stay fully transparent.
TEST(Images, ScaleToSizeCentresInATransparentCanvas) {
    QImage red(1000, 500, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QImage out = QXUtilities::scaleToSize({240, 240}, red);
    ASSERT_EQ(out.size(), QSize(240, 240));
    EXPECT_EQ(qAlpha(out.pixel(120, 30)), 0);     // above the drawing
    EXPECT_EQ(qAlpha(out.pixel(120, 200)), 0);    // below it
    // Rows 62 and 177 lie a couple of rows inside the drawn band, away from its top and bottom
    // edges.
    EXPECT_EQ(out.pixelColor(120, 62).red(), 255);  // drawn from y = 60
    EXPECT_EQ(out.pixelColor(120, 177).red(), 255);
}

// The bound is 960 on each side. 900x500 and 960x500 come back at their own size, 1920x1000 is
// halved to 960x500, and a null image yields no data.
TEST(Images, UploadScalingOnlyWhenNotStrictlySmaller) {
    const auto size = [](const OptData& jpeg) { return decodeJpeg(*jpeg).size(); };
    EXPECT_EQ(size(QXUtilities::compressedImageAndScalingSize(testPicture(900, 500), {960, 960}, 0.3f)), QSize(900, 500));
    EXPECT_EQ(size(QXUtilities::compressedImageAndScalingSize(testPicture(960, 500), {960, 960}, 0.3f)), QSize(960, 500));
    EXPECT_EQ(size(QXUtilities::compressedImageAndScalingSize(testPicture(1920, 1000), {960, 960}, 0.3f)), QSize(960, 500));
    EXPECT_FALSE(QXUtilities::compressedImageAndScalingSize(QImage(), {960, 960}, 0.3f));
}

// The float quality maps to a JPEG quality of round(q * 100). So 0.3 must read back as about 30,
// 0.75 as 75 and 1.0 as 100, within one step of the estimator.
TEST(Images, JpegQualityIsTheOneAsked) {
    const QImage picture = testPicture(320, 200);
    for (float q : {0.3f, 0.75f, 1.0f}) {
        const QByteArray jpeg = QXUtilities::compressedImage(picture, q);
        EXPECT_EQ(decodeJpeg(jpeg).size(), picture.size());
        EXPECT_NEAR(estimateJpegQuality(jpeg), int(std::lround(q * 100)), 1) << q;
    }
}

// The limit is a quarter of the full-quality size, so the result is encoded at about quality 25,
// the limit's ratio to that size. A limit above the full-quality size returns exactly the
// full-quality bytes.
TEST(Images, MaxDataLengthRetriesOnceAtTheRatio) {
    const QImage picture = testPicture(400, 300);
    const QByteArray full = QXUtilities::compressedImage(picture, 1.0f);
    const double max = full.size() / 4.0;
    const QByteArray out = QXUtilities::compressedImageWithMaxDataLength(picture, max);
    EXPECT_NEAR(estimateJpegQuality(out), 25, 1);
    EXPECT_EQ(QXUtilities::compressedImageWithMaxDataLength(picture, full.size() + 1.0), full);
}

// Points the app home at a fresh temporary directory so every expected path is known. The home is
// reset to an empty string at the end so later tests do not see this directory.
TEST(Directories, UnderTheAppHome) {
    QTemporaryDir home;
    pavo::AppPaths::setHome(home.path());
    EXPECT_EQ(QXUtilities::applicationDocumentsDirectory(), home.path() + "/Documents");
    EXPECT_EQ(QXUtilities::corvDocumentsDirectory(), home.path() + "/Documents/io.corvane");
    EXPECT_EQ(QXUtilities::corvImageCacheDirectory(), home.path() + "/Library/Caches/Corvane");
    // For the home directory itself, excludeBackupKeyForURL reports false.
    EXPECT_FALSE(QXUtilities::excludeBackupKeyForURL(home.path()));
    pavo::AppPaths::setHome(QString());
}

namespace {
// Every answer is fixed except model, wifi and cellular, which the test changes after installing
// the fake. The installed pointer is shared, so those changes are seen without installing the fake
// again.
struct FakeDevice : DeviceInfo {
    QString model = "iPhone7,2";
    bool wifi = false;
    bool cellular = true;
    QString hardwareModelIdentifier() const override { return model; }
    QString systemVersion() const override { return "8.1"; }
    QString mobileCountryCode() const override { return "460"; }
    QString mobileNetworkCode() const override { return "01"; }
    bool hasCellularProvider() const override { return cellular; }
    bool wifiReachable() const override { return wifi; }
    OptString radioAccessTechnology() const override { return QString("LTE"); }
};
}  // namespace

// The expected strings show the rules. The carrier is the country code followed by the network
// code ("460" + "01" = "46001") and is empty without a cellular provider. The network is the radio
// technology unless Wi-Fi is reachable, in which case it is "WIFI". A known identifier becomes a
// descriptive name, while an unknown one such as "iPad9,9" passes through unchanged.
TEST(Device, DescriptionFromTheInstalledSource) {
    auto fake = std::make_shared<FakeDevice>();
    QXUtilities::setDeviceInfo(fake);
    EXPECT_EQ(QXUtilities::currentDeviceModel(), "iPhone 6 (A1549/A1586)");
    EXPECT_EQ(QXUtilities::currentCarrier(), "46001");
    EXPECT_EQ(QXUtilities::currentNetWork(), "LTE");
    EXPECT_EQ(QXUtilities::currentSystemVersion(), "8.1");
    fake->wifi = true;
    fake->cellular = false;
    EXPECT_EQ(QXUtilities::currentNetWork(), "WIFI");
    EXPECT_EQ(QXUtilities::currentCarrier(), "");
    fake->model = "iPad9,9";
    EXPECT_EQ(QXUtilities::currentDeviceModel(), "iPad9,9");
    // Once the fake is uninstalled, the environment variable and then the default source supply
    // the answers.
    QXUtilities::setDeviceInfo(nullptr);

    // With no fake installed, PAVO_QX_DEVICE_MODEL supplies the identifier that gets mapped to a
    // name.
    qputenv("PAVO_QX_DEVICE_MODEL", "iPhone3,2");
    EXPECT_EQ(QXUtilities::currentDeviceModel(), "iPhone 4 (A1332)");
    qunsetenv("PAVO_QX_DEVICE_MODEL");
    // With the variable removed, the model is compared with the raw identifier reported by the
    // default device source.
    EXPECT_EQ(QXUtilities::currentDeviceModel(), QXUtilities::deviceInfo()->hardwareModelIdentifier());
}

TEST(Device, SystemTimeFormat) {
    // The system time must be a four-digit year and two-digit month, day, hour, minute and second,
    // with one space between date and time.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)").match(QXUtilities::currentSystemTime()).hasMatch());
}
