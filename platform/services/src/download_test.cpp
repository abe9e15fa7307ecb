/*
 * Tests DownloadQueue against a local HTTP server built on QTcpServer. The cases are memory and
 * file downloads, failures that bring no data, ordering, cancellation, destroying a queue with
 * work left, and the memory limit. Each test waits by running the event loop until its completion
 * flag is set.
 */
#include "pavo/services/DownloadQueue.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

using pavo::DownloadQueue;
using pavo::DownloadResult;

// A tiny HTTP server: each path has a canned answer; "/hold" sends its
// headers and half its body, then waits until released.
class TestServer : public QObject {
public:
    // Listens on a free port of the loopback address; url builds addresses on that port.
    TestServer() {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
                // Each socket deletes itself once the client disconnects.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
    }
    static QByteArray videoBody() {
        QByteArray body;
        // 200000 bytes of a repeating a-z pattern, so a truncated or reordered body shows in the
        // comparison.
        for (int i = 0; i < 200000; ++i) body += char('a' + i % 26);
        return body;
    }
    QStringList requests;
    // QPointer, so a held socket deleted after a disconnect reads as null.
    QList<QPointer<QTcpSocket>> held;

private:
    void answer(QTcpSocket* socket) {
        // Requests may arrive in pieces, so bytes collect per socket until the blank line that
        // ends the headers.
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) return;
        // The path is the second space-separated word of the request line, e.g. "/small" from "GET
        // /small HTTP/1.1".
        const QString path = QString::fromLatin1(buffer.split(' ').value(1));
        buffer.clear();
        requests << path;
        QByteArray body;
        QByteArray status = "200 OK";
        // Any other path, such as "/empty", gets 200 with an empty body.
        if (path == "/video.mp4" || path == "/hold") body = videoBody();
        else if (path == "/small") body = "small body";
        else if (path == "/missing") {
            status = "404 Not Found";
            body = "nope";
        }
        QByteArray head = "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n";
        if (path == "/hold") {
            // Content-Length promises 200000 bytes but only 100000 are sent, so the client keeps
            // waiting.
            socket->write(head + body.left(body.size() / 2));
            held << socket;
            return;
        }
        socket->write(head + body);
    }
    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> pending;
};

class DownloadTest : public ::testing::Test {
protected:
    // Waits at most 20 seconds, running the event loop meanwhile.
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }
    TestServer server;
    DownloadQueue queue;
};

TEST_F(DownloadTest, ABodyArrivesInMemoryWithProgress) {
    DownloadResult result;
    bool done = false;
    qint64 lastReceived = -1, lastTotal = 0;
    queue.enqueue(
        server.url("/video.mp4"),
        [&](const DownloadResult& r) {
            result = r;
            done = true;
        },
        [&](qint64 received, qint64 total) {
            // Progress must never go backwards.
            EXPECT_GE(received, lastReceived);
            lastReceived = received;
            lastTotal = total;
        });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(result.data, TestServer::videoBody());
    // Both end at the full body size because the server sends Content-Length.
    EXPECT_EQ(lastReceived, TestServer::videoBody().size());
    EXPECT_EQ(lastTotal, TestServer::videoBody().size());
    EXPECT_EQ(queue.pendingCount(), 0);
}

TEST_F(DownloadTest, DownloadsWithoutDataAreFailures) {
    struct Case {
        QString path;
        int status;
    };
    // "/empty" fails as "no data" with status 200; "/missing" fails on its 404 even though it has
    // a body.
    const QList<Case> cases{{"/empty", 200}, {"/missing", 404}};
    for (const Case& c : cases) {
        DownloadResult result;
        bool done = false;
        queue.enqueue(server.url(c.path), [&](const DownloadResult& r) {
            result = r;
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; })) << c.path.toStdString();
        EXPECT_FALSE(result.ok) << c.path.toStdString();
        EXPECT_EQ(result.httpStatus, c.status) << c.path.toStdString();
        EXPECT_TRUE(result.data.isEmpty()) << c.path.toStdString();
        EXPECT_FALSE(result.error.isEmpty()) << c.path.toStdString();
    }
    // Nothing listens there at all / not a web address.
    for (const QUrl& url : {QUrl("http://127.0.0.1:1/x"), QUrl("file:///etc/passwd"), QUrl()}) {
        DownloadResult result;
        bool done = false;
        queue.enqueue(url, [&](const DownloadResult& r) {
            result = r;
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; })) << url.toString().toStdString();
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.data.isEmpty());
    }
}

TEST_F(DownloadTest, DownloadsRunOneAfterAnotherInOrder) {
    QStringList finished;
    queue.enqueue(server.url("/video.mp4"), [&](const DownloadResult&) { finished << "video"; });
    queue.enqueue(server.url("/small"), [&](const DownloadResult&) { finished << "small"; });
    queue.enqueue(server.url("/missing"), [&](const DownloadResult&) { finished << "missing"; });
    // Counts the running download and both queued ones right after enqueue.
    EXPECT_EQ(queue.pendingCount(), 3);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 3; }));
    EXPECT_EQ(finished, (QStringList{"video", "small", "missing"}));
    // The server saw the requests in enqueue order as well.
    EXPECT_EQ(server.requests, (QStringList{"/video.mp4", "/small", "/missing"}));
}

TEST_F(DownloadTest, IntoAFileTheOldFileStaysUntilTheDownloadSucceeds) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cache/clip.mp4");
    QDir().mkpath(dir.filePath("cache"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old copy");
    }
    DownloadResult failed;
    bool done = false;
    // The 404 makes finish cancel the save file, so the target keeps "old copy".
    queue.enqueueToFile(server.url("/missing"), path, [&](const DownloadResult& r) {
        failed = r;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.filePath.isEmpty());
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old copy"));
    kept.close();

    DownloadResult result;
    done = false;
    queue.enqueueToFile(server.url("/video.mp4"), path, [&](const DownloadResult& r) {
        result = r;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.filePath, path);
    EXPECT_TRUE(result.data.isEmpty());
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), TestServer::videoBody());
    // The save file's temporary copy is gone after commit.
    EXPECT_EQ(QDir(dir.filePath("cache")).entryList(QDir::Files), QStringList{"clip.mp4"});  // no leftovers
}

TEST_F(DownloadTest, CancellingReportsOnceAndLetsTheNextOneRun) {
    QTemporaryDir dir;
    const QString path = dir.filePath("held.mp4");
    QStringList outcomes;
    const auto held = queue.enqueueToFile(server.url("/hold"), path, [&](const DownloadResult& r) {
        outcomes << (r.cancelled ? "held cancelled" : "held done");
    });
    const auto queued = queue.enqueue(server.url("/small"), [&](const DownloadResult& r) {
        outcomes << (r.cancelled ? "queued cancelled" : "queued done");
    });
    queue.enqueue(server.url("/small"), [&](const DownloadResult& r) { outcomes << (r.ok ? "last done" : "last failed"); });
    // Waits until the server holds "/hold" half sent, so that download is running when it is
    // cancelled.
    ASSERT_TRUE(waitFor([&] { return !server.held.isEmpty(); }));
    // Cancelling reports before cancel returns.
    queue.cancel(queued);
    EXPECT_EQ(outcomes, QStringList{"queued cancelled"});
    queue.cancel(held);
    queue.cancel(held);  // twice: still one report
    EXPECT_EQ(outcomes, (QStringList{"queued cancelled", "held cancelled"}));
    // The half-written download was never committed, so no file appears at path.
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(waitFor([&] { return outcomes.size() == 3; }));
    EXPECT_EQ(outcomes.last(), "last done");
    // The cancelled queued download never reached the server; the last one was requested after the
    // held one was cancelled.
    EXPECT_EQ(server.requests, (QStringList{"/hold", "/small"}));
}

TEST_F(DownloadTest, AQueueGoneWithWorkLeftCallsNoOne) {
    int calls = 0;
    {
        // Destroyed while "/hold" is half sent and "/small" still waits.
        DownloadQueue local;
        local.enqueue(server.url("/hold"), [&](const DownloadResult&) { ++calls; });
        local.enqueue(server.url("/small"), [&](const DownloadResult&) { ++calls; });
        ASSERT_TRUE(waitFor([&] { return !server.held.isEmpty(); }));
    }
    // Processes events once, so any signal queued by the destructor's aborts would have been
    // counted.
    QTest::qWait(0);
    EXPECT_EQ(calls, 0);
}

}  // namespace

namespace {

TEST_F(DownloadTest, BodiesBeyondTheMemoryLimitFailAndKeepNothing) {
    // Far below the 200000-byte body.
    queue.setMaxMemoryBytes(1000);
    DownloadResult result;
    bool done = false;
    queue.enqueue(server.url("/video.mp4"), [&](const DownloadResult& r) {
        result = r;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.data.isEmpty());
    EXPECT_EQ(result.error, "download too large");
    // A small one still fits afterwards.
    done = false;
    queue.enqueue(server.url("/small"), [&](const DownloadResult& r) {
        result = r;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    // The earlier overflow leaves nothing behind, and a 10-byte body fits.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.data, QByteArray("small body"));
}

}  // namespace
