// An event manager served on a thread of its own, as a daemon's main loop
// serves it, for tests that stand in for a daemon or its management thread.
#pragma once

#include <cerrno>
#include <thread>

#include "event_mgr.h"

namespace tessa_test {

// Runs the event manager's loop until event_manager_stop.
inline std::thread serve_events(event_mgr_t *evm)
{
    return std::thread([evm] {
        for (;;) {
            event_context_t ctx{};
            ctx.evm = evm;
            if (event_block(&ctx) != 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            vesk_event_dispatch(&ctx);
        }
    });
}

// Stops the loop serve_events runs, waits for it and frees the manager.
inline void stop_events(event_mgr_t *evm, std::thread &loop)
{
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
}

}  // namespace tessa_test
