// The web-service object over a scripted HTTP peer: replies that are no
// well-formed document, and request texts no envelope can carry.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "raw_http_peer.h"
#include "videokit_websvc/codes.h"
#include "videokit_websvc/websvc.h"

using namespace websvc;
using websvc_test::http_ok;
using websvc_test::raw_http_peer;

namespace {

std::pair<int, bool> wait_bool(const std::function<void(bool_result)>& start) {
    auto p = std::make_shared<std::promise<std::pair<int, bool>>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    start([p, calls](int code, bool v) {
        if (calls->fetch_add(1) == 0) p->set_value({code, v});
    });
    auto f = p->get_future();
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no result";
        return {-1, false};
    }
    return f.get();
}

std::string reply(const std::string& result) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope><soap:Body><DeleteGroupResponse>"
           "<DeleteGroupResult>" + result + "</DeleteGroupResult></DeleteGroupResponse></soap:Body></soap:Envelope>";
}

struct reply_reading_fixture : ::testing::Test {
    raw_http_peer peer;
    websvc_t svc;
    void SetUp() override {
        ASSERT_TRUE(svc.set_addr("127.0.0.1", peer.port()));
        ASSERT_TRUE(svc.set_plat_info("ios", "iPhone", "2.8.0"));
    }
};

// A reply that does not parse is unreadable, whatever a walk over what the
// parser left of it would find.
TEST_F(reply_reading_fixture, ReplyThatDoesNotParseIsUnreadable) {
    struct row {
        const char* name;
        std::string body;
        std::pair<int, bool> want;
    };
    const std::string whole = reply("true");
    const row rows[] = {
        {"well formed", whole, {0, true}},
        {"after a byte-order mark", "\xEF\xBB\xBF" + whole, {0, true}},
        {"after a byte-order mark, no declaration",
         "\xEF\xBB\xBF" + whole.substr(whole.find("?>") + 2, std::string::npos), {0, true}},
        {"unclosed", whole.substr(0, whole.find("</DeleteGroupResponse>")), {static_cast<int>(err_unreadable), false}},
        {"mismatched end tag", reply("true</X>"), {static_cast<int>(err_unreadable), false}},
        {"not xml at all", "true", {static_cast<int>(err_unreadable), false}},
    };
    for (const auto& r : rows) {
        peer.push({http_ok(r.body)});
        EXPECT_EQ(wait_bool([&](bool_result cb) { svc.delete_group(7, std::move(cb)); }), r.want) << r.name;
    }
}

// A caller's text with a control character XML 1.0 forbids is refused with
// its own code before anything is sent; tab and line breaks go out.
TEST_F(reply_reading_fixture, RequestTextsWithForbiddenCharactersAreRefused) {
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc.rename_device(3, "Hall\x01", std::move(cb)); }),
              std::make_pair(static_cast<int>(err_bad_text), false));
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc.add_group("Yard", "a\x1b[0m", 0, std::move(cb)); }),
              std::make_pair(static_cast<int>(err_bad_text), false));
    EXPECT_TRUE(peer.requests().empty());
    peer.push({http_ok(reply("true"))});
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc.rename_device(3, "Hall\tEast\nWing", std::move(cb)); }),
              std::make_pair(0, true));
    ASSERT_EQ(peer.requests().size(), 1u);
}

}  // namespace
