// The event loop a scenario's client runs its channels and pulses on.
#pragma once

#include <errno.h>

#include <thread>

#include "event_mgr.h"

namespace rib_scenario {

// Blocks for events and dispatches them on a thread of its own until the
// manager stops.
inline std::thread event_loop(event_mgr_t *evm)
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

}  // namespace rib_scenario
