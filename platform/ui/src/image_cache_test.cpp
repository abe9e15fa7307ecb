// Seeding the image views' shared cache: what is stored under an address
// shows at once from memory, and a network cache on disk serves it to a
// later load without asking the network.
#include "pavo/ui/ImageView.h"
#include "pavo/ui/testing/CannedNetwork.h"

#include <gtest/gtest.h>

#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QImage filled(QSize size, QColor colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(size, format);
    image.fill(colour);
    return image;
}

class ImageCacheTest : public ::testing::Test {
protected:
    ~ImageCacheTest() override { ui::ImageView::setNetwork(nullptr); }
};

TEST_F(ImageCacheTest, AStoredImageShowsAtOnceWithoutALoad) {
    ui::testing::CannedNetwork network;
    ui::ImageView::setNetwork(&network);
    const QUrl url("https://images.example/history_img/93/topic_c7/1700000000000-1.jpg");
    ui::ImageView::storeImage(filled({40, 30}, Qt::green), url);

    ui::ImageView view;
    view.setImageWithURL(url, QPixmap());
    EXPECT_EQ(view.image().size(), QSize(40, 30));
    EXPECT_EQ(QColor(view.image().toImage().pixel(5, 5)), QColor(Qt::green));
    EXPECT_TRUE(network.asked.isEmpty());

    // Nothing is stored for a null image or an address no view loads.
    const QUrl other("https://images.example/other.jpg");
    ui::ImageView::storeImage(QImage(), other);
    ui::ImageView::storeImage(filled({4, 4}, Qt::red), QUrl("data:image/png;base64,AAAA"));
    view.setImageWithURL(other, QPixmap());
    EXPECT_TRUE(view.image().isNull());
    EXPECT_EQ(network.asked, QList<QUrl>{other});
}

// The disk copy is what a later run finds: the network cache answers the
// address itself (a host that does not exist), encoded file name and all.
TEST_F(ImageCacheTest, AStoredImageIsServedFromTheDiskCache) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QNetworkAccessManager network;
    auto* disk = new QNetworkDiskCache(&network);
    disk->setCacheDirectory(dir.filePath("Pavo-Cache"));
    network.setCache(disk);
    ui::ImageView::setNetwork(&network);

    struct Case {
        QUrl url;
        QImage image;
        QByteArray type;
    } cases[] = {
        {QUrl("https://Seeded.invalid/history_img/93/%E5%9B%BE-1.jpg"), filled({64, 48}, Qt::blue), "image/jpeg"},
        {QUrl("https://seeded.invalid/alpha.png"), filled({20, 20}, QColor(255, 0, 0, 128), QImage::Format_ARGB32),
         "image/png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        ui::ImageView::storeImage(c.image, c.url);
        ASSERT_TRUE(QTest::qWaitFor([&] { return disk->metaData(c.url).isValid(); }));

        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(c.url)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        EXPECT_TRUE(reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool());
        EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), c.type);
        QImage read;
        ASSERT_TRUE(read.loadFromData(reply->readAll()));
        EXPECT_EQ(read.size(), c.image.size());
        EXPECT_EQ(read.hasAlphaChannel(), c.image.hasAlphaChannel());
        const QColor centre = read.pixelColor(read.width() / 2, read.height() / 2);
        const QColor want = c.image.pixelColor(0, 0);
        EXPECT_NEAR(centre.red(), want.red(), 8);
        EXPECT_NEAR(centre.blue(), want.blue(), 8);
        EXPECT_NEAR(centre.alpha(), want.alpha(), 8);
    }
}

}  // namespace
