// Registration of the codec objects and the three media objects that do
// nothing: the application plays and captures sound itself.
#include "codecs_impl.h"

namespace {

// Every slot here returns 0 or does nothing, so init, start and stop may come in any order, and
// get_buffer_size always reports 0.
struct video_player_t : bio_base_t<video_player_t> {
    static int init(void*) { return 0; }
    static int uninit(void*) { return 0; }
    static void start(void*) {}
    static void stop(void*) {}
    static void insert_frame(void*, const char*, int) {}
    static int get_buffer_size(void*) { return 0; }
    static void set_wnd(void*, void*) {}
    static void set_image_param(void*, int, int, int) {}
};

// Each call returns 0 and keeps no state, so frames passed to insert_frame go nowhere.
struct audio_player_t : bio_base_t<audio_player_t> {
    static int init(void*, void*, int, int, int, int) { return 0; }
    static void start(void*) {}
    static void stop(void*) {}
    static void insert_frame(void*, const char*, int) {}
};

// set_audio_data_cb ignores the callback, so this collector never delivers captured data.
struct audio_collector_t : bio_base_t<audio_collector_t> {
    static int init(void*, int, int, int, int, int) { return 0; }
    static void set_audio_data_cb(void*, callback_m*) {}
    static int start(void*) { return 0; }
    static int stop(void*) { return 0; }
};

// Turns the slot calls into member calls: each static function has a plain function type, so its
// address fits the slot table, and it casts the untyped self pointer, which must point to a
// codec_video_t, back to the class.
struct video_binder {
    static codec_video_t* me(void* s) { return static_cast<codec_video_t*>(s); }
    static uint32_t init(void* s) { return me(s)->init(); }
    static uint32_t init2(void* s, int w, int h) { return me(s)->init2(w, h); }
    static void clean(void* s) { me(s)->clean(); }
    static void reset(void* s) { me(s)->reset(); }
    static uint32_t decode(void* s, yuv_r p, const void* d, int n) { return me(s)->decode(p, d, n); }
    static uint32_t encode(void* s, const void** o, int* on, const void* i, int in, int w, int h, int br) {
        return me(s)->encode(o, on, i, in, w, h, br);
    }
    static void set_code_type(void* s, EVideoCodeType t) { me(s)->set_code_type(t); }
};

// Same adapter for codec_audio_t; arguments pass through unchanged and the member's status is
// returned as is.
struct audio_binder {
    static codec_audio_t* me(void* s) { return static_cast<codec_audio_t*>(s); }
    static uint32_t init(void* s) { return me(s)->init(); }
    static void clean(void* s) { me(s)->clean(); }
    static uint32_t decode(void* s, void* p, int* ps, const void* d, int n, int r) {
        return me(s)->decode(p, ps, d, n, r);
    }
    static uint32_t encode(void* s, void* o, int* os, const void* p, int n, int r) {
        return me(s)->encode(o, os, p, n, r);
    }
    static void set_code_type(void* s, EAudioCodeType t) { me(s)->set_code_type(t); }
};

using VP = video_player_t;
using AP = audio_player_t;
using AC = audio_collector_t;
using VB = video_binder;
using AB = audio_binder;

// Aggregate initialization is positional, so the function pointers must follow the field order of
// codec_video_slots. constinit makes each block a constant set up before any dynamic initializer
// runs, including the autorun at the end of the file.
constinit class_block<codec_video_slots, false> g_codec_video_block{
    {{bio_make_uid("uid.impl.codec.video"), nullptr, nullptr},
     {&VB::init, &VB::init2, &VB::clean, &VB::reset, &VB::decode, &VB::encode, &VB::set_code_type}},
    bio_object_table<codec_video_t>()};

constinit class_block<video_player_slots, false> g_video_player_block{
    {{bio_make_uid("uid.impl.codec.video_player"), nullptr, nullptr},
     {&VP::init, &VP::uninit, &VP::start, &VP::stop, &VP::insert_frame, &VP::get_buffer_size, &VP::set_wnd,
      &VP::set_image_param}},
    bio_object_table<video_player_t>()};

constinit class_block<codec_audio_slots, false> g_codec_audio_block{
    {{bio_make_uid("uid.impl.codec.audio"), nullptr, nullptr},
     {&AB::init, &AB::clean, &AB::decode, &AB::encode, &AB::set_code_type}},
    bio_object_table<codec_audio_t>()};

constinit class_block<audio_collector_slots, false> g_audio_collector_block{
    {{bio_make_uid("uid.impl.codec.audio_collector"), nullptr, nullptr},
     {&AC::init, &AC::set_audio_data_cb, &AC::start, &AC::stop}},
    bio_object_table<audio_collector_t>()};

constinit class_block<audio_player_slots, false> g_audio_player_block{
    {{bio_make_uid("uid.impl.codec.audio_player"), nullptr, nullptr},
     {&AP::init, &AP::start, &AP::stop, &AP::insert_frame}},
    bio_object_table<audio_player_t>()};

}  // namespace

// Hands each of the five blocks, each with its own uid string, to the object registry.
void register_codec_binders() {
    bio_register_block(g_codec_video_block);
    bio_register_block(g_video_player_block);
    bio_register_block(g_codec_audio_block);
    bio_register_block(g_audio_collector_block);
    bio_register_block(g_audio_player_block);
}

// Initializing this static runs register_codec_binders once during the dynamic initialization of
// this translation unit, with no explicit call needed.
static int g_codec_autorun = _autorun_help_get_result_(&register_codec_binders);
