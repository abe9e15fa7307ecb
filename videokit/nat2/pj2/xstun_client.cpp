// The traversal client: one io_context run by the thread "event_thread".
#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>

#include "nat_log.h"
#include "traversal.h"
#include "videokit_nat2/settings.h"

namespace nat2 {

xstun_client* xstun_client_create(on_result_fn on_result, void* user, int start_upnp) {
    auto* c = new xstun_client();  // lives until the process ends, like its thread
    c->on_result = on_result;
    c->user = user;
    std::thread t([c] {
        pthread_setname_np(pthread_self(), "event_thread");
        auto guard = asio::make_work_guard(c->io);
        for (;;) {
            try {
                c->io.run();
                break;
            } catch (const std::exception& e) {
                nat_log(1, "xstun_client", "event_thread: %s", e.what());
            }
        }
    });
    c->thread_id = t.get_id();
    t.detach();
    if (start_upnp && nat2_settings().upnp_enabled) upnp_start(c, 1);
    return c;
}

}  // namespace nat2
