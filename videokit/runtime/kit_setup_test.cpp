#include "videokit_runtime/kit_setup.h"

#include <gtest/gtest.h>

#include "videokit_runtime/handles.h"
#include "videokit_runtime/net.h"
#include "videokit_runtime/strand.h"
#include "videokit_runtime/timer.h"
#include "videokit_runtime/xml.h"

// Stands in for another kit library that is linked into the program: its
// registration runs from kit_setup.
struct bitmap_slots {
    int (*width)(void* self);
};
struct bitmap_t : bio_base_t<bitmap_t> {};
int g_bitmap_registrations = 0;
class_block<bitmap_slots, false> g_bitmap_block{{{bio_make_uid("uid.impl.bitmap.rgb"), nullptr, nullptr}, {nullptr}},
                                                bio_object_table<bitmap_t>()};
void register_bitmap_binders() {
    ++g_bitmap_registrations;
    bio_register_block(g_bitmap_block);
}

namespace {

// One process, one sequence: the pool is process-wide.
TEST(KitSetup, StartsTheSecondWorkerAndEveryClassResolves) {
    // A strand made before kit_setup starts the first worker.
    strand_r early;
    ASSERT_TRUE(early.x_new_instance());
    EXPECT_EQ(get_asio_svc()->thread_count(), 1);

    EXPECT_EQ(kit_setup(), 0);
    const size_t classes = bio_class_count();
    EXPECT_EQ(get_asio_svc()->thread_count(), 2);
    EXPECT_EQ(kit_setup(), 0);
    EXPECT_EQ(bio_class_count(), classes);
    EXPECT_EQ(get_asio_svc()->thread_count(), 2);

    const char* uids[] = {"uid.impl.bas.ipc.mutex",    "uid.impl.bas.ipc.event2",     "uid.impl.bas.timer",
                          "uid.impl.bas.times",        "uid.impl.bas.strand",         "uid.impl.bas.net.socket",
                          "uid.impl.bas.net.udp_socket", "uid.impl.bas.net.connector", "uid.impl.bas.net.acceptor",
                          "uid.impl.xml.xml"};
    for (const char* u : uids) EXPECT_TRUE(bio_is_registered(bio_make_uid(u))) << u;
    EXPECT_EQ(g_bitmap_registrations, 2);  // a linked library's registration ran each time
    EXPECT_TRUE(bio_is_registered(bio_make_uid("uid.impl.bitmap.rgb")));

    bio_set_lookup_wait_ms(0);  // resolving must not need to wait
    EXPECT_NE(mutex_r::vtbl(), nullptr);
    EXPECT_NE(event2_r::vtbl(), nullptr);
    EXPECT_NE(timer_r::vtbl(), nullptr);
    EXPECT_NE(times_r::vtbl(), nullptr);
    EXPECT_NE(strand_r::vtbl(), nullptr);
    EXPECT_NE(socket_r::vtbl(), nullptr);
    EXPECT_NE(udp_socket_r::vtbl(), nullptr);
    EXPECT_NE(connector_r::vtbl(), nullptr);
    EXPECT_NE(acceptor_r::vtbl(), nullptr);
    EXPECT_NE(xml_r::vtbl(), nullptr);
    // The active-object table follows the object table in each block.
    EXPECT_EQ(socket_r::vtbl()->act.hdr.head, &socket_r::vtbl()->intf.hdr);
    EXPECT_STREQ(socket_r::vtbl()->act.hdr.uid.text, "uid.intf.bas.activeobject");
    EXPECT_STREQ(socket_r::vtbl()->obj.hdr.uid.text, "uid.harrowby.object");
    bio_set_lookup_wait_ms(3000);
    early.release();
}

}  // namespace
