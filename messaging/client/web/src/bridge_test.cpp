// The bridge protocol, the token handlers and the consent screen, without a
// web engine: the page half of the protocol runs in a plain script engine.
#include "qxweb/public_service_web.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>
#include <qx/im_client.h>
#include <pavo/ui/AlertView.h>

#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace qx {
namespace {

using jsbridge::getJSNotificationId;

// Each row pairs an address with the id the parser should find, or none. An upper-case scheme or
// host is accepted, and so is a lone "/" path. "%37" decodes to the same address as "7". Anything
// beyond the one "operationId" parameter is refused: a tenth digit, a second parameter, a
// fragment, a different key case, another host, path, port or scheme.
TEST(BridgeRequestId, OnlyShortDigitIdsOfTheBridgeAddressCount) {
    struct Case {
        const char* url;
        std::optional<QString> id;
    };
    const Case cases[] = {
        {"qxjsbridge://PUBLIC_SERVICE?operationId=7", QStringLiteral("7")},
        {"qxjsbridge://public_service?operationId=0", QStringLiteral("0")},
        {"qxjsbridge://PUBLIC_SERVICE/?operationId=123456789", QStringLiteral("123456789")},
        {"QXJSBRIDGE://PUBLIC_SERVICE?operationId=12", QStringLiteral("12")},
        {"qxjsbridge://PUBLIC_SERVICE?operationId=1234567890", std::nullopt},  // ten digits
        {"qxjsbridge://PUBLIC_SERVICE?operationId=", std::nullopt},
        {"qxjsbridge://PUBLIC_SERVICE?operationId=7&x=1", std::nullopt},
        {"qxjsbridge://PUBLIC_SERVICE?operationId=alert(1)", std::nullopt},
        {"qxjsbridge://PUBLIC_SERVICE?operationId=-1", std::nullopt},
        {"qxjsbridge://PUBLIC_SERVICE?operationId=%37", QStringLiteral("7")},  // the same address
        {"qxjsbridge://PUBLIC_SERVICE?operationId=7%3Balert(1)", std::nullopt},
        {"qxjsbridge://PUBLIC_SERVICE?operationId=7#x", std::nullopt},
        {"qxjsbridge://PUBLIC_SERVICE?operationid=7", std::nullopt},
        {"qxjsbridge://OTHER?operationId=7", std::nullopt},
        {"qxjsbridge://PUBLIC_SERVICE/x?operationId=7", std::nullopt},
        {"qxjsbridge://PUBLIC_SERVICE:80?operationId=7", std::nullopt},
        {"http://PUBLIC_SERVICE?operationId=7", std::nullopt},
        {"https://example.com/?operationId=7", std::nullopt},
    };
    // The address is streamed into the failure message so a failing row names itself.
    for (const auto& c : cases) {
        EXPECT_EQ(getJSNotificationId(QUrl(QString::fromUtf8(c.url))), c.id) << c.url;
    }
    // Only ASCII digits count as id digits, so a check by Unicode digit category alone would not
    // pass this line.
    EXPECT_FALSE(jsbridge::isValidOperationId(QStringLiteral("７")));  // a full-width digit
}

// Evaluates a result literal as the page would and reads the JSON text it gives.
QVariantMap pageReading(QJSEngine& engine, const QString& literal) {
    // The literal is evaluated as a JavaScript expression, as the page does with the third
    // argument of its answer call.
    const QJSValue value = engine.evaluate(literal);
    // Anything but a string here means the token's text ended the literal early or made it
    // invalid.
    EXPECT_TRUE(value.isString()) << literal.toStdString();
    // Text that is not a JSON object yields an empty map, so a garbled literal makes the later
    // comparison fail rather than crash.
    return QJsonDocument::fromJson(value.toString().toUtf8()).object().toVariantMap();
}

// Each token goes through resultLiteral into a real script engine and must come back equal to the
// map it started in.
TEST(BridgeResultLiteral, EveryTokenReachesThePageUnchanged) {
    QJSEngine engine;
    // Each token exercises one escaping rule: apostrophe, backslash, CR/LF/tab, U+2028/U+2029,
    // text that would close the literal and append a call, a double quote with a closing script
    // tag, and non-ASCII text.
    const QString tokens[] = {
        QStringLiteral("plain"),
        QStringLiteral("it's"),
        QStringLiteral("back\\slash"),
        QStringLiteral("line\nbreak\rand\ttab"),
        QString(QChar(0x2028)) + QStringLiteral("sep") + QChar(0x2029),
        QStringLiteral("');alert(1);('"),
        QStringLiteral("\"quoted\" </script>"),
        QStringLiteral("用户不同意"),
    };
    for (const QString& token : tokens) {
        const QVariantMap result{{QStringLiteral("status"), QStringLiteral("success")},
                                 {QStringLiteral("data"), QVariantMap{{QStringLiteral("token"), token}}}};
        const QString literal = jsbridge::resultLiteral(result);
        EXPECT_TRUE(literal.startsWith(u'\'') && literal.endsWith(u'\''));
        // None of these line terminators may appear raw, since a raw one inside a single-quoted
        // JavaScript literal either breaks it or changes its meaning.
        for (QChar raw : {QChar(u'\n'), QChar(u'\r'), QChar(0x2028), QChar(0x2029)}) {
            EXPECT_FALSE(literal.contains(raw)) << token.toStdString();
        }
        EXPECT_EQ(pageReading(engine, literal), result) << token.toStdString();
    }
    // An empty result gives the empty literal, not the text of an empty JSON object.
    EXPECT_EQ(jsbridge::resultLiteral({}), QStringLiteral("''"));
    // The JSON is compact, with no spaces after the colon, which pins the exact output.
    EXPECT_EQ(jsbridge::resultLiteral({{QStringLiteral("status"), QStringLiteral("success")}}),
              QStringLiteral("'{\"status\":\"success\"}'"));
    // The id is written unquoted, doDelete true becomes 1, and the literal is the third argument.
    EXPECT_EQ(jsbridge::resultScript(QStringLiteral("3"), true, {}),
              QStringLiteral("QXJSBridge_retResultForObjectWithId(3,1,'')"));
}

// Builds the base64 PNG text a page would send as an "image" member; the red fill only gives the
// encoder pixels.
QString pngBase64(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// The text is wrapped in an array so that a bare scalar such as "bare" also parses into a
// QJsonValue.
QJsonValue member(const char* json) { return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0); }

// A member without "type" reads as a string. Numbers take their leading numeric part, so " -3e2x"
// gives -300, while "abc" gives nothing. For booleans, "true" and "1" are true, and "false" and ""
// are false. Arrays are objects keyed "objN", listed by that index even when obj1 comes first in
// the text, and they may nest. Type names are case-sensitive, and a non-string type, a missing
// value, bad base64 or bytes that are not a picture all give an invalid QVariant.
TEST(BridgeArguments, MembersConvertByTheirType) {
    struct Case {
        const char* json;
        QVariant expected;
    };
    const Case cases[] = {
        {R"({"value":"getToken","type":"string"})", QStringLiteral("getToken")},
        {R"({"value":"no type"})", QStringLiteral("no type")},
        {R"({"value":"2.5","type":"number"})", 2.5},
        {R"({"value":" -3e2x","type":"number"})", -300.0},
        {R"({"value":"abc","type":"number"})", QVariant()},
        {R"({"value":"true","type":"boolean"})", true},
        {R"({"value":"false","type":"boolean"})", false},
        {R"({"value":"1","type":"boolean"})", true},
        {R"({"value":"","type":"boolean"})", false},
        {R"({"value":{},"type":"array"})", QVariantList{}},
        {R"({"value":{"obj0":{"value":"1","type":"number"},"obj1":{"value":"2","type":"number"}},"type":"array"})",
         QVariantList{1.0, 2.0}},
        {R"({"value":{"obj1":{"value":"b","type":"string"},"obj0":{"value":{"obj0":{"value":"a"}},"type":"array"}},"type":"array"})",
         QVariantList{QVariantList{QStringLiteral("a")}, QStringLiteral("b")}},
        {R"({"value":"x","type":"String"})", QVariant()},
        {R"({"value":"x","type":"object"})", QVariant()},
        {R"({"value":"x","type":3})", QVariant()},
        {R"({"type":"string"})", QVariant()},
        {R"("bare")", QVariant()},
        {R"({"value":"YW*j","type":"image"})", QVariant()},
        {R"({"value":"YWJj","type":"image"})", QVariant()},  // decodes, but is no picture
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsbridge::translateObject(member(c.json)), c.expected) << c.json;
    }
    // A real PNG decodes to a QImage of the encoded size, here 3×2.
    const QVariant image = jsbridge::translateObject(
        QJsonObject{{QStringLiteral("value"), pngBase64(3, 2)}, {QStringLiteral("type"), QStringLiteral("image")}});
    // ASSERT stops the test before value<QImage>() is read from a variant of another type.
    ASSERT_EQ(image.typeId(), QMetaType::QImage);
    EXPECT_EQ(image.value<QImage>().size(), QSize(3, 2));

    // The empty object, non-JSON text and a top-level array all give an empty map.
    EXPECT_TRUE(jsbridge::translateArgumentText(QStringLiteral("{}")).isEmpty());
    EXPECT_TRUE(jsbridge::translateArgumentText(QStringLiteral("not json")).isEmpty());
    EXPECT_TRUE(jsbridge::translateArgumentText(QStringLiteral("[1]")).isEmpty());
}

// The page half of the protocol in a script engine with a stand-in window:
// navigations are recorded, zero-delay timers run when the test says so.
class PageScript : public ::testing::Test {
protected:
    // Gives the page script a minimal window whose location.href records the last navigation.
    // setTimeout only queues its callback and ignores the delay, so the test decides when deferred
    // work runs.
    void SetUp() override {
        // A plain QJSEngine has no console object; this extension provides one.
        engine.installExtensions(QJSEngine::ConsoleExtension);
        run(QStringLiteral("var window = { location: { href: '' } };"
                           "var pendingTimers = [];"
                           "function setTimeout(fn, ms) { pendingTimers.push(fn); }"));
        // The page script is loaded after window and setTimeout exist, so any use it makes of them
        // finds these versions.
        run(jsbridge::pageScript());
    }
    // Evaluates a script and reports a thrown error with the first 80 characters of the script
    // that raised it.
    QJSValue run(const QString& script) {
        QJSValue v = engine.evaluate(script);
        EXPECT_FALSE(v.isError()) << v.toString().toStdString() << " in " << script.left(80).toStdString();
        return v;
    }
    // Drains the queue in FIFO order, including callbacks queued by callbacks that run during the
    // drain.
    void runTimers() { run(QStringLiteral("while (pendingTimers.length) pendingTimers.shift()();")); }
    QString navigation() { return run(QStringLiteral("window.location.href")).toString(); }
    // Calls the same page getter the native side uses and converts its text the same way, so this
    // follows the real request path without a web engine.
    QVariantMap fetchArguments(const QString& id) {
        return jsbridge::translateArgumentText(
            run(QStringLiteral("QXJSBridge_getJsonStringForObjectWithId(%1)").arg(id)).toString());
    }
    QJSEngine engine;
};

// Covers one round trip: members are packed, the page navigates with id 0, the native side fetches
// and converts the arguments, and a result script returns the answer to the page callback.
TEST_F(PageScript, ArgumentsTravelToNativeValuesAndTheAnswerComesBack) {
    run(QStringLiteral(R"(
        var answers = [];
        var o = new QXJSBridgeObj();
        o.addObject("task", "getToken");
        o.addObject("n", 2.5);
        o.addObject("b", false);
        o.addObject("list", [1, 2]);
        o.addObject("empty", []);
        o.addObject("skipped", undefined);
        o.addObject('we"ird\\name', 'va"l\\ue, }');
        o.sendBridgeObject(function (r) { answers.push(r); });
    )"));
    // The first operation on a fresh page gets id 0.
    const QUrl url(navigation());
    ASSERT_EQ(getJSNotificationId(url), QStringLiteral("0"));
    // Numbers come back as double, and an empty array as an empty list. The undefined member is
    // left out, and quotes and backslashes in both name and value survive the page's hand-built
    // JSON text.
    const QVariantMap expected{
        {QStringLiteral("task"), QStringLiteral("getToken")},
        {QStringLiteral("n"), 2.5},
        {QStringLiteral("b"), false},
        {QStringLiteral("list"), QVariantList{1.0, 2.0}},
        {QStringLiteral("empty"), QVariantList{}},
        {QStringLiteral("we\"ird\\name"), QStringLiteral("va\"l\\ue, }")},
    };
    EXPECT_EQ(fetchArguments(QStringLiteral("0")), expected);
    // The stored text is handed out once.
    EXPECT_TRUE(fetchArguments(QStringLiteral("0")).isEmpty());

    // The token holds an apostrophe and a newline, so the return path's escaping is exercised as
    // well.
    const QVariantMap result{{QStringLiteral("status"), QStringLiteral("success")},
                             {QStringLiteral("data"), QVariantMap{{QStringLiteral("token"), QStringLiteral("t'\n")}}}};
    run(jsbridge::resultScript(QStringLiteral("0"), true, result));
    // The callback is deferred through setTimeout, so evaluating the result script alone delivers
    // nothing.
    EXPECT_EQ(run(QStringLiteral("answers.length")).toInt(), 0);  // only after a zero-delay timer
    runTimers();
    ASSERT_EQ(run(QStringLiteral("answers.length")).toInt(), 1);
    // The callback receives the JSON text, not an object; parsing it gives back the original map.
    EXPECT_EQ(QJsonDocument::fromJson(run(QStringLiteral("answers[0]")).toString().toUtf8()).object().toVariantMap(),
              result);
    // With doDelete true, the page drops its entry for operation 0.
    EXPECT_TRUE(run(QStringLiteral("QXJSBridge_bridgeArray[0] === undefined")).toBool());

    // The next operation has the next id; an empty answer reaches the page as "".
    run(QStringLiteral("var p = new QXJSBridgeObj(); p.sendBridgeObject(function (r) { answers.push(r); });"));
    // Ids rise by one per sent object, so the second operation is 1.
    EXPECT_EQ(getJSNotificationId(QUrl(navigation())), QStringLiteral("1"));
    // An object with no members yields an empty map.
    EXPECT_TRUE(fetchArguments(QStringLiteral("1")).isEmpty());
    run(jsbridge::resultScript(QStringLiteral("1"), false, {}));
    runTimers();
    // The empty literal '' reaches the callback as an empty string.
    EXPECT_EQ(run(QStringLiteral("answers[1]")).toString(), QString());
    // With doDelete false, entry 1 stays in the page's table.
    EXPECT_FALSE(run(QStringLiteral("QXJSBridge_bridgeArray[1] === undefined")).toBool());
}

// Pins the exact member text. Scalars are stored as quoted text with their type, so 1 becomes "1"
// of type number, members are joined by ", ", and array elements nest under obj0, obj1, and so on.
TEST_F(PageScript, ScalarMemberTextKeepsItsSpacing) {
    EXPECT_EQ(run(QStringLiteral("var o = new QXJSBridgeObj(); o.addObject('n', 'v'); o.addObject('k', 1); o.objectJson"))
                  .toString(),
              QStringLiteral(R"("n": { "value":"v", "type": "string"}, "k": { "value":"1", "type": "number"})"));
    EXPECT_EQ(run(QStringLiteral("var a = new QXJSBridgeObj(); a.addObject('a', ['x']); a.objectJson")).toString(),
              QStringLiteral(R"("a": { "value":{"obj0": { "value":"x", "type": "string"}}, "type": "array"})"));
}

// ---- token handlers ----

struct FakeScreen : QXPublicServiceWebViewDelegate {
    // Records every answer. Every token handler answer is expected to ask the page to delete its
    // entry.
    void sendResultEventWithCallbackId(const QString& id, const QVariantMap& result, bool doDelete) override {
        answers.push_back({id, result});
        EXPECT_TRUE(doDelete);
    }
    // Counts consent prompts. With no decision set, the callback is never called, as if the user
    // never chose.
    void presentAuthorizationViewControllerWithResult(std::function<void(bool)> result) override {
        ++presented;
        if (decision) result(*decision);
    }
    // Type 7 and id "acc1" make the account key "7acc1" that the grant and upload checks below
    // use.
    quint64 getPublicServiceType() const override { return 7; }
    QString getPublicServiceId() const override { return QStringLiteral("acc1"); }
    QString getPublicServiceName() const override { return QStringLiteral("Kindergarten news"); }

    std::vector<std::pair<QString, QVariantMap>> answers;
    int presented = 0;
    std::optional<bool> decision;
};

// Hands back its user at once and counts the requests. Its upload data is expected to carry only
// the name "Anna".
struct FakeSource : QXPublicServiceDataSource {
    void getCurrentUserDetailInfoWithCompletion(std::function<void(std::shared_ptr<QXDetailUserInfo>)> c) override {
        ++userAsked;
        c(user);
    }
    std::shared_ptr<QXDetailUserInfo> user =
        std::make_shared<QXDetailUserInfo>(QString("u9"), QString("Anna"), QString("http://p"));
    int userAsked = 0;
};

// A data source that answers the authorisation question.
struct AnsweringSource : FakeSource {
    // Records each question as "type|id|name" and answers with need, so the test can check what
    // was asked and how often.
    void isNeedAuthorizationForPublicServiceType(unsigned type, const QString& id, const QString& name,
                                                 std::function<void(bool)> completion) override {
        asked.push_back(QString::number(type) + u'|' + id + u'|' + name);
        completion(need);
    }
    bool need = false;
    QStringList asked;
};

// The plain refusal given for a missing source or user, a failed upload, a disabled handler or a
// fresh refusal by the user.
const QVariantMap kError{{QStringLiteral("status"), QStringLiteral("error")}};
QVariantMap granted(const QString& token) {
    return {{QStringLiteral("status"), QStringLiteral("success")},
            {QStringLiteral("data"), QVariantMap{{QStringLiteral("token"), token}}}};
}
// A refusal already stored is answered with code -1 and a message, unlike a fresh refusal, which
// gets kError.
const QVariantMap kStoredRefusal{
    {QStringLiteral("status"), QStringLiteral("error")},
    {QStringLiteral("data"), QVariantMap{{QStringLiteral("code"), -1}, {QStringLiteral("msg"), QStringLiteral("用户不同意")}}}};

// Each test keeps its defaults in its own temporary file and does not use the standard store.
class TokenHandler : public ::testing::Test {
protected:
    // Also called again for each row of the decision table, to get a fresh screen and a fresh
    // defaults file.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_shared<pavo::UserDefaults>(dir.filePath(QStringLiteral("defaults.plist")));
        screen = std::make_shared<FakeScreen>();
    }
    // The upload records the account key and data, then answers synchronously with "tok-1" or
    // fails with uploadError's status.
    QXPublicServiceTokenServices services(std::shared_ptr<QXPublicServiceDataSource> source) {
        QXPublicServiceTokenServices s;
        s.dataSource = [source] { return source; };
        s.uploadUserInfo = [this](const QString& name, const QString& data, std::function<void(const QString&)> ok,
                                  std::function<void(int)> fail) {
            uploads.push_back({name, data});
            if (uploadError) {
                fail(*uploadError);
            } else {
                ok(QStringLiteral("tok-1"));
            }
        };
        s.defaults = defaults;
        return s;
    }
    // The handler is made through make_shared because it derives from enable_shared_from_this.
    std::shared_ptr<QXJSPublicServiceEnableHandler> enabled(std::shared_ptr<QXPublicServiceDataSource> source) {
        return std::make_shared<QXJSPublicServiceEnableHandler>(screen, services(std::move(source)));
    }
    QVariantMap grants() const { return defaults->dictionary(QStringLiteral("qx_mp_auth_dict")); }

    QTemporaryDir dir;
    std::shared_ptr<pavo::UserDefaults> defaults;
    std::shared_ptr<FakeScreen> screen;
    std::vector<std::pair<QString, QString>> uploads;
    std::optional<int> uploadError;
};

TEST_F(TokenHandler, DisabledHandlerRefusesTokens) {
    QXJSPublicServiceDisableHandler handler(screen);
    handler.getToken(QStringLiteral("4"));
    ASSERT_EQ(screen->answers.size(), 1u);
    EXPECT_EQ(screen->answers[0].first, QStringLiteral("4"));
    EXPECT_EQ(screen->answers[0].second, kError);
}

// Stored values mean 1 for a grant, 2 for a refusal and 0 for no entry.
TEST_F(TokenHandler, DecisionsFollowGrantsDataSourceAndUser) {
    enum class Source { None, NoQuestion, SaysNo, SaysYes };
    struct Case {
        const char* name;
        int stored;                   // grant under this account before (0: none)
        Source source;
        std::optional<bool> userAgrees;
        QVariantMap answer;
        int storedAfter;              // grant under this account after
        int presented;
        bool uploaded;
    };
    // A stored grant or refusal skips both the question and the prompt. A source that needs no
    // consent leads to an upload with nothing stored. The user's answer is stored as 1 or 2. A
    // source that does not override the question still leads to the prompt. Without a source the
    // answer is an error, even with a stored grant.
    const Case cases[] = {
        {"stored grant uploads", 1, Source::SaysYes, std::nullopt, granted("tok-1"), 1, 0, true},
        {"stored refusal answers code -1", 2, Source::SaysYes, std::nullopt, kStoredRefusal, 2, 0, false},
        {"no consent needed uploads, stores nothing", 0, Source::SaysNo, std::nullopt, granted("tok-1"), 0, 0, true},
        {"user agrees", 0, Source::SaysYes, true, granted("tok-1"), 1, 1, true},
        {"user refuses", 0, Source::SaysYes, false, kError, 2, 1, false},
        {"unanswered question asks the user", 0, Source::NoQuestion, true, granted("tok-1"), 1, 1, true},
        {"no data source", 0, Source::None, std::nullopt, kError, 0, 0, false},
        {"no data source with a stored grant", 1, Source::None, std::nullopt, kError, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        uploads.clear();
        // Grants of two other accounts are seeded so that each case can check they stay untouched.
        defaults->setObject(QVariantMap{{QStringLiteral("8sdj"), 1}, {QStringLiteral("9other"), 2}},
                            QStringLiteral("qx_mp_auth_dict"));
        if (c.stored) {
            QVariantMap g = grants();
            g.insert(QStringLiteral("7acc1"), c.stored);
            defaults->setObject(g, QStringLiteral("qx_mp_auth_dict"));
        }
        std::shared_ptr<QXPublicServiceDataSource> source;
        std::shared_ptr<AnsweringSource> answering;
        if (c.source == Source::NoQuestion) source = std::make_shared<FakeSource>();
        if (c.source == Source::SaysNo || c.source == Source::SaysYes) {
            answering = std::make_shared<AnsweringSource>();
            answering->need = c.source == Source::SaysYes;
            source = answering;
        }
        // Rows without a user answer expect no prompt, so a prompt that never calls back would
        // still fail on the prompt count.
        screen->decision = c.userAgrees;
        enabled(source)->getToken(QStringLiteral("5"));

        ASSERT_EQ(screen->answers.size(), 1u);
        EXPECT_EQ(screen->answers[0].first, QStringLiteral("5"));
        EXPECT_EQ(screen->answers[0].second, c.answer);
        EXPECT_EQ(screen->presented, c.presented);
        // A missing key reads as 0 through toInt, which matches storedAfter 0.
        EXPECT_EQ(grants().value(QStringLiteral("7acc1")).toInt(), c.storedAfter);
        // Decisions of other accounts stay as they were.
        EXPECT_EQ(grants().value(QStringLiteral("8sdj")).toInt(), 1);
        EXPECT_EQ(grants().value(QStringLiteral("9other")).toInt(), 2);
        if (c.uploaded) {
            ASSERT_EQ(uploads.size(), 1u);
            // The upload is named by the account key, and its data is the compact JSON of the
            // user's name only.
            EXPECT_EQ(uploads[0].first, QStringLiteral("7acc1"));
            EXPECT_EQ(uploads[0].second, QStringLiteral(R"({"name":"Anna"})"));
        } else {
            EXPECT_TRUE(uploads.empty());
        }
        // With no stored decision, the source is asked exactly once, with type, id and name.
        if (answering && c.stored == 0) {
            EXPECT_EQ(answering->asked, QStringList{QStringLiteral("7|acc1|Kindergarten news")});
        }
        if (answering && c.stored != 0) {
            EXPECT_TRUE(answering->asked.isEmpty());
        }
    }
}

// The decision must be written to the file itself, since a second UserDefaults opened on the same
// path reads it back.
TEST_F(TokenHandler, DecisionsAreStoredInTheUserDefaultsFile) {
    auto source = std::make_shared<AnsweringSource>();
    source->need = true;
    screen->decision = false;
    enabled(source)->getToken(QStringLiteral("1"));
    pavo::UserDefaults reopened(defaults->path());
    EXPECT_EQ(reopened.dictionary(QStringLiteral("qx_mp_auth_dict")).value(QStringLiteral("7acc1")).toInt(), 2);
}

// A missing user answers an error without uploading. A failed upload, here with status 30003, also
// answers an error.
TEST_F(TokenHandler, MissingUserOrFailedUploadAnswersError) {
    auto source = std::make_shared<AnsweringSource>();
    source->user = nullptr;
    enabled(source)->getToken(QStringLiteral("1"));
    EXPECT_TRUE(uploads.empty());

    source->user = std::make_shared<QXDetailUserInfo>(QString("u9"), QString("Anna"), QString());
    uploadError = 30003;
    enabled(source)->getToken(QStringLiteral("2"));
    ASSERT_EQ(screen->answers.size(), 2u);
    EXPECT_EQ(screen->answers[0], std::make_pair(QStringLiteral("1"), kError));
    EXPECT_EQ(screen->answers[1], std::make_pair(QStringLiteral("2"), kError));
}

// The token arrives on another thread, but the answer is posted to the main queue, so nothing
// reaches the screen until the queue is drained.
TEST_F(TokenHandler, UploadAnsweringOnAnotherThreadAnswersOnMain) {
    auto source = std::make_shared<AnsweringSource>();
    auto s = services(source);
    std::thread worker;
    s.uploadUserInfo = [&worker](const QString&, const QString&, std::function<void(const QString&)> ok,
                                 std::function<void(int)>) {
        worker = std::thread([ok] { ok(QStringLiteral("tok-2")); });
    };
    auto handler = std::make_shared<QXJSPublicServiceEnableHandler>(screen, s);
    handler->getToken(QStringLiteral("3"));
    // Joining first ensures the worker has called ok before the checks run.
    worker.join();
    EXPECT_TRUE(screen->answers.empty());
    pavo::MainQueue::drain();
    ASSERT_EQ(screen->answers.size(), 1u);
    EXPECT_EQ(screen->answers[0].second, granted("tok-2"));
}

// The handler keeps only a weak reference to its screen. Once the screen is destroyed, a later
// consent is dropped: nothing is stored and nothing is uploaded.
TEST_F(TokenHandler, ScreenGoneMeansNoAnswerAndNoDecision) {
    auto source = std::make_shared<AnsweringSource>();
    source->need = true;
    struct LeavingScreen : FakeScreen {
        void presentAuthorizationViewControllerWithResult(std::function<void(bool)> result) override {
            later = std::move(result);
        }
        std::function<void(bool)> later;
    };
    auto leaving = std::make_shared<LeavingScreen>();
    auto handler = std::make_shared<QXJSPublicServiceEnableHandler>(leaving, services(source));
    handler->getToken(QStringLiteral("1"));
    // The callback is moved out so it outlives the screen that held it.
    auto decide = std::move(leaving->later);
    ASSERT_TRUE(decide);
    // This drops the only owner, so the handler's weak reference expires before the decision
    // arrives.
    leaving.reset();
    decide(true);
    EXPECT_FALSE(grants().contains(QStringLiteral("7acc1")));
    EXPECT_TRUE(uploads.empty());
}

// ---- screens without a page ----

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // setUrlHandler finds this slot by its name "open", so it must stay a slot with that name.
    void open(const QUrl& url) { opened.append(url); }
};

// A screen opened without an account takes the fixed identity. The "config" task enables tokens.
// Any navigation that reaches the screen's delegate method, including one in a subframe, disables
// them again and updates currentUrl.
TEST(PublicServiceScreen, ConfigEnablesTokensAndEveryLoadDisablesThem) {
    auto screen = QXPublicServiceWebViewController::initWithURLString(QStringLiteral("https://a.example/p?session=1"));
    EXPECT_EQ(screen->getPublicServiceType(), 8u);
    EXPECT_EQ(screen->getPublicServiceId(), QStringLiteral("sdj"));
    EXPECT_EQ(screen->getPublicServiceName(), QStringLiteral("Corvane测试公众号"));

    pavo::LogCapture log;
    screen->webViewDidReceiveJSNotificationWithDictionary(nullptr, {{QStringLiteral("task"), QStringLiteral("config")}},
                                                          QStringLiteral("0"));
    EXPECT_TRUE(std::dynamic_pointer_cast<QXJSPublicServiceEnableHandler>(screen->jsHandler()));
    // The navigation is allowed, yet it still resets the handler and records the address.
    EXPECT_TRUE(screen->webViewShouldStartLoadWithRequest(nullptr, QUrl(QStringLiteral("https://b.example/x?sid=42")),
                                                          QWebEnginePage::NavigationTypeOther, false));
    EXPECT_TRUE(std::dynamic_pointer_cast<QXJSPublicServiceDisableHandler>(screen->jsHandler()));
    EXPECT_EQ(screen->currentUrl(), QStringLiteral("https://b.example/x?sid=42"));
    // Only the scheme and host are logged; the query with its session value is not.
    EXPECT_FALSE(log.contains(QStringLiteral("sid=42")));
    EXPECT_TRUE(log.contains(QStringLiteral("https://b.example")));

    // Unknown tasks change nothing.
    screen->webViewDidReceiveJSNotificationWithDictionary(nullptr, {{QStringLiteral("task"), QStringLiteral("other")}},
                                                          QStringLiteral("1"));
    EXPECT_TRUE(std::dynamic_pointer_cast<QXJSPublicServiceDisableHandler>(screen->jsHandler()));
}

// An empty account name falls back to the id. The fixed identity is read when a screen is made, so
// changing the settings afterwards does not change that screen.
TEST(PublicServiceScreen, OpenerAccountKeysTheGrants) {
    auto screen = QXPublicServiceWebViewController::initWithURLString(
        QStringLiteral("https://a.example/"), QXPublicServiceIdentity{7, QStringLiteral("acc1"), QString()});
    EXPECT_EQ(screen->getPublicServiceType(), 7u);
    EXPECT_EQ(screen->getPublicServiceId(), QStringLiteral("acc1"));
    EXPECT_EQ(screen->getPublicServiceName(), QStringLiteral("acc1"));

    auto settings = QXPublicServiceWebSettings::current();
    const auto saved = settings;
    settings.fixedIdentity = {3, QStringLiteral("fixed"), QStringLiteral("Fixed")};
    QXPublicServiceWebSettings::setCurrent(settings);
    auto fixed = QXPublicServiceWebViewController::initWithURLString(QStringLiteral("https://a.example/"));
    // The settings are restored right away, so later tests see the defaults, while fixed keeps the
    // identity it was made with.
    QXPublicServiceWebSettings::setCurrent(saved);
    // The key is the type's digits followed by the id: 3 and "fixed" give "3fixed".
    EXPECT_EQ(QXJSPublicServiceEnableHandler::accountKey(fixed->getPublicServiceType(), fixed->getPublicServiceId()),
              QStringLiteral("3fixed"));
}

// The sheet offers three buttons. Index 1 copies the current address and index 0 opens it through
// QDesktopServices, whose https handler is redirected to the recorder.
TEST(PublicServiceScreen, OptionsOpenAndCopyTheCurrentAddress) {
    UrlRecorder opener;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &opener, "open");
    auto screen = QXPublicServiceWebViewController::initWithURLString(QStringLiteral("https://a.example/start"));
    // A main-frame link click moves currentUrl to the new page, which both options then use.
    screen->webViewShouldStartLoadWithRequest(nullptr, QUrl(QStringLiteral("https://a.example/next")),
                                              QWebEnginePage::NavigationTypeLinkClicked, true);
    screen->onOptionButtonPressed();
    auto* sheet = ui::ActionSheet::current();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->buttonTitles().size(), 3);
    sheet->tapButtonAtIndex(1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://a.example/next"));
    screen->onOptionButtonPressed();
    ASSERT_NE(ui::ActionSheet::current(), nullptr);
    ui::ActionSheet::current()->tapButtonAtIndex(0);
    // The handler is unset before the checks, so the redirection does not outlive the test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://a.example/next"))});
}

// A press alone decides nothing; the release decides. Any later click on either button is ignored,
// so exactly one decision is reported.
TEST(AuthorizationScreen, ButtonsDecideOnReleaseAndOnlyOnce) {
    for (bool confirm : {true, false}) {
        std::vector<bool> decisions;
        auto screen = std::make_shared<QXPublicServiceAuthorizationViewController>(
            QStringLiteral("Kindergarten news"), QString(), [&decisions](bool agreed) { decisions.push_back(agreed); });
        // view() builds the view, so the labels and buttons exist before they are used.
        screen->view();
        EXPECT_TRUE(screen->tipLabel()->text().contains(QStringLiteral("Kindergarten news")));
        QPushButton* button = confirm ? screen->confirmButton() : screen->cancelButton();
        QTest::mousePress(button, Qt::LeftButton);
        EXPECT_TRUE(decisions.empty());
        QTest::mouseRelease(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(confirm ? screen->cancelButton() : screen->confirmButton(), Qt::LeftButton);
        EXPECT_EQ(decisions, std::vector<bool>{confirm});
    }
}

// With the maker cleared, the facade returns nullptr. Once installed, the maker builds a screen
// from the given address, type, id and name, and without an account it falls back to the fixed
// identity.
TEST(FacadeEntry, MakesTheWebScreenOnceTheMakerIsInstalled) {
    QTemporaryDir dir;
    QXIMClientEnvironment environment;
    environment.defaults = std::make_shared<pavo::UserDefaults>(dir.filePath(QStringLiteral("d.plist")));
    auto client = QXIMClient::create(environment);
    // An empty maker removes any maker installed before, so the nullptr check does not depend on
    // test order.
    QXIMClient::setPublicServiceWebViewControllerMaker({});
    EXPECT_EQ(client->getPublicServiceWebViewController(QStringLiteral("https://a.example/")), nullptr);
    installPublicServiceWebViewControllerMaker();
    auto made = std::dynamic_pointer_cast<QXPublicServiceWebViewController>(client->getPublicServiceWebViewController(
        QStringLiteral("https://a.example/"), 7, QStringLiteral("acc1"), QStringLiteral("News")));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->url(), QStringLiteral("https://a.example/"));
    EXPECT_EQ(made->getPublicServiceId(), QStringLiteral("acc1"));
    EXPECT_EQ(made->getPublicServiceName(), QStringLiteral("News"));
    auto fixed = std::dynamic_pointer_cast<QXPublicServiceWebViewController>(
        client->getPublicServiceWebViewController(QStringLiteral("https://a.example/")));
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->getPublicServiceId(), QStringLiteral("sdj"));
}

}  // namespace
}  // namespace qx

#include "bridge_test.moc"
