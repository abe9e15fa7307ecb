// The UPnP mapping against a fake gateway inside a network namespace with
// multicast on loopback. Needs root; skips otherwise.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <boost/asio.hpp>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "fake_igd.h"
#include "testing/ns_test_util.h"
#include "traversal.h"
#include "videokit_nat2/settings.h"

namespace {

namespace asio = boost::asio;
const std::string kNs = "pvu" + std::to_string(getpid());

using ns_test::poll_until;
using ns_test::sh;

std::mutex g_m;
std::vector<std::pair<std::string, int>> g_results;  // serial, status

void on_result(nat2::connecter* c, int fd, int status, void*) {
    std::lock_guard lock(g_m);
    g_results.emplace_back(c->serial, status);
    if (fd >= 0) ::close(fd);
}

std::pair<std::string, uint16_t> published() {
    char ip[64] = {};
    uint16_t port = 0;
    nat2::upnp_get_mapping(ip, sizeof ip, &port);
    return {ip, port};
}

class Upnp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            skip_ = "network namespaces need root";
            return;
        }
        const std::string N = "ip -n " + kNs + " ";
        if (!(sh("ip netns add " + kNs) && sh(N + "link set lo up") && sh(N + "link set lo multicast on") &&
              sh(N + "route add 224.0.0.0/4 dev lo"))) {
            skip_ = "could not build the namespace";
            return;
        }
        if (!ns_test::enter(kNs)) {
            skip_ = "could not enter the namespace";
            return;
        }
        auto s = nat2_settings();
        s.upnp_discover_ms = 200;
        s.upnp_check_ms = 100;
        s.upnp_conflict_ms = 10;
        s.upnp_lease_s = 120;
        s.upnp_read_ms = 500;
        s.upnp_tries = 3;
        s.upnp_stop_ms = 3000;
        s.log_level = 0;
        set_nat2_settings(s);
        client_ = nat2::xstun_client_create(&on_result, nullptr, 0);
    }
    static void TearDownTestSuite() {
        if (skip_.empty()) sh("ip netns del " + kNs);
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }
    void TearDown() override {
        nat2::upnp_stop();
        set_nat2_settings(saved_);
    }

    nat2_settings_t saved_ = nat2_settings();

    static std::string skip_;
    static nat2::xstun_client* client_;
};
std::string Upnp::skip_;
nat2::xstun_client* Upnp::client_ = nullptr;

// The external ports of the first mapping the gateway holds and of the next
// one made beside it; the second is empty when none came within 10 s.
std::pair<std::string, std::string> wait_for_a_second_mapping(const igd_test::fake_igd& igd) {
    std::string first, second;
    igd.wait_until(
        [&](const igd_test::fake_igd& g) {
            for (const auto& [port, m] : g.mappings()) {
                if (first.empty()) first = port;
                if (port != first) second = port;
            }
            return !second.empty();
        },
        std::chrono::seconds(10));
    return {first, second};
}

TEST_F(Upnp, WithoutGatewayThePairStaysEmptyAndDiscoveryRepeats) {
    // A listener on the SSDP group counts the searches and never answers.
    asio::io_context io;
    asio::ip::udp::socket ssdp(io);
    ssdp.open(asio::ip::udp::v4());
    ssdp.set_option(asio::socket_base::reuse_address(true));
    ssdp.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 1900));
    ssdp.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("239.255.255.250"),
                                                    asio::ip::make_address_v4("127.0.0.1")));
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    EXPECT_EQ(nat2::upnp_start(client_, 1), -1) << "one mapping thread per process";
    // Two passes apart: at least one full discovery ended without a gateway.
    std::set<std::string> seen_passes;
    int searches = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::array<char, 1024> buf;
    auto first = std::chrono::steady_clock::time_point{};
    while (std::chrono::steady_clock::now() < end) {
        asio::ip::udp::endpoint from;
        const size_t n = ssdp.receive_from(asio::buffer(buf), from);
        if (std::string(buf.data(), n).find("M-SEARCH") != 0) continue;
        if (++searches == 1) first = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - first > std::chrono::milliseconds(400)) break;  // a later pass
    }
    EXPECT_GT(searches, 1);
    EXPECT_EQ(published(), std::make_pair(std::string("0.0.0.0"), uint16_t{0}));
}

TEST_F(Upnp, ConflictsRetryThenPublishRenewAndDeleteOnStop) {
    igd_test::fake_igd igd("127.0.0.1");
    igd.script_add({718, 718, 0});
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    ASSERT_TRUE(igd.wait_until([](const igd_test::fake_igd& g) { return g.add_attempts().size() >= 3; },
                               std::chrono::seconds(10)));
    const auto attempts = igd.add_attempts();
    ASSERT_GE(attempts.size(), 3u);
    for (const auto& p : attempts) {
        const int port = std::atoi(p.c_str());
        EXPECT_GE(port, 1024) << p;
        EXPECT_LE(port, 32767) << p;
    }
    const std::string ext = attempts[2];
    const auto maps = igd.mappings();
    ASSERT_EQ(maps.count(ext), 1u) << "the third port is the one mapped";
    const igd_test::mapping m = maps.at(ext);
    EXPECT_EQ(m.internal_client, "127.0.0.1");
    EXPECT_EQ(m.lease, "120");
    ASSERT_TRUE(poll_until([&] { return published().second == std::atoi(ext.c_str()); }, 5000));
    EXPECT_EQ(published().first, "203.0.113.5");

    // An incoming connection hands its serial over and is closed.
    {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(std::atoi(m.internal_port.c_str()))});
        asio::write(s, asio::buffer(std::string("CAMSERIAL01")));
        ASSERT_TRUE(poll_until(
            [] {
                std::lock_guard lock(g_m);
                return !g_results.empty();
            },
            5000));
        std::lock_guard lock(g_m);
        EXPECT_EQ(g_results[0], std::make_pair(std::string("CAMSERIAL01"), 7));
    }
    // A silent connection is closed after the read limit.
    {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(std::atoi(m.internal_port.c_str()))});
        char c;
        boost::system::error_code ec;
        s.read_some(asio::buffer(&c, 1), ec);
        EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    }

    // A mapping removed on the gateway is added again.
    const size_t before = igd.add_attempts().size();
    igd.remove_mapping(ext);
    ASSERT_TRUE(igd.wait_until(
        [&](const igd_test::fake_igd& g) { return g.add_attempts().size() > before && g.mappings().count(ext) == 1; },
        std::chrono::seconds(5)));

    nat2::upnp_stop();
    const auto del = igd.deleted();
    ASSERT_FALSE(del.empty());
    EXPECT_EQ(del.back(), ext);
    // The two ports that conflicted are another host's: they stay.
    const auto left = igd.mappings();
    EXPECT_EQ(left.size(), 2u);
    for (const auto& [port, held] : left) EXPECT_EQ(held.internal_client, igd_test::kAnotherHost.internal_client);
    EXPECT_EQ(published(), std::make_pair(std::string("0.0.0.0"), uint16_t{0}));
}

// A gateway that keeps only permanent mappings answers 725 to a lease: the
// kit asks again at once with lease 0 and publishes the mapping.
TEST_F(Upnp, OnlyPermanentLeasesGetAMappingWithLeaseZero) {
    igd_test::fake_igd igd("127.0.0.1");
    igd.permanent_leases_only(true);
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    ASSERT_TRUE(igd.wait_until([](const igd_test::fake_igd& g) { return !g.mappings().empty(); },
                               std::chrono::seconds(10)));
    const auto leases = igd.add_leases();
    ASSERT_GE(leases.size(), 2u);
    EXPECT_EQ(leases[0], "120");
    EXPECT_EQ(leases[1], "0");
    const auto attempts = igd.add_attempts();
    EXPECT_EQ(attempts[1], attempts[0]) << "the same external port, asked again";
    const auto maps = igd.mappings();
    ASSERT_EQ(maps.count(attempts[1]), 1u);
    EXPECT_EQ(maps.at(attempts[1]).lease, "0");
    ASSERT_TRUE(poll_until([&] { return published().second == std::atoi(attempts[1].c_str()); }, 5000));
    nat2::upnp_stop();
    const auto del = igd.deleted();
    ASSERT_FALSE(del.empty()) << "a permanent mapping is deleted on stop";
    EXPECT_EQ(del.back(), attempts[1]);
}

// A permanent mapping outlives the pass that made it: before a new external
// port is drawn the mapping made for the old one is taken off the gateway.
TEST_F(Upnp, ANewPortDeletesThePreviousPermanentMapping) {
    igd_test::fake_igd igd("127.0.0.1");
    igd.permanent_leases_only(true);
    igd.script_add({0, 0, 501});  // 725 to the lease, a permanent mapping, then its renewal fails
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    const auto mapped = wait_for_a_second_mapping(igd);
    const std::string first = mapped.first, second = mapped.second;
    ASSERT_FALSE(second.empty());
    const auto maps = igd.mappings();
    EXPECT_EQ(maps.size(), 1u) << "the first mapping is left on the gateway";
    const auto del = igd.deleted();
    ASSERT_FALSE(del.empty());
    EXPECT_EQ(del.front(), first);
    ASSERT_EQ(maps.count(second), 1u);
    EXPECT_EQ(maps.at(second).lease, "0");
    ASSERT_TRUE(poll_until([&] { return published().second == std::atoi(second.c_str()); }, 5000));
    nat2::upnp_stop();
    EXPECT_TRUE(igd.mappings().empty());
}

// A stop that finds the mapping thread looking for the gateway again still
// takes the mapping the last pass could not delete off the gateway, at the
// address that pass found it at: the gateway no longer answers the search
// (the stop comes during the search or after it failed), or answers it but
// not for its description (the stop comes once the search found nothing to
// use).
TEST_F(Upnp, AStopDuringDiscoveryDeletesTheLastPassesMapping) {
    struct row {
        const char* name;
        void (igd_test::fake_igd::*stop_answering)(bool);
        size_t (igd_test::fake_igd::*asked)() const;  // counts what goes unanswered
    };
    const row rows[] = {
        {"no answer to the search", &igd_test::fake_igd::answer_searches, &igd_test::fake_igd::searches},
        {"no description", &igd_test::fake_igd::answer_descriptions, &igd_test::fake_igd::descriptions},
    };
    // A search nobody answers lasts longer than the usual bound; the
    // gateway itself answers at once.
    auto s = nat2_settings();
    s.upnp_stop_ms = 60000;
    set_nat2_settings(s);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        igd_test::fake_igd igd("127.0.0.1");
        igd.script_add({0, 501});  // the mapping, then its renewal fails and a new pass begins
        igd.script_delete({501});  // the end of that pass cannot delete it
        ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
        ASSERT_TRUE(poll_until([] { return published().second != 0; }, 10000));
        const auto maps = igd.mappings();
        ASSERT_EQ(maps.size(), 1u);
        const std::string ext = maps.begin()->first;
        (igd.*r.stop_answering)(false);
        const size_t asked = (igd.*r.asked)();
        ASSERT_TRUE(igd.wait_until([&](const igd_test::fake_igd& g) { return (g.*r.asked)() > asked; },
                                   std::chrono::seconds(10)));
        nat2::upnp_stop();
        EXPECT_TRUE(igd.mappings().empty());
        const auto del = igd.deleted();
        EXPECT_NE(std::find(del.begin(), del.end(), ext), del.end());
    }
}

// A gateway that takes every mapping and never returns it on look-up: each
// external port is added and looked up at most upnp_tries times, a pause
// apart, and then a new pass takes another port. Asked again at once and
// without end, the first port would take every request.
TEST_F(Upnp, AGatewayWhoseLookupsFailIsAskedABoundedNumberOfTimesPerPort) {
    igd_test::fake_igd igd("127.0.0.1");
    igd.refuse_lookups(501);
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    const auto per_port = [](const std::vector<std::string>& attempts) {
        std::map<std::string, size_t> n;
        for (const auto& p : attempts) ++n[p];
        return n;
    };
    // Three ports tried, or one port tried past the bound.
    igd.wait_until(
        [&](const igd_test::fake_igd& g) {
            const auto n = per_port(g.add_attempts());
            return n.size() >= 3 || std::any_of(n.begin(), n.end(), [](const auto& e) { return e.second > 3; });
        },
        std::chrono::seconds(20));
    nat2::upnp_stop();
    const auto n = per_port(igd.add_attempts());
    EXPECT_GE(n.size(), 3u);
    for (const auto& [port, count] : n) EXPECT_LE(count, 3u) << port;
    // Each add was looked up once, and each port's mapping once more before
    // its delete (at the end of its pass, or at the stop).
    EXPECT_LE(igd.lookups(), igd.add_attempts().size() + n.size());
    EXPECT_EQ(published(), std::make_pair(std::string("0.0.0.0"), uint16_t{0}));
}

// A renewal the gateway answers with a conflict takes the published pair
// down before anything else: the port leads to another host now, whose
// mapping is left alone.
TEST_F(Upnp, AConflictOnRenewalTakesThePairDown) {
    auto s = nat2_settings();
    s.upnp_conflict_ms = 3'600'000;  // the pause before the next port outlasts the test
    set_nat2_settings(s);
    igd_test::fake_igd igd("127.0.0.1");
    igd.script_add({0, 718});  // the mapping, then its renewal conflicts
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    ASSERT_TRUE(igd.wait_until([](const igd_test::fake_igd& g) { return g.add_attempts().size() == 2; },
                               std::chrono::seconds(10)));
    const auto attempts = igd.add_attempts();
    EXPECT_EQ(attempts[1], attempts[0]) << "the renewal";
    ASSERT_TRUE(poll_until([] { return published().second == 0; }, 5000));
    EXPECT_EQ(published().first, "0.0.0.0");
    nat2::upnp_stop();
    EXPECT_TRUE(igd.deleted().empty());
    EXPECT_EQ(igd.mappings().at(attempts[0]).internal_client, igd_test::kAnotherHost.internal_client);
}

// The pause before another try is cut short by a stop: the stop finds the
// mapping thread in it, nothing is added after the first failed look-up, and
// the mapping, which nothing said is another's, is deleted.
TEST_F(Upnp, AStopDuringThePauseAfterAFailedLookupEndsItAtOnce) {
    auto s = nat2_settings();
    s.upnp_conflict_ms = 3'600'000;
    set_nat2_settings(s);
    igd_test::fake_igd igd("127.0.0.1");
    igd.refuse_lookups(501);
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    ASSERT_TRUE(igd.wait_until([](const igd_test::fake_igd& g) { return g.lookups() >= 1; }, std::chrono::seconds(10)));
    nat2::upnp_stop();
    EXPECT_EQ(igd.add_attempts().size(), 1u);
    EXPECT_TRUE(igd.mappings().empty());
}

// What the kit holds on the gateway, seen by the gateway as it answers each
// request: how many mappings lead to us at once, whether a mapping another
// host held was deleted, and whether the published port is one the last
// look-up of it named us for. `change` then changes the gateway.
struct gateway_watch {
    gateway_watch(igd_test::fake_igd& igd, igd_test::fake_igd::request_hook change) {
        igd.after_each_request([this, change](const std::string& action, const std::string& port, int code,
                                              std::map<std::string, igd_test::mapping>& maps) {
            std::lock_guard lock(m);
            const uint16_t shown = published().second;
            if (shown != 0 && !confirmed.count(std::to_string(shown))) ++unconfirmed_published;
            if (shown != 0) ++published_seen;
            if (action == "DeletePortMapping" && code == 0 && others.count(port)) ++others_deleted;
            if (action == "AddPortMapping" && code == 0) ports_taken.insert(port);
            if (action == "GetSpecificPortMappingEntry" && code == 0 && maps.at(port).internal_client == kOurs)
                confirmed.insert(port);
            else if (action == "GetSpecificPortMappingEntry" || (action == "AddPortMapping" && code == 718))
                confirmed.erase(port);
            if (change) change(action, port, code, maps);
            size_t ours = 0;
            others.clear();
            for (const auto& [p, held] : maps) {
                if (held.internal_client == kOurs)
                    ++ours;
                else
                    others.insert(p);
            }
            most_ours = std::max(most_ours, ours);
        });
    }
    static constexpr const char* kOurs = "127.0.0.1";
    std::mutex m;
    std::set<std::string> confirmed, others, ports_taken;
    size_t most_ours = 0, others_deleted = 0, unconfirmed_published = 0, published_seen = 0;
};

// Whatever the gateway does, the kit holds at most one mapping of its own
// there at any time and none after a stop that comes in the middle of a pass,
// never deletes another host's, and publishes only a port a look-up said
// leads to it.
TEST_F(Upnp, AtMostOneMappingOfOursNoneAfterAStopAndNoOtherHostsTouched) {
    using maps_t = std::map<std::string, igd_test::mapping>;
    // After the first request of `action` answered `code`, another host
    // takes the port it named.
    const auto taken_after = [](std::string action, int code) {
        auto done = std::make_shared<bool>(false);
        return [=](const std::string& a, const std::string& port, int c, maps_t& maps) {
            if (*done || a != action || c != code) return;
            *done = true;
            maps[port] = igd_test::kAnotherHost;
        };
    };
    // Every add the gateway takes is then reported otherwise on look-up:
    // `rewrite` changes the entry it holds for the port.
    const auto every_add_reported = [](std::function<void(const std::string& port, igd_test::mapping&)> rewrite) {
        return [=](const std::string& a, const std::string& port, int c, maps_t& maps) {
            if (a == "AddPortMapping" && c == 0) rewrite(port, maps[port]);
        };
    };
    // A gateway that cannot translate ports leads the external port to the
    // same internal one; another names another client for our fresh add.
    const auto same_port = every_add_reported([](const std::string& port, igd_test::mapping& m) { m.internal_port = port; });
    const auto another_client =
        every_add_reported([](const std::string&, igd_test::mapping& m) { m = igd_test::kAnotherHost; });
    // The first add of each port is reported as it is; every later add the
    // gateway takes (a renewal) hands the port to another host.
    const auto renewals_handed_over = [] {
        auto taken = std::make_shared<std::set<std::string>>();
        return [taken](const std::string& a, const std::string& port, int c, maps_t& maps) {
            if (a == "AddPortMapping" && c == 0 && !taken->insert(port).second) maps[port] = igd_test::kAnotherHost;
        };
    };
    // Every add the gateway takes is missing on look-up ("no such entry"),
    // and once the pass's last try has missed it (or its delete was
    // refused), the port is named as another host's: so the look-up before
    // its delete (or before the next port) names another host.
    const auto missing_then_anothers = [](bool after_refused_delete) {
        auto misses = std::make_shared<std::map<std::string, int>>();
        return [=](const std::string& a, const std::string& port, int c, maps_t& maps) {
            if (a == "AddPortMapping" && c == 0) maps.erase(port);
            if (after_refused_delete ? a == "DeletePortMapping" && c != 0
                                     : a == "GetSpecificPortMappingEntry" && c == 714 && ++(*misses)[port] == 3)
                maps[port] = igd_test::kAnotherHost;
        };
    };
    struct case_t {
        const char* name;
        bool permanent_only = false;
        std::vector<int> adds, lookups, deletes;
        int refused_lookups = 501;
        igd_test::fake_igd::request_hook change;
        bool publishes = false;  // a look-up names us at some point
        size_t others = 0;       // mappings of another host left
        // The gateway contradicted the success of our add: nothing more is
        // added there, and the stop comes once later passes found it.
        bool contradicts = false;
    };
    // Each case names only what differs from the defaults (GCC 12 warns of
    // the fields a designated initializer leaves out all the same).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    const case_t cases[] = {
        {.name = "look-ups always fail"},
        {.name = "look-ups always fail, only permanent leases", .permanent_only = true},
        // Some gateways answer "no such entry" for a mapping they hold.
        {.name = "look-ups always answer no such entry", .refused_lookups = 714},
        {.name = "look-ups fail after one success", .lookups = {0}, .publishes = true},
        {.name = "a refused delete", .deletes = {501}},
        {.name = "a refused add of the port ends the first pass", .adds = {0, 501}},
        {.name = "a 718 on a renewal", .adds = {0, 718}, .lookups = {0}, .publishes = true, .others = 1},
        {.name = "a 718 after a failed look-up, another host holding the port",
         .change = taken_after("GetSpecificPortMappingEntry", 501),
         .others = 1},
        {.name = "each add's look-up naming our address with the external port as the internal one",
         .refused_lookups = 0,
         .change = same_port},
        {.name = "each add's look-up naming our address with the external port as the internal one, only permanent "
                 "leases",
         .permanent_only = true,
         .refused_lookups = 0,
         .change = same_port},
        {.name = "each add's look-up naming another host",
         .refused_lookups = 0,
         .change = another_client,
         .others = 1,
         .contradicts = true},
        {.name = "each add's look-up naming another host, only permanent leases",
         .permanent_only = true,
         .refused_lookups = 0,
         .change = another_client,
         .others = 1,
         .contradicts = true},
        // Each renewal is taken, then named another host's: a look-up named
        // the mapping ours before, but not since the gateway took it again.
        {.name = "each renewal's look-up naming another host",
         .refused_lookups = 0,
         .change = renewals_handed_over(),
         .publishes = true,
         .others = 1,
         .contradicts = true},
        // Nothing named the mapping ours since the gateway took it.
        {.name = "each add missing on look-up, then named another host's before its delete",
         .refused_lookups = 0,
         .change = missing_then_anothers(false),
         .others = 1,
         .contradicts = true},
        {.name = "each add missing on look-up, its delete refused, then named another host's before the next port",
         .deletes = std::vector<int>(8, 501),
         .refused_lookups = 0,
         .change = missing_then_anothers(true),
         .others = 1,
         .contradicts = true},
        {.name = "another host takes the port before the pass ends",
         .adds = {0, 501},
         .refused_lookups = 0,
         .change = taken_after("GetSpecificPortMappingEntry", 0),
         .publishes = true,
         .others = 1},
    };
#pragma GCC diagnostic pop
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        igd_test::fake_igd igd("127.0.0.1");
        igd.permanent_leases_only(c.permanent_only);
        igd.script_add(c.adds);
        igd.script_lookup(c.lookups);
        igd.refuse_lookups(c.refused_lookups);
        igd.script_delete(c.deletes);
        gateway_watch watch(igd, c.change);
        ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
        // The stop comes just after an add, in the middle of a pass, once a
        // third port was asked for or a port was renewed a few times; at a
        // gateway that contradicted itself, once later passes found it.
        ASSERT_TRUE(igd.wait_until(
            [&](const igd_test::fake_igd& g) {
                const auto a = g.add_attempts();
                if (c.contradicts) return !a.empty() && g.descriptions() >= 3;
                return std::set<std::string>(a.begin(), a.end()).size() >= 3 || a.size() >= 8;
            },
            std::chrono::seconds(20)));
        nat2::upnp_stop();
        size_t ours = 0, others = 0;
        for (const auto& [port, held] : igd.mappings()) ++(held.internal_client == gateway_watch::kOurs ? ours : others);
        std::lock_guard lock(watch.m);  // after the gateway's lock, which the watch takes its own under
        EXPECT_LE(watch.most_ours, 1u);
        EXPECT_EQ(ours, 0u);
        EXPECT_EQ(others, c.others);
        EXPECT_EQ(watch.others_deleted, 0u);
        EXPECT_EQ(watch.unconfirmed_published, 0u);
        EXPECT_EQ(watch.published_seen > 0, c.publishes);
        if (c.contradicts) {
            EXPECT_EQ(watch.ports_taken.size(), 1u) << "a port added at a gateway that contradicted itself";
        }
        EXPECT_EQ(published(), std::make_pair(std::string("0.0.0.0"), uint16_t{0}));
    }
}

// A stop that comes while the kit looks up the mapping it keeps in mind
// before it draws a new port (the gateway refused its delete at the end of
// the last pass) ends the pass there: nothing is added after the stop, so
// the kept mapping never has a second of ours beside it, and the clean-up
// takes it off the gateway.
TEST_F(Upnp, AStopBeforeANewPortIsDrawnAddsNothing) {
    auto s = nat2_settings();
    s.upnp_stop_ms = 60000;  // the clean-up is not cut short here
    set_nat2_settings(s);
    igd_test::fake_igd igd("127.0.0.1");
    igd.script_add({0, 501});  // the mapping, then its renewal fails and the pass ends
    igd.script_delete({501});  // the end of that pass cannot delete it
    // The stop comes while the first look-up after that refusal waits for
    // its answer.
    igd.answer_delay(std::chrono::milliseconds(200));
    auto refused = std::make_shared<bool>(false);  // under the gateway's lock
    auto looked_up = std::make_shared<std::atomic<bool>>(false);
    gateway_watch watch(igd, [=](const std::string& action, const std::string&, int code,
                                 std::map<std::string, igd_test::mapping>&) {
        if (action == "DeletePortMapping" && code != 0) *refused = true;
        if (action == "GetSpecificPortMappingEntry" && *refused) looked_up->store(true);
    });
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    ASSERT_TRUE(igd.wait_until([&](const igd_test::fake_igd&) { return looked_up->load(); }, std::chrono::seconds(20)));
    const size_t adds = igd.add_attempts().size();
    nat2::upnp_stop();
    EXPECT_EQ(igd.add_attempts().size(), adds) << "an add after the stop";
    EXPECT_TRUE(igd.mappings().empty());
    std::lock_guard lock(watch.m);
    EXPECT_LE(watch.most_ours, 1u);
    EXPECT_EQ(published(), std::make_pair(std::string("0.0.0.0"), uint16_t{0}));
}

// A gateway that named another host for the mapping it had just taken from
// us gets no more adds, also once it serves on another port (as after a
// restart), so that it keeps at most the one mapping it named.
TEST_F(Upnp, AGatewayThatContradictedItselfGetsNoMoreAddsOnAnotherPort) {
    const auto hand_over = [](const std::string& action, const std::string& port, int code,
                              std::map<std::string, igd_test::mapping>& maps) {
        if (action == "AddPortMapping" && code == 0) maps[port] = igd_test::kAnotherHost;
    };
    auto igd = std::make_unique<igd_test::fake_igd>("127.0.0.1");
    igd->after_each_request(hand_over);
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    // A pass after the one that added: the look-up's answer has reached the kit.
    ASSERT_TRUE(igd->wait_until(
        [](const igd_test::fake_igd& g) { return !g.add_attempts().empty() && g.descriptions() >= 2; },
        std::chrono::seconds(10)));
    igd.reset();
    igd = std::make_unique<igd_test::fake_igd>("127.0.0.1");
    igd->after_each_request(hand_over);
    // Found there twice: two passes that could have added.
    ASSERT_TRUE(igd->wait_until([](const igd_test::fake_igd& g) { return g.descriptions() >= 2; },
                                std::chrono::seconds(10)));
    nat2::upnp_stop();
    EXPECT_TRUE(igd->add_attempts().empty());
}

// A stop that comes while a slow gateway has yet to answer a request of the
// pass ends the pass with that answer: nothing of the pass is asked after it
// (a port is neither added nor looked up), only the clean-up's look-up and
// delete of what was made, within the stop's bound.
TEST_F(Upnp, AStopEndsThePassBeforeItsNextRequest) {
    struct row {
        const char* name;
        std::vector<int> adds;
        const char* during;                  // the request under way at the stop
        size_t adds_before;                  // adds asked for before it
        std::vector<std::string> after_stop;  // every request after the stop
    };
    const row rows[] = {
        // The first add conflicts: a port is drawn and the pass asks for the
        // external address again before adding it.
        {"a stop during the external address request for a newly drawn port", {718}, "GetExternalIPAddress", 1, {}},
        {"a stop during the add", {}, "AddPortMapping", 0, {"GetSpecificPortMappingEntry", "DeletePortMapping"}},
        // The look-up names us, and nothing is published.
        {"a stop during the look-up",
         {},
         "GetSpecificPortMappingEntry",
         1,
         {"GetSpecificPortMappingEntry", "DeletePortMapping"}},
    };
    auto s = nat2_settings();
    s.upnp_stop_ms = 1000;
    s.log_level = 2;  // a pair published says so
    set_nat2_settings(s);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        igd_test::fake_igd igd("127.0.0.1");
        igd.script_add(r.adds);
        igd.answer_delay(std::chrono::milliseconds(200));
        struct seen_t {
            std::mutex m;
            size_t adds = 0;
            bool asked = false, stopped = false;
            std::vector<std::string> after_stop;
        };
        auto seen = std::make_shared<seen_t>();
        igd.after_each_request([seen, r](const std::string& action, const std::string&, int,
                                         std::map<std::string, igd_test::mapping>&) {
            std::lock_guard lock(seen->m);
            if (seen->stopped) seen->after_stop.push_back(action);
            if (action == r.during && seen->adds == r.adds_before) seen->asked = true;
            if (action == "AddPortMapping") ++seen->adds;
        });
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
        ASSERT_TRUE(igd.wait_until(
            [&](const igd_test::fake_igd&) {
                std::lock_guard lock(seen->m);
                return seen->asked && (seen->stopped = true);
            },
            std::chrono::seconds(10)));
        nat2::upnp_stop();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("UPNP IP:"), std::string::npos) << "a pair published after the stop:\n" << log;
        {
            std::lock_guard lock(seen->m);
            EXPECT_EQ(seen->after_stop, r.after_stop);
        }
        for (const auto& [port, held] : igd.mappings()) EXPECT_NE(held.internal_client, gateway_watch::kOurs) << port;
        EXPECT_EQ(published(), std::make_pair(std::string("0.0.0.0"), uint16_t{0}));
    }
}

// A second start while the mapping thread runs is refused and leaves the
// published pair as it is.
TEST_F(Upnp, ARefusedStartChangesNothing) {
    igd_test::fake_igd igd("127.0.0.1");
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    ASSERT_TRUE(poll_until([] { return published().second != 0; }, 10000));
    const auto before = published();
    EXPECT_EQ(nat2::upnp_start(client_, 1), -1);
    EXPECT_EQ(published(), before);
}

// A normal exit takes the mapping down: the process exits while its mapping
// is published, and the gateway is left with nothing of ours. Run in a
// process of its own (with a namespace of its own), whose last exit handler,
// registered before the mapping thread's, reads the gateway.
TEST_F(Upnp, AnExitTakesTheMappingDown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static igd_test::fake_igd* igd = new igd_test::fake_igd("127.0.0.1");  // outlives the exit
            static bool was_published = false;
            std::atexit([] {
                const auto maps = igd->mappings();
                const bool none_ours = std::none_of(maps.begin(), maps.end(), [](const auto& m) {
                    return m.second.internal_client == gateway_watch::kOurs;
                });
                const bool deleted = !igd->deleted().empty();
                sh("ip netns del " + kNs);
                std::_Exit(was_published && none_ours && deleted ? 0 : 1);
            });
            was_published = nat2::upnp_start(client_, 1) == 0 && poll_until([] { return published().second != 0; }, 10000);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The clean-up at stop has one bound for all the mappings kept in mind: a
// gateway that answers each request later than the whole bound gets at most
// the request under way when the stop came and one more, however many
// mappings are kept.
TEST_F(Upnp, TheCleanUpAtStopHasOneBoundForAllMappings) {
    igd_test::fake_igd igd("127.0.0.1");
    // A gateway that fails look-ups and deletes keeps every mapping it took:
    // each pass keeps its mapping in mind, and the next makes one more.
    igd.refuse_lookups(501);
    igd.refuse_deletes(501);
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    ASSERT_TRUE(igd.wait_until([](const igd_test::fake_igd& g) { return g.mappings().size() >= 5; },
                               std::chrono::seconds(30)));
    auto s = nat2_settings();
    s.upnp_stop_ms = 100;
    set_nat2_settings(s);
    igd.answer_delay(std::chrono::milliseconds(400));
    const size_t before = igd.soap_requests();
    nat2::upnp_stop();
    EXPECT_LE(igd.soap_requests() - before, 2u);
    EXPECT_GE(igd.mappings().size(), 5u);
}

// The bound holds inside one mapping's clean-up too: a look-up sent before
// it and answered after it is not followed by the delete. A start while
// that clean-up is under way does not lift the stop and its bound.
TEST_F(Upnp, TheCleanUpSendsNoDeleteOnceItsBoundHasPassed) {
    for (const bool start_during_clean_up : {false, true}) {
        SCOPED_TRACE(start_during_clean_up ? "a start during the clean-up" : "a stop");
        auto s = nat2_settings();
        s.upnp_conflict_ms = 3'600'000;  // the stop finds the thread pausing after a failed look-up
        s.upnp_stop_ms = 100;
        set_nat2_settings(s);
        igd_test::fake_igd igd("127.0.0.1");
        igd.refuse_lookups(501);
        ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
        ASSERT_TRUE(
            igd.wait_until([](const igd_test::fake_igd& g) { return g.lookups() >= 1; }, std::chrono::seconds(10)));
        const std::string ext = igd.add_attempts().at(0);
        igd.answer_delay(std::chrono::milliseconds(400));
        if (start_during_clean_up) {
            std::thread stopper([] { nat2::upnp_stop(); });
            // The clean-up's look-up has come: the stop is under way.
            const bool cleaning_up =
                igd.wait_until([](const igd_test::fake_igd& g) { return g.lookups() >= 2; }, std::chrono::seconds(10));
            nat2::upnp_start(client_, 1);
            stopper.join();
            ASSERT_TRUE(cleaning_up);
        } else {
            nat2::upnp_stop();
        }
        EXPECT_TRUE(igd.deleted().empty()) << "a delete past the stop's bound";
        EXPECT_EQ(igd.mappings().count(ext), 1u);
        nat2::upnp_stop();
    }
}

// A gateway that stops answering in the middle of a request holds the stop
// only until the client library gives that request up: the clean-up after
// it, its bound past by then, asks at most one more thing, and the mappings
// kept in mind stay on the gateway.
TEST_F(Upnp, AStopWhileARequestHangsAtTheGatewayEnds) {
    auto s = nat2_settings();
    s.upnp_stop_ms = 100;
    set_nat2_settings(s);
    igd_test::fake_igd igd("127.0.0.1");
    // Every mapping made stays on the gateway and in mind, for the clean-up
    // to delete.
    igd.refuse_lookups(501);
    igd.refuse_deletes(501);
    ASSERT_EQ(nat2::upnp_start(client_, 1), 0);
    ASSERT_TRUE(igd.wait_until([](const igd_test::fake_igd& g) { return g.mappings().size() >= 2; },
                               std::chrono::seconds(30)));
    igd.answer_delay(std::chrono::hours(1));
    const size_t before = igd.soap_requests();
    // A request now waits at the gateway for an answer that never comes.
    ASSERT_TRUE(igd.wait_until([&](const igd_test::fake_igd& g) { return g.soap_requests() > before; },
                               std::chrono::seconds(10)));
    nat2::upnp_stop();
    EXPECT_LE(igd.soap_requests() - before, 2u);
    EXPECT_GE(igd.mappings().size(), 2u);
    EXPECT_EQ(published(), std::make_pair(std::string("0.0.0.0"), uint16_t{0}));
}

}  // namespace
