/*
 * Tests the kit runtime: uid ordering, mem_strdup, the class registry and object lifetimes. The
 * registry cases use a probe class whose instances adjust g_live, and three blocks, two of which
 * share one uid. The registry is global, so state from one test reaches the next. The lookup
 * timeout changed here is set back at the end.
 */
#include "videokit_runtime/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_util.h"

namespace {

// Each row gives two texts and the expected sign of their comparison. The fifth row shows that the
// first four characters are never compared.
TEST(UidCompare, OrderSkipsPrefixAndComparesSigned) {
    struct row {
        const char* a;
        const char* b;
        int sign;
    };
    const row rows[] = {
        {"uid.impl.bas.timer", "uid.impl.bas.times", -1},
        {"uid.impl.bas.times", "uid.impl.bas.timer", 1},
        {"uid.impl.bas", "uid.impl.bas.timer", -1},
        {"uid.impl.bas.timer", "uid.impl.bas.timer", 0},
        {"xxxximpl.a", "uid.impl.a", 0},
        {"uid.a\x80", "uid.a\x7f", -1},  // bytes compare as signed
    };
    for (const auto& r : rows) {
        const int c = kit::uid_compare(r.a, r.b);
        // (c > 0) - (c < 0) turns any difference into -1, 0 or 1. For example, 'r' - 's' becomes
        // -1.
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << " vs " << r.b;
    }
    EXPECT_TRUE(bio_make_uid("uid.impl.bas.timer") < bio_make_uid("uid.impl.bas.times"));
}

TEST(Mem, StrdupOfEmptyTextIsOneZeroByte) {
    char* p = kit::mem_strdup("");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], '\0');
    kit::mem_free(p);
    char* q = kit::mem_strdup("abc");
    EXPECT_STREQ(q, "abc");
    kit::mem_free(q);
}

// A small class and handles of its own for registry tests.
struct probe_slots {
    int (*value)(void* self);
};

// Number of probe_t objects alive; the lifetime tests expect it back at 0.
int g_live = 0;

struct probe_t : bio_base_t<probe_t> {
    probe_t() { ++g_live; }
    ~probe_t() { --g_live; }
    int value() { return 42; }
};

struct probe_binder {
    static int value(void* self) { return static_cast<probe_t*>(self)->value(); }
};

constexpr char k_probe_uid[] = "uid.test.probe.a";
constexpr char k_late_uid[] = "uid.test.probe.late";
constexpr char k_missing_uid[] = "uid.test.probe.missing";

class_block<probe_slots, false> g_probe_block{{{bio_make_uid(k_probe_uid), nullptr, nullptr}, {&probe_binder::value}},
                                              bio_object_table<probe_t>()};
// A second block with the same uid as g_probe_block, used to show that registering it changes
// nothing.
class_block<probe_slots, false> g_probe_block2{{{bio_make_uid(k_probe_uid), nullptr, nullptr}, {&probe_binder::value}},
                                               bio_object_table<probe_t>()};
// Registered only inside the waiting test, so that lookups for its uid queue up first.
class_block<probe_slots, false> g_late_block{{{bio_make_uid(k_late_uid), nullptr, nullptr}, {&probe_binder::value}},
                                             bio_object_table<probe_t>()};

template <class H, class Base>
struct probe_ix : Base {
    int value() const { return kit_call(static_cast<const H&>(*this), &probe_slots::value); }
};

class probe_r : public kit_handle_t<probe_r, probe_slots, false>, public probe_ix<probe_r, object_ix<probe_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = k_probe_uid;
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

class late_r : public kit_handle_t<late_r, probe_slots, false> {
public:
    static constexpr const char* uid_text = k_late_uid;
};
class late2_r : public kit_handle_t<late2_r, probe_slots, false> {
public:
    static constexpr const char* uid_text = k_late_uid;
};
class missing_r : public kit_handle_t<missing_r, probe_slots, false> {
public:
    static constexpr const char* uid_text = k_missing_uid;
};
// Per the test below, a lookup in this mode returns null at once instead of waiting.
class never_r : public kit_handle_t<never_r, probe_slots, false, lookup_mode::never> {
public:
    static constexpr const char* uid_text = "uid.impl.nat";
};

// After the first registration, neither a second block with the same uid nor a repeat of the first
// changes the count, and the lookup still resolves to the first block. The block's object table is
// linked behind its interface table.
TEST(Registry, SecondRegistrationOfUidIsIgnored) {
    bio_register_block(g_probe_block);
    const size_t n = bio_class_count();
    bio_register_block(g_probe_block2);
    bio_register_block(g_probe_block);
    EXPECT_EQ(bio_class_count(), n);
    EXPECT_EQ(reinterpret_cast<void*>(probe_r::vtbl()), reinterpret_cast<void*>(&g_probe_block));
    EXPECT_EQ(g_probe_block.obj.hdr.head, &g_probe_block.intf.hdr);
    EXPECT_EQ(g_probe_block.intf.hdr.next, &g_probe_block.obj.hdr);
    EXPECT_EQ(g_probe_block.obj.hdr.next, nullptr);
}

TEST(Registry, WaitingLookupsAreFilledByTheRegistration) {
    std::atomic<void*> got1{nullptr}, got2{nullptr};
    // Two handle types with the same uid, so two separate slots wait on one registration.
    std::thread a([&] { got1 = late_r::vtbl(); });
    std::thread b([&] { got2 = late2_r::vtbl(); });
    // Registering only after both slots are parked makes sure both lookups are filled by the
    // registration itself rather than finding the map.
    ASSERT_TRUE(rt_test::wait_for([] { return bio_waiting_count(bio_make_uid(k_late_uid)) == 2; }));
    bio_register_block(g_late_block);
    a.join();
    b.join();
    EXPECT_EQ(got1.load(), static_cast<void*>(&g_late_block));
    EXPECT_EQ(got2.load(), static_cast<void*>(&g_late_block));
    EXPECT_EQ(bio_waiting_count(bio_make_uid(k_late_uid)), 0u);
    // Later lookups find the class map directly.
    EXPECT_EQ(static_cast<void*>(late_r::vtbl()), static_cast<void*>(&g_late_block));
    EXPECT_EQ(bio_waiting_count(bio_make_uid(k_late_uid)), 0u);
}

TEST(Registry, UnknownIdentifierFailsInsteadOfBlocking) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(never_r::vtbl(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

    // Shortens the wait so that the missing uid times out quickly; it is set back to 3000 because
    // the setting is shared by all tests.
    bio_set_lookup_wait_ms(30);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(missing_r::vtbl(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    missing_r h;
    // Without a registered class no instance can be made.
    EXPECT_FALSE(h.x_new_instance());
    bio_set_lookup_wait_ms(3000);
}

// retain and release return the new count; the release to 0 destroys the object and invalidates h,
// while an empty handle reports 0 for both.
TEST(Handles, ReleaseKeepsPointerUntilTheLastOwnerGoes) {
    bio_register_block(g_probe_block);
    probe_r h;
    ASSERT_TRUE(h.x_new_instance());
    EXPECT_EQ(h->value(), 42);
    EXPECT_EQ(g_live, 1);
    probe_r other = h;  // copies do not retain
    EXPECT_EQ(h.retain(), 2);
    EXPECT_EQ(h.release(), 1);
    EXPECT_TRUE(h.x_valid());
    EXPECT_EQ(h.release(), 0);
    EXPECT_FALSE(h.x_valid());
    EXPECT_EQ(g_live, 0);
    probe_r empty;
    EXPECT_EQ(empty.retain(), 0);
    EXPECT_EQ(empty.release(), 0);
    (void)other;
}

// create starts the count at 1; each retained, copy of it and bas::retain adds one, and leaving
// the scope takes the three back, so the final release destroys the object.
TEST(Retained, RetainsOnCopyAndReleasesOnDestruction) {
    probe_t* p = probe_t::create();
    {
        retained<probe_t*> a(p);
        EXPECT_EQ(p->ref_count(), 2);
        auto b = a;
        EXPECT_EQ(p->ref_count(), 3);
        auto c = bas::retain(p);
        EXPECT_EQ(get_pointer(c), p);
        EXPECT_EQ(p->ref_count(), 4);
    }
    EXPECT_EQ(p->ref_count(), 1);
    EXPECT_EQ(p->release(), 0);
    EXPECT_EQ(g_live, 0);
}

}  // namespace
