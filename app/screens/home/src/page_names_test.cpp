// Every home and school-day screen has its navigation title, and the usage
// statistics name its page start and end by it.
#include "testing/HomeTestFixture.h"

#include <pavo/appshell/testing/AppTestKit.h>

namespace {

using hometest::HomeFixture;

// No fixture state beyond HomeFixture is needed.
class PageNamesTest : public HomeFixture {};

TEST_F(PageNamesTest, EachScreenStartsAndEndsItsPageUnderItsTitle) {
    const std::pair<QString, QString> screens[] = {
        {"CSPavoMainViewController", "首页"},
        {"CSPavoNewsViewController", "校园公告"},
        {"CSPavoAssignmentViewController", "亲子作业"},
        {"CSPavoCheckinViewController", "接送消息"},
        {"CSPavoCheckinLogListViewController", "刷卡信息"},
        {"CSPavoRecipeViewController", "每周食谱"},
        {"CSPavoScheduleViewController", "课程表"},
        {"CSPavoAssessViewController", "在园表现"},
        {"CSPavoBusMainViewController", "校车接送"},
    };
    // Each screen is shown in turn; the recorded calls are cleared first so the checks see only
    // this screen's events.
    for (const auto& [identifier, title] : screens) {
        SCOPED_TRACE(identifier.toStdString());
        apptest::calls().clear();
        auto screen = show<ui::ViewController>(identifier);
        settle();
        EXPECT_EQ(screen->title(), title);
        // The page start is recorded as "page.begin:" followed by the navigation title; the whole
        // call list is printed on failure.
        EXPECT_TRUE(apptest::calls().contains("page.begin:" + title)) << apptest::calls().join(' ').toStdString();
        // Clearing the window's root ends the page; settle() runs the deferred teardown.
        window->setRootViewController(nullptr);
        settle();
        EXPECT_TRUE(apptest::calls().contains("page.end:" + title)) << apptest::calls().join(' ').toStdString();
        // QStringList::contains matches whole entries, so this checks that no page was started
        // under an empty title.
        EXPECT_FALSE(apptest::calls().contains("page.begin:"));
    }
}

}  // namespace
