// The update check against the simulated update server on loopback.
#include "videokit_websvc/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>

#include "peers_videoplatform/update_peer.h"
#include "videokit_runtime/object.h"
#include "videokit_websvc/codes.h"
#include "videokit_websvc/settings.h"

using namespace websvc;
namespace vp = peers::videoplatform;

namespace {

vp::release_t release() {
    vp::release_t r;
    r.name = std::string(300, 'N');  // longer than its field
    r.version = "2.0.0";
    r.release_date = "2027-02-01";
    r.notes = "Faster video";
    r.license = "MIT";
    r.message = "Please update";
    r.importance = 3;
    r.package_type = 1;
    r.force_update = "True";  // not exactly "true"
    r.files = {{"app.pkg", "http://example.invalid/app.pkg"}, {"notes.txt", "n"}, {"x", std::string(400, 'y')}};
    return r;
}

struct outcome {
    int code = -12345;
    _ZRUpdateInfo info;
};

struct update_fixture : ::testing::Test {
    vp::update_peer peer{release()};
    websvc_settings_t saved = websvc_settings();

    void TearDown() override { set_websvc_settings(saved); }

    outcome ask(const char* version = "1.0.2", const char* os = "", uint16_t port = 0) {
        UpdateSvc_t svc;
        std::promise<outcome> p;
        std::atomic<int> calls{0};
        svc.get_update_info("127.0.0.1", port ? port : peer.port(), 3, version, os, [&](int code, _ZRUpdateInfo info) {
            if (calls.fetch_add(1) == 0) p.set_value(outcome{code, info});
        });
        auto f = p.get_future();
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no result";
            return {};
        }
        outcome o = f.get();
        EXPECT_EQ(calls.load(), 1);
        return o;
    }
};

bool is_empty(const _ZRUpdateInfo& r) {
    _ZRUpdateInfo zero;
    return std::memcmp(&r, &zero, sizeof r) == 0;
}

TEST(update_request, GoldenRequestAndDigest) {
    std::string req;
    ASSERT_TRUE(update_request("127.0.0.1", 8080, 3, "1.0.2", "", "Pv7q2K", req));
    // Digest from md5sum of "3-1.0.2-Pv7q2K", upper-cased.
    EXPECT_EQ(req,
              "GET /Update.aspx?ctype=3&version=1.0.2&hash=E6082543BB94A6821C388A4D914A4390 HTTP/1.1\r\n"
              "Host:127.0.0.1:8080\r\nAccept:*/*\r\nConnection:Keep-Alive\r\n\r\n");
    std::string with_os;
    ASSERT_TRUE(update_request("127.0.0.1", 8080, 3, "1.0.2", "ios", "Pv7q2K", with_os));
    EXPECT_NE(with_os.find("&os=ios&hash=E6082543BB94A6821C388A4D914A4390 "), std::string::npos);
    for (const char* bad : {"1.0 2", "1.0\r\nX: y", "1.0\t"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(update_request("127.0.0.1", 8080, 3, bad, "", "Pv7q2K", req));
        EXPECT_FALSE(update_request("127.0.0.1", 8080, 3, "1", bad, "Pv7q2K", req));
        EXPECT_FALSE(update_request(bad, 8080, 3, "1", "", "Pv7q2K", req));
    }
}

TEST_F(update_fixture, OfferedUpdateFillsTheRecord) {
    const outcome o = ask("1.0.2", "ios");
    ASSERT_EQ(o.code, 0);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].hash_ok);
    EXPECT_EQ(reqs[0].os, "ios");
    EXPECT_EQ(std::string(o.info.Name), std::string(255, 'N'));
    EXPECT_STREQ(o.info.Version, "2.0.0");
    const int importance = o.info.Importance, package = o.info.PackageType;
    EXPECT_EQ(importance, 3);
    EXPECT_EQ(package, 1);
    EXPECT_EQ(o.info.ForceUpdate, 0);
    EXPECT_STREQ(o.info.ReleaseNotes, "Faster video");
    EXPECT_STREQ(o.info.Message, "Please update");
    const int count = o.info.FileCount;
    ASSERT_EQ(count, 3);
    const char* files = o.info.Files;
    EXPECT_STREQ(files, "app.pkg");
    EXPECT_STREQ(files + 256, "http://example.invalid/app.pkg");
    EXPECT_STREQ(files + 512, "notes.txt");
    EXPECT_STREQ(files + 1024, "x");
    EXPECT_EQ(std::string(files + 1024 + 256), std::string(255, 'y'));
}

TEST_F(update_fixture, AnswersWithoutAnOffer) {
    struct row {
        vp::update_mode mode;
        int code;
        bool empty;
    };
    const row rows[] = {
        {vp::update_mode::none, 0, false},
        {vp::update_mode::empty_files, static_cast<int>(err_unreadable), true},
        {vp::update_mode::malformed, 7, true},
        {vp::update_mode::status_404, 404, true},
        {vp::update_mode::huge_length, static_cast<int>(err_socket), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.mode));
        peer.set_mode(r.mode);
        const outcome o = ask();
        EXPECT_EQ(o.code, r.code);
        EXPECT_EQ(is_empty(o.info), r.empty);
        EXPECT_EQ(static_cast<char*>(o.info.Files), nullptr);
    }
    peer.set_mode(vp::update_mode::none);
    EXPECT_STREQ(ask().info.Version, "1.0.2");
}

TEST_F(update_fixture, KeyIsASettingSharedWithTheServer) {
    websvc_settings_t s = saved;
    s.update_key = "Other1";
    set_websvc_settings(s);
    const outcome o = ask();
    EXPECT_EQ(o.code, 2);  // the server's answer to a wrong digest
    EXPECT_FALSE(peer.requests().back().hash_ok);
}

TEST_F(update_fixture, SilentServerTimesOutAndBadInputSendsNothing) {
    websvc_settings_t s = saved;
    s.reply_ms = 300;
    set_websvc_settings(s);
    peer.set_mode(vp::update_mode::silent);
    EXPECT_EQ(ask().code, static_cast<int>(err_timeout));
    const size_t before = peer.requests().size();
    EXPECT_EQ(ask("1 0").code, static_cast<int>(err_socket));
    EXPECT_EQ(peer.requests().size(), before);
}

TEST(update_record, CopyTakesTheFileListOver) {
    _ZRUpdateInfo a;
    a.Files = static_cast<char*>(kit::mem_zalloc(512));
    a.FileCount = 1;
    char* list = a.Files;
    _ZRUpdateInfo b(a);
    EXPECT_EQ(static_cast<char*>(a.Files), nullptr);
    EXPECT_EQ(static_cast<char*>(b.Files), list);
    _ZRUpdateInfo c;
    c = b;
    EXPECT_EQ(static_cast<char*>(b.Files), nullptr);
    EXPECT_EQ(static_cast<char*>(c.Files), list);
    const int n = c.FileCount;
    EXPECT_EQ(n, 1);
    // Each list is freed exactly once (the sanitizer builds check it).
}

}  // namespace
