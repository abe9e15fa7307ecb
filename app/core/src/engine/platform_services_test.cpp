// The address-book, maps and network-monitor ports over the platform's
// services, as the core's own services hand them to the application.
#include "pavo/appcore/CSAppServices.h"
#include "pavo/appcore/PlatformServices.h"

#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/VirtualClock.h>

#include <pavo/services/testing/ManualLocationSource.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace {

// The completion goes through the main queue, so the answer is only seen after drain(); the second
// request shows that a revoked book answers false.
TEST(AddressBookPort, AnswersAccessLaterAndListsPeopleOnlyWhenGranted) {
    auto book = pavo::AddressBook::fromJson(R"([{"name": "李四", "phones": ["138-0013-8000", "010 6666 7777"]},
                                                {"name": "王五", "phones": ["+86 139 0000 0000"]}])");
    auto port = makePlatformAddressBook(book);
    std::vector<bool> answers;
    port->requestAccess([&](bool granted) { answers.push_back(granted); });
    EXPECT_TRUE(answers.empty());  // never inside the call
    // Runs the completion that requestAccess posted.
    pavo::MainQueue::drain();
    EXPECT_EQ(answers, std::vector<bool>{true});
    const QList<CSContact> people = port->people();
    ASSERT_EQ(people.size(), 2);
    EXPECT_EQ(people[0].compositeName, "李四");
    EXPECT_EQ(people[0].phones, (QStringList{"138-0013-8000", "010 6666 7777"}));
    // The JSON gives no identifiers, so these come from the book itself and must still differ per
    // contact.
    EXPECT_NE(people[0].identifier, people[1].identifier);
    EXPECT_EQ(people[1].phones, QStringList{"+86 139 0000 0000"});

    // The port shares this book object, so revoking access here is seen by the port without
    // rebuilding it.
    book->setAccessGranted(false);
    port->requestAccess([&](bool granted) { answers.push_back(granted); });
    pavo::MainQueue::drain();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_TRUE(port->people().isEmpty());
}

// makeCoreServices takes its book from the file named by PAVO_ADDRESS_BOOK.
TEST(AddressBookPort, TheApplicationsBookIsTheFileTheSettingNames) {
    QTemporaryDir dir;
    QFile file(dir.filePath("contacts.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([{"name": "赵六", "phones": ["13700000000"]}])");
    file.close();
    qputenv("PAVO_ADDRESS_BOOK", file.fileName().toLocal8Bit());
    auto services = CSAppServices::makeCoreServices();
    // The variable is removed before people() is asked, so the test expects the file to be read
    // when makeCoreServices builds the book.
    qunsetenv("PAVO_ADDRESS_BOOK");
    ASSERT_TRUE(services->addressBook);
    ASSERT_EQ(services->addressBook->people().size(), 1);
    EXPECT_EQ(services->addressBook->people()[0].compositeName, "赵六");
}

// Records each update together with the service that sent it, so tests can check both the value
// and that the port passes itself.
struct Recorder : CSLocationServiceDelegate {
    void locationServiceDidUpdateUserLocation(CSLocationService* service, const CSGeoPosition& p) override {
        from.push_back(service);
        seen.push_back(p);
    }
    std::vector<CSLocationService*> from;
    std::vector<CSGeoPosition> seen;
};

TEST(LocationPort, DeliversToItsDelegateOnlyWhileRunning) {
    auto source = std::make_shared<pavo::testing::ManualLocationSource>();
    auto service = makePlatformLocationService(source);
    Recorder recorder;
    service->setDelegate(&recorder);
    EXPECT_FALSE(service->isRunning());
    // No position has been delivered yet, so location() is an empty optional.
    EXPECT_FALSE(service->location());

    service->startUserLocationService();
    EXPECT_TRUE(source->running);
    // ManualLocationSource delivers moves synchronously, so the recorder is filled before the next
    // line.
    source->move({31.2, 121.5});
    source->move({31.3, 121.6});
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[1], (CSGeoPosition{31.3, 121.6}));
    // The sender seen by the delegate is the CS port, not the inner pavo service.
    EXPECT_EQ(recorder.from[0], service.get());
    EXPECT_EQ(*service->location(), (CSGeoPosition{31.3, 121.6}));

    service->setDelegate(nullptr);
    source->move({31.4, 121.7});
    EXPECT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(*service->location(), (CSGeoPosition{31.4, 121.7}));  // still tracked without a delegate

    service->setDelegate(&recorder);
    service->stopUserLocationService();
    EXPECT_FALSE(source->running);
    // After a stop, moves no longer reach the delegate even though it is set again.
    source->move({0, 0});
    EXPECT_EQ(recorder.seen.size(), 2u);
    // Going away while running stops the source.
    service->startUserLocationService();
    service.reset();
    EXPECT_FALSE(source->running);
}

// The virtual clock makes the simulated source's timing deterministic. The position variable only
// has to be set while the services are being made.
TEST(LocationPort, TheApplicationsServiceIsSimulatedAndEachOneIsItsOwn) {
    pavo::ScopedVirtualClock clock;
    qputenv("PAVO_SIMULATED_POSITION", "31.25,121.45");
    auto services = CSAppServices::makeCoreServices();
    ASSERT_TRUE(services->makeLocationService);
    auto a = services->makeLocationService();
    auto b = services->makeLocationService();
    qunsetenv("PAVO_SIMULATED_POSITION");
    ASSERT_TRUE(a && b);
    // Each call builds a separate service over a separate simulated source.
    EXPECT_NE(a, b);
    Recorder recorder;
    a->setDelegate(&recorder);
    a->startUserLocationService();
    // Half a second after start is enough for the first simulated update.
    clock->advance(0.5);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0], (CSGeoPosition{31.25, 121.45}));
    EXPECT_FALSE(b->location());  // not started
    // Thirty more seconds bring exactly one more update.
    clock->advance(30);
    EXPECT_EQ(recorder.seen.size(), 2u);
    a->stopUserLocationService();
}

// The core's network monitor is the platform's reachability: it follows the
// link once started, and stops following when it goes.
TEST(NetworkMonitorPort, TheCoresMonitorFollowsTheLinkOnceStarted) {
    using Status = pavo::Reachability::Status;
    pavo::Reachability& reachability = pavo::Reachability::shared();
    // The override forces the shared reachability's status; if it fails, none of the expectations
    // below mean anything.
    ASSERT_TRUE(reachability.setOverride("wifi"));
    auto services = CSAppServices::makeCoreServices();
    auto* monitor = dynamic_cast<CSPlatformNetworkMonitor*>(services->networkMonitor.get());
    ASSERT_TRUE(monitor);
    EXPECT_FALSE(monitor->isMonitoring());
    reachability.setOverride("cellular");
    // The override changed to cellular, but a monitor that has not started still reports
    // NotReachable.
    EXPECT_EQ(monitor->status(), Status::NotReachable) << "not followed before it starts";

    monitor->startMonitoring();
    monitor->setNetworkActivityIndicatorEnabled(true);
    EXPECT_TRUE(monitor->isMonitoring());
    EXPECT_TRUE(monitor->networkActivityIndicatorEnabled());
    // Starting reads the current status immediately, without waiting for a change.
    EXPECT_EQ(monitor->status(), Status::ReachableViaWWAN);
    // Each override setting paired with the Status the monitor must then report.
    const struct {
        const char* setting;
        Status status;
    } cases[] = {{"none", Status::NotReachable}, {"wifi", Status::ReachableViaWiFi}, {"cellular", Status::ReachableViaWWAN}};
    for (const auto& c : cases) {
        reachability.setOverride(c.setting);
        EXPECT_EQ(monitor->status(), c.status) << c.setting;
    }
    monitor->startMonitoring();  // a second start changes nothing
    reachability.setOverride("none");
    EXPECT_EQ(monitor->status(), Status::NotReachable);

    services.reset();
    reachability.setOverride("wifi");  // nothing follows a monitor that is gone
    reachability.setOverride("");
}

// One degree of latitude at the equator, one degree of longitude at 60° (a little under half as
// long), and identical points. Each pair is checked in both directions.
TEST(LocationPort, DistanceIsGreatCircleMetres) {
    struct Case {
        CSGeoPosition a, b;
        double meters;
    } cases[] = {
        {{0, 0}, {1, 0}, 111195.08},
        {{60, 10}, {60, 11}, 55597.01},
        {{31.22, 121.53}, {31.22, 121.53}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.a.distanceTo(c.b), c.meters, 0.01);
        EXPECT_NEAR(c.b.distanceTo(c.a), c.meters, 0.01);
    }
}

}  // namespace
