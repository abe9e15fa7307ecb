// The operations by domain over a fake transport: what they send, how their
// replies decode into records, and how the REST client's own signatures pass
// the judged reply through unchanged.
#include <gtest/gtest.h>

#include "pavo/appcore/CSPavoSchoolDayRecords.h"
#include "pavo/appcore/ValueRules.h"
#include "pavo/appcore/testing/FakeTransport.h"

#include <pavo/foundation/MainQueue.h>

#include <QJsonArray>
#include <QJsonDocument>

using pavo::testing::FakeTransport;

namespace {

// Each test gets a new fake transport and a client built over it, so last() and count() see only
// that test's requests.
class RequestsTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<WFHttpClient> client = pavo::testing::makeClient(transport);
};

TEST_F(RequestsTest, ListReplyDecodesIntoRecordsSkippingNonDictionaries) {
    CSRecords<CSPavoNewsInfo> got;
    bool failed = false;
    // -1 for from and to leaves them out, which gives the three query items checked below.
    client->schoolDay().reqGetNewsOfKindergarten(
        93, 5, -1, -1, 20, [&](const WFRequestOperationPtr&, const CSRecords<CSPavoNewsInfo>& news) { got = news; },
        [&](const WFRequestOperationPtr&, const WFHttpError&) { failed = true; });
    auto& call = transport->last("reqGetNewsOfKindergarten");
    EXPECT_EQ(call.method(), "GET");
    EXPECT_EQ(call.path(), "/api/v2/kindergarten/93/news");
    EXPECT_EQ(call.request.query, (QList<std::pair<QString, QString>>{{"class_id", "5"}, {"most", "20"}, {"tag", "1"}}));
    // The bare 3 is not a dictionary and yields no record, so two records come back.
    transport->succeed(call, QVariantList{QVariantMap{{"news_id", 7}, {"title", "运动会"}}, 3,
                                          QVariantMap{{"news_id", 8}}});
    EXPECT_FALSE(failed);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0]->newsId(), 7);
    EXPECT_EQ(got[0]->title(), "运动会");
    EXPECT_EQ(got[1]->newsId(), 8);
}

TEST_F(RequestsTest, ReplyOfTheWrongShapeIsAFailureNotAnEmptyRecord) {
    struct Case {
        const char* name;
        QVariant reply;
    };
    // Each case answers with the wrong top-level shape; the expected result is the failure
    // handler, with no success call.
    const Case cases[] = {{"dictionary for a list", QVariantMap{{"error_code", 1}}},
                          {"list for a dictionary", QVariantList{1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int successes = 0;
        std::optional<WFHttpError> error;
        auto fail = [&](const WFRequestOperationPtr&, const WFHttpError& e) { error = e; };
        // The dictionary case goes to a list operation; the list case goes to reqLogin, which
        // takes a dictionary reply.
        if (QByteArray(c.name).startsWith("dictionary"))
            client->schoolDay().reqGetAssignmentsOfKindergarten(
                93, 0, -1, -1, -1, [&](const WFRequestOperationPtr&, const auto&) { ++successes; }, fail);
        else
            client->account().reqLogin("13800000001", "pw",
                                       [&](const WFRequestOperationPtr&, const CSServiceReply&) { ++successes; }, fail);
        transport->succeed(transport->last(), c.reply);
        EXPECT_EQ(successes, 0);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "WFHttpClientErrorDomain");
    }
}

// The client's top-level method passes the QVariant on even when it is not the list that the
// records need.
TEST_F(RequestsTest, ClientSignaturesHandTheJudgedReplyOverUnchanged) {
    QVariant got;
    client->reqGetAssignmentsOfKindergarten(93, 0, -1, -1, -1,
                                            [&](const WFRequestOperationPtr&, const QVariant& reply) { got = reply; },
                                            nullptr);
    // Not a list: the record decoders would refuse it, the client's caller reads it as it is.
    transport->succeed(transport->last(), QVariantMap{{"error_code", 9}});
    EXPECT_EQ(got, QVariant(QVariantMap{{"error_code", 9}}));
}

// The Qt transport hands a reply over as parsed (a JSON list or object, nulls
// still in): operations that name a record read it straight and get the
// records its dictionaries give; the client's own signatures and the service
// reply still get maps and lists with the nulls removed.
TEST_F(RequestsTest, ParsedRepliesReadLikeTheirDictionaries) {
    // Nulls appear inside a dictionary, inside a nested list and as a whole list item; the second
    // item's news_id is a text.
    const QJsonArray list = QJsonDocument::fromJson(R"([{"news_id":7,"title":"运动会","image":null,"tags":["a",null,2]},
        3, null, {"news_id":"8x","published":1,"timestamp":1.4e12}])").array();
    CSRecords<CSPavoNewsInfo> direct, maps;
    // The same list is answered twice, once as parsed JSON and once with nulls removed; both must
    // give the same two records.
    for (auto* out : {&direct, &maps}) {
        client->schoolDay().reqGetNewsOfKindergarten(
            93, 5, -1, -1, 20, [out](const WFRequestOperationPtr&, const CSRecords<CSPavoNewsInfo>& news) { *out = news; },
            nullptr);
        transport->succeed(transport->last(), out == &direct ? QVariant(list) : pavo::rules::withoutNulls(list));
    }
    ASSERT_EQ(direct.size(), 2);
    ASSERT_EQ(maps.size(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(direct[i]->description(), maps[i]->description()) << i;
    // The text news id "8x" is expected to read as 8.
    EXPECT_EQ(direct[1]->newsId(), 8);

    QVariant judged;
    client->reqGetNewsOfKindergarten(93, 5, -1, -1, 20,
                                     [&](const WFRequestOperationPtr&, const QVariant& reply) { judged = reply; }, nullptr);
    transport->succeed(transport->last(), QVariant(list));
    // The client's signature receives the reply with its nulls removed.
    EXPECT_EQ(judged, pavo::rules::withoutNulls(list));
    EXPECT_FALSE(judged.toList().value(0).toMap().contains("image"));

    CSServiceReply reply;
    client->account().reqCheckPhoneNum("13800000001",
                                       [&](const WFRequestOperationPtr&, const CSServiceReply& r) { reply = r; }, nullptr);
    // The null error_msg is dropped, and the number arrives as qint64.
    transport->succeed(transport->last(), QVariant(QJsonObject{{"error_code", 3}, {"error_msg", QJsonValue::Null}}));
    EXPECT_EQ(reply.dictionary, (QVariantMap{{"error_code", qint64(3)}}));
}

TEST_F(RequestsTest, ServiceReplyReadsTheErrorConvention) {
    CSServiceReply got;
    client->account().reqCheckPhoneNum("13800000001",
                                       [&](const WFRequestOperationPtr&, const CSServiceReply& r) { got = r; }, nullptr);
    // The transport can be searched by path as well as by request name.
    auto& call = transport->last("/checkphonenum.do");
    EXPECT_EQ(call.method(), "POST");
    EXPECT_EQ(call.body(), (QJsonObject{{"phonenum", "13800000001"}}));
    // Both the error fields and any other key of the dictionary stay readable from the service
    // reply.
    transport->succeed(call, QVariantMap{{"error_code", 3}, {"error_msg", "x"}, {"check_phone_result", 1101}});
    EXPECT_EQ(got.errorCode(), 3);
    EXPECT_EQ(got.errorMsg(), "x");
    EXPECT_EQ(got.value("check_phone_result").toInt(), 1101);
}

TEST_F(RequestsTest, CannedRepliesByPathArriveOnALaterTurn) {
    transport->cannedReply("/kindergarten/93/detail", QVariantMap{{"error_code", 0}});
    int answers = 0;
    client->reqGetSchoolInfoOfKindergarten(93, [&](const WFRequestOperationPtr&, const QVariant&) { ++answers; },
                                           nullptr);
    EXPECT_EQ(answers, 0);  // never from inside the call
    // Draining the main queue delivers the canned reply.
    pavo::MainQueue::drain();
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(transport->last().answered);
}

TEST_F(RequestsTest, PathSegmentsAreFilledOnceAndEncodedWhole) {
    client->reqGetSmsCode("a/%1B", nullptr, nullptr);
    // The segment is encoded whole, and its %1 is not filled a second time.
    EXPECT_EQ(transport->last("reqGetSmsCode").path(), "/ws/verify/phone/a%2F%251B");
    client->reqGetUploadTokenWithKey("child photo/1.jpg", nullptr, nullptr);
    auto& token = transport->last("GET /ws/fileToken");
    EXPECT_EQ(token.query("bucket"), "wrenfold");
    EXPECT_EQ(token.query("key"), "child photo/1.jpg");  // raw here: the transport encodes the query
}

TEST_F(RequestsTest, UploadAsksForATokenThenSendsTheFileWithIt) {
    std::optional<WFHttpError> error;
    int uploaded = 0;
    client->growth().reqUploadToQiniu(
        "JPEG", "k/1.jpg", "image/jpeg", [&](const WFRequestOperationPtr&, const CSServiceReply&) { ++uploaded; },
        [&](const WFRequestOperationPtr&, const WFHttpError& e) { error = e; });
    // A token that is not a text fails the upload with code -8888, and no upload request is made.
    transport->succeed(transport->last("reqGetUploadTokenWithKey"), QVariantMap{{"token", 5}});  // not a text
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -8888);
    EXPECT_EQ(transport->count("reqUploadQiniuWithData"), 0u);

    error.reset();
    client->growth().reqUploadToQiniu(
        "JPEG", "k/1.jpg", "image/jpeg", [&](const WFRequestOperationPtr&, const CSServiceReply&) { ++uploaded; },
        [&](const WFRequestOperationPtr&, const WFHttpError& e) { error = e; });
    // A text token leads to the upload request on the upload host, carrying that token and the
    // file data.
    transport->succeed(transport->last("reqGetUploadTokenWithKey"), QVariantMap{{"token", "t"}});
    auto& upload = transport->last("reqUploadQiniuWithData");
    ASSERT_TRUE(upload.request.upload);
    EXPECT_EQ(upload.request.host, CSHttpRequest::Host::Upload);
    EXPECT_EQ(upload.request.upload->token, "t");
    EXPECT_EQ(upload.request.upload->data, "JPEG");
    // Answering the upload reaches the success handler once, with no error.
    transport->succeed(upload, QVariantMap{{"key", "k/1.jpg"}});
    EXPECT_EQ(uploaded, 1);
    EXPECT_FALSE(error);
}

}  // namespace
