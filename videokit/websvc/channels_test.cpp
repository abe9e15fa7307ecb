/*
 * Checks how a channel text of comma-separated index:name entries is read. Empty entries are
 * skipped, extra colons are dropped from a name, an entry without a colon gets an empty name, a
 * non-numeric index reads as 0, and indexes above 9999, negative or overflowing are skipped. In
 * every case here, a text with more than one non-empty entry is NODE_CHANNEL_DEVICE and any other
 * is NODE_DEVICE, even when its entries are skipped.
 */
#include <gtest/gtest.h>

#include "videokit_websvc/websvc.h"

using namespace websvc;

namespace {

// Prints the entries as index=name; so that a whole list compares as one string.
std::string show(const std::vector<channel_entry>& v) {
    std::string out;
    for (const auto& c : v) out += std::to_string(c.index) + "=" + c.name + ";";
    return out;
}

TEST(channel_text, KindAndEntries) {
    struct {
        std::string text;
        int kind;
        std::string entries;
    } cases[] = {
        {"0:main", NODE_DEVICE, "0=main;"},
        {"", NODE_DEVICE, ""},
        {",0:a", NODE_DEVICE, "0=a;"},
        {"0:a,2:c", NODE_CHANNEL_DEVICE, "0=a;2=c;"},
        {"0:a,,1:b,", NODE_CHANNEL_DEVICE, "0=a;1=b;"},
        {"1:x:y:z,3", NODE_CHANNEL_DEVICE, "1=xyz;3=;"},
        {"abc:n,9999:last", NODE_CHANNEL_DEVICE, "0=n;9999=last;"},
        // Positions the node's child list cannot sensibly hold are skipped.
        {"99999999:x,-1:y,10000:w,1:z", NODE_CHANNEL_DEVICE, "1=z;"},
        {"18446744073709551617:big,2:ok", NODE_CHANNEL_DEVICE, "2=ok;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(channel_kind(c.text), c.kind) << c.text;
        EXPECT_EQ(show(parse_channels(c.text)), c.entries) << c.text;
    }
    // A long name is kept whole.
    const std::string name(300, 'n');
    ASSERT_EQ(parse_channels("0:" + name + ",1:b").size(), 2u);
    EXPECT_EQ(parse_channels("0:" + name + ",1:b")[0].name, name);
}

}  // namespace
