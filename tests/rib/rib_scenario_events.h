// The event loop a scenario's client runs its channels and pulses on, and
// a redistribution consumer built on it.
#pragma once

#include <errno.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "coprin.h"
#include "coprin_client.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "event_mgr.h"
#include "tarnel/rib_lib_api.h"
#include "tessa_test.h"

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

// A consumer of route updates: its own event manager and loop, update
// pulses counted there, and a connection bound on it. D gives the route
// handler, `static void on_route(uint32_t, coprin_route2 *, void *user)`,
// whose user is the D; it keeps what it saw under mu.
template <class D>
struct route_consumer {
    uint32_t afi;
    event_mgr_t *evm = nullptr;
    std::thread loop;
    coprin_conn_p conn = nullptr;
    std::atomic<int> pulses{0};
    std::mutex mu;

    static int on_pulse(event_context_t *, void *arg)
    {
        static_cast<route_consumer *>(arg)->pulses++;
        return 0;
    }
    explicit route_consumer(uint32_t family) : afi(family)
    {
        evm = event_manager_create(nullptr, 0, 0, 0);
        EXPECT_NE(evm, nullptr);
        EXPECT_EQ(coprin_notify_afi(afi, evm, 120, on_pulse, this), 0u);
        loop = event_loop(evm);
        EXPECT_GE(coprin_bind_mevm(afi, evm, &conn), 0);
    }
    ~route_consumer()
    {
        if (conn)
            coprin_unbind(&conn);
        afi == 2 ? coprin6_unnotify(evm) : coprin4_unnotify(evm);
        event_manager_stop(evm);
        loop.join();
        event_manager_destroy(evm);
    }
    route_consumer(const route_consumer &) = delete;
    route_consumer &operator=(const route_consumer &) = delete;
    // Fetches on every pulse until done() holds (asked under mu).
    template <class F>
    bool read_until(F done)
    {
        return tessa_test::wait_for([&] {
            if (pulses.load() > 0) {
                pulses = 0;
                EXPECT_EQ(coprin_fetch_update(conn, static_cast<D *>(this), COPRIN_FETCH_ROUTE2,
                                              (void *)D::on_route, COPRIN_FETCH_END),
                          0u);
            }
            std::lock_guard<std::mutex> g(mu);
            return done();
        });
    }
};

}  // namespace rib_scenario
