#include "p4rt_error.h"

namespace p4rt {

std::string P4RTErrorString(uint32_t e)
{
    static const char *const names[] = {
        "P4RT_SUCCESS",
        "P4RT_ERROR_INVALID_ARGS",
        "P4RT_ERROR_ITEM_EXISTS",
        "P4RT_ERROR_NOT_FOUND",
        "P4RT_ERROR_Q_FULL",
        "P4RT_ERROR_RX_EXITED",
        "P4RT_ERROR_TX_SEND",
        "P4RT_ERROR_INIT",
        "P4RT_ERROR_DEVICE_SHUTDOWN",
        "P4RT_ERROR_PACKET_LEN",
        "P4RT_ERROR_PACKET_METADATA",
        "P4RT_ERROR_SESSION_NOT_PRIMARY",
        "P4RT_ERROR_INVALID_SESSION",
        "P4RT_ERROR_FAILED_PRECONDITION",
        "P4RT_ERROR_PACKET_NOMEM",
        "P4RT_ERROR_NOT_AVAILABLE",
    };
    if (e < sizeof names / sizeof names[0])
        return names[e];
    return "P4RTErrors(" + std::to_string(e) + ")";
}

}  // namespace p4rt
