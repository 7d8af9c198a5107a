// Waits for a data store broker just started under TESSA_ROOT: servers
// started before it answers give up, so a fixed pause is not enough on a
// loaded machine.
#pragma once

#include <chrono>
#include <thread>

#include "dravo.h"

namespace bench {

// True once the broker takes a connection, within `seconds`.
inline bool wait_for_broker(int seconds = 30)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        dravo_conn_t c = nullptr;
        if (_dravo_bind(&c, "/cfg/", 0) == 0 && c) {
            _dravo_unbind(c);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace bench
