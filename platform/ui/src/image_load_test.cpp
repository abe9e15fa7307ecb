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

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

// Over Qt's own network a body of exactly the cap still arrives whole; one
// byte more, or far more, is cut off rather than left waiting with a full
// buffer for a read that never comes.
TEST_F(ImageLoadTest, OverTheNetworkABodyJustOverTheCapIsCutOff) {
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
        ASSERT_TRUE(handled(reply));
        drainEvents();
        if (c.shown)
            EXPECT_EQ(view.image().size(), QSize(8, 8));
        else
            EXPECT_TRUE(sameImage(view.image(), placeholder));
    }
}

// The largest receive buffer the kernel grows a TCP socket to.
qint64 tcpReceiveBufferMax() {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/tcp_rmem"));
    if (!file.open(QIODevice::ReadOnly)) return 64 * 1024 * 1024;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 max = fields.value(2).toLongLong(&ok);
    return ok ? max : 64 * 1024 * 1024;
}

// An HTTP server on a thread of its own: it answers the first request with
// `size` bytes of body and no length, and writes for as long as the client
// takes them. It settles once the body is all written, or once the client
// has taken nothing for a second (its reading stopped); it then notes how
// much of what it wrote the client process had read off its socket (not
// what still waits in the two ends' kernel buffers), and closes.
class FloodServer {
public:
    explicit FloodServer(qint64 size) : size_(size) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FloodServer() {
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);  // ends a wait for a client that never came
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/flood.png").arg(port_)); }
    bool writing() const { return written_.load() > 0; }
    // Blocks the calling thread, events and all, until the server settles
    // (or a minute passes); whether it settled.
    bool waitUntilSettled() {
        std::unique_lock lock(mutex_);
        return settledChanged_.wait_for(lock, std::chrono::minutes(1), [this] { return settled_; });
    }
    qint64 written() const { return written_.load(); }
    // What the client process had read when the server settled.
    qint64 readByClient() const {
        std::lock_guard lock(mutex_);
        return readByClient_;
    }

private:
    void run() {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return settle(0);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length);
        // A small send buffer, so little waits on this side.
        const int sendBuffer = 64 * 1024;
        ::setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, got);
        }
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n";
        const QByteArray chunk = png(Qt::red) + QByteArray(64 * 1024, '\0');
        qint64 sent = -head.size();
        while (sent < size_) {
            pollfd ready{connection, POLLOUT, 0};
            if (::poll(&ready, 1, 1000) == 0) break;  // the client stopped reading
            const QByteArray& next = sent < 0 ? head : chunk;
            const qint64 offset = sent < 0 ? sent + head.size() : 0;
            const qint64 count = sent < 0 ? -sent : qMin<qint64>(chunk.size(), size_ - sent);
            const ssize_t put = ::send(connection, next.constData() + offset, count, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0 && errno == EAGAIN) continue;
            if (put <= 0) break;
            sent += put;
            if (sent > 0) written_.store(sent);
        }
        settle(sent - unsent(connection) - unread(ntohs(peer.sin_port)));
        ::close(connection);
    }
    // Bytes written to `connection` that still wait in its send queue.
    static qint64 unsent(int connection) {
        int queued = 0;
        return ::ioctl(connection, SIOCOUTQ, &queued) == 0 ? queued : 0;
    }
    // Bytes that wait unread in the client's socket (in this process, bound
    // to `port`).
    static qint64 unread(quint16 port) {
        for (int fd = 0; fd < 4096; ++fd) {
            sockaddr_in local{};
            socklen_t length = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
                ntohs(local.sin_port) != port)
                continue;
            int queued = 0;
            return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : 0;
        }
        return 0;
    }
    void settle(qint64 readByClient) {
        std::lock_guard lock(mutex_);
        settled_ = true;
        readByClient_ = readByClient;
        settledChanged_.notify_all();
    }

    const qint64 size_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<qint64> written_{0};
    mutable std::mutex mutex_;
    std::condition_variable settledChanged_;
    bool settled_ = false;
    qint64 readByClient_ = 0;
};

// Over Qt's own network the cap also bounds what piles up unread while the
// main thread is busy: the network thread reads on its own, and a reply that
// let it would hold the whole body until the main thread looked. Here the
// main thread starts a load of a body many times the cap and then does not
// look at events until the server can write no more (or wrote it all); what
// the app read off the wire by then stays within about twice the cap.
TEST_F(ImageLoadTest, OverTheNetworkTheCapBoundsWhatIsBuffered) {
    KeepingNetwork network;
    ui::ImageView::setNetwork(&network);
    const QPixmap placeholder = solid(Qt::blue);
    struct Case {
        const char* what;
        qint64 cap;
        std::function<std::function<bool()>(const QUrl&)> start;  // the load's "done"
    } cases[] = {
        {"an image view", ui::ImageView::kMaxImageBytes,
         [&](const QUrl& url) -> std::function<bool()> {
             auto view = std::make_shared<ui::ImageView>();
             const QPointer<QNetworkReply> reply = startLoad(*view, network, url, placeholder);
             return [view, reply] { return reply.isNull() && sameImage(view->image(), solid(Qt::blue)); };
         }},
        {"a web view's picture", ui::WebView::kMaxImageBytes,
         [&](const QUrl& url) -> std::function<bool()> {
             auto web = std::make_shared<ui::WebView>();
             web->loadHTMLString(QStringLiteral("<img src='%1'/>").arg(url.toString()));
             return [web] { return web->pendingImageLoads() == 0; };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Generous: the cap held by the reply, the cap on its way to it, and
        // room for what the network code keeps in between.
        const qint64 bound = 2 * c.cap + 4 * 1024 * 1024;
        // So much that, read without bound, far more than that would be held
        // even with the client's kernel buffer full.
        FloodServer server(4 * bound + tcpReceiveBufferMax());
        const std::function<bool()> done = c.start(server.url());
        // The request goes out from the main thread's event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.writing(); }, 30000));
        ASSERT_TRUE(server.waitUntilSettled());
        EXPECT_LE(server.readByClient(), bound)
            << "read " << server.readByClient() / (1024 * 1024) << " MiB of " << server.written() / (1024 * 1024)
            << " MiB while the main thread was busy";
        ASSERT_TRUE(QTest::qWaitFor(done, 30000));
    }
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
