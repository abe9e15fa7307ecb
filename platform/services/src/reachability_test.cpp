#include "pavo/services/Reachability.h"

#include <gtest/gtest.h>

#include <pavo/foundation/VirtualClock.h>

#include <QCoreApplication>
#include <QNetworkInformation>

#include <cstdlib>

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

// The system backend (a plugin, often with a system-bus connection) is not
// loaded while the object is made at start, nor on the run loop's next turns,
// but on the turn after the first paint: the first screen is drawn first. A
// process that draws nothing has it tried after two seconds. Each case runs
// in a process of its own, where the object is made fresh.
// The object as a process makes it first, on a virtual clock, with the tries of the backend counted.
struct Fresh {
    Fresh() {
        QObject::connect(&reachability, &Reachability::systemBackendTried, [this](bool) { ++tried; });
    }
    pavo::ScopedVirtualClock clock;
    Reachability& reachability = Reachability::shared();
    int tried = 0;
};

TEST(ReachabilityTest, TheSystemBackendIsTriedAfterTheFirstPaint) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Fresh fresh;
            Reachability& reachability = fresh.reachability;
            auto early = [&] { return reachability.systemBackendWasTried() || QNetworkInformation::instance(); };
            bool ok = !early();
            for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
            ok = ok && !early();
            QObject window;
            QEvent paint(QEvent::Paint);
            QCoreApplication::sendEvent(&window, &paint);
            ok = ok && !early();  // the paint ends first
            QCoreApplication::processEvents();
            QCoreApplication::sendEvent(&window, &paint);
            QCoreApplication::processEvents();
            fresh.clock->advance(5);
            ok = ok && fresh.tried == 1 && reachability.systemBackendWasTried() &&
                 reachability.hasSystemBackend() == (QNetworkInformation::instance() != nullptr);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ReachabilityTest, WithoutAPaintTheSystemBackendIsTriedAfterTwoSeconds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Fresh fresh;
            Reachability& reachability = fresh.reachability;
            QCoreApplication::processEvents();
            fresh.clock->advance(1.9);
            bool ok = !reachability.systemBackendWasTried();
            fresh.clock->advance(0.2);
            ok = ok && fresh.tried == 1 && reachability.systemBackendWasTried();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
