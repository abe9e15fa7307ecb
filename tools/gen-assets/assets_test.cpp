// The generated pictures are found by the names the screens use, have the
// sizes the screens lay out, keep stretchable centres plain, and come out the
// same on every run of the generator.
#include <pavo/ui/Button.h>
#include <pavo/ui/ImageView.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

// Every name the screens and the core look pictures up with.
const char* const kScreenNames[] = {
    "v2-校园公告.png", "v2-课程表.png", "v2-每周食谱.png", "v2-家园互动.png", "v2-成长经历.png",
    "v2-接送消息.png", "v2-在园表现.png", "v2-校车接送.png", "v2-看宝宝.png",
    "default_child_head_icon.png", "v2-bus-pin.png", "v2-line.png", "v2-btn_blue", "v2-btn_blue.png",
    "v2-btn_blue_s.png", "v2-btn_亲子作业.png", "v2-btn_班级通知.png", "v2-btn_请回执.png", "v2-btn_已回执.png",
    "img-placeholder.png", "grayArrow.png", "icon-assignment.png",
    "v2-情绪.png", "v2-进餐.png", "v2-睡觉.png", "v2-集体活动.png", "v2-游戏.png", "v2-锻炼.png",
    "v2-自我服务.png", "v2-礼貌.png",
    "v2-btn_star_0_bg.png", "v2-btn_star_1_bg.png", "v2-btn_star_2_bg.png", "v2-btn_star_3_bg.png", "v2-bg_1.png",
    "v2-input_login_bg.png", "v2-input_login.png", "v2-btn_green.png", "v2-btn_red.png", "chat_head_icon.gif",
    "chat_head_icon.png",
    "v2-input_bg_家园互动.png", "exp_default.png", "close_x.png", "gallery.png", "v2-logo_weixin", "v2-small",
    "v2-logo2.png", "v2-btn_gray.png", "v2_8-guide-home",
    "alert-bg.png", "v2-btn_back.png", "v2_8-guide-1", "v2_8-guide-2", "v2-root_bg",
    "v2-im-group@2x.png", "v2-im-group",
    // Live video.
    "v2-box_看宝宝.png", "v2-bg_video_bar.png", "v2-btn_video_talk.png", "v2-btn_video_talk_d.png",
    "v2-btn_video_talk_stop.png", "v2-btn_video_talk_stop_d.png", "v2-btn_video_listen.png",
    "v2-btn_video_mute.png", "v2-btn_video_snap.png",
};

TEST(GeneratedAssets, EveryScreenNameResolvesToAPicture) {
    for (const char* raw : kScreenNames) {
        const QString name = QString::fromUtf8(raw);
        const QPixmap pix = ui::ImageResources::named(name);
        ASSERT_FALSE(pix.isNull()) << raw;
        EXPECT_GE(pix.width(), 1) << raw;
        EXPECT_LE(pix.width(), 375) << raw;
        EXPECT_GE(pix.height(), 1) << raw;
        EXPECT_LE(pix.height(), 667) << raw;
        EXPECT_GE(pix.width() * pix.height(), 20) << raw;
    }
}

TEST(GeneratedAssets, NamesWithAndWithoutPngExtensionGiveTheSamePicture) {
    for (const char* base : {"v2-btn_blue", "v2-logo_weixin", "v2-small", "v2_8-guide-1", "v2-校园公告", "alert-bg"}) {
        const QString name = QString::fromUtf8(base);
        const QImage plain = ui::ImageResources::named(name).toImage();
        const QImage png = ui::ImageResources::named(name + ".png").toImage();
        ASSERT_FALSE(plain.isNull()) << base;
        EXPECT_EQ(plain, png) << base;
    }
}

TEST(GeneratedAssets, SizesTheScreensLayOut) {
    const struct {
        const char* name;
        QSize size;
    } cases[] = {
        {"v2-看宝宝.png", {90, 90}},         {"v2-礼貌.png", {71, 71}},       {"v2-btn_star_2_bg.png", {71, 23}},
        {"v2-bg_1.png", {71, 23}},           {"v2-btn_blue.png", {70, 32}},   {"v2-bus-pin.png", {30, 40}},
        {"v2_8-guide-home", {375, 667}},     {"v2_8-guide-2", {375, 667}},    {"v2-root_bg", {375, 667}},
        {"v2-line.png", {320, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::ImageResources::named(QString::fromUtf8(c.name)).size(), c.size) << c.name;
}

// A picture without transparent pixels is stored without an alpha channel:
// it decodes several times faster (the intro pages are drawn at start) and
// needs no premultiplying on its way to the screen.
TEST(GeneratedAssets, OpaquePicturesCarryNoAlphaChannel) {
    int opaque = 0;
    QDirIterator it(QStringLiteral(":/images"));
    while (it.hasNext()) {
        const QString path = it.next();
        const QImage stored(path);
        ASSERT_FALSE(stored.isNull()) << qPrintable(path);
        const QImage argb = stored.convertToFormat(QImage::Format_ARGB32);
        bool transparent = false;
        for (int y = 0; y < argb.height() && !transparent; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x) {
                if (qAlpha(line[x]) != 255) {
                    transparent = true;
                    break;
                }
            }
        }
        if (transparent) continue;
        ++opaque;
        EXPECT_FALSE(stored.hasAlphaChannel()) << qPrintable(path);
    }
    // The full-screen pages at least.
    EXPECT_GE(opaque, 4);
    EXPECT_FALSE(QImage(QStringLiteral(":/images/v2_8-guide-1")).hasAlphaChannel());
}

// The full-screen pages are drawn at start (the intro pages cover the first
// screen): they are stored as raw pixels, which read in a fraction of a PNG's
// decode, and still give the same picture under every name.
TEST(GeneratedAssets, FullScreenPagesAreStoredAsRawPixels) {
    for (const char* name : {"v2_8-guide-1", "v2_8-guide-2", "v2_8-guide-home", "v2-root_bg"}) {
        QImageReader reader(QStringLiteral(":/images/") + QString::fromLatin1(name));
        EXPECT_EQ(reader.format(), QByteArray("ppm")) << name;
        const QImage page = reader.read();
        ASSERT_FALSE(page.isNull()) << name;
        EXPECT_EQ(page.size(), QSize(375, 667)) << name;
        EXPECT_EQ(page.convertToFormat(QImage::Format_RGB32),
                  ui::ImageResources::named(QString::fromLatin1(name)).toImage().convertToFormat(QImage::Format_RGB32))
            << name;
    }
}

TEST(GeneratedAssets, StarRowsDifferByFilledStars) {
    QList<QImage> rows;
    for (int i = 0; i <= 3; ++i)
        rows << ui::ImageResources::named(QStringLiteral("v2-btn_star_%1_bg.png").arg(i)).toImage();
    for (int i = 0; i < rows.size(); ++i)
        for (int j = i + 1; j < rows.size(); ++j) EXPECT_NE(rows[i], rows[j]) << i << " " << j;
}

TEST(GeneratedAssets, StretchableBackgroundsHaveAPlainCentre) {
    // name, caps: the middle between the caps must be one colour so stretching
    // it does not smear a drawing.
    const struct {
        const char* name;
        int cap;
    } cases[] = {
        {"v2-btn_blue", 8},          {"v2-btn_green.png", 10},     {"v2-btn_gray.png", 10},
        {"v2-btn_red.png", 10},
        {"v2-btn_blue_s.png", 4},    {"v2-btn_亲子作业.png", 4},  {"v2-btn_班级通知.png", 4},
        {"v2-input_login.png", 8},   {"v2-input_login_bg.png", 10}, {"v2-input_bg_家园互动.png", 10},
        {"v2-box_看宝宝.png", 8},    {"v2-bg_video_bar.png", 0},
    };
    for (const auto& c : cases) {
        const QImage img = ui::ImageResources::named(QString::fromUtf8(c.name)).toImage();
        ASSERT_FALSE(img.isNull()) << c.name;
        ASSERT_GT(img.width(), 2 * c.cap) << c.name;
        ASSERT_GT(img.height(), 2 * c.cap) << c.name;
        const QRgb centre = img.pixel(img.width() / 2, img.height() / 2);
        for (int y = c.cap; y < img.height() - c.cap; ++y)
            for (int x = c.cap; x < img.width() - c.cap; ++x)
                ASSERT_EQ(img.pixel(x, y), centre) << c.name << " at " << x << "," << y;
    }
    // The alert background's caps are 100/50/10/50 (top, left, bottom, right).
    const QImage alert = ui::ImageResources::named(QStringLiteral("alert-bg.png")).toImage();
    ASSERT_GT(alert.height(), 110);
    ASSERT_GT(alert.width(), 100);
}

TEST(GeneratedAssets, TheClassGroupPictureIsAFileOfTheBundleFolder) {
    // The chat data source names it by file address: it must be on disk, not
    // only among the compiled-in pictures.
    const QString path = QStringLiteral(PAVO_BUNDLE_DIR) + QStringLiteral("/v2-im-group@2x.png");
    ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    const QImage onDisk(path);
    ASSERT_FALSE(onDisk.isNull());
    EXPECT_EQ(onDisk.size(), QSize(80, 80));
    EXPECT_EQ(onDisk.convertToFormat(QImage::Format_ARGB32),
              ui::ImageResources::named(QStringLiteral("v2-im-group@2x.png")).toImage().convertToFormat(QImage::Format_ARGB32));
    // Not a blank square: the people stand out from the background.
    EXPECT_NE(onDisk.pixelColor(40, 30), onDisk.pixelColor(4, 40));
}

TEST(GeneratedAssets, AboutTextIsUtf8WithVersionAndBuildPlaceholders) {
    QFile f(QStringLiteral(":/text/about-us-text-giraffe.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QString text = QString::fromUtf8(bytes);
    EXPECT_EQ(text.toUtf8(), bytes);  // round-trips: valid UTF-8
    EXPECT_TRUE(text.contains(QStringLiteral("%version%")));
    EXPECT_TRUE(text.contains(QStringLiteral("%build%")));
    EXPECT_TRUE(text.contains(QStringLiteral("<title>")));
}

TEST(GeneratedAssets, NewMessageSoundIsAShortPcmWav) {
    QFile f(QStringLiteral(":/sounds/1007.wav"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray wav = f.readAll();
    ASSERT_GT(wav.size(), 44);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    const auto le32 = [&](int at) {
        return quint32(quint8(wav[at])) | quint32(quint8(wav[at + 1])) << 8 | quint32(quint8(wav[at + 2])) << 16 |
               quint32(quint8(wav[at + 3])) << 24;
    };
    EXPECT_EQ(le32(4), quint32(wav.size() - 8));
    EXPECT_EQ(le32(40), quint32(wav.size() - 44));
    const quint32 rate = le32(24);
    ASSERT_GT(rate, 0u);
    const double seconds = double(le32(40)) / (rate * 2);
    EXPECT_GT(seconds, 0.05);
    EXPECT_LT(seconds, 1.0);
}

// Every picture name written in the app's screens (a text ending in .png or
// .gif, or one handed to a named-image call) is drawn by the generator:
// a missing one leaves a button without its background.
TEST(GeneratedAssets, EveryPictureNameInTheAppSourcesResolves) {
    const QRegularExpression withExtension(QStringLiteral(R"re("([^"%/@\n]+\.(?:png|gif))")re"));
    const QRegularExpression namedCall(QStringLiteral(R"re([Nn]amed\((?:QStringLiteral\()?"([^"%/@\n]+)")re"));
    QSet<QString> names;
    QDirIterator it(QStringLiteral(PAVO_APP_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("_test.cpp")) || path.contains(QLatin1String("/testing/"))) continue;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        ++files;
        for (const auto* re : {&withExtension, &namedCall})
            for (auto m = re->globalMatch(text); m.hasNext();) names.insert(m.next().captured(1));
    }
    ASSERT_GT(files, 50);
    ASSERT_TRUE(names.contains(QStringLiteral("v2-btn_red.png")));
    for (const QString& name : names) EXPECT_FALSE(ui::ImageResources::named(name).isNull()) << name.toStdString();
}

// The settings panel's sign-out button: white text on its red background.
TEST(GeneratedAssets, SignOutButtonIsRedUnderItsWhiteTitle) {
    ui::Button button(QStringLiteral("退出登录"));
    button.resize(335, 44);
    button.setTitleColor(Qt::white);
    button.setBackgroundImageNamed(QStringLiteral("v2-btn_red.png"), ui::Button::Normal, QMargins(10, 10, 10, 10));
    QImage img(button.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    button.render(&img);
    for (const QPoint at : {QPoint(20, 22), QPoint(315, 22), QPoint(167, 6)}) {
        const QColor c(img.pixel(at));
        EXPECT_GT(c.red(), 170) << at.x() << "," << at.y();
        EXPECT_LT(c.green(), 110) << at.x() << "," << at.y();
        EXPECT_LT(c.blue(), 110) << at.x() << "," << at.y();
    }
}

TEST(GeneratedAssets, GeneratorOutputIsTheSameOnEveryRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess gen;
    gen.start(QStringLiteral(PAVO_GEN_ASSETS), {dir.path(), QStringLiteral(PAVO_ABOUT_TEXT)});
    ASSERT_TRUE(gen.waitForFinished(60000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    for (const char* folder : {"/files", "/bundle"}) {
        const QDir fresh(dir.path() + folder);
        const QDir built(QStringLiteral(PAVO_ASSETS_DIR) + folder);
        const QStringList files = built.entryList(QDir::Files, QDir::Name);
        ASSERT_FALSE(files.isEmpty()) << folder;
        EXPECT_EQ(fresh.entryList(QDir::Files, QDir::Name), files);
        for (const QString& name : files) {
            QFile a(fresh.filePath(name)), b(built.filePath(name));
            ASSERT_TRUE(a.open(QIODevice::ReadOnly)) << name.toStdString();
            ASSERT_TRUE(b.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(a.readAll(), b.readAll()) << name.toStdString();
        }
    }
}

}  // namespace
