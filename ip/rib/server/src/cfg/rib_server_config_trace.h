/*
 * Trace points of the configuration (startup buffer). Ids are shared with
 * the trace decoder; keep them stable.
 */
#pragma once

#include "rib_trace.h"

enum : uint64_t {
    RIB_TP_CFG_PREFIX_LIMIT = RIB_TP(70), /* table id (0: registry not registered), maximum */
    RIB_TP_CFG_DEPTH = RIB_TP(71),        /* value, case (0 start-up, 1 active, 2 standby restart, 3 no restart) */
    RIB_TP_CFG_RESTART = RIB_TP(72),      /* 0 restart asked, 1 no restart event */
    RIB_TP_CFG_EOC = RIB_TP(73),          /* partitions done */
    RIB_TP_ACCT_CFG = RIB_TP(74),         /* new mode, current switch, new switch */
    RIB_TP_ACCT_WALK = RIB_TP(75),        /* table id, mode, heads, stat updates, changed, moved */
};
