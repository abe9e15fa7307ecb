// Kit start-up: runs every class registration again, in a fixed order, and
// sizes the worker pool to two threads. Called once by the application before
// it uses any kit service; calling it again changes nothing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int kit_setup(void);

#ifdef __cplusplus
}

// Groups of registrations that kit_setup runs.
void register_bas_service_binders();  // mutex and event, then timer and times
void register_net_service_binders();  // sockets, connector, acceptor
void register_utility_binders();      // local record, local playback, device search, local capture

// Registrations of the other kit libraries. kit_setup calls each one that is
// linked into the program; a library that is not linked is skipped.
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
#endif
