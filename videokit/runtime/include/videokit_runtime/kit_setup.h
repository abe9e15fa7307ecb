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

#endif
