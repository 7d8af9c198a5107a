// Runs the server's collectors at once through its test action: a deleted
// route stays on its head, and the head counts in the table, until they run.
#pragma once
#include <stdint.h>

#include "dravo.h"

inline zumet rib_scenario_collect(uint32_t afi)
{
    dravo_conn_t act = nullptr;
    zumet rc = dravo_bind(&act, afi == 1 ? "/action/rib/gl/ipv4/" : "/action/rib/gl/ipv6/", DRAVO_BIND_OPTION_OPER);
    if (rc != 0)
        return rc;
    uint32_t v = 0;
    rc = dravo_item_set(act, "test/gc/trigger", DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0);
    dravo_unbind(act);
    return rc;
}
