/*
 * The IID manager's internal VRF "**iid": asked of the VRF registry through
 * its producer library once at start-up, retried every 10 seconds while the
 * registry answers the connection with its retry code.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

#define IIDMGR_VRF_INIT 1u
#define IIDMGR_WELK_STATE_CONNECTED 2u
#define IIDMGR_VRF_WELK_DISCONNECTED 3u
#define IIDMGR_VRF_WELK_REGISTERED 4u
#define IIDMGR_VRF_REQUESTED 5u
#define IIDMGR_VRF_CREATED 6u
#define IIDMGR_VRF_ERR_STATE ((zumet)0x42d28e00u)

/* The retry timer, which the server keeps (timer kind 20). */
struct iidmgr_vrf_timer_ops {
    void (*start)(uint32_t secs);
    void (*stop)();
    bool (*running)();
};
extern iidmgr_vrf_timer_ops iidmgr_vrf_timer;
/* Told the VRF's id once the registry created "**iid": the server makes the
 * VRF's IPv6 table, its IID table, which the registry leaves to it. */
extern void (*iidmgr_vrf_created)(uint32_t vrf_id);

/* Callbacks run on evm; test appends "_test" to the process name. */
zumet iidmgr_internal_vrf_init(const char *proc_name, void *evm, int test);
zumet iidmgr_internal_vrf_connect();
/* The retry timer's expiry. */
void iidmgr_welk_vrf_retry();
uint32_t iidmgr_vrf_get_state();
const char *iidmgr_vrf_state_name(uint32_t state);
const char *iidmgr_vrf_retry_timer_state_get();
uint32_t iidmgr_vrf_retry_count_get();
