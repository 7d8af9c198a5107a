// Helpers of the hand-written functions of libquorrel: the callback frame
// (context assertion, Start line, argument check) and the namespaces.
#pragma once

#include "yfw_map.h"

#define QUORREL_OC_NS "http://openconfig.net/yang/qos"
#define QUORREL_PMGR_MODULE "Zorvane-Kelvo-Vesk-infra-policymgr-cfg"
#define QUORREL_IFMGR_MODULE "Zorvane-Kelvo-Vesk-ifmgr-cfg"
#define QUORREL_QOSMA_MODULE "Zorvane-Kelvo-Vesk-qos-ma-cfg"
#define QUORREL_OPER_MODULE "Zorvane-Kelvo-Vesk-PRIVATE-oc-qos-oper"

// Start line and argument check of a hand-written function; returns from
// the caller with 0xaaf2a000 when node or out is missing.
#define QUORREL_ENTER(ctx, node, out)                                                                                \
    do {                                                                                                             \
        YFW_MAP_ASSERT_CTX(ctx);                                                                                     \
        YFW_TRC(ctx, "Start");                                                                                       \
        if (!(node) || !(out)) {                                                                                     \
            YFW_ERR(ctx, "Invalid arguments passed!");                                                               \
            yfw_oc_error_path(ctx);                                                                                  \
            return YFW_MAP_ERR_INVALID_ARGS;                                                                         \
        }                                                                                                            \
    } while (0)
