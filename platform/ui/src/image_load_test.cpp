// What the image loader refuses: addresses that are not web addresses (a
// portrait address is whatever a service or message record says, so a file
// address would make the app read a local path), and replies too large to
// be a picture, which are cut off as soon as that shows.
#include "pavo/ui/ImageView.h"
#include "pavo/ui/PhotoBrowser.h"
#include "pavo/ui/WebView.h"
#include "pavo/ui/testing/CannedNetwork.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

using ui::testing::CannedNetwork;
using ui::testing::RecordingNetwork;
using ui::testing::Stream;

QByteArray png(QColor colour, QSize size = {8, 8}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QPixmap solid(QColor colour) {
    QPixmap pix(4, 4);
    pix.fill(colour);
    return pix;
}

bool sameImage(const QPixmap& a, const QPixmap& b) { return a.toImage() == b.toImage(); }

// A readable red picture in `dir`: a local file no image address may show.
// Its path, or empty when it could not be written.
QString redPortrait(const QTemporaryDir& dir) {
    QFile file(dir.filePath("portrait.png"));
    if (!file.open(QIODevice::WriteOnly) || file.write(png(Qt::red)) <= 0) return {};
    return file.fileName();
}

// Lets every reply that is already under way answer.
void drainEvents() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Qt's own network, keeping the replies it makes so a test can see them.
class KeepingNetwork : public QNetworkAccessManager {
public:
    QList<QPointer<QNetworkReply>> replies;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override {
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, data);
        replies << reply;
        return reply;
    }
};

// Starts `view` on `url` over `network`; the reply Qt made for it.
QPointer<QNetworkReply> startLoad(ui::ImageView& view, KeepingNetwork& network, const QUrl& url,
                                  const QPixmap& placeholder) {
    const qsizetype before = network.replies.size();
    view.setImageWithURL(url, placeholder);
    return network.replies.size() == before + 1 ? network.replies.last() : nullptr;
}

// Whether the view finished with `reply` (it lets the reply go once handled).
bool handled(const QPointer<QNetworkReply>& reply) {
    return QTest::qWaitFor([&] { return reply.isNull(); }, 30000);
}

// A small HTTP server on loopback: each path answers with a canned head and
// body, the body ending where the connection closes when no length is given.
class ImageServer : public QObject {
public:
    struct Answer {
        QByteArray head;  // status line and headers, without the blank line
        QByteArray body;
    };
    ImageServer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    QHash<QString, Answer> answers;
    QStringList asked;

private:
    void answer(QTcpSocket* socket) {
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) return;
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        pending_.remove(socket);
        asked << path;
        const Answer a = answers.value(path, Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0", {}});
        socket->write(a.head + "\r\nConnection: close\r\n\r\n" + a.body);
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
            if (socket->bytesToWrite() == 0) socket->disconnectFromHost();
        });
    }
    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

struct ImageLoadTest : ::testing::Test {
    ImageLoadTest() { ui::ImageView::clearFailedUrls(); }
    ~ImageLoadTest() override {
        ui::ImageView::setNetwork(nullptr);
        ui::ImageView::clearFailedUrls();
    }
};

TEST_F(ImageLoadTest, OnlyWebAddressesAreAskedFor) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString readable = redPortrait(dir);
    ASSERT_FALSE(readable.isEmpty());
    // Qt's own network would read every one of these.
    RecordingNetwork network;
    ui::ImageView::setNetwork(&network);
    const QString addresses[] = {
        QUrl::fromLocalFile(readable).toString(),
        QStringLiteral("file:///dev/zero"),
        QStringLiteral("FILE://") + readable,
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png(Qt::red).toBase64()),
        QStringLiteral("qrc:/images/portrait.png"),
        readable,  // a bare path
        QStringLiteral("ftp://img.example/portrait.png"),
    };
    const QPixmap placeholder = solid(Qt::blue);
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.left(60).toStdString());
        ui::ImageView view;
        view.setImageWithURL(QUrl(address), placeholder, ui::ImageView::RetryFailed);
        drainEvents();
        EXPECT_TRUE(sameImage(view.image(), placeholder));
        // Seeding the cache under such an address does not make it show either.
        ui::ImageView::storeImage(QImage(8, 8, QImage::Format_RGB32), QUrl(address));
        ui::ImageView again;
        again.setImageWithURL(QUrl(address), placeholder);
        EXPECT_TRUE(sameImage(again.image(), placeholder));
    }
    EXPECT_TRUE(network.asked.isEmpty()) << network.asked.first().toString().toStdString();

    // The photo browser pages load through the same loader.
    ui::PhotoBrowser browser({ui::BrowserPhoto{QImage(), QUrl::fromLocalFile(readable), nullptr}});
    drainEvents();
    EXPECT_TRUE(qobject_cast<ui::ImageView*>(browser.pageAt(0))->image().isNull());
    EXPECT_TRUE(network.asked.isEmpty());
}

TEST_F(ImageLoadTest, AReplyBeyondTheCapIsCutOffAndShowsNothing) {
    constexpr qint64 kCap = ui::ImageView::kMaxImageBytes;
    static_assert(kCap >= 2 * 1024 * 1024 && kCap <= 16 * 1024 * 1024, "a few MiB");
    // A small picture padded out: a decoder stops at its end, so the whole
    // reply would show if it were read.
    const QByteArray picture = png(Qt::red);
    struct Case {
        const char* what;
        qint64 size;
        qint64 declared;
        bool shown;
    } cases[] = {
        {"no length, runs past the cap", 8 * kCap, -1, false},
        {"declared beyond the cap", 8 * kCap, 8 * kCap, false},
        {"declared beyond, body small", 1024, 8 * kCap, false},
        {"within the cap", kCap / 2, -1, true},
        {"declared within the cap", kCap / 2, kCap / 2, true},
    };
    CannedNetwork network;
    ui::ImageView::setNetwork(&network);
    const QPixmap placeholder = solid(Qt::blue);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QUrl url(QStringLiteral("https://img.example/%1.png").arg(++n));
        Stream stream;
        stream.head = picture;
        stream.size = c.size;
        stream.declaredLength = c.declared;
        network.streams.insert(url, stream);
        ui::ImageView view;
        view.setImageWithURL(url, placeholder);
        ASSERT_TRUE(QTest::qWaitFor([&] { return stream.log->finished; }, 30000));
        drainEvents();
        if (c.shown) {
            EXPECT_FALSE(stream.log->aborted);
            EXPECT_EQ(view.image().size(), QSize(8, 8));
            continue;
        }
        EXPECT_TRUE(stream.log->aborted);
        EXPECT_TRUE(sameImage(view.image(), placeholder));
        if (c.declared > kCap) EXPECT_EQ(stream.log->handedOut, 0) << "cut off at the headers";
        else EXPECT_LE(stream.log->handedOut, kCap + stream.chunk);
        // It counts as a failed address: not asked for again unless retried.
        const qsizetype asked = network.asked.size();
        ui::ImageView other;
        other.setImageWithURL(url, placeholder);
        drainEvents();
        EXPECT_EQ(network.asked.size(), asked);
    }
}

// The app's own pictures (files of its bundle folder it names itself) show
// from disk; what is not a picture file of picture size leaves the
// placeholder, without reading a device or a pipe.
TEST_F(ImageLoadTest, TheAppsOwnPictureFilesShowWhenTheyArePictures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString picture = write("v2-im-group@2x.png", png(Qt::green, {12, 12}));
    const QString text = write("notes.png", "not a picture");
    // A picture followed by more than the cap (sparse on disk).
    const QString huge = write("huge.png", png(Qt::red));
    ASSERT_TRUE(QFile::resize(huge, ui::ImageView::kMaxImageBytes + 1));
    struct Case {
        QString path;
        bool shown;
    } cases[] = {
        {picture, true}, {text, false}, {huge, false}, {dir.path(), false}, {"/dev/zero", false},
        {dir.filePath("missing.png"), false},
    };
    RecordingNetwork network;
    ui::ImageView::setNetwork(&network);
    const QPixmap placeholder = solid(Qt::blue);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ui::ImageView view;
        view.setImageWithContentsOfFile(c.path, placeholder);
        if (c.shown) {
            EXPECT_EQ(view.image().size(), QSize(12, 12));
            EXPECT_EQ(view.image().toImage().pixelColor(3, 3), QColor(Qt::green));
        } else {
            EXPECT_TRUE(sameImage(view.image(), placeholder));
        }
    }
    EXPECT_TRUE(network.asked.isEmpty());
}

// The web view's pictures come over the same network: a declared length
// beyond its cap ends the transfer before any of the body.
TEST_F(ImageLoadTest, AWebPagePictureDeclaredTooLargeIsNotFetched) {
    CannedNetwork network;
    ui::ImageView::setNetwork(&network);
    const QUrl url("https://img.example/huge.png");
    Stream stream;
    stream.head = png(Qt::red);
    stream.size = 2 * ui::WebView::kMaxImageBytes;
    stream.declaredLength = stream.size;
    network.streams.insert(url, stream);
    ui::WebView web;
    web.loadHTMLString(QStringLiteral("<img src='%1'/>").arg(url.toString()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream.log->finished; }, 30000));
    EXPECT_TRUE(stream.log->aborted);
    EXPECT_EQ(stream.log->handedOut, 0);
    drainEvents();
    EXPECT_EQ(web.pendingImageLoads(), 0);
    EXPECT_TRUE(web.document()->resource(QTextDocument::ImageResource, url).isNull());
}

// Over Qt's own network the cap also bounds what piles up unread: the reply
// reads no more than the cap ahead of the view, so a busy main thread does
// not let the network thread buffer an unbounded body. A body of exactly the
// cap still arrives whole; one byte more, or far more, is cut off rather
// than left waiting with a full buffer for a read that never comes.
TEST_F(ImageLoadTest, OverTheNetworkTheCapBoundsWhatIsBuffered) {
    constexpr qint64 kCap = ui::ImageView::kMaxImageBytes;
    const QByteArray picture = png(Qt::red);
    auto padded = [&](qint64 size) { return picture + QByteArray(size - picture.size(), '\0'); };
    ImageServer server;
    server.answers.insert("/cap.png", {"HTTP/1.1 200 OK\r\nContent-Type: image/png", padded(kCap)});
    server.answers.insert("/over.png", {"HTTP/1.1 200 OK\r\nContent-Type: image/png", padded(kCap + 1)});
    server.answers.insert("/huge.png", {"HTTP/1.1 200 OK\r\nContent-Type: image/png", padded(3 * kCap)});
    KeepingNetwork network;
    ui::ImageView::setNetwork(&network);
    const QPixmap placeholder = solid(Qt::blue);
    struct Case {
        const char* path;
        bool shown;
    } cases[] = {{"/cap.png", true}, {"/over.png", false}, {"/huge.png", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ui::ImageView view;
        const QPointer<QNetworkReply> reply = startLoad(view, network, server.url(c.path), placeholder);
        ASSERT_TRUE(reply);
        EXPECT_GT(reply->readBufferSize(), 0) << "the reply buffers without bound";
        EXPECT_LE(reply->readBufferSize(), kCap);
        ASSERT_TRUE(handled(reply));
        drainEvents();
        if (c.shown)
            EXPECT_EQ(view.image().size(), QSize(8, 8));
        else
            EXPECT_TRUE(sameImage(view.image(), placeholder));
    }

    // The web view's pictures are read with the same bound (its own cap).
    ui::WebView web;
    const qsizetype before = network.replies.size();
    web.loadHTMLString(QStringLiteral("<img src='%1'/>").arg(server.url("/huge.png").toString()));
    ASSERT_EQ(network.replies.size(), before + 1);
    const QPointer<QNetworkReply> reply = network.replies.last();
    ASSERT_TRUE(reply);
    EXPECT_GT(reply->readBufferSize(), 0);
    EXPECT_LE(reply->readBufferSize(), ui::WebView::kMaxImageBytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return web.pendingImageLoads() == 0; }, 30000));
}

// An image address on the web whose reply redirects elsewhere: another web
// address is followed, a file address never is, so a service record cannot
// make the app read and show a local file that way.
TEST_F(ImageLoadTest, ARedirectToAFileIsNeitherReadNorShown) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString readable = redPortrait(dir);
    ASSERT_FALSE(readable.isEmpty());
    ImageServer server;
    auto redirect = [](const QUrl& to) {
        return ImageServer::Answer{"HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: " + to.toEncoded(), {}};
    };
    server.answers.insert("/to-file.png", redirect(QUrl::fromLocalFile(readable)));
    server.answers.insert("/to-web.png", redirect(server.url("/picture.png")));
    server.answers.insert("/picture.png", {"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                               QByteArray::number(png(Qt::green).size()),
                                           png(Qt::green)});
    KeepingNetwork network;
    ui::ImageView::setNetwork(&network);
    const QPixmap placeholder = solid(Qt::blue);
    struct Case {
        const char* path;
        bool shown;  // green, from /picture.png
    } cases[] = {{"/to-file.png", false}, {"/to-web.png", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ui::ImageView view;
        const QPointer<QNetworkReply> reply = startLoad(view, network, server.url(c.path), placeholder);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(handled(reply));
        drainEvents();
        EXPECT_TRUE(server.asked.contains(c.path));
        if (c.shown)
            EXPECT_EQ(view.image().toImage().pixelColor(3, 3), QColor(Qt::green));
        else  // neither the file's red picture nor anything else: the placeholder
            EXPECT_TRUE(sameImage(view.image(), placeholder));

        // The web view's pictures come the same way.
        ui::WebView web;
        int loaded = 0;
        QObject::connect(&web, &ui::WebView::imageLoaded, [&] { ++loaded; });
        const qsizetype before = network.replies.size();
        web.loadHTMLString(QStringLiteral("<img src='%1'/>").arg(server.url(c.path).toString()));
        ASSERT_EQ(network.replies.size(), before + 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return web.pendingImageLoads() == 0; }, 30000));
        drainEvents();
        EXPECT_EQ(loaded, c.shown ? 1 : 0);
    }
}

}  // namespace
