/*
 * Tests for the device tree and the reading-key converter. Nodes are built through small helpers
 * that push a 24-byte `_NODE_INFO` record into `set_device_config`, then linked with
 * `append_child`. `expect_counts_right` recounts every node by brute force and compares it with
 * the tree's incremental counts, so tests call it after any change to structure, validity or
 * filtering. The random-edit test uses a fixed seed and stops at the first failed assertion, so a
 * failing step can be replayed.
 */
#include "videokit_websvc/device_tree.h"

#include <gtest/gtest.h>

#include <random>

#include "videokit_runtime/object.h"

using namespace websvc;

namespace {

// The node comes from the device id space even when `type` is `NODE_CHANNEL_DEVICE`, and the
// record's type then sets its kind. `d` lives on the stack and points at the caller's strings;
// this is only sound because `set_device_config` duplicates the texts. The size 24 is
// `sizeof(_NODE_INFO)` as fixed by the header's static_assert.
device_t* device(device_manager_t& m, int id, const char* name, const char* sn = nullptr, int type = NODE_DEVICE) {
    device_t* n = m.get_node(id, NODE_DEVICE);
    _DEVICE_NODE_DATA d{};
    d.Name = const_cast<char*>(name);
    d.SN = const_cast<char*>(sn);
    _NODE_INFO info{id, type, &d, nullptr};
    n->set_device_config(DEVICE_CMD_RECORD, &info, 24);
    return n;
}

device_t* group(device_manager_t& m, int id, const char* name) {
    device_t* n = m.get_node(id, NODE_GROUP);
    _GROUP_NODE_DATA g{const_cast<char*>(name), nullptr};
    _NODE_INFO info{id, NODE_GROUP, &g, nullptr};
    n->set_device_config(DEVICE_CMD_RECORD, &info, 24);
    return n;
}

// Valid devices below a node, counted the slow way.
int32_t naive_count(device_t* n) {
    int32_t c = 0;
    for (device_t* ch : n->children()) {
        if ((ch->type() == NODE_DEVICE || ch->type() == NODE_CHANNEL_DEVICE) && ch->is_valid()) ++c;
        c += naive_count(ch);
    }
    return c;
}

// Walks every node reachable from the root. `get_children_count` must equal the number of valid
// direct children, not the size of `children()`. ASSERT stops the helper at the first mismatch,
// and callers check `HasFatalFailure` to stop too.
void expect_counts_right(device_manager_t& m) {
    for (device_t* n : collect_subtree(m.get_root())) {
        ASSERT_EQ(n->device_count(), naive_count(n)) << "node " << n->id() << " type " << n->type();
        uint32_t valid = 0;
        for (device_t* c : n->children()) valid += c->is_valid();
        ASSERT_EQ(n->get_children_count(), valid);
    }
}

// Id 0 gives the root in both id spaces. Type 0 and negative ids give null. The same positive id
// gives one node per kind, and asking again returns the same node.
TEST(device_tree, LookupsAndSeparateIdSpaces) {
    device_manager_t m;
    device_t* root = m.get_root();
    EXPECT_EQ(root->type(), NODE_GROUP);
    EXPECT_EQ(root->id(), 0);
    EXPECT_EQ(m.find_group_by_id(0), root);
    EXPECT_EQ(m.find_device_by_id(0), root);
    EXPECT_EQ(m.get_node(0, NODE_GROUP), root);
    EXPECT_EQ(m.get_node(0, NODE_DEVICE), root);
    EXPECT_EQ(m.get_node(5, NODE_PLACEHOLDER), nullptr);
    EXPECT_EQ(m.get_node(-1, NODE_GROUP), nullptr);
    device_t* g7 = m.get_node(7, NODE_GROUP);
    device_t* d7 = m.get_node(7, NODE_DEVICE);
    EXPECT_NE(g7, d7);
    EXPECT_EQ(m.get_node(7, NODE_DEVICE), d7);
}

TEST(device_tree, RecordsKeepTheirFamilyAndIds) {
    device_manager_t m;
    device_t* d = device(m, 12, "cam");
    _NODE_INFO zero{0, NODE_DEVICE, nullptr, nullptr};
    d->set_device_config(DEVICE_CMD_RECORD, &zero, 24);
    // A record with id 0 is passed in after the node already has id 12.
    EXPECT_EQ(d->id(), 12) << "a zero id never overwrites a device id";
    // A group record given to a device node, or a device record to the root, is refused.
    _GROUP_NODE_DATA g{const_cast<char*>("x"), nullptr};
    _NODE_INFO as_group{12, NODE_GROUP, &g, nullptr};
    d->set_device_config(DEVICE_CMD_RECORD, &as_group, 24);
    EXPECT_EQ(d->type(), NODE_DEVICE);
    _DEVICE_NODE_DATA dd{};
    _NODE_INFO as_device{0, NODE_DEVICE, &dd, nullptr};
    m.get_root()->set_device_config(DEVICE_CMD_RECORD, &as_device, 24);
    EXPECT_EQ(m.get_root()->type(), NODE_GROUP);

    void* out = nullptr;
    int size = 0;
    // Command 2 reports 24 bytes with `extra` pointing at the node's own transfer record. Command
    // 1 clears `extra`, and an unknown command such as 9 gives null and 0.
    d->get_device_config(DEVICE_CMD_TRANSFER, &out, &size);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(static_cast<_NODE_INFO*>(out)->extra, &d->transfer());
    d->get_device_config(DEVICE_CMD_RECORD, &out, &size);
    EXPECT_EQ(static_cast<_NODE_INFO*>(out)->extra, nullptr);
    const char* name = static_cast<_DEVICE_NODE_DATA*>(static_cast<_NODE_INFO*>(out)->data)->Name;
    EXPECT_STREQ(name, "cam");
    d->get_device_config(9, &out, &size);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0);

    // The second NAT address is null, which must stay null after the copy instead of becoming an
    // empty string.
    _TRANSFER_NODE_DATA t{const_cast<char*>("1.2.3.4"), 10, nullptr, -1, const_cast<char*>("5.6.7.8"), 30};
    _NODE_INFO tr{12, NODE_DEVICE, nullptr, &t};
    d->set_device_config(DEVICE_CMD_TRANSFER, &tr, 24);
    // Packed fields are copied out before they are compared.
    const char* nat1 = d->transfer().NATServerIP1;
    const char* nat2 = d->transfer().NATServerIP2;
    const int relay_port = d->transfer().RelayServerPort;
    EXPECT_STREQ(nat1, "1.2.3.4");
    EXPECT_EQ(nat2, nullptr);
    EXPECT_EQ(relay_port, 30);
}

TEST(device_tree, ChannelsAndPlaceholders) {
    device_manager_t m;
    device_t* multi = device(m, 3, "nvr", nullptr, NODE_CHANNEL_DEVICE);
    m.get_root()->append_child(multi);
    // Asking for position 3 on a multi-channel device fills positions 0 to 3 with placeholders,
    // giving four children.
    device_t* ch3 = multi->get_channel(3);
    ASSERT_NE(ch3, nullptr);
    EXPECT_EQ(multi->children().size(), 4u);
    EXPECT_EQ(multi->children()[3], ch3);
    EXPECT_EQ(multi->get_channel(10000), nullptr) << "channel positions stop at 9999";
    EXPECT_EQ(device(m, 4, "single")->get_channel(1), nullptr);
    // Only `multi` counts. Placeholders are never devices, and "single" was never appended under
    // the root.
    EXPECT_EQ(m.get_all_device_count(), 1u);
    multi->clear_children_list();
    // Rebuilding the channel list after clearing it must not add a second count for `multi`.
    multi->get_channel(0);
    EXPECT_EQ(m.get_all_device_count(), 1u);
    expect_counts_right(m);
}

TEST(device_tree, CountsValidityAndDeviceByIndex) {
    device_manager_t m;
    device_t* g = group(m, 1, "home");
    m.get_root()->append_child(g);
    device_t* a = device(m, 10, "a");
    device_t* b = device(m, 11, "b");
    device_t* c = device(m, 12, "c");
    for (device_t* d : {a, b, c}) g->append_child(d);
    EXPECT_EQ(g->device_count(), 3);
    EXPECT_EQ(m.get_root()->device_count(), 3);
    // Hiding `b` lowers its group and the root by one. `get_all_device_at` and `get_child_at` both
    // skip it, so index 1 is `c` and index 2 is past the end.
    b->set_valid(false);
    EXPECT_EQ(g->device_count(), 2);
    EXPECT_EQ(m.get_all_device_count(), 2u);
    EXPECT_EQ(m.get_all_device_at(0), a);
    EXPECT_EQ(m.get_all_device_at(1), c);
    EXPECT_EQ(m.get_all_device_at(2), nullptr);
    EXPECT_EQ(g->get_child_at(1), c);
    // Removing a hidden device does not lower the counts a second time.
    m.delete_node(11);
    EXPECT_EQ(m.get_all_device_count(), 2u);
    expect_counts_right(m);
}

TEST(device_tree, NoCyclesAndNoDoubleListing) {
    device_manager_t m;
    device_t* g1 = group(m, 1, "g1");
    device_t* g2 = group(m, 2, "g2");
    m.get_root()->append_child(g1);
    g1->append_child(g2);
    // Each of these three appends is refused, so g2 stays empty.
    g2->append_child(g1);           // an ancestor under its descendant
    g2->append_child(g2);           // itself
    g2->append_child(m.get_root()); // the root
    EXPECT_TRUE(g2->children().empty());
    device_t* d = device(m, 5, "d");
    g1->append_child(d);
    g2->append_child(d);            // still listed under g1
    EXPECT_EQ(d->get_parent(), g1);
    // Root, g1, g2 and d: the refused second listing of d adds no node.
    EXPECT_EQ(collect_subtree(m.get_root()).size(), 4u);
}

TEST(device_tree, MovedDeviceLeavesNoCountInItsOldGroup) {
    device_manager_t m;
    device_t* home = group(m, 10, "home");
    m.get_root()->append_child(home);
    device_t* up = group(m, 11, "up");
    home->append_child(up);
    device_t* a = device(m, 2, "a");
    device_t* b = device(m, 3, "b");
    up->append_child(a);
    up->append_child(b);
    // The device is moved by unlisting it first; `append_child` would refuse a node already listed
    // elsewhere.
    up->delete_child_from_list(a);
    home->append_child(a);
    const int32_t keep[] = {10};
    // Keeping only group 10 removes group 11 and b with it. Home must then count just the moved
    // device, with nothing left over from its time in `up`.
    m.clear_invalid_group(keep, 1);
    EXPECT_EQ(home->device_count(), 1);
    EXPECT_EQ(m.get_all_device_count(), 1u);
    expect_counts_right(m);
}

TEST(device_tree, RemovedNodesLeaveEveryIndex) {
    device_manager_t m;
    device_t* g = group(m, 1, "g");
    m.get_root()->append_child(g);
    device_t* d = device(m, 5, "d", "SN5");
    g->append_child(d);
    m.update_sn(d, "SN5");
    device_t* other = device(m, 6, "e", "SN6");
    m.get_root()->append_child(other);
    m.update_sn(other, "SN6");
    // The serial is already indexed to `d`, so this call leaves the index unchanged.
    m.update_sn(other, "SN5");
    EXPECT_EQ(m.find_device_by_sn("SN5"), d) << "an existing serial keeps its node";

    // Id 99 matches no group, so group 1 goes and takes device 5 and serial SN5 with it. `other`
    // sits under the root and survives.
    const int32_t keep_none[] = {99};
    m.clear_invalid_group(keep_none, 1);
    EXPECT_EQ(m.find_group_by_id(1), nullptr);
    EXPECT_EQ(m.find_device_by_id(5), nullptr);
    EXPECT_EQ(m.find_device_by_sn("SN5"), nullptr);
    EXPECT_EQ(m.find_device_by_sn("SN6"), other);
    // With no ids to keep, every remaining device is removed, leaving only the root. Deleting id 0
    // afterwards must not remove the root.
    m.clear_invalid_device(nullptr, 0);
    EXPECT_EQ(m.find_device_by_id(6), nullptr);
    EXPECT_EQ(m.find_device_by_sn("SN6"), nullptr);
    EXPECT_EQ(m.node_count(), 1u);
    m.delete_node(0);
    EXPECT_NE(m.get_root(), nullptr);
}

TEST(device_tree, FilterKeepsMatchesAndTheirGroups) {
    device_manager_t m;
    device_t* g = group(m, 1, "Outside");
    m.get_root()->append_child(g);
    device_t* cam = device(m, 1, "Garage cam", "S1");
    device_t* door = device(m, 2, "Door", "X1");
    device_t* unnamed = device(m, 3, "", "X2");
    g->append_child(cam);
    m.get_root()->append_child(door);
    m.get_root()->append_child(unnamed);
    // "cam" matches only "Garage cam". The unnamed device stays visible, and group "Outside" stays
    // valid because it holds a match, although its name does not. The count of 2 is cam plus
    // unnamed.
    EXPECT_TRUE(m.filter(nullptr, "cam"));
    EXPECT_TRUE(cam->is_valid());
    EXPECT_FALSE(door->is_valid());
    EXPECT_TRUE(unnamed->is_valid());
    EXPECT_TRUE(g->is_valid());
    EXPECT_EQ(m.get_all_device_count(), 2u);
    expect_counts_right(m);
    // A null text shows every node again, restoring all three devices.
    EXPECT_TRUE(m.filter(nullptr, nullptr));
    EXPECT_EQ(m.get_all_device_count(), 3u);
    expect_counts_right(m);
}

// Random refresh, filter and removal sequences keep the incremental counts equal to a recount.
TEST(device_tree, CountsMatchRecountUnderRandomEdits) {
    std::mt19937 rng(7);
    device_manager_t m;
    for (int step = 0; step < 3000; ++step) {
        // Ids 1 to 40 collide often across kinds and steps. Parents are drawn from group ids 0 to
        // 9, where 0 is the root.
        const int id = 1 + static_cast<int>(rng() % 40);
        switch (rng() % 7) {
        case 0: {
            device_t* parent = m.find_group_by_id(static_cast<int>(rng() % 10));
            if (parent && !m.find_group_by_id(id)) parent->append_child(group(m, id, "g"));
            break;
        }
        case 1: {
            device_t* parent = m.find_group_by_id(static_cast<int>(rng() % 10));
            device_t* d = m.find_device_by_id(id);
            if (!parent) break;
            if (!d) {
                d = device(m, id, rng() % 2 ? "cam" : "door", nullptr, rng() % 2 ? NODE_DEVICE : NODE_CHANNEL_DEVICE);
                parent->append_child(d);
            } else if (d->get_parent() && d->get_parent() != parent) {
                d->get_parent()->delete_child_from_list(d);
                parent->append_child(d);
            }
            if (d->type() == NODE_CHANNEL_DEVICE) {
                // Channel devices get a fresh placeholder list of 1 to 4 entries each time they
                // are touched.
                d->clear_children_list();
                d->get_channel(rng() % 4);
            }
            break;
        }
        case 2: m.delete_node(id); break;
        case 3: m.filter(nullptr, rng() % 2 ? "cam" : "g"); break;
        case 4: m.filter(nullptr, nullptr); break;
        case 5: {
            // The drawn id and the next two are kept, and every other node of the chosen kind is
            // removed.
            const int32_t ids[] = {id, id + 1, id + 2};
            if (rng() % 2) m.clear_invalid_device(ids, 3); else m.clear_invalid_group(ids, 3);
            break;
        }
        case 6:
            if (device_t* d = m.find_device_by_id(id)) d->set_valid(rng() % 2);
            break;
        }
        expect_counts_right(m);
        if (HasFatalFailure()) return;
    }
}

TEST(device_tree, FiftyThousandNodesWalkAndFilter) {
    device_manager_t m;
    device_t* parent = m.get_root();
    int next_device = 1;
    for (int g = 1; g <= 5000; ++g) {
        device_t* grp = group(m, g, "grp");
        (g % 50 == 1 ? m.get_root() : parent)->append_child(grp);
        parent = grp;
        // `k % 3` is zero for k = 0, 3, 6, so each group holds 3 "door" and 6 "cam" devices. That
        // gives 45000 devices, 30000 cameras, and 1 + 5000 + 45000 = 50001 nodes.
        for (int k = 0; k < 9; ++k) grp->append_child(device(m, next_device++, k % 3 ? "cam" : "door", "S"));
    }
    EXPECT_EQ(collect_subtree(m.get_root()).size(), 50001u);
    EXPECT_EQ(m.get_all_device_count(), 45000u);
    EXPECT_TRUE(m.filter(nullptr, "cam"));
    EXPECT_EQ(m.get_all_device_count(), 30000u);
    EXPECT_NE(m.get_all_device_at(29999), nullptr);
    EXPECT_EQ(m.get_all_device_at(30000), nullptr);
    // The expected node count of 1 means the groups go as well as the devices.
    m.clear_invalid_device(nullptr, 0);
    EXPECT_EQ(m.node_count(), 1u);
}

}  // namespace

namespace {

TEST(reading_key, FirstKeyOfNames) {
    struct {
        const char* text;
        int keys;
        const char* key;
    } cases[] = {
        {"银行", 1, "yx"},
        {"前门", 1, "jm"},
        {"中国 abc", 1, "zgabc"},
        {"a|b c", 1, "ac"},
        {"Garage", 1, "Garage"},
        {"", 0, ""},
        {"\x80oops", 0, ""},
        {"abc\xe4\xb8", 1, "abc"},
    };
    // Each case gives the expected key count and key. Malformed bytes at the start yield no key,
    // and a cut-off sequence at the end is dropped.
    for (const auto& c : cases) {
        std::string key;
        EXPECT_EQ(hzconvert_t::hz2py(c.text, key), c.keys) << c.text;
        EXPECT_EQ(key, c.key) << c.text;
    }
    // Long names are handled without a fixed buffer.
    std::string long_name;
    // 3000 copies of the same character are expected to give 3000 copies of one initial.
    for (int i = 0; i < 3000; ++i) long_name += "行";
    std::string key;
    EXPECT_EQ(hzconvert_t::hz2py(long_name.c_str(), key), 1);
    EXPECT_EQ(key, std::string(3000, 'x'));
}

TEST(device_tree, SortPutsGroupsOnlineThenOfflineByName) {
    device_manager_t m;
    device_t* g = group(m, 1, "G");
    m.get_root()->append_child(g);
    device_t* off = device(m, 1, "aaa");
    device_t* b = device(m, 2, "b");
    device_t* a = device(m, 3, "A");
    device_t* zh = device(m, 4, "中");
    device_t* none = device(m, 5, nullptr);
    for (device_t* d : {off, b, a, zh, none}) g->append_child(d);
    for (device_t* d : {b, a, zh, none}) d->set_online(true);
    device_t* g2 = group(m, 2, "H");
    g->append_child(g2);
    // Expected order: the group first, then online devices by name with `A` before `b`, the
    // Chinese name after them and the null name last among them, then the offline `aaa` even
    // though its name sorts first.
    EXPECT_TRUE(m.sort(nullptr, 0));
    std::vector<device_t*> want = {g2, a, b, zh, none, off};
    EXPECT_EQ(g->children(), want);
    expect_counts_right(m);
}

}  // namespace
