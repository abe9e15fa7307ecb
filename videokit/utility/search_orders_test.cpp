// Order texts against hand-written goldens, the Key and the local interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "testing/search_test_clock.h"
#include "videokit_utility/device_search.h"

namespace {

// The declaration line that starts every order text.
const char* kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

class SearchOrders : public ::testing::Test {
protected:
    // Fixing the key constant and the clock makes the Time and Key elements the same on every run.
    void SetUp() override {
        saved_ = search_settings();
        auto s = saved_;
        s.key_constant = "PavoSearch";
        s.clock = &lan_test::fixed_search_time;
        set_search_settings(s);
    }
    // Puts back the settings saved in SetUp, so the route file and prefix changes made by tests do
    // not leak into later tests.
    void TearDown() override { set_search_settings(saved_); }
    search_settings_t saved_;
    // The local record that search and reset orders copy into IP, MASK and GATEWAY.
    _LOCAL_NET_INFO local{"192.168.1.23", "255.255.255.0", "192.168.1.1"};
};

TEST_F(SearchOrders, SearchTexts) {
    // A broadcast search carries only the Order element, with no local record.
    const std::string broadcast = search_order_text(0, false, local, nullptr, nullptr);
    EXPECT_EQ(broadcast, std::string(kDecl) + "<Message>\n    <Order>DevConfig</Order>\n</Message>\n");
    // 40 bytes of declaration, 10 for the opening Message tag, 29 for the Order line and 11 for
    // the closing tag make 90.
    EXPECT_EQ(broadcast.size(), 90u);
    EXPECT_EQ(search_order_text(0, true, local, nullptr, nullptr),
              std::string(kDecl) +
                  "<Message>\n    <Order>DevConfig</Order>\n    <IP>192.168.1.23</IP>\n"
                  "    <MASK>255.255.255.0</MASK>\n    <GATEWAY>192.168.1.1</GATEWAY>\n</Message>\n");
    // Any order number other than 0, 3 and 4 gives empty text.
    EXPECT_EQ(search_order_text(7, false, local, nullptr, nullptr), "");
}

TEST_F(SearchOrders, ResetText) {
    char sn[] = "SN0001", conflict[] = "192.168.1.50", ip[] = "192.168.1.51";
    // The null mask and gateway must appear as empty self-closing elements.
    _RESET_IP_INL r{sn, conflict, ip, nullptr, nullptr};
    EXPECT_EQ(search_order_text(3, false, local, &r, nullptr),
              std::string(kDecl) +
                  "<Message>\n    <Order>DevConfig</Order>\n    <IP>192.168.1.23</IP>\n"
                  "    <MASK>255.255.255.0</MASK>\n    <GATEWAY>192.168.1.1</GATEWAY>\n    <SN>SN0001</SN>\n"
                  "    <CONFLICTIP>192.168.1.50</CONFLICTIP>\n    <SETIP>192.168.1.51</SETIP>\n    <SETMASK />\n"
                  "    <SETGATEWAY />\n</Message>\n");
}

TEST_F(SearchOrders, ConfigurationTextsByKind) {
    char ip[] = "192.168.1.23", mac[] = "00:11", sn[] = "SN9", key[] = "K", lot[] = "L1", file[] = "fw.bin",
         md5[] = "abc";
    const std::string head = std::string(kDecl) +
                             "<Message>\n    <Order>SetConfig</Order>\n    <IP>192.168.1.23</IP>\n"
                             "    <Mac>00:11</Mac>\n    <WifiMac />\n";
    // The Key depends only on the ip, the constant and the time, so one tail fits every kind.
    const std::string tail =
        "    <Time>20240102030405</Time>\n    <Key>1247726418D9C373ACC40955A28A9807</Key>\n</Message>\n";
    struct row {
        uint32_t kind;
        std::string middle;
    };
    const row rows[] = {
        {0, "    <SN>SN9</SN>\n    <DevKey>K</DevKey>\n"},
        {1, "    <Lot>L1</Lot>\n"},
        {2, "    <UpdateType>3</UpdateType>\n    <UpdateFile>fw.bin</UpdateFile>\n    <Md5>abc</Md5>\n"},
        {3, ""},
    };
    for (const auto& r : rows) {
        // update_type 3 is printed through set_int, and the null wifi_mac gives an empty WifiMac
        // element.
        _CONFIG_SN_LOT_UPDATE_INFO c{ip, mac, nullptr, r.kind, sn, key, lot, 3, file, md5};
        EXPECT_EQ(search_order_text(4, false, local, nullptr, &c), head + r.middle + tail) << r.kind;
    }
}

TEST_F(SearchOrders, KeyAndTime) {
    // A null ip hashes as though the ip were empty.
    EXPECT_EQ(search_order_key(nullptr, "ABCDEFGHIJ", "20240102030405"), "314B24EDE1B3C658BAF2A414C432C58C");
    // The fixed clock must format to the same time text that the configuration goldens expect.
    EXPECT_EQ(search_time_text(search_settings().clock()), "20240102030405");
}

TEST_F(SearchOrders, GatewayFromTheRouteTable) {
    // A route table of our own: the default route through 10.0.0.1 on "lo".
    const std::string path = ::testing::TempDir() + "route_10";
    {
        std::ofstream f(path);
        // After the header, the first row is skipped because its destination is not zero; the
        // second is the default route with the up and gateway flags set.
        f << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
          << "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
          << "lo\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    }
    auto s = search_settings();
    s.route_file = path;
    set_search_settings(s);
    _LOCAL_NET_INFO info;
    EXPECT_FALSE(search_local_net_info(&info)) << "a gateway outside 192.168/16 is refused";
    s.gateway_prefix = "10.";
    set_search_settings(s);
    ASSERT_TRUE(search_local_net_info(&info));
    // The address and mask come from the "lo" entry in getifaddrs, not from the route table.
    EXPECT_STREQ(info.addr, "127.0.0.1");
    EXPECT_STREQ(info.mask, "255.0.0.0");
    EXPECT_STREQ(info.gateway, "10.0.0.1");
    // A named interface with no IPv4 address makes the lookup fail even though the route table
    // still gives a gateway.
    s.interface_name = "no-such-if0";
    set_search_settings(s);
    EXPECT_FALSE(search_local_net_info(&info));
    // If the ASSERT above fails, the file is left behind; TearDown still restores the settings.
    std::remove(path.c_str());
}

}  // namespace
