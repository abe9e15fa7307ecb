// Kit start-up and the registration groups.
#include "videokit_runtime/kit_setup.h"

#include <mutex>

#include "videokit_runtime/handles.h"
#include "videokit_runtime/net.h"
#include "videokit_runtime/strand.h"
#include "videokit_runtime/timer.h"
#include "videokit_runtime/xml.h"

// Registrations of the other kit libraries. kit_setup calls each one that is
// linked into the program and skips the others. The weak references live here
// only, so that the libraries' own definitions stay ordinary ones.
void register_bitmap_binders() __attribute__((weak));
void register_codec_binders() __attribute__((weak));
void register_device_binders() __attribute__((weak));
void register_device_manager_binders() __attribute__((weak));
void register_server_binders() __attribute__((weak));
void register_nat2_binders() __attribute__((weak));
void register_local_record_binders() __attribute__((weak));
void register_local_playback_binders() __attribute__((weak));
void register_device_search_binders() __attribute__((weak));
void register_local_capture_binders() __attribute__((weak));

// Made once by the first kit_setup; lives until the process ends.
strand_service* g_strand_service = nullptr;

namespace {
void call_if_linked(void (*f)()) {
    if (f) f();
}
}  // namespace

void register_bas_service_binders() {
    register_ipc_binders();
    register_timer_binders();
}

void register_net_service_binders() { register_net_binders(); }

void register_utility_binders() {
    call_if_linked(&register_local_record_binders);
    call_if_linked(&register_local_playback_binders);
    call_if_linked(&register_device_search_binders);
    call_if_linked(&register_local_capture_binders);
}

extern "C" int kit_setup(void) {
    register_bas_service_binders();
    call_if_linked(&register_bitmap_binders);
    call_if_linked(&register_codec_binders);
    call_if_linked(&register_device_binders);
    call_if_linked(&register_device_manager_binders);
    call_if_linked(&register_server_binders);
    call_if_linked(&register_nat2_binders);
    register_net_service_binders();
    register_utility_binders();
    register_xml_binders();
    // The strand class registers at static initialisation too; running it
    // here as well keeps it registered when the linker dropped that file.
    register_strand_binders();
    static std::once_flag once;
    std::call_once(once, [] { g_strand_service = kit::mem_create_object<strand_service>(2); });
    strand_r::set_threads_count(2);
    return 0;
}
