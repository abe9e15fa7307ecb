// The bridge in a real, offscreen web engine: pages served by the test from
// two local origins call the bridge; only the main frame of the origin the
// screen was opened with gets answers.
#include "qxweb/public_service_web.h"

#include <pavo/foundation/Log.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The engine reads these when it starts, after the application object exists.
const bool engineEnvironment = [] {
    // setenv runs during static initialisation, before main, and so before the web engine starts
    // and reads these variables.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    return true;
}();

// Serves fixed pages over HTTP/1.0, one request per connection.
class PageServer : public QObject {
public:
    // Port 0 lets the system pick a free port, so the two servers get different ports and so two
    // different origins, which origin() reports.
    explicit PageServer(QHash<QString, QByteArray> pages) : pages_(std::move(pages)) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one signal can stand for several.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // readyRead can fire several times before the full request head has arrived;
                // answer keeps the partial bytes in buffers_.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    void setPage(const QString& path, const QByteArray& html) { pages_.insert(path, html); }

private:
    void answer(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        // Nothing is answered until the blank line that ends the head; any request body is
        // ignored.
        if (!buffer.contains("\r\n\r\n")) return;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        // The buffer is removed before answering, since the connection is closed after one reply.
        buffers_.remove(socket);
        // "GET /news.html?session=s3cret HTTP/1.1" splits into three parts and gives the path
        // "/news.html", the query cut off; a request line with no space gives an empty path and so
        // a 404.
        const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]).section(u'?', 0, 0) : QString();
        const auto it = pages_.constFind(path);
        QByteArray body = it == pages_.constEnd() ? QByteArray("missing") : *it;
        // Unknown paths get a 404 whose body is "missing".
        QByteArray head = it == pages_.constEnd() ? "HTTP/1.0 404 Not Found\r\n" : "HTTP/1.0 200 OK\r\n";
        head += "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n";
        socket->write(head + body);
        socket->disconnectFromHost();
    }
    QTcpServer server_;
    QHash<QString, QByteArray> pages_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

// Runs the event loop until the condition holds (or the time is up).
bool waitFor(const std::function<bool()>& condition, int ms = 30000) {
    // processEvents waits up to 50 ms at a time for events, so the time limit is checked between
    // batches and may be overrun by up to one wait; false means it ran out.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

QVariant evaluate(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    // runJavaScript answers asynchronously, so this blocks in waitFor until the callback has
    // stored the result; on time-out an invalid QVariant is returned.
    page->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return result;
}

// A page that asks for a token before and after declaring itself, and keeps
// what it was answered in `answers`.
const QByteArray kTokenPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>news</title><script>
var answers = [];
function call(task, then) {
    var o = new QXJSBridgeObj();
    o.addObject("task", task);
    o.addObject("appId", "a1");
    o.sendBridgeObject(function (r) { answers.push(task + " " + r); if (then) then(r); });
}
window.addEventListener("load", function () {
    call("getToken", function () {
        call("config", function () {
            call("getToken", function () { document.title = "done"; });
        });
    });
});
</script></head><body>news</body></html>)";

// A page from the other origin, framed: it calls the bridge from its frame.
const QByteArray kFramedPage = R"(<!DOCTYPE html><html><body><script>
window.location.href = "qxjsbridge://PUBLIC_SERVICE?operationId=0";
</script></body></html>)";

// Never asks for consent (completion(false)) and reports a fixed current user.
struct Source : qx::QXPublicServiceDataSource {
    void isNeedAuthorizationForPublicServiceType(unsigned, const QString&, const QString&,
                                                 std::function<void(bool)> completion) override {
        completion(false);
    }
    void getCurrentUserDetailInfoWithCompletion(std::function<void(std::shared_ptr<qx::QXDetailUserInfo>)> c) override {
        c(std::make_shared<qx::QXDetailUserInfo>(QString("u9"), QString("Anna"), QString()));
    }
};

// Two servers give the test two origins: the one the screen is opened with and a foreign one.
class WebEngineBridge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        first.setPage(QStringLiteral("/news.html"), kTokenPage);
        // Both origins serve the same token page, so a refusal on the second one comes from its
        // origin and not from its content.
        second.setPage(QStringLiteral("/news.html"), kTokenPage);
        second.setPage(QStringLiteral("/framed.html"), kFramedPage);
    }
    std::shared_ptr<qx::QXPublicServiceWebViewController> open(const QString& url) {
        auto screen = qx::QXPublicServiceWebViewController::initWithURLString(
            url, qx::QXPublicServiceIdentity{7, QStringLiteral("acc1"), QStringLiteral("News")});
        qx::QXPublicServiceTokenServices services;
        auto source = std::make_shared<Source>();
        services.dataSource = [source] { return source; };
        // Records each uploaded name and answers with kToken at once; the first test expects the
        // name "7acc1" for type 7 and id "acc1".
        services.uploadUserInfo = [this](const QString& name, const QString&, std::function<void(const QString&)> ok,
                                         std::function<void(int)>) {
            uploads.append(name);
            ok(kToken);
        };
        // Defaults live in the per-test temporary directory, so no stored token carries over
        // between tests.
        services.defaults = std::make_shared<pavo::UserDefaults>(dir.filePath(QStringLiteral("defaults.plist")));
        screen->setTokenServices(services);
        screen->view()->resize(375, 667);
        screen->view()->show();
        return screen;
    }

    // A token with quotes, a backslash, U+2028 and "</script>" checks that the answer reaches the
    // page intact and that it never appears in the log.
    const QString kToken = QStringLiteral("t'\\\"") + QChar(0x2028) + QStringLiteral("</script>");
    QTemporaryDir dir;
    // Started with no pages; SetUp and the tests add them.
    PageServer first{{}};
    PageServer second{{}};
    QStringList uploads;
    // Collects every log message written during the test, for the checks on what was logged.
    pavo::LogCapture log;
};

TEST_F(WebEngineBridge, PageOfTheOpeningOriginGetsItsAnswersAndToken) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The query value is a marker: the log loop below fails if it was ever logged.
    auto screen = open(first.origin() + QStringLiteral("/news.html?session=s3cret"));
    QWebEnginePage* page = screen->webView()->page();
    ASSERT_TRUE(waitFor([&] { return page->title() == u"done"; })) << page->title().toStdString();
    const QStringList answers = evaluate(page, QStringLiteral("answers")).toStringList();
    ASSERT_EQ(answers.size(), 3);
    // The first getToken comes before config, so the disabling handler answers it with an error.
    EXPECT_EQ(answers[0], QStringLiteral("getToken {\"status\":\"error\"}"));
    EXPECT_EQ(answers[1], QStringLiteral("config {\"status\":\"success\"}"));
    ASSERT_TRUE(answers[2].startsWith(QStringLiteral("getToken ")));
    // mid(9) cuts off the "getToken " prefix, 8 letters and a space, leaving the JSON answer.
    const QVariantMap granted = QJsonDocument::fromJson(answers[2].mid(9).toUtf8()).object().toVariantMap();
    EXPECT_EQ(granted.value(QStringLiteral("status")), QStringLiteral("success"));
    EXPECT_EQ(granted.value(QStringLiteral("data")).toMap().value(QStringLiteral("token")), kToken);
    EXPECT_EQ(uploads, QStringList{QStringLiteral("7acc1")});
    EXPECT_EQ(screen->webView()->refusedRequestCount(), 0);
    // The title is taken when the load finishes, before the page's script sets it to "done".
    EXPECT_EQ(screen->title(), QStringLiteral("news"));  // the title when the load finished
    EXPECT_EQ(screen->progress()->value(), 100);
    for (const QString& line : log.messages()) {
        // Neither the query, the bridge URL, the answers nor the token may reach the log.
        EXPECT_FALSE(line.contains(QStringLiteral("s3cret")) || line.contains(QStringLiteral("operationId")) ||
                     line.contains(QStringLiteral("status")) || line.contains(QStringLiteral("</script>")))
            << line.toStdString();
    }
    std::cout << "first page answered after " << elapsed.elapsed() << " ms\n";
}

TEST_F(WebEngineBridge, FramesAndOtherOriginsAreRefused) {
    // The framing page on the first origin embeds the second origin's page, which sends a bridge
    // request from inside its frame.
    first.setPage(QStringLiteral("/framing.html"),
                  QByteArray("<!DOCTYPE html><html><body><iframe src=\"") + second.origin().toUtf8() +
                      "/framed.html\"></iframe></body></html>");
    auto screen = open(first.origin() + QStringLiteral("/framing.html"));
    ASSERT_TRUE(waitFor([&] { return screen->webView()->refusedRequestCount() == 1; }));
    EXPECT_TRUE(log.contains(QStringLiteral("bridge request refused (frame")));

    // The main frame moving to another origin: that page is refused as a whole.
    QWebEnginePage* page = screen->webView()->page();
    // A main-frame load of the foreign origin: its first getToken is refused and so the page's
    // chain of calls stops there.
    page->load(QUrl(second.origin() + QStringLiteral("/news.html")));
    ASSERT_TRUE(waitFor([&] { return screen->webView()->refusedRequestCount() == 2; }));
    EXPECT_TRUE(log.contains(QStringLiteral("bridge request refused (main frame")));
    // Its first call got no answer, so it made no other.
    EXPECT_EQ(evaluate(page, QStringLiteral("answers.length")).toInt(), 0);
    EXPECT_TRUE(uploads.isEmpty());
    // No answer was ever sent into the refused pages.
    EXPECT_FALSE(log.contains(QStringLiteral("QXJSBridge_retResultForObjectWithId")));
}

// The web screen builds its page when it presents the consent screen.
TEST(WebScreenConsent, PresentsTheConsentScreenAndHearsTheDecisionAfterDismissal) {
    // The screen is never shown; presenting the consent screen does not need a loaded view.
    auto screen = qx::QXPublicServiceWebViewController::initWithURLString(
        QStringLiteral("https://a.example/"), qx::QXPublicServiceIdentity{7, QStringLiteral("acc1"), QStringLiteral("News")});
    std::vector<bool> decisions;
    screen->presentAuthorizationViewControllerWithResult([&](bool agreed) {
        // Told once the consent screen is gone.
        EXPECT_EQ(screen->presentedViewController(), nullptr);
        decisions.push_back(agreed);
    });
    auto consent = std::dynamic_pointer_cast<qx::QXPublicServiceAuthorizationViewController>(
        screen->presentedViewController());
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->serviceName(), QStringLiteral("News"));
    EXPECT_EQ(consent->serviceProtialUrl(), qx::QXPublicServiceWebSettings::current().authorizationPortraitUrl);
    // Cancel reports false, exactly once.
    QTest::mouseClick(consent->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(decisions, std::vector<bool>{false});
}

}  // namespace
