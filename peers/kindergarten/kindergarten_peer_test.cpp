// The kindergarten peer seen from a plain HTTPS client of its own (it never
// uses the application's REST client).
#include <gtest/gtest.h>

#include "peers_kindergarten/kindergarten_peer.h"
#include "peers_kindergarten/test_ca.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace kg = peers::kindergarten;
using Json = nlohmann::json;

namespace {

// mkdtemp fills in the trailing "XXXXXX" of the buffer in place and returns it; the result is
// copied into a new string before pattern goes away.
std::string tempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kgpeer-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    return made;
}

// The CA and the server certificate are made once per suite and held through static pointers
// between SetUpTestSuite and TearDownTestSuite. Each test gets a fresh peer on free ports, so
// logs, faults and sessions never carry over.
class PeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(tempDir());
        ca_ = new kg::CaFiles(kg::makeTestCa(*dir_ + "/ca"));
        cert_ = new kg::ServerCertFiles(kg::issueServerCert(*ca_, *dir_ + "/ca"));
        // A second, unrelated CA that serves as the wrong trust anchor.
        otherCa_ = new kg::CaFiles(kg::makeTestCa(*dir_ + "/other", "Another CA"));
    }
    static void TearDownTestSuite() {
        // The whole temporary tree goes first; the path strings are only needed for this call.
        std::filesystem::remove_all(*dir_);
        delete otherCa_;
        delete cert_;
        delete ca_;
        delete dir_;
    }

    // schoolId is read only after start(), because the data is loaded there.
    void SetUp() override {
        kg::PeerSettings s;
        s.certPath = cert_->certPath;
        s.keyPath = cert_->keyPath;
        s.threadsPerHost = 2;
        peer = std::make_unique<kg::KindergartenPeer>(s);
        peer->start();
        school = std::to_string(peer->schoolId());
    }

    // By default the client trusts the suite CA only; caPath swaps in a different anchor. With
    // verification on, both the chain and the host name are checked.
    std::unique_ptr<httplib::SSLClient> client(kg::Host host, const std::string& caPath = {}) {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", peer->port(host));
        c->set_ca_cert_path((caPath.empty() ? ca_->certPath : caPath).c_str());
        c->enable_server_certificate_verification(true);
        c->set_connection_timeout(5);
        c->set_read_timeout(5);
        return c;
    }

    // Signs in and returns the "Cookie" header value.
    std::string signIn(httplib::SSLClient& c) {
        // Signs in with the first demo account.
        auto r = c.Post("/login.do", R"({"account_name":"13800000001","password":"pavo1001"})", "application/json");
        EXPECT_TRUE(r);
        if (!r) return {};
        // Cutting the Set-Cookie value at the first ";" leaves "name=value", ready for a Cookie
        // header. A missing response is recorded by EXPECT and gives "".
        std::string cookie = r->get_header_value("Set-Cookie");
        return cookie.substr(0, cookie.find(';'));
    }

    static std::string* dir_;
    static kg::CaFiles* ca_;
    static kg::ServerCertFiles* cert_;
    static kg::CaFiles* otherCa_;
    std::unique_ptr<kg::KindergartenPeer> peer;
    std::string school;
};

std::string* PeerTest::dir_ = nullptr;
kg::CaFiles* PeerTest::ca_ = nullptr;
kg::ServerCertFiles* PeerTest::cert_ = nullptr;
kg::CaFiles* PeerTest::otherCa_ = nullptr;

// There are three cases. A client trusting the right CA succeeds, one trusting only otherCa fails
// the handshake, and a certificate from the right CA issued for "other.example" fails the name
// check.
TEST_F(PeerTest, CertificateFromTheTestCaOnly) {
    auto trusted = client(kg::Host::Lookup);
    EXPECT_TRUE(trusted->Post("/lookup", R"({"id":"1000000001"})", "application/json"));
    auto stranger = client(kg::Host::Lookup, otherCa_->certPath);
    EXPECT_FALSE(stranger->Post("/lookup", R"({"id":"1000000001"})", "application/json"));
    // A certificate from the right CA for another name is refused as well.
    const kg::ServerCertFiles otherName = kg::issueServerCert(*ca_, *dir_ + "/named", {"other.example"}, "named");
    kg::PeerSettings s;
    s.certPath = otherName.certPath;
    s.keyPath = otherName.keyPath;
    s.threadsPerHost = 1;
    kg::KindergartenPeer misnamed(s);
    misnamed.start();
    httplib::SSLClient wrongName("127.0.0.1", misnamed.port(kg::Host::Lookup));
    wrongName.set_ca_cert_path(ca_->certPath.c_str());
    wrongName.enable_server_certificate_verification(true);
    EXPECT_FALSE(wrongName.Post("/lookup", R"({"id":"1"})", "application/json"));
    // A failed handshake never reaches the request handler, so the misnamed peer logs nothing.
    EXPECT_TRUE(misnamed.requests().empty());
}

TEST_F(PeerTest, SessionCookieGuardsTheService) {
    auto c = client(kg::Host::Service);
    const std::string news = "/api/v2/kindergarten/" + school + "/news?tag=1";
    auto refused = c->Get(news);
    ASSERT_TRUE(refused);
    // Without a session cookie the news call is refused with 401.
    EXPECT_EQ(refused->status, 401);

    auto wrong = c->Post("/login.do", R"({"account_name":"13800000001","password":"nope"})", "application/json");
    ASSERT_TRUE(wrong);
    // A wrong password is reported as error_code 1 in the body, and no cookie is set.
    EXPECT_EQ(Json::parse(wrong->body)["error_code"], 1);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));

    const std::string cookie = signIn(*c);
    ASSERT_EQ(cookie.rfind("PAVOSESSION=", 0), 0u);
    auto ok = c->Get(news, {{"Cookie", cookie}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_TRUE(Json::parse(ok->body).is_array());
    // The request log records that the last service request carried a valid session.
    EXPECT_TRUE(peer->lastRequest(kg::Host::Service)->hasSession);

    peer->expireSessions();
    // After expireSessions the same cookie is refused again.
    EXPECT_EQ(c->Get(news, {{"Cookie", cookie}})->status, 401);

    // Binding opens a session as well.
    auto bound = c->Post("/api/v1/binding",
                         R"({"phonenum":"13900000003","user_id":"","channel_id":"","access_token":"demo-token-13900000003","device_type":"ios"})",
                         "application/json");
    // The demo binding for this phone opens a session with its own cookie, which works even though
    // the earlier session was expired.
    ASSERT_TRUE(bound);
    Json body = Json::parse(bound->body);
    EXPECT_EQ(body["member_status"], "free");
    EXPECT_EQ(body["im_token"]["token"], "im-token-p1003");
    std::string bindCookie = bound->get_header_value("Set-Cookie");
    bindCookie = bindCookie.substr(0, bindCookie.find(';'));
    EXPECT_EQ(c->Get(news, {{"Cookie", bindCookie}})->status, 200);
}

// The path holds an encoded slash, and the query holds both an encoded and a literal plus sign.
TEST_F(PeerTest, RequestLogKeepsRawAndDecodedForms) {
    auto c = client(kg::Host::Service);
    const std::string cookie = signIn(*c);
    peer->clearLog();
    auto r = c->Post("/kindergarten/" + school + "/relationship/a%2Fb?x=%2B1&y=a+b", {{"Cookie", cookie}},
                     R"({"id":3001,"relationship":"妈妈"})", "application/json");
    ASSERT_TRUE(r);
    auto logged = peer->lastRequest(kg::Host::Service);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->method, "POST");
    EXPECT_EQ(logged->rawPath, "/kindergarten/" + school + "/relationship/a%2Fb");
    EXPECT_EQ(logged->path, "/kindergarten/" + school + "/relationship/a/b");
    // "%2B" decodes to "+", while a literal "+" is not turned into a space.
    EXPECT_EQ(logged->queryValue("x"), "+1");
    EXPECT_EQ(logged->queryValue("y"), "a+b");  // a "+" stays a plus sign
    EXPECT_EQ(Json::parse(logged->body)["id"], 3001);
    EXPECT_EQ(logged->header("content-type"), "application/json");
    EXPECT_EQ(logged->status, r->status);
    // The card with "/" is one segment, and no card the school issued.
    EXPECT_EQ(Json::parse(r->body)["error_code"], 4);
    // A relationship without a card keeps its empty card when renamed.
    auto renamed = c->Post("/kindergarten/" + school + "/relationship/", {{"Cookie", cookie}},
                           R"({"id":3004,"relationship":"爸爸"})", "application/json");
    // Posting to the bare relationship path renames relationship 3004, which has no card.
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->status, 200);
    EXPECT_EQ(Json::parse(renamed->body)["card"], "");
    EXPECT_EQ(Json::parse(renamed->body)["error_code"], 0);
}

TEST_F(PeerTest, FaultSwitches) {
    auto c = client(kg::Host::Service);
    const std::string cookie = signIn(*c);
    const httplib::Headers h = {{"Cookie", cookie}};
    const std::string detail = "/kindergarten/" + school + "/detail";

    kg::Fault replace;
    replace.status = 503;
    replace.body = "busy";
    replace.contentType = "text/plain";
    // times = 1 makes the fault hit a single request, so the next GET gets the normal reply.
    replace.times = 1;
    peer->setFault(kg::Host::Service, "GET", detail, replace);
    auto first = c->Get(detail, h);
    EXPECT_EQ(first->status, 503);
    EXPECT_EQ(first->body, "busy");
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/plain");
    EXPECT_EQ(c->Get(detail, h)->status, 200);  // used up

    kg::Fault typeOnly;
    typeOnly.contentType = "text/html";
    // A type-only fault under a prefix pattern relabels the reply while the status and JSON body
    // stay normal.
    peer->setFault(kg::Host::Service, "", "/kindergarten/*", typeOnly);
    auto html = c->Get(detail, h);
    EXPECT_EQ(html->status, 200);
    EXPECT_EQ(html->get_header_value("Content-Type"), "text/html");
    EXPECT_TRUE(Json::parse(html->body).contains("school_info"));
    peer->clearFault(kg::Host::Service, "", "/kindergarten/*");

    kg::Fault otherMethod;
    otherMethod.status = 500;
    // A POST-only fault leaves GET untouched.
    peer->setFault(kg::Host::Service, "POST", detail, otherMethod);
    EXPECT_EQ(c->Get(detail, h)->status, 200);

    kg::Fault slow;
    slow.delay = std::chrono::milliseconds(300);
    // A delay-only fault still answers normally, just no sooner than 300 ms.
    peer->setFault(kg::Host::Service, "GET", detail, slow);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c->Get(detail, h)->status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    peer->clearFaults();
}

TEST_F(PeerTest, MediaStorageUploadDownloadAndResize) {
    auto service = client(kg::Host::Service);
    const std::string cookie = signIn(*service);
    const std::string key = "history_img/" + school + "/topic_c2001/1-1.jpg";
    // The token comes from the service and requires a session.
    auto tokenReply = service->Get("/ws/fileToken?bucket=wrenfold&key=" + key, {{"Cookie", cookie}});
    ASSERT_TRUE(tokenReply);
    const std::string token = Json::parse(tokenReply->body)["token"];
    ASSERT_FALSE(token.empty());

    // A small red PNG, so the resize step below has a real image to decode.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    auto upload = client(kg::Host::Upload);
    httplib::MultipartFormDataItems wrongToken = {{"file", png.toStdString(), key, "image/png"}, {"key", key, "", ""},
                                                  {"token", "up-forged", "", ""}};
    // A forged token is refused with 401.
    EXPECT_EQ(upload->Post("/", wrongToken)->status, 401);
    httplib::MultipartFormDataItems otherKey = {{"file", "x", "k2", ""}, {"key", "k2", "", ""}, {"token", token, "", ""}};
    // A genuine token used for a different key is refused too, so the token is tied to its key.
    EXPECT_EQ(upload->Post("/", otherKey)->status, 401);
    httplib::MultipartFormDataItems items = {{"file", png.toStdString(), key, "image/png"}, {"key", key, "", ""},
                                             {"token", token, "", ""}};
    auto stored = upload->Post("/", items);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 200);
    EXPECT_EQ(Json::parse(stored->body)["name"], key);
    // Part names are logged in the order the client sent them.
    EXPECT_EQ(peer->lastRequest(kg::Host::Upload)->partNames(), (std::vector<std::string>{"file", "key", "token"}));

    auto download = client(kg::Host::Download);
    auto original = download->Get("/" + key);
    ASSERT_TRUE(original);
    EXPECT_EQ(original->body, png.toStdString());
    // Asks for a variant that fits in 16 by 16; only the bounds are checked, not the exact size.
    auto small = download->Get("/" + key + "?imageView2/1/w/16/h/16");
    ASSERT_TRUE(small);
    QImage resized = QImage::fromData(QByteArray::fromStdString(small->body));
    ASSERT_FALSE(resized.isNull());
    EXPECT_LE(resized.width(), 16);
    EXPECT_LE(resized.height(), 16);
    EXPECT_EQ(download->Get("/no/such/object.jpg")->status, 404);
    // Demo media are made on first download.
    auto demo = download->Get("/history_video/" + school + "/topic_c2001/9104-1.mp4");
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->status, 200);
    EXPECT_FALSE(demo->body.empty());
}

TEST_F(PeerTest, LookupAndDistribution) {
    auto lookup = client(kg::Host::Lookup);
    auto found = lookup->Post("/lookup", R"({"id":"1000000001"})", "application/json");
    ASSERT_TRUE(found);
    Json body = Json::parse(found->body);
    EXPECT_EQ(body["resultCount"], 1);
    EXPECT_EQ(body["results"][0]["version"], "2.9.0");
    // An unknown id gives an empty result rather than an error.
    EXPECT_EQ(Json::parse(lookup->Post("/lookup", R"({"id":"42"})", "application/json")->body)["resultCount"], 0);

    auto dist = client(kg::Host::Distribution);
    // Distribution checks api_token from the query and answers 401 on a mismatch.
    EXPECT_EQ(dist->Get("/apps/latest/pavonest?api_token=wrong")->status, 401);
    auto latest = dist->Get("/apps/latest/pavonest?api_token=pavo-dist-token");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->status, 200);
    EXPECT_EQ(Json::parse(latest->body)["binary"]["fsize"], 31457280);
}

TEST_F(PeerTest, DemoDataCoversEveryScreen) {
    std::set<std::string> tiers;
    // Both membership tiers must appear among the demo accounts.
    for (const kg::DemoAccount& a : peer->accounts()) tiers.insert(a.memberStatus);
    EXPECT_EQ(tiers, (std::set<std::string>{"free", "paid"}));

    auto c = client(kg::Host::Service);
    const httplib::Headers h = {{"Cookie", signIn(*c)}};
    auto get = [&](const std::string& path) {
        auto r = c->Get(path, h);
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? Json::parse(r->body) : Json();
    };
    const std::string s = "/kindergarten/" + school;
    Json news = get("/api/v2/kindergarten/" + school + "/news?tag=1");
    bool schoolWide = false, withImage = false, receipt = false, noReceipt = false, homework = false;
    // Across the news list there must be a school-wide item (class_id 0), one with an image, one
    // asking for a receipt, one that does not, and one tagged as homework.
    for (const Json& n : news) {
        schoolWide |= n["class_id"] == 0;
        withImage |= !n["image"].get<std::string>().empty();
        receipt |= n["feedback_required"] == true;
        noReceipt |= n["feedback_required"] == false;
        for (const Json& t : n["tags"]) homework |= t == "作业";
    }
    EXPECT_TRUE(schoolWide && withImage && receipt && noReceipt && homework);

    std::set<int> types;
    // The swipe log of the second child must show all four notice types.
    for (const Json& swipe : get(s + "/child/c2002/dailylog")) types.insert(swipe["notice_type"].get<int>());
    EXPECT_EQ(types, (std::set<int>{10, 11, 12, 13}));
    bool video = false;
    for (const Json& post : get(s + "/history/c2001/record"))
        for (const Json& m : post["medium"]) video |= m["type"] == "video";
    EXPECT_TRUE(video);
    EXPECT_GE(get(s + "/relationship?parent=13800000001").size(), 2u);
    EXPECT_FALSE(get(s + "/cookbook").empty());
    EXPECT_FALSE(get(s + "/class/11/schedule").empty());
    EXPECT_FALSE(get(s + "/assignment").empty());
    EXPECT_FALSE(get(s + "/child/c2001/assess").empty());
    EXPECT_EQ(get("/api/v2/kindergarten/" + school + "/last_bus_location/c2002")["onBoard"], 1);
    // The first child's bus refuses every fifth question, with codes 1, 2 and 4 in turn.
    std::vector<int> answers;
    // Fifteen calls in a row. A 404 answer is recorded by its error_code and any other answer by
    // its status, so the vector shows the refusal pattern.
    for (int i = 0; i < 15; ++i) {
        auto r = c->Get("/api/v2/kindergarten/" + school + "/last_bus_location/c2001", h);
        ASSERT_TRUE(r);
        const Json body = Json::parse(r->body, nullptr, false);
        answers.push_back(r->status == 404 ? body.value("error_code", -1) : r->status);
        if (r->status == 200) {
            // Successful answers must not carry the "refuse_every" field.
            EXPECT_FALSE(body.contains("refuse_every"));
        }
    }
    EXPECT_EQ(answers, (std::vector<int>{200, 200, 200, 200, 1, 200, 200, 200, 200, 2, 200, 200, 200, 200, 4}));
    // The v4 activity list holds exactly five items in the demo data.
    EXPECT_EQ(get("/api/v4/kindergarten/" + school + "/activity").size(), 5u);
    EXPECT_GE(get("/api/v4/kindergarten/" + school + "/contractor").size(), 2u);
    EXPECT_EQ(get("/api/v2/school_config/" + school)["config"][0]["name"], "schoolGroupChat");
}

TEST_F(PeerTest, BadInputGetsAClearError) {
    auto c = client(kg::Host::Service);
    const httplib::Headers h = {{"Cookie", signIn(*c)}};
    // A login body that is not JSON is answered 400.
    EXPECT_EQ(c->Post("/login.do", "not json", "application/json")->status, 400);
    // A non-numeric "from" gives 400, an unknown school 404, an unknown path 404, and a
    // non-numeric record id in a DELETE 404.
    EXPECT_EQ(c->Get("/kindergarten/" + school + "/assignment?from=abc", h)->status, 400);
    EXPECT_EQ(c->Get("/kindergarten/999/detail", h)->status, 404);
    EXPECT_EQ(c->Get("/no/such/path", h)->status, 404);
    EXPECT_EQ(c->Delete("/kindergarten/" + school + "/history/c2001/record/notanumber", h)->status, 404);
    auto upload = client(kg::Host::Upload);
    // A plain non-multipart body on the upload host is answered 400.
    EXPECT_EQ(upload->Post("/", "plain", "text/plain")->status, 400);
}

TEST_F(PeerTest, StrictModeWantsTheClientHeaders) {
    kg::PeerSettings s;
    s.certPath = cert_->certPath;
    s.keyPath = cert_->keyPath;
    s.threadsPerHost = 1;
    // Turns on the header check, which applies to the service host only.
    s.requireClientHeaders = true;
    kg::KindergartenPeer strict(s);
    strict.start();
    httplib::SSLClient c("127.0.0.1", strict.port(kg::Host::Service));
    c.set_ca_cert_path(ca_->certPath.c_str());
    c.enable_server_certificate_verification(true);
    const std::string body = R"({"phonenum":"13800000001"})";
    // Missing both headers gives 400, and so does sending only "versioncode"; with both the call
    // succeeds.
    EXPECT_EQ(c.Post("/checkphonenum.do", body, "application/json")->status, 400);
    EXPECT_EQ(c.Post("/checkphonenum.do", {{"versioncode", "2.8.0"}}, body, "application/json")->status, 400);
    auto ok = c.Post("/checkphonenum.do", {{"versioncode", "2.8.0"}, {"source", "ios"}}, body, "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // Other hosts do not ask for them.
    httplib::SSLClient lookup("127.0.0.1", strict.port(kg::Host::Lookup));
    lookup.set_ca_cert_path(ca_->certPath.c_str());
    lookup.enable_server_certificate_verification(true);
    // The lookup host answers without those headers, since the check runs only for the service
    // host.
    EXPECT_EQ(lookup.Post("/lookup", R"({"id":"1"})", "application/json")->status, 200);
}

}  // namespace
