// The camera list with the fake kit: sign-in record and session handling,
// rows and their online texts, each failure text, the demonstration header,
// and what a tapped row opens.
#include "testing/VideoTestKit.h"

#include "pavo/video/CSPavoCCTVMainTableViewController.h"
#include "pavo/video/ZRPlayerView.h"

#include <pavo/foundation/VirtualClock.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Window.h>

#include <gtest/gtest.h>

#include <optional>

using videotest::FakeZrApi;
using videotest::ServiceRecord;
using Screen = CSPavoCCTVMainTableViewController;

namespace {

// Each test gets a new fixture: a fake kit listing two nodes, an empty service record, and a 320
// by 480 window whose navigation stack starts at a plain root. A screen pushed by open() sits on
// top of that root, and leaving it returns to root.
class CameraListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each node is a name, a type and an online flag. The selection test shows type 1 is the
        // kind a tap opens, and the row texts show the flag as the online or offline suffix.
        zr->nodes = {{"Living room", 1, true}, {"Garden", 1, false}};
        root = std::make_shared<ui::ViewController>();
        nav = std::make_shared<ui::NavigationController>(root);
        window.resize(320, 480);
        window.setRootViewController(nav);
        window.makeKeyAndVisible();
    }
    // Dismisses every alert a test left showing, so AlertView::current() starts out null in the
    // next test.
    void TearDown() override {
        while (auto* a = ui::AlertView::current()) a->dismiss();
    }

    // Builds the screen with the given account, the password "secret", and services wired to this
    // fixture's fake kit and record, then pushes it without animation. Running the virtual clock
    // at the current time lets the queued sign-in and first list read finish before the screen is
    // returned. trail turns on demonstration mode.
    std::shared_ptr<Screen> open(bool trail = false, const QString& account = QStringLiteral("family")) {
        auto member = std::make_shared<CSPavoVideoMember>();
        member->setAccount(account);
        member->setPassword(QStringLiteral("secret"));
        CSCameraServices services = videotest::testServices(zr, rec);
        if (server) services.videoServer = *server;
        auto s = std::make_shared<Screen>(services);
        s->setVideoMember(member);
        s->setIsTrail(trail);
        nav->pushViewController(s, false);
        clock->advance(0);  // sign-in, then the list read
        return s;
    }
    // Reads rows through the screen's own data-source calls, one cell per row of section 0, so the
    // texts are what the table would show rather than the stored list.
    QStringList rowTexts(const std::shared_ptr<Screen>& s) {
        QStringList out;
        for (int i = 0; i < s->tableViewNumberOfRowsInSection(s->tableView(), 0); ++i) {
            auto* cell = static_cast<CSPavoCCTVItemTableViewCell*>(
                s->tableViewCellForRowAtIndexPath(s->tableView(), ui::IndexPath{0, i}));
            out << cell->labDeviceName->text();
        }
        return out;
    }

    std::optional<video::VideoServer> server;  // the test kit's own when empty
    pavo::ScopedVirtualClock clock;
    std::shared_ptr<FakeZrApi> zr = std::make_shared<FakeZrApi>();
    std::shared_ptr<ServiceRecord> rec = std::make_shared<ServiceRecord>();
    ui::Window window;
    std::shared_ptr<ui::ViewController> root;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(CameraListTest, SignsInAndListsEveryDeviceWithItsOnlineState) {
    auto s = open();
    EXPECT_EQ(zr->lastHost, "https://video.test");
    EXPECT_EQ(int(zr->lastLogin.port), 8080);
    EXPECT_EQ(zr->lastUser, "family");
    EXPECT_EQ(zr->lastPassword, "secret");
    EXPECT_STREQ(static_cast<const char*>(zr->lastLogin.os), "ios");
    EXPECT_STREQ(static_cast<const char*>(zr->lastLogin.device), "iPhone");
    EXPECT_STREQ(static_cast<const char*>(zr->lastLogin.version), "v2.4.x");
    EXPECT_EQ(uint32_t(zr->lastLogin.keep_time), 60u);
    // The screen keeps its session in the service record; ASecondVisitSignsTheEarlierSessionOut
    // depends on it being there.
    EXPECT_EQ(rec->session, zr->session());
    // A row's text is the node name plus its online state in parentheses, in the kit's order.
    EXPECT_EQ(rowTexts(s), (QStringList{QStringLiteral("Living room (在线)"), QStringLiteral("Garden (离线)")}));
    EXPECT_EQ(rec->overlay, (QStringList{QStringLiteral("wait:连接服务器"), QStringLiteral("wait:获取列表"),
                                         QStringLiteral("wait:获取列表"), QStringLiteral("alert:获取成功")}));
    // Transfer information is asked only for accounts that use it.
    EXPECT_EQ(zr->count("zr_get_transfer_info"), 0);
    // Rows have a fixed height of 50.
    EXPECT_EQ(s->tableViewHeightForRowAtIndexPath(s->tableView(), {0, 0}), 50);
}

// Each case lets the first read succeed, then makes one kit entry fail and reads again. The
// callback must get the failing code, and the last overlay step must be an alert whose text ends
// with that code read as a signed 32-bit number. The rows from the first read must stay. For
// example 0x900102 is 9 × 1048576 + 258 and shows as 9437442; 0x205 shows as 517.
TEST_F(CameraListTest, EachFailureShowsItsTextAndKeepsTheRows) {
    struct Case {
        const char* entry;
        uint32_t code;
        int32_t transfer;
        bool noUser;
        const char* shown;
    };
    const Case cases[] = {
        {"zr_get_group_list", 0x900102, 0, false, "获取列表失败(9437442)"},
        {"zr_get_user_info", ZR_ERR_EMPTY, 0, false, "获取用户信息失败(-1)"},
        {"zr_get_user_info", ZR_OK, 0, true, "获取用户信息失败(0)"},
        {"zr_get_transfer_info", 0x205, 1, false, "获取穿透信息失败(517)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // A fresh fake and record for each case keep call counts, codes and overlay steps from
        // leaking between cases. The screen from the previous case was popped at the end of its
        // pass.
        zr = std::make_shared<FakeZrApi>();
        zr->nodes = {{"Living room", 1, true}};
        rec = std::make_shared<ServiceRecord>();
        auto s = open();
        ASSERT_EQ(s->deviceList().size(), 1u);  // the first read worked
        zr->codes[c.entry] = c.code;
        // Transfer is on only in the case that makes zr_get_transfer_info fail, because that step
        // runs only for accounts that use it.
        zr->useTransferService = c.transfer;
        zr->userInfoMissing = c.noUser;
        // A successful second read would now give two rows, so a size still at 1 shows the failed
        // read left the list alone.
        zr->nodes.push_back({"Gate", 1, true});
        rec->overlay.clear();
        // No case expects this value, so a callback that never ran fails the check.
        uint32_t code = 12345;
        // The code is checked with no clock advance, so with the fake kit the callback has already
        // run when zrGetDeviceList returns.
        s->zrGetDeviceList([&](uint32_t r) { code = r; });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(rec->overlay.last(), QStringLiteral("alert:") + QString::fromUtf8(c.shown));
        EXPECT_EQ(s->deviceList().size(), 1u);
        nav->popViewControllerAnimated(false);
    }
}

// With transfer on, the transfer-info wait and a hide come between the two list waits, and
// zr_get_transfer_info is asked exactly once.
TEST_F(CameraListTest, TransferAccountsSeeTheTransferStepFirst) {
    zr->useTransferService = 1;
    open();
    EXPECT_EQ(zr->count("zr_get_transfer_info"), 1);
    EXPECT_EQ(rec->overlay, (QStringList{QStringLiteral("wait:连接服务器"), QStringLiteral("wait:获取列表"),
                                         QStringLiteral("wait:获取穿透信息"), QStringLiteral("hide"),
                                         QStringLiteral("wait:获取列表"), QStringLiteral("alert:获取成功")}));
}

// With no nodes the list stays empty, and the last overlay step is the no-devices alert instead of
// the success alert.
TEST_F(CameraListTest, NoDevicesShowsSoAndAnEmptyTable) {
    zr->nodes.clear();
    auto s = open();
    EXPECT_TRUE(s->deviceList().empty());
    EXPECT_EQ(rec->overlay.last(), QStringLiteral("alert:没有设备"));
}

// For every refused sign-in no session is stored and no list is read; the codes that arrive with a
// session sign it out once. The alert stays over the screen until its confirm button is tapped,
// which pops back to root, so the next case pushes onto a clean stack.
TEST_F(CameraListTest, RefusedSignInLeavesNoSessionAndTheAlertLeavesTheScreen) {
    struct Case {
        uint32_t code;
        int logouts;  // a session that came with the answer is signed out
    };
    for (const Case c : {Case{ZR_LOGIN_REFUSED, 0}, Case{ZR_LOGIN_NOTICE, 1}, Case{ZR_LOGIN_FALLBACK_REFUSED, 1}}) {
        SCOPED_TRACE(c.code);
        zr = std::make_shared<FakeZrApi>();
        zr->codes["zr_login"] = c.code;
        rec = std::make_shared<ServiceRecord>();
        auto s = open();
        EXPECT_EQ(rec->session, nullptr);
        EXPECT_EQ(zr->count("zr_logout"), c.logouts);
        EXPECT_EQ(zr->count("zr_get_group_list"), 0);
        auto* alert = ui::AlertView::current();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), QStringLiteral("提示"));
        EXPECT_EQ(alert->message(), QStringLiteral("登录视频服务器失败，请稍后重试！"));
        ASSERT_EQ(nav->topViewController(), s);
        ASSERT_TRUE(alert->tapButtonWithTitle(QStringLiteral("确认")));
        EXPECT_EQ(nav->topViewController(), root);
    }
}

// The platform setting carries its scheme: the account's password goes over
// plain http only when the setting says http.
TEST(VideoServerSetting, SchemeHostAndPort) {
    // The cases show the rules. The scheme is matched without regard to case, surrounding spaces
    // and a trailing slash are dropped, no scheme means https, and the port defaults to 443 for
    // https and 80 for http. Other schemes, an empty host, a port above 65535, user info, a path
    // or a query make the setting unusable. loginHost keeps the scheme and host and drops the
    // port.
    const struct {
        const char* setting;
        const char* host;  // empty: unusable
        int port;
        bool tls;
        const char* loginHost;
    } cases[] = {
        {"https://vp.example", "vp.example", 443, true, "https://vp.example"},
        {"https://vp.example:8443", "vp.example", 8443, true, "https://vp.example"},
        {"HTTPS://vp.example:8443/", "vp.example", 8443, true, "https://vp.example"},
        {"http://vp.example", "vp.example", 80, false, "http://vp.example"},
        {"http://127.0.0.1:8080", "127.0.0.1", 8080, false, "http://127.0.0.1"},
        {"vp.example", "vp.example", 443, true, "https://vp.example"},
        {"vp.example:9000", "vp.example", 9000, true, "https://vp.example"},
        {" https://vp.example ", "vp.example", 443, true, "https://vp.example"},
        {"ftp://vp.example", "", 0, true, ""},
        {"https://", "", 0, true, ""},
        {"https://vp.example:99999", "", 0, true, ""},
        {"https://user:pw@vp.example", "", 0, true, ""},
        {"https://vp.example/service?x=1", "", 0, true, ""},
        {"", "", 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const auto server = video::VideoServer::fromSetting(QString::fromUtf8(c.setting));
        EXPECT_EQ(server.host, QString::fromUtf8(c.host));
        EXPECT_EQ(server.loginHost(), QString::fromUtf8(c.loginHost));
        // Port and TLS are compared only for usable settings; unusable ones are judged by an empty
        // host and an empty login host alone.
        if (server.host.isEmpty()) continue;
        EXPECT_EQ(int(server.port), c.port);
        EXPECT_EQ(server.tls, c.tls);
    }
}

// An unusable server skips zr_login altogether and shows the same alert as a refused sign-in.
TEST_F(CameraListTest, AnUnusableServerSettingSignsInToNothing) {
    server = video::VideoServer::fromSetting(QStringLiteral("ftp://vp.example"));
    auto s = open();
    EXPECT_EQ(zr->count("zr_login"), 0);
    EXPECT_EQ(rec->session, nullptr);
    auto* alert = ui::AlertView::current();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), QStringLiteral("登录视频服务器失败，请稍后重试！"));
}

// A session already in the record is signed out before the new sign-in. The first two kit calls
// must be zr_logout and then zr_login, and the record ends up holding the fake's new session.
TEST_F(CameraListTest, ASecondVisitSignsTheEarlierSessionOut) {
    int earlier = 0;
    rec->session = &earlier;
    open();
    const auto calls = zr->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "zr_logout");
    EXPECT_EQ(calls[1], "zr_login");
    EXPECT_EQ(rec->session, zr->session());
}

// The demonstration header is a QLabel holding kDemoHeader. Popping before the second open puts
// the plain screen straight on root, and that screen has no header.
TEST_F(CameraListTest, DemonstrationModeShowsTheHeader) {
    auto trial = open(true);
    auto* header = qobject_cast<QLabel*>(trial->tableView()->tableHeaderView());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), QString::fromUtf8(Screen::kDemoHeader));
    nav->popViewControllerAnimated(false);
    auto plain = open(false);
    EXPECT_EQ(plain->tableView()->tableHeaderView(), nullptr);
}

// Rows 0 to 2 (types 2, 3 and 4, all online) neither present anything nor alert. Row 3 is type 1
// but offline, and it only shows a one-button alert. Row 4, type 1 and online, presents a
// ZRPlayerView.
TEST_F(CameraListTest, OnlyOnlineSingleChannelDevicesOpenThePlayer) {
    zr->nodes = {{"Recorder", 2, true}, {"Group", 3, true}, {"Channel", 4, true}, {"Hall", 1, false},
                 {"Gate", 1, true}};
    auto s = open(true);
    for (int row = 0; row < 3; ++row) {
        s->tableViewDidSelectRowAtIndexPath(s->tableView(), {0, row});
        EXPECT_EQ(s->presentedViewController(), nullptr) << row;
        EXPECT_EQ(ui::AlertView::current(), nullptr) << row;
    }
    s->tableViewDidSelectRowAtIndexPath(s->tableView(), {0, 3});
    auto* alert = ui::AlertView::current();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), QStringLiteral("设备不在线"));
    EXPECT_EQ(alert->buttonTitles(), QStringList{QStringLiteral("确定")});
    alert->tapButtonWithTitle(QStringLiteral("确定"));
    EXPECT_EQ(s->presentedViewController(), nullptr);

    s->tableViewDidSelectRowAtIndexPath(s->tableView(), {0, 4});
    auto player = std::dynamic_pointer_cast<ZRPlayerView>(s->presentedViewController());
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->isTrail());
    // The player carries the demonstration flag and the very node handle the kit returns at index
    // 4, so row index and kit index match.
    EXPECT_EQ(player->curNode(), zr->nodeAt(4));
}

// The page is reported as begun when the screen shows and ended when it is popped. The device tree
// is released exactly once on leaving.
TEST_F(CameraListTest, PagesAreReportedAndTheTreeIsReleasedOnLeaving) {
    auto s = open();
    EXPECT_EQ(rec->pages, QStringList{QStringLiteral("begin:看宝宝")});
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(rec->pages, (QStringList{QStringLiteral("begin:看宝宝"), QStringLiteral("end:看宝宝")}));
    EXPECT_EQ(zr->count("zr_release_device_tree"), 1);
}

}  // namespace
