/*
 * The SRv6 helpers: the SID manager's actions through sidmgr_action (run
 * with an argument vector), the waits on a locator's operational record,
 * and the uA SID request.
 */
#ifndef COPRIN_TEST_SRV6_H
#define COPRIN_TEST_SRV6_H

#include <stdbool.h>
#include <stdint.h>

#include "coprin_test_check.h"
#include "sidmgr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Enables (1) or disables (0) SRv6 in the SID manager; true when done. */
bool helper_set_srv6_cfg_state_base(const char *file, const char *func, int line, int on);
#define helper_set_srv6_cfg_state(on) helper_set_srv6_cfg_state_base(CT_PLACE, (on))

typedef struct helper_locator_args {
    const char *name;   /* none: "DUMMY" */
    const char *prefix; /* none: "0::0" */
    uint32_t prefix_len;
    bool create;     /* false: remove */
    uint32_t arg;    /* 0 with a prefix: 1 */
} helper_locator_args;
/* Hard checks the action's status and the wait for the locator to come up
 * (create) or go (remove). */
void helper_srv6_set_locator_base(const char *file, const char *func, int line, helper_locator_args a);
#define helper_srv6_set_locator(...) helper_srv6_set_locator_base(CT_PLACE, (helper_locator_args){__VA_ARGS__})

/* True once the locator is operational (200 tries, 500 ms apart), or gone
 * or down (20 tries). */
bool helper_wait_for_locator_up(const char *name);
bool helper_wait_for_locator_down(const char *name);

/* The locator count starts again with the ids. */
bool helper_srv6_clear_locator_ids_base(const char *file, const char *func, int line);
#define helper_srv6_clear_locator_ids() helper_srv6_clear_locator_ids_base(CT_PLACE)
bool helper_srv6_clear_stale_sids_base(const char *file, const char *func, int line);
#define helper_srv6_clear_stale_sids() helper_srv6_clear_stale_sids_base(CT_PLACE)

bool helper_srv6_platform_shares_ua(void);
uint32_t helper_srv6_get_locator_count(void);

/* A zeroed request for the uA behaviour. */
void rib_test_srv6_sid_req_ua(sidmgr_sid_req *req, uint32_t locator, uint32_t opcode, const char *ifname,
                              const uint8_t adj_addr[16], uint8_t protected_flag, uint8_t algorithm, uint32_t weight);

#ifdef __cplusplus
}
#endif

#endif
