// The service's route table seen from inside the peer: which handler answers, and what an
// unmatched or half-matched request gets, without the HTTPS layer.
#include <gtest/gtest.h>

#include <sstream>

#include "routes.h"

namespace kg = peers::kindergarten;
using namespace peers::kindergarten::detail;

namespace {

// Builds a Call the way a request would arrive: it splits the target at the first "?", parses the
// query, splits the raw path on "/" before decoding each segment (so an encoded slash stays inside
// its segment), and drops empty segments; an empty account means no session.
Call call(const std::string& method, const std::string& target, const std::string& body = "",
          const std::string& account = "13800000001") {
    Call c;
    c.method = method;
    const size_t q = target.find('?');
    const std::string rawPath = target.substr(0, q);
    c.rawQuery = q == std::string::npos ? "" : target.substr(q + 1);
    c.query = parseQuery(c.rawQuery);
    // The decoded path keeps its trailing slash, which bindCard uses to tell the empty-card form
    // apart.
    c.path = percentDecode(rawPath, false);
    std::string segment;
    std::istringstream in(rawPath);
    while (std::getline(in, segment, '/'))
        if (!segment.empty()) c.segments.push_back(percentDecode(segment, false));
    c.body = body;
    c.sessionAccount = account;
    return c;
}

class RoutesTest : public ::testing::Test {
protected:
    RoutesTest() : state_(make()) {}
    // A fixed reference time and service base keep the loaded demo data the same on every run; the
    // media keys found while loading are handed to the State.
    static State make() {
        DataContext ctx;
        ctx.referenceMs = 1700000000000;
        ctx.serviceBase = "https://service.test";
        std::set<std::string> keys;
        Json data = loadDemoData(builtinDemoData(), ctx, &keys);
        return State(std::move(data), std::move(keys), ctx);
    }
    State state_;
};

// One request with the status it must get and a piece of text its reply body must contain.
struct Case {
    const char* name;
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* contains;  // a piece of the reply body
};

TEST_F(RoutesTest, EachRequestReachesItsHandlerOrTheRightRefusal) {
    const Case cases[] = {
        // matched routes of every scope
        {"account path", "POST", "/checkphonenum.do", R"({"phonenum":"13800000001"})", 200, "\"check_phone_result\":1102"},
        {"school path", "GET", "/kindergarten/1001/class", "", 200, "\"class_id\":11"},
        {"api path", "GET", "/api/v4/kindergarten/1001/contractor/4001/activity", "", 200, "\"contractor_id\":4001"},
        {"service path", "GET", "/api/v2/school_config/1001", "", 200, "\"config\""},
        // a pattern with any method: the handler picks the method, then refuses the rest
        {"history list", "GET", "/kindergarten/1001/history/c2001/record", "", 200, "\"topic\":\"c2001\""},
        {"history other method", "PUT", "/kindergarten/1001/history/c2001/record", "", 404, "no such service path"},
        {"history unknown child first", "PUT", "/kindergarten/1001/history/nobody/record", "", 404, "no such child"},
        {"reader unknown notice", "PUT", "/api/v2/kindergarten/1001/news/1/reader", "", 404, "no such notice"},
        // an empty card keeps the slash; without it the path is no route
        {"card with slash", "POST", "/kindergarten/1001/relationship/", R"({"id":3001})", 200, "\"card\":\"\""},
        {"card without slash", "POST", "/kindergarten/1001/relationship", R"({"id":3001})", 404, "no such service path"},
        // method, version and school mismatches
        {"wrong method", "GET", "/login.do", "", 404, "no such service path"},
        {"phone check by PUT", "PUT", "/ws/verify/phone/13800000009", "", 404, "no such service path"},
        {"other version", "GET", "/api/v3/kindergarten/1001/news", "", 404, "no such service path"},
        {"unknown version", "GET", "/api/v9/kindergarten/1001/x", "", 404, "no such service path"},
        {"other school", "GET", "/kindergarten/999/class", "", 404, "no such kindergarten"},
        {"school config of another school", "GET", "/api/v2/school_config/7", "", 404, "no such kindergarten"},
        {"bad school id", "GET", "/api/v2/kindergarten/abc/news", "", 404, "no such kindergarten"},
        {"unknown path", "GET", "/nothing/here", "", 404, "no such service path"},
        // failures inside a handler come back as their replies
        {"bad integer query", "GET", "/kindergarten/1001/relationship?class_id=x", "", 400, "must be an integer"},
        {"missing body", "POST", "/kindergarten/1001/parent", "", 400, "a JSON body is required"},
    };
    // Each case checks both the status and the expected text, naming the case and showing the body
    // when either fails.
    for (const Case& k : cases) {
        Reply r = state_.handle(call(k.method, k.target, k.body));
        EXPECT_EQ(r.status, k.status) << k.name << ": " << r.body;
        EXPECT_NE(r.body.find(k.contains), std::string::npos) << k.name << ": " << r.body;
    }
}

TEST_F(RoutesTest, PrivatePathsNeedASessionAndPublicOnesDoNot) {
    // Without a session a private path answers 401, while login and the share page stay public: an
    // unknown share token gets 404, not 401.
    EXPECT_EQ(state_.handle(call("GET", "/kindergarten/1001/class", "", "")).status, 401);
    EXPECT_EQ(state_.handle(call("POST", "/login.do", R"({"account_name":"13800000001","password":"x"})", "")).status, 200);
    EXPECT_EQ(state_.handle(call("GET", "/s/unknown-token", "", "")).status, 404);  // the share page itself
}

// A second invitation of the same invitee within the window gives 400 with error_code 1; an
// invitee who is already a member gets error_code 8, and a malformed phone number gets error_code
// 4.
TEST_F(RoutesTest, InvitationCodesOncePerWindowAndNeverForMembers) {
    const std::string path = "/api/v5/invitation_code/13800000001";
    Reply first = state_.handle(call("POST", path, R"({"host":"13800000001","invitee":"13700000009"})"));
    EXPECT_EQ(first.status, 200) << first.body;
    Reply again = state_.handle(call("POST", path, R"({"host":"13800000001","invitee":"13700000009"})"));
    EXPECT_EQ(again.status, 400);
    EXPECT_NE(again.body.find("\"error_code\":1"), std::string::npos) << again.body;
    Reply member = state_.handle(call("POST", path, R"({"host":"13800000001","invitee":"13800000002"})"));
    EXPECT_NE(member.body.find("\"error_code\":8"), std::string::npos) << member.body;
    Reply invalid = state_.handle(call("POST", path, R"({"host":"13800000001","invitee":"123"})"));
    EXPECT_NE(invalid.body.find("\"error_code\":4"), std::string::npos) << invalid.body;
}

TEST_F(RoutesTest, EveryRouteNamesAHandlerAndAPatternOrAPath) {
    for (const Route& r : State::routes()) {
        EXPECT_NE(r.handler, nullptr);
        EXPECT_TRUE(r.path || !r.pattern.empty());
        // An Api-scope route must carry a non-empty version, and any other route an empty one;
        // version must never be null because it is dereferenced here.
        EXPECT_EQ(r.scope == Scope::Api, *r.version != '\0');
    }
}

}  // namespace
