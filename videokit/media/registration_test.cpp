/*
 * Checks that the media classes are in the class registry as soon as the library is loaded, each
 * found by its uid text with the object table chained after it. It also checks that kit_setup
 * neither adds classes nor replaces the tables already there. A second test sets the audio codec's
 * code type through its interface table and observes the effect through decode. A third checks
 * that idle objects return 0 from their calls and hold no buffered data.
 */
#include <gtest/gtest.h>

#include <string>

#include "videokit_media/codecs.h"
#include "videokit_media/pictures.h"
#include "videokit_runtime/kit_setup.h"

namespace {

// The ten uid texts the media library is expected to register.
const char* const k_media_uids[] = {
    "uid.impl.codec.video",        "uid.impl.codec.video_player", "uid.impl.codec.audio",
    "uid.impl.codec.audio_collector", "uid.impl.codec.audio_player", "uid.impl.bitmap.rgb",
    "uid.impl.bitmap.yuv",         "uid.impl.utility.local_record", "uid.impl.utility.local_playback",
    "uid.impl.utility.local_capture",
};

TEST(MediaRegistration, ClassesRegisterAtLoadAndKitSetupKeepsThem) {
    std::vector<vtbl_m*> before;
    for (const char* uid : k_media_uids) {
        SCOPED_TRACE(uid);
        ASSERT_TRUE(bio_is_registered(bio_make_uid(uid)));
        bio_slot_t slot{nullptr};
        // query_class must return the same table every time, so these pointers are compared after
        // kit_setup.
        vtbl_m* v = bio_query_class(bio_make_uid(uid), &slot);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->uid.text, uid);
        // The object table follows the interface table in the class's chain.
        ASSERT_NE(v->next, nullptr);
        EXPECT_STREQ(v->next->uid.text, "uid.harrowby.object");
        before.push_back(v);
    }
    const size_t count = bio_class_count();
    ASSERT_EQ(kit_setup(), 0);
    // The class count and every table pointer must be unchanged, so kit_setup did not register any
    // class a second time.
    EXPECT_EQ(bio_class_count(), count);
    for (size_t i = 0; i < std::size(k_media_uids); ++i) {
        bio_slot_t slot{nullptr};
        EXPECT_EQ(bio_query_class(bio_make_uid(k_media_uids[i]), &slot), before[i]) << k_media_uids[i];
    }
}

TEST(MediaRegistration, AudioCodecFifthEntryStoresTheCodeType) {
    const codec_audio_slots* t = codec_audio_r::intf_vtbl();
    ASSERT_NE(t, nullptr);
    codec_audio_r codec;
    ASSERT_TRUE(codec.x_new_instance());
    // Through slot 5, then observed through decode: type 1 is refused.
    t->set_code_type(codec.x_self(), static_cast<EAudioCodeType>(1));
    ASSERT_EQ(codec->init(), 0u);
    char pcm[320];
    int size = sizeof pcm;
    const char payload[4] = {1, 2, 3, 4};
    EXPECT_EQ(codec->decode(pcm, &size, payload, 4, 8000), uint32_t{AUDIO_DECODE_TYPE});
    codec.release();
}

TEST(MediaRegistration, IdleObjectsDoNothing) {
    video_player_r vp;
    ASSERT_TRUE(vp.x_new_instance());
    EXPECT_EQ(vp->init(), 0);
    vp->insert_frame("abc", 3);
    // An idle player keeps no data from insert_frame, so the buffer size stays 0.
    EXPECT_EQ(vp->get_buffer_size(), 0);
    EXPECT_EQ(vp->uninit(), 0);
    EXPECT_EQ(vp.release(), 0);

    audio_collector_r ac;
    ASSERT_TRUE(ac.x_new_instance());
    EXPECT_EQ(ac->init(1, 2, 3, 4, 5), 0);
    EXPECT_EQ(ac->start(), 0);
    EXPECT_EQ(ac->stop(), 0);
    ac.release();

    audio_player_r ap;
    ASSERT_TRUE(ap.x_new_instance());
    EXPECT_EQ(ap->init(nullptr, 1, 2, 3, 4), 0);
    ap->insert_frame("x", 1);
    ap.release();
}

}  // namespace
