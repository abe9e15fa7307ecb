#include "pavo/services/Reachability.h"

#include <gtest/gtest.h>

namespace {

using pavo::Reachability;
using Status = Reachability::Status;

TEST(ReachabilityTest, SettingsNameTheThreeStates) {
    struct Case {
        QString setting;
        std::optional<Status> status;
    };
    const QList<Case> cases{{"none", Status::NotReachable},
                            {"wifi", Status::ReachableViaWiFi},
                            {" WiFi ", Status::ReachableViaWiFi},
                            {"cellular", Status::ReachableViaWWAN},
                            {"Cellular", Status::ReachableViaWWAN},
                            {"4g", std::nullopt},
                            {"", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(Reachability::parseSetting(c.setting), c.status) << c.setting.toStdString();
    for (Status s : {Status::NotReachable, Status::ReachableViaWiFi, Status::ReachableViaWWAN})
        EXPECT_EQ(Reachability::parseSetting(Reachability::statusName(s)), s);
}

TEST(ReachabilityTest, TheOverrideDecidesAndChangesAreSignalled) {
    Reachability& reachability = Reachability::shared();
    QList<Status> changes;
    auto connection = QObject::connect(&reachability, &Reachability::statusChanged,
                                       [&](Status status) { changes << status; });
    ASSERT_TRUE(reachability.setOverride("wifi"));
    EXPECT_TRUE(reachability.isReachableViaWiFi());
    EXPECT_TRUE(reachability.isReachable());
    ASSERT_TRUE(reachability.setOverride("cellular"));
    EXPECT_FALSE(reachability.isReachableViaWiFi());
    EXPECT_TRUE(reachability.isReachableViaWWAN());
    ASSERT_TRUE(reachability.setOverride("none"));
    EXPECT_FALSE(reachability.isReachable());
    EXPECT_FALSE(reachability.setOverride("satellite"));  // refused: nothing changes
    EXPECT_EQ(reachability.currentStatus(), Status::NotReachable);
    ASSERT_TRUE(reachability.setOverride("none"));  // the same again: no signal
    EXPECT_EQ(changes, (QList<Status>{Status::ReachableViaWiFi, Status::ReachableViaWWAN, Status::NotReachable}));

    ASSERT_TRUE(reachability.setOverride(""));
    EXPECT_FALSE(reachability.overrideStatus().has_value());
    EXPECT_EQ(reachability.currentStatus(), reachability.systemStatus());
    QObject::disconnect(connection);
}

TEST(ReachabilityTest, WithoutABackendTheLinkIsNotTakenForWifi) {
    Reachability& reachability = Reachability::shared();
    reachability.setOverride("");
    if (reachability.hasSystemBackend()) GTEST_SKIP() << "a network information backend is loaded";
    EXPECT_EQ(reachability.systemStatus(), Status::ReachableViaWWAN);
}

}  // namespace
