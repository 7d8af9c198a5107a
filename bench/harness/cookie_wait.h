// Waits on a RIB producer's connection for a feedback cookie's answer: the
// forwarding benches stop their clock there, once forwarding holds the routes.
#pragma once

#include <stdint.h>

#include <chrono>
#include <thread>

#include "coprin.h"
#include "coprin_fetch.h"

struct cookie_wait {
    uint32_t last = 0;
    static void on_cookie(uint32_t, uint16_t, uint32_t cookie, void *user)
    {
        static_cast<cookie_wait *>(user)->last = cookie;
    }
    // Polls the producer's connection until the cookie is answered, or the
    // seconds pass; true when it was answered.
    bool until(coprin_conn_p c, uint32_t cookie, int seconds)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (last != cookie && std::chrono::steady_clock::now() < end) {
            coprin_fetch_update(c, this, COPRIN_FETCH_FIB_FEEDBACK, (void *)on_cookie, COPRIN_FETCH_END);
            if (last != cookie)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return last == cookie;
    }
};
