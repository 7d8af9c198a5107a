// Result codes of the runtime-control service, shared by all its files.
#pragma once

#include <cstdint>
#include <string>

namespace p4rt {

enum P4RTErrors : uint32_t {
    P4RT_SUCCESS = 0,
    P4RT_ERROR_INVALID_ARGS = 1,
    P4RT_ERROR_ITEM_EXISTS = 2,
    P4RT_ERROR_NOT_FOUND = 3,
    P4RT_ERROR_Q_FULL = 4,
    P4RT_ERROR_RX_EXITED = 5,
    P4RT_ERROR_TX_SEND = 6,
    P4RT_ERROR_INIT = 7,
    P4RT_ERROR_DEVICE_SHUTDOWN = 8,
    P4RT_ERROR_PACKET_LEN = 9,
    P4RT_ERROR_PACKET_METADATA = 10,
    P4RT_ERROR_SESSION_NOT_PRIMARY = 11,
    P4RT_ERROR_INVALID_SESSION = 12,
    P4RT_ERROR_FAILED_PRECONDITION = 13,
    P4RT_ERROR_PACKET_NOMEM = 14,
    P4RT_ERROR_NOT_AVAILABLE = 15,
};

// The code's name, or "P4RTErrors(%d)" for a value outside the table.
std::string P4RTErrorString(uint32_t e);

}  // namespace p4rt
