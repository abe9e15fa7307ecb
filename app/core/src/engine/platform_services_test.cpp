// The address-book and maps ports over the platform's services, as the
// application's services hand them to screens.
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

TEST(AddressBookPort, AnswersAccessLaterAndListsPeopleOnlyWhenGranted) {
    auto book = pavo::AddressBook::fromJson(R"([{"name": "李四", "phones": ["138-0013-8000", "010 6666 7777"]},
                                                {"name": "王五", "phones": ["+86 139 0000 0000"]}])");
    auto port = makePlatformAddressBook(book);
    std::vector<bool> answers;
    port->requestAccess([&](bool granted) { answers.push_back(granted); });
    EXPECT_TRUE(answers.empty());  // never inside the call
    pavo::MainQueue::drain();
    EXPECT_EQ(answers, std::vector<bool>{true});
    const QList<CSContact> people = port->people();
    ASSERT_EQ(people.size(), 2);
    EXPECT_EQ(people[0].compositeName, "李四");
    EXPECT_EQ(people[0].phones, (QStringList{"138-0013-8000", "010 6666 7777"}));
    EXPECT_NE(people[0].identifier, people[1].identifier);
    EXPECT_EQ(people[1].phones, QStringList{"+86 139 0000 0000"});

    book->setAccessGranted(false);
    port->requestAccess([&](bool granted) { answers.push_back(granted); });
    pavo::MainQueue::drain();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_TRUE(port->people().isEmpty());
}

TEST(AddressBookPort, TheApplicationsBookIsTheFileTheSettingNames) {
    QTemporaryDir dir;
    QFile file(dir.filePath("contacts.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([{"name": "赵六", "phones": ["13700000000"]}])");
    file.close();
    qputenv("PAVO_ADDRESS_BOOK", file.fileName().toLocal8Bit());
    auto services = CSAppServices::makeStandIns();
    qunsetenv("PAVO_ADDRESS_BOOK");
    ASSERT_TRUE(services->addressBook);
    ASSERT_EQ(services->addressBook->people().size(), 1);
    EXPECT_EQ(services->addressBook->people()[0].compositeName, "赵六");
}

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
    EXPECT_FALSE(service->location());

    service->startUserLocationService();
    EXPECT_TRUE(source->running);
    source->move({31.2, 121.5});
    source->move({31.3, 121.6});
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[1], (CSGeoPosition{31.3, 121.6}));
    EXPECT_EQ(recorder.from[0], service.get());
    EXPECT_EQ(*service->location(), (CSGeoPosition{31.3, 121.6}));

    service->setDelegate(nullptr);
    source->move({31.4, 121.7});
    EXPECT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(*service->location(), (CSGeoPosition{31.4, 121.7}));  // still tracked without a delegate

    service->setDelegate(&recorder);
    service->stopUserLocationService();
    EXPECT_FALSE(source->running);
    source->move({0, 0});
    EXPECT_EQ(recorder.seen.size(), 2u);
    // Going away while running stops the source.
    service->startUserLocationService();
    service.reset();
    EXPECT_FALSE(source->running);
}

TEST(LocationPort, TheApplicationsServiceIsSimulatedAndEachOneIsItsOwn) {
    pavo::ScopedVirtualClock clock;
    qputenv("PAVO_SIMULATED_POSITION", "31.25,121.45");
    auto services = CSAppServices::makeStandIns();
    ASSERT_TRUE(services->makeLocationService);
    auto a = services->makeLocationService();
    auto b = services->makeLocationService();
    qunsetenv("PAVO_SIMULATED_POSITION");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    Recorder recorder;
    a->setDelegate(&recorder);
    a->startUserLocationService();
    clock->advance(0.5);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0], (CSGeoPosition{31.25, 121.45}));
    EXPECT_FALSE(b->location());  // not started
    clock->advance(30);
    EXPECT_EQ(recorder.seen.size(), 2u);
    a->stopUserLocationService();
}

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
