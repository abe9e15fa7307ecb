// The parts of the REST client that need no server: reply judging, null
// removal, path encoding, the settings file and the cookie jar.
#include "pavo/appcore/WFHttpClient.h"
#include "rest/WFHttpReply.h"
#include "rest/WFPersistentCookieJar.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QTemporaryDir>

namespace {

// A row with ok false also fixes the error code and requires a non-empty description. Accepted:
// statuses 200 to 299, JSON, JavaScript or plain text types in any case and with a charset
// parameter, and bodies that parse to an object or array. A text/html or empty type gives -1016.
// An empty, blank, bare-string or cut-off body gives 3840. A status outside 200 to 299 gives
// -1011.
TEST(RestReply, JudgesStatusTypeAndBody) {
    struct Case {
        int status;
        const char* type;
        const char* body;
        bool ok;
        qint64 code;
    } cases[] = {
        {200, "application/json", "{\"a\":1}", true, 0},
        {201, "text/json; charset=utf-8", "[1,2]", true, 0},
        {200, "TEXT/PLAIN", "{}", true, 0},
        {299, "text/javascript", "[]", true, 0},
        {200, "text/html", "{}", false, -1016},
        {200, "", "{}", false, -1016},
        {200, "application/json", "", false, 3840},
        {200, "application/json", "  \n", false, 3840},
        {200, "application/json", "\"text\"", false, 3840},
        {200, "application/json", "{\"a\":", false, 3840},
        {300, "application/json", "{}", false, -1011},
        {404, "application/json", "{}", false, -1011},
        {199, "application/json", "{}", false, -1011},
    };
    for (const Case& c : cases) {
        auto r = pavo::rest::judgeReply(c.status, c.type, c.body);
        // Status, type and body go into the failure message so the failing row can be found.
        EXPECT_EQ(r.ok, c.ok) << c.status << " " << c.type << " " << c.body;
        if (!c.ok) {
            EXPECT_EQ(r.error.code, c.code) << c.body;
            EXPECT_FALSE(r.error.localizedDescription.isEmpty());
        }
    }
}

// Null members are dropped from objects at every depth.
TEST(RestReply, NullsGoAtEveryDepthAndIntegersStayExact) {
    auto r = pavo::rest::parseJsonBody(
        R"({"id": 9007199254740993, "x": null, "list": [null, {"y": null, "z": 1.5}, [ {"w": null} ]], "o": {"n": null}})");
    ASSERT_TRUE(r.ok);
    const QVariantMap m = r.value.toMap();
    // 9007199254740993 is 2^53 + 1, which a double cannot hold (it would become 9007199254740992),
    // so the test checks both the exact value and that it arrived as a LongLong.
    EXPECT_EQ(m.value("id").toLongLong(), 9007199254740993LL);
    EXPECT_EQ(m.value("id").typeId(), QMetaType::LongLong);
    EXPECT_FALSE(m.contains("x"));
    const QVariantList list = m.value("list").toList();
    // The null list entry keeps its place, so the list still has three items; objects emptied by
    // null removal, like "o" and the one in the inner list, stay as empty objects.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].toMap(), (QVariantMap{{"z", 1.5}}));
    EXPECT_TRUE(list[2].toList()[0].toMap().isEmpty());
    EXPECT_TRUE(m.value("o").toMap().isEmpty());
}

// Digits, letters, '-', '_', '.', '~' and '+' pass unchanged; '/', '?', '#', '%' and space become
// escapes, so a value cannot add path steps, a query or a fragment.
TEST(RestPaths, SegmentsAreEncodedOrdinaryTextStaysTheSame) {
    EXPECT_EQ(WFHttpClient::encodeSegment("13800000001"), "13800000001");
    EXPECT_EQ(WFHttpClient::encodeSegment("c-2001_a.b~"), "c-2001_a.b~");
    EXPECT_EQ(WFHttpClient::encodeSegment("+8613800000001"), "+8613800000001");
    EXPECT_EQ(WFHttpClient::encodeSegment("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
    // A segment made only of dots is escaped whole, so "." and ".." cannot be taken as dot
    // segments when the URL is resolved; dots inside a longer segment stay.
    EXPECT_EQ(WFHttpClient::encodeSegment(".."), "%2E%2E");
    EXPECT_EQ(WFHttpClient::encodeSegment("."), "%2E");
    // Non-ASCII text is escaped byte by byte from its UTF-8 form, three bytes for this character.
    EXPECT_EQ(WFHttpClient::encodeSegment("王"), "%E7%8E%8B");
}

TEST(RestSettings, FileOverridesDefaults) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rest.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"service_url": "https://127.0.0.1:1", "extra_ca_file": "/x/ca.pem", "timeout_seconds": 5, "upload_url": 7})");
    f.close();
    WFHttpClientSettings s = WFHttpClientSettings::defaults();
    // Kept so the value can be compared after the file has been applied.
    const QUrl upload = s.uploadBaseUrl;
    ASSERT_TRUE(WFHttpClientSettings::applyFile(path, s));
    EXPECT_EQ(s.serviceBaseUrl, QUrl("https://127.0.0.1:1"));
    EXPECT_EQ(s.extraCaFile, "/x/ca.pem");
    // An integer in the file is read as a whole number of seconds, 5 becoming 5.0.
    EXPECT_EQ(s.timeoutSeconds, 5.0);
    EXPECT_EQ(s.uploadBaseUrl, upload);  // a wrong type is ignored
    // A missing file reports false.
    EXPECT_FALSE(WFHttpClientSettings::applyFile(dir.filePath("missing.json"), s));
}

TEST(RestCookies, ExpiringCookiesAreKeptSessionCookiesAreNot) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Cookies");
    const QUrl url("https://127.0.0.1:8443/login.do");
    {
        // The inner block ends this jar's life before the file is inspected and then read by a
        // second jar.
        WFPersistentCookieJar jar(file);
        auto session = QNetworkCookie::parseCookies("PAVOSESSION=abc; Path=/; Secure; HttpOnly");
        auto lasting = QNetworkCookie::parseCookies("remember=yes; Path=/; Max-Age=3600");
        // Max-Age=0 expires at once, so the jar keeps two of the three cookies for the URL.
        auto gone = QNetworkCookie::parseCookies("old=1; Path=/; Max-Age=0");
        EXPECT_TRUE(jar.setCookiesFromUrl(session + lasting + gone, url));
        EXPECT_EQ(jar.cookiesForUrl(QUrl("https://127.0.0.1:8443/news")).size(), 2);
    }
    ASSERT_TRUE(QFile::exists(file));
    // The saved file may not grant read access to group or others.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    // A cookie with no expiry lasts only for the session and is not written; the one with Max-Age
    // is written and is the only one a new jar reads back.
    EXPECT_FALSE(saved.contains("PAVOSESSION"));
    EXPECT_TRUE(saved.contains("remember"));
    WFPersistentCookieJar again(file);
    const auto cookies = again.cookiesForUrl(QUrl("https://127.0.0.1:8443/news"));
    ASSERT_EQ(cookies.size(), 1);
    EXPECT_EQ(cookies[0].name(), "remember");
}

TEST(RestClient, OwnedWithoutAServerProfileFallsBackToProduction) {
    WFHttpClientSettings s = WFHttpClientSettings::defaults();
    s.serviceBaseUrl = QUrl("https://service.example:9/base/");
    WFHttpClient client(s);
    // The relative path is appended to a base URL that ends in '/', keeping the base path.
    EXPECT_EQ(client.urlFromPath("a/b.jpg").toString(), "https://service.example:9/base/a/b.jpg");
    // The default settings verify the server's certificate.
    EXPECT_EQ(client.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
}

}  // namespace
